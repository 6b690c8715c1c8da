// Mesh animations: components from the module's transforms, and the pose of
// each mesh group from the animations' states.
#include "karvohost/Animation.h"

#include <algorithm>
#include <cmath>

#include "karvohost/ValueBounds.h"
#include "karvohost/Vessel.h"

namespace karvo::host {

namespace {

bool finite(const Vec3& v) { return v.allFinite(); }

// The scaling factors at fraction f of the range towards `scale`.
Vec3 scaleAt(const Vec3& scale, double f) { return Vec3::Ones() + f * (scale - Vec3::Ones()); }

}  // namespace

double AnimationComponent::fraction(double state) const {
    if (state <= state0) return state >= state1 ? 1.0 : 0.0;  // an empty range is a step at state0
    if (state >= state1) return 1.0;
    return (state - state0) / (state1 - state0);
}

GroupMotion AnimationComponent::motion(double f, double f0) const {
    const double d = f - f0;
    switch (type) {
        case MGROUP_TRANSFORM::ROTATE:
            if (d == 0.0) return GroupMotion();
            return GroupMotion::rotation(ref, axis, d * angle);
        case MGROUP_TRANSFORM::TRANSLATE:
            if (d == 0.0) return GroupMotion();
            return GroupMotion::translation(d * shift);
        case MGROUP_TRANSFORM::SCALE: {
            if (d == 0.0) return GroupMotion();
            const Vec3 from = scaleAt(scale, f0), to = scaleAt(scale, f);
            // A mesh loaded at a state that scales it to nothing cannot be
            // scaled back from it.
            if ((from.array() == 0.0).any()) return GroupMotion();
            GroupMotion m = GroupMotion::translation(-ref);
            m.then(GroupMotion::scaling(to.cwiseQuotient(from)));
            m.then(GroupMotion::translation(ref));
            return m;
        }
        case MGROUP_TRANSFORM::NULLTRANSFORM:
            break;
    }
    return GroupMotion();
}

std::unique_ptr<AnimationComponent> makeAnimationComponent(std::size_t animation, double state0, double state1,
                                                           const MGROUP_TRANSFORM& transform,
                                                           const AnimationComponent* parent) {
    if (!std::isfinite(state0) || !std::isfinite(state1) || state0 > state1) return nullptr;
    if (transform.ngrp > 0 && transform.grp == nullptr) return nullptr;
    if (transform.ngrp > static_cast<UINT>(bounds::kMaxMeshGroups)) return nullptr;
    auto c = std::make_unique<AnimationComponent>();
    c->animation = animation;
    c->state0 = state0;
    c->state1 = state1;
    c->mesh = transform.mesh;
    c->parent = parent;
    c->groups.assign(transform.grp, transform.grp + transform.ngrp);
    c->type = transform.Type();
    switch (c->type) {
        case MGROUP_TRANSFORM::ROTATE: {
            const auto& r = static_cast<const MGROUP_ROTATE&>(transform);
            const Vec3 axis = toVec(r.axis);
            c->ref = toVec(r.ref);
            c->angle = static_cast<double>(r.angle);
            if (!finite(c->ref) || !finite(axis) || !std::isfinite(c->angle) || axis.norm() == 0.0) return nullptr;
            c->axis = axis.normalized();
            break;
        }
        case MGROUP_TRANSFORM::TRANSLATE: {
            c->shift = toVec(static_cast<const MGROUP_TRANSLATE&>(transform).shift);
            if (!finite(c->shift)) return nullptr;
            break;
        }
        case MGROUP_TRANSFORM::SCALE: {
            const auto& s = static_cast<const MGROUP_SCALE&>(transform);
            c->ref = toVec(s.ref);
            c->scale = toVec(s.scale);
            if (!finite(c->ref) || !finite(c->scale)) return nullptr;
            break;
        }
        case MGROUP_TRANSFORM::NULLTRANSFORM:
            // Moves nothing itself; children may still hang on it.
            break;
        default:
            return nullptr;
    }
    return c;
}

std::vector<GroupMotion> animationPose(const Vessel& v, std::size_t meshIndex, std::size_t groupCount) {
    // The motion of a component's groups: its own, then each parent's in turn.
    auto chainMotion = [&v](const AnimationComponent& c) {
        GroupMotion m;
        for (const AnimationComponent* p = &c; p != nullptr; p = p->parent) {
            const Animation& a = v.animations[p->animation];
            m.then(p->motion(p->fraction(a.state), p->fraction(a.initialState)));
        }
        return m;
    };
    std::vector<GroupMotion> pose;
    // Components in the order they were added, animation by animation.
    for (const Animation& a : v.animations) {
        for (const auto& c : a.components) {
            if (c->mesh != meshIndex) continue;
            const GroupMotion m = chainMotion(*c);
            if (!m.moves()) continue;
            for (std::size_t g : c->groups) {
                if (g >= groupCount) continue;
                if (pose.empty()) pose.resize(groupCount);
                pose[g].then(m);
            }
        }
    }
    return pose;
}

}  // namespace karvo::host
