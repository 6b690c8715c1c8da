// Equations of motion of a free vessel, the RK4 integrator and the
// propellant bookkeeping of one frame. See karvohost/physics/Dynamics.h.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "karvohost/Vessel.h"
#include "karvohost/physics/Dynamics.h"

namespace karvo::host::physics {
namespace {

constexpr double kMinMass = 1e-3;  // kg; guards m(t) against a massless vessel
constexpr double kMinPmi = 1e-6;   // m^2; guards the Euler equations

struct Deriv {
    Vec3 dr, dv;
    Mat3 dR;
    Vec3 dw;
};

// The right-hand side fills the stage's derivative in place. -R [w]x is
// worked out column by column: column j of it is a combination of two
// columns of R, the sums of the full matrix product without its products
// with the zeros of [w]x (the same values: only a zero's sign could differ).
struct Model {
    const Loads& loads;
    const GravityField& g;
    double tSeg0;  // frame time at which loads.mass0 holds
    Vec3 pmi;

    double mass(double t) const { return std::max(loads.mass0 - loads.massFlow * (t - tSeg0), kMinMass); }

    Vec3 acceleration(double t, const Vec3& r, const Mat3& R) const {
        return g.acceleration(r, t) + R * (loads.force / mass(t));
    }

    void operator()(double t, const RigidState& s, Deriv& d) const {
        const double m = mass(t);
        d.dr = s.v;
        d.dv = g.acceleration(s.r, t) + s.R * (loads.force / m);
        const double wx = s.w.x(), wy = s.w.y(), wz = s.w.z();
        d.dR.col(0) = s.R.col(2) * wy - s.R.col(1) * wz;
        d.dR.col(1) = s.R.col(0) * wz - s.R.col(2) * wx;
        d.dR.col(2) = s.R.col(1) * wx - s.R.col(0) * wy;
        const Vec3 tm = loads.torque / m;
        d.dw = Vec3((tm.x() - (pmi.y() - pmi.z()) * wy * wz) / pmi.x(), (tm.y() - (pmi.z() - pmi.x()) * wz * wx) / pmi.y(),
                    (tm.z() - (pmi.x() - pmi.y()) * wx * wy) / pmi.z());
    }
};

// y = s + h k (one RK4 stage's argument).
void stageState(const RigidState& s, double h, const Deriv& k, RigidState& y) {
    y.r = s.r + h * k.dr;
    y.v = s.v + h * k.dv;
    y.R = s.R + h * k.dR;
    y.w = s.w + h * k.dw;
}

void rk4(RigidState& s, double t, double h, const Model& f) {
    const double h2 = 0.5 * h;
    Deriv k1, k2, k3, k4;
    RigidState y;
    f(t, s, k1);
    stageState(s, h2, k1, y);
    f(t + h2, y, k2);
    stageState(s, h2, k2, y);
    f(t + h2, y, k3);
    stageState(s, h, k3, y);
    f(t + h, y, k4);
    const double h6 = h / 6.0;
    s.r += h6 * (k1.dr + 2.0 * (k2.dr + k3.dr) + k4.dr);
    s.v += h6 * (k1.dv + 2.0 * (k2.dv + k3.dv) + k4.dv);
    s.R += h6 * (k1.dR + 2.0 * (k2.dR + k3.dR) + k4.dR);
    s.w += h6 * (k1.dw + 2.0 * (k2.dw + k3.dw) + k4.dw);
    s.R = orthonormalize(s.R);
}

// RK4 on r and v alone, for a vessel whose R and w stay as they are.
void rk4Translation(RigidState& s, double t, double h, const Model& f) {
    const double h2 = 0.5 * h;
    const Vec3 k1v = f.acceleration(t, s.r, s.R);
    const Vec3 k2r = s.v + h2 * k1v;
    const Vec3 k2v = f.acceleration(t + h2, s.r + h2 * s.v, s.R);
    const Vec3 k3r = s.v + h2 * k2v;
    const Vec3 k3v = f.acceleration(t + h2, s.r + h2 * k2r, s.R);
    const Vec3 k4r = s.v + h * k3v;
    const Vec3 k4v = f.acceleration(t + h, s.r + h * k3r, s.R);
    const double h6 = h / 6.0;
    s.r += h6 * (s.v + 2.0 * (k2r + k3r) + k4r);
    s.v += h6 * (k1v + 2.0 * (k2v + k3v) + k4v);
}

// Rodrigues: exp(theta [n]x) for a unit axis n (defined further down).
Mat3 axisRotation(const Vec3& n, double theta);

// One substep for a rotation too fast for RK4 at the substep the cap on
// substeps allows (|w| h well past kRotationStep: RK4's update of R is then
// no rotation at all, and the re-orthonormalisation of what it returns
// diverges within a few substeps). Strang splitting into parts each solved
// exactly, so R stays a rotation and |L| changes only by the torque's
// impulse, however large |w| h is:
//   torque kick (h/2) - free rotation (h/2) - translation (h, R held) -
//   free rotation (h/2) - torque kick (h/2).
// Free rotation is itself split by principal axis (1, 2, 3, 2, 1): about
// axis k alone, L = m P w rotates in the vessel frame as dL/dt = w x L, i.e.
// by exp(w_k t [e_k]x), and R follows dR/dt = -R [w_k e_k]x, i.e.
// R exp(-w_k t [e_k]x); w_k is constant over that part. Accuracy is that of
// a first-order average of the thrust's direction over the substep, which
// is all an unresolved spin allows; the state stays finite and bounded.
void freeRotationAbout(int k, RigidState& s, const Vec3& pmi, double t) {
    Vec3 e = Vec3::Zero();
    e[k] = 1.0;
    const double angle = s.w[k] * t;
    if (angle == 0.0) return;
    const Mat3 turn = axisRotation(e, angle);
    // L = P w (mass cancels); L' = turn L, w' = P^-1 L'.
    const Vec3 L = s.w.cwiseProduct(pmi);
    s.w = (turn * L).cwiseQuotient(pmi);
    s.R = s.R * turn.transpose();
}

void freeRotation(RigidState& s, const Vec3& pmi, double t) {
    freeRotationAbout(0, s, pmi, 0.5 * t);
    freeRotationAbout(1, s, pmi, 0.5 * t);
    freeRotationAbout(2, s, pmi, t);
    freeRotationAbout(1, s, pmi, 0.5 * t);
    freeRotationAbout(0, s, pmi, 0.5 * t);
}

void splitStep(RigidState& s, double t, double h, const Model& f) {
    const double h2 = 0.5 * h;
    // Torque kicks with the mass at the kick's half of the substep.
    s.w += h2 * (f.loads.torque / f.mass(t + 0.25 * h)).cwiseQuotient(f.pmi);
    freeRotation(s, f.pmi, h2);
    rk4Translation(s, t, h, f);
    freeRotation(s, f.pmi, h2);
    s.w += h2 * (f.loads.torque / f.mass(t + 0.75 * h)).cwiseQuotient(f.pmi);
    s.R = orthonormalize(s.R);
}

double flowOf(const Thruster& th, double level) { return th.maxThrust * level / (th.tank->efficiency * th.ispVacuum); }

}  // namespace

// --- Third bodies and gravity ------------------------------------------------

BodyTrack BodyTrack::between(double mu, const BodyState& a, const BodyState& b, double span) {
    BodyTrack t;
    t.setBetween(mu, a, b, span);
    return t;
}

void BodyTrack::setBetween(double m, const BodyState& a, const BodyState& b, double s) {
    mu = m;
    p0 = a.pos;
    v0 = a.vel;
    p1 = b.pos;
    v1 = b.vel;
    span = s;
}

BodyTrack BodyTrack::fixed(double mu, const Vec3& p) {
    BodyTrack t;
    t.mu = mu;
    t.p0 = t.p1 = p;
    return t;
}

Vec3 BodyTrack::at(double t) const {
    // At the frame's ends the cubic is the end state itself (its other
    // terms vanish exactly), which an integrator asks for at every step.
    if (span <= 0.0 || t == 0.0) return p0;
    if (t == span) return p1;
    const double u = t / span;
    const double u2 = u * u, u3 = u2 * u;
    return (2 * u3 - 3 * u2 + 1) * p0 + (u3 - 2 * u2 + u) * span * v0 + (-2 * u3 + 3 * u2) * p1 + (u3 - u2) * span * v1;
}

const GravityField::ThirdBodiesAt& GravityField::thirdBodiesAt(double t) const {
    for (const ThirdBodiesAt& e : recent_)
        if (e.valid && e.t == t) return e;
    ThirdBodiesAt& e = recent_[nextSlot_];
    nextSlot_ = (nextSlot_ + 1) % recent_.size();
    e.t = t;
    e.valid = true;
    for (int i = 0; i < bodyCount; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const Vec3 p = bodies[k].at(t);
        const double pn = p.norm();
        e.pos[k] = p;
        e.indirect[k] = p / (pn * pn * pn);
    }
    return e;
}

Vec3 GravityField::acceleration(const Vec3& r, double t) const {
    const double r2 = r.squaredNorm();
    const double rn = std::sqrt(r2);
    Vec3 a = (-muEarth / (r2 * rn)) * r;
    if (j2) {
        // a = 3/2 J2 mu Re^2 / r^5 * ((5 z^2/r^2 - 1) r - 2 z k), z = r.k
        const double z = r.dot(earthPole);
        const double f = 1.5 * kEarthJ2 * muEarth * kEarthJ2Radius * kEarthJ2Radius / (r2 * r2 * rn);
        a += f * ((5.0 * z * z / r2 - 1.0) * r - 2.0 * z * earthPole);
    }
    if (bodyCount == 0) return a;
    const ThirdBodiesAt& third = thirdBodiesAt(t);
    for (int i = 0; i < bodyCount; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const Vec3 d = r - third.pos[k];
        const double dn = d.norm();
        // Direct pull plus the indirect term (the Earth's own acceleration
        // towards the body, which the geocentric frame takes away).
        a -= bodies[k].mu * (d / (dn * dn * dn) + third.indirect[k]);
    }
    return a;
}

double GravityField::stepLimit(const Vec3& r) const {
    const double rn = r.norm();
    double h = kOrbitStep * std::sqrt(rn * rn * rn / muEarth);
    for (int i = 0; i < bodyCount; ++i) {
        const BodyTrack& b = bodies[static_cast<std::size_t>(i)];
        const double dn = (r - b.p0).norm();
        h = std::min(h, kOrbitStep * std::sqrt(dn * dn * dn / b.mu));
    }
    return h;
}

GravityField earthOnlyField(bool j2) {
    GravityField g;
    g.muEarth = constants::G * constants::earthMass;
    g.j2 = j2;
    // The Earth's north pole: ecliptic longitude 90 deg, latitude 90 deg -
    // obliquity, i.e. (0, sin e, cos e) in the right-handed ecliptic frame,
    // (x, y, z) = (X, Z, Y) in the global frame.
    g.earthPole = Vec3(0.0, std::cos(constants::obliquityJ2000), std::sin(constants::obliquityJ2000));
    return g;
}

GravityField makeGravityField(Ephemeris& eph, double mjd, double dt, const GravityOptions& opt) {
    return makeGravityFieldBetween(eph, mjd, mjd + dt / 86400.0, dt, opt);
}

GravityField makeGravityFieldBetween(Ephemeris& eph, double mjdStart, double mjdEnd, double span,
                                     const GravityOptions& opt) {
    GravityField g = earthOnlyField(opt.j2);
    // Start before end, body by body: the ephemeris remembers the last dates
    // it was asked for, and the next frame begins with this one's end.
    if (opt.moon) {
        const BodyState a = eph.moon(mjdStart);
        const BodyState b = eph.moon(mjdEnd);
        g.bodies[static_cast<std::size_t>(g.bodyCount++)].setBetween(constants::G * constants::moonMass, a, b, span);
    }
    if (opt.sun) {
        const BodyState a = eph.sun(mjdStart);
        const BodyState b = eph.sun(mjdEnd);
        g.bodies[static_cast<std::size_t>(g.bodyCount++)].setBetween(constants::G * constants::sunMass, a, b, span);
    }
    return g;
}

// --- Integrator ---------------------------------------------------------------

Mat3 orthonormalize(const Mat3& R) {
    // 0.5 R (3 I - R^T R), the symmetric R^T R worked out once per pair
    // (Eigen sums every entry of a transposed product as (p0 + p1) + p2).
    Mat3 N;
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i <= j; ++i) {
            const double m = R(0, i) * R(0, j) + R(1, i) * R(1, j) + R(2, i) * R(2, j);
            N(i, j) = (i == j ? 3.0 : 0.0) - m;
            N(j, i) = N(i, j);
        }
    }
    Mat3 half;
    for (int i = 0; i < 9; ++i) half.data()[i] = 0.5 * R.data()[i];
    return half * N;  // Eigen's product works two rows at a time
}

