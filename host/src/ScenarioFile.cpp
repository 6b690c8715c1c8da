// Scenario readers and writers behind FILEHANDLEs; the number format.
#include "karvohost/ScenarioFile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace karvo::host {

// what() reads "file:line: message", and a line of 0 or less leaves out ":line". The file, line
// and bare message are also kept apart.
ScenarioError::ScenarioError(std::string file, int line, const std::string& message)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + message),
      file_(std::move(file)),
      line_(line),
      message_(message) {}

// The returned pointer points into buffer_, which the next call rewrites, so a line is good only
// until then. current_ holds that line's number in the scenario. At the end, line is set to null
// and the result is false.
bool ScenarioReader::next(char*& line) {
    if (index_ >= lines_.size()) {
        line = nullptr;
        return false;
    }
    const ScenarioLine& l = lines_[index_++];
    current_ = l.number;
    buffer_.assign(l.text.begin(), l.text.end());
    buffer_.push_back('\0');
    line = buffer_.data();
    return true;
}

namespace {
// Each thread has its own reader. A LoadingScope saves the one before it, so nested scopes restore
// the outer reader when they end.
thread_local const ScenarioReader* loadingReader = nullptr;
}  // namespace

const ScenarioReader* ScenarioReader::loading() { return loadingReader; }

ScenarioReader::LoadingScope::LoadingScope(const ScenarioReader& r) : previous_(loadingReader) { loadingReader = &r; }

ScenarioReader::LoadingScope::~LoadingScope() { loadingReader = previous_; }

// Writes no terminator and returns the end. Trailing zeros go, but one digit stays after the
// point: 1.5 gives "1.500000" and then "1.5", and 2.0 gives "2.0". Non-finite values give "0.0".
char* formatNumberTo(char* out, double value) {
    static constexpr char kZero[] = "0.0";
    if (!std::isfinite(value)) return std::copy(kZero, kZero + 3, out);
    // "%.6f" (to_chars with a precision is printf's conversion), cut to 63
    // characters as a 64-character buffer cuts it.
    std::array<char, 400> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 6);
    // The cut to kNumberTextCapacity - 1 characters comes before the trimming of zeros.
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(res.ptr - buf.data()), kNumberTextCapacity - 1);
    while (n > 1 && buf[n - 1] == '0' && buf[n - 2] != '.') --n;
    // A tiny negative such as -0.0000001 prints "-0.000000", which trims to "-0.0" and is written
    // as "0.0".
    if (n == 4 && std::equal(buf.data(), buf.data() + 4, "-0.0")) return std::copy(kZero, kZero + 3, out);
    return std::copy(buf.data(), buf.data() + n, out);
}

std::string formatNumber(double value) {
    char buf[kNumberTextCapacity];
    return std::string(buf, formatNumberTo(buf, value));
}

// Uses the shortest text that reads back to the same double. An integral value gets ".0" appended:
// 1000 gives "1000.0", and 0.1 gives "0.1".
std::string formatExact(double value) {
    if (!std::isfinite(value)) return "0.0";
    if (value == 0.0) return "0.0";  // also -0
    // Fixed notation of the shortest round trip: up to 309 digits before the
    // point for the largest doubles, about 330 after it for the smallest.
    std::array<char, 800> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    std::string s(buf.data(), res.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// In OwnItems mode, the key and value are stored one after the other in buffer_, with only their
// spans recorded. Otherwise a line "  key value" is made, and an empty value drops its space.
void ScenarioWriter::writeItem(std::string_view key, std::string_view value) {
    if (content_ == Content::OwnItems) {
        items_.push_back({buffer_.size(), key.size(), value.size(), 0, 0});
        buffer_.append(key);
        buffer_.append(value);
        return;
    }
    std::string line;
    line.reserve(3 + key.size() + value.size());
    line.append("  ").append(key);
    if (!value.empty()) line.append(" ").append(value);
    lines_.push_back(std::move(line));
}

void ScenarioWriter::writeString(const char* key, const char* value) {
    // A null key or value is written as empty.
    writeItem(key != nullptr ? key : "", value != nullptr ? value : "");
}

void ScenarioWriter::writeInt(const char* key, int value) {
    char buf[16];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    writeItem(key != nullptr ? key : "", std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

// The key goes into buffer_ with a value length of 0. The doubles are kept unformatted in
// numbers_, and value() formats them later.
void ScenarioWriter::recordNumbers(const char* key, const double* values, std::size_t count) {
    const std::string_view k = key != nullptr ? key : "";
    items_.push_back({buffer_.size(), k.size(), 0, count, numbers_.size()});
    buffer_.append(k);
    numbers_.insert(numbers_.end(), values, values + count);
}

void ScenarioWriter::writeFloat(const char* key, double value) {
    // In OwnItems mode the number is kept as a double rather than as text.
    if (content_ == Content::OwnItems) return recordNumbers(key, &value, 1);
    char buf[kNumberTextCapacity];
    const char* end = formatNumberTo(buf, value);
    writeItem(key != nullptr ? key : "", std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

void ScenarioWriter::writeVec(const char* key, const VECTOR3& v) {
    if (content_ == Content::OwnItems) {
        const double values[3] = {v.x, v.y, v.z};
        return recordNumbers(key, values, 3);
    }
    // Each number takes at most kNumberTextCapacity - 1 characters, and the two spaces fit in what
    // is left.
    char buf[3 * kNumberTextCapacity];
    char* at = formatNumberTo(buf, v.x);
    *at++ = ' ';
    at = formatNumberTo(at, v.y);
    *at++ = ' ';
    at = formatNumberTo(at, v.z);
    writeItem(key != nullptr ? key : "", std::string_view(buf, static_cast<std::size_t>(at - buf)));
}

// at() throws for a bad index. A text item is a view into buffer_. A number item is formatted into
// valueText_, so its view lasts only until the next value() call.
std::string_view ScenarioWriter::value(std::size_t i) const {
    const ItemSpan& s = items_.at(i);
    if (s.numberCount == 0) return std::string_view(buffer_).substr(s.key + s.keyLength, s.valueLength);
    valueText_.clear();
    for (std::size_t n = 0; n < s.numberCount; ++n) {
        char buf[kNumberTextCapacity];
        if (n > 0) valueText_ += ' ';
        valueText_.append(buf, formatNumberTo(buf, numbers_[s.firstNumber + n]));
    }
    return valueText_;
}

// The content mode and valueText_ are left as they are.
void ScenarioWriter::clear() {
    lines_.clear();
    buffer_.clear();
    numbers_.clear();
    items_.clear();
}

// Each line ends with '\n'. Items recorded in OwnItems mode are not part of this text.
std::string ScenarioWriter::text() const {
    std::string r;
    for (const auto& l : lines_) {
        r += l;
        r += '\n';
    }
    return r;
}

}  // namespace karvo::host
