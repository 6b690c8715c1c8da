#include "observation/ClosestApproach.h"

#include <cmath>

namespace karvo::runner {

namespace {

// Position on the cubic Hermite curve at u = tau / dt in [0, 1].
host::Vec3 positionAt(const RelativeState& a, const RelativeState& b, double dt, double u) {
    const double u2 = u * u, u3 = u2 * u;
    return (2 * u3 - 3 * u2 + 1) * a.r + (u3 - 2 * u2 + u) * dt * a.v + (-2 * u3 + 3 * u2) * b.r + (u3 - u2) * dt * b.v;
}

}  // namespace

RelativeState relativeStateInFrame(const RelativeState& a, const RelativeState& b, double dt, double tau) {
    if (!(dt > 0.0)) return a;
    const double u = tau / dt, u2 = u * u;
    // Derivatives of the four basis polynomials, per unit of u; / dt per second.
    const host::Vec3 v = ((6 * u2 - 6 * u) * a.r + (3 * u2 - 4 * u + 1) * dt * a.v + (-6 * u2 + 6 * u) * b.r +
                          (3 * u2 - 2 * u) * dt * b.v) /
                         dt;
    return {positionAt(a, b, dt, u), v};
}

std::pair<double, double> leastDistanceOverFrame(const RelativeState& a, const RelativeState& b, double dt) {
    const double da = a.r.norm(), db = b.r.norm();
    std::pair<double, double> best = da <= db ? std::make_pair(da, 0.0) : std::make_pair(db, dt);
    // Only where the distance falls at the start and grows at the end does
    // the least distance lie inside the frame.
    if (!(dt > 0.0) || !(a.r.dot(a.v) < 0.0 && b.r.dot(b.v) > 0.0)) return best;
    auto at = [&](double u) { return positionAt(a, b, dt, u).squaredNorm(); };
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double lo = 0.0, hi = 1.0;
    double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
    double f1 = at(x1), f2 = at(x2);
    for (int i = 0; i < 80 && hi - lo > 1e-12; ++i) {
        if (f1 < f2) {
            hi = x2;
            x2 = x1;
            f2 = f1;
            x1 = hi - g * (hi - lo);
            f1 = at(x1);
        } else {
            lo = x1;
            x1 = x2;
            f1 = f2;
            x2 = lo + g * (hi - lo);
            f2 = at(x2);
        }
    }
    const double u = 0.5 * (lo + hi);
    const double d = std::sqrt(at(u));
    if (d < best.first) best = {d, u * dt};
    return best;
}

}  // namespace karvo::runner
