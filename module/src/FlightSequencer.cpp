// Per-step flight sequencer.
#include "UpperStage.h"

void UpperStage::clbkPreStep(double, double, double) {}

void UpperStage::clbkPostStep(double, double, double) {}

bool UpperStage::HasFocus() const { return false; }

