// The coast of a passive vessel: long steps of its own, read at any moment.
//
// A passive vessel (see isPassive) moves under gravity alone. Its path about
// the Earth is a Kepler orbit bent slightly by the Moon and the Sun, so it
// is integrated by a kick-drift-kick splitting (Wisdom-Holman): half a kick
// of the third bodies' pull (direct and indirect terms), the exact Kepler
// drift about the Earth over the whole step, half a kick. The Kepler part is
// solved exactly whatever the step, so the step is bounded only by how fast
// the small third-body pull changes: kCoastStep of the local orbital time
// scale sqrt(r^3/mu) (about 43 s in low orbit, against 1.7 s for the full
// integrator).
//
// The steps' ends are nodes (time, position, velocity, total acceleration);
// the vessel's state at any moment between two nodes is their quintic
// Hermite interpolant, so every frame brings the vessel up to the current
// moment at the cost of one polynomial, and whoever reads its fields reads
// its state at the frame's end as with the full integrator.
//
// Accuracy (physics_coast_test, against the full integrator at 0.02 s):
// a few 1e-5 m in position over an orbit in low orbit, within what the host
// states for its integrator.
#pragma once

#include <array>

#include "karvohost/Math.h"
#include "karvohost/physics/Dynamics.h"

namespace karvo::host {
class Ephemeris;
class Vessel;
}

namespace karvo::host::physics {

// The step is kCoastStep = 0.05 of the local orbital time scale sqrt(r^3/mu)
// (about 43 s in low orbit). A vessel coasts only while the third bodies'
// pull stays below kCoastMaxPerturbation = 1e-6 of the Earth's (1e-7 in low
// orbit; reached at about 13,000 km from the Earth's centre towards the
// Moon): beyond it, where a path bound for the Moon goes, the full
// integrator takes over.

struct CoastNode {
    double t = 0.0;  // simulation time, s
    Vec3 r = Vec3::Zero(), v = Vec3::Zero(), a = Vec3::Zero();
};

// A vessel's coast: the two nodes around the current moment, and the state
// it last gave the vessel. A state found different from the latter was set
// by someone else (a module, the loader): the coast then starts afresh.
struct CoastTrack {
    bool active = false;
    CoastNode n0, n1;
    Vec3 third0 = Vec3::Zero(), third1 = Vec3::Zero();  // the third bodies' pull at the nodes, m/s^2
    // The interpolant between n0 and n1 in u = (t - n0.t) / (n1.t - n0.t):
    // position (m) and velocity (m/s) coefficients of u^0, u^1, ...; valid
    // while fitted (cleared whenever the nodes change).
    bool fitted = false;
    std::array<Vec3, 6> posCoef{};
    std::array<Vec3, 5> velCoef{};
    Vec3 givenPos = Vec3::Zero(), givenVel = Vec3::Zero();
    double givenAt = 0.0;  // simulation time of the state given
    SpinAngles spinAngles;  // of the spin the coast turns the vessel by
};

// Whether the vessel may coast this frame: no thruster set to burn (level or
// override), no force added, no attachment in use, not landed, and its
// rotation free of anything the translation would need (at rest, or an
// axisymmetric body whose spin has a closed form). What a module does is
// judged, not that it has one: a module that sets none of these and moves
// nothing leaves its vessel passive; one that sets the state starts the
// coast afresh (CoastTrack).
bool isPassive(const Vessel& v);

// Moves a passive vessel's position and velocity from simulation time t to
// t + dt along its coast (and its rotation as the full integrator does).
// mjd0: the date at simulation time 0. Returns false, leaving the vessel as
// it was, when the coast does not apply (an open orbit, third bodies too
// strong, a step that will not solve): the caller integrates it in full.
bool coastVessel(Vessel& v, double t, double dt, double mjd0, Ephemeris& eph);

// Exact Kepler drift about a point mass mu over dt (bound orbits): false if
// the orbit is not bound or the solution does not converge.
bool keplerDrift(Vec3& r, Vec3& v, double mu, double dt);

}  // namespace karvo::host::physics
