// The run's pictures (PNG):
//   trajectory.png  the track in the plane of the final orbit, with the
//                   Earth, the predicted orbit, the burn arc and the Moon's
//                   orbit; a whole view and a view close to the Earth;
//   altitude.png    altitude, apoapsis and periapsis altitude against time,
//                   with the phases marked;
//   burn.png        the main burn: main-group level, engine gimbal, vernier
//                   tilt and attitude errors against time.
#pragma once

#include <string>
#include <vector>

#include "karvohost/Ephemeris.h"
#include "observation/MissionRecorder.h"

namespace karvo::runner {

struct PlotData {
    std::vector<TrackPoint> track;
    std::vector<PhaseEntry> timeline;
    BurnRecord burn;
    std::vector<host::Vec3> moonOrbit;  // Moon relative to the Earth over a month, global frame, m
    host::Vec3 moonAtEnd = host::Vec3::Zero();
    double mu = host::constants::G * host::constants::earthMass;  // m^3/s^2, the Earth
    double earthRadius = host::constants::earthRadius;           // m
    double moonRadius = host::constants::moonRadius;             // m
    bool hasPlan = false;
    double cutoffApoapsis = 0.0;        // m
    double throttleDownApoapsis = 0.0;  // m
    bool moonTarget = true;
};

// The path between two track points, p0 and p1 (m) with their velocities
// (m/s), dt s apart: the cubic through both states (Hermite), in pieces no
// longer than half a percent of the radius (at most 64), ends included.
std::vector<host::Vec3> smoothPath(const host::Vec3& p0, const host::Vec3& v0, const host::Vec3& p1,
                                   const host::Vec3& v1, double dt);

// Writes the pictures into dir (created if missing); returns their paths.
// The burn picture is left out when the run had no burn. Throws
// std::runtime_error if a file cannot be written.
std::vector<std::string> writePlots(const std::string& dir, const PlotData& data);

}  // namespace karvo::runner
