// The attitude autopilot on a stage in the host world: the errors from the
// host's orientation and bank, the navigation modes and manual commands, the
// thrust directions and the nozzle mesh groups.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AttitudeLaws.h"
#include "StageFixture.h"
#include "karvohost/Mesh.h"

namespace {

using stagetest::StageTest;

constexpr double kDeg = M_PI / 180.0;

class AttitudeStageTest : public StageTest {
protected:
    // A quiet free stage with its BOZ and payload, deflections at 0.
    UpperStage& Quiet() { return Load(stagetest::Stack(stagetest::kQuiet)); }

    // Puts the stage at (7000 km, 0, 0) moving at 7500 m/s along global +z,
    // with its axes given as global vectors: R has them as columns.
    void Pose(const karvo::host::Vec3& x, const karvo::host::Vec3& y, const karvo::host::Vec3& z) {
        karvo::host::Vessel& v = V("K");
        v.pos = karvo::host::Vec3(7.0e6, 0, 0);
        v.vel = karvo::host::Vec3(0, 0, 7500);
        v.R.col(0) = x;
        v.R.col(1) = y;
        v.R.col(2) = z;
    }

    VECTOR3 Dir(int thruster) {
        VECTOR3 d;
        Stage().GetThrusterDir(Stage().mainGroupThrusters[thruster], d);
        return d;
    }

    void ExpectDirections(double a, double b, double c) {
        const double s = std::sin(a * kDeg), co = std::cos(a * kDeg);
        const double sb = std::sin(b * kDeg), cb = std::cos(b * kDeg);
        const VECTOR3 m = Dir(0), p = Dir(1), n = Dir(2);
        EXPECT_NEAR(m.x, sb * co, 1e-12);
        EXPECT_NEAR(m.y, s * cb, 1e-12);
        EXPECT_NEAR(m.z, co * cb, 1e-12);
        EXPECT_NEAR(p.y, std::sin(c * kDeg), 1e-12);
        EXPECT_NEAR(n.y, -std::sin(c * kDeg), 1e-12);
        EXPECT_NEAR(p.z, std::cos(c * kDeg), 1e-12);
        EXPECT_EQ(p.x, 0.0);
        EXPECT_EQ(n.x, 0.0);
    }
};

// Poses of the stage at (7000 km, 0, 0) moving at 7500 m/s along global +z
// (see Pose), with the errors of the prograde hold that each gives.
struct PoseCase {
    const char* what;
    karvo::host::Vec3 x, y, z;
    double pitch, yaw, bank;
};
std::vector<PoseCase> PoseCases() {
    using karvo::host::Vec3;
    const double s10 = std::sin(10 * kDeg), c10 = std::cos(10 * kDeg);
    const double s20 = std::sin(20 * kDeg), c20 = std::cos(20 * kDeg);
    const double s30 = std::sin(30 * kDeg), c30 = std::cos(30 * kDeg);
    // u = R^T v = (x.v, y.v, z.v); bank = atan2(n.x, n.y) with n = R^T (1, 0, 0)
    // = (x_1, y_1, z_1).
    return {
        // Prograde attitude: +z along V, +x radially out; y = z x x = (0, 1, 0).
        {"on reference", Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), 0, 0, 0},
        // Nose tipped 10 deg towards global +y: z = (0, s10, c10), y = z x x =
        // (0, c10, -s10); u = (0, -7500 s10, 7500 c10): pitch -asin(-s10) = +10.
        {"nose 10 deg off in pitch", Vec3(1, 0, 0), Vec3(0, c10, -s10), Vec3(0, s10, c10), 10, 0, 0},
        // Nose 20 deg towards radial out: z = (s20, 0, c20), x = (c20, 0, -s20),
        // u = (-7500 s20, 0, 7500 c20): yaw -asin(-s20) = +20; n = (c20, 0, s20),
        // bank atan2(c20, 0) = 90.
        {"nose 20 deg off in yaw", Vec3(c20, 0, -s20), Vec3(0, 1, 0), Vec3(s20, 0, c20), 0, 20, 0},
        // Rolled 30 deg about the nose: x = (c30, s30, 0), y = (-s30, c30, 0);
        // n = (c30, -s30, 0), bank atan2(c30, -s30) = 120, error 30.
        {"rolled 30 deg", Vec3(c30, s30, 0), Vec3(-s30, c30, 0), Vec3(0, 0, 1), 0, 0, 30},
    };
}

