// The ignition sequence: its event table, the BOZ push, the hand-over, and
// scenarios loaded in the middle of the sequence or the burn.
#include <cmath>

#include "StageFixture.h"

namespace stagetest {
namespace {

// Flag words: 4 progradeHold, 8 ignitionSequence, 16 mainBurn,
// 64 focusToPayload, 8192 showCountdown, 16384 manualControl.
std::string Flags(int word) { return "  STATEFLAGS " + std::to_string(word) + "\n"; }

class Ignition : public StageTest {
protected:
    // A stage in the ignition sequence with its thruster sets made, as at the
    // 60 s mark.
    UpperStage& Sequence(double clock, int extraFlags = 0) {
        UpperStage& st = Load(Stack(Flags(4 + 8 + 64 + 8192 + extraFlags) + "  NAVTIMES 59 " + std::to_string(clock) +
                                    " 0\n  NAVRADS 321.5 1e12 1e12\n"));
        st.CreateUllageMotors();
        st.CreateSmallAttitudeThrusters();
        st.CreateLargeAttitudeThrusters();
        return st;
    }
};

struct EventCase {
    const char* label;
    double clock;  // before the step
    double dt;
    // Expected flags after the step: ullageStarted, mainAt10, mainAt75,
    // ullageJettisoned, ullagePushed, mainAt100.
    bool fired[6];
    double mainLevel;
};

// Each event fires once the clock is strictly past its time (-41, -6, -3, 0,
// +1, +3 s); levels: 0.1 at -6, 0.75 at -3, 1.0 at +3.
const EventCase kEventCases[] = {
    {"exactly on -41 fires nothing", -41.5, 0.5, {false, false, false, false, false, false}, 0.0},
    {"just past -41", -41.5, 0.75, {true, false, false, false, false, false}, 0.0},
    {"across -6 and -3 in one step", -6.5, 4.0, {true, true, true, false, false, false}, 0.75},
    {"exactly on 0 keeps the BOZ", -0.5, 0.5, {true, true, true, false, false, false}, 0.75},
    {"the whole table at once", -42.0, 50.0, {true, true, true, true, true, true}, 1.0},
};

// A case prints as its label (in test listings and failure messages).
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.label; }

class IgnitionEvents : public Ignition, public ::testing::WithParamInterface<EventCase> {};

TEST_P(IgnitionEvents, FireInTableOrderWhenPassed) {
    const EventCase& c = GetParam();
    UpperStage& st = Sequence(c.clock);
    // Earlier events of the table have already fired.
    const int flags[6] = {UpperStage::ullageStarted,    UpperStage::mainAt10,     UpperStage::mainAt75,
                          UpperStage::ullageJettisoned, UpperStage::ullagePushed, UpperStage::mainAt100};
    const double times[6] = {-41, -6, -3, 0, 1, 3};
    for (int k = 0; k < 6; ++k) st.SetFlag(flags[k], c.clock > times[k]);
    if (c.clock > -6) st.SetThrusterGroupLevel(st.mainGroup, c.clock > -3 ? 0.75 : 0.1);

    karvo::SeedRandom(1);
    st.RunIgnitionSequence(c.dt);
    EXPECT_EQ(st.ignitionClock, c.clock + c.dt);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(st.Flag(flags[k]), c.fired[k]) << "event " << k;
    EXPECT_DOUBLE_EQ(st.GetThrusterGroupLevel(st.mainGroup), c.mainLevel);
    EXPECT_EQ(st.BozAttached(), !c.fired[3]);
    if (c.clock <= -41.0 && !c.fired[3]) {  // the jettison deletes the group
        EXPECT_DOUBLE_EQ(st.GetThrusterGroupLevel(st.ullageGroup), c.fired[0] ? 1.0 : 0.0);
    }
    if (c.fired[5]) {
        // Hand-over: timeToCutoff = burnDuration - 3 s, the burn takes over.
        EXPECT_EQ(st.timeToCutoff, 321.5 - 3.0);
        EXPECT_FALSE(st.Flag(UpperStage::ignitionSequence));
        EXPECT_TRUE(st.Flag(UpperStage::mainBurn));
        // The push came after the jettison of the same step, with y drawn
        // first: seed 1 gives 41 then 18467, so y = -50 + 100 * 41 / 32767 and
        // x = -50 + 100 * 18467 / 32767.
        const Vessel& boz = V("B");
        ASSERT_EQ(boz.addedForces.size(), 1u);
        const auto& [force, point] = boz.addedForces[0];
        EXPECT_EQ(force.z(), -100000.0);
        EXPECT_NEAR(point.y(), -50.0 + 4100.0 / 32767.0, 1e-12);
        EXPECT_NEAR(point.x(), -50.0 + 1846700.0 / 32767.0, 1e-12);
        EXPECT_EQ(point.z(), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IgnitionEvents, ::testing::ValuesIn(kEventCases), LabelName<EventCase>);

TEST_F(Ignition, PushWithoutJettisonedBozOnlySetsItsFlag) {
    UpperStage& st = Sequence(0.5);
    st.SetFlag(UpperStage::ullageStarted, true);
    st.SetFlag(UpperStage::mainAt10, true);
    st.SetFlag(UpperStage::mainAt75, true);
    st.SetFlag(UpperStage::ullageJettisoned, true);  // jettisoned before a reload: no handle kept
    st.RunIgnitionSequence(1.0);
    EXPECT_TRUE(st.Flag(UpperStage::ullagePushed));
    EXPECT_TRUE(V("B").addedForces.empty());
}

TEST_F(Ignition, BozDeletedBeforeThePushIsSkipped) {
    UpperStage& st = Sequence(-0.5);
    for (int f : {UpperStage::ullageStarted, UpperStage::mainAt10, UpperStage::mainAt75}) st.SetFlag(f, true);
    st.RunIgnitionSequence(0.75);  // jettison at 0.25 s
    ASSERT_EQ(st.jettisonedBoz, H("B"));
    world->deleteVessel(V("B"));  // the handle kept for the push now names nothing
    st.RunIgnitionSequence(1.0);
    EXPECT_TRUE(st.Flag(UpperStage::ullagePushed));
}

TEST_F(Ignition, DebugLineUnderManualIsClearedAtTheHandOver) {
    UpperStage& st = Sequence(2.0, 16384);
    const int earlier[] = {UpperStage::ullageStarted, UpperStage::mainAt10, UpperStage::mainAt75,
                           UpperStage::ullageJettisoned, UpperStage::ullagePushed};
    for (int f : earlier) st.SetFlag(f, true);
    Step(1);  // 2.25 s
    EXPECT_EQ(world->debugLine(), "Burn countdown: T2 s");
    Step(4);  // 3.25 s: hand-over
    EXPECT_TRUE(st.Flag(UpperStage::mainBurn));
    EXPECT_EQ(world->debugLine(), "");
}

// Loaded mid-sequence, the burn-time thruster sets are made again at loading;
// stepping on must reach the burn and the safing.
TEST_F(Ignition, ScenarioLoadedMidSequenceRunsOnIntoTheBurn) {
    UpperStage& st = Load(Stack(Flags(4 + 8 + 64 + 8192) + "  NAVTIMES 59 -41.5 0\n  NAVRADS 100 1e12 1e12\n"));
    ASSERT_NE(st.ullageGroup, nullptr);
    Step(3);  // -40.75 s: the ullage motors are lit
    EXPECT_DOUBLE_EQ(st.GetThrusterGroupLevel(st.ullageGroup), 1.0);
    Step(4 * 42);  // to +1.25 s: ramp, jettison, push
    EXPECT_TRUE(st.Flag(UpperStage::ullageStarted));
    EXPECT_TRUE(st.Flag(UpperStage::ullagePushed));
    ASSERT_EQ(V("B").addedForces.size(), 1u);  // the push, for the coming step
    EXPECT_EQ(V("B").addedForces[0].first.z(), -100000.0);
    // Integrated, the push sets the BOZ spinning at thousands of rad/s, which
    // only slows the host's integrator down; the BOZ plays no further part.
    world->deleteVessel(V("B"));
    Step(9);  // to +3.5 s

    EXPECT_TRUE(st.Flag(UpperStage::mainAt100));
    EXPECT_TRUE(st.Flag(UpperStage::mainBurn));
    EXPECT_FALSE(st.BozAttached());
    EXPECT_DOUBLE_EQ(st.GetThrusterGroupLevel(st.mainGroup), 1.0);
    EXPECT_EQ(st.GetPropellantMass(st.attitudeTank), 0.0);
    Step(4);
    EXPECT_FALSE(st.Flag(UpperStage::missionComplete));
}

TEST_F(Ignition, ScenarioLoadedMidBurnTakesCommandsAndSafes) {
    // 4 + 16 + 64 + 8192 + 8064 (all event flags): main burn, BOZ gone.
    UpperStage& st = Load(Ship("K", "Karvo",
                               Flags(16340) + "  PAYLOAD P\n  PRPLEVEL 0:1.0\n  THLEVEL 0:1 1:1 2:1\n"
                                              "  NAVTIMES 59 3.25 300\n  NAVRADS 100 1e12 1e12\n") +
                          Ship("P", "Karvo/Payload"));
    Step(2);
    // To manual and back: the main group runs, so the autopilot is accepted
    // without a BOZ; the sets come and go again.
    world->pressKey(OAPI_KEY_M);
    Step(1);
    EXPECT_TRUE(st.Flag(UpperStage::manualControl));
    EXPECT_NE(st.smallAttitudeGroups[0], nullptr);
    world->pressKey(OAPI_KEY_M);
    Step(1);
    EXPECT_FALSE(st.Flag(UpperStage::manualControl));
    EXPECT_EQ(st.smallAttitudeGroups[0], nullptr);
    EXPECT_TRUE(st.GetNavmodeState(3));
    // Manual again, then J separates the payload, which cuts the engine
    // (after the frame's step); the next step safes the stage.
    world->pressKey(OAPI_KEY_M);
    Step(1);
    world->pressKey(OAPI_KEY_J);
    Step(1);
    EXPECT_FALSE(st.PayloadAttached());
    EXPECT_FALSE(st.Flag(UpperStage::missionComplete));
    Step(1);
    EXPECT_TRUE(st.Flag(UpperStage::missionComplete));
    EXPECT_FALSE(st.PayloadAttached());
    EXPECT_EQ(Status(), "Mission compelte! Karvo is safed.");
}

}  // namespace
}  // namespace stagetest
