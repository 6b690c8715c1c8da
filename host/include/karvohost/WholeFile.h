#pragma once
// Outputs written whole or not at all. A file is written under a temporary
// name in its own folder and renamed into place only once every byte has
// reached the device, so a full disk, a failed write or a killed program
// never leaves half a file where a whole one was (nor removes the old one).
// Neither the temporary file nor the final name is ever written through a
// symbolic link: a link (or a folder, FIFO, device) already standing at the
// final name is refused and left as it is.
//
// Temporary names are ".<name>.karvo-tmp-<pid>-<n>" in the destination's
// folder (<name> shortened so that the whole fits a file name), so that a
// later run can tell a dead run's leftovers (isTemporaryOf()).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace karvo::host::files {

// Writes `content` to `path` whole or not at all. Returns an error text
// (to follow the path in a message: "<path>: <error>"), empty on success.
std::string writeWholeFile(const std::filesystem::path& path, std::string_view content);

// A file written piece by piece (telemetry as a run goes, a PNG from a
// drawing library's stream callback) that appears under its name only on
// commit(). Destroyed without commit(), it removes its temporary file.
class WholeFileWriter {
public:
    explicit WholeFileWriter(std::filesystem::path path);
    ~WholeFileWriter();
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    // Why the temporary file could not be made or a write failed; empty while
    // all is well. Once set, write() does nothing and commit() returns it.
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& temporaryPath() const { return temporary_; }

    // Appends bytes; false (and error() set) when they did not all reach the file.
    bool write(std::string_view bytes);
    // Flushes to the device, refuses a link or non-regular file at the final
    // name, and renames the temporary file into place. Error text or empty.
    std::string commit();
    // Removes the temporary file without touching the final name.
    void abandon();

private:
    std::filesystem::path path_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool committed_ = false;
    std::string error_;
};

// Why nothing may be put at `path` by a rename (a symbolic link, a folder,
// a FIFO or device stands there), or empty when it is free or a plain file.
std::string notReplaceable(const std::filesystem::path& path);

// True when `name` is a temporary name made by this program for a file in
// its folder; `pid` receives the process that made it.
bool isTemporaryName(std::string_view name, std::int64_t& pid);

}  // namespace karvo::host::files
