// Checks on values, sizes and names read from files other people write.
#include "karvohost/ValueBounds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace karvo::host::bounds {

namespace fs = std::filesystem;

// %g gives six significant digits: 1234567 reads "1.23457e+06" and 0.5 reads "0.5".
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

// Copies at most kMaxExcerptChars characters and adds "..." only when more follow. Each byte below
// 0x20 or from 0x7f up becomes \x and two hex digits, so a tab shows as "\x09", and counts as one
// character; a multibyte UTF-8 character is escaped byte by byte.
std::string excerpt(std::string_view text) {
    std::string out;
    std::size_t shown = 0;
    for (const char ch : text) {
        if (shown == kMaxExcerptChars) {
            out += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += ch;
        }
        ++shown;
    }
    return out;
}

// Returns the upper-cased device name when the part before the first dot names one: "nul.txt" and
// "Com3.log" match, while "COM0" and "COM10" do not.
std::optional<std::string> windowsDeviceName(std::string_view fileName) {
    const std::string_view stem = fileName.substr(0, fileName.find('.'));
    std::string upper;
    for (char c : stem) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Windows also drops trailing blanks of the stem ("NUL .txt").
    while (!upper.empty() && upper.back() == ' ') upper.pop_back();
    for (const char* d : {"CON", "PRN", "AUX", "NUL"})
        if (upper == d) return upper;
    if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
        upper[3] <= '9')
        return upper;
    return std::nullopt;
}

std::optional<std::string> outsideRange(std::string_view what, double value, double lo, double hi,
                                        std::string_view unit) {
    // Both bounds are inclusive; a NaN fails both comparisons and is reported as outside.
    if (value >= lo && value <= hi) return std::nullopt;
    return std::string(what) + " " + withUnit(value, unit) + " is outside " + readable(lo) + " .. " +
           withUnit(hi, unit);
}

std::optional<std::string> tooLong(std::string_view what, const Vec3& v, double max, std::string_view unit) {
    // Non-finite components get their own message before any length is computed.
    if (!v.allFinite()) return std::string(what) + " has a component that is not a finite number";
    // Each component first: the norm of 1e200-sized components overflows.
    const double biggest = v.cwiseAbs().maxCoeff();
    // The norm is never below the largest component, so one beyond max settles the answer: (1e200,
    // 0, 0) with max 1e9 reports 1e200 without squaring it.
    const double length = biggest > max ? biggest : v.norm();
    if (length <= max) return std::nullopt;
    return std::string(what) + " of length " + withUnit(length, unit) + " is beyond " + withUnit(max, unit);
}

// Characters are checked in order, so "a/b:" reports the separator. The leading '.' test comes
// last and refuses ".", ".." and hidden names.
std::optional<std::string> notPlainName(std::string_view name) {
    if (name.empty()) return "an empty name";
    for (char c : name) {
        if (c == '/' || c == '\\') return "'" + excerpt(name) + "' has a path separator; only a plain name is allowed";
        if (c == ':') return "'" + excerpt(name) + "' names a drive; only a plain name is allowed";
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "a name with a control character; only a plain name is allowed";
    }
    if (name.front() == '.') return "'" + excerpt(name) + "' starts with '.'; only a plain name is allowed";
    return std::nullopt;
}

std::optional<std::string> notInsidePath(std::string_view path) {
    if (path.empty()) return "an empty path";
    const std::string s(path);
    const std::string shown = excerpt(s);
    // A path beginning with either separator is absolute on one of the two systems.
    if (s.front() == '/' || s.front() == '\\') return "'" + shown + "' is an absolute path";
    // Any colon is refused, not only one after a drive letter.
    if (s.find(':') != std::string::npos) return "'" + shown + "' names a drive";
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "a path with a control character";
    // Components split at either separator, as both systems read them.
    std::size_t b = 0;
    // Runs while b <= size so that the last component, even an empty one after a trailing
    // separator, is examined. In "a/../b" the second component is ".." and the path is refused,
    // while "a..b" passes.
    while (b <= s.size()) {
        std::size_t e = s.find_first_of("/\\", b);
        if (e == std::string::npos) e = s.size();
        if (s.compare(b, e - b, "..") == 0 && e - b == 2) return "'" + shown + "' leaves its folder ('..')";
        // After the last component b becomes size + 1, which ends the loop.
        b = e + 1;
    }
    return std::nullopt;
}

