// The host's navigation modes: each frame, the active modes of a vessel add
// firing levels to its rotation groups (types 3..8) as thruster overrides.
#pragma once

namespace karvo::host {

class World;
class Vessel;

// Sets this frame's overrides of the vessel's rotation groups from its
// active modes (1..6) and switches kill rotation off once |omega| < 1e-5.
// The pilot's rotation input is added by the caller.
void applyNavModes(World& world, Vessel& v, double dt);

}  // namespace karvo::host
