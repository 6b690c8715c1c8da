// The calendar clock that the stage's module reads. The module seeds its
// random generator from the calendar time (the C library's time()) at every
// vessel creation; the karvo-host program defines time() itself (main.cpp)
// to return this clock, so that a run given the same seed repeats exactly.
// The clock stands still during a run: every vessel created in it sees the
// same value.
#pragma once

#include <cstdint>

namespace karvo::runner {

void setCalendarClock(std::uint32_t seconds);
std::uint32_t calendarClock();

// The real calendar time, s since 1970, read without time() (which the
// program replaces).
std::uint32_t realCalendarSeconds();

}  // namespace karvo::runner