bool staysInside(const fs::path& root, const fs::path& p) {
    std::error_code ec;
    // weakly_canonical resolves the existing part of each path through its links and normalizes
    // the rest, so "out/x/../y" compares as "out/y".
    const fs::path r = fs::weakly_canonical(fs::absolute(root, ec), ec);
    if (ec) return false;
    // A relative p is taken from the absolute root; an absolute p is used as it is.
    const fs::path full = fs::weakly_canonical(p.is_absolute() ? p : fs::absolute(root, ec) / p, ec);
    if (ec) return false;
    // Component by component: "/out2" is not inside "/out".
    auto ri = r.begin();
    auto fi = full.begin();
    // Every non-empty root component must match the component at the same position, so the root
    // itself counts as inside.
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
        // A line's length excludes its '\n' but includes any '\r'. A last line without '\n' is
        // checked too, and after a final '\n' the loop runs once more on the empty rest.
        if (end - start > kMaxLineChars)
            return std::make_pair(line, "the line has " + std::to_string(end - start) + " characters, more than the " +
                                            std::to_string(kMaxLineChars) + " allowed");
        start = end + 1;
        ++line;
    }
    return std::nullopt;
}

namespace {

std::string kindOfNonRegular(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    if (S_ISFIFO(mode)) return "is a FIFO (named pipe), not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

std::string openFailure(int err) {
    if (err == ENOENT) return "does not exist";
    // Any errno other than ENOENT is described by strerror.
    return std::string("cannot be read (") + std::strerror(err) + ")";
}

// A descriptor of a regular file open for reading, or -1 and why not. Opened
// without blocking (a FIFO would wait for a writer) and checked on the open
// descriptor, so that nothing can be swapped in between.
int openRegular(const fs::path& path, std::string& why, bool* nonRegular = nullptr, std::size_t* size = nullptr) {
    int fd = -1;
    // open is retried when a signal interrupts it.
    do {
        // O_NONBLOCK keeps open from waiting on a FIFO with no writer; the type is then checked
        // with fstat on this descriptor, not on the path again.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        why = openFailure(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = openFailure(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = kindOfNonRegular(st.st_mode);
        // nonRegular is set only for a file of the wrong type, not when the open or fstat fails.
        if (nonRegular != nullptr) *nonRegular = true;
        ::close(fd);
        return -1;
    }
    // st_size is the size at open, so the caller must still bound what it reads. The caller owns
    // the returned descriptor and must close it.
    if (size != nullptr) *size = static_cast<std::size_t>(st.st_size);
    return fd;
}

// read(2) that goes on after a signal; -1 on an error.
ssize_t readSome(int fd, char* into, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, into, size);
        // Returns 0 at the end of the file, as read does.
        if (n >= 0 || errno != EINTR) return n;
    }
}

std::string largerThan(std::size_t bytes) { return "is larger than " + std::to_string(bytes) + " bytes"; }

}  // namespace

std::optional<std::string> notRegularFile(const fs::path& path) {
    struct stat st {};
    // stat follows links, so a link to a regular file passes.
    if (::stat(path.c_str(), &st) != 0) return openFailure(errno);
    if (!S_ISREG(st.st_mode)) return kindOfNonRegular(st.st_mode);
    return std::nullopt;
}

