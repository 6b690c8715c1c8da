// Rotation logarithm, navigation targets and the allocation of rotation
// levels. See karvohost/physics/NavMath.h.
#include <algorithm>
#include <cmath>

#include "karvohost/physics/NavMath.h"
#include "OrbiterAPI.h"

namespace karvo::host::physics {

Vec3 rotationLog(const Mat3& M) {
    const Vec3 vee(M(2, 1) - M(1, 2), M(0, 2) - M(2, 0), M(1, 0) - M(0, 1));  // 2 sin(t) axis
    const double c = std::clamp(0.5 * (M.trace() - 1.0), -1.0, 1.0);
    const double theta = std::acos(c);
    const double s = std::sin(theta);
    if (theta < 1e-6) return 0.5 * vee;  // small angle: sin t ~ t
    if (s > 1e-6) return (theta / (2.0 * s)) * vee;
    // Near a half turn: the axis from the symmetric part, (M + I)/2 ~ a a^T.
    const Mat3 B = 0.5 * (M + Mat3::Identity());
    int k = 0;
    if (B(1, 1) > B(k, k)) k = 1;
    if (B(2, 2) > B(k, k)) k = 2;
    Vec3 axis = B.col(k) / std::sqrt(std::max(B(k, k), 1e-300));
    axis.normalize();
    if (axis.dot(vee) < 0.0) axis = -axis;
    return theta * axis;
}

Vec3 rotationVector(const Mat3& Ra, const Mat3& Rb) { return -rotationLog(Ra.transpose() * Rb); }

bool navTarget(int mode, const Vec3& r, const Vec3& v, const Mat3& Rcur, Mat3& Rt) {
    const double rn = r.norm();
    if (!(rn > 0.0)) return false;
    const Vec3 U = r / rn;
    Vec3 z, x;
    switch (mode) {
        case NAVMODE_PROGRADE:
        case NAVMODE_RETROGRADE: {
            const double vn = v.norm();
            if (!(vn > 0.0)) return false;
            const double sign = mode == NAVMODE_PROGRADE ? 1.0 : -1.0;
            z = sign * v / vn;
            x = sign * U;
            break;
        }
        case NAVMODE_NORMAL:
        case NAVMODE_ANTINORMAL: {
            const Vec3 n = v.cross(r);
            const double nn = n.norm();
            if (!(nn > 0.0)) return false;
            const double sign = mode == NAVMODE_NORMAL ? 1.0 : -1.0;
            z = sign * n / nn;
            x = sign * U;
            break;
        }
        case NAVMODE_HLEVEL: {
            // +y up, the nose kept on its present heading in the horizontal
            // plane (the velocity's heading if the nose points straight up or
            // down). x = y x z.
            Vec3 h = Rcur.col(2) - Rcur.col(2).dot(U) * U;
            if (h.norm() < 1e-6) h = v - v.dot(U) * U;
            if (h.norm() < 1e-9) return false;
            z = h.normalized();
            const Vec3 y = U;
            Rt.col(0) = y.cross(z);
            Rt.col(1) = y;
            Rt.col(2) = z;
            return true;
        }
        default:
            return false;
    }
    // +x: the wanted direction made normal to +z.
    x -= x.dot(z) * z;
    const double xn = x.norm();
    if (xn < 1e-9) return false;
    x /= xn;
    Rt.col(0) = x;
    Rt.col(1) = z.cross(x);
    Rt.col(2) = z;
    return true;
}

Vec3 RotationAuthority::available() const {
    Vec3 out = Vec3::Zero();
    for (int j = 0; j < 3; ++j) {
        double pos = 0.0, neg = 0.0;
        for (const Vec3& b : accel) {
            pos += std::max(b[j], 0.0);
            neg += std::max(-b[j], 0.0);
        }
        out[j] = (pos > 0.0 && neg > 0.0) ? std::min(pos, neg) : std::max(pos, neg);
    }
    return out;
}

std::array<double, 6> RotationAuthority::allocate(const Vec3& alpha) const {
    std::array<double, 6> u{};
    Vec3 residual = alpha;  // alpha - sum u_k b_k
    for (int sweep = 0; sweep < 24; ++sweep) {
        double change = 0.0;
        for (std::size_t k = 0; k < u.size(); ++k) {
            const double n2 = accel[k].squaredNorm();
            if (n2 <= 0.0) continue;
            const double next = std::clamp(u[k] + accel[k].dot(residual) / n2, 0.0, 1.0);
            const double d = next - u[k];
            if (d != 0.0) {
                residual -= d * accel[k];
                u[k] = next;
                change = std::max(change, std::fabs(d));
            }
        }
        if (change < 1e-12) break;
    }
    return u;
}

}  // namespace karvo::host::physics
