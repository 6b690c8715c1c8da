// The VESSEL and VESSEL2 interface implemented on the host's vessel record.
// Handles given by a module are checked against the vessel's own lists, so
// a stale or foreign handle is ignored instead of followed.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "WorldInternal.h"
#include "karvohost/AttachmentKinematics.h"
#include "karvohost/Ephemeris.h"
#include "karvohost/Mesh.h"
#include "karvohost/OrbitalElements.h"
#include "karvohost/Propagator.h"
#include "karvohost/Orientation.h"
#include "karvohost/Scenario.h"
#include "karvohost/World.h"
#include "OrbiterAPI.h"
#include "VesselAPI.h"

using karvo::host::Attachment;
using karvo::host::Mat3;
using karvo::host::MeshData;
using karvo::host::Object;
using karvo::host::Propellant;
using karvo::host::Thruster;
using karvo::host::ThrusterGroup;
using karvo::host::toV3;
using karvo::host::toVec;
using karvo::host::Vec3;
using HostVessel = karvo::host::Vessel;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = 180.0 / kPi;

HostVessel& me(OBJHANDLE h) { return karvo::host::internal::vesselOf(h); }

// The vessel's own object behind a handle, or null for a null handle or one
// the vessel does not own (a stale or foreign handle touches nothing).
template <typename T, typename Handle>
T* findOwned(const std::vector<std::unique_ptr<T>>& owned, Handle h) {
    if (h == nullptr) return nullptr;
    for (const auto& p : owned)
        if (reinterpret_cast<Handle>(p.get()) == h) return p.get();
    return nullptr;
}

Thruster* findThruster(const HostVessel& v, THRUSTER_HANDLE h) { return findOwned(v.thrusters, h); }
ThrusterGroup* findGroup(const HostVessel& v, THGROUP_HANDLE h) { return findOwned(v.groups, h); }

karvo::host::Generation generationOf(const HostVessel& v) {
    return v.world != nullptr ? v.world->options().generation : karvo::host::kDefaultGeneration;
}

bool isUserType(int type) { return type >= THGROUP_USER; }
bool isRotationType(int type) { return type >= THGROUP_ATT_PITCHUP && type <= THGROUP_ATT_BANKRIGHT; }

// The group a type value names: the vessel's one group of a standard type
// (0..63); for a user type 64 + i the group in slot i in the current line,
// nothing in the legacy line (its user groups are known by handle only).
ThrusterGroup* groupOfType(const HostVessel& v, THGROUP_TYPE type) {
    if (type < 0) return nullptr;
    if (isUserType(type) && generationOf(v) == karvo::host::Generation::Legacy2016) return nullptr;
    for (const auto& g : v.groups)
        if (g->type == type) return g.get();
    return nullptr;
}

Propellant* findTank(const HostVessel& v, PROPELLANT_HANDLE h) { return findOwned(v.tanks, h); }
Attachment* findAttachment(const HostVessel& v, ATTACHMENTHANDLE h) { return findOwned(v.attachments, h); }

