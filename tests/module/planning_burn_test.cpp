// Burn planning arithmetic: the burn-duration estimate against the Hohmann
// speed gain and the rocket equation, and the Molniya burn point.
#include <gtest/gtest.h>

#include <cmath>

#include "BurnPlanningMath.h"

namespace {

constexpr double kMu = 3.986e14;

// First Hohmann impulse from a circular orbit of radius a0 to an apoapsis r2:
// sqrt(mu/a0) (sqrt(2 r2/(a0 + r2)) - 1).
double HohmannSpeedGain(double a0, double r2) { return std::sqrt(kMu / a0) * (std::sqrt(2 * r2 / (a0 + r2)) - 1); }

// Rocket equation at 3330 m/s, burnt at 66600 N / 3330 m/s = 20 kg/s.
double RocketBurnTime(double m0, double dv) { return m0 * (1 - std::exp(-dv / 3330.0)) / 20.0; }

TEST(BurnEstimate, HandWorkedCircularOrbit) {
    // v_c = 7000 m/s: a0 = mu / v_c^2 = 8,134,693.88 m; apoapsis 3 a0:
    // dv = 7000 (sqrt(2*3/4) - 1) = 1573.214 m/s. m0 = 10,700 - 670 - 15 - 15
    // = 10,000 kg; dm = 10,000 (1 - exp(-1573.214/3330)) = 3765.188 kg;
    // 3765.188 / 20 = 188.2594 s.
    const double a0 = kMu / (7000.0 * 7000.0);
    karvo::BurnEstimateInput in{a0, a0, 3 * a0, 10700.0, 15.0, 15.0};
    EXPECT_NEAR(karvo::BurnDurationEstimate(in), 188.2594, 1e-3);
}

TEST(BurnEstimate, MatchesHohmannAndRocketEquation) {
    struct Case {
        const char* what;
        karvo::BurnEstimateInput in;
        double a0;  // (PeD + ApD) / 2
        double m0;  // stage mass - 670 - attitude - ullage
    };
    const Case cases[] = {
        {"300 km to Molniya apoapsis", {6678000, 6678000, 45371000, 7590, 15, 15}, 6678000, 6890},
        {"elliptic orbit to the Moon", {6600000, 7000000, 386000000, 9000, 15, 15}, 6800000, 8300},
        // No BOZ: its 670 kg is subtracted all the same.
        {"no BOZ attached", {6678000, 6678000, 45371000, 7560, 0, 0}, 6678000, 6890},
        {"BOZ tanks part used", {6678000, 6678000, 45371000, 7560, 3, 7.5}, 6678000, 6879.5},
        // A cutoff below the present semi-major axis: negative speed gain,
        // negative duration.
        {"cutoff below a0", {8000000, 8000000, 6000000, 7000, 0, 0}, 8000000, 6330},
    };
    for (const Case& c : cases) {
        const double dv = HohmannSpeedGain(c.a0, c.in.cutoffApoapsis);
        EXPECT_NEAR(karvo::BurnDurationEstimate(c.in), RocketBurnTime(c.m0, dv), 1e-9) << c.what;
    }
    EXPECT_LT(karvo::BurnDurationEstimate(cases[4].in), 0.0);
}

// Molniya burn point: the host's times to periapsis and apoapsis are both in
// [0, T). A test orbit in the equatorial frame: e = 0.2, argument of
// periapsis 30 deg, node 100 deg, T = 6000 s. The burn point (argument of
// latitude 270 deg) lies at true anomaly 240 deg.
constexpr double kE = 0.2, kOmega = 30.0, kNode = 100.0, kT = 6000.0;
constexpr double kDeg = M_PI / 180.0;

// Mean anomaly in [0, 2 pi) of true anomaly nu, by E = atan2(sqrt(1-e^2) sin nu,
// e + cos nu) and Kepler's equation.
double MeanAnomaly(double nuDeg) {
    const double nu = nuDeg * kDeg;
    const double E = std::atan2(std::sqrt(1 - kE * kE) * std::sin(nu), kE + std::cos(nu));
    return std::fmod(E - kE * std::sin(E) + 4 * M_PI, 2 * M_PI);
}

TEST(MolniyaTiming, NextCrossingFromEveryPartOfTheOrbit) {
    // Mean anomaly of the point: E = atan2(0.9798 * -0.8660, 0.2 - 0.5) =
    // -1.9106 (+2 pi = 4.3726); M = 4.3726 + 0.2 * 0.9428 = 4.5612, so the
    // point comes 4.5612 / 2 pi * 6000 = 4355.54 s after periapsis.
    struct Case {
        double trueAnomalyDeg;
        double expected;  // s, (M_point - M_now) mod 2 pi / 2 pi * T
    };
    const Case cases[] = {
        {0, 4355.543},   {45, 3848.610}, {90, 3234.953},  // periapsis to apoapsis: P > A
        {150, 2074.316}, {200, 870.523}, {235, 98.394},   // apoapsis to the point
        {239.5, 9.693},  {240, 0.0},     {241, 5980.711}, {300, 5049.532}, {359, 4366.430},
    };
    const double mPoint = MeanAnomaly(240.0);
    EXPECT_NEAR(mPoint / (2 * M_PI) * kT, 4355.543, 1e-3);
    for (const Case& c : cases) {
        const double mNow = MeanAnomaly(c.trueAnomalyDeg);
        const double timeToPeriapsis = std::fmod(2 * M_PI - mNow, 2 * M_PI) / (2 * M_PI) * kT;  // [0, T)
        const double trueLongitude = std::fmod((kNode + kOmega + c.trueAnomalyDeg) * kDeg, 2 * M_PI);
        const double f = karvo::MolniyaPointFraction(trueLongitude, kNode * kDeg, c.trueAnomalyDeg * kDeg, kE);
        EXPECT_GT(f, -0.5);
        EXPECT_LE(f, 0.5);
        const double t = karvo::TimeToOrbitPoint(timeToPeriapsis, f, kT);
        EXPECT_GE(t, 0.0) << c.trueAnomalyDeg;
        EXPECT_LT(t, kT) << c.trueAnomalyDeg;
        // At the point itself the reduction may land on either end of [0, T).
        const double dist = std::min(std::fabs(t - c.expected), std::fabs(t - c.expected - kT));
        EXPECT_LT(dist, 2e-3) << "true anomaly " << c.trueAnomalyDeg;
    }
}

TEST(MolniyaTiming, CrossingTooCloseForTheCountdownWaitsAPeriod) {
    // Ignition is 5/9 of the burn before the point and must be at least 60 s
    // away. With a 180 s burn (100 s before the point) the point must be at
    // least 160 s away; otherwise the next crossing, one period on.
    struct Case {
        double timeToPoint, period, duration, expected;
    };
    const Case cases[] = {
        {4355.5, 6000, 180, 4355.5},
        {160, 6000, 180, 160},  // exactly the lead: kept
        {159, 6000, 180, 6159},
        {98.4, 6000, 180, 6098.4},
        {0, 6000, 180, 6000},  // at the point now
        {10, 6000, -90, 10},   // negative estimate: ignition 50 s after the point, 60 s away
        {9, 6000, -90, 6009},
        // A burn longer than the period: shortfall 60 - (100 - 10000) = 9960 s,
        // two periods.
        {100, 6000, 18000, 12100},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(karvo::NextSuitableCrossing(c.timeToPoint, c.period, c.duration), c.expected, 1e-9)
            << c.timeToPoint << " " << c.duration;
    }
}

TEST(MolniyaTiming, FractionIsIndependentOfWholeTurnsInTheAngles) {
    // L - node - theta is the argument of periapsis whatever the ranges the
    // host delivers; 2 pi more or less changes nothing.
    const double f0 = karvo::MolniyaPointFraction(0.3, 1.2, 5.0, 0.7);
    EXPECT_NEAR(karvo::MolniyaPointFraction(0.3 + 2 * M_PI, 1.2, 5.0, 0.7), f0, 1e-12);
    EXPECT_NEAR(karvo::MolniyaPointFraction(0.3, 1.2 - 2 * M_PI, 5.0, 0.7), f0, 1e-12);
}

}  // namespace
