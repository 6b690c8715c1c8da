// Attitude reference: the global-to-vessel rotation, the pitch and yaw errors
// from the velocity direction and the bank-error wrap of both holds.
#include <gtest/gtest.h>

#include <cmath>

#include "AttitudeReferenceMath.h"

namespace {

constexpr double kDeg = M_PI / 180.0;
// The module's own pi, for bank angles that must land exactly on the wrap.
constexpr double kModuleDeg = 3.14159265358979 / 180.0;

struct Mat {
    double m[3][3];
};

Mat Mul(const Mat& a, const Mat& b) {
    Mat c{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) c.m[i][j] += a.m[i][k] * b.m[k][j];
    return c;
}

// The host's vessel-to-global matrix R = Rx(a) Ry(b) Rz(g), with its
// elementary matrices written row by row as the host defines them.
Mat HostRotation(double a, double b, double g) {
    const Mat rx{{{1, 0, 0}, {0, std::cos(a), std::sin(a)}, {0, -std::sin(a), std::cos(a)}}};
    const Mat ry{{{std::cos(b), 0, -std::sin(b)}, {0, 1, 0}, {std::sin(b), 0, std::cos(b)}}};
    const Mat rz{{{std::cos(g), std::sin(g), 0}, {-std::sin(g), std::cos(g), 0}, {0, 0, 1}}};
    return Mul(Mul(rx, ry), rz);
}

void ExpectVec(const VECTOR3& got, const VECTOR3& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-12) << what;
    EXPECT_NEAR(got.y, want.y, 1e-12) << what;
    EXPECT_NEAR(got.z, want.z, 1e-12) << what;
}

TEST(AttitudeReference, HandMadeOrientationMapsGlobalAxesToVesselAxes) {
    // A stage whose nose (+z) points to global +y (ecliptic north), its +x to
    // global +z and its +y to global +x. R has these as columns:
    //   R = (0 1 0; 0 0 1; 1 0 0), det = +1.
    // Angles back from R: a = atan2(m23, m33) = atan2(1, 0) = 90 deg,
    // b = -asin(m13) = 0, g = atan2(m12, m11) = atan2(1, 0) = 90 deg.
    const VECTOR3 arot{90 * kDeg, 0.0, 90 * kDeg};
    ExpectVec(karvo::RotateToVesselFrame(arot, {0, 1, 0}), {0, 0, 1}, "north is the nose");
    ExpectVec(karvo::RotateToVesselFrame(arot, {0, 0, 1}), {1, 0, 0}, "global z is the right side");
    ExpectVec(karvo::RotateToVesselFrame(arot, {1, 0, 0}), {0, 1, 0}, "global x is up");
    ExpectVec(karvo::RotateToVesselFrame(arot, {2, -3, 5}), {5, 2, -3}, "a general vector");
}

TEST(AttitudeReference, SingleAngleRotations) {
    // Rx(90): R = (1 0 0; 0 0 1; 0 -1 0); R^T (0, 0, 1) = (0, -1, 0).
    ExpectVec(karvo::RotateToVesselFrame({90 * kDeg, 0, 0}, {0, 0, 1}), {0, -1, 0}, "alpha 90");
    // Ry(90): R = (0 0 -1; 0 1 0; 1 0 0); R^T (1, 0, 0) = (0, 0, -1).
    ExpectVec(karvo::RotateToVesselFrame({0, 90 * kDeg, 0}, {1, 0, 0}), {0, 0, -1}, "beta 90");
    // Rz(90): R = (0 1 0; -1 0 0; 0 0 1); R^T (1, 0, 0) = (0, 1, 0).
    ExpectVec(karvo::RotateToVesselFrame({0, 0, 90 * kDeg}, {1, 0, 0}), {0, 1, 0}, "gamma 90");
}

