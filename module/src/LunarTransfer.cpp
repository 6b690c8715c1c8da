// Lunar transfer solver.
#include "UpperStage.h"

double UpperStage::SolveLunarTransfer() { return 0.0; }

