/*
 * Converts between UTC calendar dates and modified Julian dates in TT through ERFA. ERFA's
 * two-part Julian dates carry each value from UTC through TAI to TT and back, and each step can
 * refuse the date.
 */
#include "observation/TimeScales.h"

#include <erfa.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdio>

namespace karvo::runner {

namespace {
constexpr double kMjdZero = 2400000.5;  // JD of MJD 0
}

std::optional<CalendarDate> parseCalendarDate(const std::string& text) {
    std::string t = text;
    if (!t.empty() && (t.back() == 'Z' || t.back() == 'z')) t.pop_back();
    CalendarDate d;
    char sep = 0;
    int used = 0;
    // Date part: exactly YYYY-MM-DD (a sign allowed on the year).
    if (std::sscanf(t.c_str(), "%d-%2d-%2d%n", &d.year, &d.month, &d.day, &used) != 3) return std::nullopt;
    if (static_cast<std::size_t>(used) == t.size()) return d;
    sep = t[static_cast<std::size_t>(used)];
    if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
    const std::string rest = t.substr(static_cast<std::size_t>(used) + 1);
    int n = 0;
    if (std::sscanf(rest.c_str(), "%2d:%2d%n", &d.hour, &d.minute, &n) != 2) return std::nullopt;
    if (static_cast<std::size_t>(n) < rest.size()) {
        int m = 0;
        // Seconds must follow a colon and run to the end of the text. The finiteness test turns
        // away "inf" and "nan", which %lf reads.
        if (rest[static_cast<std::size_t>(n)] != ':' ||
            std::sscanf(rest.c_str() + n + 1, "%lf%n", &d.second, &m) != 1 ||
            static_cast<std::size_t>(n + 1 + m) != rest.size() || !std::isfinite(d.second))
            return std::nullopt;
    }
    return d;
}

std::optional<double> utcToMjdTt(const CalendarDate& utc) {
    double u1 = 0, u2 = 0, a1 = 0, a2 = 0, t1 = 0, t2 = 0;
    // eraDtf2d checks the fields (a positive status only warns of a date
    // outside the leap-second table or a 61st second, which it accepts).
    if (eraDtf2d("UTC", utc.year, utc.month, utc.day, utc.hour, utc.minute, utc.second, &u1, &u2) < 0)
        return std::nullopt;
    if (eraUtctai(u1, u2, &a1, &a2) < 0) return std::nullopt;
    if (eraTaitt(a1, a2, &t1, &t2) != 0) return std::nullopt;
    // Subtracting the MJD origin from the day part before adding the fraction keeps the precision:
    // t1 = 2451544.5 and t2 = 0.25 give 51544.0 + 0.25 = 51544.25.
    return (t1 - kMjdZero) + t2;
}

std::string mjdTtToUtcText(double mjdTt) {
    double a1 = 0, a2 = 0, u1 = 0, u2 = 0;
    int ihmsf[4] = {0, 0, 0, 0};
    int y = 0, mo = 0, d = 0;
    // NaN or any refusal by ERFA yields "(no date)". eraD2dtf with 0 decimals rounds to whole
    // seconds.
    if (!std::isfinite(mjdTt) || eraTttai(kMjdZero, mjdTt, &a1, &a2) != 0 || eraTaiutc(a1, a2, &u1, &u2) < 0 ||
        eraD2dtf("UTC", 0, u1, u2, &y, &mo, &d, ihmsf) < 0)
        return "(no date)";
    return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", y, mo, d, ihmsf[0], ihmsf[1], ihmsf[2]);
}

}  // namespace karvo::runner
