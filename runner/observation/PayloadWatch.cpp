/*
 * Follows the payload, found by name, from the frame it first has no carrier: each later frame
 * feeds its Earth-relative state and the Moon's into a closest-approach tracker and a Moon pass
 * tracker, finish() takes its orbit about the Earth at the end, and report() and formatPayload()
 * turn these into the report object and its text. frame() has to run every frame from the start
 * for the separation time to be the first parentless frame. finish() has to run before report()
 * for final_orbit to be filled. The vessel pointer is cached and looked up again when the world's
 * vessel list changes.
 */
#include "observation/PayloadWatch.h"

#include <fmt/format.h>

#include <utility>

#include "karvohost/Ephemeris.h"
#include "karvohost/World.h"

namespace karvo::runner {

namespace {

// Non-finite values become JSON null, so a NaN field (an open orbit's apoapsis, an unknown time)
// reads as absent.
nlohmann::json num(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

}  // namespace

PayloadWatch::PayloadWatch(host::World& world, std::string name)
    : world_(world), name_(std::move(name)),
      pass_(host::constants::G * host::constants::moonMass, host::constants::moonRadius) {}

host::Vessel* PayloadWatch::find() const {
    if (name_.empty()) return nullptr;
    // A new lookup whenever the world's change count differs from the one at the last lookup, and
    // on every call while nothing has been found, so a payload that appears later is still picked
    // up.
    if (foundAt_ != world_.vesselListChanges() || found_ == nullptr) {
        found_ = world_.findVessel(name_);
        foundAt_ = world_.vesselListChanges();
    }
    return found_;
}

void PayloadWatch::frame() {
    if (gone_) return;
    host::Vessel* p = find();
    if (p == nullptr) {
        // A payload missing before the separation may simply not exist yet; only one missing after
        // it counts as gone, which stops all further frames.
        gone_ = separated();
        return;
    }
    if (!separated()) {
        // Still carried: nothing is recorded. The first frame without a parent sets the separation
        // time, and from then on this branch is skipped.
        if (p->parent() != nullptr) return;
        separatedAt_ = world_.simTime();
    }
    const host::Body& earth = world_.earth();
    const host::Body& moon = world_.moon();
    const host::Vec3 pos = p->pos - earth.pos, vel = p->vel - earth.vel;
    const host::Vec3 moonPos = moon.pos - earth.pos, moonVel = moon.vel - earth.vel;
    // The approach tracker takes the state relative to the Moon plus the last step; the pass
    // tracker takes the Earth-relative states of both.
    approach_.offer(world_.simTime(), RelativeState{pos - moonPos, vel - moonVel}, world_.lastStep());
    pass_.offer({world_.simTime(), pos, vel, moonPos, moonVel});
}

void PayloadWatch::finish() {
    // With a gone or never separated payload, finished_ stays false and the report's final_orbit
    // is null.
    host::Vessel* p = gone_ ? nullptr : find();
    if (p == nullptr || !separated()) return;
    const host::Body& earth = world_.earth();
    finalOrbit_ =
        orbitFromState(p->pos - earth.pos, p->vel - earth.vel, host::constants::G * earth.mass, world_.mjd());
    finished_ = true;
}

nlohmann::json PayloadWatch::report(double mjd0, double cutoff, bool moonTarget) const {
    if (!separated()) return nullptr;
    using nlohmann::json;
    const double earthRadius = host::constants::earthRadius;
    const Orbit& o = finalOrbit_;
    // Apoapsis and period are given only for a closed orbit (e < 1); for an open one they are
    // null.
    const bool closed = finished_ && o.eccentricity < 1.0;
    json r;
    r["vessel"] = name_;
    r["separated_s"] = separatedAt_;
    r["left_the_world"] = gone_;
    r["final_orbit"] = finished_ ? json{
                                       {"frame", "earth equator of date"},
                                       {"periapsis_m", num(o.periapsis)},
                                       {"apoapsis_m", num(closed ? o.apoapsis : NAN)},
                                       {"periapsis_altitude_m", num(o.periapsis - earthRadius)},
                                       {"apoapsis_altitude_m", num(closed ? o.apoapsis - earthRadius : NAN)},
                                       {"eccentricity", num(o.eccentricity)},
                                       {"inclination_deg", num(o.inclination)},
                                       {"period_s", num(closed && o.period > 0.0 ? o.period : NAN)},
                                   }
                                 : json(nullptr);
    const MoonApproach& m = approach_.closest();
    // The Moon object needs both a Moon target and a finite closest distance; otherwise it is
    // null.
    if (moonTarget && std::isfinite(m.distance)) {
        r["moon"] = {{"closest_distance_m", m.distance},
                     {"closest_altitude_m", m.distance - host::constants::moonRadius},
                     {"t_s", num(m.t)},
                     {"approached", m.approached},
                     {"passed", m.passed}};
    } else {
        r["moon"] = nullptr;
    }
    r["moon_pass"] = moonTarget ? moonPassReport(pass_, mjd0, cutoff) : json(nullptr);
    return r;
}

std::string formatPayload(const nlohmann::json& p) {
    if (!p.is_object()) return "";
    auto km = [](const nlohmann::json& j) {
        return j.is_number() ? fmt::format("{:.1f} km", j.get<double>() / 1e3) : std::string("-");
    };
    std::string s = fmt::format("-- payload {} (separated at T+{:.1f} s{})\n", p.value("vessel", ""),
                                p.value("separated_s", 0.0), p.value("left_the_world", false) ? "; left the world" : "");
    if (const auto& o = p["final_orbit"]; o.is_object()) {
        s += fmt::format("  periapsis         {} (altitude {})\n", km(o["periapsis_m"]), km(o["periapsis_altitude_m"]));
        s += fmt::format("  apoapsis          {} (altitude {})\n", km(o["apoapsis_m"]), km(o["apoapsis_altitude_m"]));
    }
    // No approach yet: the distance only grew. Approached and passed: no note. Approached but not
    // passed: still closing when the run ended.
    if (const auto& m = p["moon"]; m.is_object())
        s += fmt::format("  Moon: closest     {} (altitude {}) at T+{:.1f} s{}\n", km(m["closest_distance_m"]),
                         km(m["closest_altitude_m"]), m["t_s"].is_number() ? m["t_s"].get<double>() : NAN,
                         !m.value("approached", false) ? " (the distance only grew after the separation)"
                         : m.value("passed", false)    ? ""
                                                       : " (still closing at the end of the run)");
    if (const auto& mp = p["moon_pass"]; mp.is_object()) {
        const double t = mp["t_s"].is_number() ? mp["t_s"].get<double>() : NAN;
        s += fmt::format("  Moon pass         T+{:.1f} s ({}), {} from the centre, altitude {}{}\n", t,
                         mp.value("date_utc", ""), km(mp["distance_m"]), km(mp["altitude_m"]),
                         mp.value("hit", false) ? "  -- THE PATH MEETS THE SURFACE" : "");
    }
    return s;
}

}  // namespace karvo::runner