namespace {

// Rodrigues: exp(theta [n]x) = I + sin(theta) K + ((1 - cos(theta)) K) K
// for a unit axis n, K = [n]x, the entries of the last product written out
// (those of the matrix form, less its products with K's zero diagonal);
// s = sin(theta), c = 1 - cos(theta).
Mat3 axisRotation(const Vec3& n, double s, double c) {
    const double x = n.x(), y = n.y(), z = n.z();
    const double cx = c * x, cy = c * y, cz = c * z;
    Mat3 E;
    E(0, 0) = 1.0 + (-(cz * z) - cy * y);
    E(1, 1) = 1.0 + (-(cz * z) - cx * x);
    E(2, 2) = 1.0 + (-(cy * y) - cx * x);
    E(0, 1) = s * -z + cy * x;
    E(0, 2) = s * y + cz * x;
    E(1, 0) = s * z + cx * y;
    E(1, 2) = s * -x + cz * y;
    E(2, 0) = s * -y + cx * z;
    E(2, 1) = s * x + cy * z;
    return E;
}

Mat3 axisRotation(const Vec3& n, double theta) { return axisRotation(n, std::sin(theta), 1.0 - std::cos(theta)); }

// sin(theta) and 1 - cos(theta), from the memo when it holds this angle.
void sinAndVersine(double theta, SpinAngles::Angle* memo, double& s, double& c) {
    if (memo != nullptr && memo->theta == theta) {
        s = memo->sin;
        c = memo->versine;
        return;
    }
    s = std::sin(theta);
    c = 1.0 - std::cos(theta);
    if (memo != nullptr) *memo = SpinAngles::Angle{theta, s, c};
}

// X exp(theta [e_z]x) with s = sin(theta), c = 1 - cos(theta): the matrix
// [[1 - c, -s, 0], [s, 1 - c, 0], [0, 0, 1]] on the right, its zeros left
// out of the sums.
Mat3 timesZRotation(const Mat3& X, double s, double c) {
    const double a = 1.0 - c;
    Mat3 P;
    for (int i = 0; i < 2; ++i) {
        P(i, 0) = X(i, 0) * a + X(i, 1) * s;
        P(i, 1) = X(i, 0) * -s + X(i, 1) * a;
    }
    P(2, 0) = X(2, 0) * a + X(2, 1) * s;
    P(2, 1) = X(2, 0) * -s + X(2, 1) * a;
    P.col(2) = X.col(2);
    return P;
}

bool axisymmetric(const Vec3& pmi) { return std::abs(pmi.x() - pmi.y()) <= 1e-12 * std::max(pmi.x(), pmi.y()); }

}  // namespace

