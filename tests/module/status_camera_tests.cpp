// Status line expiry and the cockpit camera views.
#include "StageFixture.h"

namespace stagetest {
namespace {

// Frames are 0.25 s of system time each (exact in binary).
class StatusLine : public StageTest {};

TEST_F(StatusLine, TextGoesAtTheFirstStepMoreThanThreeSecondsLater) {
    UpperStage& st = Load(Stack(kQuiet));
    st.ShowStatus("one");  // at system time 0
    // The stage looks in its post-step callback, where the simulator's clock
    // still gives the start of the step: the 13th step reads 3.00 s.
    Step(13);
    EXPECT_EQ(Status(), "one");
    EXPECT_TRUE(st.statusShown);
    Step(1);  // reads 3.25 s
    EXPECT_EQ(Status(), "");
    EXPECT_FALSE(st.statusShown);
}

TEST_F(StatusLine, NewTextRestartsTheThreeSeconds) {
    UpperStage& st = Load(Stack(kQuiet));
    st.ShowStatus("one");
    Step(11);              // 2.75 s
    st.ShowStatus("two");  // replaces the text, restarts the clock
    EXPECT_EQ(Status(), "two");
    Step(13);  // reads 3.00 s after the second text
    EXPECT_EQ(Status(), "two");
    Step(1);
    EXPECT_EQ(Status(), "");
}

TEST_F(StatusLine, ExpiryRunsOnlyInStepsButInEveryPhase) {
    // On the carrier, after the mission, and without any step at all.
    struct Case {
        const char* label;
        std::string ships;
    } const cases[] = {
        {"riding the carrier", CarriedStack()},
        {"mission complete", Stack("  STATEFLAGS 32\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        world.reset();
        UpperStage& st = Load(c.ships);
        st.ShowStatus("hello");
        world->makeActive();
        EXPECT_EQ(Status(), "hello");  // no step: stays however long
        Step(14);  // the 14th step reads 3.25 s (the clock at its start)
        EXPECT_EQ(Status(), "");
    }
}

// --- Camera views ----------------------------------------------------------

class CameraViews : public StageTest {
protected:
    void ExpectCamera(double x, double y, double z, double dz) {
        VECTOR3 o, d;
        Stage().GetCameraOffset(o);
        Stage().GetCameraDefaultDirection(d);
        EXPECT_NEAR(o.x, x, 1e-12);
        EXPECT_NEAR(o.y, y, 1e-12);
        EXPECT_NEAR(o.z, z, 1e-12);
        EXPECT_NEAR(d.z, dz, 1e-12);
    }
    void PressC() {
        world->pressKey(OAPI_KEY_C);
        Step(1);
    }
};

TEST_F(CameraViews, CockpitRestoresTheStoredView) {
    // Offsets in the shifted frame: view 0 (1.1, 0, 2.8 - 2.21), view 1
    // (0, 1.1, 0.9 - 2.21), view 2 (0, -1.5, -5).
    struct Case {
        const char* lines;
        double x, y, z, dz;
    } const cases[] = {
        {"  CAMERA 0\n", 1.1, 0.0, 0.59, 1.0},
        {"", 0.0, 1.1, -1.31, -1.0},
        {"  CAMERA 2\n", 0.0, -1.5, -5.0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        world.reset();
        UpperStage& st = Load(Stack(c.lines));
        EXPECT_TRUE(st.clbkLoadGenericCockpit());
        ExpectCamera(c.x, c.y, c.z, c.dz);
    }
}

TEST_F(CameraViews, KeyCyclesOnTheCarrierAndAlternatesInFreeFlight) {
    struct Case {
        const char* label;
        bool carried;
        int start;
        std::vector<int> after;  // view after each press
    } const cases[] = {
        {"carrier from 1", true, 1, {2, 0, 1}},
        {"free from 1", false, 1, {0, 1}},
        {"free from 2", false, 2, {1, 0}},
        {"out of range", false, 7, {7, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        world.reset();
        const std::string lines = "  CAMERA " + std::to_string(c.start) + "\n" + kQuiet;
        UpperStage& st = Load(c.carried ? CarriedStack(lines) : Stack(lines));
        for (int expected : c.after) {
            PressC();
            EXPECT_EQ(st.cameraView, expected);
        }
    }
}

TEST_F(CameraViews, OutOfRangeViewIsStoredAndMovesNoCamera) {
    UpperStage& st = Load(Stack(std::string("  CAMERA 5\n") + kQuiet));
    st.SetCameraView(1);
    st.SetCameraView(5);
    EXPECT_EQ(st.cameraView, 5);
    ExpectCamera(0.0, 1.1, -1.31, -1.0);  // still view 1
}

}  // namespace
}  // namespace stagetest
