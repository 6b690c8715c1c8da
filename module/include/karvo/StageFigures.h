// The Karvo stage's fixed figures: its masses, its main engine and the
// numbers of its one burn plan (cutoff distances, fractions, the hand-over to
// the ignition sequence), with the plan's propellant estimate. The module is
// built from them; tools that compose, predict or judge a flight of the stage
// include this header so that they reckon with the stage's own numbers.
// Standard library only. Units: kg, N, m, s, m/s; angles in degrees where the
// name says so.
#pragma once

#include <cmath>

namespace karvo {

// Masses.
inline constexpr double kStageDryMass = 460.0;       // kg, the stage alone
inline constexpr double kBozMass = 670.0;            // kg, counted for an attached BOZ
inline constexpr double kBozTankCapacity = 15.0;     // kg, each of the BOZ's ullage and attitude tanks
inline constexpr double kMainTankCapacity = 5500.0;  // kg, main propellant

// The main engine: 20 kg/s at full thrust.
inline constexpr double kMainThrust = 66600.0;          // N
inline constexpr double kMainExhaustVelocity = 3330.0;  // m/s, vacuum and reference pressure

// Levels of the main group, and the propellant below which the stage holds
// it at the lower one.
inline constexpr double kThrottleDownLevel = 0.1;     // after the apoapsis throttle-down
inline constexpr double kLowPropellantLevel = 0.002;  // fraction of the main tank (11 kg)

// Where the burn ends: the apoapsis distances of the throttle-down and the
// cutoff. Molniya: fixed; Moon: the Moon's orbital radius opposite the burn
// node plus the aim offset, and a fixed ratio of that.
inline constexpr double kMolniyaCutoffApoapsis = 45371000.0;        // m
inline constexpr double kMolniyaThrottleDownApoapsis = 44463580.0;  // m (0.98 of the cutoff)
inline constexpr double kLunarAimOffset = 1736000.0;                // m, added to the Moon's orbital radius
inline constexpr double kLunarThrottleDownRatio = 0.95;             // throttle-down / cutoff apoapsis
// The Molniya burn point: argument of latitude 270 deg, where the burn puts
// the new orbit's periapsis.
inline constexpr double kMolniyaBurnArgumentOfLatitudeDeg = 270.0;

// When the burn starts. The plan places this share of the estimated burn
// duration before the burn point. The countdown hands over to the ignition
// sequence when timeToIgnition falls below kCountdownHandOver; the sequence
// lights the main group 84 s and reaches full thrust 93 s after that mark.
inline constexpr double kBurnCentring = 5.0 / 9.0;
inline constexpr double kCountdownHandOver = 60.0;  // s

// The plan's estimate of the burn: one impulse at the present semi-major
// axis a0 that raises the apoapsis to cutoffApoapsis (the Hohmann speed gain,
// with the estimate's own gravitational parameter of the Earth), turned into
// propellant by the rocket equation at the main engine's exhaust velocity.
// burningMass: the stack without the BOZ and without its tanks' propellant
// (kg). Returns kg; negative for a cutoffApoapsis below a0.
inline constexpr double kEstimateEarthMu = 3.986e14;  // m^3/s^2
inline double PlannedBurnPropellant(double burningMass, double a0, double cutoffApoapsis) {
    const double a1 = (a0 + cutoffApoapsis) / 2.0;
    const double k = (a1 - a0) / a1;
    // Periapsis speed of the transfer orbit less the circular speed at a0.
    const double dv = (1.0 + k) * std::sqrt(kEstimateEarthMu / ((1.0 + k) * a0)) - std::sqrt(kEstimateEarthMu / a0);
    return burningMass - burningMass / std::exp(dv / kMainExhaustVelocity);
}

// Seconds the main engine takes at full thrust to burn `propellant` kg.
inline double FullThrustBurnTime(double propellant) { return propellant * (kMainExhaustVelocity / kMainThrust); }

}  // namespace karvo