void spinTorqueFreeSymmetric(Mat3& R, Vec3& w, const Vec3& pmi, double t, SpinAngles* memo) {
    // With P_x = P_y = A and P_z = C the Euler equations give w_z constant
    // and (w_x, w_y) turning at k = (C - A) w_z / A:
    //   w(t) = exp(-k t [e_z]x) w0.
    // Substituting R = S exp(k t [e_z]x) into dR/dt = -R [w]x leaves
    // dS/dt = -S [w0 + k e_z]x, so
    //   R(t) = R0 exp(-t [w0 + k e_z]x) exp(k t [e_z]x).
    const double k = (pmi.z() - pmi.x()) * w.z() / pmi.x();
    const Vec3 u(w.x(), w.y(), w.z() + k);
    const double un = u.norm();
    double s = 0.0, c = 0.0;
    Mat3 Rb = R;
    if (un > 0.0) {
        sinAndVersine(-t * un, memo != nullptr ? &memo->body : nullptr, s, c);
        Rb = R * axisRotation(u / un, s, c);
    }
    // exp(-k t [e_z]x) is the transpose of exp(k t [e_z]x), to the bit: the
    // sine changes sign, the cosine does not, and [e_z]x is antisymmetric.
    sinAndVersine(k * t, memo != nullptr ? &memo->spin : nullptr, s, c);
    R = orthonormalize(timesZRotation(Rb, s, c));
    // exp(-k t [e_z]x) w: (w_x (1 - c) + w_y s, -s w_x + (1 - c) w_y, w_z).
    const double a = 1.0 - c;
    w = Vec3(a * w.x() + s * w.y(), -s * w.x() + a * w.y(), w.z());
}

