// Whole-or-nothing output files: temporary file, write, fsync, rename.
#include "karvohost/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace karvo::host::files {

namespace {

// Temporary names have the form "." + stem + this mark + pid + "-" + counter, which
// isTemporaryName parses back.
constexpr std::string_view kTemporaryMark = ".karvo-tmp-";
constexpr std::size_t kMaxNameBytes = 255;  // NAME_MAX of the file systems we write to

std::string errnoText(const char* what, int err) { return std::string(what) + " (" + std::strerror(err) + ")"; }

fs::path temporaryNameFor(const fs::path& path) {
    // The atomic counter keeps names distinct between threads and calls in one process, and the
    // pid keeps them distinct between processes.
    static std::atomic<unsigned> counter{0};
    const std::string suffix = std::string(kTemporaryMark) + std::to_string(::getpid()) + "-" +
                               std::to_string(counter.fetch_add(1));
    std::string stem = path.filename().string();
    // One byte is kept for the leading dot; a suffix like ".karvo-tmp-1234-0" is 17 bytes, so the
    // stem is cut to 255 - 1 - 17 = 237 bytes.
    const std::size_t room = kMaxNameBytes - 1 - suffix.size();
    if (stem.size() > room) stem.resize(room);
    return path.parent_path() / ("." + stem + suffix);
}

}  // namespace

std::string notReplaceable(const fs::path& path) {
    struct stat st {};
    // lstat examines a symbolic link itself rather than its target; a missing file counts as
    // replaceable and gives an empty string.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return errnoText("cannot be examined", errno);
    }
    if (S_ISLNK(st.st_mode)) return "is a symbolic link, which is not followed or replaced";
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (!S_ISREG(st.st_mode)) return "is not a plain file (a FIFO, socket or device)";
    return {};
}

bool isTemporaryName(std::string_view name, std::int64_t& pid) {
    if (name.empty() || name.front() != '.') return false;
    // rfind uses the last mark, so for ".a.karvo-tmp-42-7" rest is "42-7" and pid becomes 42; the
    // digits after the dash are checked but not kept.
    const std::size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string_view::npos) return false;
    std::string_view rest = name.substr(mark + kTemporaryMark.size());
    const std::size_t dash = rest.find('-');
    // An empty pid, a missing dash or an empty counter is refused; a second dash later fails the
    // digit test.
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return false;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (i == dash) continue;
        if (rest[i] < '0' || rest[i] > '9') return false;
        if (i < dash) {
            if (value > 1'000'000'000) return false;
            value = value * 10 + (rest[i] - '0');
        }
    }
    pid = value;
    return true;
}

WholeFileWriter::WholeFileWriter(fs::path path) : path_(std::move(path)) {
    // With an error stored and no temporary file, write returns false and commit returns this
    // message.
    if (std::string why = notReplaceable(path_); !why.empty()) {
        error_ = std::move(why);
        return;
    }
    temporary_ = temporaryNameFor(path_);
    do {
        // O_EXCL and O_NOFOLLOW make the open fail if anything already has the name; only EINTR is
        // retried.
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        error_ = errnoText("cannot be created", errno);
        temporary_.clear();
    }
}

// An uncommitted writer closes and removes its temporary file.
WholeFileWriter::~WholeFileWriter() {
    if (!committed_) abandon();
}

bool WholeFileWriter::write(std::string_view bytes) {
    if (!error_.empty() || fd_ < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes makes no progress and is reported as ENOSPC instead of looping.
        if (n <= 0) {
            error_ = errnoText("writing failed", n < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string WholeFileWriter::commit() {
    if (committed_) return {};
    if (error_.empty() && fd_ >= 0) {
        if (::fsync(fd_) != 0 && errno != EINVAL) error_ = errnoText("writing failed", errno);
        // fd_ is cleared before close so that abandon never closes the descriptor a second time.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && error_.empty()) error_ = errnoText("writing failed", errno);
    }
    // The target is checked again just before rename, since it may have changed since
    // construction.
    if (error_.empty()) error_ = notReplaceable(path_);
    if (error_.empty() && ::rename(temporary_.c_str(), path_.c_str()) != 0)
        error_ = errnoText("cannot be put in place", errno);
    // Any failure removes the temporary file; committed_ stays false, and a later abandon finds
    // nothing left to do.
    if (!error_.empty()) {
        abandon();
        return error_;
    }
    committed_ = true;
    return {};
}

void WholeFileWriter::abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

std::string writeWholeFile(const fs::path& path, std::string_view content) {
    WholeFileWriter w(path);
    // The result of write is not checked here, because commit returns the stored error.
    w.write(content);
    return w.commit();
}

}  // namespace karvo::host::files
