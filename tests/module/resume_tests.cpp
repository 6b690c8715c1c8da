// A stage saved in flight and loaded again: it stays where it was, its BOZ
// tanks hold what was saved, and the burn-time thruster sets of the saved
// phase are there, so the resumed run flies as the uninterrupted one.
#include <cmath>

#include "StageFixture.h"

namespace stagetest {
namespace {

using karvo::host::Vec3;

std::string Flags(int word) { return "  STATEFLAGS " + std::to_string(word) + "\n"; }
constexpr int kCountdown = 2 + 64 + 8192;  // countdownActive, focusToPayload, showCountdown

// R = Rx(a) Ry(b) Rz(g) (angles in degrees), rows as the host's orientation
// convention gives them, multiplied out here as three matrices.
Vec3 RotateToGlobal(double aDeg, double bDeg, double gDeg, const Vec3& v) {
    const double k = 3.14159265358979 / 180.0;
    const double a = aDeg * k, b = bDeg * k, g = gDeg * k;
    Eigen::Matrix3d rx, ry, rz;
    rx << 1, 0, 0, 0, std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a);
    ry << std::cos(b), 0, -std::sin(b), 0, 1, 0, std::sin(b), 0, std::cos(b);
    rz << std::cos(g), std::sin(g), 0, -std::sin(g), std::cos(g), 0, 0, 0, 1;
    return rx * ry * rz * v;
}

class Resume : public StageTest {
protected:
    // Saves the whole world and loads it into a fresh one (the old one is kept
    // in `kept` when asked for, to fly on beside the resumed one).
    UpperStage& SaveAndReload(std::unique_ptr<World>* kept = nullptr) {
        const std::string text = karvo::host::saveScenarioText(*world);
        if (kept != nullptr) *kept = std::move(world);
        world.reset();
        MakeWorld();
        karvo::host::loadScenarioText(*world, text, "resumed.scn");
        return Stage();
    }
};

TEST_F(Resume, FreshStackShiftsOnceAndSavedStageStaysPut) {
    // Fresh: the stage's origin is put at RPOS, then the shift moves the
    // centre of gravity 2.21 m along the stage's +z in the world.
    UpperStage& st = Load(Stack("  AROT 30 -20 50\n"));
    const Vec3 rpos(6771000.0, 0.0, 0.0);
    const Vec3 shifted = rpos + RotateToGlobal(30.0, -20.0, 50.0, Vec3(0, 0, 2.21));
    EXPECT_LT((V("K").pos - shifted).norm(), 1e-6);
    ASSERT_TRUE(st.Flag(UpperStage::planPending));

    Step(1);  // free: the plan is made
    ASSERT_FALSE(st.Flag(UpperStage::planPending));
    const Vec3 flown = V("K").pos;
    for (int cycle = 0; cycle < 5; ++cycle) SaveAndReload();
    // Written with 6 decimals: within a few micrometres after five cycles.
    EXPECT_LT((V("K").pos - flown).norm(), 1e-5);
    // The frame is the designed one: the main engine 1.35 - 2.21 m along z.
    VECTOR3 engine;
    Stage().GetThrusterRef(Stage().mainGroupThrusters[0], engine);
    EXPECT_NEAR(engine.z, 1.35 - 2.21, 1e-12);
    EXPECT_TRUE(Stage().BozAttached());
    EXPECT_LT((V("B").pos - V("K").pos).norm(), 3.0);  // the BOZ still hangs on the stage
}

TEST_F(Resume, BozTanksAreFilledOnlyForAFreshStack) {
    struct Case {
        const char* label;
        std::string lines;
        double ullage, attitude;  // kg
    } const cases[] = {
        {"fresh", "  PRPLEVEL 0:1 1:0.5 2:0.25\n", 15.0, 15.0},
        {"fresh with flags", "  PRPLEVEL 0:1 1:0.5 2:0.25\n" + Flags(1 + 64 + 8192), 15.0, 15.0},
        {"resumed", "  PRPLEVEL 0:1 1:0.5 2:0.25\n" + Flags(kCountdown), 7.5, 3.75},
        {"resumed, not listed", "  PRPLEVEL 0:1\n" + Flags(kCountdown), 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        world.reset();
        UpperStage& st = Load(Ship("K", "Karvo", "  BOZ B\n" + c.lines) + Ship("B", "Karvo/BOZ"));
        ASSERT_TRUE(st.BozAttached());
        EXPECT_DOUBLE_EQ(st.GetPropellantMass(st.ullageTank), c.ullage);
        EXPECT_DOUBLE_EQ(st.GetPropellantMass(st.attitudeTank), c.attitude);
    }
}

// Flies a phase, saves, loads into a fresh world and flies both on: the sets
// the phase needs exist again, and position and tanks follow the
// uninterrupted run.
TEST_F(Resume, ResumedRunFliesLikeTheUninterruptedOne) {
    struct Phase {
        const char* label;
        std::string start;
        int steps;  // 0.25 s frames flown before the save
        bool manualKey;
        bool setsExpected;
        double ullageLevel;
        int stepsAfter;
        double positionTolerance;  // m, after stepsAfter frames
    } const phases[] = {
        // Before the 60 s mark nothing exists yet.
        {"countdown", Flags(kCountdown) + "  NAVTIMES 80 0 0\n", 4, false, false, 0.0, 40, 1e-3},
        // Mark at step 3 (clock -90), ullage lit once the clock passes -41:
        // 3 + 200 frames leave the clock at -40 with the motors burning.
        {"ullage burning", Flags(kCountdown) + "  NAVTIMES 60.5 0 0\n", 203, false, true, 1.0, 40, 1e-3},
        // Past the jettison (clock +0.5, before the push at +1 s), the main
        // group at 75 %. The engine's gimbal is not saved and restarts from
        // neutral: with the 0.0133 rad the uninterrupted run holds there, the
        // 50 kN push sideways 1/2 x 50000 x 0.0133 / 7705 x 0.5^2 = 11 mm at most.
        {"after the jettison", Flags(kCountdown) + "  NAVTIMES 60.5 0 0\n", 365, false, false, 0.0, 2, 1.2e-2},
        // Manual control during the countdown: all three sets, motors off.
        {"manual", Flags(kCountdown) + "  NAVTIMES 500 0 0\n", 4, true, true, 0.0, 40, 1e-3},
    };
    for (const Phase& p : phases) {
        SCOPED_TRACE(p.label);
        world.reset();
        Load(Stack(p.start));
        if (p.manualKey) world->pressKey(OAPI_KEY_M);
        Step(p.steps);
        std::unique_ptr<World> original;
        UpperStage& back = SaveAndReload(&original);
        auto& before = *static_cast<UpperStage*>(original->findVessel("K")->iface);

        EXPECT_EQ(back.ullageGroup != nullptr, p.setsExpected);
        EXPECT_EQ(GroupsOfType(THGROUP_ATT_PITCHUP).size(), p.setsExpected ? 1u : 0u);
        if (p.setsExpected) {
            ASSERT_NE(Group(back.ullageGroup), nullptr);
            EXPECT_EQ(Group(back.ullageGroup)->members.size(), 2u);
            EXPECT_EQ(GroupsOfType(THGROUP_ATT_BANKLEFT)[0]->members.size(), 4u);
            EXPECT_DOUBLE_EQ(back.GetThrusterGroupLevel(back.ullageGroup), p.ullageLevel);
        }
        EXPECT_EQ(back.GetNavmodeState(3), before.GetNavmodeState(3));
        ExpectNoStaleHandles();
        // Where it was saved, at the speed it had (RPOS and RVEL are written
        // with 6 decimals).
        const auto* a = original->findVessel("K");
        EXPECT_LT((V("K").pos - a->pos).norm(), 1e-5);
        EXPECT_LT((V("K").vel - a->vel).norm(), 1e-5);

        // Both fly on side by side.
        for (int k = 0; k < p.stepsAfter; ++k) {
            original->step();
            world->step();
        }
        EXPECT_LT((V("K").pos - a->pos).norm(), p.positionTolerance);
        // Tank levels are written as fractions with 6 decimals: 15 kg to
        // 7.5e-6 kg, 5500 kg to 2.75e-3 kg.
        EXPECT_NEAR(back.GetPropellantMass(back.ullageTank), before.GetPropellantMass(before.ullageTank), 1e-5);
        EXPECT_NEAR(back.GetPropellantMass(back.attitudeTank), before.GetPropellantMass(before.attitudeTank), 1e-5);
        EXPECT_NEAR(back.GetPropellantMass(back.mainTank), before.GetPropellantMass(before.mainTank), 3e-3);
        original.reset();
    }
}

}  // namespace
}  // namespace stagetest
