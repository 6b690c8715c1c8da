// The attitude autopilot's laws as functions of plain numbers. Axis 0 is
// pitch (about the vessel's x axis), 1 yaw (y), 2 bank (z). Angles in
// degrees, rates in degrees per second.
//
// Sign of a vanishing error or rate: both laws take the sign as the value
// divided by its magnitude; for exactly 0 they take it as 0, so a zero error
// asks for no deflection from the hold law and a zero rate none from the
// damping law (the target stays finite and is simply 0).
#pragma once

#include <algorithm>
#include <cmath>

#include "OrbiterAPI.h"
#include "StageConstants.h"

namespace karvo {

inline constexpr int kPitchAxis = 0;
inline constexpr int kYawAxis = 1;
inline constexpr int kBankAxis = 2;

struct AxisLimits {
    double limit;          // deg, the deflection stays within +-limit
    double slewRate;       // deg/s
    double fullCommand;    // deg, hold law M
    double nearBand;       // deg, near when |e| < nearBand
    double nearRate;       // deg/s, rate threshold while near
    double farRate;        // deg/s, rate threshold while not near
    double closingSense;   // the rate closes the error when closingSense * e * w > 0
    double outputSign;     // hold law sigma
    double dampSign;       // damping law: dampSign * fullCommand * sign(w)
    double dampTenthAt;    // deg/s, the tenth applies while |w| <= this
    double manualTarget1;  // deg, manual command 1
    double manualTarget2;  // deg, manual command 2
};

inline constexpr AxisLimits kAxisLimits[3] = {
    // limit slew  M     N     T near T far  closing sigma damp  tenth  cmd 1   cmd 2
    {5.0, 10.0, 5.0, 5.0, 1.25, 5.0, -1.0, +1.0, +1.0, 5.0, -5.0, +5.0},      // pitch
    {5.0, 10.0, 5.0, 5.0, 1.25, 5.0, +1.0, +1.0, -1.0, 5.0, -5.0, +5.0},      // yaw
    {45.0, 90.0, 45.0, 15.0, 5.0, 5.0, +1.0, -1.0, +1.0, 0.5, +45.0, -45.0},  // bank
};

// During clbkPostStep the host still shows the state the step began from, so
// deflections decided there act one step later than the state they were
// decided on. Up to this step length that costs the holds nothing; a longer
// step is steered from clbkPreStep instead, on the state it begins from.
inline constexpr double kPostStepSteeringLimit = 0.05;  // s

// The longest step (s) at which the holds, steering from clbkPreStep, keep
// the stage steady under full thrust; the stage lowers the time acceleration
// while it burns so that its steps stay within it.
inline constexpr double kSteadySteeringStep = 0.2;

// The laws that run on every step are defined inline below, so that the
// stage's per-step steering compiles into one piece of code.

// The largest time acceleration of the series 1, 2, 5, 10, 20, 50, ...,
// 100000 whose steps, frameAtOne seconds long at 1x, stay within
// kSteadySteeringStep; 1 when even those are longer.
double SteadyTimeAcceleration(double frameAtOne);

// Hold law: the target deflection that turns the axis towards its reference.
inline double HoldCommand(int axis, double error, double rate);

// Damping law: the target deflection that stops the axis's rotation.
inline double DampCommand(int axis, double rate);

// The new deflection: at most slewRate * dt away from the previous one,
// then limited to +-limit.
inline double SlewDeflection(int axis, double dt, double target, double previous);

// A deflection read from a file, kept within +-limit; anything that is not a
// number becomes 0.
double ClampDeflection(int axis, double deg);

// Fixed target of the pilot's command 1 or 2 on an axis.
double ManualTarget(int axis, int command);

// State of an axis's nozzle animation for a deflection in degrees: 0 at
// -limit, 0.5 at rest, 1 at +limit.
inline double NozzleAnimationState(int axis, double deg);

// Thrust directions (vessel frame) of the main engine and of the verniers at
// +x and -x for the given deflections in degrees. The main engine's vector is
// (sin b cos a, sin a cos b, cos a cos b) with a the pitch and b the yaw
// gimbal, deliberately not normalised (length sqrt(1 - sin^2 a sin^2 b)); the
// verniers tilt by c in opposite senses about their mounting points.
struct GimbalDirections {
    VECTOR3 mainEngine;
    VECTOR3 vernierPlusX;
    VECTOR3 vernierMinusX;
};
inline GimbalDirections ThrustDirections(double pitchDeg, double yawDeg, double bankDeg);

// --- The per-step laws ------------------------------------------------------

namespace detail {
// value / |value|, and 0 for 0 (see the top of this file).
inline double SignOf(double value) {
    if (value > 0.0) return 1.0;
    if (value < 0.0) return -1.0;
    return 0.0;
}
}  // namespace detail

inline double HoldCommand(int axis, double error, double rate) {
    const AxisLimits& ax = kAxisLimits[axis];
    const double magnitude = std::fabs(error);
    const bool withinNearBand = magnitude < ax.nearBand;
    const double threshold = withinNearBand ? ax.nearRate : ax.farRate;
    const bool closing = ax.closingSense * error * rate > 0.0;
    const double scale = (std::min)(magnitude / 10.0 + 0.1, 1.0);
    const double factor = closing && withinNearBand ? 0.1 : 1.0;
    const double u = ax.outputSign * detail::SignOf(error) * ax.fullCommand * factor * scale;
    if (closing && std::fabs(rate) >= threshold) {
        // Turning towards the reference fast enough: brake when near, coast
        // (no deflection) when still far.
        return withinNearBand ? -u : 0.0;
    }
    return u;
}

inline double DampCommand(int axis, double rate) {
    const AxisLimits& ax = kAxisLimits[axis];
    const double full = ax.dampSign * ax.fullCommand * detail::SignOf(rate);
    return std::fabs(rate) <= ax.dampTenthAt ? 0.1 * full : full;
}

inline double SlewDeflection(int axis, double dt, double target, double previous) {
    const AxisLimits& ax = kAxisLimits[axis];
    const double maxStep = ax.slewRate * dt;
    double d = target - previous;
    if (std::fabs(d) > maxStep) d = d > 0.0 ? maxStep : -maxStep;
    const double next = previous + d;
    if (next > ax.limit) return ax.limit;
    if (next < -ax.limit) return -ax.limit;
    return next;
}

inline double NozzleAnimationState(int axis, double deg) { return 0.5 + deg / (2.0 * kAxisLimits[axis].limit); }

inline GimbalDirections ThrustDirections(double pitchDeg, double yawDeg, double bankDeg) {
    const double a = pitchDeg * kDegToRad;
    const double b = yawDeg * kDegToRad;
    const double c = bankDeg * kDegToRad;
    GimbalDirections d{};
    d.mainEngine = VECTOR3{std::sin(b) * std::cos(a), std::sin(a) * std::cos(b), std::cos(a) * std::cos(b)};
    d.vernierPlusX = VECTOR3{0.0, std::sin(c), std::cos(c)};
    d.vernierMinusX = VECTOR3{0.0, -std::sin(c), std::cos(c)};
    return d;
}

}  // namespace karvo
