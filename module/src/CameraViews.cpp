// Cockpit camera views. Offsets are in the stage frame after the
// centre-of-gravity shift: views 0 and 1 sit at mesh positions 2.8 m and
// 0.9 m along z, less the 2.21 m shift; view 2 is placed directly.
#include "StageConstants.h"
#include "UpperStage.h"

using namespace karvo;

namespace {

struct CameraView {
    VECTOR3 offset;     // m
    VECTOR3 direction;  // unit
};

const CameraView kViews[3] = {
    {{1.1, 0.0, 2.8 - kCgShift}, {0.0, 0.0, 1.0}},
    {{0.0, 1.1, 0.9 - kCgShift}, {0.0, 0.0, -1.0}},
    {{0.0, -1.5, -5.0}, {0.0, 0.0, -1.0}},
};

}  // namespace

void UpperStage::SetCameraView(int index) {
    // Any index is remembered; only 0..2 move the camera.
    cameraView = index;
    if (index < 0 || index > 2) return;
    SetCameraOffset(kViews[index].offset);
    SetCameraDefaultDirection(kViews[index].direction);
}

void UpperStage::NextCameraView() {
    // On the carrier the key cycles 0 -> 1 -> 2 -> 0; in free flight it
    // alternates 1 <-> 0 and leaves view 2 for view 1. Other values stay.
    const bool onCarrier = RidingOnCarrier();
    switch (cameraView) {
        case 0:
            SetCameraView(1);
            break;
        case 1:
            SetCameraView(onCarrier ? 2 : 0);
            break;
        case 2:
            SetCameraView(onCarrier ? 0 : 1);
            break;
        default:
            break;
    }
}

bool UpperStage::clbkLoadGenericCockpit() {
    oapiSetDefRCSDisplay(0);
    SetCameraView(cameraView);
    return true;
}
