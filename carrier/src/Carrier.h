// The carrier: the last stage of whatever launcher brought the Karvo stack
// to its parking orbit. It holds the stack on its child attachment points
// (defined by its class file) and lets it go at the date its scenario block
// gives, or when the pilot presses J with the carrier in focus. It does
// nothing else: its mass, size and mesh come from its class file.
#pragma once

#include "Orbitersdk.h"

namespace karvo::carrier {

// Push given to what the carrier lets go, along its attachment point's
// direction, when the scenario names none (m/s).
constexpr double kDefaultSeparationSpeedMps = 0.5;
// Separation speeds above this are taken as mistakes and refused (m/s).
constexpr double kMaxSeparationSpeedMps = 100.0;
constexpr double kSecondsPerDay = 86400.0;
// The pilot's release key (scan code of J: the simulator keeps none of its
// own on it, and the stage's jettison key is J too).
constexpr DWORD kReleaseKey = OAPI_KEY_J;

}  // namespace karvo::carrier

class Carrier : public VESSEL2 {
public:
    Carrier(OBJHANDLE hVessel, int flightModel);

    void clbkSetClassCaps(FILEHANDLE cfg) override;
    void clbkLoadStateEx(FILEHANDLE scn, void* status) override;
    void clbkSaveState(FILEHANDLE scn) override;
    void clbkPreStep(double simt, double simdt, double mjd) override;
    int clbkConsumeBufferedKey(DWORD key, bool down, char* kstate) override;

    // True while a vessel hangs on any of the carrier's child points.
    bool Holding() const;
    // Lets every child go with the separation speed; mjd is the date of the
    // release (TT), kept for the scenario.
    void Release(double mjd);

private:
    // Reports a line of its scenario block it cannot use, in the simulator's
    // log.
    void Complain(const char* key, const char* value, const char* problem, const char* instead);

    // When the carrier lets go. The scenario gives it either as a date
    // (RELEASE_MJD) or as seconds after the scenario's start (RELEASE_MET);
    // the latter becomes a date at the first step, so that a scenario saved
    // later and resumed lets go at the same moment.
    bool hasReleaseMjd;
    double releaseMjd;
    bool hasReleaseMet;
    double releaseMet_s;
    double separationSpeed_mps;
    // Set once the timed release (or the pilot's) has happened.
    bool released;
    double releasedMjd;
};
