// Ignition sequence, driven by ignitionClock (s relative to the BOZ jettison).
// Each event fires once, in the first step in which the clock is strictly past
// its time; a step that carries the clock across several event times fires
// them all, in table order.

#include "Random.h"
#include "StageConstants.h"
#include "UpperStage.h"

using namespace karvo;

namespace {

constexpr double kUllageStartTime = -41.0;  // s
constexpr double kMainAt10Time = -6.0;      // s
constexpr double kMainAt75Time = -3.0;      // s
constexpr double kJettisonTime = 0.0;       // s
constexpr double kPushTime = 1.0;           // s
constexpr double kMainAt100Time = 3.0;      // s: hand-over to the main burn

constexpr double kBozPushForce = -100000.0;  // N along the BOZ's own z axis, for one step
constexpr double kBozPushSpread = 50.0;      // m, half-width of the random lever arm

}  // namespace

void UpperStage::RunIgnitionSequence(double dt) {
    ignitionClock += dt;
    if (Flag(showCountdown) && HasFocus())
        ShowCountdown("Burn countdown: T%.0f s", ignitionClock);

    if (!Flag(ullageStarted) && ignitionClock > kUllageStartTime) {
        // The group is absent when the sequence runs without a BOZ.
        if (ullageGroup != nullptr) SetThrusterGroupLevel(ullageGroup, 1.0);
        SetFlag(ullageStarted, true);
    }
    if (!Flag(mainAt10) && ignitionClock > kMainAt10Time) {
        SetThrusterGroupLevel(mainGroup, 0.1);
        SetFlag(mainAt10, true);
    }
    if (!Flag(mainAt75) && ignitionClock > kMainAt75Time) {
        SetThrusterGroupLevel(mainGroup, 0.75);
        SetFlag(mainAt75, true);
    }
    if (!Flag(ullageJettisoned) && ignitionClock > kJettisonTime) {
        JettisonBoz();
        SetFlag(ullageJettisoned, true);
    }
    if (!Flag(ullagePushed) && ignitionClock > kPushTime) {
        // One step of 100 kN at a random point of the BOZ's base sets it
        // tumbling away from the stage; y is drawn first, then x.
        VESSEL* boz = jettisonedBoz != nullptr ? oapiGetVesselInterface(jettisonedBoz) : nullptr;
        if (boz != nullptr) {
            const double y = RandomInRange(-kBozPushSpread, 2.0 * kBozPushSpread);
            const double x = RandomInRange(-kBozPushSpread, 2.0 * kBozPushSpread);
            boz->AddForce(_V(0.0, 0.0, kBozPushForce), _V(x, y, 0.0));
        }
        SetFlag(ullagePushed, true);
    }
    if (!Flag(mainAt100) && ignitionClock > kMainAt100Time) {
        SetThrusterGroupLevel(mainGroup, 1.0);
        timeToCutoff = burnDuration - kMainAt100Time;
        SetFlag(mainAt100, true);
        SetFlag(ignitionSequence, false);
        SetFlag(mainBurn, true);
        // Under the autopilot the sequencer's cutoff countdown takes the line over.
        if (Flag(manualControl)) oapiDebugString()[0] = '\0';
    }
}
