// Burn planning arithmetic.
#include "BurnPlanningMath.h"

#include <cmath>

#include "OrbitHelpers.h"
#include "StageConstants.h"

namespace karvo {

double MolniyaPointFraction(double trueLongitude, double ascendingNode, double trueAnomaly, double e) {
    const double radToDeg = 180.0 / kPi;
    // 270 deg less the argument of periapsis (L - node - theta), not reduced:
    // the eccentric anomaly below is the same for any whole turn added.
    const double nuDeg =
        kMolniyaBurnArgumentOfLatitudeDeg - (trueLongitude - ascendingNode) * radToDeg + trueAnomaly * radToDeg;
    const double E = EccentricAnomaly(e, nuDeg * kDegToRad);
    return (E - e * std::sin(E)) / (kPi + kPi);
}

double TimeToOrbitPoint(double timeToPeriapsis, double fraction, double period) {
    const double t = timeToPeriapsis + fraction * period;
    if (!(period > 0.0) || !std::isfinite(period)) return t;
    double reduced = t - period * std::floor(t / period);
    if (reduced >= period) reduced -= period;  // rounding of a t just below a whole period
    if (reduced < 0.0) reduced = 0.0;
    return reduced;
}

double NextSuitableCrossing(double timeToPoint, double period, double burnDuration) {
    const double shortfall = kCountdownHandOver - (timeToPoint - kBurnCentring * burnDuration);
    if (!(shortfall > 0.0) || !(period > 0.0) || !std::isfinite(period)) return timeToPoint;
    return timeToPoint + std::ceil(shortfall / period) * period;
}

bool IgnitionLeadTooShort(double timeToPoint, double burnDuration) {
    return timeToPoint - kBurnCentring * burnDuration < kCountdownHandOver;
}

double BurnDurationEstimate(const BurnEstimateInput& in) {
    const double a0 = (in.periapsisDistance + in.apoapsisDistance) / 2.0;
    const double m0 = in.stageMass - kBozMass - in.attitudePropellant - in.ullagePropellant;
    return FullThrustBurnTime(PlannedBurnPropellant(m0, a0, in.cutoffApoapsis));
}

}  // namespace karvo
