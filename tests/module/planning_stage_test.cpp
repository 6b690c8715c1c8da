// Burn planning on a stage in the host world: the plan's bookkeeping, the
// Molniya burn point and the lunar node, checked by coasting the stage to
// the planned point and looking where it is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "BurnPlanningMath.h"
#include "StageFixture.h"
#include "karvohost/Ephemeris.h"
#include "WritableText.h"

namespace {

using karvo::host::Vec3;
using stagetest::StageTest;

constexpr double kDeg = M_PI / 180.0;
constexpr double kEps = karvo::host::constants::obliquityJ2000;

// Right-handed equatorial (Z to the Earth's north pole) to the host's global
// frame: turn back about X by the obliquity to the right-handed ecliptic,
// then (x, y, z) = (X, Z, Y).
Vec3 EquatorialToHost(const Vec3& q) {
    const double c = std::cos(kEps), s = std::sin(kEps);
    const Vec3 ecl(q.x(), c * q.y() + s * q.z(), -s * q.y() + c * q.z());
    return Vec3(ecl.x(), ecl.z(), ecl.y());
}
Vec3 HostToEquatorial(const Vec3& g) {
    const double c = std::cos(kEps), s = std::sin(kEps);
    const Vec3 ecl(g.x(), g.z(), g.y());
    return Vec3(ecl.x(), c * ecl.y() - s * ecl.z(), s * ecl.y() + c * ecl.z());
}

struct Elements {
    double a, e, incl, node, argp;  // m, -, deg, deg, deg
};

double Mu() { return karvo::host::constants::G * karvo::host::constants::earthMass; }

// State on the orbit at true anomaly nu (deg), right-handed equatorial.
void StateAt(const Elements& el, double nuDeg, Vec3& r, Vec3& v) {
    const double O = el.node * kDeg, i = el.incl * kDeg, w = el.argp * kDeg, nu = nuDeg * kDeg;
    const Vec3 P(std::cos(O) * std::cos(w) - std::sin(O) * std::sin(w) * std::cos(i),
                 std::sin(O) * std::cos(w) + std::cos(O) * std::sin(w) * std::cos(i), std::sin(w) * std::sin(i));
    const Vec3 Q(-std::cos(O) * std::sin(w) - std::sin(O) * std::cos(w) * std::cos(i),
                 -std::sin(O) * std::sin(w) + std::cos(O) * std::cos(w) * std::cos(i), std::cos(w) * std::sin(i));
    const double p = el.a * (1 - el.e * el.e);
    r = p / (1 + el.e * std::cos(nu)) * (std::cos(nu) * P + std::sin(nu) * Q);
    v = std::sqrt(Mu() / p) * (-std::sin(nu) * P + (el.e + std::cos(nu)) * Q);
}

double Period(const Elements& el) { return 2 * M_PI * std::sqrt(el.a * el.a * el.a / Mu()); }

double MeanAnomaly(double e, double nuDeg) {
    const double nu = nuDeg * kDeg;
    const double E = std::atan2(std::sqrt(1 - e * e) * std::sin(nu), e + std::cos(nu));
    return std::fmod(E - e * std::sin(E) + 4 * M_PI, 2 * M_PI);
}

// Forward time from true anomaly nu to target (deg), in [0, T).
double TimeBetween(const Elements& el, double nu, double target) {
    const double dM = std::fmod(MeanAnomaly(el.e, target) - MeanAnomaly(el.e, nu) + 2 * M_PI, 2 * M_PI);
    return dM / (2 * M_PI) * Period(el);
}

std::string Line(const char* key, const Vec3& x) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "  %s %.6f %.6f %.6f\n", key, x.x(), x.y(), x.z());
    return buf;
}

