// Advances bodies and vessels over one frame: gravity of the Earth (with
// J2), the Moon and the Sun; thrust and added forces; propellant flow;
// rigid-body rotation; attached children riding on their parents.
#pragma once

namespace karvo::host {

class World;

// Advances the world's bodies and every vessel by dt seconds of simulated
// time. Thruster levels (level + override) are constant over the frame;
// tanks that run dry inside it cut their thrusters at that moment and
// zero their levels.
void propagate(World& world, double dt);

// Puts every attached child at its place on its parent (position, velocity,
// orientation and angular velocity), parents before children.
void placeAttachedChildren(World& world);

}  // namespace karvo::host