double clamp01(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

void setLevel(Thruster& t, double level) {
    t.level = clamp01(level);
    // A thruster on an empty tank cannot hold a setting.
    if (t.tank != nullptr && t.tank->mass <= 0.0) t.level = 0.0;
}

// Position and velocity of any object (bodies and vessels), global frame,
// as the interface shows them (during the post-step callbacks: at the start
// of the step).
Vec3 objectPos(const Object& o) { return karvo::host::internal::shownPos(o); }
Vec3 objectVel(const Object& o) { return karvo::host::internal::shownVel(o); }
double objectMass(const Object& o) {
    if (o.kind() == Object::Kind::Body) return static_cast<const karvo::host::Body&>(o).mass;
    return static_cast<const HostVessel&>(o).mass();
}

Object* refObject(const HostVessel& v, OBJHANDLE h) { return karvo::host::internal::objectOf(v.world, h); }

karvo::host::Body* earthOf(const HostVessel& v) { return v.world != nullptr ? &v.world->earth() : nullptr; }

Vec3 unitOr(const Vec3& v, const Vec3& fallback) {
    const double n = v.norm();
    return n > 0.0 ? Vec3(v / n) : fallback;
}

VESSEL2* callbacksOf(HostVessel& v) {
    if (v.iface == nullptr || v.iface->Version() < 2) return nullptr;
    return static_cast<VESSEL2*>(v.iface);
}

// --- Navigation modes ------------------------------------------------------

// Nested clbkNavMode calls run at once; this bounds how deep a module that
// keeps fighting the host can take them.
int g_navDepth = 0;
constexpr int kMaxNavDepth = 16;

struct NavDepthGuard {
    NavDepthGuard() { ++g_navDepth; }
    ~NavDepthGuard() { --g_navDepth; }
    NavDepthGuard(const NavDepthGuard&) = delete;
    NavDepthGuard& operator=(const NavDepthGuard&) = delete;
};

// Does switching on mode x switch off mode i? Modes 1..6 exclude one another,
// except that kill rotation leaves horizon level on.
bool excludes(int x, int i) {
    if (x < 1 || x > 6 || i < 1 || i > 6 || x == i) return false;
    return !(x == NAVMODE_KILLROT && i == NAVMODE_HLEVEL);
}

void notifyNav(HostVessel& v, int mode, bool on) {
    if (v.world == nullptr) return;
    for (auto* o : v.world->observers()) o->onNavMode(v, mode, on);
}

void callNav(HostVessel& v, int mode, bool on) {
    VESSEL2* cb = callbacksOf(v);
    if (cb == nullptr) return;
    if (v.world != nullptr) {
        karvo::host::World::CallScope scope(*v.world, v);
        cb->clbkNavMode(mode, on);
    } else {
        cb->clbkNavMode(mode, on);
    }
}

bool activateNav(HostVessel& v, int mode) {
    if (mode < 1 || mode > 7 || v.navmode[static_cast<std::size_t>(mode)]) return false;
    if (g_navDepth >= kMaxNavDepth) return false;
    NavDepthGuard guard;
    v.navmode[static_cast<std::size_t>(mode)] = true;
    notifyNav(v, mode, true);
    for (int i = 1; i <= 6; ++i) {
        // A nested call may have switched the new mode off again; then it
        // excludes nothing any more.
        if (!v.navmode[static_cast<std::size_t>(mode)]) break;
        if (!excludes(mode, i) || !v.navmode[static_cast<std::size_t>(i)]) continue;
        v.navmode[static_cast<std::size_t>(i)] = false;
        notifyNav(v, i, false);
        callNav(v, i, false);
    }
    if (v.navmode[static_cast<std::size_t>(mode)]) callNav(v, mode, true);
    return true;
}

bool deactivateNav(HostVessel& v, int mode) {
    if (mode < 1 || mode > 7 || !v.navmode[static_cast<std::size_t>(mode)]) return false;
    if (g_navDepth >= kMaxNavDepth) return false;
    NavDepthGuard guard;
    v.navmode[static_cast<std::size_t>(mode)] = false;
    notifyNav(v, mode, false);
    callNav(v, mode, false);
    return true;
}

}  // namespace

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

UINT VESSEL::AddMesh(MESHHANDLE hMesh, const VECTOR3* ofs) {
    HostVessel& v = me(hVessel_);
    karvo::host::MeshEntry e;
    const auto* m = reinterpret_cast<const MeshData*>(hMesh);
    e.mesh = m;
    if (m != nullptr) e.name = m->name;
    e.restart();
    if (ofs != nullptr) e.offset = toVec(*ofs);
    // Animations defined for this mesh index, also earlier, pose it.
    e.followAnimations(&v, v.meshes.size());
    v.meshes.push_back(std::move(e));
    return static_cast<UINT>(v.meshes.size() - 1);
}

UINT VESSEL::AddMesh(const char* meshname, const VECTOR3* ofs) {
    HostVessel& v = me(hVessel_);
    MESHHANDLE h = nullptr;
    if (meshname != nullptr && v.world != nullptr)
        h = reinterpret_cast<MESHHANDLE>(const_cast<MeshData*>(v.world->meshes().load(meshname)));
    const UINT idx = AddMesh(h, ofs);
    if (meshname != nullptr) v.meshes[idx].name = meshname;
    return idx;
}

void VESSEL::SetMeshVisibilityMode(UINT idx, WORD mode) {
    HostVessel& v = me(hVessel_);
    if (idx < v.meshes.size()) v.meshes[idx].visibility = mode;
}

// --- Propulsion -----------------------------------------------------------------

PROPELLANT_HANDLE VESSEL::CreatePropellantResource(double maxmass, double mass, double efficiency) {
    HostVessel& v = me(hVessel_);
    auto p = std::make_unique<Propellant>();
    p->maxMass = std::max(0.0, maxmass);
    p->mass = mass < 0.0 ? p->maxMass : std::min(mass, p->maxMass);
    p->efficiency = efficiency;
    v.tanks.push_back(std::move(p));
    return reinterpret_cast<PROPELLANT_HANDLE>(v.tanks.back().get());
}

