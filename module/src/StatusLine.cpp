// Status message line: a fixed text on the stage's annotation that goes by
// itself once more than 3 s of host system time have passed. The expiry is
// tested only from clbkPostStep.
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
