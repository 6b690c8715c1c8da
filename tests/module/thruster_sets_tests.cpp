// Thruster groups of the burn-time sets as the host keeps them: one group per
// rotation type holding both attitude sets, the ullage group apart from the
// main group, and nothing stale after deletions. Run under both generations.
#include <array>

#include "StageFixture.h"

namespace stagetest {
namespace {

using karvo::host::ThrusterGroup;
using karvo::host::Vec3;

// 2 countdownActive + 64 focusToPayload + 8192 showCountdown.
constexpr int kCountdown = 2 + 64 + 8192;
constexpr int kMainType = 64;
constexpr int kUllageType = 65;

std::string Flags(int word) { return "  STATEFLAGS " + std::to_string(word) + "\n"; }

// Torque tau = F x r (component formula) of the rotation groups, worked by
// hand from the two sets' tables. Small set: A = (1.05, 0, -2.01), B = (0,
// -1.05, -2.01); large set: A = (1.1, 0, -1.96), B = (0, -1.1, -1.96).
//   bank left:  A -> (0,1,0) gives (T z, 0, -T a); B -> (1,0,0) gives (0, -T z, -T a)
//     small T 10.486: (-21.07686, 21.07686, -22.0206); large T 64.092: (-125.62032, 125.62032, -141.0024)
//   yaw left:   A -> (1,0,0) gives (0, -T z, 0): small T 26.068: 52.39668; large T 109.27: 214.1692
//   pitch up:   B -> (0,-1,0) gives (-T z, 0, 0): the same magnitudes
// Right, down and bank right are the negatives.
struct RotationCase {
    int type;
    int slot;     // index into the stored handles
    int members;  // thrusters of both sets
    Vec3 smallTorque;
    Vec3 bothTorque;
};
const RotationCase kRotation[] = {
    {THGROUP_ATT_BANKLEFT, 0, 4, {-21.07686, 21.07686, -22.0206}, {-146.69718, 146.69718, -163.023}},
    {THGROUP_ATT_BANKRIGHT, 1, 4, {21.07686, -21.07686, 22.0206}, {146.69718, -146.69718, 163.023}},
    {THGROUP_ATT_YAWLEFT, 2, 2, {0, 52.39668, 0}, {0, 266.56588, 0}},
    {THGROUP_ATT_YAWRIGHT, 3, 2, {0, -52.39668, 0}, {0, -266.56588, 0}},
    {THGROUP_ATT_PITCHUP, 4, 2, {52.39668, 0, 0}, {266.56588, 0, 0}},
    {THGROUP_ATT_PITCHDOWN, 5, 2, {-52.39668, 0, 0}, {-266.56588, 0, 0}},
};

Vec3 Torque(const ThrusterGroup& g) {
    Vec3 tau = Vec3::Zero();
    for (const auto* t : g.members) tau += (t->dir.normalized() * t->maxThrust).cross(t->pos);
    return tau;
}

void ExpectNear(const Vec3& a, const Vec3& b, double tol) {
    EXPECT_NEAR(a.x(), b.x(), tol);
    EXPECT_NEAR(a.y(), b.y(), tol);
    EXPECT_NEAR(a.z(), b.z(), tol);
}

class ThrusterSets : public StageTest {
protected:
    // The stack at T-60.25 s under the autopilot, stepped across the mark.
    UpperStage& AtTheMark() {
        UpperStage& st = Load(Stack(Flags(kCountdown) + "  NAVTIMES 60.5 0 0\n"));
        Step(3);  // 60.25, 60.0, 59.75: the sets are made in the third step
        return st;
    }

