// Mesh animations of a vessel (CreateAnimation, AddAnimationComponent,
// SetAnimation). An animation is a state; each of its components maps the
// states state0..state1 (clamped outside) onto a rotation, translation or
// scaling of some groups of one of the vessel's meshes. The mesh as loaded
// shows the animation's initial state, so a component moves its groups by
// the part of its range between the initial state and the present one.
//
// A component with a parent moves with it: its own motion comes first, then
// the parent's (and the grandparent's, up the chain), all in the mesh frame
// as loaded. So a nozzle on a two-axis gimbal is a pitch component whose
// parent is the yaw component: its groups turn in pitch about the mesh's own
// axis, then the whole turns in yaw.
//
// Poses are absolute: each group's motion is worked out from the states
// alone, whatever order the states were set in, and applied to the vessel's
// copy of the mesh after the mesh-group transforms of MeshgroupTransform.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "karvohost/Mesh.h"
#include "OrbiterAPI.h"

namespace karvo::host {

class Vessel;

struct AnimationComponent {
    std::size_t animation = 0;  // index into the vessel's animations
    double state0 = 0.0, state1 = 1.0;
    MGROUP_TRANSFORM::TYPE type = MGROUP_TRANSFORM::NULLTRANSFORM;
    std::size_t mesh = 0;             // the vessel's mesh index
    std::vector<std::size_t> groups;  // group indices in that mesh
    Vec3 ref = Vec3::Zero();          // rotation and scaling centre, mesh frame, m
    Vec3 axis = Vec3::UnitZ();        // rotation axis, mesh frame, unit
    double angle = 0.0;               // rad, over the whole range
    Vec3 shift = Vec3::Zero();        // mesh frame, m, over the whole range
    Vec3 scale = Vec3::Ones();        // factors at the end of the range
    const AnimationComponent* parent = nullptr;

    // Part of the range reached at `state`: 0 up to state0, 1 from state1
    // on, linear between.
    double fraction(double state) const;
    // The motion at fraction f of the range, measured from fraction f0 (the
    // mesh as loaded). Rotation by (f - f0) * angle; translation by
    // (f - f0) * shift; scaling by (1 + f (s - 1)) / (1 + f0 (s - 1)).
    GroupMotion motion(double f, double f0) const;
};

struct Animation {
    double initialState = 0.0;
    double state = 0.0;
    std::vector<std::unique_ptr<AnimationComponent>> components;
};

// A component from a module's transform: its numbers are copied (the host
// never reads the module's object again). Null when the transform cannot be
// used: an unknown type, a null group list with groups, more groups than a
// mesh may have, a zero axis, non-finite numbers, or state0 > state1.
std::unique_ptr<AnimationComponent> makeAnimationComponent(std::size_t animation, double state0, double state1,
                                                           const MGROUP_TRANSFORM& transform,
                                                           const AnimationComponent* parent);

// The motion of each group of the vessel's mesh `meshIndex` (with
// `groupCount` groups) that its animations' present states give; empty when
// none moves.
std::vector<GroupMotion> animationPose(const Vessel& v, std::size_t meshIndex, std::size_t groupCount);

}  // namespace karvo::host
