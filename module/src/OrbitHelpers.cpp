// Orbit helpers of the burn planning.
#include "OrbitHelpers.h"

#include <algorithm>
#include <cmath>

#include "StageConstants.h"

namespace karvo {

double Length(const VECTOR3& a) { return std::sqrt(Dot(a, a)); }

double AngleBetween(const VECTOR3& a, const VECTOR3& b) {
    const double lengths = Length(a) * Length(b);
    // The negated test also catches a NaN product, so a zero or NaN length returns 0 instead of
    // dividing by it.
    if (!(lengths > 0.0)) return 0.0;
    return std::acos(std::clamp(Dot(a, b) / lengths, -1.0, 1.0));
}

double EccentricAnomaly(double e, double trueAnomaly) {
    return 2.0 * std::atan(std::sqrt((1.0 - e) / (1.0 + e)) * std::tan(trueAnomaly / 2.0));
}

double TrueAnomaly(const VECTOR3& eVec, const VECTOR3& r, const VECTOR3& v) {
    const double angle = AngleBetween(eVec, r);
    // kPi + kPi is 2 pi. At an apsis r . v is 0, so the plain angle is kept there.
    return Dot(r, v) < 0.0 ? (kPi + kPi) - angle : angle;
}

double ArgumentOfPeriapsis(const VECTOR3& n, const VECTOR3& eVec) {
    const double angle = AngleBetween(n, eVec);
    // A periapsis exactly on the reference plane (eVec.z == 0) keeps the plain angle.
    return eVec.z < 0.0 ? (kPi + kPi) - angle : angle;
}

}  // namespace karvo
