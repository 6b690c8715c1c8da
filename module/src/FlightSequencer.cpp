// Per-step flight sequencer. It keeps no state of its own: every phase is a
// flag of stateFlags and every countdown a timer field, so a scenario saved at
// any moment resumes where it stood. Thresholds compare strictly; the only
// equality test is the main group's level reading exactly 0.

#include <cstdio>

#include "AttitudeLaws.h"
#include "StageConstants.h"
#include "UpperStage.h"

using namespace karvo;

namespace {

// The hand-over (timeToIgnition below kCountdownHandOver), the throttle-down
// level and the low-propellant level: karvo/StageFigures.h.
constexpr double kSequenceStartClock = -90.0;  // s, ignitionClock at the hand-over
constexpr double kCutoffWarpReset = 10.0;      // s of timeToCutoff below which time runs at 1x
constexpr double kLowPropellantWarp = 0.01;    // fraction of the main tank (55 kg)

// Opens the stage's memo of attitude errors for the steering of one
// post-step and empties it again at the end. In between the module only
// reads pilot input and points its engines and nozzles; the host moves
// nothing until the callback returns (the velocity and orientation it shows
// are those at the start of the step, the bank that at its end), so errors
// worked out in the first steering run hold for the second. Never open in
// clbkPreStep, where the bank the host shows is that of the step's start.
class StepErrorsScope {
public:
    explicit StepErrorsScope(UpperStage& stage) : stage_(stage) { stage_.stepErrorsMode = UpperStage::stepErrorsNone; }
    ~StepErrorsScope() { stage_.stepErrorsMode = UpperStage::stepErrorsClosed; }
    StepErrorsScope(const StepErrorsScope&) = delete;
    StepErrorsScope& operator=(const StepErrorsScope&) = delete;

private:
    UpperStage& stage_;
};

}  // namespace

// A long step is steered here, on the state it begins from; a short one in
// clbkPostStep as before (see kPostStepSteeringLimit). The same conditions
// hold as for the steering there: not after the mission, not on the carrier.
void UpperStage::clbkPreStep(double /*simt*/, double simdt, double /*mjd*/) {
    steeredBeforeStep = false;
    if (!(simdt > kPostStepSteeringLimit) || Flag(missionComplete) || RidingOnCarrier()) return;
    AttitudeControl(simdt);
    steeredBeforeStep = true;
}

void UpperStage::clbkPostStep(double /*simt*/, double simdt, double /*mjd*/) {
    ExpireStatus();
    if (Flag(missionComplete)) return;

    // Carrier test. A stage without any parent point counts as free but never
    // plans by itself.
    if (AttachmentCount(true) > 0) {
        if (GetAttachmentStatus(GetAttachmentHandle(true, 0)) != nullptr) return;
        if (Flag(planPending)) PlanBurn();
    }

    if (Flag(ignitionSequence)) RunIgnitionSequence(simdt);
    {
        // Under manual control outside the burn the gimbal runs twice here.
        const StepErrorsScope sameState(*this);
        ReadManualInput();
        if (!steeredBeforeStep) AttitudeControl(simdt);
    }
    if (Flag(ignitionSequence) || Flag(mainBurn)) LimitTimeAcceleration(simdt);

    if (Flag(countdownActive)) {
        timeToIgnition -= simdt;
        if (!Flag(manualControl)) {
            if (Flag(showCountdown) && HasFocus())
                ShowCountdown("Burn countdown: T-%.0f s", timeToIgnition);
            if (timeToIgnition < kCountdownHandOver) {
                oapiSetTimeAcceleration(1.0);
                if (!Flag(progradeHold)) {
                    CreateUllageMotors();
                    CreateSmallAttitudeThrusters();
                    CreateLargeAttitudeThrusters();
                    // Flag before the call: the navigation-mode policing reads
                    // it and would switch the mode off again while it is clear.
                    SetFlag(progradeHold, true);
                    ActivateNavmode(kNavPrograde);
                }
                ignitionClock = kSequenceStartClock;
                SetFlag(ignitionSequence, true);
                SetFlag(countdownActive, false);
            }
        }
    }

    if (Flag(mainBurn)) {
        timeToCutoff -= simdt;
        double apoapsis = 0.0;
        GetApDist(apoapsis);
        if (!Flag(manualControl)) {
            if (timeToCutoff < kCutoffWarpReset) oapiSetTimeAcceleration(1.0);
            if (Flag(showCountdown) && HasFocus())
                ShowCountdown("Cutoff countdown: T-%.0f s", timeToCutoff);
            if (apoapsis > throttleDownApoapsis && GetThrusterGroupLevel(mainGroup) > kThrottleDownLevel)
                SetThrusterGroupLevel(mainGroup, kThrottleDownLevel);
            if (apoapsis > cutoffApoapsis) SetThrusterGroupLevel(mainGroup, 0.0);
        }
        // Low propellant is not a cutoff: the last kilograms burn at 10 %.
        // One reading serves both tests: setting the time acceleration in
        // between burns no propellant.
        const double propellantFraction = GetPropellantMass(mainTank) / kMainTankCapacity;
        if (propellantFraction < kLowPropellantWarp) oapiSetTimeAcceleration(1.0);
        if (propellantFraction < kLowPropellantLevel) SetThrusterGroupLevel(mainGroup, kThrottleDownLevel);

        if (GetThrusterGroupLevel(mainGroup) == 0.0) {
            SetFlag(missionComplete, true);
            SetFlag(mainBurn, false);
            SetThrusterGroupLevel(mainGroup, 0.0);
            SeparatePayload();
            oapiDebugString()[0] = '\0';
            // Flag before the call: the policing switches prograde hold back
            // on when it goes off while the flag is still set.
            SetFlag(progradeHold, false);
            DeactivateNavmode(kNavPrograde);
            ShowStatus("Mission compelte! Karvo is safed.");
        }
    }
}

void UpperStage::LimitTimeAcceleration(double simdt) {
    // The step just flown is the frame's length at 1x times the factor.
    const double warp = oapiGetTimeAcceleration();
    if (!(warp > 1.0)) return;
    const double steady = SteadyTimeAcceleration(simdt / warp);
    if (!(warp > steady)) return;
    oapiSetTimeAcceleration(steady);
    char text[64];
    std::snprintf(text, sizeof text, "Time acceleration held at %.0fx for the burn", steady);
    ShowStatus(text);
}

bool UpperStage::HasFocus() const { return GetHandle() == oapiGetFocusObject(); }
