// Burn planning as functions of plain numbers: the Molniya burn point, the
// choice of the crossing to burn at, and the burn-duration estimate.
// SI units; angles in radians.
#pragma once

#include "karvo/StageFigures.h"

namespace karvo {

// The plan's figures (the centring share, the Molniya distances, the
// hand-over to the ignition sequence, the engine): karvo/StageFigures.h. A
// plan with less than kCountdownHandOver to ignition hands over at once, so
// its burn starts later still, by the shortfall. A Molniya plan therefore
// keeps at least that lead between now and the planned ignition.

// Signed fraction of the period from periapsis to the point where the
// argument of latitude is 270 deg, in [-1/2, 1/2] (negative before
// periapsis). L: true longitude, node: longitude of the ascending node,
// theta: true anomaly, all from the same frame; e: eccentricity.
double MolniyaPointFraction(double trueLongitude, double ascendingNode, double trueAnomaly, double e);

// Time from now to the next passage of the point that lies the signed
// fraction f of the period after periapsis, in [0, T): the passages are
// P + f T + k T for whole k, with P the time to the next periapsis.
// For a period that is not positive, P + f T is returned as it is.
double TimeToOrbitPoint(double timeToPeriapsis, double fraction, double period);

// The first passage, among timeToPoint + k T (k = 0, 1, ...), whose ignition
// (kBurnCentring of the duration before it) is at least kCountdownHandOver
// away.
double NextSuitableCrossing(double timeToPoint, double period, double burnDuration);

// Whether a burn point timeToPoint away leaves the countdown less than
// kCountdownHandOver before the planned ignition (kBurnCentring of the
// duration before the point): the hand-over would come at once and the burn
// would start late.
bool IgnitionLeadTooShort(double timeToPoint, double burnDuration);

// Burn duration for raising the apoapsis to cutoffApoapsis by one impulse at
// the present semi-major axis (the Hohmann speed gain), by the rocket
// equation at the main engine's exhaust velocity and mass flow. The mass that
// burns excludes the BOZ (670 kg) and the propellant of its two tanks.
struct BurnEstimateInput {
    double periapsisDistance;   // m
    double apoapsisDistance;    // m
    double cutoffApoapsis;      // m
    double stageMass;           // kg, as the host reports it
    double attitudePropellant;  // kg
    double ullagePropellant;    // kg
};
double BurnDurationEstimate(const BurnEstimateInput& in);

}  // namespace karvo
