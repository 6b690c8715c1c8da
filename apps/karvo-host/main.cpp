// karvo-host: flies Karvo scenarios in the headless host. See Cli.h.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "mission/CalendarClock.h"
#include "Cli.h"

// The C library's calendar time, replaced for the whole program (and, since
// the program exports it, for the module it loads): the run's calendar clock,
// which --seed sets.
extern "C" time_t time(time_t* out) noexcept {
    const auto now = static_cast<time_t>(karvo::runner::calendarClock());
    if (out) *out = now;
    return now;
}

namespace {

// Width of the terminal: the window size, else COLUMNS, else 80.
int terminalColumns() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    if (const char* c = std::getenv("COLUMNS")) {
        const int n = std::atoi(c);
        if (n > 0) return n;
    }
    return 80;
}

}  // namespace

int main(int argc, char** argv) {
    const bool terminal = isatty(fileno(stdout)) != 0;
    return karvo::runner::runCli(argc, argv, std::cout, std::cerr, terminal, terminal ? terminalColumns() : 80);
}
