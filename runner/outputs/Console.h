// What a run shows while it flies. On a terminal: a progress line rewritten
// in place (at most ten times a wall-clock second) and the timeline printed
// above it as things happen. Otherwise plain timeline lines only, and with
// quiet nothing at all.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace karvo::runner {

class Console {
public:
    // columns: the terminal's width; the progress line is cut to fit in it
    // (one column spare, so that the terminal never wraps it).
    Console(std::ostream& out, bool terminal, bool quiet, int columns = 80);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // One line of the timeline: "[T+   123.4 s] kind   text".
    void timeline(double t, std::string_view kind, std::string_view text);
    // The progress line; drawn only on a terminal and not more often than
    // ten times a wall second unless forced.
    void progress(const std::string& text, bool force = false);
    // Removes the progress line for good (the run is over).
    void clearProgress();
    // Free text (the report), unless quiet.
    void print(std::string_view text);

    bool terminal() const { return terminal_; }
    bool quiet() const { return quiet_; }

private:
    std::ostream& out_;
    bool terminal_;
    bool quiet_;
    int columns_;
    bool progressShown_ = false;
    std::string lastProgress_;
    std::optional<std::chrono::steady_clock::time_point> lastDraw_;
};

// The text cut to at most columns - 1 characters (at least 1).
std::string fitToWidth(const std::string& text, int columns);

// "T+   123.4 s" for simulated seconds.
std::string formatSimTime(double t);

// Decides which debug-line texts go into the timeline: a text of a new
// kind (its digits aside) at once, and a running count (the countdowns)
// only when it crosses a round value: every 600 s above 600, every 60 s
// above 60, every 10 s below. An emptied line is reported once.
class DebugLineFilter {
public:
    // Returns the text to print, if this one is to be printed.
    std::optional<std::string> update(std::string_view text);

private:
    std::string lastText_;  // the text of the last call
    std::string lastShape_;
    std::optional<long> lastBucket_;
    bool lastEmpty_ = true;
    bool seen_ = false;
};

}  // namespace karvo::runner
