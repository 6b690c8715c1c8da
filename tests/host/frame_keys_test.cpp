// The frame loop, keys and pilot input, time, focus and the text surfaces.
#include <gtest/gtest.h>

#include <cstdio>

#include "RecordingVessel.h"
#include "TestWorld.h"
#include "WritableText.h"

namespace {

using karvo::test::RecordingVessel;
using karvo::test::TestWorld;
namespace host = karvo::host;
using Lines = std::vector<std::string>;

// Records the step arguments and owns an annotation made in its class caps.
class Stepper : public RecordingVessel {
public:
    using RecordingVessel::RecordingVessel;
    void clbkSetClassCaps(FILEHANDLE) override { note = oapiCreateAnnotation(true, 0.5, _V(1, 1, 1)); }
    void clbkPostStep(double simt, double simdt, double mjd) override {
        RecordingVessel::clbkPostStep(simt, simdt, mjd);
        post.push_back({simt, simdt, mjd, oapiGetSimTime(), oapiGetSysTime()});
        if (pushInPostStep) AddForce(_V(0, 0, 100), _V(0, 0, 0));
    }
    bool pushInPostStep = false;
    struct Args {
        double simt, simdt, mjd, oapiSimt, sysTime;
    };
    std::vector<Args> post;
    NOTEHANDLE note = nullptr;
};

class Frame : public ::testing::Test {
protected:
    Frame() {
        tw.registerClass<Stepper>("Stepper");
        const auto orbit = karvo::test::circularOrbitLines(7.0e6);
        tw.load(karvo::test::makeScenario({{"A", "Stepper", orbit}, {"B", "Stepper", orbit}}, 51544.5, "A"));
        a = tw.as<Stepper>("A");
        b = tw.as<Stepper>("B");
        a->calls.clear();
        b->calls.clear();
    }
    TestWorld tw;
    Stepper* a = nullptr;
    Stepper* b = nullptr;
};

TEST_F(Frame, KeysGoToTheFocusVesselBeforeTheSteps) {
    tw->setKeyHeld(OAPI_KEY_LSHIFT, true);
    tw->pressKey(OAPI_KEY_M);
    tw->releaseKey(OAPI_KEY_M);
    tw.step();
    // Buffered events in order (with the modifier state), then the held
    // keys, then the step callbacks.
    EXPECT_EQ(a->calls,
              (Lines{"BufferedKey 50 down shift", "BufferedKey 50 up shift", "DirectKey 42", "PreStep", "PostStep"}));
    EXPECT_EQ(b->calls, (Lines{"PreStep", "PostStep"}));
    EXPECT_EQ(tw.events().matching("key"), (Lines{"key 0x32 down", "key 0x32 up"}));

    tw->setKeyHeld(OAPI_KEY_LSHIFT, false);
    ASSERT_NE(oapiSetFocusObject(b->GetHandle()), nullptr);
    a->calls.clear();
    tw->pressKey(OAPI_KEY_J);
    tw.step();
    EXPECT_EQ(b->only("BufferedKey"), Lines{"BufferedKey 36 down"});
    EXPECT_TRUE(a->only("BufferedKey").empty());
    EXPECT_EQ(a->only("DirectKey").size(), 0u);
}

TEST_F(Frame, PilotRotationInputFiresTheFocusVesselsRotationGroupsInRotationMode) {
    auto makeGroup = [](VESSEL& v) {
        PROPELLANT_HANDLE tank = v.CreatePropellantResource(10.0);
        THRUSTER_HANDLE th = v.CreateThruster(_V(0, -1, -2), _V(0, -1, 0), 10.0, tank, 3000.0);
        v.CreateThrusterGroup(&th, 1, THGROUP_ATT_PITCHUP);
        return th;
    };
    makeGroup(*a);
    makeGroup(*b);
    tw->setRotationInput(THGROUP_ATT_PITCHUP, 0.7);
    tw.step();
    // This frame's override of the focus vessel's pitch-up thruster is the
    // pilot's level; the module's own level stays 0. B, not the focus, is
    // not fired.
    EXPECT_DOUBLE_EQ(tw.vessel("A").thrusters[0]->override, 0.7);
    EXPECT_DOUBLE_EQ(a->GetThrusterLevel(a->GetThrusterHandleByIndex(0)), 0.0);
    EXPECT_DOUBLE_EQ(tw.vessel("B").thrusters[0]->override, 0.0);
    // In linear mode the focus vessel's rotation groups are not fired.
    EXPECT_TRUE(a->SetAttitudeMode(2));
    tw.step();
    EXPECT_DOUBLE_EQ(tw.vessel("A").thrusters[0]->override, 0.0);
    a->SetAttitudeMode(1);
    tw->setRotationInput(THGROUP_ATT_PITCHUP, 0.0);
    tw.step();
    EXPECT_DOUBLE_EQ(tw.vessel("A").thrusters[0]->override, 0.0);
}

TEST_F(Frame, EveryVesselReadsThePilotsInputGatedByItsAttitudeMode) {
    const auto translationRight = static_cast<THGROUP_TYPE>(9);  // the first translation type
    tw->setRotationInput(THGROUP_ATT_YAWLEFT, 0.6);
    tw->setTranslationInput(translationRight, 0.4);
    struct Case {
        int mode;
        double rotation, translation;  // read in the vessel's own attitude mode
    };
    const Case cases[] = {{1, 0.6, 0.0}, {2, 0.0, 0.4}, {0, 0.0, 0.0}};
    for (Stepper* v : {a, b}) {  // the focus and another vessel alike
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(v->GetName()) + " mode " + std::to_string(c.mode));
            ASSERT_TRUE(v->SetAttitudeMode(c.mode));
            EXPECT_EQ(v->GetAttitudeMode(), c.mode);
            EXPECT_DOUBLE_EQ(v->GetManualControlLevel(THGROUP_ATT_YAWLEFT), c.rotation);
            EXPECT_DOUBLE_EQ(v->GetManualControlLevel(translationRight), c.translation);
            EXPECT_DOUBLE_EQ(v->GetManualControlLevel(THGROUP_ATT_YAWRIGHT), 0.0);
            // Another mode argument ignores the vessel's setting.
            EXPECT_DOUBLE_EQ(v->GetManualControlLevel(THGROUP_ATT_YAWLEFT, 2), 0.6);
            EXPECT_DOUBLE_EQ(v->GetManualControlLevel(translationRight, 3), 0.4);
        }
    }
    // The toggle swaps rotation and linear and leaves off alone.
    const std::pair<int, int> toggles[] = {{1, 2}, {2, 1}, {0, 0}};
    for (const auto& [from, to] : toggles) {
        a->SetAttitudeMode(from);
        EXPECT_EQ(a->ToggleAttitudeMode(), to);
        EXPECT_EQ(a->GetAttitudeMode(), to);
    }
    EXPECT_FALSE(a->SetAttitudeMode(3));
    EXPECT_EQ(a->GetAttitudeMode(), 0);
}

