// Keyboard commands, control modes and navigation-mode policing. No key is
// consumed: the host's own bindings of the same keys act as well.
#include "StageConstants.h"
#include "UpperStage.h"

using namespace karvo;

namespace {

constexpr double kPilotIgnitionClock = -42.0;  // s: ullage motors light one second after the command

bool ShiftDown(const char* kstate) { return KEYDOWN(kstate, OAPI_KEY_LSHIFT) || KEYDOWN(kstate, OAPI_KEY_RSHIFT); }

bool CtrlDown(const char* kstate) { return KEYDOWN(kstate, OAPI_KEY_LCONTROL) || KEYDOWN(kstate, OAPI_KEY_RCONTROL); }

}  // namespace

int UpperStage::clbkConsumeDirectKey(char* kstate) {
    if (KEYDOWN(kstate, OAPI_KEY_ADD)) {
        if (!Flag(manualControl)) {
            ShowStatus(kManualDisabled);
        } else if (!Flag(ignitionSequence) && !Flag(mainBurn)) {
            if (BozAttached()) {
                ignitionClock = kPilotIgnitionClock;
                SetFlag(ignitionSequence, true);
                SetFlag(countdownActive, false);
                ShowStatus("Main engine ingition sequence started!");
            } else {
                ShowStatus("Can't ignite main engine without BOZ (ullage stage)!");
            }
        }
    }
    if (KEYDOWN(kstate, OAPI_KEY_SUBTRACT)) {
        if (Flag(manualControl))
            SetThrusterGroupLevel(mainGroup, 0.0);
        else
            ShowStatus(kManualDisabled);
    }
    return 0;
}

int UpperStage::clbkConsumeBufferedKey(DWORD key, bool down, char* kstate) {
    if (!down || ShiftDown(kstate)) return 0;
    if (CtrlDown(kstate)) {
        if (key == OAPI_KEY_J) {
            SetFlag(focusToPayload, !Flag(focusToPayload));
            ShowStatus(Flag(focusToPayload) ? "Switch focus to payload after separation? YES!"
                                            : "Switch focus to payload after separation? NO!");
        }
        return 0;
    }
    switch (key) {
        case OAPI_KEY_M:
            ToggleControlMode();
            break;
        case OAPI_KEY_V:
            SetFlag(showCountdown, !Flag(showCountdown));  // the line keeps its last text
            break;
        case OAPI_KEY_J:
            if (!Flag(manualControl))
                ShowStatus(kManualDisabled);
            else if (Flag(ignitionSequence))
                ShowStatus("Jetison operations blocked during ignition sequence!");
            else if (BozAttached())
                JettisonBoz();
            else if (PayloadAttached())
                SeparatePayload();
            else
                ShowStatus("Nothing more to jetison!");
            break;
        case OAPI_KEY_C:
            NextCameraView();
            break;
        default:
            break;
    }
    return 0;
}

void UpperStage::clbkNavMode(int mode, bool active) {
    // Under the autopilot only the prograde hold may stay on, and only once
    // the sequencer has engaged it (progradeHold set).
    if (Flag(manualControl)) return;
    if (Flag(progradeHold)) {
        if (!active) {
            ActivateNavmode(kNavPrograde);
            ShowStatus(kManualDisabled);
        }
    } else if (active) {
        DeactivateNavmode(mode);
        ShowStatus(kManualDisabled);
    }
}

void UpperStage::ToggleControlMode() {
    if (Flag(ignitionSequence)) {
        ShowStatus("Manual/Autopilot controls can't be toggled during the pre-burn sequence!");
        return;
    }
    // The autopilot needs the BOZ's thrusters, unless the main engine steers.
    if (Flag(manualControl) && !BozAttached() && GetThrusterGroupLevel(mainGroup) == 0.0) {
        ShowStatus("Autopilot can't be engaged without BOZ (ullage stage)!");
        return;
    }
    SetFlag(manualControl, !Flag(manualControl));
    if (Flag(manualControl))
        EnterManualControl();
    else
        EnterAutopilot();
}

void UpperStage::EnterManualControl() {
    ShowStatus("Manual controls enabled. To return to autopilot, use M key");
    oapiDebugString()[0] = '\0';
    CreateUllageMotors();
    CreateSmallAttitudeThrusters();
    CreateLargeAttitudeThrusters();
    DeactivateNavmode(kNavPrograde);
}

void UpperStage::EnterAutopilot() {
    ShowStatus(kManualDisabled);
    DeleteUllageGroup();
    DeleteSmallAttitudeGroups();
    DeleteLargeAttitudeGroups();
    // Every mode but the prograde hold goes off, in ascending order.
    constexpr int kOtherModes[] = {1, 2, 4, 5, 6, 7};
    for (int mode : kOtherModes) DeactivateNavmode(mode);
    ActivateNavmode(kNavPrograde);
}
