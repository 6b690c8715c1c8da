// Small orbit helpers of the burn planning: vector operations on VECTOR3 and
// the anomalies of a Keplerian orbit. The vector operations work on the
// host's coordinates as they come: the cross product is the plain component
// formula, with no handedness correction.
#pragma once

#include "OrbiterAPI.h"

namespace karvo {

inline VECTOR3 Difference(const VECTOR3& a, const VECTOR3& b) { return VECTOR3{a.x - b.x, a.y - b.y, a.z - b.z}; }

inline VECTOR3 Divide(const VECTOR3& a, double s) { return VECTOR3{a.x / s, a.y / s, a.z / s}; }

inline VECTOR3 Cross(const VECTOR3& a, const VECTOR3& b) {
    return VECTOR3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline double Dot(const VECTOR3& a, const VECTOR3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

double Length(const VECTOR3& a);

// Arc cosine of the cosine of the angle between a and b, the cosine clamped
// into [-1, 1] so that rounding cannot push it out of the domain. A zero
// vector has no direction; the angle is then taken as 0.
double AngleBetween(const VECTOR3& a, const VECTOR3& b);

// E = 2 atan(sqrt((1 - e)/(1 + e)) tan(nu/2)) for a true anomaly nu (rad, any
// range): -pi < E < pi, so nu and nu - 2 pi give the same E.
double EccentricAnomaly(double e, double trueAnomaly);

// Angle from the eccentricity vector to the position, in [0, 2 pi]: the
// plain angle in [0, pi], or 2 pi minus it while the stage moves inwards
// (r . v < 0).
double TrueAnomaly(const VECTOR3& eVec, const VECTOR3& r, const VECTOR3& v);

// Angle from the node vector to the eccentricity vector, in [0, 2 pi]: the
// plain angle in [0, pi], or 2 pi minus it when the periapsis lies below the
// reference plane (eVec.z < 0).
double ArgumentOfPeriapsis(const VECTOR3& n, const VECTOR3& eVec);

}  // namespace karvo
