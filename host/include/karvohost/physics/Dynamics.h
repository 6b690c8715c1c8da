// The equations of motion of one free vessel and their integrator.
//
// Frames: global left-handed ecliptic of J2000 with its origin at the
// Earth's centre (not inertial: the third bodies enter with their indirect
// term). Vessel frame left-handed, origin at the centre of mass.
//
// State: position r and velocity v (global), orientation R (vessel ->
// global) and angular velocity w (vessel frame). Loads are constant in the
// vessel frame over a segment: force F and torque tau = sum F_i x r_i; the
// mass falls linearly, m(t) = m0 - mdot t.
//   dr/dt = v
//   dv/dt = g(r, t) + R F / m(t)
//   dR/dt = -R [w]x          (so that d(R u)/dt = R (u x w) for fixed u)
//   dw_x/dt = (tau_x / m(t) - (P_y - P_z) w_y w_z) / P_x, and cyclically
// with P the mass-normalised principal moments.
//
// Integrator: classical fourth-order Runge-Kutta on the whole state, in
// equal substeps per segment; R is re-orthonormalised after every substep.
// A vessel that neither turns nor feels a torque keeps R and w as they are
// (dR/dt = 0 and dw/dt = 0 exactly), so only r and v are integrated.
// Substep limit (see docs/host-design.md for the measurements behind the
// factors): h <= kOrbitStep * sqrt(d^3 / mu) for the Earth and for each
// third body (d its distance), h <= kRotationStep / |w|max and
// h <= kMassStep * m / mdot.
#pragma once

#include <array>
#include <limits>

#include "karvohost/Ephemeris.h"
#include "karvohost/Math.h"

namespace karvo::host {
class Vessel;
}

namespace karvo::host::physics {

// Fraction of the local orbital time scale sqrt(d^3/mu) per substep.
inline constexpr double kOrbitStep = 2.0e-3;
// Largest rotation angle per substep, rad.
inline constexpr double kRotationStep = 0.05;
// Largest fraction of the mass burned per substep.
inline constexpr double kMassStep = 0.01;
// Upper bound on substeps per segment (keeps a pathological state from
// stalling a frame; accuracy then degrades instead).
inline constexpr int kMaxSubsteps = 200000;

// Earth's J2 (zonal harmonic) and its reference radius. Off by default.
inline constexpr double kEarthJ2 = 1.08262668e-3;
inline constexpr double kEarthJ2Radius = 6.378137e6;  // m

// One third body over a frame: its position as a cubic in the time since
// the frame began (Hermite between the frame's end states).
struct BodyTrack {
    double mu = 0.0;  // m^3/s^2
    Vec3 p0 = Vec3::Zero(), v0 = Vec3::Zero(), p1 = Vec3::Zero(), v1 = Vec3::Zero();
    double span = 0.0;  // s

    // a and b: states at the frame's start and end, span seconds apart.
    static BodyTrack between(double mu, const BodyState& a, const BodyState& b, double span);
    void setBetween(double mu, const BodyState& a, const BodyState& b, double span);  // the same, in place
    // Constant position (tests, or a zero-length frame).
    static BodyTrack fixed(double mu, const Vec3& p);
    Vec3 at(double t) const;
};

struct GravityField {
    double muEarth = 0.0;
    bool j2 = false;
    Vec3 earthPole = Vec3(0, 1, 0);  // unit, global; set by makeGravityField
    std::array<BodyTrack, 2> bodies{};
    int bodyCount = 0;

