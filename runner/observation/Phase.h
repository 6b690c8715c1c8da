// The stage's mission phases as the runner tells them apart (from its flags
// and whether a carrier holds it), and their names in the timeline, the
// report, the telemetry and the event script.
#pragma once

#include <optional>
#include <string_view>

namespace karvo::runner {

enum class Phase { Carrier, Free, Countdown, Ignition, Burn, Complete };

// "carrier", "free", "countdown", "ignition", "burn", "complete".
const char* phaseName(Phase p);
// The phase of a name, without regard to case.
std::optional<Phase> phaseFromName(std::string_view name);

}  // namespace karvo::runner
