// Attitude autopilot and engine gimbal.
#include "UpperStage.h"

void UpperStage::AttitudeControl(double) {}

