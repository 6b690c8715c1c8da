// The closest approach of two bodies between the frames in which their
// states are known: the one refinement that the report's closest approach to
// the Moon and the Moon pass (stage and payload alike) share.
//
// Inside a frame the relative path is taken as the cubic (Hermite) curve
// that matches the relative positions and velocities at both ends. Those
// states are the flown ones, every pull included, so the curve needs no
// model of the forces: near the Moon and far from it (where the Earth bends
// the path relative to the Moon more than the Moon does) it follows the path
// to the fourth order in the frame length. Vectors: any frame, as long as
// both states are given in it (m, m/s).
#pragma once

#include <utility>

#include "karvohost/Math.h"

namespace karvo::runner {

// Relative position and velocity at one end of a frame.
struct RelativeState {
    host::Vec3 r = host::Vec3::Zero();
    host::Vec3 v = host::Vec3::Zero();
};

// The state on the cubic curve tau seconds after a (0 <= tau <= dt).
RelativeState relativeStateInFrame(const RelativeState& a, const RelativeState& b, double dt, double tau);

// Least distance over a frame of length dt and when (s after its start): by
// golden-section search on the cubic curve where the distance turns from
// falling to growing inside the frame; otherwise the nearer end.
std::pair<double, double> leastDistanceOverFrame(const RelativeState& a, const RelativeState& b, double dt);

}  // namespace karvo::runner
