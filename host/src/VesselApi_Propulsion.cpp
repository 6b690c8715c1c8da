// The vessel interface's propulsion: propellant resources, thrusters and
// their exhausts, thruster groups (and deleting them as each simulator line
// does), group and manual control levels, and the attitude control mode.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "VesselApiInternal.h"
#include "WorldInternal.h"
#include "karvohost/World.h"
#include "OrbiterAPI.h"
#include "VesselAPI.h"

using karvo::host::Propellant;
using karvo::host::Thruster;
using karvo::host::ThrusterGroup;
using karvo::host::toV3;
using karvo::host::toVec;
using karvo::host::Vec3;
using karvo::host::vesselapi::findOwned;
using karvo::host::vesselapi::generationOf;
using karvo::host::vesselapi::me;
using karvo::host::vesselapi::unitOr;
using HostVessel = karvo::host::Vessel;

namespace {

Thruster* findThruster(const HostVessel& v, THRUSTER_HANDLE h) { return findOwned(v.thrusters, h); }
ThrusterGroup* findGroup(const HostVessel& v, THGROUP_HANDLE h) { return findOwned(v.groups, h); }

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

double clamp01(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

void setLevel(Thruster& t, double level) {
    t.level = clamp01(level);
    // A thruster on an empty tank cannot hold a setting.
    if (t.tank != nullptr && t.tank->mass <= 0.0) t.level = 0.0;
}

}  // namespace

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
    ++v.groupChanges;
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
    ++v.groupChanges;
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
        ++v.groupChanges;
    }
}

// A standard group is never freed: it is emptied and stays where it was,
// its handle valid (false when it had no members). A user group is removed:
// in the legacy line always, and that returns true; in the current line one
// without members returns false but its slot is still freed. With delth the
// thrusters go while the group still stands, so its own last member is met
// as such; then the group.
bool deleteGroup(HostVessel& v, ThrusterGroup* g, bool delth, const char* call) {
    if (g == nullptr) return false;
    const bool empty = g->members.empty();
    const bool current = generationOf(v) == karvo::host::Generation::Current2024;
    const int type = static_cast<int>(g->type);
    if (!isUserType(type)) {
        if (empty) return false;
        if (delth) deleteThrusters(v, std::vector<Thruster*>(g->members), DeletionCall{call, type});
        g->members.clear();
        ++v.groupChanges;
        return true;
    }
    if (delth) deleteThrusters(v, std::vector<Thruster*>(g->members), DeletionCall{call, type});
    std::erase_if(v.groups, [&](const auto& p) { return p.get() == g; });
    ++v.groupChanges;
    if (!current) return true;
    if (!v.freedUserSlot)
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

namespace {
// What the legacy line answers for a user type: a pointer that is no group
// (never one CreateThrusterGroup returned; no call here takes it for one).
char notAGroup[1];
}  // namespace

THGROUP_HANDLE VESSEL::GetThrusterGroupHandle(THGROUP_TYPE thgt) const {
    HostVessel& v = me(hVessel_);
    if (thgt < 0) return nullptr;
    if (isUserType(thgt)) {
        if (generationOf(v) == karvo::host::Generation::Legacy2016) return reinterpret_cast<THGROUP_HANDLE>(notAGroup);
        return reinterpret_cast<THGROUP_HANDLE>(groupOfType(v, thgt));
    }
    // The simulator holds every standard group from the start: the handle
    // of a standard type is never null, members or not.
    ThrusterGroup* g = groupOfType(v, thgt);
    if (g == nullptr) {
        v.groups.push_back(std::make_unique<ThrusterGroup>());
        g = v.groups.back().get();
        g->type = thgt;
        ++v.groupChanges;
    }
    return reinterpret_cast<THGROUP_HANDLE>(g);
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
