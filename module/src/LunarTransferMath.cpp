// Lunar transfer solver. Frames: the inputs come in the host's global frame;
// the stage is then described in the Moon's perifocal frame P, Q, W (P to the
// Moon's periapsis, W along the Moon's orbit normal r x v). P, Q, W satisfy
// P x Q = W in components, so the component cross product keeps its meaning
// in the projected coordinates.
#include "LunarTransferMath.h"

#include <algorithm>
#include <cmath>

#include "OrbitHelpers.h"
#include "StageConstants.h"

namespace karvo {
namespace {

// Relative sizes below which a direction is taken as undefined.
constexpr double kCoplanarSine = 1e-12;  // |N| / |h|: sine of the stage's inclination to the Moon's plane
constexpr double kCircularEccentricity = 1e-10;

VECTOR3 Unit(const VECTOR3& a) { return Divide(a, Length(a)); }

VECTOR3 InPlane(const VECTOR3& a) { return VECTOR3{a.x, a.y, 0.0}; }

// Semi-major axis from the vis-viva energy; negative for an open orbit.
double SemiMajorAxis(double mu, double r, double v) { return -mu / (2.0 * (v * v / 2.0 - mu / r)); }

}  // namespace

LunarTransferPlan PlanLunarTransfer(const LunarTransferInput& in, bool followingNode) {
    const double twoPi = kPi + kPi;
    const double muE = kGravitationalConstant * in.earthMass;
    const double muEM = (in.earthMass + in.moonMass) * kGravitationalConstant;

    // The Moon's orbit: normal, eccentricity vector, perifocal frame.
    const double rMoon = Length(in.moonPos);
    const double vMoon = Length(in.moonVel);
    const VECTOR3 hMoon = Cross(in.moonPos, in.moonVel);
    const VECTOR3 W = Unit(hMoon);
    const VECTOR3 eMoonVec = Difference(Divide(Cross(in.moonVel, hMoon), muEM), Divide(in.moonPos, rMoon));
    const double eMoon = Length(eMoonVec);
    const VECTOR3 P = eMoon > kCircularEccentricity ? Divide(eMoonVec, eMoon) : Divide(in.moonPos, rMoon);
    const VECTOR3 Q = Unit(Cross(W, P));

    // The stage in the perifocal frame.
    const VECTOR3 r{Dot(in.stagePos, P), Dot(in.stagePos, Q), Dot(in.stagePos, W)};
    const VECTOR3 v{Dot(in.stageVel, P), Dot(in.stageVel, Q), Dot(in.stageVel, W)};
    const double rLen = Length(r);
    const double vLen = Length(v);
    const VECTOR3 h = Cross(r, v);
    const VECTOR3 eVec = Difference(Divide(Cross(v, h), muE), Divide(r, rLen));
    const double e = Length(eVec);

    // Node vector (0, 0, 1) x h: towards the ascending node, where the stage
    // crosses the Moon's plane moving towards +W.
    VECTOR3 node{-h.y, h.x, 0.0};
    if (!(Length(node) > kCoplanarSine * Length(h))) {
        const VECTOR3 periapsisInPlane = InPlane(eVec);
        node = e > kCircularEccentricity && Length(periapsisInPlane) > 0.0 ? periapsisInPlane : InPlane(r);
        if (!(Length(node) > 0.0)) node = VECTOR3{1.0, 0.0, 0.0};
    }
    const VECTOR3 nodeDir = Unit(node);

    // Reference direction of the stage's anomalies: its periapsis, or the
    // ascending node for a circular orbit.
    const bool circular = !(e > kCircularEccentricity);
    const VECTOR3 periapsisDir = circular ? nodeDir : eVec;
    const double eKepler = circular ? 0.0 : e;
    const double nuStage = TrueAnomaly(periapsisDir, r, v);
    const double omega = ArgumentOfPeriapsis(nodeDir, periapsisDir);

    const double aStage = SemiMajorAxis(muE, rLen, vLen);
    const bool closed = aStage > 0.0 && eKepler < 1.0 && std::isfinite(aStage);
    const double period = closed ? twoPi * std::sqrt(aStage * aStage * aStage / muE) : 0.0;

    LunarTransferPlan plan{};
    plan.stagePeriod = period;

    // Time since periapsis of the point at true anomaly nu, in (-T/2, T/2).
    auto sincePeriapsis = [&](double nu) {
        const double E = EccentricAnomaly(eKepler, nu);
        return (E - eKepler * std::sin(E)) / twoPi * period;
    };

    if (closed) {
        const double tNow = sincePeriapsis(nuStage);
        double toAscending = sincePeriapsis(twoPi - omega) - tNow;
        if (toAscending < 0.0) toAscending += period;
        double x = omega + kPi;
        if (x > twoPi) x -= twoPi;
        double toDescending = sincePeriapsis(twoPi - x) - tNow;
        if (toDescending < 0.0) toDescending += period;
        plan.descendingNode = !(toDescending > toAscending);
        if (followingNode) plan.descendingNode = !plan.descendingNode;
        plan.timeToBurnPoint = plan.descendingNode ? toDescending : toAscending;
    } else {
        plan.descendingNode = false;
        plan.timeToBurnPoint = 0.0;
    }

    // The apoapsis lies opposite the burn point: beyond the descending node
    // (direction -N) after a burn at the ascending node, beyond the ascending
    // node (+N) after a burn at the descending one. The Moon's orbital radius
    // there, at true anomaly pi - Omega or Omega, with Omega the angle from the
    // Moon's periapsis to N (only its cosine matters, so [0, pi] will do).
    const double cosOmega = std::clamp(nodeDir.x, -1.0, 1.0);
    const double aMoon = SemiMajorAxis(muEM, rMoon, vMoon);
    const double pMoon = aMoon * (1.0 - eMoon * eMoon);
    const double cosApoapsisDir = plan.descendingNode ? cosOmega : -cosOmega;
    const double radius = pMoon / (1.0 + eMoon * cosApoapsisDir) + kLunarAimOffset;
    plan.cutoffApoapsis = radius;
    plan.throttleDownApoapsis = kLunarThrottleDownRatio * radius;
    return plan;
}

}  // namespace karvo
