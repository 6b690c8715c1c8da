// Burn-time thruster sets of the BOZ, created on the stage itself around the
// burn and removed with the jettison or the return to the autopilot. Positions
// are in the stage frame after the 2.21 m centre-of-gravity shift (design z
// less 2.21 m).
//
// A vessel has one group per standard type, so the two attitude sets share
// the six rotation groups: each group holds the thrusters of every set that
// is present, and both sets fire for a rotation. The ullage group is a user
// group of its own type value (the main group has the first one), which keeps
// the two apart whether the host keys user groups by type value or not.
// Groups are removed only by handle (the two-argument DelThrusterGroup),
// which every generation of the host treats alike.
//
// Thrusters are deleted only once they are in no group (the ullage motors
// too, once their group is emptied or removed). The current
// simulator line crashes when a deleted thruster is the last member of a
// group's member list (so deleting a group together with its thrusters
// always crashes it), and when any thruster is deleted after a user group
// was deleted (the freed slot stays in its list). So a set's groups are
// emptied or removed first and its thrusters deleted afterwards, and the
// ullage group, a user group, is emptied in place where the host keeps
// user groups in slots by type value.
#include <cmath>
#include <initializer_list>

#include "StageConstants.h"
#include "UpperStage.h"

using namespace karvo;

namespace {

// Ullage motors point 8 deg off the axis in x and y; the vectors are passed
// unnormalised (length about 0.75).
const double s8 = std::sin(8.0 * kDegToRad);
const double c8 = 1.0 - 2.0 * s8;

constexpr double kUllageThrust = 392.0;  // N each
constexpr double kUllageIsp = 2156.0;    // m/s, vacuum
constexpr double kAttitudeIsp = 686.0;   // m/s, vacuum

// One attitude set: two mounting points, A on +x and B on -y, and the thrust
// of the bank groups and of the other four groups.
struct AttitudeSetLayout {
    VECTOR3 a;
    VECTOR3 b;
    double bankThrust;  // N
    double turnThrust;  // N, pitch and yaw
    double exhaustLength;
    double exhaustWidth;
    double exhaustOffset;
};

const AttitudeSetLayout kSmallSet = {
    {1.05, 0.0, 0.2 - kCgShift}, {0.0, -1.05, 0.2 - kCgShift}, 10.486, 26.068, 0.5, 0.01, 0.0};
const AttitudeSetLayout kLargeSet = {
    {1.1, 0.0, 0.25 - kCgShift}, {0.0, -1.1, 0.25 - kCgShift}, 64.092, 109.27, 1.0, 0.03, 0.05};

// Group types in the stored order of the handles.
constexpr THGROUP_TYPE kAttitudeGroupTypes[6] = {THGROUP_ATT_BANKLEFT, THGROUP_ATT_BANKRIGHT, THGROUP_ATT_YAWLEFT,
                                                 THGROUP_ATT_YAWRIGHT, THGROUP_ATT_PITCHUP,   THGROUP_ATT_PITCHDOWN};

// A set's thruster handles are stored group after group in that order: the
// thrusters of group g are kFirstThruster[g] .. kFirstThruster[g] + kGroupSize[g] - 1.
constexpr int kGroupSize[6] = {2, 2, 1, 1, 1, 1};
constexpr int kFirstThruster[6] = {0, 2, 4, 5, 6, 7};
static_assert(kFirstThruster[5] + kGroupSize[5] == UpperStage::attitudeSetThrusters);

bool Present(const THRUSTER_HANDLE set[UpperStage::attitudeSetThrusters]) { return set[0] != nullptr; }

}  // namespace

void UpperStage::CreateUllageMotors() {
    // A group left from an earlier creation goes first, with its motors, as
    // DeleteUllageGroup does; otherwise a host that makes a new group for every
    // creation would keep it as a second ullage group.
    DeleteUllageGroup();
    THRUSTER_HANDLE motors[2];
    motors[0] = CreateThruster(_V(0.75, 0.75, 0.25 - kCgShift), _V(-s8, -s8, c8), kUllageThrust, ullageTank, kUllageIsp,
                               0.0, kRefPressure);
    motors[1] = CreateThruster(_V(-0.75, -0.75, 0.25 - kCgShift), _V(s8, s8, c8), kUllageThrust, ullageTank, kUllageIsp,
                               0.0, kRefPressure);
    for (THRUSTER_HANDLE m : motors) AddExhaust(m, 1.0, 0.1, 0.3, nullptr);
    ullageGroup = CreateThrusterGroup(motors, 2, static_cast<THGROUP_TYPE>(kUllageGroupType));
    ullageMotors[0] = motors[0];
    ullageMotors[1] = motors[1];
}

// (Re)creates rotation group g with the thrusters of every present set, small
// set first. The host records a rotation group's largest angular moment when
// the group is created, so the group is made afresh whenever its members
// change. The handle is stored for each present set and emptied for an absent one.
void UpperStage::RebuildAttitudeGroup(int g) {
    THRUSTER_HANDLE members[4];
    int count = 0;
    for (const THRUSTER_HANDLE* set : {smallAttitudeThrusters, largeAttitudeThrusters})
        for (int k = 0; k < kGroupSize[g]; ++k)
            if (set[kFirstThruster[g] + k] != nullptr) members[count++] = set[kFirstThruster[g] + k];
    THGROUP_HANDLE group = smallAttitudeGroups[g] != nullptr ? smallAttitudeGroups[g] : largeAttitudeGroups[g];
    if (group != nullptr) DelThrusterGroup(group, false);
    group = count > 0 ? CreateThrusterGroup(members, count, kAttitudeGroupTypes[g]) : nullptr;
    smallAttitudeGroups[g] = Present(smallAttitudeThrusters) ? group : nullptr;
    largeAttitudeGroups[g] = Present(largeAttitudeThrusters) ? group : nullptr;
}

