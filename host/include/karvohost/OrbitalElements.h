// Osculating elements of a state vector relative to a body, in the frames of
// VESSEL::GetElements (0 ecliptic, 1 the Earth's equator of J2000).
#pragma once

#include "karvohost/Math.h"
#include "OrbiterAPI.h"

namespace karvo::host {

// r, v: relative position and velocity in the global frame (m, m/s);
// mu: G times the reference body's mass. el.L is the mean longitude at the
// present date. For a closed orbit every angle of ORBITPARAM is in [0, 2pi)
// and PeT, ApT are in [0, T). For an open orbit (e >= 1): T = 0, ApT = 0,
// ApD = a(1 + e) (negative for a hyperbola), MnA and EcA are the hyperbolic
// anomalies and PeT is negative once periapsis has passed.
void computeElements(const Vec3& r, const Vec3& v, double mu, int frame, ELEMENTS& el, ORBITPARAM* prm);

// The same with el.L at a reference date dtRef seconds from now (for
// VESSEL::GetElements' mjd_ref: dtRef = (mjd_ref - mjd) * 86400; mjd_ref = 0
// means the present date, dtRef = 0).
void computeElements(const Vec3& r, const Vec3& v, double mu, int frame, ELEMENTS& el, ORBITPARAM* prm, double dtRef);

// Global (ecliptic, left-handed) vector expressed in the equatorial frame of
// J2000, left-handed the same way: x towards the equinox, y towards the
// Earth's north pole, z completing the frame.
Vec3 eclipticToEquatorial(const Vec3& ecl);

}  // namespace karvo::host