void spinTorqueFreeSymmetric(Mat3& R, Vec3& w, const Vec3& pmi, double t) {
    spinTorqueFreeSymmetric(R, w, pmi, t, nullptr);
}

int integrate(RigidState& s, double t0, double dt, const Loads& loads, const GravityField& g) {
    if (!(dt > 0.0)) return 0;
    const Vec3 pmi(std::max(loads.pmi.x(), kMinPmi), std::max(loads.pmi.y(), kMinPmi),
                   std::max(loads.pmi.z(), kMinPmi));
    // Free flight of an axisymmetric body: the path does not depend on the
    // attitude, and the spin has a closed form, so a fast tumble (a pushed-off
    // stage) costs no more than a still one.
    if (loads.force.isZero(0.0) && loads.torque.isZero(0.0) && loads.massFlow == 0.0 && axisymmetric(pmi) &&
        !s.w.isZero(0.0)) {
        const Mat3 R0 = s.R;
        const Vec3 w0 = s.w;
        s.w = Vec3::Zero();
        const int steps = integrate(s, t0, dt, loads, g);
        s.R = R0;
        s.w = w0;
        spinTorqueFreeSymmetric(s.R, s.w, pmi, dt);
        return steps;
    }
    const Model f{loads, g, t0, pmi};
    // Bound on the angular acceleration from the torque (the gyroscopic
    // terms only exchange rate between axes).
    const double mEnd = f.mass(t0 + dt);
    const Vec3 alpha = (loads.torque / mEnd).cwiseQuotient(pmi);
    const double alphaNorm = alpha.norm();
    const double massLimit = loads.massFlow > 0.0 ? kMassStep * mEnd / loads.massFlow : HUGE_VAL;

    // Neither turning nor torqued: dR/dt and dw/dt vanish for the whole
    // segment (the gyroscopic terms are products of rates).
    const bool still = s.w.isZero(0.0) && loads.torque.isZero(0.0);

    double t = t0;
    double remaining = dt;
    int steps = 0;
    while (remaining > 0.0 && steps < kMaxSubsteps) {
        double hmax = std::min(g.stepLimit(s.r), massLimit);
        const double wmax = s.w.norm() + alphaNorm * remaining;
        if (wmax > 0.0) hmax = std::min(hmax, kRotationStep / wmax);
        // Equal substeps over what is left, as long as the limit holds.
        const double needed = std::ceil(remaining / hmax);
        const double n = std::min(needed, static_cast<double>(kMaxSubsteps - steps));
        const double h = n <= 1.0 ? remaining : remaining / n;
        if (still)
            rk4Translation(s, t, h, f);
        else if (n < needed && h * wmax > kRotationStep)
            splitStep(s, t, h, f);  // the cap on substeps binds: the spin is not resolved
        else
            rk4(s, t, h, f);
        t += h;
        remaining = n <= 1.0 ? 0.0 : remaining - h;
        ++steps;
    }
    return steps;
}

