// Host-side vector types (Eigen) and conversions to the interface's VECTOR3.
// All frames are left-handed (see docs/host-design.md); Eigen's cross()
// is the plain component formula, which is what the conventions use.
#pragma once

#include <Eigen/Dense>
#include <bit>
#include <cstdint>

#include "OrbiterAPI.h"

namespace karvo::host {

using Vec3 = Eigen::Vector3d;
using Mat3 = Eigen::Matrix3d;

inline Vec3 toVec(const VECTOR3& v) { return Vec3(v.x, v.y, v.z); }
inline VECTOR3 toV3(const Vec3& v) { return VECTOR3{v.x(), v.y(), v.z()}; }

// Whether two vectors or matrices hold the same bits (unlike ==, 0 and -0
// differ and a NaN equals itself): the test of a value kept with the inputs
// it was worked out from, which gives the same result only for these.
template <int Rows, int Cols>
bool sameBits(const Eigen::Matrix<double, Rows, Cols>& a, const Eigen::Matrix<double, Rows, Cols>& b) {
    for (Eigen::Index i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint64_t>(a.data()[i]) != std::bit_cast<std::uint64_t>(b.data()[i])) return false;
    return true;
}

}  // namespace karvo::host
