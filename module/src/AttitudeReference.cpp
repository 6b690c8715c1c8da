// Attitude reference.
#include "UpperStage.h"

void UpperStage::ComputeAttitudeError(int) {}

void UpperStage::ToVesselFrame(VECTOR3 v, VECTOR3& result) const { result = v; }