// The stack (stage K with BOZ B and payload P) at the given host state, free
// and quiet: no plan pending, nothing running.
std::string StackAt(const Vec3& r, const Vec3& v) {
    const std::string orbit = "  STATUS Orbiting Earth\n" + Line("RPOS", r) + Line("RVEL", v);
    return "K:Karvo\n" + orbit + "  PRPLEVEL 0:1.0\n  ------\n  BOZ B\n  PAYLOAD P\n" + stagetest::kQuiet +
           "END\nB:Karvo/BOZ\n" + orbit + "END\nP:Karvo/Payload\n" + orbit + "END\n";
}

class PlanningStageTest : public StageTest {
protected:
    UpperStage& LoadAt(const Elements& el, double nu) {
        Vec3 r, v;
        StateAt(el, nu, r, v);
        return Load(StackAt(EquatorialToHost(r), EquatorialToHost(v)));
    }

    // Lets the world run for t seconds (coasting: nothing is burning), in
    // frames of at most 20 s, the last one cut to length. f is called after
    // every frame.
    template <typename F>
    void Coast(double t, F f) {
        double left = t;
        while (left > 1e-6) {
            const double frame = std::min(left, 20.0);
            world->setTimeAcceleration(frame / world->baseFrameLength());
            Step();
            left -= world->lastStep();
            f();
        }
        world->setTimeAcceleration(1.0);
    }
    void Coast(double t) {
        Coast(t, [] {});
    }

    // Mass that burns: the stack without the BOZ and the BOZ's propellant.
    double BurnMass(UpperStage& st) {
        return st.GetMass() - 670 - st.GetPropellantMass(st.attitudeTank) - st.GetPropellantMass(st.ullageTank);
    }
};

// A slightly eccentric parking orbit at 63.4 deg: periapsis 100 deg past the
// equator's ascending node, so the point of argument of latitude 270 deg lies
// at true anomaly 170 deg.
const Elements kParking{6.8e6, 0.01, 63.4, 40.0, 100.0};

TEST_F(PlanningStageTest, MolniyaPlanBookkeepingAndEstimate) {
    UpperStage& st = LoadAt(kParking, 20);
    st.targetMoon = 0;
    st.SetFlag(UpperStage::planPending, true);
    st.SetCameraView(2);
    st.SetPropellantMass(st.attitudeTank, 4.0);  // the estimate subtracts what is left
    st.PlanBurn();

    EXPECT_EQ(st.cameraView, 1);
    EXPECT_FALSE(st.Flag(UpperStage::planPending));
    EXPECT_TRUE(st.Flag(UpperStage::countdownActive));
    EXPECT_EQ(st.cutoffApoapsis, 45371000.0);
    EXPECT_EQ(st.throttleDownApoapsis, 44463580.0);

    // Hohmann speed gain from a0 = 6800 km to 45,371 km, rocket equation at
    // 3330 m/s, 20 kg/s. (The centre-of-gravity shift moved the stage by
    // 2.21 m, so the host's a0 differs from 6800 km in the 7th digit.)
    const double a0 = 6.8e6, r2 = 45371000.0, mu = 3.986e14;
    const double dv = std::sqrt(mu / a0) * (std::sqrt(2 * r2 / (a0 + r2)) - 1);
    const double m0 = BurnMass(st);
    EXPECT_NEAR(st.burnDuration, m0 * (1 - std::exp(-dv / 3330)) / 20, 1e-3);

    // From true anomaly 20 deg to 170 deg, with 5/9 of the burn before it.
    EXPECT_NEAR(st.timeToIgnition, TimeBetween(kParking, 20, 170) - 5.0 / 9.0 * st.burnDuration, 0.05);
}

TEST_F(PlanningStageTest, MolniyaBurnPointFromAroundTheOrbit) {
    // The point is at true anomaly 170 deg. A 200 s burn or so puts ignition
    // ~110 s before it, and ignition must be at least 60 s away: from closer
    // than that the burn waits a period.
    struct Case {
        double nu;
        bool nextPeriod;
    };
    const Case cases[] = {{0, false}, {90, false}, {150, false}, {163, true}, {170, true}, {175, false}, {300, false}};
    for (const Case& c : cases) {
        world.reset();
        UpperStage& st = LoadAt(kParking, c.nu);
        st.targetMoon = 0;
        st.PlanBurn();
        const double toPoint = st.timeToIgnition + 5.0 / 9.0 * st.burnDuration;
        double expected = TimeBetween(kParking, c.nu, 170);
        if (c.nextPeriod) expected += Period(kParking);
        EXPECT_NEAR(toPoint, expected, 0.05) << "nu " << c.nu;
        EXPECT_GE(st.timeToIgnition, 60.0) << "nu " << c.nu;
    }
}

