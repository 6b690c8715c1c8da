// Rotation far too fast for the substeps a frame may take (the cap on
// substeps binds: a 100 kN push on a 670 kg block for one 33 s frame at high
// time acceleration, or a body left spinning at thousands of rad/s): the
// state must stay finite and a rotation, and what physics fixes regardless of
// the resolution must hold: the angular momentum of free rotation, and the
// bounds that a force and a torque of given size set over a given time.
#include <gtest/gtest.h>

#include <cmath>

#include "karvohost/physics/Dynamics.h"

namespace karvo::host::physics {
namespace {

bool finite(const RigidState& s) {
    return s.r.allFinite() && s.v.allFinite() && s.R.allFinite() && s.w.allFinite();
}

double orthonormalityError(const Mat3& R) { return (R.transpose() * R - Mat3::Identity()).norm(); }

struct FastCase {
    const char* name;
    Vec3 pmi;       // m^2
    Vec3 w0;        // rad/s, vessel frame
    Vec3 force;     // N, vessel frame
    Vec3 at;        // m, point of application
    double dt;      // s, one frame
};

// 670 kg in a 200 km orbit.
constexpr double kMass = 670.0;

// A case prints as its name (in test listings and failure messages).
void PrintTo(const FastCase& c, std::ostream* os) { *os << c.name; }

class FastSpin : public ::testing::TestWithParam<FastCase> {};

TEST_P(FastSpin, StaysFiniteAndWithinWhatTheLoadsAllow) {
    const FastCase& c = GetParam();
    const GravityField g = earthOnlyField();
    const double r0 = 6.578e6;
    RigidState s;
    s.r = Vec3(r0, 0.0, 0.0);
    s.v = Vec3(0.0, 0.0, std::sqrt(g.muEarth / r0));
    s.R = Eigen::AngleAxisd(0.3, Vec3(1, -2, 0.5).normalized()).toRotationMatrix();
    s.w = c.w0;
    RigidState gravityOnly = s;

    Loads loads;
    loads.mass0 = kMass;
    loads.pmi = c.pmi;
    loads.force = c.force;
    loads.torque = c.force.cross(c.at);
    const Vec3 L0 = s.R * c.pmi.cwiseProduct(s.w);  // global, per unit mass

    const int steps = integrate(s, 0.0, c.dt, loads, g);
    EXPECT_EQ(steps, kMaxSubsteps) << "the case must be one the substeps cannot resolve";
    ASSERT_TRUE(finite(s)) << c.name;
    EXPECT_LT(orthonormalityError(s.R), 1e-12);

    // Angular momentum (global, per unit mass) moves by at most |tau| dt / m.
    const Vec3 L1 = s.R * c.pmi.cwiseProduct(s.w);
    const double torqueImpulse = loads.torque.norm() / kMass * c.dt;
    EXPECT_LE((L1 - L0).norm(), torqueImpulse * (1.0 + 1e-9) + 1e-9 * L0.norm()) << c.name;

    // The velocity differs from the free fall by at most |F| dt / m (the
    // force's direction turns with the body), plus the gravity gradient
    // (at most 3 mu / r^3 per metre) over the displacement that speed
    // allows, |F| dt^2 / (2 m).
    Loads none;
    none.mass0 = kMass;
    none.pmi = c.pmi;
    gravityOnly.w = Vec3::Zero();
    integrate(gravityOnly, 0.0, c.dt, none, g);
    const double dvBound = c.force.norm() / kMass * c.dt;
    const double gradient = 3.0 * g.muEarth / (r0 * r0 * r0);
    // 1e-6 m/s: the two integrations take different substeps.
    EXPECT_LE((s.v - gravityOnly.v).norm(), dvBound + gradient * 0.5 * dvBound * c.dt * c.dt + 1e-6) << c.name;
    if (c.force.isZero(0.0)) {
        // Torque-free: the global angular momentum is exactly that of the start.
        EXPECT_LT((L1 - L0).norm(), 1e-9 * L0.norm()) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    UnresolvedRotation, FastSpin,
    ::testing::Values(
        // The ignition sequence's push on the BOZ (100 kN along its -z, 50 m
        // off the axis) lasting a whole frame at time acceleration 1670.
        FastCase{"BozPushOverA33sFrame", Vec3(0.6, 0.6, 0.9), Vec3(0.0, 0.0, 0.0), Vec3(0.0, 0.0, -1.0e5),
                 Vec3(47.0, -31.0, 0.0), 33.4},
        // The same block already tumbling when pushed.
        FastCase{"PushOnATumblingBlock", Vec3(0.6, 0.6, 0.9), Vec3(300.0, -200.0, 40.0), Vec3(0.0, 0.0, -1.0e5),
                 Vec3(-12.0, 50.0, 0.0), 20.0},
        // An unequal body (1:2:3) spinning free at 2000 rad/s about all axes
        // for 200 s: 8e6 rad, beyond the cap at 0.05 rad a substep.
        FastCase{"FreeSpinOfAnUnequalBody", Vec3(1.0, 2.0, 3.0), Vec3(1200.0, 900.0, -1300.0), Vec3::Zero(),
                 Vec3::Zero(), 200.0}),
    [](const ::testing::TestParamInfo<FastCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace karvo::host::physics
