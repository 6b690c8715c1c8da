// The vessel interface's visuals: meshes, the camera, mesh group transforms
// and animations.
#include <cmath>

#include "VesselApiInternal.h"
#include "WorldInternal.h"
#include "karvohost/Animation.h"
#include "karvohost/Mesh.h"
#include "karvohost/World.h"
#include "OrbiterAPI.h"
#include "VesselAPI.h"

using karvo::host::MeshData;
using karvo::host::toV3;
using karvo::host::toVec;
using karvo::host::Vec3;
using karvo::host::vesselapi::generationOf;
using karvo::host::vesselapi::me;
using karvo::host::vesselapi::unitOr;
using HostVessel = karvo::host::Vessel;

// --- Meshes ------------------------------------------------------------------------------

UINT VESSEL::AddMesh(MESHHANDLE hMesh, const VECTOR3* ofs) {
    HostVessel& v = me(hVessel_);
    // A null handle still adds an entry, with no mesh and an empty name; restart() sets the entry
    // up from the mesh as loaded.
    karvo::host::MeshEntry e;
    const auto* m = reinterpret_cast<const MeshData*>(hMesh);
    e.mesh = m;
    if (m != nullptr) e.name = m->name;
    e.restart();
    if (ofs != nullptr) e.offset = toVec(*ofs);
    // Animations defined for this mesh index, also earlier, pose it.
    e.followAnimations(&v, v.meshes.size());
    // The index passed to followAnimations is the size before this push_back, which is the index
    // the entry gets and the one returned, so that call must stay before the push.
    v.meshes.push_back(std::move(e));
    return static_cast<UINT>(v.meshes.size() - 1);
}

// The requested name replaces the mesh's own name even when loading failed or there is no world,
// so the entry keeps the name it was asked for.
UINT VESSEL::AddMesh(const char* meshname, const VECTOR3* ofs) {
    HostVessel& v = me(hVessel_);
    MESHHANDLE h = nullptr;
    if (meshname != nullptr && v.world != nullptr)
        h = reinterpret_cast<MESHHANDLE>(const_cast<MeshData*>(v.world->meshes().load(meshname)));
    const UINT idx = AddMesh(h, ofs);
    if (meshname != nullptr) v.meshes[idx].name = meshname;
    return idx;
}

void VESSEL::SetMeshVisibilityMode(UINT idx, WORD mode) {
    HostVessel& v = me(hVessel_);
    // An index past the end is ignored without any report.
    if (idx < v.meshes.size()) v.meshes[idx].visibility = mode;
}

// --- Camera ------------------------------------------------------------------------------

void VESSEL::SetCameraOffset(const VECTOR3& co) { me(hVessel_).cameraOffset = toVec(co); }
void VESSEL::GetCameraOffset(VECTOR3& co) const { co = toV3(me(hVessel_).cameraOffset); }
void VESSEL::SetCameraDefaultDirection(const VECTOR3& cd) {
    // The direction goes through unitOr with (0,0,1) as the fallback.
    me(hVessel_).cameraDirection = unitOr(toVec(cd), Vec3(0, 0, 1));
}
void VESSEL::GetCameraDefaultDirection(VECTOR3& cd) const { cd = toV3(me(hVessel_).cameraDirection); }

// --- Meshes: group transforms and animations --------------------------------------

