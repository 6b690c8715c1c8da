/*
 * Draws two PNG figures from a campaign's per-run JSON reports: a grid of histograms, one panel
 * for each requested figure key, and a grid of scatter plots of the apoapsis error against each
 * dispersion. A run counts as failed unless its exit_status is the integer 0. Failed runs are
 * drawn in red over the blue of all runs in both grids. Panels take their ranges from the data,
 * with margins. savePngWhole saves each figure and throws, naming the path, when the file cannot
 * be written whole.
 */
#include "outputs/CampaignPlots.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

#include "karvohost/WholeFile.h"
#include "observation/JsonPath.h"
#include "observation/MissionRecorder.h"
#include "outputs/CairoLibrary.h"
#include "outputs/PlotCanvas.h"

namespace karvo::runner {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using jsonpath::at;

// Element i of an array, else null.
json element(const json& j, std::size_t i) { return j.is_array() && i < j.size() ? j[i] : json(nullptr); }

// A figure written as PNG whole or not at all, never through a link:
// cairo's stream writer into a temporary file renamed into place.
void savePngWhole(const Figure& fig, const fs::path& path) {
    host::files::WholeFileWriter file(path);
    cairo_surface_t* surface = cairo::get_target(fig.cr());
    // Flushing makes pending drawing reach the image surface before its pixels are encoded.
    cairo::surface_flush(surface);
    // Without captures the lambda converts to cairo's plain write callback. The writer comes back
    // through the closure pointer, and a failed write stops the encoding with a write error.
    const auto write = [](void* closure, const unsigned char* data, unsigned int length) -> cairo_status_t {
        auto* w = static_cast<host::files::WholeFileWriter*>(closure);
        return w->write(std::string_view(reinterpret_cast<const char*>(data), length)) ? CAIRO_STATUS_SUCCESS
                                                                                        : CAIRO_STATUS_WRITE_ERROR;
    };
    const cairo_status_t st = cairo::surface_write_to_png_stream(surface, write, &file);
    // The writer's own error comes first, then cairo's status. commit runs only when both are
    // clear, and its text, empty on success, decides the outcome.
    std::string why = !file.error().empty()        ? file.error()
                      : st != CAIRO_STATUS_SUCCESS ? fmt::format("cannot be drawn ({})", cairo::status_to_string(st))
                                                   : file.commit();
    if (!why.empty()) {
        file.abandon();
        throw std::runtime_error(fmt::format("{}: {}", path.string(), why));
    }
}

bool failed(const json& run) {
    const json st = at(run, {"exit_status"});
    // A missing exit status, or one written as 0.0 rather than 0, counts as failed too.
    return !st.is_number_integer() || st.get<long long>() != 0;
}

// Bars from y = 0 to each bin's count, filled.
void bars(const Figure& fig, const Panel& p, const std::vector<double>& edges, const std::vector<double>& count,
          Rgb c, double alpha) {
    cairo_t* cr = fig.cr();
    cairo::save(cr);
    // Clipped to the panel's data range, so that bars reaching past its edges are cut at the
    // frame.
    cairo::rectangle(cr, p.px(p.x0()), p.py(p.y1()), p.px(p.x1()) - p.px(p.x0()), p.py(p.y0()) - p.py(p.y1()));
    cairo::clip(cr);
    for (std::size_t k = 0; k < count.size(); ++k) {
        if (count[k] <= 0) continue;
        // Bin k spans edges[k] to edges[k+1], so edges holds one value more than count.
        const double x0 = p.px(edges[k]), x1 = p.px(edges[k + 1]), y0 = p.py(0.0), y1 = p.py(count[k]);
        cairo::rectangle(cr, x0, y1, x1 - x0, y0 - y1);
        cairo::set_source_rgba(cr, c.r, c.g, c.b, alpha);
        // fill_preserve keeps the bar's path for the outline, which is stroked in the full colour
        // over the translucent fill.
        cairo::fill_preserve(cr);
        cairo::set_source_rgb(cr, c.r, c.g, c.b);
        cairo::set_line_width(cr, 1.0);
        cairo::stroke(cr);
    }
    cairo::restore(cr);
}

}  // namespace

