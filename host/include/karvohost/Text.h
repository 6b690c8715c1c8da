// Small text helpers of the host: case-insensitive comparison, trimming,
// splitting into words and strict number parsing.
#pragma once

#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvohost/Math.h"

namespace karvo::host::text {

// Case folding as std::tolower does it in the "C" locale, which the host
// never leaves: A-Z to a-z, every other byte as it is. Inline, because names
// are compared and turned into map keys for every vessel a scenario loads.
constexpr char lowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = lowerChar(c);
    return r;
}

inline std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

inline bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerChar(a[i]) != lowerChar(b[i])) return false;
    return true;
}

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

inline std::string_view stripComment(std::string_view s) {
    const auto p = s.find(';');
    return p == std::string_view::npos ? s : s.substr(0, p);
}

inline std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> r;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isBlank(s[i])) ++i;
        const std::size_t b = i;
        while (i < s.size() && !isBlank(s[i])) ++i;
        if (i > b) r.emplace_back(s.substr(b, i - b));
    }
    return r;
}

// The whole text must be one finite number (a leading '+' is accepted).
inline std::optional<double> parseDouble(std::string_view s) {
    s = trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    double v = 0.0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    if (!(v == v) || v > 1.7976931348623157e308 || v < -1.7976931348623157e308) return std::nullopt;
    return v;
}

inline std::optional<long> parseInt(std::string_view s) {
    s = trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    long v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// The rest of a line after its first word, trimmed.
inline std::string_view afterFirstWord(std::string_view s) {
    s = trim(s);
    std::size_t i = 0;
    while (i < s.size() && !isBlank(s[i])) ++i;
    return trim(s.substr(i));
}

inline std::string_view firstWord(std::string_view s) {
    s = trim(s);
    std::size_t i = 0;
    while (i < s.size() && !isBlank(s[i])) ++i;
    return s.substr(0, i);
}

// Exactly three numbers separated by blanks, e.g. a position in m.
inline std::optional<Vec3> parseVec3(std::string_view s) {
    const auto w = words(s);
    if (w.size() != 3) return std::nullopt;
    Vec3 v;
    for (int i = 0; i < 3; ++i) {
        const auto d = parseDouble(w[static_cast<std::size_t>(i)]);
        if (!d) return std::nullopt;
        v[i] = *d;
    }
    return v;
}

}  // namespace karvo::host::text
