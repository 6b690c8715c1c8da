// Separation and jettison of the children.
#include "UpperStage.h"

void UpperStage::JettisonBoz() {}

void UpperStage::SeparatePayload() {}

