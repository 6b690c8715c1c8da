// Camera views.
#include "UpperStage.h"

void UpperStage::SetCameraView(int) {}

void UpperStage::NextCameraView() {}

bool UpperStage::clbkLoadGenericCockpit() { return true; }