TEST_F(AttitudeStageTest, ErrorsFromTheHostOrientation) {
    UpperStage& st = Quiet();
    for (const PoseCase& c : PoseCases()) {
        Pose(c.x, c.y, c.z);
        st.ComputeAttitudeError(3);
        EXPECT_NEAR(st.attitudeError[0], c.pitch, 1e-6) << c.what;
        EXPECT_NEAR(st.attitudeError[1], c.yaw, 1e-6) << c.what;
        EXPECT_NEAR(st.attitudeError[2], c.bank, 1e-6) << c.what;
    }
}

// Under manual control outside the burn the gimbal runs twice in each
// post-step, the second run on the errors of the first; the next step works
// them out again from the state it shows. The bank the host shows there is
// that of the step's end: 1875 m further along z (0.25 s at 7500 m/s) the
// radial direction has turned by atan(1875 / 7e6) = 0.015 deg.
TEST_F(AttitudeStageTest, EachManualStepSteersOnItsOwnState) {
    UpperStage& st = Quiet();
    st.SetFlag(UpperStage::manualControl, true);
    st.SetFlag(UpperStage::progradeHold, true);
    ASSERT_TRUE(st.ActivateNavmode(3));
    for (const PoseCase& c : PoseCases()) {
        Pose(c.x, c.y, c.z);
        st.SetAngularVel(_V(0, 0, 0));
        Step(1);
        ASSERT_TRUE(st.GetNavmodeState(3));
        EXPECT_NEAR(st.attitudeError[0], c.pitch, 1e-6) << c.what;
        EXPECT_NEAR(st.attitudeError[1], c.yaw, 1e-6) << c.what;
        EXPECT_NEAR(st.attitudeError[2], c.bank, 0.02) << c.what;
    }
}

TEST_F(AttitudeStageTest, WithoutNavModeTheGimbalCentresAndDirectionsAreAlwaysSet) {
    UpperStage& st = Quiet();
    st.deflection[0] = 5;
    st.deflection[1] = -5;
    st.deflection[2] = 45;
    st.AttitudeControl(0.1);  // 1 deg, 1 deg and 9 deg back towards 0
    EXPECT_NEAR(st.deflection[0], 4, 1e-12);
    EXPECT_NEAR(st.deflection[1], -4, 1e-12);
    EXPECT_NEAR(st.deflection[2], 36, 1e-12);
    ExpectDirections(4, -4, 36);

    // A step of 0 changes no deflection but sets the directions again.
    st.SetThrusterDir(st.mainGroupThrusters[0], _V(1, 0, 0));
    st.SetThrusterDir(st.mainGroupThrusters[1], _V(1, 0, 0));
    st.SetThrusterDir(st.mainGroupThrusters[2], _V(1, 0, 0));
    st.AttitudeControl(0.0);
    ExpectDirections(4, -4, 36);
}

TEST_F(AttitudeStageTest, ManualCommandsTakeFullDeflection) {
    UpperStage& st = Quiet();
    st.SetFlag(UpperStage::manualControl, true);
    st.pitchCommand = 1;  // pitch up: -5
    st.yawCommand = 2;    // yaw left: +5
    st.bankCommand = 1;   // bank left: +45
    for (int i = 0; i < 4; ++i) st.AttitudeControl(0.1);
    // 0.4 s: 4 deg at 10 deg/s, 36 deg at 90 deg/s.
    EXPECT_NEAR(st.deflection[0], -4, 1e-12);
    EXPECT_NEAR(st.deflection[1], 4, 1e-12);
    EXPECT_NEAR(st.deflection[2], 36, 1e-12);
    for (int i = 0; i < 10; ++i) st.AttitudeControl(0.1);
    EXPECT_EQ(st.deflection[0], -5);
    EXPECT_EQ(st.deflection[1], 5);
    EXPECT_EQ(st.deflection[2], 45);
    ExpectDirections(-5, 5, 45);

    st.pitchCommand = st.yawCommand = st.bankCommand = 2;  // pitch down, yaw left, bank right
    st.AttitudeControl(10.0);
    EXPECT_EQ(st.deflection[0], 5);
    EXPECT_EQ(st.deflection[1], 5);
    EXPECT_EQ(st.deflection[2], -45);
    st.yawCommand = 1;  // yaw right
    st.AttitudeControl(10.0);
    EXPECT_EQ(st.deflection[1], -5);
}

