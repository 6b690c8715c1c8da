#include "outputs/Plots.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "outputs/CairoLibrary.h"
#include "outputs/OutputFiles.h"
#include "outputs/PlotCanvas.h"

namespace karvo::runner {

namespace {

using host::Vec3;

constexpr double kInf = std::numeric_limits<double>::infinity();
// Largest arc, as a fraction of the radius, drawn as one straight piece.
constexpr double kSmoothArc = 0.005;

struct Extent {
    double x0 = kInf, x1 = -kInf, y0 = kInf, y1 = -kInf;
    void add(double x, double y) {
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    void addRange(const std::vector<double>& xs, const std::vector<double>& ys) {
        for (std::size_t i = 0; i < std::min(xs.size(), ys.size()); ++i) add(xs[i], ys[i]);
    }
    bool valid() const { return x1 >= x0 && y1 >= y0; }
};

// Time axis: seconds, minutes or hours, whichever reads best for the span.
struct TimeAxis {
    double scale = 1.0;
    const char* label = "simulated time [s]";
};
TimeAxis timeAxisFor(double span) {
    if (span > 3.0 * 3600.0) return {1.0 / 3600.0, "simulated time [h]"};
    if (span > 20.0 * 60.0) return {1.0 / 60.0, "simulated time [min]"};
    return {};
}

Rgb phaseColour(Phase p) {
    switch (p) {
        case Phase::Carrier:
            return colours::purple;
        case Phase::Free:
        case Phase::Countdown:
            return colours::blue;
        case Phase::Ignition:
            return colours::orange;
        case Phase::Burn:
            return colours::red;
        case Phase::Complete:
            return colours::green;
    }
    return colours::black;
}

// Plane of the final orbit: e1 towards its apoapsis (or the last position
// for a near-circular orbit), e2 so that the stage moves anticlockwise.
struct PlaneBasis {
    Vec3 e1, e2;
    double x(const Vec3& p) const { return p.dot(e1); }
    double y(const Vec3& p) const { return p.dot(e2); }
};

PlaneBasis planeOf(const TrackPoint& last, double mu) {
    const Vec3 r = last.pos, v = last.vel;
    const Vec3 h = r.cross(v);
    const Vec3 ecc = ((v.squaredNorm() - mu / r.norm()) * r - r.dot(v) * v) / mu;
    PlaneBasis b;
    b.e1 = ecc.norm() > 1e-3 ? Vec3(-ecc.normalized()) : Vec3(r.normalized());
    if (h.norm() <= 0.0) {
        b.e2 = Vec3(0, 1, 0).cross(b.e1).normalized();
        return b;
    }
    b.e2 = h.normalized().cross(b.e1).normalized();
    // In-plane angular momentum with these axes must be positive.
    if (b.x(r) * b.y(v) - b.y(r) * b.x(v) < 0.0) b.e2 = -b.e2;
    return b;
}

// The two-body conic through a state, drawn in the plane b: worked out in
// its own plane and projected (the same curve when the planes coincide).
// Points beyond maxRadius break the line (NaN).
void predictedOrbit(const TrackPoint& state, double mu, const PlaneBasis& b, double maxRadius, std::vector<double>& xs,
                    std::vector<double>& ys) {
    const PlaneBasis own = planeOf(state, mu);
    const double rx = own.x(state.pos), ry = own.y(state.pos), vx = own.x(state.vel), vy = own.y(state.vel);
    const double r = std::hypot(rx, ry), v2 = vx * vx + vy * vy;
    const double h = rx * vy - ry * vx;
    const double ex = ((v2 - mu / r) * rx - (rx * vx + ry * vy) * vx) / mu;
    const double ey = ((v2 - mu / r) * ry - (rx * vx + ry * vy) * vy) / mu;
    const double e = std::hypot(ex, ey);
    const double p = h * h / mu;
    const double w = std::atan2(ey, ex);
    for (int i = 0; i <= 720; ++i) {
        const double nu = -M_PI + 2.0 * M_PI * i / 720.0;
        const double den = 1.0 + e * std::cos(nu);
        const double rr = den > 1e-9 ? p / den : kInf;
        if (!(rr < maxRadius)) {
            xs.push_back(NAN);
            ys.push_back(NAN);
            continue;
        }
        const Vec3 q = rr * std::cos(nu + w) * own.e1 + rr * std::sin(nu + w) * own.e2;
        xs.push_back(b.x(q));
        ys.push_back(b.y(q));
    }
}

}  // namespace

std::vector<Vec3> smoothPath(const Vec3& p0, const Vec3& v0, const Vec3& p1, const Vec3& v1, double dt) {
    std::vector<Vec3> path{p0};
    const double r = std::max(1.0, std::min(p0.norm(), p1.norm()));
    const double travel = std::max(v0.norm(), v1.norm()) * std::abs(dt);
    const int pieces = std::clamp(static_cast<int>(std::ceil(travel / (kSmoothArc * r))), 1, 64);
    for (int k = 1; k < pieces; ++k) {
        const double s = static_cast<double>(k) / pieces, s2 = s * s, s3 = s2 * s;
        path.push_back((2 * s3 - 3 * s2 + 1) * p0 + (s3 - 2 * s2 + s) * dt * v0 + (-2 * s3 + 3 * s2) * p1 +
                       (s3 - s2) * dt * v1);
    }
    path.push_back(p1);
    return path;
}

namespace {

void trajectoryPanel(Panel& panel, const PlotData& d, const PlaneBasis& b, double halfSize, double cx, double cy,
                     bool full, double unit, const char* unitName) {
    const auto u = [unit](double m) { return m / unit; };
    panel.setRange(u(cx - halfSize), u(cx + halfSize), u(cy - halfSize), u(cy + halfSize), false);
    panel.equalAspect();
    panel.setXLabel(fmt::format("along the apoapsis direction [{}]", unitName));
    panel.setYLabel(fmt::format("in the orbit plane [{}]", unitName));
    panel.drawFrame();

    panel.disc(0.0, 0.0, u(d.earthRadius), colours::earth, "Earth");
    if (!d.moonOrbit.empty()) {
        std::vector<double> mx, my;
        for (const Vec3& m : d.moonOrbit) {
            mx.push_back(u(b.x(m)));
            my.push_back(u(b.y(m)));
        }
        panel.line(mx, my, colours::grey, 1.2, LineStyle::Dashed, "Moon's orbit (projected)");
    }
    const TrackPoint& last = d.track.back();
    const TrackPoint& first = d.track.front();
    {
        std::vector<double> ix, iy;
        predictedOrbit(first, d.mu, b, 4.0 * halfSize, ix, iy);
        for (double& x : ix) x = u(x);
        for (double& y : iy) y = u(y);
        panel.line(ix, iy, colours::purple, 1.0, LineStyle::Dotted, "orbit at the start (two-body)");
    }
    std::vector<double> px, py;
    predictedOrbit(last, d.mu, b, full ? 3.0 * halfSize : 4.0 * halfSize, px, py);
    for (double& x : px) x = u(x);
    for (double& y : py) y = u(y);
    panel.line(px, py, colours::blue, 1.0, LineStyle::Dotted, "orbit after the run (two-body)");

    // The track, coloured by phase.
    const char* names[] = {"on the carrier", "coast", "countdown", "ignition sequence", "main burn", "after cutoff"};
    bool labelled[6] = {false, false, false, false, false, false};
    std::size_t i = 0;
    while (i < d.track.size()) {
        const Phase ph = d.track[i].phase;
        std::vector<double> xs, ys;
        std::size_t j = i;
        xs.push_back(u(b.x(d.track[i].pos)));
        ys.push_back(u(b.y(d.track[i].pos)));
        // Each step to the next point along the curve through both states
        // (a long frame of a fast coast is no straight chord); the last joins
        // the next segment.
        for (; j < d.track.size() && d.track[j].phase == ph; ++j) {
            if (j + 1 >= d.track.size()) break;
            const TrackPoint &a = d.track[j], &c = d.track[j + 1];
            const std::vector<Vec3> path = smoothPath(a.pos, a.vel, c.pos, c.vel, c.t - a.t);
            for (std::size_t k = 1; k < path.size(); ++k) {
                xs.push_back(u(b.x(path[k])));
                ys.push_back(u(b.y(path[k])));
            }
        }
        if (j < d.track.size() && d.track[j].phase == ph) ++j;
        const int k = static_cast<int>(ph);
        const bool burn = ph == Phase::Burn || ph == Phase::Ignition;
        // A phase the run only touched (one point: a run that ends with the
        // cutoff) draws no line, and has no legend entry.
        if (xs.size() >= 2) {
            panel.line(xs, ys, phaseColour(ph), burn ? 3.0 : 1.8, LineStyle::Solid, labelled[k] ? "" : names[k]);
            labelled[k] = true;
        }
        i = j;
    }
    auto pointAt = [&](double t) -> const TrackPoint* {
        if (!std::isfinite(t)) return nullptr;
        for (const auto& p : d.track)
            if (p.t >= t) return &p;
        return nullptr;
    };
    // The end of the run under the others, larger: a run that ends soon
    // after cutoff leaves both in one spot, the cutoff's dot inside it.
    panel.marker(u(b.x(last.pos)), u(b.y(last.pos)), colours::green, 7.5, "end of the run");
    if (const TrackPoint* p = pointAt(d.burn.ignition))
        panel.marker(u(b.x(p->pos)), u(b.y(p->pos)), colours::orange, 4.5, "ignition");
    if (const TrackPoint* p = pointAt(d.burn.cutoff))
        panel.marker(u(b.x(p->pos)), u(b.y(p->pos)), colours::red, 4.5, "cutoff");
    if (full && !d.moonOrbit.empty())
        panel.marker(u(b.x(d.moonAtEnd)), u(b.y(d.moonAtEnd)), colours::grey, 5.0, "Moon at the end");
    panel.drawLegend();
}

void writeTrajectory(const std::string& path, const PlotData& d) {
    // The plane of the orbit the burn made (the parking orbit and the burn
    // arc lie in it, or nearly); a later pass by the Moon may turn the orbit
    // into another plane, and the track after it is then a projection.
    const TrackPoint* reference = &d.track.back();
    bool afterBurn = false;
    if (std::isfinite(d.burn.cutoff))
        for (const auto& p : d.track)
            if (p.t >= d.burn.cutoff) {
                reference = &p;
                afterBurn = true;
                break;
            }
    Figure fig(1600, 820,
               afterBurn ? "Trajectory in the plane of the orbit at cutoff (what leaves it is projected onto it)"
                         : "Trajectory in the plane of the final orbit");
    const PlaneBasis b = planeOf(*reference, d.mu);

    // Whole view: the track, the predicted orbit (if closed) and, for a
    // lunar mission, the Moon's orbit.
    Extent ext;
    for (const auto& p : d.track) ext.add(b.x(p.pos), b.y(p.pos));
    const TrackPoint& last = d.track.back();
    const double rLast = last.pos.norm();
    const double energy = 0.5 * last.vel.squaredNorm() - d.mu / rLast;
    if (energy < 0.0) {
        std::vector<double> xs, ys;
        predictedOrbit(last, d.mu, b, kInf, xs, ys);
        ext.addRange(xs, ys);
    }
    double moonMax = 0.0;
    for (const Vec3& m : d.moonOrbit) moonMax = std::max(moonMax, m.norm());
    // The Moon's orbit only when the flight (or the orbit it leaves) reaches
    // out towards it: a lunar mission cut short stays a flight near the
    // Earth, scaled to itself.
    const bool showMoon = std::max({std::abs(ext.x0), std::abs(ext.x1), std::abs(ext.y0), std::abs(ext.y1)}) >
                          0.4 * moonMax;
    PlotData dd = d;
    if (!showMoon) dd.moonOrbit.clear();
    for (const Vec3& m : dd.moonOrbit) ext.add(b.x(m), b.y(m));
    ext.add(-d.earthRadius, -d.earthRadius);
    ext.add(d.earthRadius, d.earthRadius);
    const double half = 0.53 * std::max(ext.x1 - ext.x0, ext.y1 - ext.y0);
    Panel whole(fig, 10, 40, 790, 770);
    whole.setTitle("Whole run");
    trajectoryPanel(whole, dd, b, half, (ext.x0 + ext.x1) / 2.0, (ext.y0 + ext.y1) / 2.0, true, 1e6, "1000 km");

    // Close to the Earth: the parking orbit and the burn arc.
    double rNear = 0.0;
    const double tEnd = std::isfinite(d.burn.cutoff) ? d.burn.cutoff + 120.0 : kInf;
    for (const auto& p : d.track)
        if (p.t <= tEnd) rNear = std::max(rNear, p.pos.norm());
    const double halfNear = std::max(1.5 * d.earthRadius, 1.12 * std::min(rNear, 6.0 * d.earthRadius));
    Panel near(fig, 800, 40, 790, 770);
    near.setTitle("Close to the Earth");
    PlotData dn = d;
    dn.moonOrbit.clear();
    trajectoryPanel(near, dn, b, halfNear, 0.0, 0.0, false, 1e3, "km");
    fig.savePng(path);
}

// Vertical phase markers shared by the time plots. Phases that begin closer
// together than a fortieth of the axis (all of them, on a run of days)
// share one label that names each with its moment.
void phaseLines(Panel& panel, const PlotData& d, const TimeAxis& ta, double t0, double t1) {
    const double crowd = (t1 - t0) / 40.0;
    std::size_t i = 1;
    while (i < d.timeline.size()) {
        std::size_t j = i + 1;
        while (j < d.timeline.size() && d.timeline[j].t - d.timeline[j - 1].t < crowd) ++j;
        if (j == i + 1) {
            panel.verticalLine(d.timeline[i].t * ta.scale, phaseColour(d.timeline[i].phase),
                               phaseName(d.timeline[i].phase));
        } else {
            std::string label;
            for (std::size_t k = i; k < j; ++k) {
                label += fmt::format("{}{} T+{:.0f} s", k > i ? ", " : "", phaseName(d.timeline[k].phase),
                                     d.timeline[k].t);
                panel.verticalLine(d.timeline[k].t * ta.scale, phaseColour(d.timeline[k].phase), k + 1 == j ? label : "");
            }
        }
        i = j;
    }
}

void writeAltitude(const std::string& path, const PlotData& d) {
    Figure fig(1400, 900, "Altitude and apsides");
    const double t0 = d.track.front().t, t1 = d.track.back().t;
    const TimeAxis ta = timeAxisFor(t1 - t0);
    std::vector<double> t, alt, apo, peri;
    for (const auto& p : d.track) {
        t.push_back(p.t * ta.scale);
        alt.push_back(p.altitude / 1e3);
        apo.push_back(std::isfinite(p.apoapsisAltitude) ? p.apoapsisAltitude / 1e3 : NAN);
        peri.push_back(p.periapsisAltitude / 1e3);
    }

    Panel top(fig, 10, 40, 1380, 420);
    top.setTitle("Altitude above the Earth's mean radius");
    top.setXLabel(ta.label);
    top.setYLabel("altitude [km]");
    Extent e1;
    e1.addRange(t, alt);
    top.setRange(t0 * ta.scale, t1 * ta.scale, e1.y0, e1.y1);
    top.drawFrame();
    phaseLines(top, d, ta, t0, t1);
    top.line(t, alt, colours::blue, 1.8, LineStyle::Solid, "altitude");
    top.legendInTitleRow(true);
    top.drawLegend();

    Panel bottom(fig, 10, 470, 1380, 420);
    bottom.setTitle("Apoapsis and periapsis altitude (osculating; log scale)");
    bottom.setXLabel(ta.label);
    bottom.setYLabel("altitude [km]");
    // Logarithmic: the parking orbit's hundreds of kilometres and the
    // transfer's hundreds of thousands both stay readable.
    double lo = INFINITY, hi = 0.0;
    for (std::size_t i = 0; i < t.size(); ++i)
        for (double v : {apo[i], peri[i]})
            if (std::isfinite(v) && v > 0.0) lo = std::min(lo, v), hi = std::max(hi, v);
    // The autopilot's apoapsis limits, where they decided the cutoff (not
    // when the pilot cut the engine by hand, far from them).
    const bool limits = d.hasPlan && !d.burn.manualAtCutoff;
    if (limits) hi = std::max(hi, (d.cutoffApoapsis - d.earthRadius) / 1e3);
    if (!(hi > 0.0)) lo = 1.0, hi = 10.0;
    bottom.setLogY(true);
    bottom.setRange(t0 * ta.scale, t1 * ta.scale, lo / 1.5, hi * 1.5);
    bottom.drawFrame();
    phaseLines(bottom, d, ta, t0, t1);
    if (limits) {
        // The limits act until the cutoff; drawn on past it they would lie on
        // the apoapsis they produced. Grey and black, apart from its red.
        const double c = (d.cutoffApoapsis - d.earthRadius) / 1e3, td = (d.throttleDownApoapsis - d.earthRadius) / 1e3;
        const double tLimits = (std::isfinite(d.burn.cutoff) ? std::min(d.burn.cutoff, t1) : t1) * ta.scale;
        bottom.line({t0 * ta.scale, tLimits}, {c, c}, colours::black, 1.0, LineStyle::Dashed, "cutoffApoapsis");
        bottom.line({t0 * ta.scale, tLimits}, {td, td}, colours::grey, 1.0, LineStyle::Dotted, "throttleDown");
    }
    bottom.line(t, apo, colours::red, 1.8, LineStyle::Solid, "apoapsis");
    bottom.line(t, peri, colours::green, 1.8, LineStyle::Solid, "periapsis");
    // A periapsis at or below the mean surface has no place on a log scale:
    // its spans are marked along the bottom edge instead.
    {
        std::vector<double> bx, by;
        double firstBelow = NAN;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const bool below = std::isfinite(peri[i]) && peri[i] <= 0.0;
            if (below && std::isnan(firstBelow)) firstBelow = d.track[i].t;
            bx.push_back(t[i]);
            by.push_back(below ? lo / 1.4 : NAN);
        }
        if (std::isfinite(firstBelow)) {
            // No legend entry: in the legend it would look like the
            // periapsis' own; the text beside the bar names it.
            bottom.line(bx, by, colours::green, 5.0, LineStyle::Solid);
            bottom.text(t0 * ta.scale + 0.3 * (t1 - t0) * ta.scale, lo * 1.2,
                        fmt::format("periapsis at or below the surface (inside the Earth) along this bar, first at "
                                    "T+{:.0f} s: no place on a log scale",
                                    firstBelow),
                        colours::green);
        }
    }
    if (std::isfinite(d.burn.apoapsisAtCutoff) && !limits) {
        bottom.text(t0 * ta.scale + 0.3 * (t1 - t0) * ta.scale, hi * 1.25,
                    fmt::format("apoapsis at cutoff {:.0f} km (the engine cut by hand)",
                                (d.burn.apoapsisAtCutoff - d.earthRadius) / 1e3),
                    colours::red);
    }
    if (limits && std::isfinite(d.burn.apoapsisAtCutoff)) {
        // What the limit lines would cover: how close the cutoff came.
        bottom.text(t0 * ta.scale + 0.3 * (t1 - t0) * ta.scale, hi * 1.25,
                    fmt::format("apoapsis at cutoff {:.0f} km, {:+.4f} % from cutoffApoapsis {:.0f} km "
                                "(throttle-down at {:.0f} km)",
                                (d.burn.apoapsisAtCutoff - d.earthRadius) / 1e3,
                                100.0 * (d.burn.apoapsisAtCutoff - d.cutoffApoapsis) / d.cutoffApoapsis,
                                (d.cutoffApoapsis - d.earthRadius) / 1e3,
                                (d.throttleDownApoapsis - d.earthRadius) / 1e3),
                    colours::red);
    }
    bottom.legendInTitleRow(true);
    bottom.drawLegend();
    fig.savePng(path);
}

// Least, largest and mean value of y in consecutive bins of width w (s),
// each placed at its bin's middle; bins without samples are left out.
struct Envelope {
    std::vector<double> t, lo, hi, mean;
};

Envelope envelopeOf(const std::vector<double>& t, const std::vector<double>& y, double w) {
    Envelope e;
    std::size_t i = 0;
    while (i < t.size()) {
        const double b0 = std::floor(t[i] / w) * w;
        double lo = kInf, hi = -kInf, sum = 0.0;
        int n = 0;
        for (; i < t.size() && t[i] < b0 + w; ++i) {
            if (!std::isfinite(y[i])) continue;
            lo = std::min(lo, y[i]);
            hi = std::max(hi, y[i]);
            sum += y[i];
            ++n;
        }
        if (n == 0) continue;
        e.t.push_back(b0 + 0.5 * w);
        e.lo.push_back(lo);
        e.hi.push_back(hi);
        e.mean.push_back(sum / n);
    }
    return e;
}

Rgb lighter(Rgb c) { return {0.45 * c.r + 0.55, 0.45 * c.g + 0.55, 0.45 * c.b + 0.55}; }

constexpr double kEnvelopeBin_s = 1.0;  // s, bin of the burn plot's bands
constexpr double kZoomSpan_s = 4.0;     // s of every frame beside them

void writeBurn(const std::string& path, const PlotData& d) {
    const BurnRecord& br = d.burn;
    const double tStart = std::isfinite(br.ignition) ? br.ignition - 5.0 : br.start - 15.0;
    const double tEnd = std::isfinite(br.cutoff) ? br.cutoff + 10.0 : d.track.back().t;
    std::vector<double> t, level, gp, gy, vb, ep, ey, eb;
    // The scales follow the burn itself; the seconds shown after cutoff,
    // with the hold off, may run off the panel.
    std::vector<double> tb, epb, eyb, ebb;
    for (const auto& p : d.track) {
        if (p.t < tStart || p.t > tEnd) continue;
        if (!(p.t > br.cutoff)) {
            tb.push_back(p.t);
            epb.push_back(p.error.pitch);
            eyb.push_back(p.error.yaw);
            ebb.push_back(p.error.bank);
        }
        t.push_back(p.t);
        level.push_back(p.mainLevel * 100.0);
        gp.push_back(p.deflection.pitch);
        gy.push_back(p.deflection.yaw);
        vb.push_back(p.deflection.bank);
        ep.push_back(p.error.pitch);
        ey.push_back(p.error.yaw);
        eb.push_back(p.error.bank);
    }
    Figure fig(1400, 1240, "Main burn");
    const char* xl = "simulated time [s]";
    auto markers = [&](Panel& p) {
        p.verticalLine(br.ignition, colours::orange, "lit");
        p.verticalLine(br.start, colours::red, "full thrust");
        p.verticalLine(br.throttleDown, colours::orange, "throttle-down");
        p.verticalLine(br.cutoff, colours::black, "cutoff");
    };

    Panel p1(fig, 10, 40, 1380, 290);
    p1.setTitle("Main group level");
    p1.setXLabel(xl);
    p1.setYLabel("level [%]");
    p1.setRange(tStart, tEnd, 0.0, 105.0, false);
    p1.drawFrame();
    markers(p1);
    p1.line(t, level, colours::blue, 1.8, LineStyle::Solid, "main engine and verniers");
    p1.legendInTitleRow(true);
    p1.drawLegend();

    // The gimbal and the verniers move every frame (the autopilot's limit
    // cycle), far faster than a panel of the whole burn can show: there the
    // band between the least and the largest value of each second and the
    // mean of that second; beside it, every frame of a few seconds of the
    // steady burn.
    const double zoomT0 = std::isfinite(br.start) ? br.start + 0.5 * ((std::isfinite(br.cutoff) ? br.cutoff : tEnd) - br.start)
                                                  : tStart;
    const double zoomT1 = zoomT0 + kZoomSpan_s;
    auto envelopePanels = [&](double y, const char* title, const char* ylabel, double minHalf,
                              const std::vector<std::pair<const std::vector<double>*, std::pair<Rgb, const char*>>>& series) {
        Panel whole(fig, 10, y, 1010, 290);
        whole.setTitle(std::string(title) + " (per second: band of least to largest, line the mean)");
        whole.setXLabel(xl);
        whole.setYLabel(ylabel);
        Extent e;
        for (const auto& [ys, style] : series) {
            std::vector<double> during;
            for (std::size_t i = 0; i < t.size(); ++i)
                if (!(t[i] > br.cutoff)) during.push_back((*ys)[i]);
            std::vector<double> td(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(during.size()));
            e.addRange(td, during);
        }
        const double yLo = std::min(-minHalf, e.y0), yHi = std::max(minHalf, e.y1);
        whole.setRange(tStart, tEnd, yLo, yHi);
        whole.drawFrame();
        markers(whole);
        for (const auto& [ys, style] : series) {
            const Envelope env = envelopeOf(t, *ys, kEnvelopeBin_s);
            whole.line(env.t, env.lo, lighter(style.first), 1.0, LineStyle::Solid);
            whole.line(env.t, env.hi, lighter(style.first), 1.0, LineStyle::Solid);
            whole.line(env.t, env.mean, style.first, 2.0, LineStyle::Solid, style.second);
        }
        whole.legendInTitleRow(true);
        whole.drawLegend();

        Panel zoom(fig, 1030, y, 360, 290);
        zoom.setTitle(fmt::format("every frame, T+{:.0f} to {:.0f} s", zoomT0, zoomT1));
        zoom.setXLabel(xl);
        zoom.setRange(zoomT0, zoomT1, yLo, yHi);
        zoom.drawFrame();
        for (const auto& [ys, style] : series) {
            std::vector<double> zt, zy;
            for (std::size_t i = 0; i < t.size(); ++i)
                if (t[i] >= zoomT0 && t[i] <= zoomT1) zt.push_back(t[i]), zy.push_back((*ys)[i]);
            zoom.line(zt, zy, style.first, 1.2, LineStyle::Solid);
            for (std::size_t i = 0; i < zt.size(); ++i) zoom.marker(zt[i], zy[i], style.first, 1.8);
        }
    };
    envelopePanels(340, "Main engine gimbal", "deflection [deg]", 0.5,
                   {{&gp, {colours::blue, "pitch"}}, {&gy, {colours::orange, "yaw"}}});
    envelopePanels(640, "Vernier tilt (bank control)", "tilt [deg]", 1.0, {{&vb, {colours::green, "vernier at +x"}}});

    Panel p4(fig, 10, 940, 1380, 290);
    p4.setTitle("Attitude errors against prograde hold");
    p4.setXLabel(xl);
    p4.setYLabel("error [deg]");
    Extent e4;
    e4.addRange(tb, epb);
    e4.addRange(tb, eyb);
    e4.addRange(tb, ebb);
    const double errMax = std::max({0.02, std::abs(e4.y0), std::abs(e4.y1)});
    p4.setRange(tStart, tEnd, -errMax, errMax);
    p4.drawFrame();
    markers(p4);
    p4.line(t, ep, colours::blue, 1.2, LineStyle::Solid, "pitch");
    p4.line(t, ey, colours::orange, 1.2, LineStyle::Solid, "yaw");
    p4.line(t, eb, colours::green, 1.2, LineStyle::Solid, "bank (bank - 90 deg)");
    p4.legendInTitleRow(true);
    p4.drawLegend();
    fig.savePng(path);
}

}  // namespace

namespace {

// Once the pictures are written (every cairo object gone), cairo's and
// fontconfig's process-wide font caches are released, so that a run leaves
// nothing allocated behind it; the next pictures build them again.
struct FontCacheRelease {
    FontCacheRelease() = default;
    FontCacheRelease(const FontCacheRelease&) = delete;
    FontCacheRelease& operator=(const FontCacheRelease&) = delete;
    ~FontCacheRelease() {
        if (!cairo::opened()) return;  // nothing was drawn: nothing was loaded
        cairo::debug_reset_static_data();
        cairo::fontconfigFini();
    }
};

}  // namespace

std::vector<std::string> writePlots(const std::string& dir, const PlotData& data) {
    const FontCacheRelease release;  // declared first: runs after the figures are destroyed
    std::vector<std::string> written;
    if (data.track.empty()) return written;
    if (const std::string why = makeFolderNoFollow(dir); !why.empty())
        throw std::runtime_error(fmt::format("{}: the plot folder {}", dir, why));
    const auto file = [&](const char* name) { return (std::filesystem::path(dir) / name).string(); };
    writeTrajectory(file("trajectory.png"), data);
    written.push_back(file("trajectory.png"));
    writeAltitude(file("altitude.png"), data);
    written.push_back(file("altitude.png"));
    if (std::isfinite(data.burn.ignition) || std::isfinite(data.burn.start)) {
        writeBurn(file("burn.png"), data);
        written.push_back(file("burn.png"));
    }
    return written;
}

}  // namespace karvo::runner
