#include "outputs/Console.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace karvo::runner {

Console::Console(std::ostream& out, bool terminal, bool quiet, int columns)
    : out_(out), terminal_(terminal && !quiet), quiet_(quiet), columns_(columns) {}

std::string fitToWidth(const std::string& text, int columns) {
    const std::size_t room = static_cast<std::size_t>(columns > 2 ? columns - 1 : 1);
    return text.size() > room ? text.substr(0, room) : text;
}

Console::~Console() { clearProgress(); }

std::string formatSimTime(double t) { return fmt::format("T+{:9.1f} s", t); }

void Console::timeline(double t, std::string_view kind, std::string_view text) {
    if (quiet_) return;
    if (progressShown_) out_ << "\r\033[K";
    out_ << fmt::format("[{}] {:<8} {}\n", formatSimTime(t), kind, text);
    if (terminal_ && !lastProgress_.empty()) {
        out_ << lastProgress_;
        progressShown_ = true;
        redrawDue_ = true;  // what the line above it says may be news to the progress line
    }
    out_.flush();
}

void Console::progress(const std::string& text, bool force) {
    if (!terminal_) return;
    // Always kept, so that a timeline line redraws the latest state.
    lastProgress_ = fitToWidth(text, columns_);
    const auto now = std::chrono::steady_clock::now();
    if (!force && !redrawDue_ && lastDraw_ && now - *lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    redrawDue_ = false;
    out_ << "\r\033[K" << lastProgress_;
    out_.flush();
    progressShown_ = true;
}

void Console::clearProgress() {
    lastProgress_.clear();  // the run is over: timeline lines no longer redraw it
    if (!progressShown_) return;
    out_ << "\r\033[K";
    out_.flush();
    progressShown_ = false;
}

void Console::print(std::string_view text) {
    if (quiet_) return;
    clearProgress();
    out_ << text;
    out_.flush();
}

std::optional<std::string> DebugLineFilter::update(std::string_view text) {
    // The same text as last time gives the same shape and number.
    if (seen_ && !text.empty() && !lastEmpty_ && text == lastText_) return std::nullopt;
    if (text.empty()) {
        if (lastEmpty_ || !seen_) {
            lastEmpty_ = true;
            return std::nullopt;
        }
        lastEmpty_ = true;
        lastShape_.clear();
        lastValue_.reset();
        course_ = 0;
        return std::string("(cleared)");
    }
    seen_ = true;
    lastEmpty_ = false;
    lastText_.assign(text);
    // Shape: the text with each run of digits (and a sign or point inside
    // it) replaced by '#'; value: the first number in the text.
    std::string shape;
    std::optional<double> value;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool signedNumber =
            (c == '-' || c == '+') && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]));
        if (std::isdigit(c) || signedNumber) {
            char* end = nullptr;
            const double v = std::strtod(lastText_.c_str() + i, &end);
            if (!value) value = v;
            shape += '#';
            i = static_cast<std::size_t>(end - lastText_.c_str());
            if (i == 0) break;
        } else {
            shape += static_cast<char>(c);
            ++i;
        }
    }
    // The same shape with a number that keeps its course (the first change
    // sets it): the countdown already shown runs on, through zero too. One
    // that turns back starts a countdown of its own (the ignition
    // sequence's clock after the plan's countdown).
    int course = 0;
    if (value && lastValue_ && *value != *lastValue_) course = *value > *lastValue_ ? 1 : -1;
    const bool runsOn = shape == lastShape_ && value.has_value() == lastValue_.has_value() &&
                        (course == 0 || course_ == 0 || course == course_);
    course_ = runsOn && course != 0 ? course : (runsOn ? course_ : 0);
    lastShape_ = shape;
    lastValue_ = value;
    if (runsOn) return std::nullopt;
    return std::string(text);
}

}  // namespace karvo::runner
