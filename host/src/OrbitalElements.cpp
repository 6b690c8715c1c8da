// Osculating elements of a relative state vector.
//
// The global frame is left-handed; the elements are computed in a
// right-handed frame whose pole is the chosen frame's north, so that the
// textbook formulas apply unchanged:
//   frame 0 (ecliptic):   (X, Y, Z) = (x, z, y) of the global frame;
//   frame 1 (equatorial): that ecliptic frame turned about X by the J2000
//                         obliquity, so that Z is the Earth's north pole.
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

// Right-handed ecliptic (X, Y, Z) to right-handed equatorial.
Vec3 rhEclipticToEquatorial(const Vec3& e) {
    const double c = std::cos(constants::obliquityJ2000), s = std::sin(constants::obliquityJ2000);
    return Vec3(e.x(), c * e.y() - s * e.z(), s * e.y() + c * e.z());
}

Vec3 toRightHanded(const Vec3& g, int frame) {
    const Vec3 ecl(g.x(), g.z(), g.y());
    return frame == FRAME_EQU ? rhEclipticToEquatorial(ecl) : ecl;
}

}  // namespace

Vec3 eclipticToEquatorial(const Vec3& g) {
    // Left-handed in, left-handed out: (x, y, z) = (X, Z, Y) of the
    // right-handed equatorial frame, y towards the Earth's north pole.
    const Vec3 q = rhEclipticToEquatorial(Vec3(g.x(), g.z(), g.y()));
    return Vec3(q.x(), q.z(), q.y());
}

void computeElements(const Vec3& r, const Vec3& v, double mu, int frame, ELEMENTS& el, ORBITPARAM* prm) {
    computeElements(r, v, mu, frame, el, prm, 0.0);
}

void computeElements(const Vec3& rg, const Vec3& vg, double mu, int frame, ELEMENTS& el, ORBITPARAM* prm,
                     double dtRef) {
    const Vec3 r = toRightHanded(rg, frame);
    const Vec3 v = toRightHanded(vg, frame);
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
        // Open orbit: no period, no apoapsis passage. ApD = a(1 + e) is
        // negative for a hyperbola; PeT is negative once periapsis has passed.
        double M = 0.0, H = 0.0, n = 0.0;
        if (e > 1.0 && std::isfinite(a)) {
            const double sq = std::sqrt(e * e - 1.0);
            const double s = std::sin(trA), c = std::cos(trA);
            H = std::asinh(sq * s / (1.0 + e * c));
            M = e * std::sinh(H) - H;
            n = std::sqrt(mu / (-a * a * a));
            p.SMi = -a * sq;
            p.ApD = a * (1.0 + e);
            p.PeT = -M / n;
        } else {
            // Parabola: Barker's equation, D = tan(nu/2).
            const double q = p.PeD;
            const double D = std::tan(0.5 * std::remainder(trA, kTwoPi));
            const double t = std::sqrt(2.0 * q * q * q / mu) * (D + D * D * D / 3.0);
            p.ApD = std::numeric_limits<double>::infinity();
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
