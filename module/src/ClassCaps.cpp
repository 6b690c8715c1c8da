// Physical definition and initial values.
#include "UpperStage.h"

void UpperStage::clbkSetClassCaps(FILEHANDLE) {}

