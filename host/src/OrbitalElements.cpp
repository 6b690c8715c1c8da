// Osculating elements of a relative state vector.
//
// The global frame is left-handed; the elements are computed in a
// right-handed frame whose pole is the chosen frame's north, so that the
// textbook formulas apply unchanged:
//   frame 0 (ecliptic):   (X, Y, Z) = (x, z, y) of the global frame;
//   frame 1 (equatorial): that ecliptic frame turned about Z to the equinox
//                         of the date, then about the new X by the
//                         obliquity, so that Z is the Earth's north pole of
//                         the date.
// In that frame h = r x v points north for a prograde orbit (in the
// left-handed global frame the same vector is v x r).
#include "karvohost/OrbitalElements.h"

#include <cmath>
#include <limits>

#include "karvohost/Ephemeris.h"

namespace karvo::host {
namespace {

constexpr double kTwoPi = 2.0 * M_PI;

// Angle reduced to [0, 2pi).
double wrap(double a) {
    double r = std::fmod(a, kTwoPi);
    if (r < 0.0) r += kTwoPi;
    return r >= kTwoPi ? 0.0 : r;
}

// Right-handed ecliptic (X, Y, Z) to the right-handed equatorial frame of
// the date: about Z by the equinox longitude, then about X by the obliquity.
Vec3 rhEclipticToEquatorial(const Vec3& e, double mjd) {
    const double lon = equinoxLongitude(mjd);
    const double cl = std::cos(lon), sl = std::sin(lon);
    const Vec3 n(cl * e.x() + sl * e.y(), -sl * e.x() + cl * e.y(), e.z());
    const double c = std::cos(constants::obliquityJ2000), s = std::sin(constants::obliquityJ2000);
    return Vec3(n.x(), c * n.y() - s * n.z(), s * n.y() + c * n.z());
}

Vec3 toRightHanded(const Vec3& g, int frame, double mjd) {
    const Vec3 ecl(g.x(), g.z(), g.y());
    return frame == FRAME_EQU ? rhEclipticToEquatorial(ecl, mjd) : ecl;
}

}  // namespace

double equinoxLongitude(double mjd) {
    return kTwoPi * (mjd - constants::mjdJ2000) / constants::earthPrecessionPeriod;
}

Vec3 eclipticToEquatorial(const Vec3& g) { return eclipticToEquatorial(g, constants::mjdJ2000); }

Vec3 eclipticToEquatorial(const Vec3& g, double mjd) {
    // Left-handed in, left-handed out: (x, y, z) = (X, Z, Y) of the
    // right-handed equatorial frame, y towards the Earth's north pole.
    const Vec3 q = rhEclipticToEquatorial(Vec3(g.x(), g.z(), g.y()), mjd);
    return Vec3(q.x(), q.z(), q.y());
}

std::optional<double> apoapsisDistance(const Vec3& r, const Vec3& v, double mu) {
    const double rm = r.norm();
    if (!(rm > 0.0) || !(mu > 0.0)) return std::nullopt;
    const double v2 = v.squaredNorm();
    const double energy = 0.5 * v2 - mu / rm;
    const Vec3 ev = ((v2 - mu / rm) * r - r.dot(v) * v) / mu;
    const double e = ev.norm();
    if (!(e < 1.0) || !(energy < 0.0)) return std::nullopt;
    return -mu / (2.0 * energy) * (1.0 + e);
}

double eccentricAnomalyOfMean(double meanAnomaly, double e) {
    const double M = std::remainder(meanAnomaly, kTwoPi);
    // Newton's method from E = M (or pi for high eccentricity), which
    // converges for every e < 1.
    double E = e < 0.8 ? M : (M < 0.0 ? -M_PI : M_PI);
    for (int k = 0; k < 50; ++k) {
        const double f = E - e * std::sin(E) - M;
        const double d = f / (1.0 - e * std::cos(E));
        E -= d;
        if (std::fabs(d) < 1e-15) break;
    }
    return E;
}

StateVector stateFromElements(double a, double e, double inc, double node, double lonPe, double meanLonAtEpoch,
                              double dt, double mu) {
    const double n = std::sqrt(mu / (a * a * a));
    const double E = eccentricAnomalyOfMean(meanLonAtEpoch - lonPe + n * dt, e);
    const double cE = std::cos(E), sE = std::sin(E);
    const double sq = std::sqrt(1.0 - e * e);
    const double rFactor = 1.0 - e * cE;
    // Perifocal frame: P towards periapsis, Q 90 degrees ahead in the orbit.
    const double xp = a * (cE - e), yp = a * sq * sE;
    const double vxp = -n * a * sE / rFactor, vyp = n * a * sq * cE / rFactor;
    const double w = lonPe - node;  // argument of periapsis
    const double cO = std::cos(node), sO = std::sin(node), cw = std::cos(w), sw = std::sin(w);
    const double ci = std::cos(inc), si = std::sin(inc);
    // Right-handed ecliptic components of P and Q.
    const Vec3 P(cO * cw - sO * sw * ci, sO * cw + cO * sw * ci, sw * si);
    const Vec3 Q(-cO * sw - sO * cw * ci, -sO * sw + cO * cw * ci, cw * si);
    const Vec3 r = xp * P + yp * Q;
    const Vec3 v = vxp * P + vyp * Q;
    // Global frame: x = X, y = Z, z = Y.
    return StateVector{Vec3(r.x(), r.z(), r.y()), Vec3(v.x(), v.z(), v.y())};
}

void computeElements(const Vec3& r, const Vec3& v, double mu, int frame, ELEMENTS& el, ORBITPARAM* prm) {
    computeElements(r, v, mu, frame, el, prm, 0.0);
}

void computeElements(const Vec3& r, const Vec3& v, double mu, int frame, ELEMENTS& el, ORBITPARAM* prm,
                     double dtRef) {
    computeElements(r, v, mu, frame, el, prm, dtRef, constants::mjdJ2000);
}

OrbitShape orbitShape(const Vec3& rg, const Vec3& vg, double mu) {
    // The steps of computeElements in the ecliptic frame, so that the
    // figures agree to the last bit.
    const Vec3 r = toRightHanded(rg, FRAME_ECL, constants::mjdJ2000);
    const Vec3 v = toRightHanded(vg, FRAME_ECL, constants::mjdJ2000);
    const double rm = r.norm();
    OrbitShape o;
    if (rm <= 0.0 || mu <= 0.0) return o;
    const double v2 = v.squaredNorm();
    const double hm = r.cross(v).norm();
    const Vec3 ev = ((v2 - mu / rm) * r - r.dot(v) * v) / mu;
    const double e = ev.norm();
    const double energy = 0.5 * v2 - mu / rm;
    const double a = energy != 0.0 ? -mu / (2.0 * energy) : std::numeric_limits<double>::infinity();
    o.eccentricity = e;
    o.periapsis = hm * hm / (mu * (1.0 + e));
    o.apoapsis = e < 1.0 ? a * (1.0 + e) : 0.0;
    return o;
}

void computeElements(const Vec3& rg, const Vec3& vg, double mu, int frame, ELEMENTS& el, ORBITPARAM* prm,
                     double dtRef, double mjd) {
    const Vec3 r = toRightHanded(rg, frame, mjd);
    const Vec3 v = toRightHanded(vg, frame, mjd);
    const double rm = r.norm();
    const double v2 = v.squaredNorm();
    const Vec3 h = r.cross(v);
    const double hm = h.norm();

    el = ELEMENTS{};
    ORBITPARAM p{};
    if (rm <= 0.0 || mu <= 0.0) {
        if (prm) *prm = p;
        return;
    }

    // Unit pole of the orbit; a radial (h = 0) trajectory has none: take the
    // frame's pole so that the rest stays finite.
    const Vec3 hu = hm > 0.0 ? Vec3(h / hm) : Vec3(0, 0, 1);
    const Vec3 ev = ((v2 - mu / rm) * r - r.dot(v) * v) / mu;
    const double e = ev.norm();
    const double energy = 0.5 * v2 - mu / rm;
    // Semi-major axis; a parabola (energy 0) has none.
    const double a = energy != 0.0 ? -mu / (2.0 * energy) : std::numeric_limits<double>::infinity();

    const double inc = std::acos(std::fmax(-1.0, std::fmin(1.0, hu.z())));

    // Node line: Z x h. In an (almost) equatorial orbit the node is
    // undefined; the reference direction is then X and the node 0.
    const Vec3 nvec(-hu.y(), hu.x(), 0.0);
    const bool equatorial = nvec.norm() < 1e-12;
    const Vec3 nu = equatorial ? Vec3(1, 0, 0) : Vec3(nvec.normalized());
    const double node = equatorial ? 0.0 : wrap(std::atan2(nu.y(), nu.x()));

    // Angles in the orbit plane measured in the sense of motion (about h).
    auto planeAngle = [&](const Vec3& from, const Vec3& to) {
        return std::atan2(from.cross(to).dot(hu), from.dot(to));
    };
    const double argLat = planeAngle(nu, r);  // argument of latitude
    constexpr double kCircular = 1e-11;
    const double argPe = e > kCircular ? planeAngle(nu, ev) : 0.0;
    const double trA = wrap(argLat - argPe);
    const double lonPe = wrap(node + argPe);
    const double trL = wrap(node + argLat);

    el.a = a;
    el.e = e;
    el.i = inc;
    el.theta = node;
    el.omegab = lonPe;

    p.TrA = trA;
    p.TrL = trL;
    p.PeD = hm * hm / (mu * (1.0 + e));  // a(1 - e), also for e >= 1
    p.Lec = a * e;

    if (e < 1.0) {
        const double n = std::sqrt(mu / (a * a * a));
        const double sq = std::sqrt(1.0 - e * e);
        const double E = wrap(std::atan2(sq * std::sin(trA), e + std::cos(trA)));
        const double M = wrap(E - e * std::sin(E));
        const double T = kTwoPi / n;
        p.SMi = a * sq;
        p.ApD = a * (1.0 + e);
        p.EcA = E;
        p.MnA = M;
        p.T = T;
        p.MnL = wrap(lonPe + M);
        // Next periapsis at M = 2pi, next apoapsis at M = pi (mod 2pi).
        p.PeT = M > 0.0 ? (kTwoPi - M) / n : 0.0;
        if (p.PeT >= T) p.PeT = 0.0;
        p.ApT = wrap(M_PI - M) / n;
        if (p.ApT >= T) p.ApT = 0.0;
        el.L = wrap(lonPe + M + n * dtRef);
    } else {
        // Open orbit: no period, no apoapsis (ApD 0); PeT is negative once
        // periapsis has passed.
        double M = 0.0, H = 0.0, n = 0.0;
        if (e > 1.0 && std::isfinite(a)) {
            const double sq = std::sqrt(e * e - 1.0);
            const double s = std::sin(trA), c = std::cos(trA);
            H = std::asinh(sq * s / (1.0 + e * c));
            M = e * std::sinh(H) - H;
            n = std::sqrt(mu / (-a * a * a));
            p.SMi = -a * sq;
            p.PeT = -M / n;
        } else {
            // Parabola: Barker's equation, D = tan(nu/2).
            const double q = p.PeD;
            const double D = std::tan(0.5 * std::remainder(trA, kTwoPi));
            const double t = std::sqrt(2.0 * q * q * q / mu) * (D + D * D * D / 3.0);
            p.SMi = std::numeric_limits<double>::infinity();
            p.PeT = -t;
        }
        p.EcA = H;
        p.MnA = M;
        p.T = 0.0;
        p.ApT = 0.0;
        p.MnL = lonPe + M;
        el.L = lonPe + M + n * dtRef;
    }
    if (prm) *prm = p;
}

}  // namespace karvo::host
