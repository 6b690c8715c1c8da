// Scenario files: reading them into a World, writing a World back.
//
//   BEGIN_DESC .. END_DESC            free text, kept and written back
//   BEGIN_ENVIRONMENT                 "Date MJD <mjd>", "Date JD <jd>" or
//                                     "Date JE <Julian epoch>" (TT; other
//                                     lines ignored); without the number
//                                     the computer's current date (UTC),
//                                     with a warning naming it
//   BEGIN_FOCUS                       "Ship <name>"
//   BEGIN_SHIPS .. END_SHIPS          blocks "name:class" .. "END"; a name
//                                     alone takes the class of that name
//   BEGIN_<X> .. END_<X> or END       any other section (another add-on's,
//                                     or BEGIN_EVENTS for scripts): kept
//                                     with its line numbers and written
//                                     back verbatim, after the same known
//                                     section as in the file
// ';' starts a comment everywhere but in the description.
//
// Creating a vessel, in this order: the module's ovcInit (or the host's
// default vessel for classes without a module), clbkSetClassCaps, the class
// file's items (attachment points; definition of module-less classes),
// clbkLoadStateEx with the block's lines, the standard state of the block.
// Once every vessel exists: the ATTACHED links, clbkPostCreation of every
// vessel in scenario order, then each vessel's visual (clbkVisualCreated).
//
// Standard lines (ParseScenarioLineEx): STATUS Orbiting|Landed <body>,
// RPOS x y z (m, relative to the body), RVEL (m/s), AROT (deg), VROT (deg/s,
// vessel frame), ELEMENTS a e i node lonPe meanLon mjd (an elliptic orbit
// about the STATUS body: m, then degrees in the ecliptic frame, the mean
// longitude at the epoch mjd; it places the vessel where the orbit has it
// at the date of loading, and takes the place of RPOS and RVEL), ATTACHED
// childpoint:parentpoint,parentname, PRPLEVEL index:fraction ... (tanks
// not listed are empty), THLEVEL index:level ..., RCSMODE 0|1|2 (attitude
// mode; written only when not 1). Indices that name no tank or thruster are
// skipped. As in the simulator, navigation modes are not saved: a NAVMODE
// line is passed over with a warning. STATUS Landed is refused (this host
// has no surfaces that turn with their body to put a landed vessel on).
//
// Writing the standard lines: the lines the simulator writes (VROT only
// while the vessel turns, PRPLEVEL only for tanks that are not empty), each
// number in the shortest fixed form that reads back to the same double, so
// that a saved scenario loaded again saves to the same text and nothing
// moves. Orientation, spin and tank levels that have not changed since they
// were read are written as read (degrees and fractions do not convert to
// radians and masses and back exactly).
//
// Errors are ScenarioError "file:line: message". A load that fails removes
// the vessels it had created (ovcExit included) before it throws.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvohost/Math.h"
#include "karvohost/ScenarioFile.h"

namespace karvo::host {

class World;
class Vessel;

// The sections the host knows, in the order it writes them.
enum class KnownSection { None, Desc, Environment, Focus, Ships };

// A section the host does not interpret, e.g. EVENTS or another add-on's.
struct ScenarioSection {
    std::string name;                 // the word after BEGIN_, as written
    int beginLine = 0;                // line of BEGIN_<name>
    std::vector<ScenarioLine> lines;  // raw lines between BEGIN and END (untrimmed)
    std::string beginText, endText;   // the raw BEGIN_ and END lines
    KnownSection after = KnownSection::Ships;  // written after this known section
};

// The modified Julian date of a scenario date "Date <scale> <x>": scale MJD,
// JD (MJD = x - 2400000.5) or JE (Julian epoch: MJD = 51544.5 + (x - 2000)
// * 365.25); nothing for another scale.
std::optional<double> mjdFromDate(std::string_view scale, double x);

struct ScenarioShip {
    std::string name;
    std::string className;
    int line = 0;                     // line of "name:class"
    std::vector<ScenarioLine> lines;  // the block, trimmed, comments and blank lines removed
};

// What a scenario file says, before anything is created.
struct ScenarioDocument {
    std::string fileName;                  // as used in error messages
    std::vector<std::string> description;  // raw lines of BEGIN_DESC
    bool hasDescription = false;
    std::optional<double> mjd;
    int mjdLine = 0;
    std::string focus;
    int focusLine = 0;
    std::vector<ScenarioShip> ships;
    std::vector<ScenarioSection> sections;  // the sections the host does not interpret
    // What the load goes on without ("file:line: ..."): e.g. a Date line
    // without a number, which takes the computer's current date.
    std::vector<std::string> warnings;