double VESSEL::GetPropellantMass(PROPELLANT_HANDLE ph) const {
    const Propellant* p = findTank(me(hVessel_), ph);
    return p != nullptr ? p->mass : 0.0;
}

double VESSEL::GetPropellantMaxMass(PROPELLANT_HANDLE ph) const {
    const Propellant* p = findTank(me(hVessel_), ph);
    return p != nullptr ? p->maxMass : 0.0;
}

void VESSEL::SetPropellantMass(PROPELLANT_HANDLE ph, double mass) {
    HostVessel& v = me(hVessel_);
    Propellant* p = findTank(v, ph);
    if (p == nullptr) return;
    p->mass = std::max(mass, 0.0);  // a tank may be filled beyond its capacity
    if (p->mass <= 0.0)
        for (auto& t : v.thrusters)
            if (t->tank == p) t->level = 0.0;
}

PROPELLANT_HANDLE VESSEL::GetPropellantHandleByIndex(DWORD idx) const {
    const HostVessel& v = me(hVessel_);
    return idx < v.tanks.size() ? reinterpret_cast<PROPELLANT_HANDLE>(v.tanks[idx].get()) : nullptr;
}

DWORD VESSEL::GetPropellantCount() const { return static_cast<DWORD>(me(hVessel_).tanks.size()); }

double VESSEL::GetTotalPropellantMass() const { return me(hVessel_).propellantMass(); }

THRUSTER_HANDLE VESSEL::CreateThruster(const VECTOR3& pos, const VECTOR3& dir, double maxth0, PROPELLANT_HANDLE hp,
                                       double isp0, double isp_ref, double p_ref) {
    HostVessel& v = me(hVessel_);
    auto t = std::make_unique<Thruster>();
    t->pos = toVec(pos);
    t->dir = unitOr(toVec(dir), Vec3::Zero());
    t->maxThrust = maxth0;
    t->tank = findTank(v, hp);
    t->ispVacuum = isp0;
    t->ispRef = isp_ref > 0.0 ? isp_ref : isp0;
    t->pRef = p_ref;
    v.thrusters.push_back(std::move(t));
    return reinterpret_cast<THRUSTER_HANDLE>(v.thrusters.back().get());
}

void VESSEL::SetThrusterDir(THRUSTER_HANDLE th, const VECTOR3& dir) {
    if (Thruster* t = findThruster(me(hVessel_), th)) t->dir = t->misalignment * toVec(dir);
}

void VESSEL::GetThrusterDir(THRUSTER_HANDLE th, VECTOR3& dir) const {
    const Thruster* t = findThruster(me(hVessel_), th);
    dir = t != nullptr ? toV3(t->dir) : VECTOR3{0, 0, 0};
}

void VESSEL::GetThrusterRef(THRUSTER_HANDLE th, VECTOR3& pos) const {
    const Thruster* t = findThruster(me(hVessel_), th);
    pos = t != nullptr ? toV3(t->pos) : VECTOR3{0, 0, 0};
}

double VESSEL::GetThrusterLevel(THRUSTER_HANDLE th) const {
    const Thruster* t = findThruster(me(hVessel_), th);
    return t != nullptr ? t->level : 0.0;
}

void VESSEL::SetThrusterLevel(THRUSTER_HANDLE th, double level) {
    if (Thruster* t = findThruster(me(hVessel_), th)) setLevel(*t, level);
}

double VESSEL::GetThrusterMax0(THRUSTER_HANDLE th) const {
    const Thruster* t = findThruster(me(hVessel_), th);
    return t != nullptr ? t->maxThrust : 0.0;
}

DWORD VESSEL::GetThrusterCount() const { return static_cast<DWORD>(me(hVessel_).thrusters.size()); }

THRUSTER_HANDLE VESSEL::GetThrusterHandleByIndex(DWORD idx) const {
    const HostVessel& v = me(hVessel_);
    return idx < v.thrusters.size() ? reinterpret_cast<THRUSTER_HANDLE>(v.thrusters[idx].get()) : nullptr;
}

UINT VESSEL::AddExhaust(THRUSTER_HANDLE th, double lscale, double wscale, SURFHANDLE tex) {
    return AddExhaust(th, lscale, wscale, 0.0, tex);
}

