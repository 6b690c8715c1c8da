// Launch windows of a lunar scenario: the start dates at which the stage,
// flying its own plan from the scenario's parking orbit and release, arrives
// at its apoapsis when the Moon is there.
//
// Two stages of work. A fast two-body pre-selection over the span: the
// parking orbit propagated to the release, the burn node chosen by the
// stage's rule (the first crossing of the Moon's plane, or the one after it
// when the countdown would be too short), the apoapsis opposite that node at
// the Moon's orbital radius plus the aim offset, reached after half the
// transfer orbit's period; the Moon's position then is compared with it.
// Then, around every date whose predicted miss is small, the scenario is
// flown with the host and the real module, on past the Moon (its gravity
// included), and the date refined until the pass is at the aim altitude.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "karvohost/Generation.h"

namespace karvo::runner {

struct WindowOptions {
    std::filesystem::path scenario;
    std::filesystem::path addonDir;
    host::Generation generation = host::kDefaultGeneration;
    double days = 30.0;                              // span searched from the scenario's date
    double stepHours = 1.0;                          // pre-selection step
    double aimAltitude = 3.0e6;                      // m above the Moon's mean surface
    double preselectMiss = 1.0e8;                    // m: predicted misses below this are flown
    std::optional<std::filesystem::path> writeBest;  // the best window's scenario
    double frameLength = 0.02;
    bool quiet = false;  // no progress, no table: errors only
};

// One window, as flown.
struct LunarWindow {
    double startMjd = 0.0;        // TT, the scenario's new date
    double releaseMjd = 0.0;      // TT
    bool descendingNode = false;  // burn node on the Moon's plane (predicted by the stage's rule)
    double predictedMiss = 0.0;   // m, two-body pre-selection
    bool flown = false;
    double timeToClosest = 0.0;  // s from the burn's cutoff
    double distance = 0.0;       // m, to the Moon's centre
    double altitude = 0.0;       // m, above the mean radius
    double speed = 0.0;          // m/s relative to the Moon
    bool hit = false;
    bool reached = false;  // the pass is at the aim altitude (within 5 % of the aimed distance from the Moon's centre)
    bool meetsVerdicts = false;  // the flight met the stage's verdicts (the burn's apoapsis, cutoff, attitude)
    std::string missed;          // else the verdicts it missed (or how the run ended)
    int flights = 0;
};

// Returns the exit status (0: at least one window whose pass is at the aim
// and whose flight meets the stage's verdicts; 2: none in the span; 3:
// unusable input, a Molniya scenario among it). --write-best writes only
// such a window: the scenario written is the one flown, its date set.
int searchWindows(const WindowOptions& options, std::ostream& out, std::ostream& err);

// The scenario's text with the environment's Date line set to MJD mjd (TT),
// and a comment line before it saying why. Throws std::runtime_error if the
// text has no Date line in its environment section.
std::string withStartDate(const std::string& scenarioText, double mjd, const std::string& comment);

}  // namespace karvo::runner
