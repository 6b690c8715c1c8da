// Pilot rotation input. Under manual control the host's rotation demands
// become discrete axis commands for the engine gimbal; under the autopilot the
// input is refused. The yaw code runs the other way round from pitch and
// bank: code 1 is the negative yaw difference (yaw right dominates).
#include "StageConstants.h"
#include "UpperStage.h"

using namespace karvo;

namespace {

// 1 for a positive difference, 2 for a negative one, 0 for none.
int AxisCode(double difference) {
    if (difference > 0.0) return 1;
    if (difference < 0.0) return 2;
    return 0;
}

}  // namespace

void UpperStage::ReadManualInput() {
    const double pitchUp = GetManualControlLevel(THGROUP_ATT_PITCHUP, MANCTRL_ATTMODE, MANCTRL_ANYDEVICE);
    const double pitchDown = GetManualControlLevel(THGROUP_ATT_PITCHDOWN, MANCTRL_ATTMODE, MANCTRL_ANYDEVICE);
    const double yawLeft = GetManualControlLevel(THGROUP_ATT_YAWLEFT, MANCTRL_ATTMODE, MANCTRL_ANYDEVICE);
    const double yawRight = GetManualControlLevel(THGROUP_ATT_YAWRIGHT, MANCTRL_ATTMODE, MANCTRL_ANYDEVICE);
    const double bankLeft = GetManualControlLevel(THGROUP_ATT_BANKLEFT, MANCTRL_ATTMODE, MANCTRL_ANYDEVICE);
    const double bankRight = GetManualControlLevel(THGROUP_ATT_BANKRIGHT, MANCTRL_ATTMODE, MANCTRL_ANYDEVICE);
    const double p = pitchUp - pitchDown;
    const double y = yawLeft - yawRight;
    const double b = bankLeft - bankRight;

    if (Flag(manualControl)) {
        pitchCommand = AxisCode(p);
        yawCommand = AxisCode(-y);
        bankCommand = AxisCode(b);
        // Outside the burn the gimbal runs an extra time on the host's step,
        // so the pilot's commands act twice per step there.
        if (!Flag(mainBurn)) AttitudeControl(oapiGetSimStep());
    } else if (p + y + b != 0.0) {
        ShowStatus(kManualDisabled);
    }
}