// Histograms of each figure: bins over the data's own range (so that the
// spread shows however far the verdicts' limits lie), the runs that failed
// (exit status not 0) in red over all runs; a verdict's limit is drawn, and
// the axis widened to it, only when it lies within half the data's spread
// of the data, else named in the panel as off the scale.
void writeCampaignPlots(const std::vector<json>& runs, std::span<const CampaignFigure> figures, const fs::path& dir) {
    // The verdicts' limits of a figure: the apoapsis error and the attitude
    // errors always, the argument of periapsis for a Molniya campaign.
    bool molniya = false;
    // A campaign counts as Molniya when any run carries that verdict as true or false.
    for (const json& r : runs)
        if (at(r, {"verdicts", "molniya_argument_of_periapsis_within_5_deg"}).is_boolean()) molniya = true;
    auto limits = [&](const std::string& key) -> std::vector<double> {
        namespace lim = verdictLimits;
        // The apoapsis error in percent gets a band on both sides of zero; the attitude maxima get
        // one upper limit each.
        if (key == "apoapsis_error_percent") return {-100.0 * lim::apoapsisFraction, 100.0 * lim::apoapsisFraction};
        if (key == "pitch_error_max_deg" || key == "yaw_error_max_deg" || key == "bank_error_max_deg")
            return {lim::attitudeErrorDeg};
        if (key == "argument_of_periapsis_deg" && molniya)
            return {lim::molniyaArgPeriapsisDeg - lim::molniyaArgPeriapsisToleranceDeg,
                    lim::molniyaArgPeriapsisDeg + lim::molniyaArgPeriapsisToleranceDeg};
        return {};
    };
    long nFailed = 0;
    for (const json& r : runs) nFailed += failed(r);
    {
        constexpr int cols = 4;
        // Rounded up to whole rows: 6 figures give 2 rows and a figure 30 + 2 × 385 = 800 pixels
        // high.
        const int rows = (static_cast<int>(figures.size()) + cols - 1) / cols;
        Figure fig(1600, 30 + rows * 385,
                   nFailed > 0 ? fmt::format("Campaign: distributions of {} runs (red: the {} failed runs; dashed: "
                                             "the verdicts' limits)",
                                             runs.size(), nFailed)
                               : fmt::format("Campaign: distributions of {} runs, none failed (dashed: the verdicts' "
                                             "limits)",
                                             runs.size()));
        int i = 0;
        for (const CampaignFigure& f : figures) {
            std::vector<double> all, bad;
            for (const json& r : runs)
                if (const json x = at(r, {f.key}); x.is_number() && std::isfinite(x.get<double>())) {
                    all.push_back(x.get<double>());
                    if (failed(r)) bad.push_back(x.get<double>());
                }
            // Panels of 400 by 385 pixels fill each row of four from the left, below a 30-pixel
            // title strip.
            Panel p(fig, (i % cols) * 400.0, 30.0 + (i / cols) * 385.0, 400.0, 385.0);
            ++i;
            p.setTitle(f.label);
            p.setXLabel(f.label);
            p.setYLabel("runs");
            if (all.empty()) {
                p.setRange(0, 1, 0, 1);
                p.drawFrame();
                p.text(0.05, 0.5, "no run has this figure", colours::grey);
                continue;
            }
            const auto [lo, hi] = std::minmax_element(all.begin(), all.end());
            double a = *lo, b = *hi;
            // Equal values would give b - a = 0 and divide by zero in the histogram. Widening by
            // 0.1% of the value, at least 1e-9, turns 5 into the range 4.995 to 5.005.
            if (!(b > a)) {
                const double w = std::max(std::abs(a) * 1e-3, 1e-9);
                a -= w;
                b += w;
            }
            // About two bins per square root of the runs: a 30-run campaign
            // gets 11, enough to show the shape of its spread.
            const int bins =
                std::clamp(static_cast<int>(std::ceil(2.0 * std::sqrt(static_cast<double>(all.size())))), 5, 60);
            std::vector<double> edges(static_cast<std::size_t>(bins) + 1);
            for (int k = 0; k <= bins; ++k) edges[static_cast<std::size_t>(k)] = a + (b - a) * k / bins;
            auto histogram = [&](const std::vector<double>& v) {
                std::vector<double> count(static_cast<std::size_t>(bins), 0.0);
                for (double x : v) {
                    // The maximum gives exactly bins and goes into the last bin. Failed values lie
                    // in the same range, being a subset of all.
                    const double bin = std::clamp(std::floor((x - a) / (b - a) * bins), 0.0, bins - 1.0);
                    ++count[static_cast<std::size_t>(bin)];
                }
                return count;
            };
            const std::vector<double> countAll = histogram(all), countBad = histogram(bad);
            std::vector<double> near, far;
            // A limit counts as near when it lies within half the spread beyond either end. Data
            // from 0 to 2 keeps a limit at 2.8 on the axis and names one at 3.5 as off the scale.
            for (double x : limits(f.key)) (x >= a - 0.5 * (b - a) && x <= b + 0.5 * (b - a) ? near : far).push_back(x);
            double xa = a, xb = b;
            for (double x : near) xa = std::min(xa, x), xb = std::max(xb, x);
            // Clear of the frame, so that the outer bars and a limit at the
            // range's end show.
            const double pad = 0.05 * (xb - xa);
            // The tallest bar is at least 1 here, since all is not empty, and it reaches about 87%
            // of the height.
            p.setRange(xa - pad, xb + pad, 0, *std::max_element(countAll.begin(), countAll.end()) * 1.15);
            p.drawFrame();
            bars(fig, p, edges, countAll, colours::blue, 0.25);
            // Failed runs are drawn over all runs with a stronger fill.
            if (!bad.empty()) bars(fig, p, edges, countBad, colours::red, 0.55);
            for (double x : near) p.verticalLine(x, colours::red, fmt::format("verdict {:g}", x));
            if (!far.empty()) {
                std::string t = far.size() > 1 ? "verdict limits" : "verdict limit";
                for (std::size_t k = 0; k < far.size(); ++k) t += fmt::format("{} {:g}", k ? "," : "", far[k]);
                // The note sits at the left edge near the top and lists each far limit, e.g.
                // "verdict limits 5, 10: off the scale".
                p.text(p.x0(), p.y1() * 0.93, t + ": off the scale", colours::red);
            }
        }
        savePngWhole(fig, dir / "histograms.png");
    }
    {
        struct Axis {
            const char* label;
            std::function<json(const json&)> get;
        };
        // Components 0, 1 and 2 of the position and velocity arrays feed the radial, along-track
        // and cross-track panels. element gives null when the array is absent or short.
        const Axis axes[] = {
            {"radial position, m", [](const json& r) { return element(at(r, {"dispersion", "position_m"}), 0); }},
            {"along-track position, m", [](const json& r) { return element(at(r, {"dispersion", "position_m"}), 1); }},
            {"cross-track position, m", [](const json& r) { return element(at(r, {"dispersion", "position_m"}), 2); }},
            {"radial velocity, m/s", [](const json& r) { return element(at(r, {"dispersion", "velocity_mps"}), 0); }},
            {"along-track velocity, m/s", [](const json& r) { return element(at(r, {"dispersion", "velocity_mps"}), 1); }},
            {"cross-track velocity, m/s", [](const json& r) { return element(at(r, {"dispersion", "velocity_mps"}), 2); }},
            {"release time, s", [](const json& r) { return at(r, {"dispersion", "release_time_s"}); }},
            {"thrust scale", [](const json& r) { return at(r, {"dispersion", "thrust_scale"}); }},
            {"Isp scale", [](const json& r) { return at(r, {"dispersion", "isp_scale"}); }},
            {"misalignment pitch, deg", [](const json& r) { return at(r, {"dispersion", "misalignment_pitch_deg"}); }},
            {"misalignment yaw, deg", [](const json& r) { return at(r, {"dispersion", "misalignment_yaw_deg"}); }},
            {"payload mass, kg", [](const json& r) { return at(r, {"dispersion", "payload_mass_kg"}); }},
            {"frame length, s", [](const json& r) { return at(r, {"dispersion", "frame_length_s"}); }},
        };
        constexpr int cols = 4;
        // 13 axes make 4 rows and a figure 30 + 4 × 385 = 1570 pixels high.
        constexpr int rows = (std::size(axes) + cols - 1) / cols;
        Figure fig(1600, 30 + rows * 385,
                   nFailed > 0 ? "Campaign: apoapsis error at cutoff (%) against each dispersion (red: failed runs)"
                               : "Campaign: apoapsis error at cutoff (%) against each dispersion");
        int i = 0;
        for (const Axis& ax : axes) {
            Panel p(fig, (i % cols) * 400.0, 30.0 + (i / cols) * 385.0, 400.0, 385.0);
            ++i;
            p.setXLabel(ax.label);
            p.setYLabel("apoapsis error, %");
            struct Point {
                double x, y;
                bool failed;
            };
            std::vector<Point> pts;
            for (const json& r : runs) {
                const json x = ax.get(r), y = at(r, {"apoapsis_error_percent"});
                // A run enters a panel only when both its dispersion and its apoapsis error are
                // numbers.
                if (x.is_number() && y.is_number()) pts.push_back({x.get<double>(), y.get<double>(), failed(r)});
            }
            // With no points the panel keeps the unit range for its note.
            double xa = 0, xb = 1, ya = 0, yb = 1;
            if (!pts.empty()) {
                xa = xb = pts[0].x;
                ya = yb = pts[0].y;
                for (const Point& q : pts) xa = std::min(xa, q.x), xb = std::max(xb, q.x), ya = std::min(ya, q.y), yb = std::max(yb, q.y);
                // One value (a dispersion not drawn, one frame length): a
                // narrow range about it. Else a margin, so that the outer
                // points show whole.
                auto widen = [](double& lo, double& hi) {
                    // Values 10 to 20 get a margin of 0.4 on each side, giving 9.6 to 20.4. A
                    // single value 0 gets 1e-6, and a single 200 gets 10.
                    const double m = hi > lo ? 0.04 * (hi - lo) : std::max(std::abs(lo) * 0.05, 1e-6);
                    lo -= m;
                    hi += m;
                };
                widen(xa, xb);
                widen(ya, yb);
            }
            p.setRange(xa, xb, ya, yb);
            p.drawFrame();
            // When no run has both values, the panel shows "not dispersed" in place of points.
            if (pts.empty()) p.text(xa + 0.05 * (xb - xa), 0.5 * (ya + yb), "not dispersed", colours::grey);
            for (const Point& q : pts)
                if (!q.failed) p.marker(q.x, q.y, colours::blue, 2.0);
            // Failed runs are drawn second and larger, so no passing point hides them.
            for (const Point& q : pts)
                if (q.failed) p.marker(q.x, q.y, colours::red, 3.0);
        }
        // A failed save throws, naming the path; the histograms file is already in place by then.
        savePngWhole(fig, dir / "apoapsis_error_vs_dispersions.png");
    }
}

}  // namespace karvo::runner