TEST_F(AttitudeStageTest, KillRotationDampsWhileThePilotTakesOneAxis) {
    UpperStage& st = Quiet();
    st.SetFlag(UpperStage::manualControl, true);
    st.pitchCommand = st.bankCommand = 0;
    st.yawCommand = 2;  // yaw left: +5 replaces the damping on yaw
    st.SetAngularVel(_V(6 * kDeg, 3 * kDeg, -1 * kDeg));
    ASSERT_TRUE(st.ActivateNavmode(1));
    ASSERT_TRUE(st.GetNavmodeState(1));
    // Calls of the longest steady step (0.2 s) until the deflections stand
    // at their targets (a longer step would get only part of the laws' turn).
    for (int k = 0; k < 5; ++k) st.AttitudeControl(karvo::kSteadySteeringStep);
    // Pitch +6 deg/s: +5; bank -1 deg/s: -45; yaw by the pilot: +5.
    EXPECT_NEAR(st.deflection[0], 5, 1e-12);
    EXPECT_NEAR(st.deflection[1], 5, 1e-12);
    EXPECT_NEAR(st.deflection[2], -45, 1e-12);
    // Under the autopilot the kill-rotation mode is not looked at.
    st.SetFlag(UpperStage::manualControl, false);
    st.AttitudeControl(10.0);
    EXPECT_EQ(st.deflection[0], 0);
    EXPECT_EQ(st.deflection[1], 0);
    EXPECT_EQ(st.deflection[2], 0);
}

TEST_F(AttitudeStageTest, ProgradeHoldSteersFromTheHostState) {
    UpperStage& st = Quiet();
    st.SetFlag(UpperStage::progradeHold, true);
    ASSERT_TRUE(st.ActivateNavmode(3));
    // Nose 10 deg off in pitch (see ErrorsFromTheHostOrientation): error +10,
    // no rate: HoldCommand = +5. The yaw error is exactly 0 (no deflection);
    // the bank error is 0 only to rounding, and the hold law gives any
    // non-zero error at least a tenth of full command (S >= 0.1): 4.5 deg.
    const double s10 = std::sin(10 * kDeg), c10 = std::cos(10 * kDeg);
    Pose(karvo::host::Vec3(1, 0, 0), karvo::host::Vec3(0, c10, -s10), karvo::host::Vec3(0, s10, c10));
    st.SetAngularVel(_V(0, 0, 0));
    for (int k = 0; k < 5; ++k) st.AttitudeControl(karvo::kSteadySteeringStep);
    EXPECT_NEAR(st.deflection[0], 5, 1e-9);
    EXPECT_EQ(st.deflection[1], 0);
    EXPECT_LE(std::fabs(st.deflection[2]), 4.5 + 1e-9);
}

// Steps longer than 0.05 s are steered once, before the step, on the state
// it begins from; steps longer than 0.2 s get the turn of a 0.2 s step. Nose
// 2 deg off in pitch (near): the hold law asks +1.5 deg (S = 0.3); nose 10
// deg off: +5 deg.
TEST_F(AttitudeStageTest, LongStepsAreSteeredOnceAndNoHarderThanASteadyOne) {
    struct Case {
        double frame, offDeg, expected;
    };
    const Case cases[] = {
        {0.1, 2.0, 1.0},   // slewed 10 deg/s x 0.1 s towards +1.5; a second run would reach 1.5
        {0.02, 2.0, 0.2},  // steered in clbkPostStep as before, once
        {0.5, 10.0, 2.0},  // +5 x 0.2 / 0.5, reached in the 5 deg of slew
        {0.2, 10.0, 2.0},  // slew-limited, the law's whole target
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        world.reset();
        MakeWorld(c.frame);
        UpperStage& st = Quiet();
        st.SetFlag(UpperStage::progradeHold, true);
        ASSERT_TRUE(st.ActivateNavmode(3));
        const double s = std::sin(c.offDeg * kDeg), co = std::cos(c.offDeg * kDeg);
        Pose(karvo::host::Vec3(1, 0, 0), karvo::host::Vec3(0, co, -s), karvo::host::Vec3(0, s, co));
        st.SetAngularVel(_V(0, 0, 0));
        Step(1);
        EXPECT_NEAR(st.deflection[0], c.expected, 1e-9);
    }
}

// Turns by `deg` about +x (or +y) through ref, written out: about +x,
// y -> y cos t - z sin t, z -> z cos t + y sin t; about +y, x -> x cos t +
// z sin t, z -> z cos t - x sin t (a positive angle takes y towards z, and z
// towards x). A turn about -x by t is one about +x by -t.
karvo::host::Vec3 TurnX(const karvo::host::Vec3& p, const karvo::host::Vec3& ref, double deg) {
    const double c = std::cos(deg * kDeg), s = std::sin(deg * kDeg);
    const karvo::host::Vec3 r = p - ref;
    return ref + karvo::host::Vec3(r.x(), r.y() * c - r.z() * s, r.z() * c + r.y() * s);
}
karvo::host::Vec3 TurnY(const karvo::host::Vec3& p, const karvo::host::Vec3& ref, double deg) {
    const double c = std::cos(deg * kDeg), s = std::sin(deg * kDeg);
    const karvo::host::Vec3 r = p - ref;
    return ref + karvo::host::Vec3(r.x() * c + r.z() * s, r.y(), r.z() * c - r.x() * s);
}

