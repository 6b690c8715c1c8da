// Rotation: the sign of each rotation group's effect, Euler's equations on a
// torque-free spin, and the orientation angles, bank and pitch.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "karvohost/Orientation.h"
#include "karvohost/Vessel.h"
#include "karvohost/physics/Dynamics.h"

namespace karvo::host {
namespace {

constexpr double kDeg = M_PI / 180.0;

struct Jet {
    Vec3 pos, dir;
};

struct SignCase {
    const char* name;
    std::vector<Jet> jets;
    Vec3 expectedOmega;  // after 1 s at full level, hand-worked below
};

// Vessel of 7000 kg, PMI (1, 1, 0.5) m^2, jets of 26.068 N each on a full
// tank, fired for 0.1 s (Isp 686 m/s: 8 g burned, negligible, so the
// expected rates use m = 7000 kg; tolerance 1e-3 relative).
// Torque = F x r (component formula):
//  pitch up, B = (0, -1.05, -2.01), F = (0, -f, 0):
//    (Fy rz - Fz ry, Fz rx - Fx rz, Fx ry - Fy rx) = (2.01 f, 0, 0)
//  yaw left, A = (1.05, 0, -2.01), F = (f, 0, 0):  (0, 2.01 f, 0)
//  bank left, A with F = (0, f, 0): (-2.01 f, 0, -1.05 f);
//             B with F = (f, 0, 0): (0, 2.01 f, -1.05 f); sum (-2.01 f, 2.01 f, -2.1 f)
// w = tau / (m PMI) * 0.1 s (the gyroscopic terms stay of order t^2 relative).
constexpr double kF = 26.068, kM = 7000.0;
const Vec3 A(1.05, 0, -2.01), B(0, -1.05, -2.01);

std::vector<SignCase> signCases() {
    return {
        {"PitchUp", {{B, Vec3(0, -1, 0)}}, 0.1 * Vec3(2.01 * kF / kM, 0, 0)},
        {"YawLeft", {{A, Vec3(1, 0, 0)}}, 0.1 * Vec3(0, 2.01 * kF / kM, 0)},
        {"BankLeft",
         {{A, Vec3(0, 1, 0)}, {B, Vec3(1, 0, 0)}},
         0.1 * Vec3(-2.01 * kF / kM, 2.01 * kF / kM, -2.1 * kF / (kM * 0.5))},
    };
}

// A case prints as its name (in test listings and failure messages).
void PrintTo(const SignCase& c, std::ostream* os) { *os << c.name; }

class RotationSigns : public ::testing::TestWithParam<SignCase> {};

TEST_P(RotationSigns, GroupTurnsTheVesselTheConventionalWay) {
    const SignCase& c = GetParam();
    Vessel v("stage", "test");
    v.emptyMass = kM - 15.0;
    v.pmi = Vec3(1, 1, 0.5);
    v.tanks.push_back(std::make_unique<Propellant>(Propellant{15.0, 15.0, 1.0}));
    for (const Jet& j : c.jets) {
        auto th = std::make_unique<Thruster>();
        th->pos = j.pos;
        th->dir = j.dir;
        th->maxThrust = kF;
        th->tank = v.tanks[0].get();
        th->ispVacuum = 686.0;
        th->level = 1.0;
        v.thrusters.push_back(std::move(th));
    }
    v.pos = Vec3(1e12, 0, 0);
    physics::GravityField none;
    physics::advanceVessel(v, 0.1, none);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(v.omega[k], c.expectedOmega[k], 1e-3 * c.expectedOmega.norm() + 1e-12) << "axis " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(StageJets, RotationSigns, ::testing::ValuesIn(signCases()),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(RotationSigns, PitchUpTurnsTheNoseTowardsPlusY) {
    // d(R z)/dt = R (z x w): with w = (wx, 0, 0) the nose moves along +y.
    physics::RigidState s;
    s.r = Vec3(1e12, 0, 0);
    s.w = Vec3(0.1, 0, 0);
    physics::GravityField none;
    physics::integrate(s, 0.0, 1.0, physics::Loads{}, none);
    // Rotated by 0.1 rad about x: nose = (0, sin 0.1, cos 0.1).
    EXPECT_NEAR(s.R.col(2).y(), std::sin(0.1), 1e-7);
    EXPECT_NEAR(s.R.col(2).z(), std::cos(0.1), 1e-7);
    EXPECT_NEAR((s.R.transpose() * s.R - Mat3::Identity()).norm(), 0.0, 1e-12);
}

// Torque-free spin of a 1:2:3 body, 1 rad/s about one axis with 1e-4 rad/s
// about each other axis: about the smallest and largest axes the wobble stays
// bounded; about the middle axis it grows (rate sqrt((I2-I1)(I3-I2)/(I1 I3))
// = 0.577/s) until the body flips.
struct SpinCase {
    const char* name;
    int axis;
    bool stable;
};

// A case prints as its name (in test listings and failure messages).
void PrintTo(const SpinCase& c, std::ostream* os) { *os << c.name; }

class TorqueFreeSpin : public ::testing::TestWithParam<SpinCase> {};

TEST_P(TorqueFreeSpin, StabilityFollowsTheMomentOrder) {
    const SpinCase c = GetParam();
    physics::RigidState s;
    s.r = Vec3(1e12, 0, 0);
    s.w = Vec3::Constant(1e-4);
    s.w[c.axis] = 1.0;
    physics::Loads loads;
    loads.pmi = Vec3(1, 2, 3);
    physics::GravityField none;
    // Kinetic energy and |angular momentum| are invariants (I = PMI, m = 1).
    auto energy = [&] { return 0.5 * (loads.pmi.cwiseProduct(s.w)).dot(s.w); };
    auto momentum = [&] { return loads.pmi.cwiseProduct(s.w).norm(); };
    const double e0 = energy(), h0 = momentum();
    double wobble = 0.0;
    for (int i = 0; i < 3000; ++i) {  // 60 s in 0.02 s frames
        physics::integrate(s, 0.0, 0.02, loads, none);
        for (int k = 0; k < 3; ++k) {
            if (k != c.axis) wobble = std::max(wobble, std::fabs(s.w[k]));
        }
    }
    if (c.stable) {
        EXPECT_LT(wobble, 1e-3);
    } else {
        EXPECT_GT(wobble, 0.1);
    }
    EXPECT_NEAR(energy(), e0, 1e-9 * e0);
    EXPECT_NEAR(momentum(), h0, 1e-9 * h0);
}

INSTANTIATE_TEST_SUITE_P(Axes, TorqueFreeSpin,
                         ::testing::Values(SpinCase{"SmallestMoment", 0, true}, SpinCase{"MiddleMoment", 1, false},
                                           SpinCase{"LargestMoment", 2, true}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// --- Orientation angles, bank, pitch ---------------------------------------

TEST(Orientation, ArotMatchesTheElementaryProduct) {
    // arot = (0, 0, 90 deg): R = Rz(90) = rows (0, 1, 0), (-1, 0, 0), (0, 0, 1).
    const Mat3 Rz = rotationFromArot(Vec3(0, 0, 90 * kDeg));
    Mat3 expected;
    expected << 0, 1, 0, -1, 0, 0, 0, 0, 1;
    EXPECT_NEAR((Rz - expected).norm(), 0.0, 1e-15);
    // arot = (90 deg, 0, 0): Rx(90) = rows (1, 0, 0), (0, 0, 1), (0, -1, 0).
    const Mat3 Rx = rotationFromArot(Vec3(90 * kDeg, 0, 0));
    expected << 1, 0, 0, 0, 0, 1, 0, -1, 0;
    EXPECT_NEAR((Rx - expected).norm(), 0.0, 1e-15);
    // Product order Rx * Ry * Rz: with a = b = g = 90 deg, m13 = -sin b = -1,
    // m21 = sa sb cg - ca sg = 0, m23 = sa cb = 0, m32 = ca sb sg - sa cg = 0.
    const Mat3 R = rotationFromArot(Vec3(90 * kDeg, 90 * kDeg, 90 * kDeg));
    EXPECT_NEAR(R(0, 2), -1.0, 1e-15);
    EXPECT_NEAR(R(1, 0), 0.0, 1e-15);
    EXPECT_NEAR(R(2, 1), 0.0, 1e-15);
    EXPECT_NEAR(std::fabs(R.determinant()), 1.0, 1e-15);
}

TEST(Orientation, ArotRoundTripsThroughTheMatrix) {
    const Vec3 cases[] = {Vec3(0, 0, 0), Vec3(0.3, -0.4, 2.5), Vec3(-3.0, 1.2, -0.1), Vec3(1.0, -1.5, 3.1)};
    for (const Vec3& a : cases) {
        const Vec3 back = arotFromRotation(rotationFromArot(a));
        EXPECT_NEAR((back - a).norm(), 0.0, 1e-12) << a.transpose();
    }
}

TEST(Orientation, VesselFrameVelocityIsTheTransposeProduct) {
    // A vessel turned 90 deg about its z axis (arot.z): its +x axis is the
    // first column of R = (0, -1, 0). A global velocity along -y therefore
    // reads as +x in the vessel frame.
    const Mat3 R = rotationFromArot(Vec3(0, 0, 90 * kDeg));
    const Vec3 local = R.transpose() * Vec3(0, -7.5, 0);
    EXPECT_NEAR((local - Vec3(7.5, 0, 0)).norm(), 0.0, 1e-12);
}

TEST(Orientation, BankAndPitchOfTheHorizon) {
    struct Case {
        Vec3 n;              // up, vessel frame
        double bank, pitch;  // deg
    };
    const double s = std::sqrt(0.5);
    const Case cases[] = {
        {Vec3(0, 1, 0), 0, 0},                                    // upright
        {Vec3(1, 0, 0), 90, 0},                                   // +x away from the body
        {Vec3(-1, 0, 0), -90, 0},      {Vec3(0, -1, 0), 180, 0},  // inverted: +180, not -180
        {Vec3(-0.0, -1, 0), 180, 0},   {Vec3(0, s, s), 0, 45},    // nose 45 deg above the horizon
        {Vec3(0, 0, 1), 0, 90},                                   // straight up: bank undefined, 0
        {Vec3(5e-5, -5e-5, 1), 0, 90},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(bankAngle(c.n) / kDeg, c.bank, 1e-9) << c.n.transpose();
        EXPECT_NEAR(pitchAngle(c.n) / kDeg, c.pitch, 1e-2) << c.n.transpose();
    }
}

TEST(Orientation, BankIsPlus90WhenPlusXPointsAwayFromTheEarth) {
    // Vessel at r = 7000 km along global +z, +x axis pointing along +z
    // (radially out), nose along global +x: columns x = (0,0,1), z = (1,0,0),
    // y = z x x = (0*1 - 0*0, 0*0 - 1*1, 1*0 - 0*0) = (0, -1, 0).
    Mat3 R;
    R.col(0) = Vec3(0, 0, 1);
    R.col(1) = Vec3(0, -1, 0);
    R.col(2) = Vec3(1, 0, 0);
    ASSERT_NEAR(R.determinant(), 1.0, 1e-15);
    const Vec3 r(0, 0, 7.0e6);
    EXPECT_NEAR(bankAngle(R.transpose() * r.normalized()), M_PI / 2, 1e-12);
    // A bank-left rotation (w.z < 0) increases the bank: 0.1 rad in 1 s.
    physics::RigidState s;
    s.r = Vec3(1e12, 0, 0);
    s.R = R;
    s.w = Vec3(0, 0, -0.1);
    physics::GravityField none;
    physics::integrate(s, 0.0, 1.0, physics::Loads{}, none);
    EXPECT_NEAR(bankAngle(s.R.transpose() * r.normalized()), M_PI / 2 + 0.1, 1e-7);
}

}  // namespace
}  // namespace karvo::host
