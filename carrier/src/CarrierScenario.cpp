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
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "Carrier.h"

using namespace karvo::carrier;

namespace {

// The value after the key when the line starts with the key as a whole word
// (compared without regard to case), else null.
const char* ValueOf(const char* line, const char* key) {
    const std::size_t n = std::strlen(key);
    for (std::size_t i = 0; i < n; ++i) {
        if (line[i] == '\0') return nullptr;
        if (std::toupper(static_cast<unsigned char>(line[i])) != static_cast<unsigned char>(key[i])) return nullptr;
    }
    if (line[n] != '\0' && line[n] != ' ' && line[n] != '\t') return nullptr;
    return line + n;
}

// A finite number and nothing after it but blanks.
bool ReadNumber(const char* text, double& value) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || !std::isfinite(v)) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return false;
    value = v;
    return true;
}

// The simulator's scenario writers take writable texts. Numbers go in the
// shortest fixed-notation text that reads back to the same double: a date
// rounded to six decimals of a day would move the release by up to 43 ms.
void WriteNumber(FILEHANDLE scn, const char* key, double value) {
    char item[32];
    std::strncpy(item, key, sizeof item - 1);
    item[sizeof item - 1] = '\0';
    char text[64];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed);
    if (r.ec != std::errc()) return;
    *r.ptr = '\0';
    oapiWriteScenario_string(scn, item, text);
}

}  // namespace

void Carrier::clbkLoadStateEx(FILEHANDLE scn, void* status) {
    char* line = nullptr;
    while (oapiReadScenario_nextline(scn, line)) {
        double v = 0.0;
        if (const char* value = ValueOf(line, "RELEASE_MJD")) {
            if (ReadNumber(value, v)) {
                releaseMjd = v;
                hasReleaseMjd = true;
                hasReleaseMet = false;
            }
        } else if (const char* value2 = ValueOf(line, "RELEASE_MET")) {
            if (ReadNumber(value2, v)) {
                releaseMet_s = v;
                hasReleaseMet = true;
                hasReleaseMjd = false;
            }
        } else if (const char* value3 = ValueOf(line, "SEPARATION_SPEED")) {
            // A speed that is not a number from 0 to the bound keeps the default.
            if (ReadNumber(value3, v) && v >= 0.0 && v <= kMaxSeparationSpeedMps) separationSpeed_mps = v;
        } else if (const char* value4 = ValueOf(line, "RELEASED")) {
            if (ReadNumber(value4, v)) {
                released = true;
                releasedMjd = v;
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
