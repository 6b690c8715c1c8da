// The host's record of one vessel: its definition (what the class and the
// module set), its propulsion, attachments and meshes, and its kinematic
// state. The VESSEL interface methods read and write these fields; the
// propagator integrates the kinematic state.
//
// Frames: pos/vel are global (ecliptic J2000, left-handed, origin at the
// Earth's centre), m and m/s. R maps vessel to global. omega is in the vessel
// frame, rad/s. Everything else named "vessel frame" is relative to the
// vessel's centre of mass (its origin).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "karvohost/Animation.h"
#include "karvohost/KeptState.h"
#include "karvohost/Math.h"
#include "karvohost/Mesh.h"
#include "karvohost/Object.h"
#include "karvohost/physics/Coast.h"
#include "OrbiterAPI.h"

class VESSEL;
class VESSEL2;

namespace karvo::host {

class LoadedModule;
struct MeshData;

struct Propellant {
    double maxMass = 0.0;  // kg, capacity (the mass set may exceed it)
    double mass = 0.0;     // kg
    double efficiency = 1.0;
    // The PRPLEVEL fraction last read and the mass it gave (see asRead).
    double levelAsRead = 0.0;
    double massAsRead = -1.0;
};

struct Exhaust {
    double lengthScale = 1.0;
    double widthScale = 1.0;
    double longitudinalOffset = 0.0;
};

struct Thruster {
    Vec3 pos = Vec3::Zero();     // vessel frame, m
    Vec3 dir = Vec3(0, 0, 1);    // vessel frame; its length scales the force
    double maxThrust = 0.0;      // N, vacuum
    Propellant* tank = nullptr;  // null: the thruster cannot fire
    double ispVacuum = 0.0;      // m/s
    double ispRef = 0.0;         // m/s at pRef
    double pRef = 101.4e3;       // Pa
    double level = 0.0;          // 0..1, set by the module (persists)
    double override = 0.0;       // 0..1, this frame only: nav modes and pilot input
    std::vector<Exhaust> exhausts;
    // A fixed misalignment applied to every direction the module sets
    // (WorldOptions::thrusterDispersion); identity for every other thruster.
    Mat3 misalignment = Mat3::Identity();
    bool dispersed = false;  // thrust, Isp and misalignment already applied

    // Whether the thruster can burn at all: a tank with propellant, a usable
    // specific impulse and efficiency, some thrust.
    bool canFire() const {
        return tank != nullptr && tank->mass > 0.0 && ispVacuum > 0.0 && tank->efficiency > 0.0 && maxThrust > 0.0;
    }

    // Level the thruster actually burns at this frame.
    double effectiveLevel() const {
        const double l = level + override;
        return l < 0.0 ? 0.0 : (l > 1.0 ? 1.0 : l);
    }
};

struct ThrusterGroup {
    std::vector<Thruster*> members;
    THGROUP_TYPE type = THGROUP_USER;
    // Rotation groups (types 3..8): the largest angular moment, N m,
    // recorded when the group is created; the navigation modes scale their
    // levels by it. 0 for other types.
    double maxMoment_Nm = 0.0;
};

// Group types of the pilot's translation input (right, left, up, down,
// forward, back); 3..8 are the rotation types.
inline constexpr int kFirstTranslationType = 9;
inline constexpr int kLastTranslationType = 14;

// A vessel's attitude-thruster mode, which decides what the pilot's input
// drives: nothing, rotation or translation.
inline constexpr int kAttitudeModeOff = 0;
inline constexpr int kAttitudeModeRotation = 1;
inline constexpr int kAttitudeModeLinear = 2;

// |sum over the thrusters of (dir * maxThrust) x pos| (vessel frame, torque
// F x r), N m: the moment of the thrusters all firing at full level.
double largestAngularMoment(const std::vector<Thruster*>& thrusters);

struct Attachment {
    class Vessel* owner = nullptr;
    bool toParent = false;
    Vec3 pos = Vec3::Zero();   // owner's vessel frame, m
    Vec3 dir = Vec3(0, 0, 1);  // owner's vessel frame, unit
    Vec3 rot = Vec3(1, 0, 0);  // owner's vessel frame, unit, normal to dir
    std::string id;            // at most 7 characters are kept
    bool loose = false;
    Attachment* peer = nullptr;  // the point at the other end while attached