UINT VESSEL::AddExhaust(THRUSTER_HANDLE th, double lscale, double wscale, double lofs, SURFHANDLE) {
    HostVessel& v = me(hVessel_);
    Thruster* t = findThruster(v, th);
    if (t == nullptr) return 0;
    UINT before = 0;
    for (const auto& x : v.thrusters) before += static_cast<UINT>(x->exhausts.size());
    t->exhausts.push_back({lscale, wscale, lofs});
    return before;
}

namespace {

// The test-only thruster dispersion of the world (if any) on the strongest
// member of a main group of a vessel of the class it names; once per thruster.
void disperseMainEngine(HostVessel& v, ThrusterGroup& g) {
    const karvo::host::World* world = karvo::host::World::active();
    if (world == nullptr || !world->options().thrusterDispersion || g.members.empty()) return;
    const auto& d = *world->options().thrusterDispersion;
    if (d.vesselClass.size() != v.className.size() ||
        !std::equal(d.vesselClass.begin(), d.vesselClass.end(), v.className.begin(),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return;
    Thruster* main = *std::max_element(g.members.begin(), g.members.end(),
                                       [](const Thruster* a, const Thruster* b) { return a->maxThrust < b->maxThrust; });
    if (main->dispersed) return;
    main->dispersed = true;
    main->maxThrust *= d.thrustScale;
    main->ispVacuum *= d.ispScale;
    main->ispRef *= d.ispScale;
    main->misalignment = (Eigen::AngleAxisd(d.misalignYaw_rad, Vec3::UnitY()) *
                          Eigen::AngleAxisd(d.misalignPitch_rad, Vec3::UnitX()))
                             .toRotationMatrix();
    main->dir = main->misalignment * main->dir;
}

}  // namespace

THGROUP_HANDLE VESSEL::CreateThrusterGroup(THRUSTER_HANDLE* th, int nt, THGROUP_TYPE thgt) {
    HostVessel& v = me(hVessel_);
    if (thgt < 0) return nullptr;
    std::vector<Thruster*> members;
    for (int i = 0; th != nullptr && i < nt; ++i)
        if (Thruster* t = findThruster(v, th[i])) members.push_back(t);
    // A type that already names a group gets new members, same handle.
    ThrusterGroup* g = groupOfType(v, thgt);
    if (g == nullptr) {
        v.groups.push_back(std::make_unique<ThrusterGroup>());
        g = v.groups.back().get();
        g->type = thgt;
    }
    g->members = std::move(members);
    g->maxMoment_Nm = isRotationType(thgt) ? karvo::host::largestAngularMoment(g->members) : 0.0;
    if (thgt == THGROUP_MAIN) disperseMainEngine(v, *g);
    return reinterpret_cast<THGROUP_HANDLE>(g);
}

namespace {

// A group type as the simulator's constants name it.
std::string groupTypeName(int type) {
    static const char* standard[] = {"main", "retro", "hover", "pitch up", "pitch down", "yaw left", "yaw right",
                                     "bank left", "bank right"};
    if (type >= 0 && type < static_cast<int>(std::size(standard)))
        return std::to_string(type) + " (" + standard[type] + ")";
    if (isUserType(type)) return std::to_string(type) + " (user)";
    return std::to_string(type);
}

int thrusterIndex(const HostVessel& v, const Thruster* t) {
    for (std::size_t i = 0; i < v.thrusters.size(); ++i)
        if (v.thrusters[i].get() == t) return static_cast<int>(i);
    return -1;
}

// One call that deletes thrusters: what the current line's check needs to
// name it.
struct DeletionCall {
    const char* call;
    int groupType;  // the group the call deletes, -1 for DelThruster
};

// Whether the current line would crash deleting thruster t now (the groups
// as they stand, the thrusters deleted before it in the same call gone);
// the first such deletion is kept on the world. `index` is t's index before
// the call.
void checkThrusterDeletion(HostVessel& v, const Thruster* t, int index, const DeletionCall& c) {
    if (generationOf(v) != karvo::host::Generation::Current2024 || v.world == nullptr) return;
    std::string reason;
    if (v.freedUserSlot) {
        reason = fmt::format(
            "the user group of type {} was deleted at T+{:.2f} s; the current line frees its slot but keeps it in "
            "the vessel's list of user groups, and deleting a thruster walks that list and dereferences the null slot",
            v.freedUserSlot->type, v.freedUserSlot->t_s);
    } else {
        for (const auto& g : v.groups) {
            if (g->members.empty() || g->members.back() != t) continue;
            reason = fmt::format(
                "thruster {} is the last member ({} of {}) of group type {}; the current line erases it inside its "
                "walk of that member list and steps on past the list's end",
                index, g->members.size(), g->members.size(), groupTypeName(g->type));
            break;
        }
    }
    if (reason.empty()) return;
    karvo::host::SimulatorFault f;
    f.call = c.call;
    f.vessel = v.name();
    f.thruster = index;
    f.groupType = c.groupType;
    f.t_s = v.world->simTime();
    f.mjd = v.world->mjd();
    f.reason = std::move(reason);
    v.world->reportSimulatorFault(std::move(f));
}

// Removes the thrusters from every group and from the vessel, one after the
// other as the simulator does, each checked before it goes.
void deleteThrusters(HostVessel& v, const std::vector<Thruster*>& doomed, const DeletionCall& c) {
    std::vector<int> indices;
    for (const Thruster* t : doomed) indices.push_back(thrusterIndex(v, t));
    for (std::size_t k = 0; k < doomed.size(); ++k) {
        Thruster* t = doomed[k];
        checkThrusterDeletion(v, t, indices[k], c);
        for (auto& g : v.groups) std::erase(g->members, t);
        std::erase_if(v.thrusters, [&](const auto& p) { return p.get() == t; });
    }
}

// A group without members is not deleted (false); the current line still
// frees a user group's slot. With delth the thrusters go while the group
// still stands, so its own last member is met as such; then the group.
bool deleteGroup(HostVessel& v, ThrusterGroup* g, bool delth, const char* call) {
    if (g == nullptr) return false;
    const bool empty = g->members.empty();
    const bool current = generationOf(v) == karvo::host::Generation::Current2024;
    if (empty && !(isUserType(g->type) && current)) return false;
    const int type = static_cast<int>(g->type);
    if (delth) deleteThrusters(v, std::vector<Thruster*>(g->members), DeletionCall{call, type});
    std::erase_if(v.groups, [&](const auto& p) { return p.get() == g; });
    if (current && isUserType(type) && !v.freedUserSlot)
        v.freedUserSlot = HostVessel::FreedUserSlot{type, v.world != nullptr ? v.world->simTime() : 0.0};
    return !empty;
}
}  // namespace

bool VESSEL::DelThruster(THRUSTER_HANDLE& th) {
    HostVessel& v = me(hVessel_);
    Thruster* t = findThruster(v, th);
    if (t == nullptr) return false;
    deleteThrusters(v, {t}, DeletionCall{"DelThruster", -1});
    th = nullptr;
    return true;
}

bool VESSEL::DelThrusterGroup(THGROUP_HANDLE thg, bool delth) {
    HostVessel& v = me(hVessel_);
    return deleteGroup(v, findGroup(v, thg), delth,
                       delth ? "DelThrusterGroup(handle, true)" : "DelThrusterGroup(handle, false)");
}

bool VESSEL::DelThrusterGroup(THGROUP_HANDLE& thg, THGROUP_TYPE thgt, bool delth) {
    HostVessel& v = me(hVessel_);
    ThrusterGroup* g = findGroup(v, thg);
    if (generationOf(v) == karvo::host::Generation::Legacy2016) {
        // A user group is known by its handle whatever user type is given; a
        // standard one must be the vessel's group of that type. The caller's
        // handle is cleared in any case.
        const bool named = g != nullptr && (isUserType(thgt) ? isUserType(g->type) : g == groupOfType(v, thgt));
        const bool deleted = named && deleteGroup(v, g, delth, "DelThrusterGroup(handle, type, true)");
        thg = nullptr;
        return deleted;
    }
    // Current line: the handle must be the group the type names; the
    // thrusters stay and the caller's handle is left as it was.
    if (g == nullptr || g != groupOfType(v, thgt)) return false;
    return deleteGroup(v, g, false, "DelThrusterGroup(handle, type, false)");
}

THGROUP_HANDLE VESSEL::GetThrusterGroupHandle(THGROUP_TYPE thgt) const {
    return reinterpret_cast<THGROUP_HANDLE>(groupOfType(me(hVessel_), thgt));
}

namespace {
double meanLevel(const ThrusterGroup* g) {
    if (g == nullptr || g->members.empty()) return 0.0;
    double sum = 0.0;
    for (const Thruster* t : g->members) sum += t->level;
    return sum / static_cast<double>(g->members.size());
}
void setGroupLevel(ThrusterGroup* g, double level) {
    if (g == nullptr) return;
    for (Thruster* t : g->members) setLevel(*t, level);
}
}  // namespace

double VESSEL::GetThrusterGroupLevel(THGROUP_HANDLE thg) const { return meanLevel(findGroup(me(hVessel_), thg)); }

double VESSEL::GetThrusterGroupLevel(THGROUP_TYPE thgt) const {
    return meanLevel(groupOfType(me(hVessel_), thgt));
}

void VESSEL::SetThrusterGroupLevel(THGROUP_HANDLE thg, double level) {
    setGroupLevel(findGroup(me(hVessel_), thg), level);
}

void VESSEL::SetThrusterGroupLevel(THGROUP_TYPE thgt, double level) {
    setGroupLevel(groupOfType(me(hVessel_), thgt), level);
}

double VESSEL::GetManualControlLevel(THGROUP_TYPE thgt, DWORD mode, DWORD) const {
    // The pilot's input reaches every vessel that asks. In the vessel's own
    // attitude mode, rotation types read only in rotation mode and
    // translation types only in linear mode.
    const HostVessel& v = me(hVessel_);
    if (v.world == nullptr) return 0.0;
    const int t = static_cast<int>(thgt);
    if (mode == MANCTRL_ATTMODE) {
        const bool rotation = isRotationType(t);
        const bool translation = t >= karvo::host::kFirstTranslationType && t <= karvo::host::kLastTranslationType;
        if (rotation && v.attitudeMode != karvo::host::kAttitudeModeRotation) return 0.0;
        if (translation && v.attitudeMode != karvo::host::kAttitudeModeLinear) return 0.0;
    }
    return v.world->rotationInput(thgt);
}

int VESSEL::GetAttitudeMode() const { return me(hVessel_).attitudeMode; }

bool VESSEL::SetAttitudeMode(int mode) const {
    if (mode < karvo::host::kAttitudeModeOff || mode > karvo::host::kAttitudeModeLinear) return false;
    me(hVessel_).attitudeMode = mode;
    return true;
}

int VESSEL::ToggleAttitudeMode() const {
    HostVessel& v = me(hVessel_);
    return v.world != nullptr ? v.world->toggleAttitudeMode(v) : v.attitudeMode;
}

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

double VESSEL::GetBank() const { return karvo::host::bankAngle(radialInVesselFrame(me(hVessel_))); }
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

bool VESSEL::GetNavmodeState(int mode) const {
    if (mode < 1 || mode > 7) return false;
    return me(hVessel_).navmode[static_cast<std::size_t>(mode)];
}

// --- Other objects ----------------------------------------------------------------

ATTACHMENTHANDLE VESSEL::CreateAttachment(bool toparent, const VECTOR3& pos, const VECTOR3& dir, const VECTOR3& rot,
                                          const char* id, bool loose) {
    HostVessel& v = me(hVessel_);
    auto a = std::make_unique<Attachment>();
    a->owner = &v;
    a->toParent = toparent;
    a->pos = toVec(pos);
    a->dir = unitOr(toVec(dir), Vec3(0, 0, 1));
    a->rot = unitOr(toVec(rot), Vec3(1, 0, 0));
    if (id != nullptr) a->id = std::string(id, strnlen(id, 7));
    a->loose = loose;
    v.attachments.push_back(std::move(a));
    return reinterpret_cast<ATTACHMENTHANDLE>(v.attachments.back().get());
}

bool VESSEL::AttachChild(OBJHANDLE child, ATTACHMENTHANDLE attachment, ATTACHMENTHANDLE child_attachment) {
    HostVessel& parent = me(hVessel_);
    Object* obj = refObject(parent, child);
    if (obj == nullptr || obj->kind() != Object::Kind::Vessel || obj == &parent) return false;
    HostVessel& c = static_cast<HostVessel&>(*obj);
    Attachment* pp = findAttachment(parent, attachment);
    Attachment* cp = findAttachment(c, child_attachment);
    if (pp == nullptr || cp == nullptr) return false;
    if (pp->toParent || !cp->toParent) return false;         // wrong kinds
    if (pp->peer != nullptr && pp->peer != cp) return false;  // holds another child
    for (const HostVessel* a = &parent; a != nullptr; a = a->parent())
        if (a == &c) return false;  // would close a loop
    // A child that has a parent already moves to the new one.
    if (Attachment* held = c.parentAttachment()) {
        HostVessel& oldParent = *held->peer->owner;
        held->peer->peer = nullptr;
        held->peer = nullptr;
        if (parent.world != nullptr)
            for (auto* o : parent.world->observers()) o->onDetach(oldParent, c);
    }
    pp->peer = cp;
    cp->peer = pp;
    karvo::host::placeChild(parent, *pp, c, *cp);
    if (parent.world != nullptr)
        for (auto* o : parent.world->observers()) o->onAttach(parent, c);
    return true;
}

bool VESSEL::DetachChild(ATTACHMENTHANDLE attachment, double vel) {
    HostVessel& parent = me(hVessel_);
    Attachment* pp = findAttachment(parent, attachment);
    if (pp == nullptr || pp->toParent || pp->peer == nullptr) return false;
    Attachment* cp = pp->peer;
    HostVessel& c = *cp->owner;
    karvo::host::releaseChild(parent, *pp, c, *cp, vel);
    pp->peer = nullptr;
    cp->peer = nullptr;
    // Released during the post-step callbacks, the child went back to its
    // start-of-step place: what it holds goes with it.
    if (c.stepStart) karvo::host::placeChildrenOn(c);
    if (parent.world != nullptr)
        for (auto* o : parent.world->observers()) o->onDetach(parent, c);
    return true;
}

DWORD VESSEL::AttachmentCount(bool toparent) const {
    DWORD n = 0;
    for (const auto& a : me(hVessel_).attachments)
        if (a->toParent == toparent) ++n;
    return n;
}

ATTACHMENTHANDLE VESSEL::GetAttachmentHandle(bool toparent, DWORD i) const {
    for (const auto& a : me(hVessel_).attachments) {
        if (a->toParent != toparent) continue;
        if (i == 0) return reinterpret_cast<ATTACHMENTHANDLE>(a.get());
        --i;
    }
    return nullptr;
}

OBJHANDLE VESSEL::GetAttachmentStatus(ATTACHMENTHANDLE attachment) const {
    const Attachment* a = findAttachment(me(hVessel_), attachment);
    if (a == nullptr || a->peer == nullptr) return nullptr;
    return a->peer->owner->handle();
}

const char* VESSEL::GetAttachmentId(ATTACHMENTHANDLE attachment) const {
    const Attachment* a = findAttachment(me(hVessel_), attachment);
    return a != nullptr ? a->id.c_str() : "";
}

void VESSEL::GetAttachmentParams(ATTACHMENTHANDLE attachment, VECTOR3& pos, VECTOR3& dir, VECTOR3& rot) const {
    const Attachment* a = findAttachment(me(hVessel_), attachment);
    if (a == nullptr) {
        pos = dir = rot = VECTOR3{0, 0, 0};
        return;
    }
    pos = toV3(a->pos);
    dir = toV3(a->dir);
    rot = toV3(a->rot);
}

void VESSEL::AddForce(const VECTOR3& F, const VECTOR3& r) { me(hVessel_).addedForces.emplace_back(toVec(F), toVec(r)); }

// --- Presentation and modes ------------------------------------------------------------

bool VESSEL::ActivateNavmode(int mode) { return activateNav(me(hVessel_), mode); }
bool VESSEL::DeactivateNavmode(int mode) { return deactivateNav(me(hVessel_), mode); }

bool VESSEL::ToggleNavmode(int mode) {
    HostVessel& v = me(hVessel_);
    if (mode < 1 || mode > 7) return false;
    return v.navmode[static_cast<std::size_t>(mode)] ? deactivateNav(v, mode) : activateNav(v, mode);
}

void VESSEL::SetCameraOffset(const VECTOR3& co) { me(hVessel_).cameraOffset = toVec(co); }
void VESSEL::GetCameraOffset(VECTOR3& co) const { co = toV3(me(hVessel_).cameraOffset); }
void VESSEL::SetCameraDefaultDirection(const VECTOR3& cd) {
    me(hVessel_).cameraDirection = unitOr(toVec(cd), Vec3(0, 0, 1));
}
void VESSEL::GetCameraDefaultDirection(VECTOR3& cd) const { cd = toV3(me(hVessel_).cameraDirection); }

// --- Meshes: group transforms and animations --------------------------------------

bool VESSEL::MeshgroupTransform(VISHANDLE vis, const MESHGROUP_TRANSFORM& mt) const {
    HostVessel& v = me(hVessel_);
    // The current line no longer moves mesh groups this way (it returns
    // false and does nothing); animations work in both lines.
    if (generationOf(v) == karvo::host::Generation::Current2024) return false;
    if (vis == nullptr || vis != v.visual) return false;
    if (mt.nmesh < 0 || static_cast<std::size_t>(mt.nmesh) >= v.meshes.size()) return false;
    karvo::host::MeshEntry& e = v.meshes[static_cast<std::size_t>(mt.nmesh)];
    if (e.mesh == nullptr || mt.ngrp < 0 || static_cast<std::size_t>(mt.ngrp) >= e.mesh->groups.size()) return false;
    const auto group = static_cast<std::size_t>(mt.ngrp);
    switch (mt.transform) {
        case MESHGROUP_TRANSFORM::ROTATE: {
            const Vec3 axis = toVec(mt.P.rotparam.axis);
            if (axis.norm() == 0.0) return false;
            const double a = static_cast<double>(mt.P.rotparam.angle);
            const Vec3 ref = toVec(mt.P.rotparam.ref);
            return e.moveGroup(group, karvo::host::GroupMotion::rotation(ref, axis.normalized(), a));
        }
        case MESHGROUP_TRANSFORM::TRANSLATE:
            return e.moveGroup(group, karvo::host::GroupMotion::translation(toVec(mt.P.transparam.shift)));
        case MESHGROUP_TRANSFORM::SCALE:
            return e.moveGroup(group, karvo::host::GroupMotion::scaling(toVec(mt.P.scaleparam.scale)));
    }
    return false;
}

UINT VESSEL::CreateAnimation(double initial_state) const {
    HostVessel& v = me(hVessel_);
    karvo::host::Animation a;
    // A non-finite state would poison every pose computed from it.
    a.initialState = std::isfinite(initial_state) ? initial_state : 0.0;
    a.state = a.initialState;
    v.animations.push_back(std::move(a));
    return static_cast<UINT>(v.animations.size() - 1);
}

ANIMATIONCOMPONENT_HANDLE VESSEL::AddAnimationComponent(UINT anim, double state0, double state1,
                                                        MGROUP_TRANSFORM* trans,
                                                        ANIMATIONCOMPONENT_HANDLE parent) const {
    HostVessel& v = me(hVessel_);
    if (anim >= v.animations.size() || trans == nullptr) return nullptr;
    // A parent must be a component of this vessel (of any of its animations).
    const karvo::host::AnimationComponent* parentComponent = nullptr;
    if (parent != nullptr) {
        for (const auto& a : v.animations)
            for (const auto& c : a.components)
                if (static_cast<const void*>(c.get()) == parent) parentComponent = c.get();
        if (parentComponent == nullptr) return nullptr;
    }
    auto c = karvo::host::makeAnimationComponent(anim, state0, state1, *trans, parentComponent);
    if (!c) return nullptr;
    ANIMATIONCOMPONENT_HANDLE h = c.get();
    v.animations[anim].components.push_back(std::move(c));
    ++v.animationChanges;  // the animation may already stand away from its initial state
    return h;
}

bool VESSEL::SetAnimation(UINT anim, double state) const {
    HostVessel& v = me(hVessel_);
    if (anim >= v.animations.size() || !std::isfinite(state)) return false;
    karvo::host::Animation& a = v.animations[anim];
    if (a.state == state) return true;
    a.state = state;
    // Meshes re-pose when they are next read.
    if (!a.components.empty()) ++v.animationChanges;
    return true;
}

double VESSEL::GetAnimation(UINT anim) const {
    const HostVessel& v = me(hVessel_);
    return anim < v.animations.size() ? v.animations[anim].state : 0.0;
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

namespace karvo::host::internal {

double recordApoapsis(Vessel& v) {
    const Body* e = v.world != nullptr ? &v.world->earth() : nullptr;
    if (v.lastBoundState) {
        const Vessel::BoundState b = *v.lastBoundState;
        v.lastBoundState.reset();
        if (const auto ap = apoapsisDistance(b.r, b.v, b.mu)) v.lastClosedApDist = *ap;
    }
    if (e == nullptr) return v.lastClosedApDist;
    if (const auto ap = apoapsisDistance(v.pos - e->pos, v.vel - e->vel, constants::G * e->mass))
        v.lastClosedApDist = *ap;
    return v.lastClosedApDist;
}

void noteBoundState(Vessel& v) {
    const Body* e = v.world != nullptr ? &v.world->earth() : nullptr;
    if (e == nullptr) return;
    const Vec3 r = v.pos - e->pos, u = v.vel - e->vel;
    const double mu = constants::G * e->mass;
    const double rm = r.norm();
    // The energy test of apoapsisDistance: only a bound state can have an
    // apoapsis; the apoapsis itself is worked out when someone asks.
    if (!(rm > 0.0) || !(mu > 0.0) || !(0.5 * u.squaredNorm() - mu / rm < 0.0)) return;
    v.lastBoundState = Vessel::BoundState{r, u, mu};
}

}  // namespace karvo::host::internal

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