// --- One vessel's frame -------------------------------------------------------

FrameStats advanceVessel(Vessel& v, double dt, const GravityField& g) {
    FrameStats stats;
    if (!(dt > 0.0)) return stats;

    // Per-tank flows, indexed like v.tanks (a vessel has a handful of tanks;
    // more than kInline spill into the heap).
    constexpr std::size_t kInline = 8;
    const std::size_t nTanks = v.tanks.size();
    std::array<double, kInline> flowInline{};
    std::vector<double> flowHeap;
    double* flow = flowInline.data();
    if (nTanks > kInline) {
        flowHeap.assign(nTanks, 0.0);
        flow = flowHeap.data();
    }
    // Thrusters on one tank usually come one after another: the last tank
    // found is tried first.
    const Propellant* lastTank = nullptr;
    std::size_t lastIndex = nTanks;
    auto tankIndex = [&](const Propellant* p) {
        if (p == lastTank) return lastIndex;
        lastTank = p;
        for (lastIndex = 0; lastIndex < nTanks; ++lastIndex) {
            if (v.tanks[lastIndex].get() == p) return lastIndex;
        }
        return lastIndex;  // nTanks: not this vessel's tank, burns nothing we track
    };

    RigidState s{v.pos, v.vel, v.R, v.omega};
    double t = 0.0;
    // Each segment either ends the frame or empties at least one tank.
    const int maxSegments = static_cast<int>(nTanks) + 1;
    while (t < dt && stats.segments < maxSegments) {
        // One pass over the thrusters: a thruster on an empty tank loses its
        // setting; the others add force, torque and flow.
        Loads loads;
        loads.mass0 = v.mass();
        loads.pmi = v.pmi;
        std::fill(flow, flow + nTanks, 0.0);
        for (auto& tp : v.thrusters) {
            Thruster& th = *tp;
            const double level = th.effectiveLevel();
            if (level <= 0.0) continue;
            if (th.tank != nullptr && th.tank->mass <= 0.0) {
                th.level = 0.0;
                th.override = 0.0;
                continue;
            }
            if (!th.canFire()) continue;
            const Vec3 F = th.maxThrust * level * th.dir;
            loads.force += F;
            loads.torque += F.cross(th.pos);
            const double f = flowOf(th, level);
            loads.massFlow += f;
            const std::size_t i = tankIndex(th.tank);
            if (i < nTanks) flow[i] += f;
        }
        for (const auto& [F, at] : v.addedForces) {
            loads.force += F;
            loads.torque += F.cross(at);
        }

        // Time until the first tank runs dry at these flows.
        double seg = dt - t;
        std::size_t dry = nTanks;
        for (std::size_t i = 0; i < nTanks; ++i) {
            if (flow[i] > 0.0 && v.tanks[i]->mass / flow[i] < seg) {
                seg = v.tanks[i]->mass / flow[i];
                dry = i;
            }
        }

        stats.substeps += integrate(s, t, seg, loads, g);
        ++stats.segments;

        for (std::size_t i = 0; i < nTanks; ++i) {
            if (flow[i] > 0.0) v.tanks[i]->mass = std::max(0.0, v.tanks[i]->mass - flow[i] * seg);
        }
        if (dry < nTanks) {
            Propellant* empty = v.tanks[dry].get();
            empty->mass = 0.0;
            for (auto& tp : v.thrusters) {
                if (tp->tank == empty) {
                    tp->level = 0.0;
                    tp->override = 0.0;
                }
            }
        }
        t += seg;
    }

    v.pos = s.r;
    v.vel = s.v;
    v.R = s.R;
    v.omega = s.w;
    return stats;
}

}  // namespace karvo::host::physics
