/*
 * Implements the POSIX-level pieces behind a run's set of output files: making a folder without
 * following links, sweeping temporary files left by dead processes, and PendingOutputs. That class
 * checks every writer before it removes earlier files and renames its own into place.
 * CollectPictures swaps a thread-local pointer so that Figure::savePng on the same thread hands
 * its writer to the current set. Nested instances restore the one before them as they end.
 */
#include "outputs/OutputFiles.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace karvo::runner {

namespace {

// Per thread, so pictures saved on one thread never join another thread's set.
thread_local PendingOutputs* tCollection = nullptr;

// lstat does not follow links, so a symbolic link is never a plain file and is never removed.
bool isPlainFile(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether process `pid` is gone (a process of another user still counts as
// running).
bool processGone(std::int64_t pid) {
    // kill with signal 0 only probes. Pids of 0 and below address process groups, so they never
    // count as gone. Only ESRCH means gone; EPERM means the process lives under another user.
    if (pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string makeFolderNoFollow(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return "is a symbolic link, which is not followed";
        if (!S_ISDIR(st.st_mode)) return "is there and not a folder";
        return {};
    }
    if (errno != ENOENT) return fmt::format("cannot be examined ({})", std::strerror(errno));
    // The 0777 mode is narrowed by the process umask; EEXIST means another process made the folder
    // meanwhile, and the check below decides.
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        return fmt::format("cannot be made ({})", std::strerror(errno));
    // Made by another process at the same moment: only a real folder will do.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "is there and not a folder";
    return {};
}

void removeDeadTemporaries(const fs::path& dir) {
    std::error_code ec;
    // An empty path means the current folder. Any error opening or stepping through the folder
    // ends the sweep quietly.
    fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::int64_t pid = 0;
        const fs::path p = it->path();
        // This process's own temporaries are skipped, since they may belong to a set still
        // pending.
        if (!host::files::isTemporaryName(p.filename().string(), pid) || pid == ::getpid()) continue;
        if (processGone(pid) && isPlainFile(p)) ::unlink(p.c_str());
    }
}

std::size_t longestComponent(const fs::path& p) {
    std::size_t longest = 0;
    // Every element counts, the root "/" too; native() gives each length in bytes.
    for (const fs::path& part : p) longest = std::max(longest, part.native().size());
    return longest;
}

void PendingOutputs::add(std::unique_ptr<host::files::WholeFileWriter> writer, std::string what) {
    files_.push_back({std::move(writer), std::move(what)});
}

std::vector<std::string> PendingOutputs::commitAll(std::vector<std::string>& written) {
    // Every writer is checked before anything is removed, so one failed write leaves the earlier
    // run's files untouched and all temporaries abandoned.
    std::vector<std::string> failed;
    for (const File& f : files_)
        if (!f.writer->error().empty())
            failed.push_back(fmt::format("{}: the {} {}", f.writer->path().string(), f.what, f.writer->error()));
    if (!failed.empty()) {
        abandonAll();
        return failed;
    }
    // The earlier run's files go first, so that a run killed between the
    // renames leaves some of its own files and none of the earlier run's.
    for (const fs::path& p : stale_)
        if (isPlainFile(p)) ::unlink(p.c_str());
    for (const File& f : files_)
        if (isPlainFile(f.writer->path())) ::unlink(f.writer->path().c_str());
    for (File& f : files_) {
        // A rename that fails is reported but does not stop the others; the earlier file at that
        // name is already gone by then.
        if (const std::string why = f.writer->commit(); !why.empty())
            failed.push_back(fmt::format("{}: the {} {}", f.writer->path().string(), f.what, why));
        else
            written.push_back(f.writer->path().string());
    }
    // Both lists are cleared after committing, so a second call does nothing and returns no
    // failures.
    files_.clear();
    stale_.clear();
    return failed;
}

void PendingOutputs::abandonAll() {
    for (File& f : files_) f.writer->abandon();
    files_.clear();
    stale_.clear();
}

// Saves the thread's current set and installs this one; the destructor puts the saved one back.
CollectPictures::CollectPictures(PendingOutputs& pending) : previous_(tCollection) { tCollection = &pending; }
CollectPictures::~CollectPictures() { tCollection = previous_; }
PendingOutputs* CollectPictures::current() { return tCollection; }

}  // namespace karvo::runner
