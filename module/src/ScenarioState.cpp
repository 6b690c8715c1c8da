// Scenario state block.
#include "UpperStage.h"

void UpperStage::clbkSaveState(FILEHANDLE) {}

void UpperStage::clbkLoadStateEx(FILEHANDLE, void*) {}

