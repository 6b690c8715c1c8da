// What the host accepts from files other people write (scenarios, vessel
// class files, meshes, event scripts): the bounds on values, sizes and names,
// all in one place, and the checks that apply them.
//
// The numeric bounds are what any vessel in Earth-Moon space can have, with a
// wide margin; a value outside them is a broken or hostile file, not a
// mission. Every check returns a message (numbers printed %g-like) or
// nothing; the reader adds its file and line.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "karvohost/Math.h"

namespace karvo::host::bounds {

// State of a vessel relative to its reference body.
inline constexpr double kMaxDistanceM = 1e10;     // |RPOS|: 25 lunar distances
inline constexpr double kMaxSpeedMps = 1e5;       // |RVEL|: twice solar escape speed at 1 AU
inline constexpr double kMaxAngleDeg = 1e6;       // each AROT component
inline constexpr double kMaxRotationDegps = 1e5;  // |VROT|
// Vessel class items.
inline constexpr double kMaxMassKg = 1e7;          // empty mass
inline constexpr double kMaxSizeM = 1e5;           // mean radius
inline constexpr double kMaxPmiM2 = 1e8;           // each mass-normalised principal moment
inline constexpr double kMaxCrossSectionM2 = 1e8;  // each cross-section
inline constexpr double kMaxAttachmentCoordM = 1e5;
// Date (MJD, TT): the span the ephemeris is good for, 1900 to 2100.
inline constexpr double kMinMjd = 15020.0;
inline constexpr double kMaxMjd = 88069.0;
// Events: times, delays and durations, s (ten years).
inline constexpr double kMaxEventTimeS = 10.0 * 365.25 * 86400.0;
inline constexpr std::size_t kMaxEvents = 100000;
// Meshes.
inline constexpr double kMaxMeshCoordM = 1e6;
inline constexpr long kMaxMeshGroups = 10000;
inline constexpr long kMaxMeshVertices = 1000000;   // per group
inline constexpr long kMaxMeshTriangles = 2000000;  // per group
// Text files as a whole.
inline constexpr std::size_t kMaxFileBytes = 64u << 20;
inline constexpr std::size_t kMaxLineChars = 4096;
inline constexpr std::size_t kMaxVessels = 10000;
// Lines of a file read line by line (event scripts): a file of blank lines
// costs no memory, but a bound keeps its time bounded too.
inline constexpr std::size_t kMaxFileLines = 1000000;
// Input quoted in a message: at most this many characters of it.
inline constexpr std::size_t kMaxExcerptChars = 40;
// Symbolic links followed while resolving one output path.
inline constexpr int kMaxLinkHops = 40;

// A number as people read it: %g, so 1e308 stays short.
std::string readable(double value);

// Input quoted in a message: at most kMaxExcerptChars characters, bytes
// below 0x20, 0x7f and every non-ASCII byte written \xNN, and "..." where
// it was cut. Never the line a file was not meant
// to show.
std::string excerpt(std::string_view text);

// The Windows device (CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9, in any
// case) a file name stands for there, with or without an extension: such a
// name cannot be a file on the simulator's system. Nothing for other names.
std::optional<std::string> windowsDeviceName(std::string_view fileName);

// "<what> <value> <unit> is outside <lo> .. <hi> <unit>", or nothing when
// lo <= value <= hi (NaN is outside).
std::optional<std::string> outsideRange(std::string_view what, double value, double lo, double hi,
                                        std::string_view unit);
// The same for the length of a vector, with every component finite.
std::optional<std::string> tooLong(std::string_view what, const Vec3& v, double max, std::string_view unit);

// A name that must be a plain file name inside one folder (a class name, a
// module name): why it is not one, or nothing. Refused: empty, a path
// separator (/ or \), "..", a drive letter (':'), a leading '.', control
// characters.
std::optional<std::string> notPlainName(std::string_view name);

// A relative path for a file inside a folder (a save file): why it may not
// be used, or nothing. Refused: absolute, a root or drive, any ".."
// component, empty.
std::optional<std::string> notInsidePath(std::string_view path);

// True when `p` (relative to `root`, or absolute) stays inside `root` once
// symbolic links that exist are followed (weakly canonical paths).
bool staysInside(const std::filesystem::path& root, const std::filesystem::path& p);

// The file a relative path names inside `root`, every symbolic link on the
// way resolved by reading it (a dangling link as well as one whose target
// exists), or why it leaves `root`: a link whose target lies outside it, a
// chain of more than kMaxLinkHops links, an absolute path. The result's last
// component is no symbolic link, so writing it with
// writeFileNoFollow() creates or replaces a plain file.
struct InsidePath {
    std::filesystem::path path;  // absolute, inside the canonical root
    std::string error;           // empty when path holds the file
};
InsidePath resolveInside(const std::filesystem::path& root, const std::filesystem::path& relative);

// Why a file found in an add-on folder (a module library in Modules, a
// class file in Config/Vessels) may not be opened: it resolves, through a
// symbolic link, to a place outside that folder (canonical paths), or
// nothing. The folder itself may be a link (an add-on tree made of links to
// whole folders of another); a link inside it must stay inside it.
std::optional<std::string> linkLeavesFolder(const std::filesystem::path& folder, const std::filesystem::path& file);

// Writes `content` to `path` without following a symbolic link at its last
// component (O_NOFOLLOW): a link planted there between the check and the
// write makes the write fail. Returns an error text, empty on success.
std::string writeFileNoFollow(const std::filesystem::path& path, std::string_view content);

// Why a file is not one that may be read as text (a folder, a device, a FIFO,
// a socket), or nothing for a regular file. Follows symbolic links.
std::optional<std::string> notRegularFile(const std::filesystem::path& path);

// The first line of a text longer than kMaxLineChars (1-based), or nothing;
// also fails for texts longer than kMaxFileBytes (line 0).
std::optional<std::pair<int, std::string>> textTooLarge(std::string_view content);

// Reads a whole file of at most kMaxFileBytes; nothing if it cannot be read,
// a message if it is larger or no regular file (a folder, a device, a FIFO:
// opened without blocking, checked on the open descriptor).
struct FileText {
    std::string content;
    std::string error;  // empty when content holds the file
    bool tooLarge = false;
    bool notRegular = false;  // a folder, a device, a FIFO, a socket
};
FileText readBoundedFile(const std::filesystem::path& path);

// A text file read line by line under bounds checked as it is read: the
// whole file, each line and the count of lines. A file larger than its
// bound is refused before anything is read; a line longer than the bound,
// or the byte past the file's bound (a file that grows), stops the reading
// at once, so that no amount of input is ever held.
// Only regular files are opened (as readBoundedFile).
class BoundedLineReader {
public:
    struct Limits {
        std::size_t maxBytes = kMaxFileBytes;
        std::size_t maxLineChars = kMaxLineChars;
        std::size_t maxLines = kMaxFileLines;
    };
    explicit BoundedLineReader(const std::filesystem::path& path) : BoundedLineReader(path, Limits{}) {}
    BoundedLineReader(const std::filesystem::path& path, Limits limits);
    ~BoundedLineReader();
    BoundedLineReader(const BoundedLineReader&) = delete;
    BoundedLineReader& operator=(const BoundedLineReader&) = delete;

    // The next line, without its end ('\n', "\r\n"); false at the end of the
    // file or at a fault (error() then says what, at errorLine()).
    bool next(std::string& line);
    const std::string& error() const { return error_; }
    int errorLine() const { return errorLine_; }  // 0: the file as a whole
    int lineNumber() const { return line_; }      // of the line last handed out

private:
    bool fill();
    void fail(int line, std::string what);

    int fd_ = -1;
    Limits limits_;
    char buffer_[65536];
    std::size_t begin_ = 0, end_ = 0;
    std::size_t total_ = 0;
    bool eof_ = false;
    int line_ = 0;
    std::string error_;
    int errorLine_ = 0;
};

}  // namespace karvo::host::bounds
