// The simulator's global interface as a module's source sees it: vectors,
// opaque handles, the records that cross the interface, the simulator's fixed
// numbers and the global oapi functions. Declarations only: the headless host
// (or the simulator) implements every function.
//
// The declarations are kept no wider than the simulator's own SDK: text
// parameters are char* where the SDK has char* (a module passes writable
// buffers), so source that builds here builds against the SDK too.
#pragma once

#include <cstdint>

#if defined(_WIN32)
// As the simulator's own headers do, this brings in <windows.h> and with it
// its macros: near and far (empty), interface, small, and min and max
// (function-like, unless NOMINMAX is defined before). A module's source
// avoids these names (and writes (std::min)(a, b)).
#include <windows.h>

// DLLEXPORT and DLLIMPORT keep C++ linkage (mangled names); DLLCLBK is for
// the entry points a vessel module exports, with C linkage so that the
// simulator finds them by their plain names.
#define DLLEXPORT __declspec(dllexport)
#define DLLIMPORT __declspec(dllimport)
#define DLLCLBK extern "C" __declspec(dllexport)
// Everything the simulator implements is imported from it.
#define OAPIFUNC DLLIMPORT
#else
#define DLLEXPORT __attribute__((visibility("default")))
#define DLLIMPORT
#define DLLCLBK extern "C" __attribute__((visibility("default")))
// Everything the host implements is visible across library boundaries, also
// when a module is compiled with hidden visibility.
#define OAPIFUNC __attribute__((visibility("default")))

// On Windows these come from <windows.h> (DWORD there is unsigned long,
// 32 bits as here).
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using UINT = unsigned int;
#endif

// Three doubles. In a vessel frame +x is right, +y up, +z forward (the main
// thrust direction); the global frame is the ecliptic of J2000, left-handed
// (+x vernal equinox, +y ecliptic north, +z ecliptic longitude 90 deg).
struct VECTOR3 {
    double x;
    double y;
    double z;
};

inline VECTOR3 _V(double x, double y, double z) { return VECTOR3{x, y, z}; }

// 3x3 matrix, row-major: m12 is row 1, column 2.
struct MATRIX3 {
    double m11, m12, m13;
    double m21, m22, m23;
    double m31, m32, m33;
};

// Opaque handles. Each tag type is only declared: a module can hold and pass
// the handles but never look inside them.
struct ObjectTag;
struct ThrusterTag;
struct ThrusterGroupTag;
struct PropellantTag;
struct AttachmentTag;
struct AnnotationTag;
struct MeshTag;
struct VisualTag;
struct SurfaceTag;
struct FileTag;

using OBJHANDLE = ObjectTag*;
using THRUSTER_HANDLE = ThrusterTag*;
using THGROUP_HANDLE = ThrusterGroupTag*;
using PROPELLANT_HANDLE = PropellantTag*;
using ATTACHMENTHANDLE = AttachmentTag*;
using NOTEHANDLE = AnnotationTag*;
using MESHHANDLE = MeshTag*;
using VISHANDLE = VisualTag*;
using SURFHANDLE = SurfaceTag*;
using FILEHANDLE = FileTag*;

// Thruster group types. 3..8 are the rotation groups that the host fires for
// navigation modes and for the pilot's rotation input; 64 and up belong to
// the module alone.
enum THGROUP_TYPE : int {
    THGROUP_MAIN = 0,
    THGROUP_RETRO = 1,
    THGROUP_HOVER = 2,
    THGROUP_ATT_PITCHUP = 3,
    THGROUP_ATT_PITCHDOWN = 4,
    THGROUP_ATT_YAWLEFT = 5,
    THGROUP_ATT_YAWRIGHT = 6,
    THGROUP_ATT_BANKLEFT = 7,
    THGROUP_ATT_BANKRIGHT = 8,
    THGROUP_USER = 64
};

// Navigation modes. 1..6 exclude one another; 7 is independent.
constexpr int NAVMODE_KILLROT = 1;
constexpr int NAVMODE_HLEVEL = 2;
constexpr int NAVMODE_PROGRADE = 3;
constexpr int NAVMODE_RETROGRADE = 4;
constexpr int NAVMODE_NORMAL = 5;
constexpr int NAVMODE_ANTINORMAL = 6;
constexpr int NAVMODE_HOLDALT = 7;

