#include "outputs/CampaignPlots.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "observation/MissionRecorder.h"
#include "outputs/PlotCanvas.h"

namespace karvo::runner {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The value at a path of object keys, else null.
json at(const json& j, std::initializer_list<const char*> path) {
    const json* p = &j;
    for (const char* k : path) {
        if (!p->is_object() || !p->contains(k)) return nullptr;
        p = &(*p)[k];
    }
    return *p;
}

// Element i of an array, else null.
json element(const json& j, std::size_t i) { return j.is_array() && i < j.size() ? j[i] : json(nullptr); }

}  // namespace

// Histograms of each figure, and the apoapsis error against each dispersion.
void writeCampaignPlots(const std::vector<json>& runs, std::span<const CampaignFigure> figures, const fs::path& dir) {
    fs::create_directories(dir);
    auto values = [&](const std::function<json(const json&)>& get) {
        std::vector<double> v;
        for (const json& r : runs)
            if (const json x = get(r); x.is_number()) v.push_back(x.get<double>());
        return v;
    };
    // The verdicts' limits of a figure: the apoapsis error and the attitude
    // errors always, the argument of periapsis for a Molniya campaign.
    bool molniya = false;
    for (const json& r : runs)
        if (at(r, {"verdicts", "molniya_argument_of_periapsis_within_5_deg"}).is_boolean()) molniya = true;
    auto limits = [&](const std::string& key) -> std::vector<double> {
        namespace lim = verdictLimits;
        if (key == "apoapsis_error_percent") return {-100.0 * lim::apoapsisFraction, 100.0 * lim::apoapsisFraction};
        if (key == "pitch_error_max_deg" || key == "yaw_error_max_deg" || key == "bank_error_max_deg")
            return {lim::attitudeErrorDeg};
        if (key == "argument_of_periapsis_deg" && molniya)
            return {lim::molniyaArgPeriapsisDeg - lim::molniyaArgPeriapsisToleranceDeg,
                    lim::molniyaArgPeriapsisDeg + lim::molniyaArgPeriapsisToleranceDeg};
        return {};
    };
    {
        constexpr int cols = 4;
        Figure fig(1600, 800, "Campaign: distributions (red: the verdicts' limits)");
        int i = 0;
        for (const CampaignFigure& f : figures) {
            const std::vector<double> v = values([&](const json& r) { return at(r, {f.key}); });
            Panel p(fig, (i % cols) * 400.0, 30.0 + (i / cols) * 385.0, 400.0, 385.0);
            ++i;
            p.setTitle(f.label);
            p.setXLabel(f.label);
            p.setYLabel("runs");
            if (v.empty()) {
                p.setRange(0, 1, 0, 1);
                p.drawFrame();
                continue;
            }
            auto [lo, hi] = std::minmax_element(v.begin(), v.end());
            double a = *lo, b = *hi;
            // The verdict's limits are drawn, so the range takes them in.
            const std::vector<double> lim = limits(f.key);
            for (double x : lim) a = std::min(a, x), b = std::max(b, x);
            if (!(b > a)) a -= 0.5, b += 0.5;
            if (!lim.empty()) {
                // Clear of the frame, so that a limit at the range's end shows.
                const double pad = 0.06 * (b - a);
                a -= pad;
                b += pad;
            }
            const int bins = std::clamp(static_cast<int>(std::sqrt(static_cast<double>(v.size()))), 5, 50);
            std::vector<double> count(static_cast<std::size_t>(bins), 0.0);
            for (double x : v) {
                const double bin = std::clamp(std::floor((x - a) / (b - a) * bins), 0.0, bins - 1.0);
                ++count[std::isfinite(bin) ? static_cast<std::size_t>(bin) : 0];
            }
            p.setRange(a, b, 0, *std::max_element(count.begin(), count.end()) * 1.1);
            p.drawFrame();
            for (double x : lim) p.verticalLine(x, colours::red, fmt::format("verdict {:g}", x));
            std::vector<double> xs, ys;
            for (int k = 0; k < bins; ++k) {
                const double x0 = a + (b - a) * k / bins, x1 = a + (b - a) * (k + 1) / bins;
                const double c = count[static_cast<std::size_t>(k)];
                xs.insert(xs.end(), {x0, x0, x1, x1});
                ys.insert(ys.end(), {0.0, c, c, 0.0});
            }
            p.line(xs, ys, colours::blue);
        }
        fig.savePng((dir / "histograms.png").string());
    }
    {
        struct Axis {
            const char* label;
            std::function<json(const json&)> get;
        };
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
        };
        constexpr int cols = 4;
        Figure fig(1600, 1185, "Campaign: apoapsis error at cutoff (%) against each dispersion");
        int i = 0;
        for (const Axis& ax : axes) {
            Panel p(fig, (i % cols) * 400.0, 30.0 + (i / cols) * 385.0, 400.0, 385.0);
            ++i;
            p.setXLabel(ax.label);
            p.setYLabel("apoapsis error, %");
            std::vector<std::pair<double, double>> pts;
            for (const json& r : runs) {
                const json x = ax.get(r), y = at(r, {"apoapsis_error_percent"});
                if (x.is_number() && y.is_number()) pts.emplace_back(x.get<double>(), y.get<double>());
            }
            double xa = 0, xb = 1, ya = 0, yb = 1;
            if (!pts.empty()) {
                xa = xb = pts[0].first;
                ya = yb = pts[0].second;
                for (auto [x, y] : pts) xa = std::min(xa, x), xb = std::max(xb, x), ya = std::min(ya, y), yb = std::max(yb, y);
                if (!(xb > xa)) xa -= 0.5, xb += 0.5;
                if (!(yb > ya)) ya -= 0.5, yb += 0.5;
            }
            p.setRange(xa, xb, ya, yb);
            p.drawFrame();
            for (auto [x, y] : pts) p.marker(x, y, colours::blue, 2.0);
        }
        fig.savePng((dir / "apoapsis_error_vs_dispersions.png").string());
    }
}

}  // namespace karvo::runner