TEST_F(PlanningStageTest, MolniyaStageIsAtArgumentOfLatitude270AtTheBurnPoint) {
    UpperStage& st = LoadAt(kParking, 230);
    st.targetMoon = 0;
    st.PlanBurn();
    st.SetFlag(UpperStage::countdownActive, false);  // coast only
    Coast(st.timeToIgnition + 5.0 / 9.0 * st.burnDuration);

    // Argument of latitude from the state, in the equatorial frame: the angle
    // from the ascending node n = Z x h to r, past 180 deg while r.Z < 0.
    const Vec3 r = HostToEquatorial(V("K").pos), v = HostToEquatorial(V("K").vel);
    const Vec3 h = r.cross(v);
    const Vec3 n(-h.y(), h.x(), 0);
    double u = std::acos(n.normalized().dot(r.normalized())) / kDeg;
    if (r.z() < 0) u = 360 - u;
    EXPECT_NEAR(u, 270.0, 0.02);
}

TEST_F(PlanningStageTest, LunarPlanBurnsAtTheFirstCrossingOfTheMoonsPlane) {
    // 400 km circular orbit in the ecliptic; the Moon's plane is ~5 deg off.
    for (double start : {0.0, 2000.0}) {
        world.reset();
        UpperStage& st = Load(stagetest::Stack(stagetest::kQuiet));
        if (start > 0) Coast(start);
        st.SetFlag(UpperStage::planPending, true);
        st.PlanBurn();
        EXPECT_EQ(st.throttleDownApoapsis, 0.95 * st.cutoffApoapsis);
        const double toNode = st.SolveLunarTransfer();  // stateless: the same plan again
        EXPECT_NEAR(st.timeToIgnition, toNode - 5.0 / 9.0 * st.burnDuration, 1e-9);
        EXPECT_GE(toNode, 0.0);
        EXPECT_LE(toNode, 2 * M_PI * std::sqrt(std::pow(6771000.0, 3) / Mu()) + 1);
        st.SetFlag(UpperStage::countdownActive, false);

        // Height above the Moon's orbital plane (normal from the Moon's state).
        auto height = [&] {
            VECTOR3 rm, vm;
            OBJHANDLE moon = oapiGetGbodyByName(karvo::test::Text("moon")), earth = oapiGetGbodyByName(karvo::test::Text("earth"));
            oapiGetRelativePos(moon, earth, &rm);
            oapiGetRelativeVel(moon, earth, &vm);
            const Vec3 w = karvo::host::toVec(rm).cross(karvo::host::toVec(vm)).normalized();
            VECTOR3 rs;
            st.GetRelativePos(earth, rs);
            return karvo::host::toVec(rs).dot(w);
        };
        const double h0 = height();
        int crossings = 0;
        Coast(toNode - 1.0, [&] {
            if (height() * h0 < 0) ++crossings;
        });
        EXPECT_EQ(crossings, 0) << "start " << start << ": a crossing came before the planned one";
        Coast(1.0);
        // ~670 m/s across the plane: 1 km is 1.5 s of timing.
        EXPECT_LT(std::fabs(height()), 1000.0) << "start " << start;
    }
}

