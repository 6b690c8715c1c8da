// A direction hold fires the rotation groups the vessel has in the frame it
// runs: groups created or refilled between two frames of a hold act from the
// next frame on, with the moments they recorded then.
#include <gtest/gtest.h>

#include <cmath>

#include "RecordingVessel.h"
#include "TestWorld.h"

namespace {

using karvo::test::RecordingVessel;
using karvo::test::TestWorld;
namespace host = karvo::host;

// A 1000 kg probe with PMI (1, 1, 1) m^2 holding prograde; its thrusters
// have no tank, so they never fire and the overrides stay readable after
// the frame. Before every frame it is put back on target (r along +x, v
// along +z, R = I: the nose on the velocity, no pitch, yaw or bank error)
// and turning at omega_x = -1e-4 rad/s. The pitch law then asks
//   d = (0 - (-1e-4)) * 1 * 1000 / 0.02 = 5 N m
// of the pitch-up group, divided by the pitch-down group's moment (the
// pitch rate target is 0, which counts as turning down); yaw and bank ask 0.
class NavHoldGroups : public ::testing::Test {
protected:
    NavHoldGroups() {
        tw.registerClass<RecordingVessel>("Probe");
        host::createVessel(tw.world(), "P", "Probe", karvo::test::circularOrbitLines(7.0e6));
        p = tw.as<RecordingVessel>("P");
        p->SetEmptyMass(1000.0);
        p->SetPMI(_V(1, 1, 1));
        p->ActivateNavmode(NAVMODE_PROGRADE);
    }

    // A thruster at z = -2 m pushing along +-y: moment 2 * thrust N m.
    THRUSTER_HANDLE jet(double thrust, double ySign) {
        return p->CreateThruster(_V(0, 0, -2), _V(0, ySign, 0), thrust, nullptr, 3000.0);
    }

    void frame() {
        host::Vessel& v = tw.vessel("P");
        const double r = 7.0e6;
        v.pos = host::Vec3(r, 0, 0);
        v.vel = host::Vec3(0, 0, std::sqrt(host::constants::G * host::constants::earthMass / r));
        v.R = host::Mat3::Identity();
        v.omega = host::Vec3(-1e-4, 0, 0);
        tw.step(1);
    }

    double override(THRUSTER_HANDLE th) { return reinterpret_cast<host::Thruster*>(th)->override; }

    TestWorld tw;
    RecordingVessel* p = nullptr;
};

TEST_F(NavHoldGroups, GroupsCreatedOrRefilledBetweenFramesActAtOnce) {
    const THRUSTER_HANDLE up = jet(10.0, +1.0);     // 20 N m
    const THRUSTER_HANDLE down = jet(25.0, -1.0);   // 50 N m
    const THRUSTER_HANDLE down2 = jet(50.0, -1.0);  // 100 N m

    // No rotation group yet: the hold fires nothing.
    frame();
    EXPECT_EQ(override(up), 0.0);

    // Pitch groups created between two frames of the hold: 5 / 50.
    THRUSTER_HANDLE h = up;
    p->CreateThrusterGroup(&h, 1, THGROUP_ATT_PITCHUP);
    h = down;
    p->CreateThrusterGroup(&h, 1, THGROUP_ATT_PITCHDOWN);
    frame();
    EXPECT_NEAR(override(up), 0.1, 1e-12);
    EXPECT_EQ(override(down), 0.0);

    // The pitch-down group refilled with a stronger thruster: its new moment
    // counts, 5 / 100.
    h = down2;
    p->CreateThrusterGroup(&h, 1, THGROUP_ATT_PITCHDOWN);
    frame();
    EXPECT_NEAR(override(up), 0.05, 1e-12);

    // The pitch-up group emptied: nothing of it fires any more, and the
    // thruster it held is left alone (its override cleared with the frame).
    p->DelThrusterGroup(p->GetThrusterGroupHandle(THGROUP_ATT_PITCHUP), false);
    frame();
    EXPECT_EQ(override(up), 0.0);

    // And a new pitch-up group of the other thruster is fired instead.
    h = down;
    p->CreateThrusterGroup(&h, 1, THGROUP_ATT_PITCHUP);
    frame();
    EXPECT_NEAR(override(down), 0.05, 1e-12);
    EXPECT_EQ(override(up), 0.0);
}

}  // namespace
