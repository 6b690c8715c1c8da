// Torque-free spin of an axisymmetric body in closed form, checked against a
// small-step integration of the Euler equations written out here and against
// the invariants of free rotation.
#include <gtest/gtest.h>

#include <cmath>

#include "karvohost/physics/Dynamics.h"

namespace karvo::host::physics {
namespace {

Mat3 skew(const Vec3& w) {
    Mat3 K;
    K << 0.0, -w.z(), w.y(), w.z(), 0.0, -w.x(), -w.y(), w.x(), 0.0;
    return K;
}

// dw_x/dt = -(P_y - P_z) w_y w_z / P_x (cyclic), dR/dt = -R [w]x.
void referenceSpin(Mat3& R, Vec3& w, const Vec3& P, double t, int steps) {
    auto wdot = [&](const Vec3& x) {
        return Vec3(-(P.y() - P.z()) * x.y() * x.z() / P.x(), -(P.z() - P.x()) * x.z() * x.x() / P.y(),
                    -(P.x() - P.y()) * x.x() * x.y() / P.z());
    };
    const double h = t / steps;
    for (int i = 0; i < steps; ++i) {
        const Vec3 k1 = wdot(w), k2 = wdot(w + 0.5 * h * k1), k3 = wdot(w + 0.5 * h * k2), k4 = wdot(w + h * k3);
        const Mat3 r1 = -R * skew(w), r2 = -(R + 0.5 * h * r1) * skew(w + 0.5 * h * k1),
                   r3 = -(R + 0.5 * h * r2) * skew(w + 0.5 * h * k2), r4 = -(R + h * r3) * skew(w + h * k3);
        R += h / 6.0 * (r1 + 2.0 * r2 + 2.0 * r3 + r4);
        w += h / 6.0 * (k1 + 2.0 * k2 + 2.0 * k3 + k4);
    }
}

TEST(TorqueFreeSymmetricSpin, MatchesTheEulerEquationsAndKeepsTheInvariants) {
    const Vec3 P(0.6, 0.6, 0.9);  // a short, wide block
    const Vec3 w0(0.3, -0.2, 2.0);
    Mat3 R = Eigen::AngleAxisd(0.4, Vec3(1, 2, 3).normalized()).toRotationMatrix();
    Mat3 Rref = R;
    Vec3 w = w0, wref = w0;
    const double t = 2.5;
    spinTorqueFreeSymmetric(R, w, P, t);
    referenceSpin(Rref, wref, P, t, 20000);

    EXPECT_LT((w - wref).norm(), 1e-9);
    EXPECT_LT((R - Rref).norm(), 1e-9);
    // Angular momentum in the global frame and kinetic energy are constant.
    const Mat3 Rstart = Eigen::AngleAxisd(0.4, Vec3(1, 2, 3).normalized()).toRotationMatrix();
    EXPECT_LT((R * P.cwiseProduct(w) - Rstart * P.cwiseProduct(w0)).norm(), 1e-12);
    EXPECT_NEAR(P.dot(w.cwiseProduct(w)), P.dot(w0.cwiseProduct(w0)), 1e-12);
}

TEST(TorqueFreeSymmetricSpin, EquatorialRateTurnsAtTheHandWorkedFrequency) {
    // k = (C - A) w_z / A = (0.9 - 0.6) * 2 / 0.6 = 1 rad/s: after pi/2 s the
    // equatorial rate (w_x, w_y) = (0.3, -0.2) has turned to (-0.2, -0.3).
    const Vec3 P(0.6, 0.6, 0.9);
    Mat3 R = Mat3::Identity();
    Vec3 w(0.3, -0.2, 2.0);
    spinTorqueFreeSymmetric(R, w, P, M_PI / 2.0);
    EXPECT_NEAR(w.x(), -0.2, 1e-12);
    EXPECT_NEAR(w.y(), -0.3, 1e-12);
    EXPECT_NEAR(w.z(), 2.0, 1e-15);
    EXPECT_LT((R.transpose() * R - Mat3::Identity()).norm(), 1e-12);
}

TEST(TorqueFreeSymmetricSpin, AFastTumbleCostsOneSubstepPerGravityLimit) {
    // 200 rad/s over a 2 s frame would need 8000 rotation substeps of 0.05 rad.
    RigidState s;
    s.r = Vec3(6.771e6, 0, 0);
    s.v = Vec3(0, 0, 7672.6);
    s.w = Vec3(150.0, -40.0, 120.0);
    Loads loads;
    loads.mass0 = 670.0;
    loads.pmi = Vec3(0.6, 0.6, 0.9);
    GravityField g;
    g.muEarth = 3.986e14;
    const int steps = integrate(s, 0.0, 2.0, loads, g);
    EXPECT_LT(steps, 10);
    EXPECT_NEAR(s.R.determinant(), 1.0, 1e-12);
}

}  // namespace
}  // namespace karvo::host::physics
