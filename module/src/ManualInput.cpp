// Pilot rotation input.
#include "UpperStage.h"

void UpperStage::ReadManualInput() {}

