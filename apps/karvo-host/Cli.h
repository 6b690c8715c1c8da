// The command line of karvo-host:
//   karvo-host fly SCENARIO [options]   fly a mission, report, telemetry, plots
//   karvo-host step SCENARIO --frames N --save OUT
// Exit statuses: MissionRunner.h (exitcode).
#pragma once

#include <ostream>

namespace karvo::runner {

// Parses the arguments and runs the command. `terminal`: whether `out` is
// a terminal (the progress line is drawn only there); `columns`: its width.
// Sets the calendar clock (CalendarClock.h) to the seed of the run.
int runCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool terminal, int columns = 80);

}  // namespace karvo::runner
