// Entry points, construction and the visual callbacks.
#include "UpperStage.h"

UpperStage::UpperStage(OBJHANDLE hVessel, int flightModel) : VESSEL2(hVessel, flightModel), visualHandle(nullptr) {}

void UpperStage::clbkVisualCreated(VISHANDLE, int) {}

void UpperStage::clbkVisualDestroyed(VISHANDLE, int) {}

DLLEXPORT VESSEL* ovcInit(OBJHANDLE hvessel, int flightmodel) { return new UpperStage(hvessel, flightmodel); }

DLLEXPORT void ovcExit(VESSEL* vessel) { delete static_cast<UpperStage*>(vessel); }

