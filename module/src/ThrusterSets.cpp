// Burn-time thruster sets of the BOZ, created on the stage itself around the
// burn and removed with the jettison or the return to the autopilot. Positions
// are in the stage frame after the 2.21 m centre-of-gravity shift (design z
// less 2.21 m). Only group handles are kept; the creators do not check whether
// a set already exists.
#include <cmath>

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

}  // namespace

void UpperStage::CreateUllageMotors() {
    THRUSTER_HANDLE motors[2];
    motors[0] = CreateThruster(_V(0.75, 0.75, 0.25 - kCgShift), _V(-s8, -s8, c8), kUllageThrust, ullageTank, kUllageIsp,
                               0.0, kRefPressure);
    motors[1] = CreateThruster(_V(-0.75, -0.75, 0.25 - kCgShift), _V(s8, s8, c8), kUllageThrust, ullageTank, kUllageIsp,
                               0.0, kRefPressure);
    for (THRUSTER_HANDLE m : motors) AddExhaust(m, 1.0, 0.1, 0.3, nullptr);
    ullageGroup = CreateThrusterGroup(motors, 2, THGROUP_USER);
}

namespace {

// Creates one attitude set in the stored group order: for each group its
// thrusters, the group, then the thrusters' exhausts.
void CreateAttitudeSet(VESSEL& v, const AttitudeSetLayout& s, PROPELLANT_HANDLE tank, THGROUP_HANDLE groups[6]) {
    struct Member {
        VECTOR3 pos;
        VECTOR3 dir;
    };
    struct GroupLayout {
        int count;
        Member members[2];
        double thrust;
    };
    const GroupLayout layout[6] = {
        {2, {{s.a, {0, 1, 0}}, {s.b, {1, 0, 0}}}, s.bankThrust},    // bank left
        {2, {{s.a, {0, -1, 0}}, {s.b, {-1, 0, 0}}}, s.bankThrust},  // bank right
        {1, {{s.a, {1, 0, 0}}, {}}, s.turnThrust},                  // yaw left
        {1, {{s.a, {-1, 0, 0}}, {}}, s.turnThrust},                 // yaw right
        {1, {{s.b, {0, -1, 0}}, {}}, s.turnThrust},                 // pitch up
        {1, {{s.b, {0, 1, 0}}, {}}, s.turnThrust},                  // pitch down
    };
    for (int g = 0; g < 6; ++g) {
        THRUSTER_HANDLE th[2] = {nullptr, nullptr};
        for (int k = 0; k < layout[g].count; ++k)
            th[k] = v.CreateThruster(layout[g].members[k].pos, layout[g].members[k].dir, layout[g].thrust, tank,
                                     kAttitudeIsp, 0.0, kRefPressure);
        groups[g] = v.CreateThrusterGroup(th, layout[g].count, kAttitudeGroupTypes[g]);
        for (int k = 0; k < layout[g].count; ++k) {
            if (s.exhaustOffset != 0.0)
                v.AddExhaust(th[k], s.exhaustLength, s.exhaustWidth, s.exhaustOffset, nullptr);
            else
                v.AddExhaust(th[k], s.exhaustLength, s.exhaustWidth);
        }
    }
}

// Deletes the stored groups with their thrusters. Absent groups (null, for
// instance after a scenario was loaded mid-sequence) are skipped.
void DeleteAttitudeSet(VESSEL& v, THGROUP_HANDLE groups[6]) {
    for (int g = 0; g < 6; ++g) {
        if (groups[g] != nullptr) v.DelThrusterGroup(groups[g], kAttitudeGroupTypes[g], true);
        groups[g] = nullptr;
    }
}

}  // namespace

void UpperStage::CreateSmallAttitudeThrusters() {
    CreateAttitudeSet(*this, kSmallSet, attitudeTank, smallAttitudeGroups);
}

void UpperStage::CreateLargeAttitudeThrusters() {
    CreateAttitudeSet(*this, kLargeSet, attitudeTank, largeAttitudeGroups);
}

void UpperStage::DeleteSmallAttitudeGroups() { DeleteAttitudeSet(*this, smallAttitudeGroups); }

void UpperStage::DeleteLargeAttitudeGroups() { DeleteAttitudeSet(*this, largeAttitudeGroups); }

void UpperStage::DeleteUllageGroup() {
    // The two motors stay defined, outside any group, on what is left in the
    // ullage tank.
    if (ullageGroup != nullptr) DelThrusterGroup(ullageGroup, THGROUP_USER, false);
    ullageGroup = nullptr;
}
