// The vessel interface's state: mass, apsides, orbital elements, position,
// velocity and orientation (as shown during the post-step callbacks: those
// at the start of the step), the status record, and the forces a module adds.
#include "VesselApiInternal.h"
#include "WorldInternal.h"
#include "karvohost/Ephemeris.h"
#include "karvohost/OrbitalElements.h"
#include "karvohost/Orientation.h"
#include "karvohost/World.h"
#include "OrbiterAPI.h"
#include "VesselAPI.h"

using karvo::host::Mat3;
using karvo::host::Object;
using karvo::host::toV3;
using karvo::host::toVec;
using karvo::host::Vec3;
using karvo::host::vesselapi::me;
using karvo::host::vesselapi::refObject;
using karvo::host::vesselapi::unitOr;
using HostVessel = karvo::host::Vessel;

namespace {

// Position and velocity of any object (bodies and vessels), global frame,
// as the interface shows them (during the post-step callbacks: at the start
// of the step).
Vec3 objectPos(const Object& o) { return karvo::host::internal::shownPos(o); }
Vec3 objectVel(const Object& o) { return karvo::host::internal::shownVel(o); }
double objectMass(const Object& o) {
    if (o.kind() == Object::Kind::Body) return static_cast<const karvo::host::Body&>(o).mass;
    return static_cast<const HostVessel&>(o).mass();
}

karvo::host::Body* earthOf(const HostVessel& v) { return v.world != nullptr ? &v.world->earth() : nullptr; }

}  // namespace

// --- State ----------------------------------------------------------------------

double VESSEL::GetMass() const { return me(hVessel_).mass(); }

OBJHANDLE VESSEL::GetApDist(double& apdist) const {
    HostVessel& v = me(hVessel_);
    karvo::host::Body* e = earthOf(v);
    apdist = 0.0;
    if (e == nullptr) return nullptr;
    apdist = karvo::host::internal::recordApoapsis(v);
    return e->handle();
}

OBJHANDLE VESSEL::GetPeDist(double& pedist) const {
    const HostVessel& v = me(hVessel_);
    karvo::host::Body* e = earthOf(v);
    pedist = 0.0;
    if (e == nullptr) return nullptr;
    ELEMENTS el{};
    ORBITPARAM prm{};
    karvo::host::computeElements(v.pos - e->pos, v.vel - e->vel, karvo::host::constants::G * e->mass, FRAME_ECL, el,
                                 &prm);
    pedist = prm.PeD;
    return e->handle();
}

OBJHANDLE VESSEL::GetGravityRef() const {
    karvo::host::Body* e = earthOf(me(hVessel_));
    return e != nullptr ? e->handle() : nullptr;
}

bool VESSEL::GetElements(OBJHANDLE hRef, ELEMENTS& el, ORBITPARAM* prm, double, int frame) const {
    const HostVessel& v = me(hVessel_);
    Object* ref = hRef != nullptr ? refObject(v, hRef) : earthOf(v);
    if (ref == nullptr || ref == &v) return false;
    // The date of the state shown (the start of the step during the
    // post-step callbacks) orients the equator of date.
    double mjd = karvo::host::constants::mjdJ2000;
    if (v.world != nullptr) mjd = v.world->mjd() - (v.stepStart ? v.world->lastStep() / 86400.0 : 0.0);
    karvo::host::computeElements(v.shownPos() - objectPos(*ref), v.shownVel() - objectVel(*ref),
                                 karvo::host::constants::G * objectMass(*ref), frame, el, prm, 0.0, mjd);
    return true;
}

void VESSEL::GetGlobalPos(VECTOR3& pos) const { pos = toV3(me(hVessel_).shownPos()); }
void VESSEL::GetGlobalVel(VECTOR3& vel) const { vel = toV3(me(hVessel_).shownVel()); }

void VESSEL::GetRelativePos(OBJHANDLE hRef, VECTOR3& pos) const {
    const HostVessel& v = me(hVessel_);
    const Object* ref = refObject(v, hRef);
    pos = toV3(ref != nullptr ? Vec3(v.shownPos() - objectPos(*ref)) : v.shownPos());
}

void VESSEL::GetRelativeVel(OBJHANDLE hRef, VECTOR3& vel) const {
    const HostVessel& v = me(hVessel_);
    const Object* ref = refObject(v, hRef);
    vel = toV3(ref != nullptr ? Vec3(v.shownVel() - objectVel(*ref)) : v.shownVel());
}

void VESSEL::GetAngularVel(VECTOR3& avel) const { avel = toV3(me(hVessel_).shownOmega()); }
void VESSEL::SetAngularVel(const VECTOR3& avel) {
    HostVessel& v = me(hVessel_);
    v.omega = toVec(avel);
    if (v.stepStart) v.stepStart->omega = v.omega;
}
void VESSEL::GetGlobalOrientation(VECTOR3& arot) const {
    arot = toV3(karvo::host::arotFromRotation(me(hVessel_).shownR()));
}

