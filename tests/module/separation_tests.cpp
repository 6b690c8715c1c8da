// BOZ jettison and payload separation: masses, thruster sets, propellant and
// the focus hand-over.
#include "StageFixture.h"

namespace stagetest {
namespace {

class Separation : public StageTest {};

TEST_F(Separation, JettisonTakesTheBozAndItsAttitudeSets) {
    UpperStage& st = Load(Stack(kQuiet));
    st.CreateUllageMotors();
    st.CreateSmallAttitudeThrusters();
    st.CreateLargeAttitudeThrusters();
    st.SetPropellantMass(st.ullageTank, 9.5);
    const std::size_t groupsBefore = V("K").groups.size();

    st.JettisonBoz();
    EXPECT_FALSE(st.BozAttached());
    EXPECT_EQ(V("B").parent(), nullptr);
    EXPECT_EQ(st.bozMass, 0.0);
    EXPECT_DOUBLE_EQ(st.GetEmptyMass(), 460.0 + 1800.0);  // the payload still counts
    EXPECT_EQ(st.jettisonedBoz, H("B"));
    EXPECT_STREQ(st.ullageName, "");
    // Both attitude sets (six shared rotation groups) and the ullage group
    // go (a host that keeps user groups in slots keeps the ullage group's
    // slot, emptied; standard groups are only emptied, never freed); the
    // two ullage motors go too.
    const bool userSlots = karvo::test::testGeneration() == karvo::host::Generation::Current2024;
    EXPECT_EQ(V("K").groups.size(), groupsBefore - (userSlots ? 0 : 1));
    for (const auto& g : V("K").groups) {
        if (g.get() != Group(st.mainGroup)) {
            EXPECT_TRUE(g->members.empty());
        }
    }
    EXPECT_EQ(V("K").thrusters.size(), 3u);
    EXPECT_EQ(st.ullageGroup, nullptr);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(st.smallAttitudeGroups[k], nullptr);
        EXPECT_EQ(st.largeAttitudeGroups[k], nullptr);
    }
    EXPECT_EQ(st.GetPropellantMass(st.attitudeTank), 0.0);
    EXPECT_EQ(st.GetPropellantMass(st.ullageTank), 9.5);
    // Detached at 0.1 m/s along the socket's direction (-z of the stage).
    const karvo::host::Vec3 rel = V("B").vel - V("K").vel;
    EXPECT_NEAR(rel.norm(), 0.1, 1e-9);

    // A second jettison finds nothing attached and changes nothing.
    st.CreateSmallAttitudeThrusters();
    st.SetPropellantMass(st.attitudeTank, 4.0);
    st.JettisonBoz();
    EXPECT_NE(st.smallAttitudeGroups[0], nullptr);
    EXPECT_EQ(st.GetPropellantMass(st.attitudeTank), 4.0);
}

// The ullage motors are the BOZ's: lit at the jettison, they stop with it
// and keep what is left in their tank (no group could command them again).
TEST_F(Separation, JettisonShutsTheLitUllageMotors) {
    UpperStage& st = Load(Stack(kQuiet));
    st.CreateUllageMotors();
    st.SetThrusterGroupLevel(st.ullageGroup, 1.0);
    st.SetPropellantMass(st.ullageTank, 14.0);
    st.JettisonBoz();
    // The motors are gone with the BOZ: nothing of them can burn on.
    ASSERT_EQ(V("K").thrusters.size(), 3u);
    EXPECT_EQ(st.GetPropellantMass(st.ullageTank), 14.0);
}

TEST_F(Separation, PayloadSeparationCutsTheEngineAndKeepsTheBozMass) {
    UpperStage& st = Load(Stack(kQuiet + std::string("  THLEVEL 0:1 1:1 2:1\n")));
    st.SeparatePayload();
    EXPECT_FALSE(st.PayloadAttached());
    EXPECT_DOUBLE_EQ(st.GetThrusterGroupLevel(st.mainGroup), 0.0);
    EXPECT_EQ(st.payloadMass, 0.0);
    EXPECT_DOUBLE_EQ(st.GetEmptyMass(), 460.0 + 670.0);
    EXPECT_STREQ(st.payloadName, "");
    st.JettisonBoz();
    EXPECT_DOUBLE_EQ(st.GetEmptyMass(), 460.0);
}

TEST_F(Separation, FocusPassesOnlyWhenAllFourConditionsHold) {
    struct Case {
        const char* label;
        bool focusToPayload;
        const char* focus;  // the vessel with the focus
        bool nameFindsPayload;
        bool payloadAcceptsFocus;
        const char* focusAfter;
    } const cases[] = {
        {"all hold", true, "K", true, true, "P"},
        {"pilot said no", false, "K", true, true, "K"},
        {"focus elsewhere", true, "B", true, true, "B"},
        {"name finds nothing", true, "K", false, true, "K"},
        {"payload refuses focus", true, "K", true, false, "K"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        world.reset();
        UpperStage& st = Load(Stack(kQuiet), c.focus);
        st.SetFlag(UpperStage::focusToPayload, c.focusToPayload);
        if (!c.nameFindsPayload) std::snprintf(st.payloadName, UpperStage::nameBufferSize, "%s", "Elsewhere");
        V("P").enableFocus = c.payloadAcceptsFocus;
        st.SeparatePayload();
        EXPECT_FALSE(st.PayloadAttached());
        EXPECT_EQ(world->focus(), &V(c.focusAfter));
    }
}

}  // namespace
}  // namespace stagetest
