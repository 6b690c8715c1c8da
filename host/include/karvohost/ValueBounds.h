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

// A number as people read it: %g, so 1e308 stays short.
std::string readable(double value);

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

// The first line of a text longer than kMaxLineChars (1-based), or nothing;
// also fails for texts longer than kMaxFileBytes (line 0).
std::optional<std::pair<int, std::string>> textTooLarge(std::string_view content);

// Reads a whole file of at most kMaxFileBytes; nothing if it cannot be read,
// a message if it is larger.
struct FileText {
    std::string content;
    std::string error;  // empty when content holds the file
    bool tooLarge = false;
};
FileText readBoundedFile(const std::filesystem::path& path);

}  // namespace karvo::host::bounds
