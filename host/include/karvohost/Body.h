// A gravitating body. The world's origin is the Earth's centre, so the
// Earth's own position and velocity stay zero; the Moon and the Sun move
// along the ephemeris.
#pragma once

#include "karvohost/KeptState.h"
#include "karvohost/Math.h"
#include "karvohost/Object.h"

namespace karvo::host {

class Body : public Object {
public:
    Body(std::string name, double m, double r) : Object(Kind::Body, std::move(name)), mass(m), radius(r) {}

    double mass;              // kg
    double radius;            // m, mean
    Vec3 pos = Vec3::Zero();  // global, m, relative to the Earth's centre
    Vec3 vel = Vec3::Zero();  // global, m/s

    // During the post-step callbacks: where the body was at the start of
    // the step, which is what the interface shows then (see Vessel).
    struct Motion {
        Vec3 pos, vel;
    };
    KeptState<Motion> stepStart;
    const Vec3& shownPos() const { return stepStart ? stepStart->pos : pos; }
    const Vec3& shownVel() const { return stepStart ? stepStart->vel : vel; }
};

}  // namespace karvo::host
