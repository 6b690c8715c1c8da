// Osculating elements of a state vector relative to a body, in the frames of
// VESSEL::GetElements (0 ecliptic, 1 the Earth's equator of J2000).
#pragma once

#include "karvohost/Math.h"
#include "vesselapi/Types.h"

namespace karvo::host {

// r, v: relative position and velocity in the global frame (m, m/s);
// mu: G times the reference body's mass; mjd, mjdRef: the present date and
// the reference date of the mean longitude (0: the present date).
void computeElements(const Vec3& r, const Vec3& v, double mu, int frame, ELEMENTS& el, ORBITPARAM* prm);

// Global (ecliptic) vector expressed in the equatorial frame of J2000.
Vec3 eclipticToEquatorial(const Vec3& ecl);

}  // namespace karvo::host
