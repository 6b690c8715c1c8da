// Host-side vector types (Eigen) and conversions to the interface's VECTOR3.
// All frames are left-handed (see docs/host-design.md); Eigen's cross()
// is the plain component formula, which is what the conventions use.
#pragma once

#include <Eigen/Dense>

#include "OrbiterAPI.h"

namespace karvo::host {

using Vec3 = Eigen::Vector3d;
using Mat3 = Eigen::Matrix3d;

inline Vec3 toVec(const VECTOR3& v) { return Vec3(v.x, v.y, v.z); }
inline VECTOR3 toV3(const Vec3& v) { return VECTOR3{v.x(), v.y(), v.z()}; }

}  // namespace karvo::host
