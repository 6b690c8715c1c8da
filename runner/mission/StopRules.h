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

// Where each vessel and the two bodies stood at the end of the last frame,
// in the order of the world's vessels (known: false until a frame has seen
// the vessel): an impact's moment is interpolated between the distance then
// and now. The vessel and its name tell a slot's owner from a vessel that
// has taken its place; they are compared only when the world's list of
// vessels has changed since the last frame (listAt).
struct LastPosition {
    const host::Vessel* vessel = nullptr;
    std::string name;
    host::Vec3 pos = host::Vec3::Zero();  // global, m
    bool known = false;
};
struct DistanceHistory {
    std::vector<LastPosition> slots;
    std::array<host::Vec3, 2> bodyPos{host::Vec3::Zero(), host::Vec3::Zero()};  // the Earth's, the Moon's
    std::uint64_t listAt = ~std::uint64_t{0};
};

// The first vessel inside the Earth or the Moon at the end of a frame of
// length dt ending at t, if any (the Earth and the Moon are the bodies a
// vessel of these missions can reach).
std::optional<Impact> findImpact(host::World& world, DistanceHistory& lastDistance, double t, double dt);

}  // namespace karvo::runner
