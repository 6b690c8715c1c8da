// Status message line: a fixed text on the stage's annotation that goes by
// itself once more than 3 s of host system time have passed. The expiry is
// tested only from clbkPostStep.
#include "UpperStage.h"

namespace {

constexpr double kStatusLifetime = 3.0;  // s of host system time, compared strictly

}  // namespace

void UpperStage::ShowStatus(const char* text) {
    oapiAnnotationSetText(statusNote, text);
    statusTime = oapiGetSysTime();
    statusShown = true;
}

void UpperStage::ExpireStatus() {
    if (!statusShown) return;
    if (oapiGetSysTime() - statusTime > kStatusLifetime) {
        oapiAnnotationSetText(statusNote, "");
        statusShown = false;
    }
}
