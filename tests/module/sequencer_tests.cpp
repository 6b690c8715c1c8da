// The per-step flight sequencer: carrier test, planning, countdown and
// hand-over, main burn with its apoapsis throttle-down, cutoff and safing.
#include <cstdio>

#include "StageFixture.h"

namespace stagetest {
namespace {

// Flag words (STATEFLAGS bits): 2 countdownActive, 4 progradeHold,
// 16 mainBurn, 64 focusToPayload, 8192 showCountdown, 16384 manualControl;
// 8064 = the six ignition event flags (bits 7 to 12).
constexpr int kCountdown = 2 + 64 + 8192;
constexpr int kBurn = 4 + 16 + 64 + 8192 + 8064;
constexpr int kManual = 16384;

std::string Flags(int word) { return "  STATEFLAGS " + std::to_string(word) + "\n"; }

class Sequencer : public StageTest {};

TEST_F(Sequencer, RidingTheCarrierOnlyExpiresTheStatus) {
    UpperStage& st = Load(CarriedStack());
    world->setRotationInput(THGROUP_ATT_PITCHUP, 1.0);  // would be refused if input were read
    st.ShowStatus("x");
    Step(400);  // 100 s
    EXPECT_TRUE(st.Flag(UpperStage::planPending));
    EXPECT_FALSE(st.Flag(UpperStage::countdownActive));
    EXPECT_EQ(st.timeToIgnition, 0.0);
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(world->debugLine(), "");
}

TEST_F(Sequencer, StageWithoutParentPointNeverPlans) {
    UpperStage& st = Load(Ship("K", "KarvoBare", "  PRPLEVEL 0:1.0\n"));
    ASSERT_EQ(st.AttachmentCount(true), 0u);
    Step(40);
    EXPECT_TRUE(st.Flag(UpperStage::planPending));
    EXPECT_FALSE(st.Flag(UpperStage::countdownActive));
}

TEST_F(Sequencer, FirstFreeStepPlansAndStartsTheCountdown) {
    UpperStage& st = Load(CarriedStack("  CAMERA 2\n"));
    Step(4);
    EXPECT_TRUE(st.Flag(UpperStage::planPending));
    Release();
    Step(1);
    EXPECT_FALSE(st.Flag(UpperStage::planPending));
    EXPECT_TRUE(st.Flag(UpperStage::countdownActive));
    EXPECT_EQ(st.cameraView, 1);
    EXPECT_GT(st.burnDuration, 0.0);
    EXPECT_GT(st.cutoffApoapsis, st.throttleDownApoapsis);
}

TEST_F(Sequencer, CountdownHandsOverStrictlyBelowSixtySeconds) {
    // Frames of 0.25 s at 4x: 1 s per step. 61 -> 60 (not below) -> 59.
    UpperStage& st = Load(Stack(Flags(kCountdown) + "  NAVTIMES 61 0 0\n"));
    world->setTimeAcceleration(4.0);
    Step(1);
    EXPECT_EQ(st.timeToIgnition, 60.0);
    EXPECT_EQ(world->debugLine(), "Burn countdown: T-60 s");
    EXPECT_FALSE(st.Flag(UpperStage::ignitionSequence));
    EXPECT_EQ(st.ullageGroup, nullptr);

    Step(1);
    EXPECT_EQ(st.timeToIgnition, 59.0);  // keeps its value from here on
    EXPECT_EQ(world->debugLine(), "Burn countdown: T-59 s");
    EXPECT_EQ(world->timeAcceleration(), 1.0);
    EXPECT_EQ(st.ignitionClock, -90.0);
    EXPECT_TRUE(st.Flag(UpperStage::ignitionSequence));
    EXPECT_FALSE(st.Flag(UpperStage::countdownActive));
    EXPECT_TRUE(st.Flag(UpperStage::progradeHold));
    EXPECT_TRUE(st.GetNavmodeState(3));  // not policed off: the flag was set first
    EXPECT_NE(st.ullageGroup, nullptr);
    for (int k = 0; k < 6; ++k) {
        EXPECT_NE(st.smallAttitudeGroups[k], nullptr);
        EXPECT_NE(st.largeAttitudeGroups[k], nullptr);
    }
    EXPECT_EQ(Status(), "");

    // The sequence itself starts in the next step: -90 + 0.25 s prints as -90.
    Step(1);
    EXPECT_EQ(st.ignitionClock, -89.75);
    EXPECT_EQ(world->debugLine(), "Burn countdown: T-90 s");
    EXPECT_EQ(st.timeToIgnition, 59.0);
}

TEST_F(Sequencer, ProgradeHoldAlreadySetSkipsTheThrusterSets) {
    UpperStage& st = Load(Stack(Flags(kCountdown + 4) + "  NAVTIMES 59.5 0 0\n"));
    world->setTimeAcceleration(8.0);
    Step(1);
    EXPECT_EQ(world->timeAcceleration(), 1.0);
    EXPECT_TRUE(st.Flag(UpperStage::ignitionSequence));
    EXPECT_EQ(st.ignitionClock, -90.0);
    EXPECT_EQ(st.ullageGroup, nullptr);
    EXPECT_EQ(st.smallAttitudeGroups[0], nullptr);
}

TEST_F(Sequencer, ManualControlKeepsCountingButNeverHandsOver) {
    UpperStage& st = Load(Stack(Flags(kCountdown + kManual) + "  NAVTIMES 60.5 0 0\n"));
    Step(8);  // 2 s
    EXPECT_EQ(st.timeToIgnition, 58.5);
    EXPECT_TRUE(st.Flag(UpperStage::countdownActive));
    EXPECT_FALSE(st.Flag(UpperStage::ignitionSequence));
    EXPECT_EQ(world->debugLine(), "");
    // Back to the autopilot (the BOZ is attached): keys come after the
    // frame's step, so the step of the frame after hands over.
    world->pressKey(OAPI_KEY_M);
    Step(1);
    EXPECT_FALSE(st.Flag(UpperStage::manualControl));
    EXPECT_FALSE(st.Flag(UpperStage::ignitionSequence));
    Step(1);
    EXPECT_TRUE(st.Flag(UpperStage::ignitionSequence));
    EXPECT_EQ(st.ignitionClock, -90.0);
}

TEST_F(Sequencer, DebugLineOnlyForTheFocusStageWithCountdownShown) {
    struct Case {
        const char* label;
        int flags;
        const char* focus;
        const char* expected;
    } const cases[] = {
        {"shown", kCountdown, "K", "Burn countdown: T-100 s"},
        {"hidden", kCountdown - 8192, "K", ""},
        {"other focus", kCountdown, "P", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        world.reset();
        Load(Stack(Flags(c.flags) + "  NAVTIMES 100.25 0 0\n"), c.focus);
        Step(1);
        EXPECT_EQ(world->debugLine(), c.expected);
    }
}

TEST_F(Sequencer, CountdownComesBackOnTheDebugLineAfterSomethingElseWroteThere) {
    Load(Stack(Flags(kCountdown) + "  NAVTIMES 100.25 0 0\n"), "K");
    Step(1);
    EXPECT_EQ(world->debugLine(), "Burn countdown: T-100 s");
    for (const char* other : {"", "another module's text"}) {
        std::snprintf(oapiDebugString(), 64, "%s", other);
        Step(1);
        EXPECT_EQ(world->debugLine(), "Burn countdown: T-100 s") << "after \"" << other << "\"";
    }
}

// --- Main burn ----------------------------------------------------------------

// The stage mid-burn, BOZ gone, payload on top. The orbit's apoapsis is about
// 6771 km, so a threshold of 1 m is always exceeded and 1e12 m never.
struct BurnCase {
    const char* label;
    int extraFlags;
    const char* propellant;  // PRPLEVEL fraction of the 5500 kg tank
    const char* level;       // THLEVEL of the three main-group thrusters
    const char* radii;       // NAVRADS burnDuration cutoff throttle-down
    double warp;
    double expectedLevel;
    bool safed;
    double expectedWarp;
};

const BurnCase kBurnCases[] = {
    {"cutoff and safing", 0, "1.0", "1", "100 1 1", 1.0, 0.0, true, 1.0},
    {"throttle down", 0, "1.0", "1", "100 1e12 1", 1.0, 0.1, false, 1.0},
    {"below both radii", 0, "1.0", "1", "100 1e12 1e12", 1.0, 1.0, false, 1.0},
    {"at or below ten percent stays", 0, "1.0", "0.05", "100 1e12 1", 1.0, 0.05, false, 1.0},
    // 5.5 kg left: the propellant rule sets 10 % after the cutoff set 0.
    {"last kilograms burn on", 0, "0.001", "1", "100 1 1", 1.0, 0.1, false, 1.0},
    // (The 0.5 s step is too long for steady steering: 1x is held.)
    {"manual ignores the radii", kManual, "1.0", "1", "100 1 1", 2.0, 1.0, false, 1.0},
    // 33 kg, 10 kg burnt in the 0.5 s step: below 55 kg, above 11 kg.
    {"low propellant resets warp", 0, "0.006", "1", "100 1e12 1e12", 2.0, 1.0, false, 1.0},
    {"low propellant resets warp manual", kManual, "0.006", "1", "100 1e12 1e12", 2.0, 1.0, false, 1.0},
};

// A case prints as its label (in test listings and failure messages).
void PrintTo(const BurnCase& c, std::ostream* os) { *os << c.label; }

class MainBurn : public StageTest, public ::testing::WithParamInterface<BurnCase> {};

TEST_P(MainBurn, ActsOnApoapsisAndPropellant) {
    const BurnCase& c = GetParam();
    UpperStage& st = Load(Ship("K", "Karvo",
                               Flags(kBurn + c.extraFlags) + "  PAYLOAD P\n  PRPLEVEL 0:" + c.propellant +
                                   "\n  THLEVEL 0:" + c.level + " 1:" + c.level + " 2:" + c.level +
                                   "\n  NAVTIMES 59 3.25 500\n  NAVRADS " + c.radii + "\n") +
                          Ship("P", "Karvo/Payload"));
    world->setTimeAcceleration(c.warp);
    Step(1);
    EXPECT_DOUBLE_EQ(st.GetThrusterGroupLevel(st.mainGroup), c.expectedLevel);
    EXPECT_EQ(st.Flag(UpperStage::missionComplete), c.safed);
    EXPECT_EQ(st.Flag(UpperStage::mainBurn), !c.safed);
    EXPECT_EQ(world->timeAcceleration(), c.expectedWarp);
    EXPECT_EQ(st.PayloadAttached(), !c.safed);
    if (c.safed) {
        EXPECT_EQ(Status(), "Mission compelte! Karvo is safed.");
        EXPECT_EQ(world->debugLine(), "");
        EXPECT_FALSE(st.Flag(UpperStage::progradeHold));
        EXPECT_FALSE(st.GetNavmodeState(3));  // not policed back on: the flag was cleared first
        EXPECT_STREQ(st.payloadName, "");
        EXPECT_EQ(st.GetEmptyMass(), 460.0);
    } else if (c.extraFlags == 0) {
        EXPECT_EQ(world->debugLine(), "Cutoff countdown: T-500 s");  // 500 - 0.25 (or 0.5) s
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MainBurn, ::testing::ValuesIn(kBurnCases), LabelName<BurnCase>);

TEST_F(Sequencer, CutoffCountdownResetsWarpStrictlyBelowTenSeconds) {
    // 1/16 s frames, 0.125 s steps at 2x (a steady factor for them): 10.125
    // -> 10.0 (not below), then 9.875.
    MakeWorld(0.0625);
    UpperStage& st = Load(Ship("K", "Karvo",
                               Flags(kBurn) + "  PRPLEVEL 0:1.0\n  THLEVEL 0:1 1:1 2:1\n  NAVTIMES 59 3.25 10.125\n"
                                              "  NAVRADS 100 1e12 1e12\n"));
    world->setTimeAcceleration(2.0);
    Step(1);
    EXPECT_EQ(st.timeToCutoff, 10.0);
    EXPECT_EQ(world->timeAcceleration(), 2.0);
    Step(1);
    EXPECT_EQ(world->timeAcceleration(), 1.0);
}

// While the ignition sequence or the main burn runs, a time acceleration
// whose steps would be longer than 0.2 s is lowered to the largest of 1, 2,
// 5, 10, ... whose steps are not, and the status line says so; the coast of
// the countdown keeps what the pilot chose.
struct WarpCase {
    const char* label;
    const char* ships;  // the stage's lines
    double frame, warp, expectedWarp;
    const char* status;
};

const std::string kBurnLines = "  PRPLEVEL 0:1.0\n  THLEVEL 0:1 1:1 2:1\n  NAVTIMES 59 3.25 500\n  NAVRADS 100 1e12 1e12\n";
const std::string kSequenceLines = Flags(4 + 8 + 64 + 8192) + "  NAVTIMES 59 -80 0\n";

class WarpHeld : public StageTest, public ::testing::WithParamInterface<WarpCase> {};

TEST_P(WarpHeld, ForTheIgnitionSequenceAndTheBurn) {
    const WarpCase& c = GetParam();
    MakeWorld(c.frame);
    UpperStage& st = Load(Stack(c.ships));
    world->setTimeAcceleration(c.warp);
    Step(1);
    EXPECT_EQ(world->timeAcceleration(), c.expectedWarp);
    EXPECT_EQ(Status(), c.status);
    (void)st;
}

const std::string kBurnStack = Flags(kBurn) + kBurnLines;
const std::string kManualBurnStack = Flags(kBurn + kManual) + kBurnLines;
const std::string kCountdownStack = Flags(kCountdown) + "  NAVTIMES 1000 0 0\n";

const WarpCase kWarpCases[] = {
    {"burn 100x at 50 fps", kBurnStack.c_str(), 0.02, 100.0, 10.0, "Time acceleration held at 10x for the burn"},
    {"burn 10x at 50 fps stays", kBurnStack.c_str(), 0.02, 10.0, 10.0, ""},
    {"burn 5x at 10 fps", kBurnStack.c_str(), 0.1, 5.0, 2.0, "Time acceleration held at 2x for the burn"},
    {"burn 2x at 4 fps", kBurnStack.c_str(), 0.25, 2.0, 1.0, "Time acceleration held at 1x for the burn"},
    {"manual burn 20x", kManualBurnStack.c_str(), 0.02, 20.0, 10.0, "Time acceleration held at 10x for the burn"},
    {"ignition sequence 50x", kSequenceLines.c_str(), 0.02, 50.0, 10.0, "Time acceleration held at 10x for the burn"},
    {"countdown coast 100x stays", kCountdownStack.c_str(), 0.02, 100.0, 100.0, ""},
};

void PrintTo(const WarpCase& c, std::ostream* os) { *os << c.label; }

INSTANTIATE_TEST_SUITE_P(Cases, WarpHeld, ::testing::ValuesIn(kWarpCases), LabelName<WarpCase>);

TEST_F(Sequencer, SafesInTheStepTheApoapsisFirstExceedsTheCutoff) {
    // Thrust along the velocity raises the apoapsis by some hundred metres
    // per 0.02 s step at full thrust, a tenth of that at 10 %.
    MakeWorld(0.02);
    UpperStage& st = Load(Ship("K", "Karvo",
                               Flags(kBurn) + "  PAYLOAD P\n  PRPLEVEL 0:1.0\n  THLEVEL 0:1 1:1 2:1\n"
                                              "  NAVTIMES 59 3.25 500\n") +
                          Ship("P", "Karvo/Payload"));
    double ap0 = 0.0;
    st.GetApDist(ap0);
    st.throttleDownApoapsis = ap0 + 2000.0;
    st.cutoffApoapsis = ap0 + 2500.0;
    bool throttled = false;
    for (int k = 0; k < 2000 && !st.Flag(UpperStage::missionComplete); ++k) {
        Step(1);
        double ap = 0.0;
        st.GetApDist(ap);
        SCOPED_TRACE(k);
        ASSERT_EQ(st.Flag(UpperStage::missionComplete), ap > st.cutoffApoapsis);
        if (ap > st.throttleDownApoapsis && !st.Flag(UpperStage::missionComplete)) {
            EXPECT_DOUBLE_EQ(st.GetThrusterGroupLevel(st.mainGroup), 0.1);
            throttled = true;
        }
    }
    EXPECT_TRUE(throttled);
    EXPECT_TRUE(st.Flag(UpperStage::missionComplete));
    EXPECT_FALSE(st.PayloadAttached());
}

}  // namespace
}  // namespace stagetest
