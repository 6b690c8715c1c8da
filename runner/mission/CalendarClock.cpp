/*
 * Keeps the clock the stage module reads as one atomic seconds value, set and read through two
 * functions, and reads the real system time separately.
 */
#include "mission/CalendarClock.h"

#include <atomic>
#include <chrono>

namespace karvo::runner {

namespace {
std::atomic<std::uint32_t> clockSeconds{0};
}  // namespace

void setCalendarClock(std::uint32_t seconds) { clockSeconds.store(seconds); }

std::uint32_t calendarClock() { return clockSeconds.load(); }

std::uint32_t realCalendarSeconds() {
    // Taken straight from std::chrono, because this program's time() returns calendarClock.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace karvo::runner
