// Status message line.
#include "UpperStage.h"

void UpperStage::ShowStatus(const char*) {}

void UpperStage::ExpireStatus() {}

