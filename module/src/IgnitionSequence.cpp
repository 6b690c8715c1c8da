// Ignition sequence.
#include "UpperStage.h"

void UpperStage::RunIgnitionSequence(double) {}

