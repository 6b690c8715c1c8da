// Orientation angles and the horizon's bank and pitch.
//
// The matrix R maps vessel to global and is the product Rx(a) * Ry(b) * Rz(g)
// of the left-handed elementary rotations (row by row):
//   Rx(a) = (1, 0, 0), (0, ca, sa), (0, -sa, ca)
//   Ry(b) = (cb, 0, -sb), (0, 1, 0), (sb, 0, cb)
//   Rz(g) = (cg, sg, 0), (-sg, cg, 0), (0, 0, 1)
#include "karvohost/Orientation.h"

#include <cmath>

namespace karvo::host {

Mat3 rotationFromArot(const Vec3& arot) {
    const double sa = std::sin(arot.x()), ca = std::cos(arot.x());
    const double sb = std::sin(arot.y()), cb = std::cos(arot.y());
    const double sg = std::sin(arot.z()), cg = std::cos(arot.z());
    Mat3 R;
    R << cb * cg, cb * sg, -sb, sa * sb * cg - ca * sg, sa * sb * sg + ca * cg, sa * cb, ca * sb * cg + sa * sg,
        ca * sb * sg - sa * cg, ca * cb;
    return R;
}

Vec3 arotFromRotation(const Mat3& R) {
    // m13 = -sin(b); clamp so that rounding just past +-1 does not give NaN.
    const double m13 = std::fmax(-1.0, std::fmin(1.0, R(0, 2)));
    return Vec3(std::atan2(R(1, 2), R(2, 2)), -std::asin(m13), std::atan2(R(0, 1), R(0, 0)));
}

double bankAngle(const Vec3& n) {
    // Straight above or below the vessel's z axis the bank is undefined: 0.
    if (std::fabs(n.x()) < 1e-4 && std::fabs(n.y()) < 1e-4) return 0.0;
    const double b = std::atan2(n.x(), n.y());
    // atan2 gives -pi for (-0, negative); the range is (-pi, pi].
    return b <= -M_PI ? M_PI : b;
}

double pitchAngle(const Vec3& n) {
    const double z = std::fmax(-1.0, std::fmin(1.0, n.z()));
    return std::asin(z);
}

}  // namespace karvo::host
