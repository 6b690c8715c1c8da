// Osculating elements of a state vector relative to a body, in the frames of
// VESSEL::GetElements (0 ecliptic, 1 the Earth's equator and equinox of the
// date), and the state vector of a given set of elements.
#pragma once

#include <optional>

#include "karvohost/Math.h"
#include "OrbiterAPI.h"

namespace karvo::host {

// r, v: relative position and velocity in the global frame (m, m/s);
// mu: G times the reference body's mass. el.L is the mean longitude at the
// present date. For a closed orbit every angle of ORBITPARAM is in [0, 2pi)
// and PeT, ApT are in [0, T). For an open orbit (e >= 1): T = 0, ApT = 0,
// ApD = 0, MnA and EcA are the hyperbolic anomalies and PeT is negative
// once periapsis has passed. Frame 1 is taken at J2000 here.
void computeElements(const Vec3& r, const Vec3& v, double mu, int frame, ELEMENTS& el, ORBITPARAM* prm);

// The same with el.L at a reference date dtRef seconds from now (for
// VESSEL::GetElements' mjd_ref: dtRef = (mjd_ref - mjd) * 86400; mjd_ref = 0
// means the present date, dtRef = 0).
void computeElements(const Vec3& r, const Vec3& v, double mu, int frame, ELEMENTS& el, ORBITPARAM* prm, double dtRef);

// The same with frame 1 the Earth's equator and equinox of the date mjd.
void computeElements(const Vec3& r, const Vec3& v, double mu, int frame, ELEMENTS& el, ORBITPARAM* prm, double dtRef,
                     double mjd);

// The orbit's size and shape alone, with the same figures computeElements
// gives (in any frame: they do not depend on it): PeD = h^2 / (mu (1 + e)),
// ApD = a (1 + e) for a closed orbit and 0 for an open one (e >= 1).
struct OrbitShape {
    double eccentricity = 0.0;
    double periapsis = 0.0;  // m
    double apoapsis = 0.0;   // m
};
OrbitShape orbitShape(const Vec3& r, const Vec3& v, double mu);

// Apoapsis distance a(1 + e) (m) of a closed orbit; nothing for an open one.
std::optional<double> apoapsisDistance(const Vec3& r, const Vec3& v, double mu);

// Ecliptic longitude (rad) of the equinox of the date: the node of the
// Earth's equator on the ecliptic, 0 at J2000, precessing retrograde.
double equinoxLongitude(double mjd);

// Kepler's equation E - e sin E = M on an ellipse (0 <= e < 1): the
// eccentric anomaly E (rad) of the mean anomaly M (rad, any value), for M
// taken into [-pi, pi] (a whole number of turns off M changes neither sin E
// nor cos E).
double eccentricAnomalyOfMean(double meanAnomaly, double e);

// Position and velocity (global frame, m and m/s, relative to the body) of
// an elliptic orbit given by a (m), e, and in the ecliptic frame inclination,
// longitude of the ascending node, longitude of periapsis and mean
// longitude at the epoch (rad), dt seconds after the epoch. Needs a > 0 and
// 0 <= e < 1.
struct StateVector {
    Vec3 r_glob_m;
    Vec3 v_glob_mps;
};
StateVector stateFromElements(double a, double e, double inc, double node, double lonPe, double meanLonAtEpoch,
                              double dt, double mu);

// Global (ecliptic, left-handed) vector expressed in the equatorial frame of
// J2000, left-handed the same way: x towards the equinox, y towards the
// Earth's north pole, z completing the frame.
Vec3 eclipticToEquatorial(const Vec3& ecl);
// The same in the equatorial frame of the date mjd.
Vec3 eclipticToEquatorial(const Vec3& ecl, double mjd);

}  // namespace karvo::host
