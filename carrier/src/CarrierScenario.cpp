// The carrier's block of lines in a scenario file: the host's standard
// vessel lines, then its own keys
//   RELEASE_MJD d       date (MJD, TT) at which it lets the stack go
//   RELEASE_MET s       or: seconds after the scenario's start
//   SEPARATION_SPEED v  push given to the stack, m/s (default 0.5)
//   RELEASED d          it has let go, at date d (written once it has)
// A carrier without a release time holds the stack until the pilot's key.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "Carrier.h"

using namespace karvo::carrier;

namespace {

// The value after the key when the line starts with the key as a whole word
// (compared without regard to case), else null. Leading blanks of the value
// are skipped.
const char* ValueOf(const char* line, const char* key) {
    const std::size_t n = std::strlen(key);
    for (std::size_t i = 0; i < n; ++i) {
        if (line[i] == '\0') return nullptr;
        if (std::toupper(static_cast<unsigned char>(line[i])) != static_cast<unsigned char>(key[i])) return nullptr;
    }
    if (line[n] != '\0' && line[n] != ' ' && line[n] != '\t') return nullptr;
    const char* value = line + n;
    while (*value == ' ' || *value == '\t') ++value;
    return value;
}

enum class NumberRead { Ok, Missing, NotANumber, NotFinite };

// A finite number and nothing after it but blanks.
NumberRead ReadNumber(const char* text, double& value) {
    if (*text == '\0') return NumberRead::Missing;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text) return NumberRead::NotANumber;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return NumberRead::NotANumber;
    if (!std::isfinite(v)) return NumberRead::NotFinite;
    value = v;
    return NumberRead::Ok;
}

// Appends text to [at, end), keeping one place for the terminator.
char* Append(char* at, char* end, const char* text) {
    while (*text != '\0' && at + 1 < end) *at++ = *text++;
    *at = '\0';
    return at;
}

// A value quoted in a message: at most kMaxQuoted characters of it (then
// "..."), bytes other than printable ASCII as \xNN.
constexpr std::size_t kMaxQuoted = 40;
char* AppendQuoted(char* at, char* end, const char* text) {
    static const char kHex[] = "0123456789abcdef";
    at = Append(at, end, "'");
    std::size_t shown = 0;
    for (; *text != '\0'; ++text, ++shown) {
        if (shown == kMaxQuoted) {
            at = Append(at, end, "...");
            break;
        }
        const auto c = static_cast<unsigned char>(*text);
        char piece[5] = {*text, '\0', '\0', '\0', '\0'};
        if (c < 0x20 || c >= 0x7f) {
            piece[0] = '\\';
            piece[1] = 'x';
            piece[2] = kHex[c >> 4];
            piece[3] = kHex[c & 0xf];
        }
        at = Append(at, end, piece);
    }
    return Append(at, end, "'");
}

// The simulator's scenario writers take writable texts. Numbers go in the
// shortest text that reads back to the same double: fixed notation where it
// is the shorter ("61391.50011574074", "0.5", "10"), else the exponent form
// ("1e-300", "1e+20"). A date rounded to six decimals of a day would move the
// release by up to 43 ms.
void WriteNumber(FILEHANDLE scn, const char* key, double value) {
    char item[32];
    std::strncpy(item, key, sizeof item - 1);
    item[sizeof item - 1] = '\0';
    // The shortest round trip of any double fits in 24 characters.
    char text[64];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, value);
    if (r.ec != std::errc()) return;
    *r.ptr = '\0';
    oapiWriteScenario_string(scn, item, text);
}

}  // namespace

// One line into the simulator's log: the carrier's name, the key and its
// value as the line has them, what is wrong with it and what the carrier
// does instead. (The simulator's log is where a module reports a scenario
// line it cannot use; the module cannot stop the loading.)
void Carrier::Complain(const char* key, const char* value, const char* problem, const char* instead) {
    char text[512];
    char* const end = text + sizeof text;
    char* at = Append(text, end, "Karvo carrier ");
    at = AppendQuoted(at, end, GetName());
    at = Append(at, end, ": ");
    at = Append(at, end, key);
    if (*value != '\0') {
        at = Append(at, end, " ");
        at = AppendQuoted(at, end, value);
    }
    at = Append(at, end, " ");
    at = Append(at, end, problem);
    at = Append(at, end, "; ");
    Append(at, end, instead);
    oapiWriteLog(text);
}

