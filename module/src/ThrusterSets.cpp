// Burn-time thruster sets of the BOZ.
#include "UpperStage.h"

void UpperStage::CreateUllageMotors() {}

void UpperStage::CreateSmallAttitudeThrusters() {}

void UpperStage::CreateLargeAttitudeThrusters() {}

void UpperStage::DeleteSmallAttitudeGroups() {}

void UpperStage::DeleteLargeAttitudeGroups() {}

void UpperStage::DeleteUllageGroup() {}

