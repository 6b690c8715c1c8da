#include "mission/StopRules.h"

#include <fmt/format.h>

#include <cmath>

#include "mission/RunSteps.h"

namespace karvo::runner {

namespace {

bool finite(const host::Vec3& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

}  // namespace

std::optional<std::string> nonFiniteState(const host::World& world) {
    // A NaN or an infinity anywhere makes the sum of the products with 0
    // NaN; while it is 0 every number is finite, and only then is each part
    // looked at to name the first that is not.
    double zero = 0.0;
    for (const auto& v : world.vessels())
        zero += 0.0 * (v->pos.sum() + v->vel.sum() + v->R.sum() + v->omega.sum());
    if (zero == 0.0) return std::nullopt;
    for (const auto& v : world.vessels()) {
        if (!finite(v->pos)) return fmt::format("{}'s position", v->name());
        if (!finite(v->vel)) return fmt::format("{}'s velocity", v->name());
        if (!v->R.allFinite()) return fmt::format("{}'s orientation", v->name());
        if (!finite(v->omega)) return fmt::format("{}'s angular velocity", v->name());
    }
    return std::nullopt;
}

std::optional<Impact> findImpact(host::World& world, DistanceHistory& lastDistance, double t, double dt) {
    const host::Body* bodies[2] = {&world.earth(), &world.moon()};
    const host::Vec3 earthPos = bodies[0]->pos, moonPos = bodies[1]->pos;
    const double earthRadius2 = bodies[0]->radius * bodies[0]->radius;
    const double moonRadius2 = bodies[1]->radius * bodies[1]->radius;
    // A vessel nearer the Earth than the Moon's distance less its radius
    // cannot be inside the Moon (|v - moon| >= |earth - moon| - |v - earth|);
    // its distance from the Moon is then not worked out. The slack (a
    // millionth of the distance, ~400 m) covers the rounding of the test.
    const double moonClearance = (moonPos - earthPos).norm() * (1.0 - 1e-6) - bodies[1]->radius;
    const double moonClearance2 = moonClearance > 0.0 ? moonClearance * moonClearance : 0.0;

    const auto& vessels = world.vessels();
    std::vector<LastPosition>& slots = lastDistance.slots;
    if (lastDistance.listAt != world.vesselListChanges()) {
        lastDistance.listAt = world.vesselListChanges();
        if (slots.size() < vessels.size()) slots.resize(vessels.size());
        for (std::size_t i = 0; i < vessels.size(); ++i) {
            const host::Vessel& v = *vessels[i];
            if (slots[i].vessel != &v || slots[i].name != v.name()) slots[i] = LastPosition{&v, v.name(), {}, false};
        }
    }

    // The first vessel inside a body (the Earth before the Moon), its squared
    // distance now and at the end of the last frame (worked out as that frame
    // would have: the same numbers); every vessel's position is kept for the
    // next frame.
    std::size_t hitVessel = vessels.size(), hitBody = 0;
    double hitD2 = 0.0, hitPrev2 = 0.0;
    for (std::size_t i = 0; i < vessels.size(); ++i) {
        const host::Vec3& pos = vessels[i]->pos;
        LastPosition& last = slots[i];
        if (hitVessel == vessels.size()) {
            const double d2Earth = (pos - earthPos).squaredNorm();
            if (d2Earth < earthRadius2) {
                hitVessel = i;
                hitBody = 0;
                hitD2 = d2Earth;
            } else if (!(d2Earth < moonClearance2)) {
                const double d2Moon = (pos - moonPos).squaredNorm();
                if (d2Moon < moonRadius2) {
                    hitVessel = i;
                    hitBody = 1;
                    hitD2 = d2Moon;
                }
            }
            if (hitVessel == i)
                hitPrev2 = last.known ? (last.pos - lastDistance.bodyPos[hitBody]).squaredNorm() : hitD2;
        }
        last.pos = pos;
        last.known = true;
    }
    lastDistance.bodyPos = {earthPos, moonPos};
    if (hitVessel == vessels.size()) return std::nullopt;

    const host::Vessel& v = *vessels[hitVessel];
    const host::Body& b = *bodies[hitBody];
    const double d = std::sqrt(hitD2), prev = std::sqrt(hitPrev2);
    Impact i;
    i.vessel = v.name();
    i.body = b.name();
    i.t = prev > d && prev > b.radius ? t - dt + dt * (prev - b.radius) / (prev - d) : t;
    i.speed = (v.vel - b.vel).norm();
    i.depth = b.radius - d;
    return i;
}

// The rules in the order they are asked: the first that holds names the
// reason. The four rules after the stop event are the ways a completed
// mission ends (--coast-past-moon, --coast-to-apoapsis, --coast, none);
// the options make at most one of them apply. (Asked every frame: plain
// calls the compiler inlines, not a table of member pointers.)
const char* MissionRun::checkStopRules() const {
    if (simulatorFaulted()) return "simulator fault";
    if (stateNotFinite()) return "non-finite state";
    if (impacted()) return "impact";
    if (stopEventFired()) return "stop event";
    if (pastTheMoon()) return "past the Moon";
    if (atFirstApoapsis()) return "first apoapsis after the burn";
    if (coastOver()) return "coast after completion";
    if (completeWithoutCoast()) return "mission complete";
    if (atTimeLimit()) return "time limit";
    if (atFrameCount()) return "frame count";
    return nullptr;
}

bool MissionRun::simulatorFaulted() const { return world_->simulatorFault().has_value(); }

bool MissionRun::stateNotFinite() const { return nonFinite_.has_value(); }

bool MissionRun::impacted() const { return impact_.has_value(); }

bool MissionRun::stopEventFired() const { return events_->stopRequested(); }

bool MissionRun::pastTheMoon() const {
    return o_.untilComplete && completeAt_ && o_.coastPastMoon && recorder_->moonPass().over();
}

// The radial speed turned from outward to inward over the last frame.
bool MissionRun::atFirstApoapsis() const {
    return o_.untilComplete && completeAt_ && !o_.coastPastMoon && o_.coastToApoapsis && s_.t > *completeAt_ &&
           lastRadialSpeed_ > 0.0 && s_.radialSpeed <= 0.0;
}

bool MissionRun::coastOver() const {
    return o_.untilComplete && completeAt_ && !o_.coastPastMoon && !o_.coastToApoapsis && o_.coastSeconds > 0.0 &&
           s_.t >= *completeAt_ + o_.coastSeconds;
}

bool MissionRun::completeWithoutCoast() const {
    return o_.untilComplete && completeAt_ && !o_.coastPastMoon && !o_.coastToApoapsis && !(o_.coastSeconds > 0.0);
}

bool MissionRun::atTimeLimit() const { return world_->simTime() >= o_.maxTime; }

bool MissionRun::atFrameCount() const { return o_.maxFrames && result_.frames >= *o_.maxFrames; }

}  // namespace karvo::runner