// Frame selector of VESSEL::GetElements.
constexpr int FRAME_ECL = 0;  // ecliptic of J2000
constexpr int FRAME_EQU = 1;  // the reference body's equatorial frame

// Arguments of VESSEL::GetManualControlLevel.
constexpr DWORD MANCTRL_ATTMODE = 0;    // the current attitude mode
constexpr DWORD MANCTRL_ANYDEVICE = 2;  // keyboard or joystick

// Keyboard scan codes used by vessel modules.
constexpr DWORD OAPI_KEY_LSHIFT = 0x2A;
constexpr DWORD OAPI_KEY_RSHIFT = 0x36;
constexpr DWORD OAPI_KEY_LCONTROL = 0x1D;
constexpr DWORD OAPI_KEY_RCONTROL = 0x9D;
constexpr DWORD OAPI_KEY_LALT = 0x38;
constexpr DWORD OAPI_KEY_RALT = 0xB8;
constexpr DWORD OAPI_KEY_J = 0x24;
constexpr DWORD OAPI_KEY_V = 0x2F;
constexpr DWORD OAPI_KEY_C = 0x2E;
constexpr DWORD OAPI_KEY_M = 0x32;
constexpr DWORD OAPI_KEY_R = 0x13;
constexpr DWORD OAPI_KEY_ADD = 0x4E;       // numeric keypad +
constexpr DWORD OAPI_KEY_SUBTRACT = 0x4A;  // numeric keypad -

// A key is down when bit 7 of its byte in the 256-byte key state is set.
inline bool KEYDOWN(const char* keystate, DWORD key) {
    return (static_cast<unsigned char>(keystate[key]) & 0x80u) != 0;
}

// Vessel status of the host's scenario lines.
constexpr int VSTATUS_ORBITING = 0;
constexpr int VSTATUS_LANDED = 1;

// Osculating elements (frame as requested). a in m, angles in rad.
struct ELEMENTS {
    double a;       // semi-major axis
    double e;       // eccentricity
    double i;       // inclination, [0, pi]
    double theta;   // longitude of the ascending node
    double omegab;  // longitude of periapsis (node + argument of periapsis)
    double L;       // mean longitude at the reference date
};

// Derived orbit parameters. Distances in m, angles in rad, times in s.
struct ORBITPARAM {
    double SMi;  // semi-minor axis
    double PeD;  // periapsis distance
    double ApD;  // apoapsis distance
    double MnA;  // mean anomaly, [0, 2pi)
    double TrA;  // true anomaly, [0, 2pi)
    double MnL;  // mean longitude
    double TrL;  // true longitude, [0, 2pi)
    double EcA;  // eccentric anomaly
    double Lec;  // linear eccentricity
    double T;    // period
    double PeT;  // time to the next periapsis passage, [0, T)
    double ApT;  // time to the next apoapsis passage, [0, T)
};

// Extended vessel status, version 2 layout. Positions and velocities are
// relative to rbody, in the global frame; arot are the orientation angles
// (rad) with R = Rx(arot.x) * Ry(arot.y) * Rz(arot.z); vrot is the angular
// velocity in the vessel frame (rad/s).
struct VESSELSTATUS2 {
    DWORD version;
    DWORD flag;
    OBJHANDLE rbody;
    int status;
    VECTOR3 rpos;
    VECTOR3 rvel;
    VECTOR3 vrot;
    VECTOR3 arot;
};

// A mesh-group transform, applied on top of the group's earlier transforms.
struct MESHGROUP_TRANSFORM {
    union {
        struct {
            VECTOR3 ref;   // reference point, mesh frame (m)
            VECTOR3 axis;  // rotation axis, mesh frame
            float angle;   // rad
        } rotparam;
        struct {
            VECTOR3 shift;
        } transparam;
        struct {
            VECTOR3 scale;
        } scaleparam;
    } P;
    int nmesh;
    int ngrp;
    enum { TRANSLATE = 0, ROTATE = 1, SCALE = 2 } transform;
};

// --- Animations --------------------------------------------------------------
// A vessel's animation is a state (a number, by convention 0 to 1) that moves
// mesh groups through its components. A component maps the states state0 to
// state1 onto its transform (clamped outside), measured from the state the
// mesh has as loaded (the animation's initial state). A component with a
// parent moves with it: the parent's transform is applied after its own, to
// its groups as well.
//
// The simulator keeps the pointers it is given (the transform and its group
// list): they must stay valid as long as the vessel has the animation.
using ANIMATIONCOMPONENT_HANDLE = void*;

