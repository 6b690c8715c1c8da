// Host-internal pieces shared between the world, the vessel interface and
// the scenario loader.
#pragma once

#include "karvohost/Vessel.h"
#include "karvohost/World.h"
#include "VesselAPI.h"

namespace karvo::host {

// What a VISHANDLE points at.
struct Visual {
    Vessel* owner = nullptr;
    std::size_t slot = 0;  // its index in the world's list of visuals
};

namespace internal {

// ovcExit (or delete for host classes) of the vessel's module object.
void destroyModuleObject(Vessel& v);

// The vessel behind a VESSEL's handle.
inline Vessel& vesselOf(OBJHANDLE h) { return static_cast<Vessel&>(*Object::fromHandle(h)); }

// Position and velocity (global) of a body or vessel as the interface shows
// them: during the post-step callbacks, those at the start of the step.
inline Vec3 shownPos(const Object& o) {
    return o.kind() == Object::Kind::Body ? static_cast<const Body&>(o).shownPos()
                                          : static_cast<const Vessel&>(o).shownPos();
}
inline Vec3 shownVel(const Object& o) {
    return o.kind() == Object::Kind::Body ? static_cast<const Body&>(o).shownVel()
                                          : static_cast<const Vessel&>(o).shownVel();
}

// The vessel's apoapsis distance about the Earth (m) from its current (new)
// state. While the orbit is closed it is recorded; an open orbit gives the
// last value recorded (0 if there was none).
double recordApoapsis(Vessel& v);
// The same at the end of a step, for every vessel of the world whose Earth
// is given: keeps the state if it is bound, for recordApoapsis to work the
// apoapsis out only when asked.
void noteBoundState(Vessel& v, const Body& earth);

// The module object's VESSEL2 callbacks, or null for a vessel without a
// module object or with one of the first interface version.
// An object's interface version is fixed by its class: asked once per
// object, the answer kept with the object it was asked of.
inline VESSEL2* callbacksOf(Vessel& v) {
    if (v.iface == nullptr) return nullptr;
    if (v.iface != v.callbacksAsked) [[unlikely]] {
        v.callbacks = v.iface->Version() < 2 ? nullptr : static_cast<VESSEL2*>(v.iface);
        v.callbacksAsked = v.iface;
    }
    return v.callbacks;
}

// An OBJHANDLE as an object of the world, or null if it names none.
Object* objectOf(World* w, OBJHANDLE h);

// The standard vessel lines: written by SaveDefaultState, applied after
// clbkLoadStateEx (everything but the ATTACHED links, which wait until every
// vessel exists).
void writeStandardState(const Vessel& v, ScenarioWriter& w);
void applyStandardState(Vessel& v, const StandardState& st);

}  // namespace internal
}  // namespace karvo::host