// Any failure leaves content empty and error set; notRegular and tooLarge mark the two kinds
// callers can tell apart.
FileText readBoundedFile(const fs::path& path) {
    FileText r;
    bool nonRegular = false;
    std::size_t size = 0;
    const int fd = openRegular(path, r.error, &nonRegular, &size);
    if (fd < 0) {
        r.notRegular = nonRegular;
        return r;
    }
    // Too large as it stands: refused before anything is read (one that
    // grows while it is read stops at the bound below).
    if (size > kMaxFileBytes) {
        ::close(fd);
        r.error = largerThan(kMaxFileBytes);
        r.tooLarge = true;
        return r;
    }
    // In blocks, so that a file that grows while it is read stops at the limit too.
    char block[65536];
    for (;;) {
        const ssize_t n = readSome(fd, block, sizeof block);
        if (n < 0) {
            // A read error drops what was read so far, so a partial text is never returned.
            r.content.clear();
            r.error = openFailure(errno);
            break;
        }
        if (n == 0) break;
        if (r.content.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
            r.content.clear();
            r.error = largerThan(kMaxFileBytes);
            r.tooLarge = true;
            break;
        }
        r.content.append(block, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return r;
}

BoundedLineReader::BoundedLineReader(const fs::path& path, Limits limits) : limits_(limits) {
    // A line and its "\r" must fit in the buffer with room to read more.
    limits_.maxLineChars = std::min(limits_.maxLineChars, sizeof buffer_ / 2);
    std::string why;
    std::size_t size = 0;
    fd_ = openRegular(path, why, nullptr, &size);
    // On failure the reader stays in error and next returns false from its first call. A
    // descriptor opened for a too-large file is closed by the destructor.
    if (fd_ < 0) {
        fail(0, why);
    } else if (size > limits_.maxBytes) {
        fail(0, largerThan(limits_.maxBytes));  // as it stands, before anything is read
    }
}

BoundedLineReader::~BoundedLineReader() {
    if (fd_ >= 0) ::close(fd_);
}

void BoundedLineReader::fail(int line, std::string what) {
    error_ = std::move(what);
    errorLine_ = line;
}

bool BoundedLineReader::fill() {
    // Reads into the free tail of buffer_ after end_. Returns true at end of file with eof_ set,
    // and false on a read error or once the total read passes maxBytes.
    const ssize_t n = readSome(fd_, buffer_ + end_, sizeof buffer_ - end_);
    if (n < 0) {
        fail(0, openFailure(errno));
        return false;
    }
    if (n == 0) {
        eof_ = true;
        return true;
    }
    total_ += static_cast<std::size_t>(n);
    if (total_ > limits_.maxBytes) {
        fail(0, largerThan(limits_.maxBytes));
        return false;
    }
    end_ += static_cast<std::size_t>(n);
    return true;
}

bool BoundedLineReader::next(std::string& line) {
    // Returns lines without their '\n' and one trailing '\r'. Returns false at end of file, and on
    // every call once an error is recorded.
    if (fd_ < 0 || !error_.empty()) return false;
    for (;;) {
        const char* at = buffer_ + begin_;
        const std::size_t avail = end_ - begin_;
        const auto* nl = static_cast<const char*>(std::memchr(at, '\n', avail));
        // A line is whole once a '\n' is buffered, or at end of file for a last line without one.
        const bool whole = nl != nullptr || eof_;
        if (whole) {
            if (nl == nullptr && avail == 0) return false;  // the end of the file
            const std::size_t len = nl != nullptr ? static_cast<std::size_t>(nl - at) : avail;
            line.assign(at, len);
            begin_ += nl != nullptr ? len + 1 : len;
            if (!line.empty() && line.back() == '\r') line.pop_back();
        }
        // The bounds before anything more is read.
        if ((whole ? line.size() : avail) > limits_.maxLineChars + (whole ? 0 : 1)) {
            fail(line_ + 1, "the line is longer than " + std::to_string(limits_.maxLineChars) + " characters");
            return false;
        }
        if (whole) {
            // line_ counts the lines returned, so the line that would pass maxLines fails and is
            // numbered line_ + 1.
            if (static_cast<std::size_t>(line_) >= limits_.maxLines) {
                fail(line_ + 1, "the file has more than " + std::to_string(limits_.maxLines) + " lines");
                return false;
            }
            ++line_;
            return true;
        }
        // Unread bytes move to the front so that fill has the rest of the buffer; the bound above
        // keeps them under about half of it.
        std::memmove(buffer_, at, avail);
        begin_ = 0;
        end_ = avail;
        if (!fill()) return false;
    }
}

namespace {

// "/a/b" holds "/a/b" and "/a/b/c", not "/a/bc": component by component.
bool within(const fs::path& base, const fs::path& p) {
    auto bi = base.begin();
    auto pi = p.begin();
    for (; bi != base.end(); ++bi, ++pi) {
        // Empty components of base, as after a trailing separator, are skipped.
        if (bi->empty()) continue;
        if (pi == p.end() || *bi != *pi) return false;
    }
    return true;
}

}  // namespace

// Walks relative one component at a time from the canonical root, replacing each symbolic link by
// its target, so the result is where the path leads, even through dangling links. It is refused if
// it ends outside the root or at the root itself.
InsidePath resolveInside(const fs::path& root, const fs::path& relative) {
    InsidePath r;
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec) {
        r.error = "the folder " + root.string() + " cannot be resolved (" + ec.message() + ")";
        return r;
    }
    // An empty path or one with a root is not taken as inside.
    if (relative.empty() || relative.has_root_path()) {
        r.error = "'" + excerpt(relative.string()) + "' is not a path inside " + base.string();
        return r;
    }
    // Components still to walk, the next one last; a link's target takes its
    // place. `at` is always a path without links (or not yet existing parts).
    std::vector<std::string> todo;
    for (const auto& c : relative) todo.push_back(c.string());
    // Reversed so that back() is always the next component to walk.
    std::reverse(todo.begin(), todo.end());
    fs::path at = base;
    int hops = 0;
    while (!todo.empty()) {
        const std::string c = std::move(todo.back());
        todo.pop_back();
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            // at contains no links, so its lexical parent is its real parent; ".." at the
            // filesystem root stays there.
            at = at.parent_path();
            continue;
        }
        const fs::path next = at / c;
        struct stat st {};
        // A component that is not a link, or does not exist, is appended as it stands.
        if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            at = next;
            continue;
        }
        // The hop count stops loops, such as a link that names itself.
        if (++hops > kMaxLinkHops) {
            r.error = "'" + excerpt(relative.string()) + "' goes through more than " + std::to_string(kMaxLinkHops) +
                      " symbolic links";
            return r;
        }
        // The link's own text: a dangling link leads where it names as well.
        char target[PATH_MAX];
        const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
        // A result that fills the whole buffer may be cut short, so it is refused as well.
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof target) {
            r.error = "the symbolic link " + next.string() + " cannot be read";
            return r;
        }
        const fs::path to(std::string(target, static_cast<std::size_t>(n)));
        // An absolute target restarts the walk at its root; a relative one goes on from the link's
        // folder.
        if (to.has_root_path()) at = to.root_path();
        std::vector<std::string> parts;
        for (const auto& p : to.relative_path()) parts.push_back(p.string());
        // The parts are pushed in reverse so the first comes next, ahead of what followed the
        // link. With root /d and "x/f" where x -> ../y, at goes /d, /, /y, /y/f, which is outside
        // /d.
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
    }
    if (!within(base, at) || at == base) {
        r.error =
            "'" + excerpt(relative.string()) + "' leads out of " + base.string() + " (to " + excerpt(at.string()) + ")";
        return r;
    }
    r.path = at;
    return r;
}

