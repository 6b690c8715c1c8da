// Calendar dates in UTC and the scenario's dynamical time (TT), through
// ERFA's time scales (leap seconds included).
#pragma once

#include <optional>
#include <string>

namespace karvo::runner {

struct CalendarDate {
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0;
    double second = 0.0;
};

// "YYYY-MM-DD", "YYYY-MM-DDTHH:MM", "YYYY-MM-DDTHH:MM:SS[.fff]", with an
// optional trailing "Z" (a space may stand for the "T"). Nothing else.
std::optional<CalendarDate> parseCalendarDate(const std::string& text);

// Modified Julian date in TT of a UTC calendar date; nullopt when ERFA
// refuses the date (month 13, day 32, a year before -4799).
std::optional<double> utcToMjdTt(const CalendarDate& utc);

// "YYYY-MM-DDTHH:MM:SSZ" (UTC, whole seconds) of a modified Julian date in TT.
std::string mjdTtToUtcText(double mjdTt);

}  // namespace karvo::runner