// Pitch -5 (pitch-up input), yaw +5 (yaw left), bank +45 (bank left) in one
// call: the main nozzle (group 30) turns by the pitch deflection about -x
// through the gimbal, then with the gimbal by the yaw deflection about -y;
// the turbopumps (27, 25) by the yaw deflection about -y only; the vernier at
// +x (23) by the bank tilt about -x through its mount, the one at -x (21)
// about +x through its own. The pose is kept while no visual exists and shown
// by a new one, and the rest state gives the mesh back as loaded.
TEST_F(AttitudeStageTest, NozzlesStandAtTheirDeflections) {
    using karvo::host::Vec3;
    UpperStage& st = Quiet();
    st.SetFlag(UpperStage::manualControl, true);
    st.pitchCommand = 1;
    st.yawCommand = 2;
    st.bankCommand = 1;
    st.AttitudeControl(1.0);
    ASSERT_EQ(st.deflection[0], -5.0);
    ASSERT_EQ(st.deflection[1], 5.0);
    ASSERT_EQ(st.deflection[2], 45.0);

    struct Case {
        int group;
        Vec3 (*expected)(const Vec3&);
    };
    const Case cases[] = {
        {30, [](const Vec3& v) { return TurnY(TurnX(v, Vec3(0, 0, 1.349), 5.0), Vec3(0, 0, 1.349), -5.0); }},
        {27, [](const Vec3& v) { return TurnY(v, Vec3(0, 0, 1.349), -5.0); }},
        {25, [](const Vec3& v) { return TurnY(v, Vec3(0, 0, 1.349), -5.0); }},
        {23, [](const Vec3& v) { return TurnX(v, Vec3(0.551, 0, 0.811), -45.0); }},
        {21, [](const Vec3& v) { return TurnX(v, Vec3(-0.551, 0, 0.811), 45.0); }},
        {26, [](const Vec3& v) { return v; }},  // the engine mount stays
        {0, [](const Vec3& v) { return v; }},
    };
    auto expectPose = [&](const char* when) {
        const karvo::host::MeshEntry& me = V("K").meshes.at(st.meshIndex);
        for (const Case& c : cases) {
            const auto& now = me.instance()->groups.at(static_cast<std::size_t>(c.group)).vertices;
            const auto& orig = me.mesh->groups.at(static_cast<std::size_t>(c.group)).vertices;
            ASSERT_EQ(now.size(), orig.size());
            for (std::size_t i = 0; i < orig.size(); ++i)
                EXPECT_NEAR((now[i].pos - c.expected(orig[i].pos)).norm(), 0.0, 1e-6)
                    << when << ": group " << c.group << " vertex " << i;
        }
    };
    expectPose("turned");
    // The nozzle's rim point (0.45, 0, 0.4), worked by hand: +5 deg about +x
    // through the gimbal gives (0.45, 0.0827108, 0.4036112); -5 deg about +y
    // then (0.5306837, 0.0827108, 0.4464288).
    const Vec3 rim = V("K").meshes.at(st.meshIndex).instance()->groups.at(30).vertices.at(0).pos;
    EXPECT_NEAR((rim - Vec3(0.5306837, 0.0827108, 0.4464288)).norm(), 0.0, 1e-6);

    world->destroyVisual(V("K"));
    world->createVisual(V("K"));
    expectPose("new visual");

    // Back to rest with no visual: a visual made then shows the mesh as loaded.
    world->destroyVisual(V("K"));
    st.pitchCommand = st.yawCommand = st.bankCommand = 0;
    st.AttitudeControl(1.0);
    world->createVisual(V("K"));
    const karvo::host::MeshEntry& me = V("K").meshes.at(st.meshIndex);
    for (int g : {30, 27, 25, 23, 21}) {
        const auto& now = me.instance()->groups.at(static_cast<std::size_t>(g)).vertices;
        const auto& orig = me.mesh->groups.at(static_cast<std::size_t>(g)).vertices;
        for (std::size_t i = 0; i < orig.size(); ++i) EXPECT_EQ(now[i].pos, orig[i].pos) << "group " << g;
    }
}

}  // namespace
