#include "studies/Campaign.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <thread>

#include "mission/CalendarClock.h"
#include "studies/CampaignDispersion.h"
#include "mission/EventScript.h"
#include "observation/MissionRecorder.h"
#include "mission/MissionRunner.h"
#include "outputs/PlotCanvas.h"
#include "karvohost/ClassConfig.h"

namespace karvo::runner::campaign {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kFormat = "karvo-campaign 1";
constexpr long kMaxRuns = 100000000L;

// The figures the summary and the plots show, from a run line.
struct Figure_ {
    const char* key;
    const char* label;
};
constexpr Figure_ kFigures[] = {
    {"apoapsis_error_percent", "apoapsis error at cutoff, %"},
    {"argument_of_periapsis_deg", "argument of periapsis, deg"},
    {"inclination_deg", "inclination, deg"},
    {"pitch_error_max_deg", "max pitch error, deg"},
    {"yaw_error_max_deg", "max yaw error, deg"},
    {"bank_error_max_deg", "max bank error, deg"},
    {"propellant_left_kg", "propellant left at cutoff, kg"},
    {"burn_duration_s", "burn duration, s"},
};
constexpr double kPercentiles[] = {1, 5, 50, 95, 99};

// Element i of an array, else null.
json element(const json& j, std::size_t i) { return j.is_array() && i < j.size() ? j[i] : json(nullptr); }

json at(const json& j, std::initializer_list<const char*> path) {
    const json* p = &j;
    for (const char* k : path) {
        if (!p->is_object() || !p->contains(k)) return nullptr;
        p = &(*p)[k];
    }
    return *p;
}

json dispersionJson(const RunDispersion& d) {
    json j;
    j["position_m"] = {d.position_m[0], d.position_m[1], d.position_m[2]};
    j["velocity_mps"] = {d.velocity_mps[0], d.velocity_mps[1], d.velocity_mps[2]};
    j["release_time_s"] = d.release_time_s;
    j["thrust_scale"] = d.thrust_scale;
    j["isp_scale"] = d.isp_scale;
    j["misalignment_pitch_deg"] = d.misalignment_pitch_deg;
    j["misalignment_yaw_deg"] = d.misalignment_yaw_deg;
    j["payload_mass_kg"] = d.payload_mass_kg;
    j["frame_length_s"] = d.frame_length_s ? json(*d.frame_length_s) : json(nullptr);
    return j;
}

json specJson(const DispersionSpec& s) {
    json j;
    j["position_sigma_m"] = {s.position_sigma_m[0], s.position_sigma_m[1], s.position_sigma_m[2]};
    j["velocity_sigma_mps"] = {s.velocity_sigma_mps[0], s.velocity_sigma_mps[1], s.velocity_sigma_mps[2]};
    j["release_time_sigma_s"] = s.release_time_sigma_s;
    j["thrust_sigma"] = s.thrust_sigma;
    j["isp_sigma"] = s.isp_sigma;
    j["misalignment_sigma_deg"] = s.misalignment_sigma_deg;
    j["payload_mass_sigma_kg"] = s.payload_mass_sigma_kg;
    j["frame_length_s"] = s.frame_length_set_s;
    j["frame_length_range_s"] =
        s.frame_length_range_s ? json{s.frame_length_range_s->first, s.frame_length_range_s->second} : json(nullptr);
    return j;
}

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw DispersionError(fmt::format("{}: cannot read the file", p.string()));
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const fs::path& p, const std::string& text) {
    std::ofstream o(p, std::ios::binary);
    o << text;
    o.close();
    if (!o) throw std::runtime_error(fmt::format("{}: cannot write the file", p.string()));
}

