// The lunar transfer solver as a pure function of the Moon's and the stage's
// states about the Earth. Two-body throughout: the Moon's orbit (about Earth
// and Moon together) gives only a plane, a shape and an orientation; the
// stage's orbit (about the Earth alone) gives the node line on that plane and
// the Kepler times to the two nodes.
#pragma once

#include "OrbiterAPI.h"
#include "karvo/StageFigures.h"

namespace karvo {

// The aim offset and the throttle-down ratio: karvo/StageFigures.h.
inline constexpr double kGravitationalConstant = 6.67259e-11;  // m^3/(kg s^2)

struct LunarTransferInput {
    double earthMass;  // kg
    double moonMass;   // kg
    VECTOR3 moonPos;   // Moon relative to the Earth, host global frame, m
    VECTOR3 moonVel;   // m/s
    VECTOR3 stagePos;  // stage relative to the Earth, host global frame, m
    VECTOR3 stageVel;  // m/s
};

struct LunarTransferPlan {
    double timeToBurnPoint;       // s from now to the chosen node, in [0, stage period]
    double cutoffApoapsis;        // m
    double throttleDownApoapsis;  // m, 0.95 of the cutoff
    bool descendingNode;          // the burn point is the descending node
    double stagePeriod;           // s; 0 for an open stage orbit
};

// The burn point is the stage's next crossing of the Moon's orbital plane,
// whichever node comes first (the descending one on a tie); with
// followingNode, the crossing after that one, at the other node (for a
// circular orbit half an orbit later). The apoapsis that
// the burn raises lies half an orbit on, at the other node; the cutoff radius
// is the Moon's orbital radius in that direction plus the aim offset.
//
// Degenerate geometry stays finite:
// - stage orbit in the Moon's plane (no node line): the node is taken at the
//   stage's periapsis, or at its present position when the orbit is circular;
// - circular stage orbit (no periapsis): the periapsis is taken at the
//   ascending node;
// - a circular Moon orbit: its periapsis is taken at the Moon's position;
// - cosines that rounding pushes past +-1 are clamped;
// - an open stage orbit (no period): the burn point is now (time 0).
LunarTransferPlan PlanLunarTransfer(const LunarTransferInput& in, bool followingNode = false);

}  // namespace karvo
