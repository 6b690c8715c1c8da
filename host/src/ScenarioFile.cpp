// Scenario readers and writers behind FILEHANDLEs; the number format.
#include "karvohost/ScenarioFile.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace karvo::host {

ScenarioError::ScenarioError(std::string file, int line, const std::string& message)
    : std::runtime_error(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + message),
      file_(std::move(file)),
      line_(line),
      message_(message) {}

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

std::string formatNumber(double value) {
    if (!std::isfinite(value)) return "0.0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", value);
    std::string s(buf);
    while (s.size() > 1 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
    if (s == "-0.0") s = "0.0";
    return s;
}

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

void ScenarioWriter::writeItem(const std::string& key, const std::string& value) {
    std::string line = "  " + key;
    if (!value.empty()) line += " " + value;
    lines_.push_back(std::move(line));
}

void ScenarioWriter::writeString(const char* key, const char* value) {
    writeItem(key != nullptr ? key : "", value != nullptr ? value : "");
}

void ScenarioWriter::writeInt(const char* key, int value) {
    writeItem(key != nullptr ? key : "", std::to_string(value));
}

void ScenarioWriter::writeFloat(const char* key, double value) {
    writeItem(key != nullptr ? key : "", formatNumber(value));
}

void ScenarioWriter::writeVec(const char* key, const VECTOR3& v) {
    writeItem(key != nullptr ? key : "", formatNumber(v.x) + " " + formatNumber(v.y) + " " + formatNumber(v.z));
}

std::string ScenarioWriter::text() const {
    std::string r;
    for (const auto& l : lines_) {
        r += l;
        r += '\n';
    }
    return r;
}

}  // namespace karvo::host