TEST_F(PlanningStageTest, LunarPlanTakesTheFollowingNodeWhenTheFirstIsTooClose) {
    // The stack's 6771 km circular orbit in the ecliptic crosses the Moon's
    // plane at the nodes +-N, N = W x h. From the state at load, the time to
    // the first node is the angle to it over the mean motion.
    auto moonState = [](Vec3& rm, Vec3& vm) {
        VECTOR3 r, v;
        OBJHANDLE moon = oapiGetGbodyByName(karvo::test::Text("moon"));
        OBJHANDLE earth = oapiGetGbodyByName(karvo::test::Text("earth"));
        oapiGetRelativePos(moon, earth, &r);
        oapiGetRelativeVel(moon, earth, &v);
        rm = karvo::host::toVec(r);
        vm = karvo::host::toVec(v);
    };
    UpperStage& st0 = Load(stagetest::Stack(stagetest::kQuiet));
    const Vec3 r = V("K").pos, v = V("K").vel;
    Vec3 rm, vm;
    moonState(rm, vm);
    const Vec3 h = r.cross(v).normalized();
    const Vec3 n = rm.cross(vm).normalized().cross(h).normalized();
    const double meanMotion = std::sqrt(Mu() / std::pow(r.norm(), 3));
    auto angleTo = [&](const Vec3& d) {
        const double a = std::atan2(r.normalized().cross(d).dot(h), r.normalized().dot(d));
        return a < 0 ? a + 2 * M_PI : a;
    };
    const double toFirstNode = std::min(angleTo(n), angleTo(-n)) / meanMotion;
    const double halfOrbit = M_PI / meanMotion;

    // Burn duration for an apoapsis near the Moon's distance (the Moon's
    // radius there moves it by well under 0.1 s): Hohmann speed gain, rocket
    // equation at 3330 m/s, 20 kg/s.
    const double r0 = r.norm(), ra = rm.norm() + 1736000.0, mu = 3.986e14;
    const double dv = std::sqrt(mu / r0) * (std::sqrt(2 * ra / (r0 + ra)) - 1);
    const double duration = BurnMass(st0) * (1 - std::exp(-dv / 3330)) / 20;
    const double threshold = 60 + 5.0 / 9.0 * duration;  // time to the node below which the countdown is too short

    // Planned with the first node this far beyond the threshold (s).
    for (double margin : {400.0, 4.0, -4.0, -threshold + 20.0}) {
        world.reset();
        UpperStage& st = Load(stagetest::Stack(stagetest::kQuiet));
        Coast(toFirstNode - (threshold + margin));
        st.SetFlag(UpperStage::planPending, true);
        Vec3 rmPlan, vmPlan;
        moonState(rmPlan, vmPlan);
        st.PlanBurn();
        const bool following = margin < 0;
        const double toPoint = st.timeToIgnition + 5.0 / 9.0 * st.burnDuration;
        EXPECT_NEAR(toPoint, threshold + margin + (following ? halfOrbit : 0.0), 0.5) << "margin " << margin;
        EXPECT_GE(st.timeToIgnition, 60.0) << "margin " << margin;
        EXPECT_NEAR(st.burnDuration, duration, 0.5) << "margin " << margin;

        // At the burn point the stage is in the Moon's plane, and the cutoff
        // is the Moon's orbital radius opposite it (conic from the Moon's
        // state at planning, Earth and Moon masses) plus the aim offset.
        st.SetFlag(UpperStage::countdownActive, false);
        Coast(toPoint);
        const Vec3 w = rmPlan.cross(vmPlan).normalized();
        const Vec3 at = V("K").pos;
        EXPECT_LT(std::fabs(at.dot(w)), 1000.0) << "margin " << margin;
        const double muEM = karvo::host::constants::G * (karvo::host::constants::earthMass +
                                                         karvo::host::constants::moonMass);
        const Vec3 eVec = vmPlan.cross(rmPlan.cross(vmPlan)) / muEM - rmPlan.normalized();
        const double p = rmPlan.cross(vmPlan).squaredNorm() / muEM;
        const Vec3 away = -(at - at.dot(w) * w).normalized();
        const double radius = p / (1 + eVec.dot(away)) + 1736000.0;
        EXPECT_NEAR(st.cutoffApoapsis, radius, 2000.0) << "margin " << margin;
    }
}

}  // namespace
