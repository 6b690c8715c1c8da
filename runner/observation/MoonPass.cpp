#include "observation/MoonPass.h"

#include <fmt/format.h>

#include <algorithm>

#include "observation/TimeScales.h"

namespace karvo::runner {

using host::Vec3;

namespace {

constexpr double kNearMoon = 1.5e8;      // m: every frame is kept within this distance
constexpr double kFarSpacing = 1200.0;   // s between kept samples farther out
constexpr double kRecedeMargin = 2.0e7;  // m: the pass is over this far beyond the minimum ...
constexpr double kRecedeFactor = 1.2;    // ... and beyond this multiple of it

}  // namespace

void MoonPassTracker::offer(const MoonPassSample& s) {
    const double d = s.relPos().norm();
    if (samples_.empty() || d < kNearMoon || s.t - samples_.back().t >= kFarSpacing) samples_.push_back(s);

    // Near the Earth the distance to the Moon swings with the orbit: the pass
    // is looked for once the stage is out at half the Moon's distance, or
    // falls back towards the Earth.
    if (!armed_ && (s.stagePos.norm() > 0.5 * s.moonPos.norm() || s.stagePos.dot(s.stageVel) < 0.0)) armed_ = true;
    if (armed_ && seen_ >= 1 && !closest_.found) {
        const double dPrev = prev_.relPos().norm();
        if (d > dPrev) settle(s);
    }
    if (closest_.found && !over_ && d > std::max(kRecedeFactor * closest_.distance, closest_.distance + kRecedeMargin))
        over_ = true;
    prevPrev_ = prev_;
    prev_ = s;
    ++seen_;
}

void MoonPassTracker::settle(const MoonPassSample& next) {
    const MoonPassSample& m = prev_;
    MoonClosestApproach c;
    c.found = true;
    c.t = m.t;
    c.distance = m.relPos().norm();
    c.speed = m.relVel().norm();
    // The frame before the nearest sample (when there is one) and the one
    // after it; where the distance turns inside one, the least distance on
    // its cubic curve.
    auto refine = [&](const MoonPassSample& a, const MoonPassSample& b) {
        const double dt = b.t - a.t;
        const auto [least, tau] = leastDistanceOverFrame(a.rel(), b.rel(), dt);
        if (!(least < c.distance)) return;
        c.distance = least;
        c.t = a.t + tau;
        c.speed = relativeStateInFrame(a.rel(), b.rel(), dt, tau).v.norm();
    };
    if (seen_ >= 2) refine(prevPrev_, m);
    refine(m, next);
    c.hit = c.distance <= moonRadius_;
    const Vec3 r = m.relPos(), v = m.relVel();
    c.sense = r.cross(v).dot(m.moonPos.cross(m.moonVel)) < 0.0 ? -1 : 1;
    closest_ = c;
}

nlohmann::json moonPassReport(const MoonPassTracker& pass, double mjd0, double cutoff) {
    const MoonClosestApproach& c = pass.closest();
    if (!c.found) return nullptr;
    auto num = [](double x) { return std::isfinite(x) ? nlohmann::json(x) : nlohmann::json(nullptr); };
    return {{"t_s", num(c.t)},
            {"date_utc", mjdTtToUtcText(mjd0 + c.t / 86400.0)},
            {"time_from_cutoff_s", num(c.t - cutoff)},
            {"distance_m", num(c.distance)},
            {"altitude_m", num(c.distance - pass.moonRadius())},
            {"moon_radius_m", pass.moonRadius()},
            {"speed_relative_mps", num(c.speed)},
            {"hit", c.hit},
            {"sense", c.sense}};
}

std::string formatMoonPass(const nlohmann::json& m) {
    if (!m.is_object()) return "";
    auto get = [&](const char* k) { return m[k].is_number() ? m[k].get<double>() : NAN; };
    std::string s = "-- Moon pass\n";
    s += fmt::format("  closest approach  T+{:.1f} s  ({}; {:.2f} h after cutoff)\n", get("t_s"),
                     m.value("date_utc", ""), get("time_from_cutoff_s") / 3600.0);
    s += fmt::format("  distance          {:.1f} km from the centre, altitude {:.1f} km{}\n", get("distance_m") / 1e3,
                     get("altitude_m") / 1e3, m.value("hit", false) ? "  -- THE PATH MEETS THE SURFACE" : "");
    s += fmt::format("  speed             {:.1f} m/s relative to the Moon\n", get("speed_relative_mps"));
    return s;
}

}  // namespace karvo::runner
