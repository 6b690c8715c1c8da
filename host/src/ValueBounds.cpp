// Checks on values, sizes and names read from files other people write.
#include "karvohost/ValueBounds.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace karvo::host::bounds {

namespace fs = std::filesystem;

std::string readable(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
}

namespace {

std::string withUnit(double v, std::string_view unit) {
    std::string s = readable(v);
    if (!unit.empty()) {
        s += ' ';
        s += unit;
    }
    return s;
}

}  // namespace

std::optional<std::string> outsideRange(std::string_view what, double value, double lo, double hi,
                                        std::string_view unit) {
    if (value >= lo && value <= hi) return std::nullopt;
    return std::string(what) + " " + withUnit(value, unit) + " is outside " + readable(lo) + " .. " +
           withUnit(hi, unit);
}

std::optional<std::string> tooLong(std::string_view what, const Vec3& v, double max, std::string_view unit) {
    if (!v.allFinite()) return std::string(what) + " has a component that is not a finite number";
    // Each component first: the norm of 1e200-sized components overflows.
    const double biggest = v.cwiseAbs().maxCoeff();
    const double length = biggest > max ? biggest : v.norm();
    if (length <= max) return std::nullopt;
    return std::string(what) + " of length " + withUnit(length, unit) + " is beyond " + withUnit(max, unit);
}

std::optional<std::string> notPlainName(std::string_view name) {
    if (name.empty()) return "an empty name";
    for (char c : name) {
        if (c == '/' || c == '\\')
            return "'" + std::string(name) + "' has a path separator; only a plain name is allowed";
        if (c == ':') return "'" + std::string(name) + "' names a drive; only a plain name is allowed";
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "a name with a control character; only a plain name is allowed";
    }
    if (name.front() == '.') return "'" + std::string(name) + "' starts with '.'; only a plain name is allowed";
    return std::nullopt;
}

std::optional<std::string> notInsidePath(std::string_view path) {
    if (path.empty()) return "an empty path";
    const std::string s(path);
    if (s.front() == '/' || s.front() == '\\') return "'" + s + "' is an absolute path";
    if (s.find(':') != std::string::npos) return "'" + s + "' names a drive";
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "a path with a control character";
    // Components split at either separator, as both systems read them.
    std::size_t b = 0;
    while (b <= s.size()) {
        std::size_t e = s.find_first_of("/\\", b);
        if (e == std::string::npos) e = s.size();
        if (s.compare(b, e - b, "..") == 0 && e - b == 2) return "'" + s + "' leaves its folder ('..')";
        b = e + 1;
    }
    return std::nullopt;
}

bool staysInside(const fs::path& root, const fs::path& p) {
    std::error_code ec;
    const fs::path r = fs::weakly_canonical(fs::absolute(root, ec), ec);
    if (ec) return false;
    const fs::path full = fs::weakly_canonical(p.is_absolute() ? p : fs::absolute(root, ec) / p, ec);
    if (ec) return false;
    // Component by component: "/out2" is not inside "/out".
    auto ri = r.begin();
    auto fi = full.begin();
    for (; ri != r.end(); ++ri, ++fi) {
        if (ri->empty()) continue;  // the trailing empty component of "dir/"
        if (fi == full.end() || *ri != *fi) return false;
    }
    return true;
}

std::optional<std::pair<int, std::string>> textTooLarge(std::string_view content) {
    if (content.size() > kMaxFileBytes)
        return std::make_pair(0, "the file has " + std::to_string(content.size()) + " bytes, more than the " +
                                     std::to_string(kMaxFileBytes) + " allowed");
    int line = 1;
    std::size_t start = 0;
    while (start <= content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        if (end - start > kMaxLineChars)
            return std::make_pair(line, "the line has " + std::to_string(end - start) + " characters, more than the " +
                                            std::to_string(kMaxLineChars) + " allowed");
        start = end + 1;
        ++line;
    }
    return std::nullopt;
}

FileText readBoundedFile(const fs::path& path) {
    FileText r;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (!ec && size > kMaxFileBytes) {
        r.error = "is larger than " + std::to_string(kMaxFileBytes) + " bytes";
        r.tooLarge = true;
        return r;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        r.error = "cannot be read";
        return r;
    }
    // In blocks, so that a file that grows (or is no regular file) stops at the limit too.
    char block[65536];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        r.content.append(block, static_cast<std::size_t>(in.gcount()));
        if (r.content.size() > kMaxFileBytes) {
            r.content.clear();
            r.error = "is larger than " + std::to_string(kMaxFileBytes) + " bytes";
            r.tooLarge = true;
            return r;
        }
    }
    return r;
}

}  // namespace karvo::host::bounds
