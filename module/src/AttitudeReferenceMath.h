// The attitude reference as functions of plain numbers: the global-to-vessel
// rotation and the three attitude errors of the prograde and retrograde
// holds. Errors in degrees. Inline: they run on every step of the holds.
#pragma once

#include <algorithm>
#include <cmath>

#include "OrbiterAPI.h"
#include "StageConstants.h"

namespace karvo {

// A global vector seen in the vessel frame, from the host's orientation
// angles arot (rad): u = Rz(g) Ry(b) Rx(a) v with the elementary rotations in
// their usual right-handed form, which is R^T v for the host's
// vessel-to-global matrix R = Rx(a) Ry(b) Rz(g) (its own, left-handed
// elementary matrices).
inline VECTOR3 RotateToVesselFrame(const VECTOR3& arot, const VECTOR3& v);

// Bank error (deg) of a hold from the host's bank angle (rad). Prograde
// (mode 3): bank - 90, brought into [-180, 180); retrograde (mode 4):
// bank + 90, brought into (-180, 180].
inline double BankError(int mode, double bank);

// Pitch, yaw and bank errors (deg) for navigation mode 3 (prograde) or 4
// (retrograde) from the Earth-relative velocity in the vessel frame and the
// bank angle (rad). The pitch and yaw errors come from the velocity's lateral
// components only, so they vanish for a velocity along +z or -z. A zero
// velocity has no direction: its pitch and yaw errors are 0.
inline void AttitudeErrors(int mode, const VECTOR3& velocityVessel, double bank, double errors[3]);

// --- Definitions ----------------------------------------------------------

inline VECTOR3 RotateToVesselFrame(const VECTOR3& arot, const VECTOR3& v) {
    const double ca = std::cos(arot.x), sa = std::sin(arot.x);
    const double cb = std::cos(arot.y), sb = std::sin(arot.y);
    const double cg = std::cos(arot.z), sg = std::sin(arot.z);
    VECTOR3 u;
    u.x = cb * cg * v.x + (sa * sb * cg - ca * sg) * v.y + (ca * sb * cg + sa * sg) * v.z;
    u.y = cb * sg * v.x + (sa * sb * sg + ca * cg) * v.y + (ca * sb * sg - sa * cg) * v.z;
    u.z = -sb * v.x + sa * cb * v.y + ca * cb * v.z;
    return u;
}

inline double BankError(int mode, double bank) {
    const double bankDeg = bank * (180.0 / kPi);
    if (mode == kNavPrograde) {
        double b = bankDeg - 90.0;
        if (b < -180.0) b += 360.0;
        return b;
    }
    double b = bankDeg + 90.0;
    if (b > 180.0) b -= 360.0;
    return b;
}

inline void AttitudeErrors(int mode, const VECTOR3& u, double bank, double errors[3]) {
    const double radToDeg = 180.0 / kPi;
    const double n = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
    // Clamped: rounding can put a lone component a hair past the length.
    const double ux = n > 0.0 ? std::clamp(u.x / n, -1.0, 1.0) : 0.0;
    const double uy = n > 0.0 ? std::clamp(u.y / n, -1.0, 1.0) : 0.0;
    const double f = mode == kNavPrograde ? -1.0 : 1.0;
    errors[0] = f * std::asin(uy) * radToDeg;
    errors[1] = f * std::asin(ux) * radToDeg;
    errors[2] = BankError(mode, bank);
}

}  // namespace karvo
