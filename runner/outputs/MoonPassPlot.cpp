/*
 * Draws the Moon pass as one 1600×820 picture with two panels, from a MoonPassTracker's samples
 * and its closest approach. The left panel projects Moon-relative stage positions into a basis
 * built from the eccentricity vector at the sample nearest the closest approach, and overlays the
 * two-body conic through that sample. The right panel projects Earth-centred stage and Moon
 * positions into a basis taken from the Moon's position and velocity at that same sample. In each
 * panel the range is set and the aspect equalised before the frame is drawn, data follow, and the
 * legend comes last. The picture goes out through Figure::savePng.
 */
#include "outputs/MoonPassPlot.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "outputs/PlotCanvas.h"

namespace karvo::runner {

using host::Vec3;

namespace {

// Two unit vectors spanning a plane; px and py give a point's coordinates in it by dot products,
// dropping any part out of the plane.
struct Basis {
    Vec3 x, y;
    double px(const Vec3& p) const { return p.dot(x); }
    double py(const Vec3& p) const { return p.dot(y); }
};

// x along a, y along the part of b at right angles to it.
Basis basisOf(const Vec3& a, const Vec3& b) {
    // The component of b along x is removed before normalising, so x and y are at right angles; b
    // must not be parallel to a.
    Basis B;
    B.x = a.normalized();
    B.y = (b - b.dot(B.x) * B.x).normalized();
    return B;
}

}  // namespace

// Returns "" before touching the file system when no closest approach was found or there are fewer
// than two samples, so no folder is made then.
std::string writeMoonPassPlot(const std::string& dir, const MoonPassTracker& pass, double earthRadius) {
    const MoonClosestApproach& c = pass.closest();
    const auto& ss = pass.samples();
    if (!c.found || ss.size() < 2) return "";
    std::filesystem::create_directories(dir);
    const std::string path = (std::filesystem::path(dir) / "moon_pass.png").string();

    // The sample nearest the closest approach.
    const MoonPassSample* near = &ss.front();
    // Linear scan for the smallest |s.t - c.t|; the strict < keeps the earliest of equally near
    // samples.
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
        // Eccentricity vector e = ((v² − μ/r) r − (r·v) v) / μ, pointing from the Moon towards the
        // periapsis of the conic through this sample.
        const Vec3 eVec = ((v.squaredNorm() - mu / r.norm()) * r - r.dot(v) * v) / mu;
        const Vec3 h = r.cross(v);
        // x points to the periapsis and y along h × e, the direction of motion there; for a
        // near-circular conic (|e| ≤ 1e-9) the periapsis is undefined, and r and v set the plane
        // instead.
        const Basis b = eVec.norm() > 1e-9 ? basisOf(eVec, h.cross(eVec)) : basisOf(r, v);
        // Half-width in metres: three closest distances, but at least eight Moon radii and at most
        // 8e7 m. For example, a 5000 km pass with a 1737 km radius gives max(15000, 13896) = 15000
        // km.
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
        // For a hyperbola ν stays inside the asymptotes, ±acos(−1/e) less a small margin, where r
        // runs to infinity (e = 2 gives ±120°); otherwise the whole ellipse from −π to π is drawn.
        const double nuMax = e > 1.0 ? std::acos(-1.0 / e) - 1e-6 : M_PI;
        for (int i = 0; i <= 800; ++i) {
            const double nu = -nuMax + 2.0 * nuMax * i / 800.0;
            const double rr = pConic / (1.0 + e * std::cos(nu));
            // Points with a negative or non-finite radius, or one beyond twice the half-width,
            // become NaN, so Panel::line lifts the pen there instead of joining far-apart points.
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
        // Each sample inside the panel gets a small dot, which shows the sample spacing along the
        // path.
        for (std::size_t i = 0; i < sx.size(); ++i)
            if (std::abs(sx[i]) < half / 1e3 && std::abs(sy[i]) < half / 1e3)
                p.marker(sx[i], sy[i], colours::blue, 2.0);
        // The conic's periapsis lies on +x, so the closest approach is marked at its distance on
        // that axis.
        p.marker(c.distance / 1e3, 0.0, colours::red, 4.5, "closest approach");
        // The Earth's direction from the Moon is minus the Moon's geocentric position at the
        // nearest sample; the dashed ray, at most 0.9 of the half-width long, shows its projection
        // into the plane.
        const Vec3 toEarth = -near->moonPos.normalized();
        p.line({0.0, 0.9 * half / 1e3 * b.px(toEarth)}, {0.0, 0.9 * half / 1e3 * b.py(toEarth)}, colours::earth, 1.2,
               LineStyle::Dashed, "direction of the Earth (projected)");
        p.drawLegend();
    }

    // Right: the flight after the burn, Earth-centred in the Moon's orbital
    // plane, with the Moon where it was at each moment; thin lines join the
    // stage and the Moon once a day.
    {
        // x points towards the Moon at the nearest sample, y along the Moon's velocity with its
        // radial part removed.
        const Basis b = basisOf(near->moonPos, near->moonVel);
        double extent = 0.0;
        for (const auto& s : ss) extent = std::max({extent, s.stagePos.norm(), s.moonPos.norm()});
        // The square range reaches 8% beyond the farthest stage or Moon position from the Earth's
        // centre, in units of 1e6 m (1000 km).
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
        // A joining line goes at the first sample, then at the first sample at or after each
        // further day; nextDay grows by one day per line drawn, and the 1e-6 s tolerance catches
        // samples that land on the day only after rounding. Only the first line carries a legend
        // entry.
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
        // The first sample is the start of the flight after cutoff.
        p.marker(sx.front(), sy.front(), colours::green, 4.0, "after cutoff");
        p.drawLegend();
    }
    fig.savePng(path);
    return path;
}

}  // namespace karvo::runner
