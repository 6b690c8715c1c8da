// Geometry and allocation used by the navigation modes (NavAutopilot.cpp).
#pragma once

#include <array>

#include "karvohost/Math.h"

namespace karvo::host::physics {

// a such that M = exp([a]x) for a rotation matrix M ([a]x u = a x u).
Vec3 rotationLog(const Mat3& M);

// Body rate (frame of Ra) that, held for one second, turns Ra into Rb under
// dR/dt = -R [w]x: Rb = Ra exp(-[w]x).
Vec3 rotationVector(const Mat3& Ra, const Mat3& Rb);

// Target orientation (vessel -> global) of navigation mode 2..6 for the
// state r, v relative to the reference body; Rcur (present orientation) is
// used by horizon level for the heading. False if undefined (degenerate).
//   3 prograde:   +z = V,  +x = U      4 retrograde: +z = -V, +x = -U
//   5 normal:     +z = N,  +x = U      6 antinormal: +z = -N, +x = -U
//   2 horizon level: +y = U, +z the present heading in the horizontal plane
// with U = r/|r| and N = (v x r)/|v x r| (north for a prograde orbit).
bool navTarget(int mode, const Vec3& r, const Vec3& v, const Mat3& Rcur, Mat3& Rt);

// Angular acceleration (vessel frame, rad/s^2) of the six rotation types
// 3..8 at full level, index type - 3.
struct RotationAuthority {
    std::array<Vec3, 6> accel{Vec3::Zero(), Vec3::Zero(), Vec3::Zero(), Vec3::Zero(), Vec3::Zero(), Vec3::Zero()};
    bool present = false;

    // Per axis, the smaller of the largest positive and the largest negative
    // acceleration (0 if one sense is missing: then the larger).
    Vec3 available() const;
    // Levels in [0, 1] minimising |sum u_k accel_k - alpha| (projected
    // Gauss-Seidel; deterministic).
    std::array<double, 6> allocate(const Vec3& alpha) const;
};

}  // namespace karvo::host::physics
