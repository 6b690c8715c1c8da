// Attitude autopilot laws: hold law, damping law, slew limit and the gimbal
// directions, against hand-worked values.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AttitudeLaws.h"

namespace {

using karvo::DampCommand;
using karvo::HoldCommand;
using karvo::SlewDeflection;

constexpr int P = karvo::kPitchAxis;
constexpr int Y = karvo::kYawAxis;
constexpr int B = karvo::kBankAxis;

struct HoldCase {
    int axis;
    double error;  // deg
    double rate;   // deg/s
    double expected;
    const char* working;
};

// S = min(|e|/10 + 0.1, 1); u = sigma * sign(e) * M * F * S with F = 0.1 when
// closing and near. Pitch closes when e*w < 0, yaw and bank when e*w > 0.
// Pitch/yaw: M = 5, N = 5, T = 1.25 near / 5 far, sigma = +1.
// Bank: M = 45, N = 15, T = 5, sigma = -1.
const std::vector<HoldCase> kHoldCases = {
    // Pitch, not near (e = 20: S = 1).
    {P, 20.0, 1.0, 5.0, "not closing: 5*1"},
    {P, 20.0, -4.9, 5.0, "closing below T=5: 5*1"},
    {P, 20.0, -5.0, 0.0, "closing at T=5, not near: 0"},
    {P, 20.0, -8.0, 0.0, "closing above T, not near: 0"},
    {P, -20.0, 8.0, 0.0, "closing (e<0, w>0) above T: 0"},
    {P, -20.0, -8.0, -5.0, "not closing: -5"},
    // Pitch, near (e = 2: S = 0.3).
    {P, 2.0, 3.0, 1.5, "not closing: 5*0.3"},
    {P, 2.0, -1.0, 0.15, "closing below 1.25: 0.1*5*0.3"},
    {P, 2.0, -1.25, -0.15, "closing at 1.25: brake -0.1*5*0.3"},
    {P, -2.0, 2.0, 0.15, "closing, e<0: u=-0.15, brake +0.15"},
    {P, -2.0, -2.0, -1.5, "not closing: -5*0.3"},
    // Pitch, the band edges: |e| = 5 is not near (S = 0.6), 4.9 is (S = 0.59).
    {P, 5.0, -2.0, 3.0, "not near, closing below far T=5: 5*0.6"},
    {P, 5.0, -5.0, 0.0, "not near, closing at T=5: 0"},
    {P, 4.9, -2.0, -0.295, "near, closing above 1.25: -0.1*5*0.59"},
    {P, 0.5, 0.0, 0.75, "no rate: 5*0.15"},
    {P, 9.0, 0.0, 5.0, "S reaches 1 at 9 deg: 5*1"},
    // Yaw (closing when e*w > 0).
    {Y, 2.0, 1.0, 0.15, "closing below 1.25: 0.1*5*0.3"},
    {Y, 2.0, 1.25, -0.15, "closing at 1.25: brake"},
    {Y, 2.0, -1.0, 1.5, "not closing: 5*0.3"},
    {Y, -20.0, -6.0, 0.0, "closing above T, not near: 0"},
    {Y, -20.0, 6.0, -5.0, "not closing: -5"},
    {Y, -20.0, -4.0, -5.0, "closing below T=5, not near: -5"},
    // Bank (sigma = -1, N = 15, T = 5 near and far).
    {B, 20.0, -1.0, -45.0, "not closing: -45*1"},
    {B, 20.0, 4.0, -45.0, "closing below 5, not near: -45"},
    {B, 20.0, 5.0, 0.0, "closing at 5, not near: 0"},
    {B, 10.0, 4.0, -4.5, "near (S=1), closing below 5: -0.1*45"},
    {B, 10.0, 5.0, 4.5, "near, closing at 5: brake +4.5"},
    {B, -3.0, 0.0, 18.0, "no rate: -1*-1*45*0.4"},
    {B, 15.0, 2.0, -45.0, "|e| = 15 is not near; closing below 5: -45*1"},
    {B, -90.0, 0.0, 45.0, "prograde hold with bank 0: full +45"},
    // A vanishing error has sign 0: no deflection whatever the rate.
    {P, 0.0, 3.0, 0.0, "sign(0) = 0"},
    {Y, 0.0, -3.0, 0.0, "sign(0) = 0"},
    {B, 0.0, 7.0, 0.0, "sign(0) = 0"},
};

TEST(AttitudeLaws, HoldCommandReproducesTheLawTable) {
    for (const HoldCase& c : kHoldCases) {
        EXPECT_NEAR(HoldCommand(c.axis, c.error, c.rate), c.expected, 1e-12)
            << "axis " << c.axis << " e=" << c.error << " w=" << c.rate << ": " << c.working;
    }
}

TEST(AttitudeLaws, DampCommandThresholds) {
    struct Case {
        int axis;
        double rate;
        double expected;
    };
    // Full command: pitch +5 sign(w), yaw -5 sign(w), bank +45 sign(w); a tenth
    // while |w| <= 5, 5, 0.5 deg/s (the threshold itself included).
    const Case cases[] = {
        {P, 6.0, 5.0},  {P, 5.0, 0.5},   {P, -6.0, -5.0},  {P, -0.1, -0.5}, {Y, 6.0, -5.0},
        {Y, -3.0, 0.5}, {Y, -5.01, 5.0}, {B, -1.0, -45.0}, {B, -0.5, -4.5}, {B, 0.6, 45.0},
        {B, 0.5, 4.5},  {P, 0.0, 0.0},   {Y, 0.0, 0.0},    {B, 0.0, 0.0},  // sign(0) = 0
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(DampCommand(c.axis, c.rate), c.expected, 1e-12) << "axis " << c.axis << " w=" << c.rate;
    }
}

TEST(AttitudeLaws, HoldBrakeAndDampingAgreeInSign) {
    // A rate that closes a near error fast enough is braked; the brake must
    // push the same way as the damping law for that rate.
    const double nearErrors[3] = {2.0, 2.0, 10.0};
    for (int axis = 0; axis < 3; ++axis) {
        for (double w : {-30.0, -6.0, 6.0, 30.0}) {
            const double closingSense = axis == P ? -1.0 : 1.0;
            // Choose the error's sign so that this rate closes it.
            const double e = closingSense * w > 0.0 ? nearErrors[axis] : -nearErrors[axis];
            const double brake = HoldCommand(axis, e, w);
            ASSERT_NE(brake, 0.0);
            EXPECT_GT(brake * DampCommand(axis, w), 0.0) << "axis " << axis << " w=" << w;
        }
    }
}

TEST(AttitudeLaws, SlewDeflectionRateAndLimits) {
    struct Case {
        int axis;
        double dt, target, previous, expected;
    };
    const Case cases[] = {
        {P, 0.1, 0.0, 5.0, 4.0},                              // 10 deg/s * 0.1 s = 1 deg down
        {P, 0.1, 1.0, 0.0, 1.0},                              // a difference of exactly R dt passes whole
        {P, 0.02, 5.0, 0.0, 0.2},                             // up at the rate
        {Y, 0.02, -5.0, 0.0, -0.2},                           // down at the rate
        {P, 1.0, 8.0, 4.9, 5.0},                              // reaches the target 8 but the limit is 5
        {Y, 1.0, -8.0, -4.9, -5.0}, {P, 0.0, 0.0, 3.0, 3.0},  // a step of 0 changes nothing
        {P, 0.1, 7.0, 7.0, 5.0},                              // an out-of-range previous value is limited
        {B, 0.1, 45.0, 0.0, 9.0},                             // 90 deg/s * 0.1 s
        {B, 1.0, 45.0, 44.0, 45.0}, {B, 0.25, -45.0, 45.0, 22.5}, {B, 1.0, -60.0, 0.0, -45.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(SlewDeflection(c.axis, c.dt, c.target, c.previous), c.expected, 1e-12)
            << "axis " << c.axis << " dt=" << c.dt << " target=" << c.target << " prev=" << c.previous;
    }
}

TEST(AttitudeLaws, FullDeflectionReturnsToZeroInHalfASecond) {
    // 5 deg at 10 deg/s and 45 deg at 90 deg/s: 0.5 s each, in 0.02 s steps.
    double pitch = 5.0, bank = 45.0;
    for (int i = 0; i < 24; ++i) {
        pitch = SlewDeflection(P, 0.02, 0.0, pitch);
        bank = SlewDeflection(B, 0.02, 0.0, bank);
    }
    EXPECT_NEAR(pitch, 0.2, 1e-9);
    EXPECT_NEAR(bank, 1.8, 1e-9);
    pitch = SlewDeflection(P, 0.02, 0.0, pitch);
    bank = SlewDeflection(B, 0.02, 0.0, bank);
    EXPECT_NEAR(pitch, 0.0, 1e-9);
    EXPECT_NEAR(bank, 0.0, 1e-9);
}

TEST(AttitudeLaws, ManualTargets) {
    EXPECT_EQ(karvo::ManualTarget(P, 1), -5.0);
    EXPECT_EQ(karvo::ManualTarget(P, 2), 5.0);
    EXPECT_EQ(karvo::ManualTarget(Y, 1), -5.0);
    EXPECT_EQ(karvo::ManualTarget(Y, 2), 5.0);
    EXPECT_EQ(karvo::ManualTarget(B, 1), 45.0);
    EXPECT_EQ(karvo::ManualTarget(B, 2), -45.0);
}

TEST(AttitudeLaws, ThrustDirections) {
    const double s5 = std::sin(5.0 * M_PI / 180.0), c5 = std::cos(5.0 * M_PI / 180.0);
    const double h = std::sqrt(0.5);
    struct Case {
        double a, b, c;
        VECTOR3 main, plusX, minusX;
    };
    const Case cases[] = {
        {0, 0, 0, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}},
        {5, 0, 0, {0, s5, c5}, {0, 0, 1}, {0, 0, 1}},
        {0, -5, 0, {-s5, 0, c5}, {0, 0, 1}, {0, 0, 1}},
        // Both gimbals: (sin b cos a, sin a cos b, cos a cos b), not normalised.
        {5, 5, 0, {s5 * c5, s5 * c5, c5 * c5}, {0, 0, 1}, {0, 0, 1}},
        {0, 0, 45, {0, 0, 1}, {0, h, h}, {0, -h, h}},
        {0, 0, -45, {0, 0, 1}, {0, -h, h}, {0, h, h}},
    };
    for (const Case& c : cases) {
        const karvo::GimbalDirections d = karvo::ThrustDirections(c.a, c.b, c.c);
        const VECTOR3 got[3] = {d.mainEngine, d.vernierPlusX, d.vernierMinusX};
        const VECTOR3 want[3] = {c.main, c.plusX, c.minusX};
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(got[i].x, want[i].x, 1e-12) << c.a << "," << c.b << "," << c.c << " thruster " << i;
            EXPECT_NEAR(got[i].y, want[i].y, 1e-12) << c.a << "," << c.b << "," << c.c << " thruster " << i;
            EXPECT_NEAR(got[i].z, want[i].z, 1e-12) << c.a << "," << c.b << "," << c.c << " thruster " << i;
        }
    }
    // Length of the main vector with both gimbals at 5 deg: sqrt(1 - s5^2 s5^2).
    const VECTOR3 m = karvo::ThrustDirections(5, 5, 0).mainEngine;
    EXPECT_NEAR(std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z), std::sqrt(1 - s5 * s5 * s5 * s5), 1e-15);
}