    // Acceleration (m/s^2) at r (global, m) at t seconds into the frame.
    Vec3 acceleration(const Vec3& r, double t) const;
    // Largest substep the gravity allows at r at the frame's start, s.
    double stepLimit(const Vec3& r) const;

private:
    // The third bodies at the moments the integrator asks for. Every vessel
    // that takes the same substeps asks for the same moments (0, h/2, h, ...),
    // so the positions and the indirect terms are worked out once per moment
    // for all of them. Not shared between threads: a field belongs to one
    // world's frame.
    struct ThirdBodiesAt {
        double t = 0.0;
        bool valid = false;
        std::array<Vec3, 2> pos{};       // m, relative to the Earth
        std::array<Vec3, 2> indirect{};  // p / |p|^3, 1/m^2
    };
    const ThirdBodiesAt& thirdBodiesAt(double t) const;
    mutable std::array<ThirdBodiesAt, 4> recent_{};
    mutable std::size_t nextSlot_ = 0;
};

struct GravityOptions {
    bool moon = true;
    bool sun = true;
    bool j2 = false;
};

// The field of the Earth alone (point mass, J2 as asked).
GravityField earthOnlyField(bool j2 = false);
// The Earth plus the Moon and the Sun along the ephemeris from mjd to
// mjd + dt/86400.
GravityField makeGravityField(Ephemeris& eph, double mjd, double dt, const GravityOptions& opt = {});
// The same between two given dates span seconds apart. A world gives its
// frame's end as the date its clock will show after the frame (mjd0 plus the
// advanced simulation time, not mjd + dt/86400), so that the next frame
// starts on exactly that date and the ephemeris hands back the states it
// has just worked out.
GravityField makeGravityFieldBetween(Ephemeris& eph, double mjdStart, double mjdEnd, double span,
                                     const GravityOptions& opt = {});

struct RigidState {
    Vec3 r = Vec3::Zero();
    Vec3 v = Vec3::Zero();
    Mat3 R = Mat3::Identity();
    Vec3 w = Vec3::Zero();
};

// Constant loads over one segment, vessel frame.
struct Loads {
    Vec3 force = Vec3::Zero();   // N
    Vec3 torque = Vec3::Zero();  // N m, sum of F x r
    double mass0 = 1.0;          // kg at the segment's start
    double massFlow = 0.0;       // kg/s, >= 0
    Vec3 pmi = Vec3(1, 1, 1);    // m^2
};

// Advances s by dt seconds (t0: time of s since the frame began) in equal
// RK4 substeps; returns the number of substeps taken.
int integrate(RigidState& s, double t0, double dt, const Loads& loads, const GravityField& g);

// Torque-free rotation of an axisymmetric body (pmi.x == pmi.y) over t
// seconds, in closed form: R (vessel -> global) and w (vessel frame, rad/s).
void spinTorqueFreeSymmetric(Mat3& R, Vec3& w, const Vec3& pmi, double t);

// The sines and cosines of the last angles one body's spin turned through.
// A body spun frame after frame by the same time turns about its axis by
// the same angle every time (w_z stays as it is, to the bit), and about the
// other axis by nearly always the same: the memo spares their sine and
// cosine. It holds the angle itself, so it never gives another angle's.
struct SpinAngles {
    struct Angle {
        double theta = std::numeric_limits<double>::quiet_NaN();  // rad; NaN: none yet
        double sin = 0.0, versine = 0.0;                           // sin(theta), 1 - cos(theta)
    };
    Angle body, spin;
};
// The same with the memo of the body being spun (null: none).
void spinTorqueFreeSymmetric(Mat3& R, Vec3& w, const Vec3& pmi, double t, SpinAngles* memo);

// Nearest rotation matrix (re-orthonormalisation; one symmetric Newton
// step of the polar decomposition, enough for the drift of one substep).
Mat3 orthonormalize(const Mat3& R);

// Statistics of one vessel's frame (for tests and benchmarks).
struct FrameStats {
    int segments = 0;  // > 1 when a tank ran dry inside the frame
    int substeps = 0;
};

// Advances one free (root) vessel by dt: translation, rotation and
// propellant. Levels are taken as they stand (level + override, clamped);
// a tank that runs dry splits the frame at that moment and its thrusters'
// levels and overrides are set to 0. Added forces are used, not cleared.
FrameStats advanceVessel(Vessel& v, double dt, const GravityField& g);

}  // namespace karvo::host::physics