// An add-on folder like `addon` whose payload class file has its Mass moved:
// the other folders are symbolic links to the originals; Config/Vessels is
// copied whole, sub-folders included (the host reads no class file through a
// link out of its folder), and the payload's class file then rewritten.
fs::path payloadOverlay(const fs::path& addon, const fs::path& dir, const std::string& payloadClassName, double addKg) {
    const fs::path vessels = addon / "Config" / "Vessels";
    const std::optional<fs::path> file = host::findClassConfig(addon, payloadClassName);
    if (!file)
        throw DispersionError(
            fmt::format("{}: no class file for the payload's class '{}'", vessels.string(), payloadClassName));
    fs::create_directories(dir / "Config" / "Vessels");
    for (const auto& e : fs::directory_iterator(addon))
        if (e.path().filename() != "Config") fs::create_directory_symlink(fs::absolute(e.path()), dir / e.path().filename());
    const fs::path to = dir / "Config" / "Vessels";
    fs::copy(vessels, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    {
        const fs::path target = to / file->lexically_relative(vessels);
        writeText(target, adjustClassMass(readText(*file), file->string(), addKg));
    }
    return dir;
}

struct Setup {
    CampaignOptions o;
    fs::path scenarioPath;
    std::string scenarioText;
    DispersionSpec spec;
    json meta;
    fs::path scratch;    // the campaign's own scratch folder (absolute): made fresh, removed at the end
    fs::path savesRoot;  // <out>/saves (absolute) when the scenario has save events, else empty
};

// Every key a run line has, null until the run gets there: a run refused
// before it flew has the same keys as one that flew.
json blankLine(long k, std::uint64_t campaignSeed) {
    const std::uint64_t seed = runSeed(campaignSeed, static_cast<std::uint64_t>(k));
    json line;
    line["run"] = k;
    line["seed"] = std::to_string(seed);
    line["module_seed"] = static_cast<std::uint32_t>(seed & 0xffffffffULL);
    line["dispersion"] = nullptr;
    line["exit_status"] = exitcode::internal;
    for (const char* key : {"stop_reason", "mission_complete", "failed_verdicts", "verdicts", "cut_by",
                            "apoapsis_at_cutoff_m", "apoapsis_error_percent", "argument_of_periapsis_deg",
                            "inclination_deg", "pitch_error_max_deg", "yaw_error_max_deg", "bank_error_max_deg",
                            "propellant_left_kg", "burn_duration_s", "sim_time_s"})
        line[key] = nullptr;
    line["message"] = "";
    return line;
}

// Text with every occurrence of `prefix` taken out: messages name the run's
// scenario as "Karvo-Lunar.scn:59", not by the run folder it was flown from,
// so that a run's line is the same wherever it was flown.
std::string withoutPrefix(std::string text, const std::string& prefix) {
    if (prefix.empty()) return text;
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
        text.erase(at, prefix.size());
    return text;
}

// Flies run k in the calling process and returns its line. `dir` is the
// run's own folder (made by the caller) for its scenario and add-on overlay;
// `flyOut` (--only) gives the run fly's full outputs in that folder.
json flyRun(const Setup& s, long k, const fs::path& dir, bool flyOut) {
    const std::uint64_t seed = runSeed(s.o.seed, static_cast<std::uint64_t>(k));
    const RunDispersion d = drawDispersion(s.spec, seed);
    const auto calendar = static_cast<std::uint32_t>(seed & 0xffffffffULL);
    json line = blankLine(k, s.o.seed);
    line["dispersion"] = dispersionJson(d);

    RunOptions r;
    std::ostringstream out, err;
    const std::string runPrefix = (dir / "").string();
    try {
        r.scenario = dir / s.scenarioPath.filename();
        writeText(r.scenario, applyToScenario(s.scenarioText, s.scenarioPath.string(), d));
        r.addonDir = s.o.addonDir;
        if (d.payload_mass_kg != 0.0) {
            const std::string cls = payloadClass(s.scenarioText);
            if (cls.empty())
                throw DispersionError(fmt::format("{}: no payload named by a Karvo vessel", s.scenarioPath.string()));
            r.addonDir = payloadOverlay(s.o.addonDir, dir / "addon", cls, d.payload_mass_kg);
        }
        r.frameLength = d.frame_length_s.value_or(s.o.frameLength);
        r.generation = s.o.generation;
        r.maxTime = s.o.maxTime;
        r.quiet = true;
        r.terminal = false;
        r.seed = calendar;
        if (flyOut) r.outDir = dir;
        constexpr double kDeg = std::numbers::pi / 180.0;
        r.thrusterDispersion = host::WorldOptions::ThrusterDispersion{
            "Karvo", d.thrust_scale, d.isp_scale, d.misalignment_pitch_deg * kDeg, d.misalignment_yaw_deg * kDeg};
        setCalendarClock(calendar);
    } catch (const std::exception& e) {
        line["exit_status"] = exitcode::badInput;
        line["message"] = withoutPrefix(e.what(), runPrefix);
        return line;
    }
    const RunResult res = flyMission(r, out, err);
    const json& rep = res.report;
    line["exit_status"] = res.exitCode;
    line["stop_reason"] = res.stopReason.empty() ? json(nullptr) : json(res.stopReason);
    line["mission_complete"] = res.missionComplete;
    line["failed_verdicts"] = res.failedVerdicts;
    line["verdicts"] = at(rep, {"verdicts"});
    line["apoapsis_at_cutoff_m"] = at(rep, {"burn", "apoapsis_at_cutoff_m"});
    line["apoapsis_error_percent"] = at(rep, {"burn", "apoapsis_error_percent"});
    line["argument_of_periapsis_deg"] = at(rep, {"final_orbit", "argument_of_periapsis_deg"});
    line["inclination_deg"] = at(rep, {"final_orbit", "inclination_deg"});
    line["pitch_error_max_deg"] = at(rep, {"attitude", "pitch_error_max_deg"});
    line["yaw_error_max_deg"] = at(rep, {"attitude", "yaw_error_max_deg"});
    line["bank_error_max_deg"] = at(rep, {"attitude", "bank_error_max_deg"});
    line["propellant_left_kg"] = at(rep, {"burn", "propellant_left_kg"});
    line["burn_duration_s"] = at(rep, {"burn", "duration_s"});
    line["cut_by"] = at(rep, {"burn", "cut_by"});
    line["sim_time_s"] = at(rep, {"sim_time_s"});
    std::string msg = withoutPrefix(err.str(), runPrefix);
    while (!msg.empty() && msg.back() == '\n') msg.pop_back();
    line["message"] = msg;
    return line;
}

// A folder that must be a real folder (not a symbolic link to one) when it
// is there already; made when it is not. Returns whether it was made here.
bool realFolder(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (fs::exists(st)) {
        if (st.type() != fs::file_type::directory)
            throw std::runtime_error(fmt::format("{}: there already, and not a folder the campaign can write into "
                                                 "(a symbolic link or a file)",
                                                 p.string()));
        return false;
    }
    if (!fs::create_directory(p, ec) || ec)
        throw std::runtime_error(fmt::format("{}: cannot make the folder ({})", p.string(), ec.message()));
    return true;
}

// A run in a worker: its scenario and overlay in a folder of its own inside
// the campaign's scratch folder, removed after the run; the scenario's save
// events, if any, write into <out>/saves/run-K (the worker's working folder).
json flyWorkerRun(const Setup& s, long k) {
    const fs::path dir = s.scratch / fmt::format("run-{}", k);
    std::error_code ec;
    if (!fs::create_directory(dir, ec) || ec)
        throw std::runtime_error(fmt::format("{}: cannot make the run's folder", dir.string()));
    std::optional<fs::path> saves;
    bool madeSaves = false;
    if (!s.savesRoot.empty()) {
        saves = s.savesRoot / fmt::format("run-{}", k);
        try {
            madeSaves = realFolder(*saves);
        } catch (const std::exception& e) {
            json line = blankLine(k, s.o.seed);
            line["exit_status"] = exitcode::badInput;
            line["message"] = e.what();
            fs::remove_all(dir, ec);
            return line;
        }
        if (chdir(saves->c_str()) != 0)
            throw std::runtime_error(fmt::format("{}: cannot work in the folder", saves->string()));
    }
    json line = flyRun(s, k, dir, false);
    fs::remove_all(dir, ec);
    if (madeSaves && fs::is_empty(*saves, ec)) fs::remove(*saves, ec);
    return line;
}

struct Child {
    pid_t pid;
    int fd;
    long run;
    std::string data;
    std::chrono::steady_clock::time_point start;
};

// Flies the runs in forked children, `jobs` at a time; results by run.
std::map<long, json> flyAll(const Setup& s, const std::vector<long>& runs, int jobs, std::map<long, double>& wall,
                            std::ostream& err) {
    std::map<long, json> results;
    std::vector<Child> active;
    std::size_t next = 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto lastProgress = t0;
    std::cout.flush();
    std::cerr.flush();
    while (next < runs.size() || !active.empty()) {
        while (next < runs.size() && static_cast<int>(active.size()) < jobs) {
            int p[2];
            if (pipe(p) != 0) throw std::runtime_error("cannot make a pipe");
            const long k = runs[next++];
            const pid_t pid = fork();
            if (pid < 0) throw std::runtime_error("cannot fork a worker");
            if (pid == 0) {
                close(p[0]);
                std::string text;
                try {
                    text = flyWorkerRun(s, k).dump() + '\n';
                } catch (const std::exception& e) {
                    json line = blankLine(k, s.o.seed);
                    line["message"] = e.what();
                    text = line.dump() + '\n';
                }
                std::size_t done = 0;
                while (done < text.size()) {
                    const ssize_t w = write(p[1], text.data() + done, text.size() - done);
                    if (w <= 0) _exit(1);
                    done += static_cast<std::size_t>(w);
                }
                _exit(0);
            }
            close(p[1]);
            active.push_back({pid, p[0], k, {}, std::chrono::steady_clock::now()});
        }
        std::vector<pollfd> fds;
        for (const Child& c : active) fds.push_back({c.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
        for (std::size_t i = fds.size(); i-- > 0;) {
            if (fds[i].revents == 0) continue;
            Child& c = active[i];
            char buf[65536];
            const ssize_t n = read(c.fd, buf, sizeof buf);
            if (n > 0) {
                c.data.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            close(c.fd);
            int status = 0;
            waitpid(c.pid, &status, 0);
            wall[c.run] = std::chrono::duration<double>(std::chrono::steady_clock::now() - c.start).count();
            json line = json::parse(c.data, nullptr, false);
            if (line.is_discarded() || !line.is_object()) {
                const std::string why = WIFSIGNALED(status) ? fmt::format("worker killed by signal {}", WTERMSIG(status))
                                                            : fmt::format("worker ended with status {}", WEXITSTATUS(status));
                line = blankLine(c.run, s.o.seed);
                line["message"] = why;
            }
            results[c.run] = std::move(line);
            active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
        }
        const auto now = std::chrono::steady_clock::now();
        if (!s.o.quiet && (now - lastProgress > std::chrono::seconds(2) || (next == runs.size() && active.empty()))) {
            lastProgress = now;
            const double el = std::chrono::duration<double>(now - t0).count();
            err << fmt::format("campaign: {}/{} runs, {:.1f} runs/s, {:.0f} s\n", results.size(), runs.size(),
                               el > 0 ? static_cast<double>(results.size()) / el : 0.0, el);
        }
    }
    return results;
}

std::string fmtValue(const json& v) { return v.is_number() ? fmt::format("{:.4g}", v.get<double>()) : "-"; }

void printSummary(const json& sum, std::ostream& out) {
    out << fmt::format("runs {}, succeeded {} ({:.1f} %)\n", sum["runs"].get<long>(), sum["succeeded"].get<long>(),
                       sum["success_rate"].get<double>() * 100.0);
    for (const auto& [status, count] : sum["exit_statuses"].items())
        out << fmt::format("  exit status {}: {}\n", status, count.get<long>());
    out << fmt::format("{:<32}{:>6}{:>11}{:>11}{:>11}{:>11}{:>11}{:>11}{:>11}  {}\n", "figure", "n", "min", "p1", "p5",
                       "p50", "p95", "p99", "max", "worst runs (min, max)");
    for (const Figure_& f : kFigures) {
        const json& x = sum["figures"][f.key];
        out << fmt::format("{:<32}{:>6}{:>11}{:>11}{:>11}{:>11}{:>11}{:>11}{:>11}  {}, {}\n", f.key,
                           x["count"].get<long>(), fmtValue(at(x, {"min", "value"})), fmtValue(x["p1"]),
                           fmtValue(x["p5"]), fmtValue(x["p50"]), fmtValue(x["p95"]), fmtValue(x["p99"]),
                           fmtValue(at(x, {"max", "value"})), at(x, {"min", "run"}).dump(),
                           at(x, {"max", "run"}).dump());
    }
}

// Histograms of each figure, and the apoapsis error against each dispersion.
void writePlots(const std::vector<json>& runs, const fs::path& dir) {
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
        for (const Figure_& f : kFigures) {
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

// runs.jsonl (sorted by run), summary.json, the printed table and the plots.
// Returns the campaign's exit status (campaignExitStatus), or 7 when a file
// could not be written.
int finish(const std::vector<json>& runs, const json& meta, const fs::path& outDir, bool plots, bool quiet,
           std::ostream& out, std::ostream& err) {
    std::string text;
    for (const json& r : runs) text += r.dump() + '\n';
    json sum = summarise(runs);
    sum["campaign"] = meta;
    try {
        writeText(outDir / "runs.jsonl", text);
        writeText(outDir / "campaign.json", meta.dump(2) + '\n');
        writeText(outDir / "summary.json", sum.dump(2) + '\n');
        if (plots) writePlots(runs, outDir / "plots");
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return exitcode::writeFailed;
    }
    if (!quiet) printSummary(sum, out);
    // The runs that did not meet their verdicts, by run (a few).
    std::string failed;
    long nFailed = 0;
    for (const json& r : runs) {
        const json st = at(r, {"exit_status"});
        if (st.is_number_integer() && st.get<long>() == exitcode::completed) continue;
        if (++nFailed <= 20) failed += fmt::format("{}{} (exit {})", failed.empty() ? "" : ", ", at(r, {"run"}).dump(), st.dump());
    }
    if (nFailed > 0 && !quiet)
        out << fmt::format("runs that did not meet their verdicts: {}{}\n", failed,
                           nFailed > 20 ? fmt::format(" and {} more (runs.jsonl)", nFailed - 20) : "");
    return campaignExitStatus(runs);
}

}  // namespace

json summarise(const std::vector<json>& runs) {
    json sum;
    long ok = 0;
    std::map<std::string, long> statuses;
    for (const json& r : runs) {
        const int st = r.value("exit_status", exitcode::internal);
        ok += st == exitcode::completed;
        ++statuses[std::to_string(st)];
    }
    sum["runs"] = static_cast<long>(runs.size());
    sum["succeeded"] = ok;
    sum["success_rate"] = runs.empty() ? 0.0 : static_cast<double>(ok) / static_cast<double>(runs.size());
    sum["exit_statuses"] = statuses;
    for (const Figure_& f : kFigures) {
        std::vector<double> v;
        const json* lo = nullptr;
        const json* hi = nullptr;
        for (const json& r : runs) {
            const json x = at(r, {f.key});
            if (!x.is_number()) continue;
            v.push_back(x.get<double>());
            if (!lo || x.get<double>() < (*lo)[f.key].get<double>()) lo = &r;
            if (!hi || x.get<double>() > (*hi)[f.key].get<double>()) hi = &r;
        }
        json fj;
        fj["count"] = static_cast<long>(v.size());
        for (double p : kPercentiles) {
            const double q = percentile(v, p);
            fj[fmt::format("p{:g}", p)] = std::isfinite(q) ? json(q) : json(nullptr);
        }
        auto worst = [&](const json* r) {
            return r ? json{{"value", (*r)[f.key]}, {"run", (*r)["run"]}, {"seed", r->value("seed", "")}} : json(nullptr);
        };
        fj["min"] = worst(lo);
        fj["max"] = worst(hi);
        sum["figures"][f.key] = fj;
    }
    return sum;
}

int campaignExitStatus(const std::vector<json>& runs) {
    std::optional<long> common;
    for (const json& r : runs) {
        const json st = at(r, {"exit_status"});
        const long code = st.is_number_integer() ? st.get<long>() : exitcode::internal;
        if (!common) common = code;
        else if (*common != code) return exitcode::missedTarget;
    }
    return common ? static_cast<int>(*common) : exitcode::completed;
}

namespace {

// Whether the scenario's own event script has a save event (its lines as
// the runner reads them; a line it cannot read is the run's to refuse).
bool hasSaveEvents(const std::string& scenarioText, const std::string& fileName) {
    std::istringstream in(scenarioText);
    std::string l;
    bool inEvents = false;
    for (int n = 1; std::getline(in, l); ++n) {
        std::string t = l;
        t.erase(0, t.find_first_not_of(" \t"));
        std::string upper = t.substr(0, t.find_first_of(" \t\r;"));
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (upper == "BEGIN_EVENTS") {
            inEvents = true;
            continue;
        }
        if (upper == "END_EVENTS") inEvents = false;
        if (!inEvents) continue;
        try {
            if (auto ev = parseEventLine(l, fileName, n); ev && ev->action == EventAction::Save) return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

// The campaign's scratch folder inside the output folder: a new one with a
// name of its own, never one that is there already (nor a link).
fs::path makeScratch(const fs::path& outDir) {
    for (int i = 0; i < 1000; ++i) {
        const fs::path p =
            outDir / (i == 0 ? fmt::format(".karvo-campaign-scratch-{}", getpid())
                             : fmt::format(".karvo-campaign-scratch-{}-{}", getpid(), i));
        std::error_code ec;
        if (fs::exists(fs::symlink_status(p, ec))) continue;
        if (fs::create_directory(p, ec) && !ec) return p;
    }
    throw std::runtime_error(fmt::format("{}: cannot make a scratch folder of the campaign's own", outDir.string()));
}

}  // namespace

int runCampaign(const CampaignOptions& o, std::ostream& out, std::ostream& err) {
    Setup s;
    s.o = o;
    try {
        if (o.runs < 1 || o.runs > kMaxRuns) throw DispersionError(fmt::format("--runs must be 1 to {}", kMaxRuns));
        if (o.shardCount < 1 || o.shardIndex < 0 || o.shardIndex >= o.shardCount)
            throw DispersionError("--shard i/N needs 0 <= i < N");
        if (o.only && (*o.only < 0 || *o.only >= o.runs)) throw DispersionError("--only K needs 0 <= K < --runs");
        s.scenarioPath = resolveScenarioPath(o.scenario, o.addonDir);
        s.scenarioText = readText(s.scenarioPath);
        const fs::path disp = o.dispersionFile.value_or(o.addonDir / "Campaigns" / "default.disp");
        s.spec = readDispersionFile(disp.string());
        fs::create_directories(o.outDir);
        // Workers may change their working folder (save events): every path
        // they use is absolute.
        s.o.outDir = fs::absolute(o.outDir);
        s.o.addonDir = fs::absolute(o.addonDir);
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return exitcode::badInput;
    }
    s.meta = {{"format", kFormat},
              {"scenario", s.scenarioPath.filename().string()},
              {"seed", std::to_string(o.seed)},
              {"runs", o.runs},
              {"dispersions", specJson(s.spec)},
              {"simulator", host::generationName(o.generation)},
              {"frame_length_s", o.frameLength},
              {"max_time_s", o.maxTime},
              {"shard", fmt::format("{}/{}", o.shardIndex, o.shardCount)}};

    if (o.only) {
        // One run alone, in this process, with the full outputs of `fly`
        // (report, telemetry, plots, saves) and its scenario (and add-on
        // overlay) in <out>/run-K: a new folder, or an empty one.
        const fs::path dir = s.o.outDir / fmt::format("run-{}", *o.only);
        try {
            std::error_code ec;
            if (fs::exists(fs::symlink_status(dir, ec)) &&
                (!fs::is_directory(fs::symlink_status(dir, ec)) || !fs::is_empty(dir, ec)))
                throw std::runtime_error(fmt::format(
                    "{}: there already and not an empty folder; remove it or choose another --out", dir.string()));
            realFolder(dir);
        } catch (const std::exception& e) {
            err << e.what() << '\n';
            return exitcode::badInput;
        }
        const json line = flyRun(s, *o.only, dir, true);
        out << line.dump() << '\n';
        if (!o.quiet) err << fmt::format("run {}: report, telemetry, plots and its scenario in {}\n", *o.only, dir.string());
        return line.value("exit_status", exitcode::internal);
    }

    std::vector<long> runs;
    for (long k = o.shardIndex; k < o.runs; k += o.shardCount) runs.push_back(k);
    const int jobs = o.jobs > 0 ? o.jobs : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::map<long, double> wall;
    const auto t0 = std::chrono::steady_clock::now();
    std::map<long, json> results;
    bool madeSaves = false;
    try {
        s.scratch = makeScratch(s.o.outDir);
        if (hasSaveEvents(s.scenarioText, s.scenarioPath.filename().string())) {
            s.savesRoot = s.o.outDir / "saves";
            madeSaves = realFolder(s.savesRoot);
        }
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return exitcode::writeFailed;
    }
    auto cleanUp = [&] {
        std::error_code ec;
        fs::remove_all(s.scratch, ec);
        if (madeSaves && fs::is_empty(s.savesRoot, ec)) fs::remove(s.savesRoot, ec);
    };
    try {
        results = flyAll(s, runs, jobs, wall, err);
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        cleanUp();
        return exitcode::internal;
    }
    cleanUp();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::vector<json> lines;
    for (auto& [k, j] : results) lines.push_back(std::move(j));
    // Wall times vary from run to run of the same seed, so they stay out of runs.jsonl.
    std::string timing = "run,wall_s\n";
    long slowest = -1;
    for (auto [k, w] : wall) {
        timing += fmt::format("{},{:.4f}\n", k, w);
        if (slowest < 0 || w > wall[slowest]) slowest = k;
    }
    try {
        writeText(s.o.outDir / "timing.csv", timing);
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return exitcode::writeFailed;
    }
    const int rc = finish(lines, s.meta, o.outDir, o.plots, o.quiet, out, err);
    if (!o.quiet)
        out << fmt::format("wall time {:.1f} s for {} runs on {} jobs ({:.2f} s a run); slowest run {} ({:.2f} s)\n",
                           elapsed, runs.size(), jobs, elapsed / static_cast<double>(runs.size()), slowest,
                           slowest >= 0 ? wall[slowest] : 0.0);
    return rc;
}

namespace {

constexpr std::size_t kMaxRunLineBytes = 1 << 20;
constexpr std::uintmax_t kMaxMetaBytes = 1 << 20;

// A whole number in [lo, hi], else nothing.
std::optional<long> wholeIn(const json& v, long lo, long hi) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(hi) || static_cast<long>(u) < lo) return std::nullopt;
        return static_cast<long>(u);
    }
    if (!v.is_number_integer()) return std::nullopt;
    const auto x = v.get<std::int64_t>();
    if (x < lo || x > hi) return std::nullopt;
    return static_cast<long>(x);
}

// The next line of `in` (without its end), at most `cap` bytes; false at the end.
bool nextLine(std::istream& in, std::string& line, std::size_t cap, bool& tooLong) {
    line.clear();
    tooLong = false;
    std::streambuf* sb = in.rdbuf();
    bool any = false;
    for (;;) {
        const int ch = sb->sbumpc();
        if (ch == std::char_traits<char>::eof()) return any;
        any = true;
        if (ch == '\n') return true;
        if (line.size() < cap) line.push_back(static_cast<char>(ch));
        else tooLong = true;
    }
}

}  // namespace

json readShardMeta(const std::string& text, const std::string& fileName) {
    json m = json::parse(text, nullptr, false);
    const json format = at(m, {"format"});
    if (!m.is_object() || !format.is_string() || format.get<std::string>() != kFormat)
        throw DispersionError(fmt::format("{}: not a campaign's campaign.json (no \"format\": \"{}\")", fileName, kFormat));
    if (!wholeIn(m["runs"], 1, kMaxRuns))
        throw DispersionError(fmt::format("{}: \"runs\" must be a whole number from 1 to {}, not {}", fileName,
                                          kMaxRuns, m["runs"].dump().substr(0, 40)));
    m.erase("shard");
    return m;
}

void readRunLines(std::istream& in, const std::string& fileName, long runCount, std::map<long, json>& runs) {
    std::string l;
    bool tooLong = false;
    for (long n = 1; nextLine(in, l, kMaxRunLineBytes, tooLong); ++n) {
        auto refuse = [&](const std::string& what) {
            return DispersionError(fmt::format("{}:{}: {}", fileName, n, what));
        };
        if (tooLong) throw refuse(fmt::format("line longer than {} bytes", kMaxRunLineBytes));
        if (l.empty()) continue;
        json j = json::parse(l, nullptr, false);
        if (!j.is_object()) throw refuse("not a run line (a JSON object)");
        const auto k = wholeIn(at(j, {"run"}), 0, runCount - 1);
        if (!k) throw refuse(fmt::format("\"run\" must be a whole number from 0 to {} (campaign.json runs {})",
                                         runCount - 1, runCount));
        if (!wholeIn(at(j, {"exit_status"}), 0, 255)) throw refuse("\"exit_status\" must be a whole number from 0 to 255");
        if (j.contains("seed") && !j["seed"].is_string()) throw refuse("\"seed\" must be a string");
        for (const Figure_& f : kFigures) {
            const json x = at(j, {f.key});
            if (!x.is_null() && !(x.is_number() && std::isfinite(x.get<double>()) && std::abs(x.get<double>()) <= 1e15))
                throw refuse(fmt::format("\"{}\" must be a number within +-1e15 or null", f.key));
        }
        if (j.contains("dispersion") && !j["dispersion"].is_null() && !j["dispersion"].is_object())
            throw refuse("\"dispersion\" must be an object or null");
        if (!runs.emplace(*k, std::move(j)).second) throw refuse(fmt::format("run {} given twice", *k));
    }
}

int mergeCampaign(const std::vector<fs::path>& dirs, const fs::path& outDir, bool plots, std::ostream& out,
                  std::ostream& err) {
    try {
        json meta;
        std::map<long, json> all;
        for (const fs::path& d : dirs) {
            const fs::path metaPath = d / "campaign.json", runsPath = d / "runs.jsonl";
            std::error_code ec;
            const std::uintmax_t size = fs::file_size(metaPath, ec);
            if (ec) throw DispersionError(fmt::format("{}: cannot read the file ({})", metaPath.string(), ec.message()));
            if (size > kMaxMetaBytes)
                throw DispersionError(fmt::format("{}: larger than {} bytes", metaPath.string(), kMaxMetaBytes));
            const json m = readShardMeta(readText(metaPath), metaPath.string());
            if (meta.is_null()) meta = m;
            else if (m != meta)
                throw DispersionError(fmt::format("{}: a different campaign (scenario, seed, runs, dispersions or "
                                                  "options) than {}",
                                                  metaPath.string(), (dirs.front() / "campaign.json").string()));
            std::ifstream in(runsPath, std::ios::binary);
            if (!in) throw DispersionError(fmt::format("{}: cannot read the file", runsPath.string()));
            readRunLines(in, runsPath.string(), meta["runs"].get<long>(), all);
        }
        if (meta.is_null()) throw DispersionError("merge: no folders");
        const long runs = meta["runs"].get<long>();
        // Every run is within 0..runs-1 and there once: missing ones are the rest.
        if (static_cast<long>(all.size()) != runs) {
            long first = 0;
            for (const auto& entry : all) {
                if (entry.first != first) break;
                ++first;
            }
            throw DispersionError(fmt::format("merge: {} of the {} runs (campaign.json runs) are missing, the first "
                                              "run {}; every run 0 to {} must be in one of the folders' runs.jsonl",
                                              runs - static_cast<long>(all.size()), runs, first, runs - 1));
        }
        meta["shard"] = "0/1";
        fs::create_directories(outDir);
        std::vector<json> lines;
        for (auto& [k, j] : all) lines.push_back(std::move(j));
        return finish(lines, meta, outDir, plots, false, out, err);
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return exitcode::badInput;
    }
}

}  // namespace karvo::runner::campaign
