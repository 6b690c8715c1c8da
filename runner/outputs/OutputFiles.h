// The files a run leaves behind, written whole or not at all and never
// through a symbolic link (see karvohost/WholeFile.h for one file).
//
// A run's set of files (report, telemetry, plots) is written under
// temporary names first and put in place together at the end: a run that
// fails to write one of them, or is killed before the end, leaves the
// previous run's set as it was; one that finishes removes the previous
// set's files before putting its own in place, so that a folder never holds
// files of two runs side by side.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "karvohost/WholeFile.h"

namespace karvo::runner {

// Makes the folder `dir` (its parent must exist) unless it is there.
// Returns why it cannot be used: a symbolic link stands there (never
// followed), or a file that is no folder, or it cannot be made. Empty when
// the folder is ready.
std::string makeFolderNoFollow(const std::filesystem::path& dir);

// Removes the temporary files that runs no longer running left in `dir`
// (a killed run's half-written telemetry, say): plain files only, named as
// karvohost/WholeFile.h names them, whose process is gone.
void removeDeadTemporaries(const std::filesystem::path& dir);

// The longest component of a path, in bytes (a file system's names hold at
// most kMaxNameBytes).
inline constexpr std::size_t kMaxNameBytes = 255;
std::size_t longestComponent(const std::filesystem::path& p);

// Files written now and put in place later, all together (commitAll).
class PendingOutputs {
public:
    // A file to come: its writer (already written, not committed) and what
    // it is ("report", "picture") for messages.
    void add(std::unique_ptr<host::files::WholeFileWriter> writer, std::string what);
    // Also removed when the set is put in place: a file of an earlier run
    // that this run does not write (a plot it has no data for).
    void replaces(std::filesystem::path p) { stale_.push_back(std::move(p)); }
    bool empty() const { return files_.empty(); }

    // When every file was written: removes the earlier run's files at the
    // same names (plain files only), then renames each into place. When one
    // was not: none is put in place and the earlier ones stay. Returns one
    // message per file that failed ("<path>: the <what> <why>") and adds
    // each file put in place to `written`.
    std::vector<std::string> commitAll(std::vector<std::string>& written);
    // Removes every temporary file.
    void abandonAll();

private:
    struct File {
        std::unique_ptr<host::files::WholeFileWriter> writer;
        std::string what;
    };
    std::vector<File> files_;
    std::vector<std::filesystem::path> stale_;
};

// While one lives on a thread, pictures saved there (Figure::savePng) are
// written under temporary names and handed to `pending` instead of being put
// in place at once.
class CollectPictures {
public:
    explicit CollectPictures(PendingOutputs& pending);
    ~CollectPictures();
    CollectPictures(const CollectPictures&) = delete;
    CollectPictures& operator=(const CollectPictures&) = delete;
    // The collection of this thread, or null.
    static PendingOutputs* current();

private:
    PendingOutputs* previous_;
};

}  // namespace karvo::runner