// A release time the carrier can use: a finite number no further than this
// from the scenario's start (a longer wait is taken as a mistake).
constexpr double kMaxReleaseWait_s = 100.0 * 365.25 * kSecondsPerDay;

void Carrier::clbkLoadStateEx(FILEHANDLE scn, void* status) {
    static const char kNoRelease[] =
        "the line is ignored (without a release time the carrier holds the stack until the pilot presses J)";
    static const char* const kNumberProblems[] = {"", "has no value", "is not a plain number",
                                                  "is not a finite number"};
    char* line = nullptr;
    while (oapiReadScenario_nextline(scn, line)) {
        double v = 0.0;
        if (const char* value = ValueOf(line, "RELEASE_MJD")) {
            const NumberRead r = ReadNumber(value, v);
            if (r != NumberRead::Ok) {
                Complain("RELEASE_MJD", value, kNumberProblems[static_cast<int>(r)], kNoRelease);
            } else if (std::fabs(v - oapiGetSimMJD()) > kMaxReleaseWait_s / kSecondsPerDay) {
                Complain("RELEASE_MJD", value, "is more than 100 years from the scenario's date", kNoRelease);
            } else {
                releaseMjd = v;
                hasReleaseMjd = true;
                hasReleaseMet = false;
            }
        } else if (const char* value2 = ValueOf(line, "RELEASE_MET")) {
            const NumberRead r = ReadNumber(value2, v);
            if (r != NumberRead::Ok) {
                Complain("RELEASE_MET", value2, kNumberProblems[static_cast<int>(r)], kNoRelease);
            } else if (std::fabs(v) > kMaxReleaseWait_s) {
                Complain("RELEASE_MET", value2, "is more than 100 years (3.15576e9 s) from the start", kNoRelease);
            } else {
                releaseMet_s = v;
                hasReleaseMet = true;
                hasReleaseMjd = false;
            }
        } else if (const char* value3 = ValueOf(line, "SEPARATION_SPEED")) {
            const NumberRead r = ReadNumber(value3, v);
            if (r == NumberRead::Ok && v >= 0.0 && v <= kMaxSeparationSpeedMps) {
                separationSpeed_mps = v;
            } else {
                char instead[96];
                std::snprintf(instead, sizeof instead, "the line is ignored (the push stays %g m/s)",
                              separationSpeed_mps);
                Complain("SEPARATION_SPEED", value3,
                         r != NumberRead::Ok ? kNumberProblems[static_cast<int>(r)] : "is not from 0 to 100 m/s",
                         instead);
            }
        } else if (const char* value4 = ValueOf(line, "RELEASED")) {
            // The line says the carrier has let go; its date is only a record.
            released = true;
            releasedMjd = oapiGetSimMJD();
            const NumberRead r = ReadNumber(value4, v);
            if (r == NumberRead::Ok) {
                releasedMjd = v;
            } else {
                Complain("RELEASED", value4, kNumberProblems[static_cast<int>(r)],
                         "the carrier is taken as having let go at the scenario's date");
            }
        } else {
            ParseScenarioLineEx(line, status);
        }
    }
}

void Carrier::clbkSaveState(FILEHANDLE scn) {
    SaveDefaultState(scn);
    if (released) {
        WriteNumber(scn, "RELEASED", releasedMjd);
    } else if (hasReleaseMjd) {
        WriteNumber(scn, "RELEASE_MJD", releaseMjd);
    } else if (hasReleaseMet) {
        // Saved before its first step: the start is still this scenario's.
        WriteNumber(scn, "RELEASE_MET", releaseMet_s);
    }
    WriteNumber(scn, "SEPARATION_SPEED", separationSpeed_mps);
}
