// The VESSEL and VESSEL2 interface implemented on the host's vessel record:
// the vessel's identity and physical definition, its scenario lines, and the
// host's VESSEL2 defaults. The other parts of the interface are in
// VesselApi_*.cpp (propulsion, state, attachments, visuals, navigation modes).
// Handles given by a module are checked against the vessel's own lists, so
// a stale or foreign handle is ignored instead of followed.
#include "VesselApiInternal.h"
#include "WorldInternal.h"
#include "karvohost/Scenario.h"
#include "karvohost/ScenarioFile.h"
#include "karvohost/World.h"
#include "OrbiterAPI.h"
#include "VesselAPI.h"

using karvo::host::toV3;
using karvo::host::toVec;
using karvo::host::Vec3;
using karvo::host::vesselapi::me;
using HostVessel = karvo::host::Vessel;

// ===========================================================================
// VESSEL

VESSEL::VESSEL(OBJHANDLE hVessel, int fmodel) : hVessel_(hVessel), flightModel_(fmodel) {}

VESSEL::~VESSEL() = default;

OBJHANDLE VESSEL::GetHandle() const { return hVessel_; }
const char* VESSEL::GetName() const { return me(hVessel_).name().c_str(); }
const char* VESSEL::GetClassName() const { return me(hVessel_).className.c_str(); }
int VESSEL::GetFlightModel() const { return flightModel_; }

// --- Definition ---------------------------------------------------------------

void VESSEL::SetSize(double size) { me(hVessel_).size = size; }
double VESSEL::GetSize() const { return me(hVessel_).size; }
void VESSEL::SetEmptyMass(double emass) { me(hVessel_).emptyMass = emass; }
double VESSEL::GetEmptyMass() const { return me(hVessel_).emptyMass; }
void VESSEL::SetCrossSections(const VECTOR3& cs) { me(hVessel_).crossSections = toVec(cs); }
void VESSEL::SetLiftCoeffFunc(LiftCoeffFunc) {}  // vacuum only: no lift
void VESSEL::SetSurfaceFrictionCoeff(double mu_lng, double mu_lat) {
    me(hVessel_).frictionLng = mu_lng;
    me(hVessel_).frictionLat = mu_lat;
}
void VESSEL::SetPMI(const VECTOR3& pmi) { me(hVessel_).pmi = toVec(pmi); }
void VESSEL::GetPMI(VECTOR3& pmi) const { pmi = toV3(me(hVessel_).pmi); }
void VESSEL::SetPitchMomentScale(double scale) { me(hVessel_).pitchMomentScale = scale; }
void VESSEL::SetBankMomentScale(double scale) { me(hVessel_).bankMomentScale = scale; }
void VESSEL::SetRotDrag(const VECTOR3& rd) { me(hVessel_).rotDrag = toVec(rd); }
void VESSEL::SetCW(double cw_z_pos, double cw_z_neg, double cw_x, double cw_y) {
    me(hVessel_).cw = {cw_z_pos, cw_z_neg, cw_x, cw_y};
}
void VESSEL::SetTouchdownPoints(const VECTOR3& pt1, const VECTOR3& pt2, const VECTOR3& pt3) {
    me(hVessel_).touchdown = {toVec(pt1), toVec(pt2), toVec(pt3)};
}

void VESSEL::ShiftCG(const VECTOR3& shift) {
    HostVessel& v = me(hVessel_);
    const Vec3 s = toVec(shift);
    for (auto& m : v.meshes) m.offset -= s;
    for (auto& t : v.thrusters) t->pos -= s;
    for (auto& a : v.attachments) a->pos -= s;
    v.cameraOffset -= s;
    v.pos += v.R * s;
    // The velocity is kept as it was (the new origin does not take the
    // rotational velocity of the point s).
    if (v.stepStart) v.stepStart->pos += v.stepStart->R * s;
}

// --- Scenario ----------------------------------------------------------------------------

void VESSEL::SaveDefaultState(FILEHANDLE scn) const {
    auto* w = scn != nullptr ? karvo::host::ScenarioFile::fromHandle(scn)->asWriter() : nullptr;
    if (w == nullptr || !w->takesStandardLines()) return;
    karvo::host::internal::writeStandardState(me(hVessel_), *w);
}

void VESSEL::ParseScenarioLineEx(char* line, void* status) const {
    if (line == nullptr) return;
    HostVessel& v = me(hVessel_);
    if (status != nullptr) {
        auto* st = static_cast<karvo::host::StandardState*>(status);
        st->parseOrNote(line, st->reader != nullptr ? st->reader->currentLine() : 0, v.name());
        return;
    }
    // Without a status record the line takes effect at once.
    karvo::host::StandardState st;
    st.fileName = "<line>";
    if (!st.parseLine(line, 0)) return;
    if (st.errorLine != 0 || !st.error.empty()) return;
    karvo::host::internal::applyStandardState(v, st);
}

// ===========================================================================
// VESSEL2: the host's defaults

VESSEL2::VESSEL2(OBJHANDLE hVessel, int fmodel) : VESSEL(hVessel, fmodel) {}
VESSEL2::~VESSEL2() = default;

void VESSEL2::clbkSetClassCaps(FILEHANDLE) {}
void VESSEL2::clbkSaveState(FILEHANDLE scn) { SaveDefaultState(scn); }
void VESSEL2::clbkLoadStateEx(FILEHANDLE scn, void* status) {
    char* line = nullptr;
    while (oapiReadScenario_nextline(scn, line)) ParseScenarioLineEx(line, status);
}
void VESSEL2::clbkPostCreation() {}
void VESSEL2::clbkPreStep(double, double, double) {}
void VESSEL2::clbkPostStep(double, double, double) {}
void VESSEL2::clbkVisualCreated(VISHANDLE, int) {}
void VESSEL2::clbkVisualDestroyed(VISHANDLE, int) {}
void VESSEL2::clbkNavMode(int, bool) {}
int VESSEL2::clbkConsumeDirectKey(char*) { return 0; }
int VESSEL2::clbkConsumeBufferedKey(DWORD, bool, char*) { return 0; }
bool VESSEL2::clbkLoadGenericCockpit() { return false; }
int VESSEL2::clbkGeneric(int, int, void*) { return 0; }
