// Attitude autopilot laws that do not run on every step (those are inline
// in the header).
#include "AttitudeLaws.h"

#include <initializer_list>

#include "StageConstants.h"

namespace karvo {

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

double ManualTarget(int axis, int command) {
    return command == 1 ? kAxisLimits[axis].manualTarget1 : kAxisLimits[axis].manualTarget2;
}

}  // namespace karvo
