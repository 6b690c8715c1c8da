// Translational motion: Kepler closure against a closed-form propagation,
// energy drift, and the rocket equation with mass falling inside a frame.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "karvohost/Vessel.h"
#include "karvohost/physics/Dynamics.h"

namespace karvo::host {
namespace {

using physics::GravityField;
using physics::Loads;
using physics::RigidState;

constexpr double kMu = constants::G * constants::earthMass;  // 3.98600e14 m^3/s^2

// Closed-form Kepler motion: ellipse with periapsis along P, motion towards
// Q at t = 0 (P, Q orthonormal). Kepler's equation M = E - e sin E solved by
// Newton's method; r = a (cos E - e) P + b sin E Q.
struct KeplerOrbit {
    double a, e;
    Vec3 P, Q;

    double meanMotion() const { return std::sqrt(kMu / (a * a * a)); }
    double period() const { return 2.0 * M_PI / meanMotion(); }
    double eccentricAnomaly(double t) const {
        const double M = meanMotion() * t;
        double E = e < 0.8 ? M : M_PI;
        for (int i = 0; i < 60; ++i) E -= (E - e * std::sin(E) - M) / (1.0 - e * std::cos(E));
        return E;
    }
    Vec3 position(double t) const {
        const double E = eccentricAnomaly(t);
        return a * (std::cos(E) - e) * P + a * std::sqrt(1.0 - e * e) * std::sin(E) * Q;
    }
    Vec3 velocity(double t) const {
        const double E = eccentricAnomaly(t);
        const double f = meanMotion() * a / (1.0 - e * std::cos(E));
        return f * (-std::sin(E) * P + std::sqrt(1.0 - e * e) * std::cos(E) * Q);
    }
};

KeplerOrbit orbitBetween(double rp, double ra) {
    // An inclined plane, so that no component is trivially zero.
    return KeplerOrbit{0.5 * (rp + ra), (ra - rp) / (ra + rp), Vec3(0.6, 0.0, 0.8), Vec3(0.0, 1.0, 0.0)};
}

double specificEnergy(const Vec3& r, const Vec3& v) { return 0.5 * v.squaredNorm() - kMu / r.norm(); }

struct ClosureCase {
    const char* name;
    double rp, ra;        // m
    double fraction;      // of the period to propagate
    double frame;         // s
    double maxPosError;   // m
    double maxEnergyDrift;  // relative, over the run
};

class KeplerClosure : public ::testing::TestWithParam<ClosureCase> {};

TEST_P(KeplerClosure, MatchesClosedFormAndKeepsEnergy) {
    const ClosureCase& c = GetParam();
    const KeplerOrbit k = orbitBetween(c.rp, c.ra);
    const GravityField g = physics::earthOnlyField(false);
    const long frames = std::lround(c.fraction * k.period() / c.frame);
    RigidState s;
    s.r = k.position(0.0);
    s.v = k.velocity(0.0);
    const Loads coast;
    for (long i = 0; i < frames; ++i) physics::integrate(s, 0.0, c.frame, coast, g);
    const double t = static_cast<double>(frames) * c.frame;

    EXPECT_LT((s.r - k.position(t)).norm(), c.maxPosError);
    const double e0 = specificEnergy(k.position(0.0), k.velocity(0.0));
    EXPECT_LT(std::fabs((specificEnergy(s.r, s.v) - e0) / e0), c.maxEnergyDrift);
}

// 200 km circular: r = 6371.01 km + 200 km, T = 2 pi sqrt(r^3/mu) = 5302 s.
// Molniya: perigee 600 km altitude (6978 km), apogee radius 45,371 km.
// Lunar transfer: from 200 km out to the Moon's mean distance 384,400 km,
// propagated to apoapsis (half of its 10-day period).
INSTANTIATE_TEST_SUITE_P(
    Orbits, KeplerClosure,
    ::testing::Values(ClosureCase{"Leo_frame0p02", 6571010.0, 6571010.0, 1.0, 0.02, 1.0, 1e-10},
                      ClosureCase{"Leo_frame20", 6571010.0, 6571010.0, 1.0, 20.0, 1.0, 1e-10},
                      ClosureCase{"Molniya_frame2", 6978000.0, 45371000.0, 1.0, 2.0, 1.0, 1e-10},
                      ClosureCase{"Molniya_frame200", 6978000.0, 45371000.0, 1.0, 200.0, 1.0, 1e-10},
                      ClosureCase{"Transfer_frame20", 6571010.0, 384.4e6, 0.5, 20.0, 1.0, 1e-9},
                      ClosureCase{"Transfer_frame200", 6571010.0, 384.4e6, 0.5, 200.0, 1.0, 1e-9}),
    [](const auto& tc) { return std::string(tc.param.name); });

// --- Rocket equation -------------------------------------------------------

// A vessel far from everything (no gravity) with one engine on a 5000 kg
// tank: 2000 kg dry, thrust 66600 N, vacuum Isp 3330 m/s.
struct FreeRocket {
    std::unique_ptr<Vessel> v = std::make_unique<Vessel>("rocket", "test");
    Propellant* tank;
    Thruster* engine;
    GravityField g;

