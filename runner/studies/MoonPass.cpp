#include "studies/MoonPass.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "outputs/PlotCanvas.h"
#include "mission/TimeScales.h"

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

namespace {

struct Basis {
    Vec3 x, y;
    double px(const Vec3& p) const { return p.dot(x); }
    double py(const Vec3& p) const { return p.dot(y); }
};

// x along a, y along the part of b at right angles to it.
Basis basisOf(const Vec3& a, const Vec3& b) {
    Basis B;
    B.x = a.normalized();
    B.y = (b - b.dot(B.x) * B.x).normalized();
    return B;
}

}  // namespace

std::string writeMoonPassPlot(const std::string& dir, const MoonPassTracker& pass, double earthRadius) {
    const MoonClosestApproach& c = pass.closest();
    const auto& ss = pass.samples();
    if (!c.found || ss.size() < 2) return "";
    std::filesystem::create_directories(dir);
    const std::string path = (std::filesystem::path(dir) / "moon_pass.png").string();

    // The sample nearest the closest approach.
    const MoonPassSample* near = &ss.front();
    for (const auto& s : ss)
        if (std::abs(s.t - c.t) < std::abs(near->t - c.t)) near = &s;

    Figure fig(
        1600, 820,
        fmt::format("Moon pass: closest {:.0f} km from the centre (altitude {:.0f} km), {:.0f} m/s{}", c.distance / 1e3,
                    (c.distance - pass.moonRadius()) / 1e3, c.speed, c.hit ? " -- meets the surface" : ""));

    // Left: Moon-centred, in the plane of the stage's path about the Moon.
    {
        const Vec3 r = near->relPos(), v = near->relVel();
        const double mu = pass.muMoon();
        const Vec3 eVec = ((v.squaredNorm() - mu / r.norm()) * r - r.dot(v) * v) / mu;
        const Vec3 h = r.cross(v);
        const Basis b = eVec.norm() > 1e-9 ? basisOf(eVec, h.cross(eVec)) : basisOf(r, v);
        const double half = std::clamp(3.0 * c.distance, 8.0 * pass.moonRadius(), 8.0e7);
        Panel p(fig, 10, 40, 790, 770);
        p.setTitle("Encounter, Moon-centred (plane of the path)");
        p.setRange(-half / 1e3, half / 1e3, -half / 1e3, half / 1e3, false);
        p.equalAspect();
        p.setXLabel("towards the closest approach [km]");
        p.setYLabel("along the motion there [km]");
        p.drawFrame();
        p.disc(0.0, 0.0, pass.moonRadius() / 1e3, colours::grey, "Moon (mean radius)");
        // The two-body conic about the Moon through the nearest sample.
        const double e = eVec.norm(), pConic = h.squaredNorm() / mu;
        std::vector<double> cx, cy;
        const double nuMax = e > 1.0 ? std::acos(-1.0 / e) - 1e-6 : M_PI;
        for (int i = 0; i <= 800; ++i) {
            const double nu = -nuMax + 2.0 * nuMax * i / 800.0;
            const double rr = pConic / (1.0 + e * std::cos(nu));
            if (!(rr > 0.0) || rr > 2.0 * half) {
                cx.push_back(NAN);
                cy.push_back(NAN);
                continue;
            }
            cx.push_back(rr * std::cos(nu) / 1e3);
            cy.push_back(rr * std::sin(nu) / 1e3);
        }
        p.line(cx, cy, colours::purple, 1.2, LineStyle::Dotted, "two-body path about the Moon");
        std::vector<double> sx, sy;
        for (const auto& s : ss) {
            sx.push_back(b.px(s.relPos()) / 1e3);
            sy.push_back(b.py(s.relPos()) / 1e3);
        }
        p.line(sx, sy, colours::blue, 1.8, LineStyle::Solid, "stage (flown)");
        for (std::size_t i = 0; i < sx.size(); ++i)
            if (std::abs(sx[i]) < half / 1e3 && std::abs(sy[i]) < half / 1e3)
                p.marker(sx[i], sy[i], colours::blue, 2.0);
        p.marker(c.distance / 1e3, 0.0, colours::red, 4.5, "closest approach");
        const Vec3 toEarth = -near->moonPos.normalized();
        p.line({0.0, 0.9 * half / 1e3 * b.px(toEarth)}, {0.0, 0.9 * half / 1e3 * b.py(toEarth)}, colours::earth, 1.2,
               LineStyle::Dashed, "direction of the Earth (projected)");
        p.drawLegend();
    }

    // Right: the flight after the burn, Earth-centred in the Moon's orbital
    // plane, with the Moon where it was at each moment; thin lines join the
    // stage and the Moon once a day.
    {
        const Basis b = basisOf(near->moonPos, near->moonVel);
        double extent = 0.0;
        for (const auto& s : ss) extent = std::max({extent, s.stagePos.norm(), s.moonPos.norm()});
        const double half = 1.08 * extent / 1e6;
        Panel p(fig, 800, 40, 790, 770);
        p.setTitle("Whole flight after the burn (Moon's orbital plane)");
        p.setRange(-half, half, -half, half, false);
        p.equalAspect();
        p.setXLabel("towards the Moon at the closest approach [1000 km]");
        p.setYLabel("along the Moon's motion [1000 km]");
        p.drawFrame();
        p.disc(0.0, 0.0, earthRadius / 1e6, colours::earth, "Earth");
        std::vector<double> sx, sy, mx, my;
        for (const auto& s : ss) {
            sx.push_back(b.px(s.stagePos) / 1e6);
            sy.push_back(b.py(s.stagePos) / 1e6);
            mx.push_back(b.px(s.moonPos) / 1e6);
            my.push_back(b.py(s.moonPos) / 1e6);
        }
        p.line(mx, my, colours::grey, 2.0, LineStyle::Solid, "Moon");
        p.line(sx, sy, colours::blue, 1.8, LineStyle::Solid, "stage");
        double nextDay = ss.front().t;
        bool labelled = false;
        for (std::size_t i = 0; i < ss.size(); ++i) {
            if (ss[i].t + 1e-6 < nextDay) continue;
            p.line({sx[i], mx[i]}, {sy[i], my[i]}, colours::orange, 0.8, LineStyle::Dotted,
                   labelled ? "" : "same moment, once a day");
            labelled = true;
            nextDay += 86400.0;
        }
        p.marker(b.px(near->stagePos) / 1e6, b.py(near->stagePos) / 1e6, colours::red, 4.5, "closest approach");
        p.marker(sx.front(), sy.front(), colours::green, 4.0, "after cutoff");
        p.drawLegend();
    }
    fig.savePng(path);
    return path;
}

}  // namespace karvo::runner
