// What ends a flight besides the mission itself: a vessel below the mean
// surface of the Earth or the Moon (found frame by frame), and a state that
// stopped being a finite number (MissionRunner.h's nonFiniteState). The
// order in which the rules are asked is MissionRun::checkStopRules's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "karvohost/World.h"

namespace karvo::runner {

// A vessel below the mean surface of a body.
struct Impact {
    std::string vessel, body;
    double t = 0.0;      // s, the crossing of the mean radius, interpolated over the frame
    double speed = 0.0;  // m/s relative to the body
    double depth = 0.0;  // m below the mean radius at the end of the frame
};

// Each vessel's squared distances from the Earth's and the Moon's centres
// at the end of the last frame (0: not yet known), in the order of the world's
// vessels. The vessel and its name tell a slot's owner from a vessel that
// has taken its place; they are compared only when the world's list of
// vessels has changed since the last frame (listAt).
struct LastDistances {
    const host::Vessel* vessel = nullptr;
    std::string name;
    std::array<double, 2> d{};
};
struct DistanceHistory {
    std::vector<LastDistances> slots;
    std::uint64_t listAt = ~std::uint64_t{0};
};

// The first vessel inside the Earth or the Moon at the end of a frame of
// length dt ending at t, if any (the Earth and the Moon are the bodies a
// vessel of these missions can reach).
std::optional<Impact> findImpact(host::World& world, DistanceHistory& lastDistance, double t, double dt);

}  // namespace karvo::runner