    // The single rotation group of each type holds both sets (or only the
    // small one) and turns the stage by their summed torque.
    void ExpectRotationGroups(bool largePresent, bool smallPresent = true) {
        UpperStage& st = Stage();
        for (const RotationCase& c : kRotation) {
            SCOPED_TRACE(c.type);
            const auto groups = GroupsOfType(c.type);
            ASSERT_EQ(groups.size(), 1u);
            const int members = (smallPresent ? c.members / 2 : 0) + (largePresent ? c.members / 2 : 0);
            EXPECT_EQ(groups[0]->members.size(), static_cast<std::size_t>(members));
            const Vec3 expected = largePresent && smallPresent ? c.bothTorque
                                  : smallPresent               ? c.smallTorque
                                                               : c.bothTorque - c.smallTorque;
            ExpectNear(Torque(*groups[0]), expected, 1e-9);
            const THGROUP_HANDLE h = reinterpret_cast<THGROUP_HANDLE>(const_cast<ThrusterGroup*>(groups[0]));
            EXPECT_EQ(st.smallAttitudeGroups[c.slot], smallPresent ? h : nullptr);
            EXPECT_EQ(st.largeAttitudeGroups[c.slot], largePresent ? h : nullptr);
        }
    }

    // Where the host keeps user groups in slots (the current line) the
    // ullage group is left in its slot, empty; elsewhere it is gone.
    static bool UserSlots() { return karvo::test::testGeneration() == karvo::host::Generation::Current2024; }

