// The runner's event script: timed or phase-triggered actions that a pilot
// (or the carrier's crew) would take during a run. One event a line:
//
//   ; comment (also after an event)
//   T+120 release Carrier 0 [SPEED]   detach what the carrier holds at its child
//                                      point 0 (0-based), SPEED m/s (default 0)
//   T+130 key Karvo M                  buffered press of M for Karvo; CTRL+J, SHIFT+M
//                                      hold the modifier during the press
//   T+140 hold Karvo NUMPAD_ADD 2.0    key held down for 2 s
//   T+150 rotate PITCHUP 1.0 3.0       pilot's rotation input, level 1.0 for 3 s,
//                                      for the focus vessel
//   T+160 navmode Karvo 3 on           navigation mode 1..7 on or off
//   T+170 warp 100                     time acceleration 0.1 .. 100000
//   T+180 focus Payload                give the focus to a vessel
//   T+200 save after-release.scn       write the scenario as it stands
//   T+900 stop                         end the run
//   AT PHASE countdown save c.scn      when the stage first enters a phase
//   AT PHASE complete+600 stop         ... or a delay in seconds after it
//
// Times are simulated seconds since the run began; a unit may follow the
// number: s, m (minutes), h (hours). Phases: carrier, free, countdown,
// ignition, burn, complete. Keywords and names are not case-sensitive.
// Key and hold give the focus to the named vessel first (it keeps it), as a
// pilot switches to a vessel before typing to it.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "OrbiterAPI.h"
#include "observation/Phase.h"

namespace karvo::runner {

enum class EventAction { Release, Key, Hold, Rotate, NavMode, Warp, Focus, Save, Stop };
// The number of kinds above: Stop stays the last (the runner keeps one handler a kind).
inline constexpr std::size_t kEventActionCount = static_cast<std::size_t>(EventAction::Stop) + 1;

struct Event {
    // Trigger: a simulated time, or the first entry into a phase plus a delay.
    bool atPhase = false;
    double time = 0.0;  // s since the run began (timed events)
    Phase phase = Phase::Carrier;
    double delay = 0.0;  // s after the phase was entered

    EventAction action = EventAction::Stop;
    std::string vessel;                        // release (the parent), key, hold, navmode, focus
    int point = 0;                             // release: index of the parent's child point
    double speed = 0.0;                        // release: separation speed, m/s
    DWORD key = 0;                             // key, hold: scan code
    bool ctrl = false;                         // key: left Ctrl held during the press
    bool shift = false;                        // key: left Shift held during the press
    std::string keyName;                       // as written, for the timeline
    double duration = 0.0;                     // hold, rotate: s
    THGROUP_TYPE group = THGROUP_ATT_PITCHUP;  // rotate
    double level = 0.0;                        // rotate: 0..1
    int navmode = 0;                           // navmode: 1..7
    bool on = true;                            // navmode
    double factor = 1.0;                       // warp
    std::string path;                          // save

    std::string file;  // where the event was written
    int line = 0;
    // Where the event first came from, "file:line": a saved scenario's
    // script keeps the place its events were first written, so that saving
    // again writes the same text.
    std::string origin;
    std::string text;        // the line without its comment, trimmed
    std::string actionText;  // the same from the action on (no trigger), words single-spaced
};

// A fault in an event script (or in what it names), with its place.
class EventScriptError : public std::runtime_error {
public:
    EventScriptError(std::string file, int line, const std::string& what);
    const std::string& file() const { return file_; }
    int line() const { return line_; }

private:
    std::string file_;
    int line_;
};

// Parses one line; returns nothing for blank and comment lines. Throws
// EventScriptError naming file and line.
std::optional<Event> parseEventLine(std::string_view line, const std::string& file, int lineNumber);

// Parses a whole script; firstLine is the number of the stream's first line
// in its file (a BEGIN_EVENTS section starts inside the scenario).
std::vector<Event> parseEventScript(std::istream& in, const std::string& file, int firstLine = 1);
std::vector<Event> parseEventScriptFile(const std::string& path);

// Scan code of a key name (M, NUMPAD_ADD, F1, 0x32, ...), or nothing.
std::optional<DWORD> keyCodeFromName(std::string_view name);

// "pitchup" and the like, as the pilot's rotation input names them.
std::optional<THGROUP_TYPE> rotationGroupFromName(std::string_view name);
const char* rotationGroupName(THGROUP_TYPE type);

}  // namespace karvo::runner