    const ScenarioSection* section(const std::string& name) const;  // case-insensitive
};

// Syntax only: throws ScenarioError for malformed structure.
ScenarioDocument parseScenario(const std::string& text, const std::string& fileName);

// The standard state collected from a vessel's block by ParseScenarioLineEx
// (the `status` passed to clbkLoadStateEx); applied after clbkLoadStateEx.
struct StandardState {
    std::string fileName;
    const ScenarioReader* reader = nullptr;  // for line numbers
    int status = VSTATUS_ORBITING;
    std::string bodyName;  // empty: the Earth
    std::optional<Vec3> rpos, rvel, arotDeg, vrotDeg;
    // ELEMENTS: a (m), e, i, node, lonPe, meanLon (deg), epoch (MJD).
    std::optional<std::array<double, 7>> elements;
    struct Link {
        int childPoint;
        int parentPoint;
        std::string parentName;
        int line;
    };
    std::vector<Link> attached;
    bool hasPropellant = false;
    std::vector<std::pair<int, double>> propellant;  // index, fraction
    std::vector<std::pair<int, double>> thrusterLevels;
    std::optional<int> attitudeMode;  // RCSMODE 0..2
    // First error met (line 0: none); reported once the module's
    // clbkLoadStateEx has returned.
    int errorLine = 0;
    std::string error;

    // Parses one line; false if the key is not a standard one. Lines the
    // host reads but does not apply (NAVMODE) add to `warnings`.
    bool parseLine(const std::string& line, int lineNumber);
    // The same, and a warning naming file, line and key when nobody knows
    // the line (the vessel's module passed it on and the host has no use
    // for it).
    void parseOrNote(const std::string& line, int lineNumber, const std::string& vesselName);
    std::vector<std::string> warnings;
};

// Scenario metadata a World keeps for saving and for other tools.
struct ScenarioInfo {
    std::string fileName;
    std::vector<std::string> description;
    bool hasDescription = false;
    std::vector<ScenarioSection> sections;
    // The vessels the file created, in its order, with the line of each
    // "name:class": what checks made after loading cite.
    struct Ship {
        std::string name;
        int line = 0;
    };
    std::vector<Ship> ships;
    const ScenarioSection* section(const std::string& name) const;  // case-insensitive
};

// Loads into a world that may already hold vessels; the scenario's date (if
// given) becomes the world's mjd0, its focus ship the focus (else the first
// vessel that accepts focus). Returns the world's scenario info.
const ScenarioInfo& loadScenario(World& world, const std::filesystem::path& path);
const ScenarioInfo& loadScenarioText(World& world, const std::string& text, const std::string& displayName);

// Writes the world: description, environment (the current date), focus,
// every vessel's clbkSaveState block, and the kept sections.
void saveScenario(World& world, const std::filesystem::path& path);
std::string saveScenarioText(World& world);
// One vessel's saved block (without "name:class" and END), as the lines its
// clbkSaveState writes, e.g. "  STATUS Orbiting Earth".
std::vector<std::string> saveVesselState(Vessel& v);
// Runs the vessel's clbkSaveState into `items` (cleared first), a writer
// made with ScenarioWriter::Content::OwnItems: the keys the vessel's own code
// writes, without the standard lines and without assembling a block.
void recordOwnItems(Vessel& v, ScenarioWriter& items);

// Creates one vessel at run time with the full creation order (block lines
// as in a scenario, may be empty), including clbkPostCreation and the
// visual. Throws ScenarioError (fileName "<created>") or ModuleError.
Vessel& createVessel(World& world, const std::string& name, const std::string& className,
                     const std::vector<std::string>& blockLines = {});

}  // namespace karvo::host
