// Everything a vessel module sees of the simulator.
#pragma once

#include "vesselapi/Oapi.h"
#include "vesselapi/Types.h"
#include "vesselapi/Vessel.h"

// Entry points a vessel module exports (plain names):
//   DLLEXPORT VESSEL* ovcInit(OBJHANDLE hvessel, int flightmodel);
//   DLLEXPORT void ovcExit(VESSEL* vessel);
//   DLLEXPORT int GetModuleVersion();
using OvcInitFn = VESSEL* (*)(OBJHANDLE, int);
using OvcExitFn = void (*)(VESSEL*);
using GetModuleVersionFn = int (*)();
