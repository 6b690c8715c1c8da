// One frame of the world's motion: the Moon and the Sun move along the
// ephemeris; each free (root) vessel is integrated under gravity, thrust and
// added forces (karvohost/physics/Dynamics.h). Attached children are left
// where they were: the caller puts them on their parents afterwards with
// placeAttachedChildren() (World::step does, once per frame).
#include "karvohost/Propagator.h"

#include "karvohost/AttachmentKinematics.h"
#include "karvohost/Ephemeris.h"
#include "karvohost/World.h"
#include "karvohost/physics/Coast.h"
#include "karvohost/physics/Dynamics.h"

namespace karvo::host {
namespace {

bool hasParent(const Vessel& v) {
    for (const auto& a : v.attachments) {
        if (a->toParent && a->peer != nullptr && a->peer->owner != nullptr) return true;
    }
    return false;
}

// Chains are short (carrier, stage, payload); the depth bound only guards
// against a cycle that should never exist.
void placeChildrenOf(Vessel& parent, int depth) {
    if (depth > 32) return;
    for (const auto& a : parent.attachments) {
        if (a->toParent || a->peer == nullptr || a->peer->owner == nullptr) continue;
        Vessel& child = *a->peer->owner;
        placeChild(parent, *a, child, *a->peer);
        placeChildrenOf(child, depth + 1);
    }
}

}  // namespace

void propagate(World& world, double dt) {
    if (!(dt > 0.0)) return;
    // The frame ends on the date the world's clock will show after it
    // (World::step adds dt to the simulation time the same way), which is
    // to the bit the date the next frame starts on.
    const double mjdStart = world.mjd();
    const double mjdEnd = world.mjd0() + (world.simTime() + dt) / 86400.0;
    const physics::GravityField g = physics::makeGravityFieldBetween(world.ephemeris(), mjdStart, mjdEnd, dt);

    for (const auto& vp : world.vessels()) {
        Vessel& v = *vp;
        // Landed vessels stay where they are; children ride on their parents.
        if (v.status == VSTATUS_LANDED || hasParent(v)) continue;
        // A passive vessel coasts along its own long steps (and comes up to
        // the frame's end by interpolation); any other, or one whose coast
        // does not apply, is integrated in full.
        if (physics::isPassive(v) && physics::coastVessel(v, world.simTime(), dt, world.mjd0(), world.ephemeris()))
            continue;
        v.coast.active = false;
        physics::advanceVessel(v, dt, g);
    }

    // Bodies at the end of the frame (the states the field's tracks end on).
    const physics::BodyTrack& moonTrack = g.bodies[0];
    const physics::BodyTrack& sunTrack = g.bodies[1];
    world.moon().pos = moonTrack.p1;
    world.moon().vel = moonTrack.v1;
    world.sun().pos = sunTrack.p1;
    world.sun().vel = sunTrack.v1;
}

void placeChildrenOn(Vessel& parent) { placeChildrenOf(parent, 0); }

void placeAttachedChildren(World& world) {
    for (const auto& vp : world.vessels()) {
        if (!hasParent(*vp)) placeChildrenOf(*vp, 0);
    }
}

}  // namespace karvo::host
