// The stage's block of lines in a scenario file: the host's standard vessel
// lines, then the stage's own keys. Loading runs after clbkSetClassCaps, so
// every field a line does not set keeps its initial value.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "AttitudeLaws.h"
#include "ExactText.h"
#include "StageConstants.h"
#include "TextBuffer.h"
#include "UpperStage.h"
#include "VesselFrame.h"

namespace {

// True when the line starts with the key, compared without regard to case
// over the key's length (further letters after the key do not matter).
bool MatchesKey(const char* line, const char* key) {
    for (; *key != '\0'; ++line, ++key) {
        if (*line == '\0') return false;
        if (std::tolower(static_cast<unsigned char>(*line)) != std::tolower(static_cast<unsigned char>(*key)))
            return false;
    }
    return true;
}

// The simulator's scenario writers take writable texts.
void WriteString(FILEHANDLE scn, const char* item, const char* value) {
    karvo::TextBuffer itemText(item);
    karvo::TextBuffer valueText(value);
    oapiWriteScenario_string(scn, itemText.data(), valueText.data());
}

// A text the stage holds in a buffer of its own goes as it is.
void WriteString(FILEHANDLE scn, const char* item, char* value) {
    karvo::TextBuffer itemText(item);
    oapiWriteScenario_string(scn, itemText.data(), value);
}

void WriteInt(FILEHANDLE scn, const char* item, int value) {
    karvo::TextBuffer itemText(item);
    oapiWriteScenario_int(scn, itemText.data(), value);
}

void WriteVec(FILEHANDLE scn, const char* item, const VECTOR3& value) {
    karvo::TextBuffer itemText(item);
    oapiWriteScenario_vec(scn, itemText.data(), value);
}

// Three numbers in the shortest form that reads back to the same doubles.
// The timers and the deflections are compared against thresholds step by
// step; rounded to the scenario writer's six decimals, a resumed sequence
// could fire an event one step early or late.
void WriteExact(FILEHANDLE scn, const char* item, const double values[3], karvo::ExactTextMemo memo[3]) {
    char text[karvo::TextBuffer::kCapacity];
    char* end = text + sizeof text - 1;
    char* at = text;
    for (int k = 0; k < 3; ++k) {
        if (k > 0 && at < end) *at++ = ' ';
        char* next = memo[k].Write(values[k], at, end);
        if (next == at) break;
        at = next;
    }
    *at = '\0';
    karvo::TextBuffer itemText(item);
    oapiWriteScenario_string(scn, itemText.data(), text);
}

// Reads up to three single-precision numbers into v. A line with fewer
// numbers sets only the leading components it has; the others keep the
// values they had before the line.
// A component that does not read as a finite number (nan, inf, or beyond
// single precision) keeps its value too: the module has no way to report a
// bad line, and a non-finite attachment point would spread into the state.
void ReadVector(const char* value, VECTOR3& v) {
    float c[3] = {0.0f, 0.0f, 0.0f};
    const int n = std::sscanf(value, "%f %f %f", &c[0], &c[1], &c[2]);
    if (n >= 1 && std::isfinite(c[0])) v.x = static_cast<double>(c[0]);
    if (n >= 2 && std::isfinite(c[1])) v.y = static_cast<double>(c[1]);
    if (n >= 3 && std::isfinite(c[2])) v.z = static_cast<double>(c[2]);
}

// Up to three numbers into the three fields in order; a field whose number
// is missing or not finite keeps its value (the timers count with them).
void ReadFinite(const char* value, double& a, double& b, double& c) {
    double d[3] = {0.0, 0.0, 0.0};
    const int n = std::sscanf(value, "%lf %lf %lf", &d[0], &d[1], &d[2]);
    double* fields[3] = {&a, &b, &c};
    for (int k = 0; k < n && k < 3; ++k)
        if (std::isfinite(d[k])) *fields[k] = d[k];
}

// Reads three numbers; false unless all three are there.
bool ReadTriple(const char* value, VECTOR3& v) { return std::sscanf(value, "%lf %lf %lf", &v.x, &v.y, &v.z) == 3; }

}  // namespace

void UpperStage::clbkSaveState(FILEHANDLE scn) {
    SaveDefaultState(scn);
    WriteString(scn, "------", "");
    if (ullageName[0] != '\0') WriteString(scn, "BOZ", ullageName);
    if (payloadName[0] != '\0') {
        WriteString(scn, "PAYLOAD", payloadName);
        WriteVec(scn, "APOINT", payloadAttachPos);
        WriteVec(scn, "PDIR", payloadAttachDir);
        WriteVec(scn, "PROT", payloadAttachRot);
    }
    WriteInt(scn, "STATEFLAGS", PackedFlags());
    // The two timer lines go together, and only once any timer is in use.
    // Each timer is tested on its own: timers of opposite sign may cancel in
    // a sum (say timeToIgnition 5 s, ignitionClock -5 s) and would be lost.
    const double timers[] = {timeToIgnition, ignitionClock,  timeToCutoff,
                             burnDuration,   cutoffApoapsis, throttleDownApoapsis};
    bool timersInUse = false;
    for (double t : timers) timersInUse = timersInUse || t != 0.0;
    if (timersInUse) {
        WriteExact(scn, "NAVTIMES", timers, savedText);
        WriteExact(scn, "NAVRADS", timers + 3, savedText + 3);
    }
    if (cameraView != 1) WriteInt(scn, "CAMERA", cameraView);
    // The gimbal and vernier deflections the autopilot slews from, in full
    // precision, so that a resumed burn steers on from where it stood.
    if (deflection[0] != 0.0 || deflection[1] != 0.0 || deflection[2] != 0.0)
        WriteExact(scn, "GIMBAL", deflection, savedText + 6);
    // The target matters only until the plan is made.
    if (Flag(planPending) && targetMoon == 0) WriteString(scn, "TARGET", "MOLNIYA");
}

