// Orientation of a vessel from its three angles (alpha, beta, gamma in rad,
// the scenario's AROT): R = Rx(alpha) Ry(beta) Rz(gamma), whose columns are
// the vessel's axes in global coordinates, so R maps a vessel-frame vector to
// the global frame (both left-handed).
#pragma once

#include <cmath>

#include "OrbiterAPI.h"

namespace karvo {

inline VECTOR3 VesselToGlobal(const VECTOR3& arot_rad, const VECTOR3& v_vessel) {
    const double sa = std::sin(arot_rad.x), ca = std::cos(arot_rad.x);
    const double sb = std::sin(arot_rad.y), cb = std::cos(arot_rad.y);
    const double sg = std::sin(arot_rad.z), cg = std::cos(arot_rad.z);
    const double m11 = cb * cg, m12 = cb * sg, m13 = -sb;
    const double m21 = sa * sb * cg - ca * sg, m22 = sa * sb * sg + ca * cg, m23 = sa * cb;
    const double m31 = ca * sb * cg + sa * sg, m32 = ca * sb * sg - sa * cg, m33 = ca * cb;
    return VECTOR3{m11 * v_vessel.x + m12 * v_vessel.y + m13 * v_vessel.z,
                   m21 * v_vessel.x + m22 * v_vessel.y + m23 * v_vessel.z,
                   m31 * v_vessel.x + m32 * v_vessel.y + m33 * v_vessel.z};
}

}  // namespace karvo
