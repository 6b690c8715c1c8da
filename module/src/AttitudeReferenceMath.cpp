// Attitude reference arithmetic.
#include "AttitudeReferenceMath.h"

#include <algorithm>
#include <cmath>

#include "StageConstants.h"

namespace karvo {

// With all three angles 0 every cosine is 1 and every sine 0, so u comes back equal to v.
VECTOR3 RotateToVesselFrame(const VECTOR3& arot, const VECTOR3& v) {
    const double ca = std::cos(arot.x), sa = std::sin(arot.x);
    const double cb = std::cos(arot.y), sb = std::sin(arot.y);
    const double cg = std::cos(arot.z), sg = std::sin(arot.z);
    VECTOR3 u;
    u.x = cb * cg * v.x + (sa * sb * cg - ca * sg) * v.y + (ca * sb * cg + sa * sg) * v.z;
    u.y = cb * sg * v.x + (sa * sb * sg + ca * cg) * v.y + (ca * sb * sg - sa * cg) * v.z;
    u.z = -sb * v.x + sa * cb * v.y + ca * cb * v.z;
    return u;
}

double BankError(int mode, double bank) {
    const double bankDeg = bank * (180.0 / kPi);
    if (mode == kNavPrograde) {
        // Example: bank 0 rad gives -90; bank -pi gives -270, wrapped to +90.
        double b = bankDeg - 90.0;
        if (b < -180.0) b += 360.0;
        return b;
    }
    // Any mode other than prograde takes this branch; bank pi gives 270, wrapped to -90.
    double b = bankDeg + 90.0;
    if (b > 180.0) b -= 360.0;
    return b;
}

void AttitudeErrors(int mode, const VECTOR3& u, double bank, double errors[3]) {
    const double radToDeg = 180.0 / kPi;
    // n is 0 only for a zero velocity, which then yields pitch and yaw errors of 0 instead of
    // dividing by zero.
    const double n = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
    // Clamped: rounding can put a lone component a hair past the length.
    const double ux = n > 0.0 ? std::clamp(u.x / n, -1.0, 1.0) : 0.0;
    const double uy = n > 0.0 ? std::clamp(u.y / n, -1.0, 1.0) : 0.0;
    // A velocity towards vessel +y gives a negative pitch error when prograde and a positive one
    // when retrograde.
    const double f = mode == kNavPrograde ? -1.0 : 1.0;
    errors[0] = f * std::asin(uy) * radToDeg;
    errors[1] = f * std::asin(ux) * radToDeg;
    errors[2] = BankError(mode, bank);
}

}  // namespace karvo
