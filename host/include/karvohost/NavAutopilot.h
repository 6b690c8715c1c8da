// The host's navigation modes: each frame, the active modes of a vessel fire
// its rotation groups (types 3..8) through the thrusters' overrides.
//
// Kill rotation (1) and the four direction holds (3 prograde, 4 retrograde,
// 5 normal, 6 antinormal) follow the simulator's own laws, written out as
// pure functions below. Horizon level (2) keeps the host's own attitude
// controller; hold altitude (7) does nothing in the host.
#pragma once

#include <array>

#include "karvohost/Math.h"

namespace karvo::host {

class World;
class Vessel;

// Sets this frame's overrides of the vessel's rotation groups from its
// active modes (1..6) and switches kill rotation off once |omega| < 1e-5.
// The pilot's rotation input is added by the caller.
void applyNavModes(World& world, Vessel& v, double dt);

// The recorded largest angular moments of the rotation groups, N m, index
// group type - 3 (pitch up, pitch down, yaw left, yaw right, bank left, bank
// right); 0 for a type the vessel has no group of.
using RotationMoments = std::array<double, 6>;

// One rotation group's level from a law: group type 3..8 and level >= 0.
struct RotationCommand {
    int type = 0;
    double level = 0.0;
};

// Kill rotation, one command per axis (x, y, z), to be ADDED to the group's
// override. Per axis the impulse needed to stop in one step,
//   a_x = (-w_x PMI_x / dt + (PMI_z - PMI_y) w_y w_z) m   (cyclically),
// goes to the group turning the right way (a > 0: pitch up, yaw left, bank
// right; else pitch down, yaw right, bank left with -a) at the level
// |a| / (10 M) of that group, at most 1.
// omega in the vessel frame, rad/s; PMI mass-normalised, m^2.
std::array<RotationCommand, 3> killRotationLevels(const Vec3& omega_vessel_radps, const Vec3& pmi_m2, double mass_kg,
                                                  double dt_s, const RotationMoments& moments_Nm);

// Modes 3..6, one command per axis (pitch, yaw, bank), each to be SET as the
// group's override. t: the direction the nose is to point, n: radially
// outward from the reference body, both unit vectors in the vessel frame.
// Rate targets (f = 5 deg/s per 20 deg, each clamped to +-5 deg/s):
//   pitch  w = f asin(t.y)          yaw  w = -f atan2(t.x, t.z)
//   bank   w = -f asin(n.y) for prograde and normal, +f asin(n.y) else;
// then d = (w - omega) PMI m / (dt M) with M of the group named per axis,
// and the level min(|d|, 0.4) to the positive group (pitch up, yaw left,
// bank right) when d >= 0, else to the negative one.
std::array<RotationCommand, 3> holdLevels(int mode, const Vec3& t_vessel, const Vec3& n_vessel,
                                          const Vec3& omega_vessel_radps, const Vec3& pmi_m2, double mass_kg,
                                          double dt_s, const RotationMoments& moments_Nm);

}  // namespace karvo::host
