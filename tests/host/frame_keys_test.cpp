// The frame loop, keys and pilot input, time, focus and the text surfaces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "RecordingVessel.h"
#include "TestWorld.h"
#include "WritableText.h"
#include "karvohost/Ephemeris.h"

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

TEST_F(Frame, KeysGoToTheFocusVesselAfterTheStep) {
    tw->setKeyHeld(OAPI_KEY_LSHIFT, true);
    tw->pressKey(OAPI_KEY_M);
    tw->releaseKey(OAPI_KEY_M);
    tw.step();
    // The step callbacks, then the held keys, then the buffered events in
    // order (with the modifier state).
    EXPECT_EQ(a->calls,
              (Lines{"PreStep", "PostStep", "DirectKey 42", "BufferedKey 50 down shift", "BufferedKey 50 up shift"}));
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

// Reads everything a module can ask about its state, before and after the
// step.
class Watcher : public RecordingVessel {
public:
    using RecordingVessel::RecordingVessel;
    struct Seen {
        VECTOR3 globalPos, globalVel, relPos, relVel, angVel, arot, local2global;
        MATRIX3 R;
        VESSELSTATUS2 status;
        ELEMENTS el;
        ORBITPARAM prm;
        double apDist, bank;
    };
    Seen pre{}, post{};
    void clbkSetClassCaps(FILEHANDLE) override {
        SetPMI(_V(1, 2, 3));
        THRUSTER_HANDLE th = CreateThruster(_V(0, 0, 0), _V(0, 0, 1), 20000.0, CreatePropellantResource(1000.0), 3000.0);
        CreateThrusterGroup(&th, 1, THGROUP_MAIN);
    }
    void clbkPreStep(double, double, double) override { pre = read(); }
    void clbkPostStep(double, double, double) override { post = read(); }
    Seen read() {
        Seen s{};
        OBJHANDLE earth = oapiGetGbodyByName(karvo::test::Text("Earth"));
        GetGlobalPos(s.globalPos);
        GetGlobalVel(s.globalVel);
        GetRelativePos(earth, s.relPos);
        GetRelativeVel(earth, s.relVel);
        GetAngularVel(s.angVel);
        GetGlobalOrientation(s.arot);
        Local2Global(_V(1, 2, 3), s.local2global);
        GetRotationMatrix(s.R);
        s.status.version = 2;
        GetStatusEx(&s.status);
        GetElements(earth, s.el, &s.prm, 0.0, FRAME_EQU);
        GetApDist(s.apDist);
        s.bank = GetBank();
        return s;
    }
};

TEST(PostStep, SeesTheStartOfTheStepButTheNewApoapsisAndBank) {
    TestWorld tw;
    tw.registerClass<Watcher>("Watcher");
    tw.load(karvo::test::makeScenario({{"W", "Watcher",
                                        {"STATUS Orbiting Earth", "RPOS 7000000 0 0", "RVEL 0 0 7700", "AROT 0 0 0",
                                         "VROT 10 20 30", "PRPLEVEL 0:1"}}}));
    Watcher* w = tw.as<Watcher>("W");
    w->SetThrusterGroupLevel(THGROUP_MAIN, 1.0);
    tw->setTimeAcceleration(10.0);  // 0.2 s: 1.5 km of flight, 6 degrees of bank
    // Faster than circular: at periapsis, where thrust raises the apoapsis.
    tw.step();
    const Watcher::Seen& s0 = w->pre;
    const Watcher::Seen& s1 = w->post;

    // Every state getter still shows the state the step began from.
    auto same = [](const VECTOR3& x, const VECTOR3& y) { return x.x == y.x && x.y == y.y && x.z == y.z; };
    EXPECT_TRUE(same(s1.globalPos, s0.globalPos));
    EXPECT_TRUE(same(s1.globalVel, s0.globalVel));
    EXPECT_TRUE(same(s1.relPos, s0.relPos));
    EXPECT_TRUE(same(s1.relVel, s0.relVel));
    EXPECT_TRUE(same(s1.angVel, s0.angVel));
    EXPECT_TRUE(same(s1.arot, s0.arot));
    EXPECT_TRUE(same(s1.local2global, s0.local2global));
    EXPECT_TRUE(same(s1.status.rpos, s0.status.rpos));
    EXPECT_TRUE(same(s1.status.rvel, s0.status.rvel));
    EXPECT_TRUE(same(s1.status.vrot, s0.status.vrot));
    EXPECT_TRUE(same(s1.status.arot, s0.status.arot));
    EXPECT_TRUE(same({s1.R.m11, s1.R.m12, s1.R.m13}, {s0.R.m11, s0.R.m12, s0.R.m13}));
    EXPECT_TRUE(same({s1.R.m31, s1.R.m32, s1.R.m33}, {s0.R.m31, s0.R.m32, s0.R.m33}));
    EXPECT_EQ(s1.el.a, s0.el.a);
    EXPECT_EQ(s1.el.e, s0.el.e);
    EXPECT_EQ(s1.prm.TrL, s0.prm.TrL);

    // After the callbacks the new state is in place, and it differs.
    const host::Vessel& v = tw.vessel("W");
    ASSERT_GT((v.pos - host::toVec(s0.globalPos)).norm(), 1000.0);
    ASSERT_GT((v.omega - host::toVec(s0.angVel)).norm(), 1e-3);  // PMI 1:2:3 turns w
    VECTOR3 after;
    w->GetGlobalPos(after);
    EXPECT_EQ(host::toVec(after), v.pos);

    // Apoapsis and bank in the callback were those of the new state:
    // a = 1 / (2/r - v^2/mu), e^2 = 1 - h^2/(mu a), ApD = a (1 + e);
    // bank = atan2(n.x, n.y) with n the radial unit vector in the vessel frame.
    const double mu = host::constants::G * host::constants::earthMass;
    auto apoapsis = [mu](const host::Vec3& r, const host::Vec3& u) {
        const double a = 1.0 / (2.0 / r.norm() - u.squaredNorm() / mu);
        const double h2 = r.cross(u).squaredNorm();
        return a * (1.0 + std::sqrt(1.0 - h2 / (mu * a)));
    };
    const double apNew = apoapsis(v.pos, v.vel);
    EXPECT_NEAR(s1.apDist, apNew, 1e-9 * apNew);
    EXPECT_GT(std::fabs(apNew - apoapsis(host::toVec(s0.relPos), host::toVec(s0.relVel))), 1000.0);
    const host::Vec3 n = v.R.transpose() * v.pos.normalized();
    const double bankNew = std::atan2(n.x(), n.y());
    EXPECT_NEAR(s1.bank, bankNew, 1e-12);
    EXPECT_GT(std::fabs(bankNew - s0.bank), 0.05);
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
    // The interface's clocks still give the step's start during the
    // post-step callbacks (0.06 s; the system clock 3 * 0.02).
    EXPECT_NEAR(a->post[3].oapiSimt, 0.06, 1e-12);
    EXPECT_NEAR(a->post[3].sysTime, 0.06, 1e-12);
    EXPECT_NEAR(oapiGetSimTime(), 0.26, 1e-12);
    EXPECT_NEAR(oapiGetSysTime(), 0.08, 1e-12);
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
