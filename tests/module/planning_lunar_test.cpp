// Lunar transfer solver: radii and node times against geometry built by hand
// in the Moon's perifocal frame, with Kepler times in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LunarTransferMath.h"

namespace {

constexpr double kDeg = M_PI / 180.0;
constexpr double kG = 6.67259e-11;
constexpr double kEarthMass = 5.9736e24;
constexpr double kMoonMass = 7.3477e22;
constexpr double kMuE = kG * kEarthMass;
constexpr double kMuEM = kG * (kEarthMass + kMoonMass);
constexpr double kMoonA = 3.844e8;
constexpr double kMoonE = 0.0549;
constexpr double kMoonP = kMoonA * (1 - kMoonE * kMoonE);  // semi-latus rectum
constexpr double kOffset = 1736000.0;

VECTOR3 Add(const VECTOR3& a, const VECTOR3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
VECTOR3 Mul(const VECTOR3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }

// Perifocal axes of an orbit with node, inclination and argument of periapsis
// (rad) in the coordinates of its reference frame; p x q = w in components.
struct Axes {
    VECTOR3 p, q, w;
};
Axes Perifocal(double node, double incl, double argp) {
    const double cO = std::cos(node), sO = std::sin(node), ci = std::cos(incl), si = std::sin(incl);
    const double cw = std::cos(argp), sw = std::sin(argp);
    return {{cO * cw - sO * sw * ci, sO * cw + cO * sw * ci, sw * si},
            {-cO * sw - sO * cw * ci, -sO * sw + cO * cw * ci, cw * si},
            {sO * si, -cO * si, ci}};
}

struct State {
    VECTOR3 r, v;
};
// Position and velocity on a conic of semi-latus rectum p, eccentricity e at
// true anomaly nu, in the perifocal axes given.
State OnOrbit(const Axes& ax, double mu, double p, double e, double nu) {
    const double rr = p / (1 + e * std::cos(nu));
    const double vs = std::sqrt(mu / p);
    return {Add(Mul(ax.p, rr * std::cos(nu)), Mul(ax.q, rr * std::sin(nu))),
            Add(Mul(ax.p, -vs * std::sin(nu)), Mul(ax.q, vs * (e + std::cos(nu))))};
}

// A vector given in the Moon's perifocal coordinates, in host coordinates.
VECTOR3 ToHost(const Axes& moon, const VECTOR3& a) {
    return Add(Add(Mul(moon.p, a.x), Mul(moon.q, a.y)), Mul(moon.w, a.z));
}

// The Moon's orbit in the host frame: node 40, inclination 23, argument of
// periapsis 70 deg (any proper rotation will do).
const Axes kMoonAxes = Perifocal(40 * kDeg, 23 * kDeg, 70 * kDeg);

struct StageOrbit {
    double node;  // deg, from the Moon's periapsis to the stage's ascending node, in the Moon's plane
    double incl;  // deg, to the Moon's plane
    double argp;  // deg, from that node to the stage's periapsis
    double a;     // m
    double e;
};

karvo::LunarTransferInput MakeInput(const StageOrbit& s, double nuDeg, double moonNuDeg = 0.0) {
    karvo::LunarTransferInput in{};
    in.earthMass = kEarthMass;
    in.moonMass = kMoonMass;
    const Axes unit{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const State moon = OnOrbit(unit, kMuEM, kMoonP, kMoonE, moonNuDeg * kDeg);
    in.moonPos = ToHost(kMoonAxes, moon.r);
    in.moonVel = ToHost(kMoonAxes, moon.v);
    const Axes stageAxes = Perifocal(s.node * kDeg, s.incl * kDeg, s.argp * kDeg);
    const State st = OnOrbit(stageAxes, kMuE, s.a * (1 - s.e * s.e), s.e, nuDeg * kDeg);
    in.stagePos = ToHost(kMoonAxes, st.r);
    in.stageVel = ToHost(kMoonAxes, st.v);
    return in;
}

double Period(const StageOrbit& s) { return 2 * M_PI * std::sqrt(s.a * s.a * s.a / kMuE); }

// Mean anomaly in [0, 2 pi) at true anomaly nu (rad).
double MeanAnomaly(double e, double nu) {
    const double E = std::atan2(std::sqrt(1 - e * e) * std::sin(nu), e + std::cos(nu));
    return std::fmod(E - e * std::sin(E) + 4 * M_PI, 2 * M_PI);
}

// Time from true anomaly nu to true anomaly target, forwards, in [0, T).
double TimeBetween(const StageOrbit& s, double nuDeg, double targetDeg) {
    const double dM = MeanAnomaly(s.e, targetDeg * kDeg) - MeanAnomaly(s.e, nuDeg * kDeg);
    return std::fmod(dM + 2 * M_PI, 2 * M_PI) / (2 * M_PI) * Period(s);
}

struct Expected {
    double time;
    double radius;
    bool descending;
};

// The ascending node is at the stage's true anomaly -argp, the descending
// one at 180 - argp. Burning at the ascending node puts the apoapsis at the
// descending node, at the Moon's true anomaly node + 180, and vice versa.
Expected Expect(const StageOrbit& s, double nuDeg) {
    const double toAsc = TimeBetween(s, nuDeg, -s.argp);
    const double toDesc = TimeBetween(s, nuDeg, 180 - s.argp);
    Expected x{};
    x.descending = !(toDesc > toAsc);
    x.time = x.descending ? toDesc : toAsc;
    const double apoDir = x.descending ? s.node : s.node + 180;
    x.radius = kMoonP / (1 + kMoonE * std::cos(apoDir * kDeg)) + kOffset;
    return x;
}

void ExpectPlan(const karvo::LunarTransferPlan& plan, const Expected& x, const std::string& what) {
    EXPECT_NEAR(plan.timeToBurnPoint, x.time, 1e-5) << what;
    EXPECT_NEAR(plan.cutoffApoapsis, x.radius, 1e-3) << what;
    EXPECT_EQ(plan.throttleDownApoapsis, 0.95 * plan.cutoffApoapsis) << what;
    EXPECT_EQ(plan.descendingNode, x.descending) << what;
}

TEST(LunarTransfer, HandWorkedAscendingAndDescendingNodes) {
    // Stage: a = 7,000 km, e = 0.1, T = 2 pi sqrt(a^3/mu_E) = 5828.6 s.
    // Nodes at true anomaly 300 deg (ascending) and 120 deg (descending).
    const StageOrbit s{25, 28, 60, 7.0e6, 0.1};
    EXPECT_NEAR(Period(s), 5828.6, 0.1);

    // From true anomaly 200 deg the ascending node (300 deg) comes first; the
    // apoapsis then lies at the Moon's true anomaly 205 deg:
    // R = 3.83241e8 / (1 + 0.0549 cos 205 deg) + 1.736e6 = 4.0504e8 m.
    const karvo::LunarTransferPlan asc = karvo::PlanLunarTransfer(MakeInput(s, 200));
    EXPECT_FALSE(asc.descendingNode);
    EXPECT_NEAR(asc.cutoffApoapsis, 4.0504e8, 1e4);
    ExpectPlan(asc, Expect(s, 200), "ascending first");

    // From 30 deg the descending node (120 deg) comes first; the apoapsis lies
    // beyond the ascending node, at the Moon's true anomaly 25 deg:
    // R = 3.83241e8 / (1 + 0.0549 cos 25 deg) + 1.736e6 = 3.6681e8 m.
    const karvo::LunarTransferPlan desc = karvo::PlanLunarTransfer(MakeInput(s, 30));
    EXPECT_TRUE(desc.descendingNode);
    EXPECT_NEAR(desc.cutoffApoapsis, 3.6681e8, 1e4);
    ExpectPlan(desc, Expect(s, 30), "descending first");
}

TEST(LunarTransfer, GeometryTable) {
    struct Case {
        const char* what;
        StageOrbit s;
        double nu;
    };
    const Case cases[] = {
        {"retrograde to the Moon's plane", {150, 120, 250, 6.8e6, 0.02}, 10},
        {"retrograde, descending first", {150, 120, 250, 6.8e6, 0.02}, 200},
        {"node at the Moon's periapsis", {0, 5, 30, 8.0e6, 0.2}, 90},
        {"node at the Moon's apoapsis", {180, 50, 200, 2.4e7, 0.7}, 0},
        {"eccentric, just past the ascending node", {300, 80, 10, 2.4e7, 0.7}, 351},
        {"eccentric, just before the descending node", {300, 80, 10, 2.4e7, 0.7}, 169},
    };
    for (const Case& c : cases) ExpectPlan(karvo::PlanLunarTransfer(MakeInput(c.s, c.nu)), Expect(c.s, c.nu), c.what);
}

TEST(LunarTransfer, WholeOrbitStaysWithinOnePeriod) {
    const StageOrbit s{25, 28, 60, 7.0e6, 0.1};
    // Every 7.5 deg, off the nodes themselves (300 and 120 deg), where either
    // node may be taken as the one at hand.
    for (double nu = 3.75; nu < 360; nu += 7.5) {
        const karvo::LunarTransferPlan plan = karvo::PlanLunarTransfer(MakeInput(s, nu));
        EXPECT_GE(plan.timeToBurnPoint, 0.0) << nu;
        EXPECT_LE(plan.timeToBurnPoint, Period(s)) << nu;
        ExpectPlan(plan, Expect(s, nu), "nu " + std::to_string(nu));
    }
}

TEST(LunarTransfer, MoonPositionAlongItsOrbitDoesNotMatter) {
    const StageOrbit s{25, 28, 60, 7.0e6, 0.1};
    const karvo::LunarTransferPlan ref = karvo::PlanLunarTransfer(MakeInput(s, 30, 0));
    for (double moonNu : {57.0, 123.0, 250.0, 359.0}) {
        const karvo::LunarTransferPlan plan = karvo::PlanLunarTransfer(MakeInput(s, 30, moonNu));
        EXPECT_NEAR(plan.timeToBurnPoint, ref.timeToBurnPoint, 1e-6) << moonNu;
        EXPECT_NEAR(plan.cutoffApoapsis, ref.cutoffApoapsis, 1e-3) << moonNu;
        EXPECT_NEAR(plan.throttleDownApoapsis, ref.throttleDownApoapsis, 1e-3) << moonNu;
    }
}

TEST(LunarTransfer, DegenerateGeometryStaysFinite) {
    auto finite = [](const karvo::LunarTransferPlan& p) {
        return std::isfinite(p.timeToBurnPoint) && std::isfinite(p.cutoffApoapsis) &&
               std::isfinite(p.throttleDownApoapsis);
    };

    // In the Moon's plane: the node is taken at the stage's periapsis (85 deg
    // from the Moon's periapsis), so the two "nodes" are the periapsis and the
    // apoapsis. From 100 deg the apoapsis comes first and the apoapsis raised
    // lies at the periapsis side: R = p_M / (1 + e_M cos 85 deg) + offset.
    const StageOrbit flat{25, 0, 60, 7.0e6, 0.1};
    const karvo::LunarTransferPlan f = karvo::PlanLunarTransfer(MakeInput(flat, 100));
    ASSERT_TRUE(finite(f));
    EXPECT_NEAR(f.timeToBurnPoint, TimeBetween(flat, 100, 180), 1e-5);
    EXPECT_NEAR(f.cutoffApoapsis, kMoonP / (1 + kMoonE * std::cos(85 * kDeg)) + kOffset, 1e-3);

    // Circular: the periapsis is taken at the ascending node; from argument of
    // latitude 260 deg the ascending node is 100 deg ahead: T * 100/360.
    const StageOrbit round{25, 28, 60, 7.0e6, 0.0};
    const karvo::LunarTransferPlan c = karvo::PlanLunarTransfer(MakeInput(round, 200));
    ASSERT_TRUE(finite(c));
    EXPECT_NEAR(c.timeToBurnPoint, Period(round) * 100.0 / 360.0, 1e-5);
    EXPECT_FALSE(c.descendingNode);

    // Circular and in the plane: the node is the present position.
    const StageOrbit both{25, 0, 0, 7.0e6, 0.0};
    const karvo::LunarTransferPlan b = karvo::PlanLunarTransfer(MakeInput(both, 40));
    ASSERT_TRUE(finite(b));
    EXPECT_TRUE(b.timeToBurnPoint < 1e-6 || b.timeToBurnPoint > Period(both) - 1e-6) << b.timeToBurnPoint;

    // Periapsis exactly on the node and the stage exactly at it: the cosines
    // sit on 1 and may round past it.
    const StageOrbit onNode{0, 30, 0, 7.0e6, 0.1};
    const karvo::LunarTransferPlan n = karvo::PlanLunarTransfer(MakeInput(onNode, 0));
    ASSERT_TRUE(finite(n));
    EXPECT_GE(n.timeToBurnPoint, 0.0);
    EXPECT_LE(n.timeToBurnPoint, Period(onNode));

    // An open orbit has no period: the burn point is now.
    karvo::LunarTransferInput open = MakeInput(StageOrbit{25, 28, 60, 7.0e6, 0.1}, 30);
    open.stageVel = Mul(open.stageVel, 2.0);
    const karvo::LunarTransferPlan o = karvo::PlanLunarTransfer(open);
    ASSERT_TRUE(finite(o));
    EXPECT_EQ(o.timeToBurnPoint, 0.0);

    // A circular Moon orbit: radius a_M + offset in every direction.
    karvo::LunarTransferInput moonRound = MakeInput(StageOrbit{25, 28, 60, 7.0e6, 0.1}, 30);
    moonRound.moonPos = ToHost(kMoonAxes, {kMoonA, 0, 0});
    moonRound.moonVel = ToHost(kMoonAxes, {0, std::sqrt(kMuEM / kMoonA), 0});
    const karvo::LunarTransferPlan m = karvo::PlanLunarTransfer(moonRound);
    ASSERT_TRUE(finite(m));
    EXPECT_NEAR(m.cutoffApoapsis, kMoonA + kOffset, 1.0);
}

}  // namespace