void VESSEL::GetRotationMatrix(MATRIX3& R) const {
    const Mat3& m = me(hVessel_).shownR();
    R = MATRIX3{m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), m(2, 0), m(2, 1), m(2, 2)};
}

void VESSEL::Local2Global(const VECTOR3& local, VECTOR3& global) const {
    const HostVessel& v = me(hVessel_);
    global = toV3(v.shownR() * toVec(local) + v.shownPos());
}

void VESSEL::Global2Local(const VECTOR3& global, VECTOR3& local) const {
    const HostVessel& v = me(hVessel_);
    local = toV3(v.shownR().transpose() * (toVec(global) - v.shownPos()));
}

namespace {
// Unit vector from the Earth's centre to the vessel, vessel frame.
Vec3 radialInVesselFrame(const HostVessel& v) {
    const karvo::host::Body* e = earthOf(v);
    const Vec3 r = v.pos - (e != nullptr ? e->pos : Vec3::Zero());
    return unitOr(Vec3(v.R.transpose() * r), Vec3(0, 1, 0));
}
}  // namespace

double VESSEL::GetBank() const {
    // Asked by the module during the step and by observers after it, of the
    // same state: worked out again only when R, the position or the Earth's
    // position differ in a bit from those of the last answer.
    const HostVessel& v = me(hVessel_);
    const karvo::host::Body* e = earthOf(v);
    const Vec3 earthPos = e != nullptr ? e->pos : Vec3(Vec3::Zero());
    HostVessel::BankAsRead& last = v.bankAsRead;
    if (!last.valid || !karvo::host::sameBits(last.R, v.R) || !karvo::host::sameBits(last.pos, v.pos) ||
        !karvo::host::sameBits(last.earthPos, earthPos)) {
        last.R = v.R;
        last.pos = v.pos;
        last.earthPos = earthPos;
        last.bank = karvo::host::bankAngle(radialInVesselFrame(v));
        last.valid = true;
    }
    return last.bank;
}

double VESSEL::GetPitch() const { return karvo::host::pitchAngle(radialInVesselFrame(me(hVessel_))); }

void VESSEL::GetStatusEx(void* status) const {
    if (status == nullptr) return;
    const HostVessel& v = me(hVessel_);
    auto* st = static_cast<VESSELSTATUS2*>(status);
    Object* ref = v.gravityRef != nullptr ? v.gravityRef : earthOf(v);
    st->version = 2;
    st->flag = 0;
    st->rbody = ref != nullptr ? ref->handle() : nullptr;
    st->status = v.status;
    st->rpos = toV3(ref != nullptr ? Vec3(v.shownPos() - objectPos(*ref)) : v.shownPos());
    st->rvel = toV3(ref != nullptr ? Vec3(v.shownVel() - objectVel(*ref)) : v.shownVel());
    st->vrot = toV3(v.shownOmega());
    st->arot = toV3(karvo::host::arotFromRotation(v.shownR()));
}

bool VESSEL::GetEnableFocus() const { return me(hVessel_).enableFocus; }
void VESSEL::SetEnableFocus(bool enable) { me(hVessel_).enableFocus = enable; }

// --- Forces -------------------------------------------------------------------------

void VESSEL::AddForce(const VECTOR3& F, const VECTOR3& r) { me(hVessel_).addedForces.emplace_back(toVec(F), toVec(r)); }

namespace karvo::host::internal {

double recordApoapsis(Vessel& v) {
    const Body* e = v.world != nullptr ? &v.world->earth() : nullptr;
    // A closed orbit now gives the answer; the last bound state of a step
    // is needed only while the orbit is open (or there is no Earth).
    std::optional<double> now;
    if (e != nullptr) now = apoapsisDistance(v.pos - e->pos, v.vel - e->vel, constants::G * e->mass);
    if (!now && v.lastBoundState) {
        const Vessel::BoundState& b = *v.lastBoundState;
        if (const auto ap = apoapsisDistance(b.r, b.v, b.mu)) v.lastClosedApDist = *ap;
    }
    v.lastBoundState.reset();
    if (now) v.lastClosedApDist = *now;
    return v.lastClosedApDist;
}

void noteBoundState(Vessel& v, const Body& earth) {
    const Vec3 r = v.pos - earth.pos, u = v.vel - earth.vel;
    const double mu = constants::G * earth.mass;
    const double rm = r.norm();
    // The energy test of apoapsisDistance: only a bound state can have an
    // apoapsis; the apoapsis itself is worked out when someone asks.
    if (!(rm > 0.0) || !(mu > 0.0) || !(0.5 * u.squaredNorm() - mu / rm < 0.0)) return;
    Vessel::BoundState& kept = v.lastBoundState.keep();
    kept.r = r;
    kept.v = u;
    kept.mu = mu;
}

}  // namespace karvo::host::internal