TEST_F(Frame, ForceAddedInPostStepActsInTheNextStep) {
    a->pushInPostStep = true;
    tw.step();
    ASSERT_EQ(tw.vessel("A").addedForces.size(), 1u) << "kept for the coming step";
    a->pushInPostStep = false;
    tw.step();
    EXPECT_TRUE(tw.vessel("A").addedForces.empty()) << "used once, then gone";
    // A and B fly the same orbit; A alone got 100 N along +z (= global +z at
    // AROT 0) for one 0.02 s step at 1000 kg: 100 / 1000 * 0.02 = 0.002 m/s.
    const host::Vec3 dv = tw.vessel("A").vel - tw.vessel("B").vel;
    EXPECT_NEAR((dv - host::Vec3(0, 0, 0.002)).norm(), 0.0, 1e-9);
}

TEST_F(Frame, ClocksAndTimeAcceleration) {
    tw.step(3);
    tw->setTimeAcceleration(10.0);
    tw.step();
    // 3 frames of 0.02 s, then one of 0.2 s; the system clock advances by
    // the base frame length regardless: 4 * 0.02.
    ASSERT_EQ(a->post.size(), 4u);
    EXPECT_NEAR(a->post[3].simt, 0.26, 1e-12);
    EXPECT_NEAR(a->post[3].simdt, 0.2, 1e-12);
    EXPECT_NEAR(a->post[3].oapiSimt, 0.26, 1e-12);
    EXPECT_NEAR(a->post[3].sysTime, 0.08, 1e-12);
    EXPECT_NEAR(a->post[3].mjd, 51544.5 + 0.26 / 86400.0, 1e-9);
    EXPECT_NEAR(oapiGetSimStep(), 0.2, 1e-12);

    for (const auto& [set, read] : std::vector<std::pair<double, double>>{{1e6, 100000.0}, {0.01, 0.1}, {50, 50}}) {
        oapiSetTimeAcceleration(set);
        EXPECT_DOUBLE_EQ(oapiGetTimeAcceleration(), read);
    }
    EXPECT_EQ(tw.events().matching("warp"), (Lines{"warp 10.0", "warp 100000.0", "warp 0.1", "warp 50.0"}));
}

TEST_F(Frame, FocusNamesAndTextSurfaces) {
    EXPECT_EQ(oapiGetObjectByName(karvo::test::Text("b")), b->GetHandle());
    EXPECT_EQ(oapiGetVesselByName(karvo::test::Text("EARTH")), nullptr);
    EXPECT_NE(oapiGetObjectByName(karvo::test::Text("earth")), nullptr);
    EXPECT_EQ(oapiGetObjectByName(karvo::test::Text("nobody")), nullptr);
    EXPECT_EQ(oapiGetVesselInterface(b->GetHandle()), b);
    EXPECT_EQ(oapiGetFocusObject(), a->GetHandle());
    EXPECT_EQ(oapiSetFocusObject(a->GetHandle()), nullptr) << "no change";
    b->SetEnableFocus(false);
    EXPECT_EQ(oapiSetFocusObject(b->GetHandle()), nullptr) << "refused";
    b->SetEnableFocus(true);
    EXPECT_EQ(oapiSetFocusObject(b->GetHandle()), a->GetHandle());
    EXPECT_EQ(tw.events().matching("focus").back(), "focus B");

    EXPECT_EQ(b->only("LoadGenericCockpit").size(), 1u) << "the new focus loads its cockpit";

    std::snprintf(oapiDebugString(), 256, "Burn countdown: T-%.0f s", 61.4);
    EXPECT_EQ(tw->debugLine(), "Burn countdown: T-61 s");
    tw.step(2);  // observers hear of a change once
    std::snprintf(oapiDebugString(), 256, "%s", "");
    tw.step();
    EXPECT_EQ(tw.events().matching("debug"), (Lines{"debug Burn countdown: T-61 s", "debug "}));

    oapiAnnotationSetText(a->note, karvo::test::Text("Manual control"));
    oapiAnnotationSetText(a->note, karvo::test::Text(""));
    EXPECT_EQ(tw.events().matching("status"), Lines{"status A: Manual control"});
}

}  // namespace
