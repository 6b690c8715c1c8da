// The carrier's entry points and its per-step release.
#include "Carrier.h"

#include <new>

using namespace karvo::carrier;

// Every field gets its initial value in clbkSetClassCaps, which the host
// calls before any other callback of the vessel.
Carrier::Carrier(OBJHANDLE hVessel, int flightModel)
    : VESSEL2(hVessel, flightModel),
      hasReleaseMjd(false),
      releaseMjd(0.0),
      hasReleaseMet(false),
      releaseMet_s(0.0),
      separationSpeed_mps(kDefaultSeparationSpeedMps),
      released(false),
      releasedMjd(0.0) {}

void Carrier::clbkSetClassCaps(FILEHANDLE /*cfg*/) {
    // The physical definition and the attachment points are the class
    // file's; here only the release state starts afresh.
    hasReleaseMjd = false;
    releaseMjd = 0.0;
    hasReleaseMet = false;
    releaseMet_s = 0.0;
    separationSpeed_mps = kDefaultSeparationSpeedMps;
    released = false;
    releasedMjd = 0.0;
}

void Carrier::clbkPreStep(double simt, double /*simdt*/, double mjd) {
    // simt and mjd are those at the start of the step.
    if (hasReleaseMet) {
        // Seconds after the scenario's start, which was simt seconds ago.
        releaseMjd = mjd + (releaseMet_s - simt) / kSecondsPerDay;
        hasReleaseMjd = true;
        hasReleaseMet = false;
    }
    if (!released && hasReleaseMjd && mjd >= releaseMjd) Release(mjd);
}

bool Carrier::Holding() const {
    const DWORD points = AttachmentCount(false);
    for (DWORD i = 0; i < points; ++i) {
        ATTACHMENTHANDLE point = GetAttachmentHandle(false, i);
        if (point != nullptr && GetAttachmentStatus(point) != nullptr) return true;
    }
    return false;
}

void Carrier::Release(double mjd) {
    const DWORD points = AttachmentCount(false);
    for (DWORD i = 0; i < points; ++i) {
        ATTACHMENTHANDLE point = GetAttachmentHandle(false, i);
        if (point != nullptr && GetAttachmentStatus(point) != nullptr) DetachChild(point, separationSpeed_mps);
    }
    released = true;
    releasedMjd = mjd;
}

int Carrier::clbkConsumeBufferedKey(DWORD key, bool down, char* kstate) {
    if (!down || key != kReleaseKey) return 0;
    // J alone: with Shift, Ctrl or Alt it belongs to someone else.
    const DWORD modifiers[] = {OAPI_KEY_LSHIFT,   OAPI_KEY_RSHIFT, OAPI_KEY_LCONTROL,
                               OAPI_KEY_RCONTROL, OAPI_KEY_LALT,   OAPI_KEY_RALT};
    for (DWORD m : modifiers)
        if (KEYDOWN(kstate, m)) return 0;
    if (!Holding()) return 0;
    Release(oapiGetSimMJD());
    return 1;
}

DLLCLBK VESSEL* ovcInit(OBJHANDLE hvessel, int flightmodel) { return new (std::nothrow) Carrier(hvessel, flightmodel); }

DLLCLBK void ovcExit(VESSEL* vessel) {
    if (vessel != nullptr) delete static_cast<Carrier*>(vessel);
}