// Creates one attitude set in the stored group order: for each group its
// thrusters, the group (with the other set's members, if present), then the
// thrusters' exhausts. A copy of the set made earlier is removed first, so a
// repeated creation leaves no thrusters behind outside the groups.
void UpperStage::CreateAttitudeSet(int which) {
    const AttitudeSetLayout& s = which == 0 ? kSmallSet : kLargeSet;
    THRUSTER_HANDLE* own = which == 0 ? smallAttitudeThrusters : largeAttitudeThrusters;
    DeleteAttitudeSet(which);

    struct Member {
        VECTOR3 pos;
        VECTOR3 dir;
    };
    struct GroupLayout {
        Member members[2];
        double thrust;
    };
    const GroupLayout layout[6] = {
        {{{s.a, {0, 1, 0}}, {s.b, {1, 0, 0}}}, s.bankThrust},    // bank left
        {{{s.a, {0, -1, 0}}, {s.b, {-1, 0, 0}}}, s.bankThrust},  // bank right
        {{{s.a, {1, 0, 0}}, {}}, s.turnThrust},                  // yaw left
        {{{s.a, {-1, 0, 0}}, {}}, s.turnThrust},                 // yaw right
        {{{s.b, {0, -1, 0}}, {}}, s.turnThrust},                 // pitch up
        {{{s.b, {0, 1, 0}}, {}}, s.turnThrust},                  // pitch down
    };
    for (int g = 0; g < 6; ++g) {
        THRUSTER_HANDLE* th = own + kFirstThruster[g];
        for (int k = 0; k < kGroupSize[g]; ++k)
            th[k] = CreateThruster(layout[g].members[k].pos, layout[g].members[k].dir, layout[g].thrust, attitudeTank,
                                   kAttitudeIsp, 0.0, kRefPressure);
        RebuildAttitudeGroup(g);
        for (int k = 0; k < kGroupSize[g]; ++k) {
            if (s.exhaustOffset != 0.0)
                AddExhaust(th[k], s.exhaustLength, s.exhaustWidth, s.exhaustOffset, nullptr);
            else
                AddExhaust(th[k], s.exhaustLength, s.exhaustWidth);
        }
    }
}

// Removes one attitude set, its thrusters out of the groups first: each
// group is made again with the other set's members, or removed (its
// thrusters kept) when this set was the last in it; only then are the
// thrusters, now in no group, deleted. An absent set touches nothing.
void UpperStage::DeleteAttitudeSet(int which) {
    THRUSTER_HANDLE* own = which == 0 ? smallAttitudeThrusters : largeAttitudeThrusters;
    THGROUP_HANDLE* ownGroups = which == 0 ? smallAttitudeGroups : largeAttitudeGroups;
    if (!Present(own)) {
        for (int g = 0; g < 6; ++g) ownGroups[g] = nullptr;
        return;
    }
    THRUSTER_HANDLE doomed[attitudeSetThrusters];
    for (int k = 0; k < attitudeSetThrusters; ++k) {
        doomed[k] = own[k];
        own[k] = nullptr;
    }
    for (int g = 0; g < 6; ++g) RebuildAttitudeGroup(g);
    for (THRUSTER_HANDLE& th : doomed) DelThruster(th);
}

void UpperStage::CreateSmallAttitudeThrusters() { CreateAttitudeSet(0); }

void UpperStage::CreateLargeAttitudeThrusters() { CreateAttitudeSet(1); }

void UpperStage::DeleteSmallAttitudeGroups() { DeleteAttitudeSet(0); }

void UpperStage::DeleteLargeAttitudeGroups() { DeleteAttitudeSet(1); }

void UpperStage::DeleteUllageGroup() {
    if (ullageGroup == nullptr) return;
    // Where the type value finds the group, the host keeps user groups in
    // slots, and a deleted one would leave a freed slot behind that every
    // later thruster deletion on the stage reaches: the group is emptied in
    // place instead (the same type created again with no members keeps the
    // slot, empty). A host that knows user groups by handle only would make
    // a second group that way; there the group is deleted.
    if (GetThrusterGroupHandle(static_cast<THGROUP_TYPE>(kUllageGroupType)) == ullageGroup)
        CreateThrusterGroup(nullptr, 0, static_cast<THGROUP_TYPE>(kUllageGroupType));
    else
        DelThrusterGroup(ullageGroup, false);
    ullageGroup = nullptr;
    // The two motors, now in no group, go too: left defined they would pile
    // up, two more with every entry into manual control.
    for (THRUSTER_HANDLE& m : ullageMotors)
        if (m != nullptr) DelThruster(m);
    ullageMotors[0] = nullptr;
    ullageMotors[1] = nullptr;
}