TEST(AttitudeLaws, HoldCommandTurnsTheStageTowardsItsReference) {
    // The chain error -> deflection -> thrust direction -> torque must close
    // the error. Torque tau = F x r (component formula, host frames) with the
    // thrusters' positions after the 2.21 m centre-of-gravity shift: main
    // engine (0, 0, 1.35 - 2.21), verniers (+-0.551, 0, 0.811 - 2.21). The
    // rate closes the error when closingSense * e * w > 0, so the angular
    // acceleration must satisfy closingSense * e * tau_axis > 0.
    auto cross = [](const VECTOR3& a, const VECTOR3& b) {
        return VECTOR3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    const VECTOR3 mainPos{0, 0, 1.35 - 2.21}, plusPos{0.551, 0, 0.811 - 2.21}, minusPos{-0.551, 0, 0.811 - 2.21};
    for (int axis = 0; axis < 3; ++axis) {
        for (double e : {-20.0, -3.0, 3.0, 20.0}) {
            double defl[3] = {0, 0, 0};
            defl[axis] = HoldCommand(axis, e, 0.0);
            const karvo::GimbalDirections d = karvo::ThrustDirections(defl[0], defl[1], defl[2]);
            const VECTOR3 tMain = cross(d.mainEngine, mainPos);
            const VECTOR3 tPlus = cross(d.vernierPlusX, plusPos);
            const VECTOR3 tMinus = cross(d.vernierMinusX, minusPos);
            const double tau[3] = {66600 * tMain.x + 103 * (tPlus.x + tMinus.x),
                                   66600 * tMain.y + 103 * (tPlus.y + tMinus.y),
                                   66600 * tMain.z + 103 * (tPlus.z + tMinus.z)};
            const double closingSense = axis == P ? -1.0 : 1.0;
            EXPECT_GT(closingSense * e * tau[axis], 0.0) << "axis " << axis << " e=" << e;
        }
    }
}

// The steady factor from the frame's length at 1x: the largest of 1, 2, 5,
// 10, 20, ... whose steps (factor x frame) stay within 0.2 s, worked by hand.
TEST(AttitudeLaws, SteadyTimeAccelerationKeepsStepsWithinTheSteadyOne) {
    struct Case {
        double frame, factor;
    };
    const Case cases[] = {
        {0.02, 10.0},   // 50 frames a second: 0.2 s steps, exactly the limit
        {1.0 / 60, 10.0},
        {1.0 / 30, 5.0},  // 10x would make 0.33 s steps
        {0.05, 2.0},      // 5x: 0.25 s
        {0.1, 2.0},
        {0.2, 1.0},
        {0.5, 1.0},     // longer than steady even at 1x: 1x all the same
        {0.001, 200.0},  // 0.001 x 500 = 0.5 s: too long
        {1e-7, 1e5},     // the top of the series
        {0.0, 1.0},
    };
    EXPECT_EQ(karvo::kSteadySteeringStep, 0.2);
    for (const Case& c : cases) EXPECT_EQ(karvo::SteadyTimeAcceleration(c.frame), c.factor) << c.frame;
}

}  // namespace