TEST(AttitudeReference, EqualsTransposeOfTheHostMatrix) {
    const double angles[][3] = {{30, -50, 120}, {-170, 80, 10}, {45, 45, 45}, {0, -89, -179}};
    const VECTOR3 v{3.5e3, -7.2e3, 1.1e3};
    for (const auto& a : angles) {
        const Mat R = HostRotation(a[0] * kDeg, a[1] * kDeg, a[2] * kDeg);
        const VECTOR3 want{R.m[0][0] * v.x + R.m[1][0] * v.y + R.m[2][0] * v.z,
                           R.m[0][1] * v.x + R.m[1][1] * v.y + R.m[2][1] * v.z,
                           R.m[0][2] * v.x + R.m[1][2] * v.y + R.m[2][2] * v.z};
        const VECTOR3 got = karvo::RotateToVesselFrame({a[0] * kDeg, a[1] * kDeg, a[2] * kDeg}, v);
        EXPECT_NEAR(got.x, want.x, 1e-9) << a[0] << "," << a[1] << "," << a[2];
        EXPECT_NEAR(got.y, want.y, 1e-9) << a[0] << "," << a[1] << "," << a[2];
        EXPECT_NEAR(got.z, want.z, 1e-9) << a[0] << "," << a[1] << "," << a[2];
    }
}

TEST(AttitudeReference, PitchAndYawErrorsFromVelocityDirection) {
    struct Case {
        VECTOR3 u;  // velocity in the vessel frame
        double prograde[2];
        double retrograde[2];
    };
    const Case cases[] = {
        {{0, 0, 7500}, {0, 0}, {0, 0}},
        {{0, 0, -7500}, {0, 0}, {0, 0}},  // backwards looks the same
        {{0, 10, 0}, {-90, 0}, {90, 0}},
        {{10, 0, 0}, {0, -90}, {0, 90}},
        // (0, 1, 1)/sqrt(2): asin(1/sqrt 2) = 45 deg.
        {{0, 1, 1}, {-45, 0}, {45, 0}},
        // (-1, 0, sqrt 3)/2: asin(-1/2) = -30 deg.
        {{-1, 0, std::sqrt(3.0)}, {0, 30}, {0, -30}},
        // No velocity: no direction, errors 0.
        {{0, 0, 0}, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        double e[3];
        karvo::AttitudeErrors(3, c.u, 90 * kDeg, e);
        EXPECT_NEAR(e[0], c.prograde[0], 1e-9) << c.u.x << "," << c.u.y << "," << c.u.z;
        EXPECT_NEAR(e[1], c.prograde[1], 1e-9) << c.u.x << "," << c.u.y << "," << c.u.z;
        karvo::AttitudeErrors(4, c.u, -90 * kDeg, e);
        EXPECT_NEAR(e[0], c.retrograde[0], 1e-9) << c.u.x << "," << c.u.y << "," << c.u.z;
        EXPECT_NEAR(e[1], c.retrograde[1], 1e-9) << c.u.x << "," << c.u.y << "," << c.u.z;
    }
}

TEST(AttitudeReference, BankErrorWrap) {
    struct Case {
        int mode;
        double bankDeg, expected;
    };
    // Prograde: bank - 90, +360 below -180 (so [-180, 180)).
    // Retrograde: bank + 90, -360 above 180 (so (-180, 180]).
    const Case cases[] = {
        {3, 90, 0},  {3, 0, -90}, {3, -90, -180}, {3, -91, 179}, {3, 180, 90},  {3, -180, 90},  {3, 91, 1},
        {4, -90, 0}, {4, 0, 90},  {4, 90, 180},   {4, 91, -179}, {4, 180, -90}, {4, -180, -90}, {4, -91, -1},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(karvo::BankError(c.mode, c.bankDeg * kModuleDeg), c.expected, 1e-9)
            << "mode " << c.mode << " bank " << c.bankDeg;
    }
    // The two ends that must not wrap.
    EXPECT_GE(karvo::BankError(3, -90 * kModuleDeg), -180.0);
    EXPECT_LT(karvo::BankError(3, -90 * kModuleDeg), -179.0);
    EXPECT_LE(karvo::BankError(4, 90 * kModuleDeg), 180.0);
    EXPECT_GT(karvo::BankError(4, 90 * kModuleDeg), 179.0);
}

}  // namespace