    // On a child's point: where it sits on its parent (karvohost/
    // AttachmentKinematics.h), kept with the six point vectors it was worked
    // out from and worked out again whenever one of them differs in a bit.
    struct Placement {
        std::array<Vec3, 6> from;     // parent point pos, dir, rot; child point pos, dir, rot
        Mat3 Rcp = Mat3::Identity();  // child frame -> parent frame
        Vec3 lever = Vec3::Zero();    // the child's centre of mass, parent frame, m
        bool valid = false;
    };
    mutable Placement placement;
};

struct MeshEntry {
    std::string name;
    const MeshData* mesh = nullptr;  // shared template, null if not found
    Vec3 offset = Vec3::Zero();      // vessel frame, m
    WORD visibility = 1;

    // This vessel's copy of the template as the mesh-group transforms, then
    // the animations have moved it; null without a template. Transforms are
    // recorded per group and applied to the vertices when the copy is read:
    // nothing is moved for a mesh nobody looks at.
    const MeshData* instance() const;
    // Records a motion of one group after those before it; false if there is
    // no such group.
    bool moveGroup(std::size_t group, const GroupMotion& motion);
    // A fresh copy of the template, no mesh-group transform recorded. The
    // animations' pose stays: it belongs to the vessel, not to the copy.
    void restart();
    // The copy is posed by the animations of `owner` that name mesh index
    // `meshIndex` (worked out when read, after the states last changed).
    void followAnimations(const class Vessel* owner, std::size_t meshIndex) {
        owner_ = owner;
        index_ = meshIndex;
    }

private:
    std::shared_ptr<MeshData> instance_;        // the template moved by the mesh-group transforms
    mutable std::vector<GroupMotion> pending_;  // per group, composed in order
    const class Vessel* owner_ = nullptr;
    std::size_t index_ = 0;
    // The animations' motion of each group (empty: none moves), as of the
    // owner's animationChanges count posedAt_.
    mutable std::vector<GroupMotion> animationPose_;
    mutable std::uint64_t posedAt_ = ~std::uint64_t{0};
    // instance_ moved by animationPose_, rebuilt when read after a change.
    mutable std::shared_ptr<MeshData> posed_;
    mutable bool posedStale_ = true;
};

struct TouchdownPoints {
    Vec3 p1 = Vec3::Zero(), p2 = Vec3::Zero(), p3 = Vec3::Zero();
};

class Vessel : public Object {
public:
    Vessel(std::string name, std::string className);
    ~Vessel() override;
    Vessel(const Vessel&) = delete;
    Vessel& operator=(const Vessel&) = delete;

    // --- Identity and module ----------------------------------------------
    std::string className;
    class World* world = nullptr;    // set when the vessel joins a world
    VESSEL* iface = nullptr;         // the module's object or a host default
    LoadedModule* module = nullptr;  // null for vessels without a module
    // The VESSEL2 callbacks of `iface` (null for an object of the first
    // interface version), as found for the object `callbacksAsked`
    // (internal::callbacksOf).
    VESSEL* callbacksAsked = nullptr;
    VESSEL2* callbacks = nullptr;
    int flightModel = 1;

    // --- Definition ---------------------------------------------------------
    double size = 1.0;                   // m
    double emptyMass = 1000.0;           // kg, children not included
    Vec3 crossSections = Vec3(1, 1, 1);  // m^2
    Vec3 pmi = Vec3(1, 1, 1);            // mass-normalised principal moments, m^2
    Vec3 rotDrag = Vec3::Zero();
    std::array<double, 4> cw{0.2, 0.2, 0.2, 0.2};
    double frictionLng = 0.1, frictionLat = 0.5;
    double pitchMomentScale = 0.0, bankMomentScale = 0.0;
    TouchdownPoints touchdown;
    bool enableFocus = true;
    Vec3 cameraOffset = Vec3::Zero();  // vessel frame, m
    Vec3 cameraDirection = Vec3(0, 0, 1);
    std::vector<MeshEntry> meshes;
    // Mesh animations in creation order (index = the module's animation id),
    // and a count of the changes to them: meshes re-pose when it moved.
    std::vector<Animation> animations;
    std::uint64_t animationChanges = 0;

