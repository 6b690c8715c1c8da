// A gravitating body. The world's origin is the Earth's centre, so the
// Earth's own position and velocity stay zero; the Moon and the Sun move
// along the ephemeris.
#pragma once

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
};

}  // namespace karvo::host