class MGROUP_TRANSFORM {
public:
    MGROUP_TRANSFORM() : mesh(0), grp(nullptr), ngrp(0) {}
    MGROUP_TRANSFORM(UINT _mesh, UINT* _grp, UINT _ngrp) : mesh(_mesh), grp(_grp), ngrp(_ngrp) {}
    virtual ~MGROUP_TRANSFORM() {}
    enum TYPE { NULLTRANSFORM, ROTATE, TRANSLATE, SCALE };
    virtual TYPE Type() const { return NULLTRANSFORM; }

    UINT mesh;  // the vessel's mesh index
    UINT* grp;  // the group indices within that mesh
    UINT ngrp;
};

// Turns the groups by angle (rad) about axis through ref (mesh frame, m)
// over the full range of the component.
class MGROUP_ROTATE : public MGROUP_TRANSFORM {
public:
    MGROUP_ROTATE(UINT _mesh, UINT* _grp, UINT _ngrp, const VECTOR3& _ref, const VECTOR3& _axis, float _angle)
        : MGROUP_TRANSFORM(_mesh, _grp, _ngrp), ref(_ref), axis(_axis), angle(_angle) {}
    TYPE Type() const override { return ROTATE; }

    VECTOR3 ref;   // mesh frame, m
    VECTOR3 axis;  // mesh frame
    float angle;   // rad
};

// Moves the groups by shift (mesh frame, m) over the full range.
class MGROUP_TRANSLATE : public MGROUP_TRANSFORM {
public:
    MGROUP_TRANSLATE(UINT _mesh, UINT* _grp, UINT _ngrp, const VECTOR3& _shift)
        : MGROUP_TRANSFORM(_mesh, _grp, _ngrp), shift(_shift) {}
    TYPE Type() const override { return TRANSLATE; }

    VECTOR3 shift;  // mesh frame, m
};

// Scales the groups about ref (mesh frame, m) to scale over the full range.
class MGROUP_SCALE : public MGROUP_TRANSFORM {
public:
    MGROUP_SCALE(UINT _mesh, UINT* _grp, UINT _ngrp, const VECTOR3& _ref, const VECTOR3& _scale)
        : MGROUP_TRANSFORM(_mesh, _grp, _ngrp), ref(_ref), scale(_scale) {}
    TYPE Type() const override { return SCALE; }

    VECTOR3 ref;    // mesh frame, m
    VECTOR3 scale;  // factors per axis
};

// Lift coefficient callback of the atmospheric model (unused in vacuum).
using LiftCoeffFunc = void (*)(double aoa, double M, double Re, double* cl, double* cm, double* cd);

// --- Global functions -----------------------------------------------------
class VESSEL;

// Objects and bodies. Names are compared without regard to case.
OAPIFUNC OBJHANDLE oapiGetObjectByName(char* name);  // null when absent
OAPIFUNC OBJHANDLE oapiGetGbodyByName(char* name);   // "earth", "moon", "sun"
OAPIFUNC OBJHANDLE oapiGetVesselByName(char* name);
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
OAPIFUNC void oapiAnnotationSetText(NOTEHANDLE hNote, char* note);
// One line into the simulator's log file (the headless host shows it as a
// warning).
OAPIFUNC void oapiWriteLog(char* line);

// Meshes, loaded from Meshes/<name>.msh and shared between vessels.
OAPIFUNC MESHHANDLE oapiLoadMeshGlobal(char* name);

// Scenario files. nextline gives the next line of the vessel's block (the
// buffer stays valid until the next call) and false at the block's END.
OAPIFUNC bool oapiReadScenario_nextline(FILEHANDLE scn, char*& line);
OAPIFUNC void oapiWriteScenario_string(FILEHANDLE scn, char* item, char* string);
OAPIFUNC void oapiWriteScenario_int(FILEHANDLE scn, char* item, int i);
OAPIFUNC void oapiWriteScenario_float(FILEHANDLE scn, char* item, double d);
OAPIFUNC void oapiWriteScenario_vec(FILEHANDLE scn, char* item, const VECTOR3& vec);