    void ExpectNoBurnGroups() {
        UpperStage& st = Stage();
        for (const RotationCase& c : kRotation) {
            // The simulator never frees a standard group: at most one, emptied.
            const auto groups = GroupsOfType(c.type);
            EXPECT_LE(groups.size(), 1u) << c.type;
            for (const auto* g : groups) EXPECT_TRUE(g->members.empty()) << c.type;
            EXPECT_EQ(st.smallAttitudeGroups[c.slot], nullptr);
            EXPECT_EQ(st.largeAttitudeGroups[c.slot], nullptr);
        }
        const auto ullage = GroupsOfType(kUllageType);
        ASSERT_EQ(ullage.size(), UserSlots() ? 1u : 0u);
        if (UserSlots()) {
            EXPECT_TRUE(ullage[0]->members.empty());
        }
        EXPECT_EQ(st.ullageGroup, nullptr);
    }
};

TEST_F(ThrusterSets, AtTheMarkMainAndUllageGroupsStayApart) {
    UpperStage& st = AtTheMark();
    ASSERT_TRUE(st.Flag(UpperStage::ignitionSequence));

    const ThrusterGroup* main = Group(st.mainGroup);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(static_cast<int>(main->type), kMainType);
    ASSERT_EQ(main->members.size(), 3u);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(reinterpret_cast<THRUSTER_HANDLE>(main->members[static_cast<std::size_t>(k)]),
                  st.mainGroupThrusters[k]);

    const ThrusterGroup* ullage = Group(st.ullageGroup);
    ASSERT_NE(ullage, nullptr);
    EXPECT_NE(ullage, main);
    EXPECT_EQ(static_cast<int>(ullage->type), kUllageType);
    ASSERT_EQ(ullage->members.size(), 2u);
    EXPECT_NE(ullage->members[0], ullage->members[1]);
    for (const auto* t : ullage->members) {
        EXPECT_EQ(t->maxThrust, 392.0);
        EXPECT_EQ(t->tank, reinterpret_cast<const karvo::host::Propellant*>(st.ullageTank));
    }
    EXPECT_EQ(GroupsOfType(kMainType).size(), 1u);
    EXPECT_EQ(GroupsOfType(kUllageType).size(), 1u);

    ExpectRotationGroups(true);
    ExpectNoStaleHandles();
}

TEST_F(ThrusterSets, AfterTheJettisonOnlyTheMainGroupIsLeftAndFires) {
    UpperStage& st = AtTheMark();
    Step(361);  // clock -90 + 361 x 0.25 = +0.25 s: the jettison step
    ASSERT_TRUE(st.Flag(UpperStage::ullageJettisoned));
    ASSERT_FALSE(st.Flag(UpperStage::ullagePushed));
    ExpectNoBurnGroups();
    // The main group, the six emptied rotation groups (never freed) and,
    // where user groups are slots, the ullage group's, emptied.
    ASSERT_EQ(V("K").groups.size(), UserSlots() ? 8u : 7u);
    EXPECT_EQ(Group(st.mainGroup), V("K").groups[0].get());
    EXPECT_EQ(V("K").groups[0]->members.size(), 3u);
    ExpectNoStaleHandles();

    // At 75 % the three engines draw (66600 + 2 x 103) x 0.75 / 3330 kg/s
    // = 15.0461... kg/s from the main tank: 3.76155 kg in a 0.25 s step.
    EXPECT_DOUBLE_EQ(st.GetThrusterGroupLevel(st.mainGroup), 0.75);
    const double before = st.GetPropellantMass(st.mainTank);
    Step(1);
    EXPECT_NEAR(before - st.GetPropellantMass(st.mainTank), (66600.0 + 206.0) * 0.75 / 3330.0 * 0.25, 1e-9);
}

TEST_F(ThrusterSets, ManualOnOffOnLeavesOneCleanSetOfGroups) {
    UpperStage& st = Load(Stack("  STATEFLAGS " + std::to_string(64 + 8192) + "\n"));
    auto press = [&] {
        world->pressKey(OAPI_KEY_M);
        Step(1);
    };
    press();  // manual: all three sets
    ASSERT_TRUE(st.Flag(UpperStage::manualControl));
    ExpectRotationGroups(true);
    EXPECT_EQ(GroupsOfType(kUllageType).size(), 1u);
    ExpectNoStaleHandles();

    press();  // autopilot (the BOZ is attached): the sets go, the two motors too
    ASSERT_FALSE(st.Flag(UpperStage::manualControl));
    ExpectNoBurnGroups();
    EXPECT_EQ(V("K").thrusters.size(), 3u);
    ExpectNoStaleHandles();

    press();  // manual again
    ExpectRotationGroups(true);
    EXPECT_EQ(GroupsOfType(kUllageType).size(), 1u);
    EXPECT_EQ(V("K").thrusters.size(), 3u + 2u + 16u);
    ExpectNoStaleHandles();

    // However often the pilot goes back and forth, no motors pile up, and
    // no call on the way is one at which the current simulator line crashes.
    for (int k = 0; k < 6; ++k) press();
    EXPECT_TRUE(st.Flag(UpperStage::manualControl));
    EXPECT_EQ(V("K").thrusters.size(), 3u + 2u + 16u);
    EXPECT_FALSE(world->simulatorFault().has_value());
}

// The creators do not look whether a set exists; repeated creation and the
// deletion of one set at a time keep the groups consistent.
TEST_F(ThrusterSets, RepeatedCreationAndSingleDeletionsStayConsistent) {
    UpperStage& st = Load(Stack("  STATEFLAGS " + std::to_string(64 + 8192) + "\n"));
    st.CreateUllageMotors();
    st.CreateSmallAttitudeThrusters();
    st.CreateLargeAttitudeThrusters();
    st.CreateSmallAttitudeThrusters();  // the earlier copy is replaced, not kept beside
    st.CreateUllageMotors();            // a second pair; the first goes with its group
    ExpectRotationGroups(true);
    EXPECT_EQ(GroupsOfType(kUllageType).size(), 1u);
    EXPECT_EQ(Group(st.ullageGroup)->members.size(), 2u);
    EXPECT_EQ(V("K").thrusters.size(), 3u + 2u + 16u);
    ExpectNoStaleHandles();

    st.DeleteSmallAttitudeGroups();  // the large set keeps the groups alone
    ExpectRotationGroups(true, false);
    EXPECT_EQ(V("K").thrusters.size(), 3u + 2u + 8u);
    ExpectNoStaleHandles();

    st.DeleteSmallAttitudeGroups();  // absent: nothing changes
    ExpectRotationGroups(true, false);

    st.DeleteLargeAttitudeGroups();
    st.DeleteUllageGroup();
    ExpectNoBurnGroups();
    // The main group, the six rotation groups (empty) and, where user
    // groups are slots, the ullage group's (empty).
    EXPECT_EQ(V("K").groups.size(), UserSlots() ? 8u : 7u);
    EXPECT_EQ(V("K").thrusters.size(), 3u);
    EXPECT_FALSE(world->simulatorFault().has_value());
    ExpectNoStaleHandles();
}

}  // namespace
}  // namespace stagetest
