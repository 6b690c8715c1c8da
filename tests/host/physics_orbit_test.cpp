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
    double rp, ra;          // m
    double fraction;        // of the period to propagate
    double frame;           // s
    double maxPosError;     // m
    double maxEnergyDrift;  // relative, over the run
};

// A case prints as its name (in test listings and failure messages).
void PrintTo(const ClosureCase& c, std::ostream* os) { *os << c.name; }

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
INSTANTIATE_TEST_SUITE_P(Orbits, KeplerClosure,
                         ::testing::Values(ClosureCase{"Leo_frame0p02", 6571010.0, 6571010.0, 1.0, 0.02, 1.0, 1e-10},
                                           ClosureCase{"Leo_frame20", 6571010.0, 6571010.0, 1.0, 20.0, 1.0, 1e-10},
                                           ClosureCase{"Molniya_frame2", 6978000.0, 45371000.0, 1.0, 2.0, 1.0, 1e-10},
                                           ClosureCase{"Molniya_frame200", 6978000.0, 45371000.0, 1.0, 200.0, 1.0,
                                                       1e-10},
                                           ClosureCase{"Transfer_frame20", 6571010.0, 384.4e6, 0.5, 20.0, 1.0, 1e-9},
                                           ClosureCase{"Transfer_frame200", 6571010.0, 384.4e6, 0.5, 200.0, 1.0, 1e-9}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// --- Perturbations --------------------------------------------------------

TEST(Perturbations, ThirdBodyPullsWithItsTidalTermOnly) {
    // Moon fixed at 384,400 km on +x, vessel at 7000 km on +x. In the
    // geocentric frame only the difference of the Moon's pull on the vessel
    // and on the Earth remains: mu_M (1/(d - r)^2 - 1/d^2) towards the Moon,
    // 1.18e-6 m/s^2, on top of the Earth's -mu_E / r^2.
    GravityField g = physics::earthOnlyField(false);
    const double muM = constants::G * constants::moonMass, d = 384.4e6, r = 7.0e6;
    g.bodies[0] = physics::BodyTrack::fixed(muM, Vec3(d, 0, 0));
    g.bodyCount = 1;
    const Vec3 a = g.acceleration(Vec3(r, 0, 0), 0.0);
    const double expected = -kMu / (r * r) + muM * (1 / ((d - r) * (d - r)) - 1 / (d * d));
    EXPECT_NEAR(a.x(), expected, 1e-15);
    EXPECT_EQ(a.y(), 0.0);
    EXPECT_EQ(a.z(), 0.0);
}

TEST(Perturbations, MovingBodyAtAnyMomentInAnyOrder) {
    // A Moon moving uniformly over a 20 s frame: the track's cubic is then
    // the straight line p0 + u t. Moments asked out of order and again,
    // more of them than the field keeps at once, each against the formula.
    GravityField g = physics::earthOnlyField(false);
    const double muM = constants::G * constants::moonMass;
    const Vec3 p0(384.4e6, 1.0e6, -2.0e6), u(-300.0, 900.0, 50.0);
    const double span = 20.0;
    g.bodies[0] = physics::BodyTrack::between(muM, BodyState{p0, u}, BodyState{p0 + span * u, u}, span);
    g.bodyCount = 1;
    const double moments[] = {0.0, 10.0, 20.0, 5.0, 0.0, 15.0, 2.5, 20.0, 10.0, 7.5, 0.0};
    const Vec3 places[] = {Vec3(7.0e6, 0, 0), Vec3(0, 4.2e7, 1.0e6), Vec3(-2.0e8, 1.0e7, 3.0e6)};
    for (double t : moments)
        for (const Vec3& r : places) {
            const Vec3 p = p0 + t * u;
            const Vec3 d = r - p;
            const Vec3 expected = -kMu / std::pow(r.norm(), 3) * r -
                                  muM * (d / std::pow(d.norm(), 3) + p / std::pow(p.norm(), 3));
            EXPECT_LT((g.acceleration(r, t) - expected).norm(), 1e-12 * expected.norm()) << "t " << t;
        }
}

TEST(Integrator, StillVesselThrustsAlongItsOwnAxisAndKeepsItsAttitude) {
    // No gravity, no rotation, no torque: 2000 N along the vessel's +z on
    // 1000 kg for 2 s gives 4 m/s along R z, 4 m along it, and R as it was.
    GravityField g = physics::earthOnlyField(false);
    g.muEarth = 0.0;
    RigidState s;
    s.r = Vec3(7.0e6, 0, 0);
    const double c = std::cos(0.3), sn = std::sin(0.3);
    s.R << c, 0, sn, 0, 1, 0, -sn, 0, c;  // 0.3 rad about y
    const Mat3 R0 = s.R;
    Loads loads;
    loads.force = Vec3(0, 0, 2000.0);
    loads.mass0 = 1000.0;
    physics::integrate(s, 0.0, 2.0, loads, g);
    const Vec3 along(sn, 0, c);
    EXPECT_LT((s.v - 4.0 * along).norm(), 1e-12);
    EXPECT_LT((s.r - Vec3(7.0e6, 0, 0) - 4.0 * along).norm(), 1e-9);
    EXPECT_EQ(s.R, R0);
    EXPECT_EQ(s.w, Vec3::Zero());
}

TEST(Perturbations, J2TurnsTheNodeAtTheClassicalRate) {
    // 200 km circular orbit inclined 51.6 deg to the equator. Secular node
    // drift: dOmega/dt = -3/2 n J2 (Re/a)^2 cos i = -5.0 deg/day, measured
    // over four orbits in 20 s frames (node = direction of pole x h).
    const GravityField g = physics::earthOnlyField(true);
    const double a = 6571010.0, inc = 51.6 * M_PI / 180;
    // In the equatorial right-handed frame: r on the node line (X), v at
    // inclination inc. Mapped to the global frame through the obliquity.
    const double c = std::cos(constants::obliquityJ2000), so = std::sin(constants::obliquityJ2000);
    auto toGlobal = [&](const Vec3& q) {
        const Vec3 e(q.x(), c * q.y() + so * q.z(), -so * q.y() + c * q.z());
        return Vec3(e.x(), e.z(), e.y());
    };
    auto nodeAngle = [&](const Vec3& rg, const Vec3& vg) {
        // Back to the right-handed equatorial frame, node = Z x h.
        const Vec3 e(rg.x(), rg.z(), rg.y()), ev(vg.x(), vg.z(), vg.y());
        auto toEq = [&](const Vec3& x) { return Vec3(x.x(), c * x.y() - so * x.z(), so * x.y() + c * x.z()); };
        const Vec3 h = toEq(e).cross(toEq(ev));
        return std::atan2(h.x(), -h.y());
    };
    RigidState s;
    s.r = toGlobal(Vec3(a, 0, 0));
    s.v = toGlobal(std::sqrt(kMu / a) * Vec3(0, std::cos(inc), std::sin(inc)));
    const double n0 = nodeAngle(s.r, s.v);
    const double n = std::sqrt(kMu / (a * a * a));
    const double period = 2 * M_PI / n;
    const long frames = std::lround(4 * period / 20.0);
    for (long i = 0; i < frames; ++i) physics::integrate(s, 0.0, 20.0, Loads{}, g);
    const double t = static_cast<double>(frames) * 20.0;
    const double rate = std::remainder(nodeAngle(s.r, s.v) - n0, 2 * M_PI) / t;
    const double expected = -1.5 * n * physics::kEarthJ2 * std::pow(physics::kEarthJ2Radius / a, 2) * std::cos(inc);
    // The osculating node also oscillates twice per orbit; over whole
    // orbits the mean rate agrees to a few per cent.
    EXPECT_NEAR(rate / expected, 1.0, 0.05);
}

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

// A case prints as its name (in test listings and failure messages).
void PrintTo(const BurnCase& c, std::ostream* os) { *os << c.name; }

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

TEST(TankFlows, EachThrusterDrawsOnItsOwnTank) {
    // Thrusters on tanks A, B, A, B in turn, and one on a tank the vessel
    // does not hold: flow = thrust * level / (eff Isp), 66600 N / 3330 m/s
    // = 20 kg/s at full level. A: 20 + 10, B: 5 + 2 kg/s; the outside tank
    // is not this vessel's to drain.
    FreeRocket rk(1000.0, Vec3(0, 0, 1), 1.0);
    rk.v->tanks.push_back(std::make_unique<Propellant>(Propellant{1000.0, 1000.0, 1.0}));
    Propellant* tankB = rk.v->tanks.back().get();
    Propellant outside{1000.0, 1000.0, 1.0};
    auto add = [&](Propellant* tank, double level) {
        auto th = std::make_unique<Thruster>(*rk.engine);
        th->tank = tank;
        th->level = level;
        rk.v->thrusters.push_back(std::move(th));
    };
    rk.engine->level = 1.0;
    add(tankB, 0.25);
    add(rk.tank, 0.5);
    add(tankB, 0.1);
    add(&outside, 1.0);
    physics::advanceVessel(*rk.v, 2.0, rk.g);
    EXPECT_NEAR(rk.tank->mass, 1000.0 - 2.0 * 30.0, 1e-9);
    EXPECT_NEAR(tankB->mass, 1000.0 - 2.0 * 7.0, 1e-9);
    EXPECT_EQ(outside.mass, 1000.0);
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