void UpperStage::clbkLoadStateEx(FILEHANDLE scn, void* status) {
    long flagWord = 0;
    // The host's own position and orientation lines, kept to correct the
    // position of a stage resumed in flight (see below).
    VECTOR3 rpos_m = _V(0.0, 0.0, 0.0);
    VECTOR3 arot_deg = _V(0.0, 0.0, 0.0);
    bool haveRpos = false;
    char* line = nullptr;
    while (oapiReadScenario_nextline(scn, line)) {
        // Values start right after the key; the reads skip leading blanks.
        // Words are cut to 255 characters so that they fit their buffers.
        if (MatchesKey(line, "BOZ")) {
            std::sscanf(line + 3, "%255s", ullageName);
        } else if (MatchesKey(line, "PAYLOAD")) {
            std::sscanf(line + 7, "%255s", payloadName);
        } else if (MatchesKey(line, "APOINT")) {
            ReadVector(line + 6, payloadAttachPos);
        } else if (MatchesKey(line, "PDIR")) {
            ReadVector(line + 4, payloadAttachDir);
        } else if (MatchesKey(line, "PROT")) {
            ReadVector(line + 4, payloadAttachRot);
        } else if (MatchesKey(line, "STATEFLAGS")) {
            std::sscanf(line + 10, "%ld", &flagWord);
        } else if (MatchesKey(line, "NAVTIMES")) {
            ReadFinite(line + 8, timeToIgnition, ignitionClock, timeToCutoff);
        } else if (MatchesKey(line, "NAVRADS")) {
            ReadFinite(line + 7, burnDuration, cutoffApoapsis, throttleDownApoapsis);
        } else if (MatchesKey(line, "GIMBAL")) {
            double d[3] = {0.0, 0.0, 0.0};
            if (std::sscanf(line + 6, "%lf %lf %lf", &d[0], &d[1], &d[2]) == 3) {
                for (int k = 0; k < 3; ++k) deflection[k] = karvo::ClampDeflection(k, d[k]);
            }
        } else if (MatchesKey(line, "CAMERA")) {
            std::sscanf(line + 6, "%d", &cameraView);
        } else if (MatchesKey(line, "TARGET")) {
            char word[nameBufferSize];
            if (std::sscanf(line + 6, "%255s", word) == 1 && std::strcmp(word, "MOLNIYA") == 0) targetMoon = 0;
        } else if (MatchesKey(line, "------")) {
            // separator between the host's lines and ours
        } else {
            if (MatchesKey(line, "RPOS")) haveRpos = ReadTriple(line + 4, rpos_m);
            if (MatchesKey(line, "AROT") && !ReadTriple(line + 4, arot_deg)) arot_deg = _V(0.0, 0.0, 0.0);
            ParseScenarioLineEx(line, status);
        }
    }
    // A zero or absent word keeps the initial flags; bits above 15 are ignored.
    if (flagWord != 0) {
        const unsigned long bits = static_cast<unsigned long>(flagWord);
        for (int n = 0; n < flagCount; ++n) SetFlag(n, ((bits >> n) & 1ul) != 0);
    }
    // A stage saved in flight was saved with its centre of gravity already
    // shifted: its RPOS is the shifted origin. clbkPostCreation shifts the
    // frame again (the thrusters and sockets are defined before the shift),
    // which moves the position by R * shift once more; the position handed to
    // the host is taken back by that amount first, so the stage stays where it
    // was saved. The host applies the last RPOS it was given.
    // The engines point, and the nozzles stand, as the saved deflections have
    // them from the first step.
    PointEngines();
    TurnNozzles();
    if (ResumedInFlight() && haveRpos) {
        const VECTOR3 arot_rad =
            _V(arot_deg.x * karvo::kDegToRad, arot_deg.y * karvo::kDegToRad, arot_deg.z * karvo::kDegToRad);
        const VECTOR3 shift_global_m = karvo::VesselToGlobal(arot_rad, _V(0.0, 0.0, karvo::kCgShift));
        char text[karvo::TextBuffer::kCapacity];
        std::snprintf(text, sizeof text, "RPOS %.17g %.17g %.17g", rpos_m.x - shift_global_m.x,
                      rpos_m.y - shift_global_m.y, rpos_m.z - shift_global_m.z);
        ParseScenarioLineEx(text, status);
    }
}
