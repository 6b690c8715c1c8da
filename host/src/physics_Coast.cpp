// The coast of a passive vessel (karvohost/physics/Coast.h): kick-drift-kick
// steps between nodes, quintic Hermite between the nodes.
#include "karvohost/physics/Coast.h"

#include <algorithm>
#include <cmath>

#include "karvohost/Ephemeris.h"
#include "karvohost/Vessel.h"
#include "karvohost/physics/Dynamics.h"

namespace karvo::host::physics {
namespace {

constexpr double kCoastStep = 0.05;             // of sqrt(r^3/mu) per step
constexpr double kCoastMaxPerturbation = 1e-6;  // third bodies' pull / the Earth's
constexpr double kMinPmi = 1e-6;  // m^2, as the full integrator clamps it
constexpr int kMaxKeplerIterations = 40;

Vec3 clampedPmi(const Vessel& v) {
    return Vec3(std::max(v.pmi.x(), kMinPmi), std::max(v.pmi.y(), kMinPmi), std::max(v.pmi.z(), kMinPmi));
}

// Component by component, as Eigen's isZero(0.0) and != judge them (a NaN
// is neither zero nor equal), without their reductions: these run for every
// coasting vessel every frame.
bool allZero(const Vec3& a) { return a.x() == 0.0 && a.y() == 0.0 && a.z() == 0.0; }
bool same(const Vec3& a, const Vec3& b) { return a.x() == b.x() && a.y() == b.y() && a.z() == b.z(); }

bool axisymmetric(const Vec3& pmi) { return std::abs(pmi.x() - pmi.y()) <= 1e-12 * std::max(pmi.x(), pmi.y()); }

double muEarth() { return constants::G * constants::earthMass; }

// Pull of the Moon and the Sun at r (global, m) at simulation time t: the
// direct term and the indirect one (the Earth's own acceleration towards
// each body), as GravityField::acceleration has them.
Vec3 thirdBodyPull(const Vec3& r, double t, double mjd0, Ephemeris& eph) {
    const double mjd = mjd0 + t / 86400.0;
    const Vec3 pm = eph.moon(mjd).pos;
    const Vec3 ps = eph.sun(mjd).pos;
    const Vec3 dm = r - pm, ds = r - ps;
    const double dmn = dm.norm(), dsn = ds.norm(), pmn = pm.norm(), psn = ps.norm();
    const double muM = constants::G * constants::moonMass, muS = constants::G * constants::sunMass;
    return -muM * (dm / (dmn * dmn * dmn) + pm / (pmn * pmn * pmn)) -
           muS * (ds / (dsn * dsn * dsn) + ps / (psn * psn * psn));
}

struct Pull {
    Vec3 total, third;
};

// Total and third-body acceleration at a node; false when the third bodies
// pull too hard for the coast.
bool pullAt(const Vec3& r, double t, double mjd0, Ephemeris& eph, Pull& out) {
    const double mu = muEarth();
    const double r2 = r.squaredNorm();
    const double rn = std::sqrt(r2);
    out.third = thirdBodyPull(r, t, mjd0, eph);
    const double central = mu / r2;
    if (!(out.third.norm() <= kCoastMaxPerturbation * central)) return false;
    out.total = (-central / rn) * r + out.third;
    return true;
}

// The node one coast step after n: half kick, Kepler drift, half kick.
bool nextNode(const CoastNode& n, const Vec3& third0, double mjd0, Ephemeris& eph, CoastNode& out, Vec3& third1) {
    const double mu = muEarth();
    const double rn = n.r.norm();
    const double h = kCoastStep * std::sqrt(rn * rn * rn / mu);
    if (!(h > 0.0) || !std::isfinite(h)) return false;
    Vec3 r = n.r;
    Vec3 v = n.v + (0.5 * h) * third0;
    if (!keplerDrift(r, v, mu, h)) return false;
    Pull p;
    if (!pullAt(r, n.t + h, mjd0, eph, p)) return false;
    out.t = n.t + h;
    out.r = r;
    out.v = v + (0.5 * h) * p.third;
    out.a = p.total;
    third1 = p.third;
    return true;
}

// The quintic Hermite through position, velocity and acceleration at both
// nodes of the current step, as polynomials in u = (t - t0) / h: position
// (m) of degree 5 and its derivative divided by h (velocity, m/s) of degree
// 4. With d = r1 - r0 and the node derivatives scaled to u (V = h v,
// A = h^2 a) the basis functions give
//   p(u) = r0 + V0 u + A0/2 u^2 + c3 u^3 + c4 u^4 + c5 u^5,
//   c3 = 10 d - 6 V0 - 4 V1 - 3/2 A0 + 1/2 A1,
//   c4 = -15 d + 8 V0 + 7 V1 + 3/2 A0 - A1,
//   c5 = 6 d - 3 V0 - 3 V1 - 1/2 A0 + 1/2 A1.
// Worked out once per step, so that each frame inside it costs only the
// evaluation.
void fitInterval(CoastTrack& c) {
    const double h = c.n1.t - c.n0.t;
    const Vec3 d = c.n1.r - c.n0.r;
    const Vec3 V0 = h * c.n0.v, V1 = h * c.n1.v;
    const Vec3 A0 = (h * h) * c.n0.a, A1 = (h * h) * c.n1.a;
    auto& p = c.posCoef;
    p[0] = c.n0.r;
    p[1] = V0;
    p[2] = 0.5 * A0;
    p[3] = 10.0 * d - 6.0 * V0 - 4.0 * V1 - 1.5 * A0 + 0.5 * A1;
    p[4] = -15.0 * d + 8.0 * V0 + 7.0 * V1 + 1.5 * A0 - A1;
    p[5] = 6.0 * d - 3.0 * V0 - 3.0 * V1 - 0.5 * A0 + 0.5 * A1;
    auto& w = c.velCoef;
    w[0] = c.n0.v;
    w[1] = h * c.n0.a;
    w[2] = (3.0 / h) * p[3];
    w[3] = (4.0 / h) * p[4];
    w[4] = (5.0 / h) * p[5];
    c.fitted = true;
}

}  // namespace

bool keplerDrift(Vec3& r, Vec3& v, double mu, double dt) {
    // Battin's form in the change of eccentric anomaly E over dt:
    //   n dt = E + sigma0 sqrt(alpha) (1 - cos E) - (1 - r0 alpha) sin E,
    // alpha = 1/a = 2/r0 - v0^2/mu, sigma0 = r0.v0 / sqrt(mu); then the
    // Lagrange coefficients f, g, f', g' give the new state.
    const double r0 = r.norm();
    const double alpha = 2.0 / r0 - v.squaredNorm() / mu;
    if (!(alpha > 0.0) || !(r0 > 0.0)) return false;
    const double a = 1.0 / alpha;
    const double sqrtMu = std::sqrt(mu);
    const double sqrtA = std::sqrt(a);
    const double sigma0 = r.dot(v) / sqrtMu;
    const double n = sqrtMu * alpha * std::sqrt(alpha);
    const double M = n * dt;
    const double es = sigma0 / sqrtA;  // sigma0 sqrt(alpha)
    const double ec = 1.0 - r0 * alpha;
    double E = M;
    double s = 0.0, c = 1.0;
    bool converged = false;
    for (int i = 0; i < kMaxKeplerIterations; ++i) {
        s = std::sin(E);
        c = std::cos(E);
        const double F = E + es * (1.0 - c) - ec * s - M;
        const double dF = 1.0 + es * s - ec * c;  // r / a > 0 on a bound orbit
        const double step = F / dF;
        E -= step;
        if (std::abs(step) <= 1e-15 * std::max(1.0, std::abs(E))) {
            converged = true;
            break;
        }
    }
    if (!converged || !std::isfinite(E)) return false;
    s = std::sin(E);
    const double half = std::sin(0.5 * E);
    const double omc = 2.0 * half * half;  // 1 - cos E without cancellation
    const double rn = a + (r0 - a) * (1.0 - omc) + sigma0 * sqrtA * s;
    if (!(rn > 0.0)) return false;
    const double f = 1.0 - (a / r0) * omc;
    const double g = a * sigma0 / sqrtMu * omc + r0 * sqrtA / sqrtMu * s;
    const double fd = -sqrtMu * sqrtA * s / (rn * r0);
    const double gd = 1.0 - (a / rn) * omc;
    const Vec3 r1 = f * r + g * v;
    const Vec3 v1 = fd * r + gd * v;
    r = r1;
    v = v1;
    return true;
}

bool isPassive(const Vessel& v) {
    if (v.status == VSTATUS_LANDED || !v.addedForces.empty()) return false;
    for (const auto& a : v.attachments)
        if (a->peer != nullptr) return false;
    for (const auto& t : v.thrusters)
        if (t->effectiveLevel() > 0.0) return false;
    return allZero(v.omega) || axisymmetric(clampedPmi(v));
}

bool coastVessel(Vessel& v, double t, double dt, double mjd0, Ephemeris& eph) {
    CoastTrack& c = v.coast;
    const double tEnd = t + dt;
    // Anyone who set the state since the coast last gave it restarts it.
    if (!c.active || c.givenAt != t || !same(v.pos, c.givenPos) || !same(v.vel, c.givenVel)) {
        c.active = false;
        Pull p;
        if (!pullAt(v.pos, t, mjd0, eph, p)) return false;
        c.n0 = CoastNode{t, v.pos, v.vel, p.total};
        c.third0 = p.third;
        if (!nextNode(c.n0, c.third0, mjd0, eph, c.n1, c.third1)) return false;
        c.active = true;
        c.fitted = false;
    }
    while (c.n1.t < tEnd) {
        CoastNode next;
        Vec3 third;
        if (!nextNode(c.n1, c.third1, mjd0, eph, next, third)) {
            c.active = false;
            return false;
        }
        c.n0 = c.n1;
        c.third0 = c.third1;
        c.n1 = next;
        c.third1 = third;
        c.fitted = false;
    }

    if (tEnd == c.n1.t) {
        v.pos = c.n1.r;
        v.vel = c.n1.v;
    } else {
        if (!c.fitted) fitInterval(c);
        // u in [0, 1) across the step; Horner's scheme in u.
        const double u = (tEnd - c.n0.t) / (c.n1.t - c.n0.t);
        const auto& p = c.posCoef;
        const auto& w = c.velCoef;
        v.pos = p[0] + u * (p[1] + u * (p[2] + u * (p[3] + u * (p[4] + u * p[5]))));
        v.vel = w[0] + u * (w[1] + u * (w[2] + u * (w[3] + u * w[4])));
    }
    c.givenPos = v.pos;
    c.givenVel = v.vel;
    c.givenAt = tEnd;

    // The rotation as the full integrator turns a free body.
    if (!allZero(v.omega)) spinTorqueFreeSymmetric(v.R, v.omega, clampedPmi(v), dt, &c.spinAngles);
    return true;
}

}  // namespace karvo::host::physics