    // --- Propulsion (owned; handles are raw pointers into these) ------------
    std::vector<std::unique_ptr<Propellant>> tanks;
    std::vector<std::unique_ptr<Thruster>> thrusters;
    std::vector<std::unique_ptr<ThrusterGroup>> groups;
    // Counts the changes to the thrusters, the groups, their members and
    // their recorded moments: whatever adds, removes or refills any of them
    // bumps it. What is derived from the groups (the rotation groups the
    // navigation modes fire) is kept until it moves.
    std::uint64_t groupChanges = 0;
    // The first group of each rotation type (3..8, index type - 3) and its
    // recorded moment, N m (null and 0 for a type without a group), as of
    // the groupChanges count `at` with the group list at `list` of `count`
    // entries (a list changed behind the count's back is noticed too).
    struct RotationGroups {
        std::uint64_t at = ~std::uint64_t{0};
        const void* list = nullptr;
        std::size_t count = 0;
        std::array<ThrusterGroup*, 6> group{};
        std::array<double, 6> moment{};
    };
    RotationGroups rotationGroups;
    // Current line only: the first user group deleted from this vessel. The
    // simulator frees its slot but keeps the slot in its list, and from then
    // on every thruster deletion on the vessel dereferences it.
    struct FreedUserSlot {
        int type = 0;      // the group's type value, 64 + slot
        double t_s = 0.0;  // simulation time of the deletion
    };
    std::optional<FreedUserSlot> freedUserSlot;
    int attitudeMode = kAttitudeModeRotation;  // kAttitudeMode*

    // --- Attachments (owned, in creation order) -----------------------------
    std::vector<std::unique_ptr<Attachment>> attachments;

    // --- Kinematic state ----------------------------------------------------
    int status = VSTATUS_ORBITING;
    Object* gravityRef = nullptr;  // reference body of the scenario lines
    Vec3 pos = Vec3::Zero();       // global, m
    Vec3 vel = Vec3::Zero();       // global, m/s
    Mat3 R = Mat3::Identity();     // vessel -> global
    Vec3 omega = Vec3::Zero();     // vessel frame, rad/s

    // While the post-step callbacks run, pos/vel/R/omega already hold the
    // new state; the state getters still show the one the step began from,
    // kept here. Empty outside that window (the getters read the fields).
    struct KinematicState {
        Vec3 pos, vel;
        Mat3 R;
        Vec3 omega;
    };
    KeptState<KinematicState> stepStart;
    // RPOS, RVEL, AROT and VROT as last read from a scenario, with the state
    // (and the reference body's position and velocity) they gave: written
    // back as read while all of it is still exactly that, because degrees
    // do not convert to radians and back exactly, nor a position relative
    // to a moving body to a global one and back.
    struct StateAsRead {
        Vec3 rpos = Vec3::Zero(), pos = Vec3::Zero(), refPos = Vec3::Zero();
        Vec3 rvel = Vec3::Zero(), vel = Vec3::Zero(), refVel = Vec3::Zero();
        Vec3 arotDeg = Vec3::Zero();
        Mat3 R = Mat3::Identity();
        Vec3 vrotDeg = Vec3::Zero();
        Vec3 omega = Vec3::Zero();
        bool hasPos = false, hasVel = false, hasArot = false, hasVrot = false;
    };
    StateAsRead asRead;
    const Vec3& shownPos() const { return stepStart ? stepStart->pos : pos; }
    const Vec3& shownVel() const { return stepStart ? stepStart->vel : vel; }
    const Mat3& shownR() const { return stepStart ? stepStart->R : R; }
    const Vec3& shownOmega() const { return stepStart ? stepStart->omega : omega; }

    // Apoapsis distance about the Earth (m) at the last end of a step, or
    // GetApDist call, that found the orbit closed; GetApDist gives it while
    // the orbit is open.
    double lastClosedApDist = 0.0;
    // The last bound state relative to the Earth (m, m/s, mu in m^3/s^2)
    // at the end of a step whose apoapsis has not been worked out yet.
    struct BoundState {
        Vec3 r, v;
        double mu;
    };
    KeptState<BoundState> lastBoundState;
    // The last bank angle given (rad) and the state it was worked out from.
    struct BankAsRead {
        Mat3 R;
        Vec3 pos, earthPos;  // global, m
        double bank = 0.0;
        bool valid = false;
    };
    mutable BankAsRead bankAsRead;
    // The coast the propagator moves the vessel along while it is passive
    // (karvohost/physics/Coast.h).
    physics::CoastTrack coast;

    // Forces added for the coming step: (force, point), vessel frame, N and m.
    std::vector<std::pair<Vec3, Vec3>> addedForces;

    // --- Modes and presentation ---------------------------------------------
    std::array<bool, 8> navmode{};  // index = navigation mode 1..7
    VISHANDLE visual = nullptr;
    NOTEHANDLE lastAnnotation = nullptr;

    // --- Derived --------------------------------------------------------------
    double propellantMass() const;
    double mass() const { return emptyMass + propellantMass(); }
    Attachment* parentAttachment() const;  // the first parent point in use, or null
    Vessel* parent() const;                // the vessel holding this one, or null
    bool isRoot() const { return parent() == nullptr; }
};

}  // namespace karvo::host
