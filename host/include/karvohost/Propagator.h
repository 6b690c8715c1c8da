// Advances bodies and vessels over one frame: gravity of the Earth (point
// mass; J2 is available in karvohost/physics/Dynamics.h but off), the Moon
// and the Sun; thrust and added forces; propellant flow; rigid-body
// rotation; attached children riding on their parents.
#pragma once

namespace karvo::host {

class World;
class Vessel;

// Advances the world's bodies and every free (root) vessel by dt seconds of
// simulated time. Thruster levels (level + override) are constant over the
// frame; tanks that run dry inside it cut their thrusters at that moment and
// zero their levels (and overrides). Children are not moved: call
// placeAttachedChildren() afterwards.
void propagate(World& world, double dt);

// Puts every attached child at its place on its parent (position, velocity,
// orientation and angular velocity), parents before children.
void placeAttachedChildren(World& world);

// The same for the tree below one vessel (its children, theirs, ...), e.g.
// after the vessel itself has been moved.
void placeChildrenOn(Vessel& parent);

}  // namespace karvo::host