bool VESSEL::MeshgroupTransform(VISHANDLE vis, const MESHGROUP_TRANSFORM& mt) const {
    HostVessel& v = me(hVessel_);
    // The current line no longer moves mesh groups this way (it returns
    // false and does nothing); animations work in both lines.
    if (generationOf(v) == karvo::host::Generation::Current2024) return false;
    // Only the handle of the vessel's current visual is accepted; after destroyVisual v.visual is
    // null, so every call fails until a new visual exists.
    if (vis == nullptr || vis != v.visual) return false;
    // nmesh and ngrp are signed, so both ends are checked; an entry without a mesh has no groups
    // and is refused.
    if (mt.nmesh < 0 || static_cast<std::size_t>(mt.nmesh) >= v.meshes.size()) return false;
    karvo::host::MeshEntry& e = v.meshes[static_cast<std::size_t>(mt.nmesh)];
    if (e.mesh == nullptr || mt.ngrp < 0 || static_cast<std::size_t>(mt.ngrp) >= e.mesh->groups.size()) return false;
    const auto group = static_cast<std::size_t>(mt.ngrp);
    switch (mt.transform) {
        case MESHGROUP_TRANSFORM::ROTATE: {
            const Vec3 axis = toVec(mt.P.rotparam.axis);
            // A zero axis cannot be normalized, so the rotation is refused instead of producing
            // NaN.
            if (axis.norm() == 0.0) return false;
            const double a = static_cast<double>(mt.P.rotparam.angle);
            const Vec3 ref = toVec(mt.P.rotparam.ref);
            return e.moveGroup(group, karvo::host::GroupMotion::rotation(ref, axis.normalized(), a));
        }
        case MESHGROUP_TRANSFORM::TRANSLATE:
            return e.moveGroup(group, karvo::host::GroupMotion::translation(toVec(mt.P.transparam.shift)));
        case MESHGROUP_TRANSFORM::SCALE:
            return e.moveGroup(group, karvo::host::GroupMotion::scaling(toVec(mt.P.scaleparam.scale)));
    }
    // A transform value outside the three cases returns false.
    return false;
}

UINT VESSEL::CreateAnimation(double initial_state) const {
    HostVessel& v = me(hVessel_);
    karvo::host::Animation a;
    // A non-finite state would poison every pose computed from it.
    a.initialState = std::isfinite(initial_state) ? initial_state : 0.0;
    a.state = a.initialState;
    v.animations.push_back(std::move(a));
    // The returned index is the animation's position in v.animations, which AddAnimationComponent,
    // SetAnimation and GetAnimation take as anim.
    return static_cast<UINT>(v.animations.size() - 1);
}

ANIMATIONCOMPONENT_HANDLE VESSEL::AddAnimationComponent(UINT anim, double state0, double state1,
                                                        MGROUP_TRANSFORM* trans,
                                                        ANIMATIONCOMPONENT_HANDLE parent) const {
    HostVessel& v = me(hVessel_);
    if (anim >= v.animations.size() || trans == nullptr) return nullptr;
    // A parent must be a component of this vessel (of any of its animations).
    const karvo::host::AnimationComponent* parentComponent = nullptr;
    if (parent != nullptr) {
        for (const auto& a : v.animations)
            for (const auto& c : a.components)
                if (static_cast<const void*>(c.get()) == parent) parentComponent = c.get();
        if (parentComponent == nullptr) return nullptr;
    }
    auto c = karvo::host::makeAnimationComponent(anim, state0, state1, *trans, parentComponent);
    // If makeAnimationComponent gives nothing, no component is stored and the null handle tells
    // the caller.
    if (!c) return nullptr;
    // The address is taken before the unique_ptr moves into the list; the object itself does not
    // move, so the handle stays valid while the vessel keeps it.
    ANIMATIONCOMPONENT_HANDLE h = c.get();
    v.animations[anim].components.push_back(std::move(c));
    ++v.animationChanges;  // the animation may already stand away from its initial state
    return h;
}

bool VESSEL::SetAnimation(UINT anim, double state) const {
    HostVessel& v = me(hVessel_);
    // A non-finite state is refused here, while CreateAnimation replaces it with 0.
    if (anim >= v.animations.size() || !std::isfinite(state)) return false;
    karvo::host::Animation& a = v.animations[anim];
    // An unchanged state returns true without bumping animationChanges, so meshes are not
    // re-posed.
    if (a.state == state) return true;
    a.state = state;
    // Meshes re-pose when they are next read.
    if (!a.components.empty()) ++v.animationChanges;
    return true;
}

double VESSEL::GetAnimation(UINT anim) const {
    const HostVessel& v = me(hVessel_);
    // An out-of-range index gives 0.0, which cannot be told apart from a real state of 0.
    return anim < v.animations.size() ? v.animations[anim].state : 0.0;
}
