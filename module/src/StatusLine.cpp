// Status message line: a fixed text on the stage's annotation that goes by
// itself once more than 3 s of host system time have passed. The expiry is
// tested only from clbkPostStep. Countdowns go to the simulator's debug
// line in whole seconds.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "StageConstants.h"
#include "TextBuffer.h"
#include "UpperStage.h"

namespace {

constexpr double kStatusLifetime = 3.0;  // s of host system time, compared strictly

}  // namespace

void UpperStage::ShowStatus(const char* text) {
    karvo::TextBuffer note(text);
    oapiAnnotationSetText(statusNote, note.data());
    statusTime = oapiGetSysTime();
    statusShown = true;
}

void UpperStage::ExpireStatus() {
    if (!statusShown) return;
    if (oapiGetSysTime() - statusTime > kStatusLifetime) {
        karvo::TextBuffer empty("");
        oapiAnnotationSetText(statusNote, empty.data());
        statusShown = false;
    }
}

void UpperStage::ShowCountdown(const char* format, double seconds) {
    char* line = oapiDebugString();
    // "%.0f" rounds to the nearest whole number, ties to even, as nearbyint
    // does: the same whole number (and sign) gives the same text, which is
    // written again only if something else has changed the line since.
    const double shown = std::nearbyint(seconds);
    if (format == countdownFormat && std::memcmp(&shown, &countdownShown, sizeof shown) == 0 &&
        std::strncmp(line, countdownText, sizeof countdownText) == 0)
        return;
    const int n = std::snprintf(line, karvo::kDebugLineSize, format, seconds);
    const bool keep = n >= 0 && static_cast<std::size_t>(n) < sizeof countdownText;
    countdownFormat = keep ? format : nullptr;
    countdownShown = shown;
    if (keep) std::memcpy(countdownText, line, static_cast<std::size_t>(n) + 1);
}