    FreeRocket(double propellant, const Vec3& dir, double efficiency) {
        v->emptyMass = 2000.0;
        v->tanks.push_back(std::make_unique<Propellant>(Propellant{5000.0, propellant, efficiency}));
        tank = v->tanks.back().get();
        auto th = std::make_unique<Thruster>();
        th->pos = Vec3(0, 0, -2);
        th->dir = dir;
        th->maxThrust = 66600.0;
        th->tank = tank;
        th->ispVacuum = 3330.0;
        engine = th.get();
        v->thrusters.push_back(std::move(th));
        v->pos = Vec3(1e12, 0, 0);  // only its distance matters: the field below is empty
        g.muEarth = 0.0;
    }
};

struct BurnCase {
    const char* name;
    double level;
    double dirLength;   // |dir|: force scales with it, flow does not
    double efficiency;  // tank efficiency: flow = F level / (eff Isp)
};

class RocketEquation : public ::testing::TestWithParam<BurnCase> {};

TEST_P(RocketEquation, PropellantForSpeedGainMatches) {
    const BurnCase& c = GetParam();
    FreeRocket rk(5000.0, Vec3(0, 0, c.dirLength), c.efficiency);
    rk.engine->level = c.level;
    // 60 frames of 1 s: well short of empty at any of the cases' flows.
    for (int i = 0; i < 60; ++i) physics::advanceVessel(*rk.v, 1.0, rk.g);

    const double burned = 5000.0 - rk.tank->mass;
    // Flow = 66600 * level / (eff * 3330) = 20 level / eff kg/s.
    EXPECT_NEAR(burned, 60.0 * 20.0 * c.level / c.efficiency, 1e-9);
    // Effective exhaust speed: dirLength * eff * Isp. Speed gain dv needs
    // m0 (1 - exp(-dv / ve)) of propellant.
    const double ve = c.dirLength * c.efficiency * 3330.0;
    const double dv = rk.v->vel.norm();
    const double expected = 7000.0 * (1.0 - std::exp(-dv / ve));
    EXPECT_NEAR(burned / expected, 1.0, 1e-3);
    // The engine pushes along its direction: R = I, so +z.
    EXPECT_GT(rk.v->vel.z(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Burns, RocketEquation,
                         ::testing::Values(BurnCase{"Full", 1.0, 1.0, 1.0}, BurnCase{"Half", 0.5, 1.0, 1.0},
                                           BurnCase{"ShortDirection", 1.0, 0.75, 1.0},
                                           BurnCase{"LowEfficiency", 1.0, 1.0, 0.8}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(TankRunsDry, SplitsTheFrameAndClearsTheLevel) {
    // 30 kg left at 20 kg/s: empty 1.5 s into a 2 s frame.
    FreeRocket rk(30.0, Vec3(0, 0, 1), 1.0);
    rk.engine->level = 1.0;
    const physics::FrameStats st = physics::advanceVessel(*rk.v, 2.0, rk.g);
    EXPECT_EQ(st.segments, 2);
    EXPECT_EQ(rk.tank->mass, 0.0);
    EXPECT_EQ(rk.engine->level, 0.0);
    // All 30 kg burned, nothing more: dv = 3330 ln(2030 / 2000) = 49.58 m/s.
    EXPECT_NEAR(rk.v->vel.z(), 3330.0 * std::log(2030.0 / 2000.0), 1e-6);
    // Distance: burning, x(T) = ve (T - (m1/k) ln(m0/m1)) with k = 20 kg/s,
    // T = 1.5 s, m0 = 2030, m1 = 2000 (integral of ve ln(m0/(m0 - k t)));
    // then 0.5 s coasting at the final speed.
    const double vEnd = 3330.0 * std::log(2030.0 / 2000.0);
    const double xBurn = 3330.0 * (1.5 - (2000.0 / 20.0) * std::log(2030.0 / 2000.0));
    EXPECT_NEAR(rk.v->pos.z(), xBurn + 0.5 * vEnd, 1e-6);
}

TEST(TankRunsDry, EmptyTankCutsItsThrustersAtTheFrameStart) {
    FreeRocket rk(0.0, Vec3(0, 0, 1), 1.0);
    rk.engine->level = 0.7;
    physics::advanceVessel(*rk.v, 1.0, rk.g);
    EXPECT_EQ(rk.engine->level, 0.0);
    EXPECT_EQ(rk.v->vel.norm(), 0.0);
}

}  // namespace
}  // namespace karvo::host
