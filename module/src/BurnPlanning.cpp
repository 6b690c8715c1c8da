// Burn planning: once per mission, the time to ignition, the burn duration
// and the apoapsis distances of throttle-down and cutoff.
#include "BurnPlanningMath.h"
#include "TextBuffer.h"
#include "UpperStage.h"

namespace {

// Orbital elements of the stage about the Earth in the given frame
// (0 ecliptic, 1 the Earth's equator).
struct StageOrbit {
    ELEMENTS el;
    ORBITPARAM prm;
};

StageOrbit QueryOrbit(const VESSEL& vessel, int frame) {
    StageOrbit orbit{};
    vessel.GetElements(oapiGetGbodyByName(karvo::TextBuffer("earth").data()), orbit.el, &orbit.prm, 0.0, frame);
    return orbit;
}

}  // namespace

void UpperStage::PlanBurn() {
    SetCameraView(1);
    SetFlag(planPending, false);
    SetFlag(countdownActive, true);

    // targetMoon is 0 (Molniya) or 1 (the Moon); anything else counts as the Moon.
    if (targetMoon == 0) {
        cutoffApoapsis = karvo::kMolniyaCutoffApoapsis;
        throttleDownApoapsis = karvo::kMolniyaThrottleDownApoapsis;
        const double toPoint = TimeToMolniyaPoint();
        burnDuration = EstimateBurnDuration();
        // The next crossing of the point may come too soon for the countdown:
        // then the burn waits for the crossing one or more periods later.
        const double period = QueryOrbit(*this, FRAME_EQU).prm.T;
        timeToIgnition = karvo::NextSuitableCrossing(toPoint, period, burnDuration);
    } else {
        timeToIgnition = SolveLunarTransfer();
        burnDuration = EstimateBurnDuration();
        // A node too close for the countdown: burn at the other node, the
        // crossing after it. Its apoapsis direction differs, so the radii and
        // the duration are computed again.
        if (karvo::IgnitionLeadTooShort(timeToIgnition, burnDuration)) {
            timeToIgnition = SolveLunarTransfer(true);
            burnDuration = EstimateBurnDuration();
        }
    }

    // 5/9 of the burn before the burn point, 4/9 after it.
    timeToIgnition = timeToIgnition - karvo::kBurnCentring * burnDuration;
}

double UpperStage::TimeToMolniyaPoint() const {
    // Equatorial frame: the argument of latitude is measured from the
    // equator's ascending node.
    const StageOrbit orbit = QueryOrbit(*this, FRAME_EQU);
    const double f = karvo::MolniyaPointFraction(orbit.prm.TrL, orbit.el.theta, orbit.prm.TrA, orbit.el.e);
    return karvo::TimeToOrbitPoint(orbit.prm.PeT, f, orbit.prm.T);
}

double UpperStage::EstimateBurnDuration() const {
    const StageOrbit orbit = QueryOrbit(*this, FRAME_ECL);
    karvo::BurnEstimateInput in{};
    in.periapsisDistance = orbit.prm.PeD;
    in.apoapsisDistance = orbit.prm.ApD;
    in.cutoffApoapsis = cutoffApoapsis;
    in.stageMass = GetMass();
    in.attitudePropellant = GetPropellantMass(attitudeTank);
    in.ullagePropellant = GetPropellantMass(ullageTank);
    return karvo::BurnDurationEstimate(in);
}
