// Global functions of the simulator's interface. Implemented by the host.
#pragma once

#include "vesselapi/Types.h"

class VESSEL;

// Objects and bodies. Names are compared without regard to case.
OAPIFUNC OBJHANDLE oapiGetObjectByName(const char* name);  // null when absent
OAPIFUNC OBJHANDLE oapiGetGbodyByName(const char* name);   // "earth", "moon", "sun"
OAPIFUNC OBJHANDLE oapiGetVesselByName(const char* name);
OAPIFUNC VESSEL* oapiGetVesselInterface(OBJHANDLE hVessel);
OAPIFUNC double oapiGetMass(OBJHANDLE hObj);  // kg
// Position / velocity of hObj relative to hRef, global frame (m, m/s).
OAPIFUNC void oapiGetRelativePos(OBJHANDLE hObj, OBJHANDLE hRef, VECTOR3* pos);
OAPIFUNC void oapiGetRelativeVel(OBJHANDLE hObj, OBJHANDLE hRef, VECTOR3* vel);
OAPIFUNC OBJHANDLE oapiGetFocusObject();
// Returns the previous focus object, or null if the focus did not change.
OAPIFUNC OBJHANDLE oapiSetFocusObject(OBJHANDLE hVessel);

// Time.
OAPIFUNC double oapiGetSimTime();  // s since the start of the run
OAPIFUNC double oapiGetSimStep();  // length of the current step, s
OAPIFUNC double oapiGetSysTime();  // host clock, s
OAPIFUNC double oapiGetSimMJD();
OAPIFUNC double oapiGetTimeAcceleration();
OAPIFUNC void oapiSetTimeAcceleration(double warp);

// Presentation.
OAPIFUNC char* oapiDebugString();  // one writable line of 256 characters
OAPIFUNC void oapiSetDefRCSDisplay(int mode);
OAPIFUNC NOTEHANDLE oapiCreateAnnotation(bool exclusive, double size, const VECTOR3& col);
OAPIFUNC void oapiAnnotationSetPos(NOTEHANDLE hNote, double x1, double y1, double x2, double y2);
OAPIFUNC void oapiAnnotationSetText(NOTEHANDLE hNote, const char* note);

// Meshes, loaded from Meshes/<name>.msh and shared between vessels.
OAPIFUNC MESHHANDLE oapiLoadMeshGlobal(const char* name);

// Scenario files. nextline gives the next line of the vessel's block (the
// buffer stays valid until the next call) and false at the block's END.
OAPIFUNC bool oapiReadScenario_nextline(FILEHANDLE scn, char*& line);
OAPIFUNC void oapiWriteScenario_string(FILEHANDLE scn, const char* item, const char* string);
OAPIFUNC void oapiWriteScenario_int(FILEHANDLE scn, const char* item, int i);
OAPIFUNC void oapiWriteScenario_float(FILEHANDLE scn, const char* item, double d);
OAPIFUNC void oapiWriteScenario_vec(FILEHANDLE scn, const char* item, const VECTOR3& vec);

// "Mmm dd yyyy" to the integer yymmdd-style date code of module versions.
OAPIFUNC int Date2Int(const char* date);
