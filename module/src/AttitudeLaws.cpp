// Attitude autopilot laws.
#include "AttitudeLaws.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "StageConstants.h"

namespace karvo {
namespace {

// value / |value|, and 0 for 0 (see the header).
double SignOf(double value) {
    if (value > 0.0) return 1.0;
    if (value < 0.0) return -1.0;
    return 0.0;
}

}  // namespace

double HoldCommand(int axis, double error, double rate) {
    const AxisLimits& ax = kAxisLimits[axis];
    const double magnitude = std::fabs(error);
    const bool withinNearBand = magnitude < ax.nearBand;
    const double threshold = withinNearBand ? ax.nearRate : ax.farRate;
    const bool closing = ax.closingSense * error * rate > 0.0;
    const double scale = (std::min)(magnitude / 10.0 + 0.1, 1.0);
    const double factor = closing && withinNearBand ? 0.1 : 1.0;
    const double u = ax.outputSign * SignOf(error) * ax.fullCommand * factor * scale;
    if (closing && std::fabs(rate) >= threshold) {
        // Turning towards the reference fast enough: brake when near, coast
        // (no deflection) when still far.
        return withinNearBand ? -u : 0.0;
    }
    return u;
}

double DampCommand(int axis, double rate) {
    const AxisLimits& ax = kAxisLimits[axis];
    const double full = ax.dampSign * ax.fullCommand * SignOf(rate);
    return std::fabs(rate) <= ax.dampTenthAt ? 0.1 * full : full;
}

double SlewDeflection(int axis, double dt, double target, double previous) {
    const AxisLimits& ax = kAxisLimits[axis];
    const double maxStep = ax.slewRate * dt;
    double d = target - previous;
    if (std::fabs(d) > maxStep) d = d > 0.0 ? maxStep : -maxStep;
    const double next = previous + d;
    if (next > ax.limit) return ax.limit;
    if (next < -ax.limit) return -ax.limit;
    return next;
}

double SteadyTimeAcceleration(double frameAtOne) {
    // A little tolerance, so that a factor that fits exactly in exact numbers
    // (10 x 0.02 s) is not refused for a rounding of the step length.
    const double room = kSteadySteeringStep * (1.0 + 1e-9);
    double best = 1.0;
    if (!(frameAtOne > 0.0)) return best;
    // Up to the simulator's largest factor, 100000.
    for (double decade = 1.0; decade <= 1e5; decade *= 10.0) {
        for (const double m : {1.0, 2.0, 5.0}) {
            const double factor = m * decade;
            if (factor <= 1e5 && factor * frameAtOne <= room) best = factor;
        }
    }
    return best;
}

double ClampDeflection(int axis, double deg) {
    const double limit = kAxisLimits[axis].limit;
    if (!(deg >= -limit)) return deg > 0.0 ? limit : (deg < 0.0 ? -limit : 0.0);
    return deg > limit ? limit : deg;
}

double NozzleAnimationState(int axis, double deg) { return 0.5 + deg / (2.0 * kAxisLimits[axis].limit); }

double ManualTarget(int axis, int command) {
    return command == 1 ? kAxisLimits[axis].manualTarget1 : kAxisLimits[axis].manualTarget2;
}

GimbalDirections ThrustDirections(double pitchDeg, double yawDeg, double bankDeg) {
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
