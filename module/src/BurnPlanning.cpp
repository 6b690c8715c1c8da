// Burn planning.
#include "UpperStage.h"

void UpperStage::PlanBurn() {}

double UpperStage::TimeToMolniyaPoint() const { return 0.0; }

double UpperStage::EstimateBurnDuration() const { return 0.0; }