std::optional<std::string> linkLeavesFolder(const fs::path& folder, const fs::path& file) {
    std::error_code ec;
    // Both paths must exist for canonical to resolve them. A file that resolves to the folder
    // itself is refused too.
    const fs::path base = fs::canonical(folder, ec);
    if (ec) return "the folder " + folder.string() + " cannot be resolved (" + ec.message() + ")";
    const fs::path real = fs::canonical(file, ec);
    if (ec) return file.string() + " cannot be resolved (" + ec.message() + ")";
    if (!within(base, real) || real == base)
        return file.string() + " is a symbolic link leading out of " + base.string() + " (to " +
               excerpt(real.string()) + "); an add-on's files are not taken from elsewhere";
    return std::nullopt;
}

std::string writeFileNoFollow(const fs::path& path, std::string_view content) {
    // Returns an empty string on success, else the reason for failure.
    int fd = -1;
    do {
        // O_NOFOLLOW makes open fail with ELOOP when the last component is a symbolic link, and
        // O_TRUNC drops old content once the open succeeds. Mode 0666 is reduced by the umask.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ELOOP) return "is a symbolic link, which is not followed";
        return std::string("cannot be opened for writing (") + std::strerror(errno) + ")";
    }
    std::size_t done = 0;
    // Loops over partial writes; a write that returns 0 is reported as ENOSPC.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            ::close(fd);
            return std::string("writing failed (") + std::strerror(err) + ")";
        }
        done += static_cast<std::size_t>(n);
    }
    // close can report a deferred write error, so its result counts too.
    if (::close(fd) != 0) return std::string("writing failed (") + std::strerror(errno) + ")";
    return {};
}

}  // namespace karvo::host::bounds
