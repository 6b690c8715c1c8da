// The event script as it stands at one moment of a run, written so that a
// run resumed from a scenario saved at that moment (which starts again at
// T+0) goes on exactly as the first run would have: events already fired
// are dropped, timed events keep their absolute moments (their times are
// counted from the saved moment), phase rules of phases not yet entered
// stay rules, a phase already entered whose delay is still ahead becomes a
// timed event, a held key or rotation input in progress continues for its
// remaining time, and a time acceleration other than 1 is set again at T+0.
//
// Save events still ahead are left out: a save writes the scenario, it does
// not change the flight, and each save carrying every later one made the
// bytes written grow with the square of the number of saves. A resumed run
// flies the rest of the script identically and writes what its own options
// and script ask for.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "mission/EventScript.h"

namespace karvo::runner {

// A held key or rotation input that has not ended yet.
struct InputInProgress {
    std::size_t event = 0;  // index into the script of the hold or rotate event
    double endsAt = 0.0;    // s since the run began
};

struct ScriptProgress {
    double now = 0.0;                      // s since the run began: the saved moment
    std::vector<bool> fired;               // per event of the script, in its order
    std::map<Phase, double> phaseEntered;  // first entry into each phase, s
    std::vector<InputInProgress> inputs;
    double timeAcceleration = 1.0;
};

// Lines of the resumed script (event lines and comments), in the order the
// first run would fire them at equal moments.
std::vector<std::string> resumedScript(const std::vector<Event>& events, const ScriptProgress& progress);

// Seconds in the shortest fixed-point text that reads back as the same
// moment: within a picosecond (or 8 units of the last place), so that the
// rounding noise of summed frames is not written.
std::string formatSeconds(double seconds);
// "T+" and formatSeconds.
std::string formatEventTime(double seconds);

}  // namespace karvo::runner
