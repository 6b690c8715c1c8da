/*
 * Runs a dispersion campaign. runCampaign checks the options and reads the scenario and dispersion
 * file once into a Setup, then flyAll forks up to `jobs` workers at a time. Each worker runs
 * flyRun: it draws its run's dispersion from a per-run seed, writes a dispersed scenario (and,
 * when the payload mass moves, an add-on overlay) into its own work folder, flies it with
 * flyMission and sends one JSON line back through a pipe. The parent collects the lines by run
 * number and times each worker, and finish writes runs.jsonl, campaign.json, summary.json and the
 * plots. mergeCampaign checks that shard folders form one complete campaign and then goes through
 * the same finish.
 */
#include "Campaign.h"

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

#include "CalendarClock.h"
#include "CampaignDispersion.h"
#include "MissionRunner.h"
#include "PlotCanvas.h"
#include "karvohost/ClassConfig.h"

namespace karvo::runner::campaign {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Written into campaign.json; mergeCampaign refuses any folder whose campaign.json carries a
// different format string.
constexpr const char* kFormat = "karvo-campaign 1";
// Upper bound for --runs, checked in runCampaign before anything is read.
constexpr long kMaxRuns = 100000000L;

// The figures the summary and the plots show, from a run line.
struct Figure_ {
    const char* key;
    const char* label;
};
// Each key names both a field of a run line (filled in flyRun) and an entry under the summary's
// "figures". The order sets the rows of the printed table and the panels of the histogram figure;
// eight entries fill its 4 x 2 grid.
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
// summarise turns these into keys with "{:g}": 1 becomes "p1", 50 becomes "p50", and so on.
constexpr double kPercentiles[] = {1, 5, 50, 95, 99};

// Walks nested object keys and returns a copy of the value it reaches. It returns JSON null as
// soon as a level is not an object or lacks the key, so a report without a section gives a null
// field instead of an exception. Example: at(rep, {"burn", "cut_by"}) with no "burn" in rep gives
// null.
json at(const json& j, std::initializer_list<const char*> path) {
    const json* p = &j;
    for (const char* k : path) {
        if (!p->is_object() || !p->contains(k)) return nullptr;
        p = &(*p)[k];
    }
    return *p;
}

// The values drawn for one run, stored in its line. A frame length the dispersion did not set is
// stored as null, and the run then flies with the campaign's --frame-length.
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

// Goes into campaign.json. mergeCampaign compares whole campaign.json objects, so every field
// written here must match between shards.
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

// Reads the whole file in binary mode so its bytes are unchanged. A missing or unreadable file
// throws DispersionError, which the callers report as bad input.
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw DispersionError(fmt::format("{}: cannot read the file", p.string()));
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream state is checked after close(), so a failure while flushing also counts. The
// runtime_error this throws is mapped to writeFailed by finish and runCampaign.
void writeText(const fs::path& p, const std::string& text) {
    std::ofstream o(p, std::ios::binary);
    o << text;
    o.close();
    if (!o) throw std::runtime_error(fmt::format("{}: cannot write the file", p.string()));
}

// An add-on folder like `addon` whose payload class file has its Mass moved:
// the other entries are symbolic links to the originals (the folders on the
// way to a class file in a sub-folder of Config/Vessels are made anew).
fs::path payloadOverlay(const fs::path& addon, const fs::path& dir, const std::string& payloadClassName, double addKg) {
    // Builds the overlay in `dir`: only Config/Vessels is real, and everything else points back to
    // `addon` by absolute path. The result is used as the run's add-on folder.
    const fs::path vessels = addon / "Config" / "Vessels";
    // A payload class with no class file under the add-on stops the run with a DispersionError
    // naming Config/Vessels.
    const std::optional<fs::path> file = host::findClassConfig(addon, payloadClassName);
    if (!file)
        throw DispersionError(
            fmt::format("{}: no class file for the payload's class '{}'", vessels.string(), payloadClassName));
    // Every top-level entry except Config is linked as it stands, so Meshes, Modules and the rest
    // look unchanged to the run.
    fs::create_directories(dir / "Config" / "Vessels");
    for (const auto& e : fs::directory_iterator(addon))
        if (e.path().filename() != "Config") fs::create_directory_symlink(fs::absolute(e.path()), dir / e.path().filename());
    // The class file's path under Config/Vessels, taken part by part. Example:
    // Config/Vessels/Sub/Payload.cfg gives the parts "Sub" and "Payload.cfg".
    const fs::path rel = file->lexically_relative(vessels);
    fs::path from = vessels, to = dir / "Config" / "Vessels";
    // At each level, every sibling of the part on the path is linked. That part becomes a real
    // folder that the loop then enters, or, at the last part, a written copy of the class file. In
    // the example above, the entries of Vessels other than Sub are linked, Sub is created, and the
    // entries of Sub other than Payload.cfg are linked.
    for (auto part = rel.begin(); part != rel.end(); ++part) {
        const bool last = std::next(part) == rel.end();
        for (const auto& e : fs::directory_iterator(from)) {
            const fs::path target = to / e.path().filename();
            if (e.path().filename() != *part)
                e.is_directory() ? fs::create_directory_symlink(fs::absolute(e.path()), target)
                                 : fs::create_symlink(fs::absolute(e.path()), target);
        }
        if (last) {
            // adjustClassMass rewrites the class text with addKg, the payload mass offset drawn
            // for this run; the file name is passed along for its messages.
            writeText(to / *part, adjustClassMass(readText(*file), file->string(), addKg));
        } else {
            fs::create_directory(to / *part);
            from /= *part;
            to /= *part;
        }
    }
    return dir;
}

// Built once in runCampaign before any fork. Each worker gets it through fork and only reads it.
struct Setup {
    CampaignOptions o;
    fs::path scenarioPath;
    std::string scenarioText;
    DispersionSpec spec;
    json meta;
};

// Flies run k (in the calling process) and returns its line.
json flyRun(const Setup& s, long k, bool keepFiles) {
    // The run seed depends only on the campaign seed and the run index. A given run therefore
    // draws the same dispersion whatever --jobs or --shard is.
    const std::uint64_t seed = runSeed(s.o.seed, static_cast<std::uint64_t>(k));
    const RunDispersion d = drawDispersion(s.spec, seed);
    // The low 32 bits of the run seed serve both as the module's seed (r.seed) and as the calendar
    // clock. They are recorded as module_seed.
    const auto calendar = static_cast<std::uint32_t>(seed & 0xffffffffULL);
    json line;
    line["run"] = k;
    // Stored as a string so that the full 64-bit value stays exact, also for readers that hold
    // JSON numbers as doubles.
    line["seed"] = std::to_string(seed);
    line["module_seed"] = calendar;
    line["dispersion"] = dispersionJson(d);

    const fs::path dir = s.o.outDir / "work" / fmt::format("run-{}", k);
    std::error_code ec;
    // Clears anything left from an earlier run of the same index. Errors are ignored through ec,
    // since the folder may not exist.
    fs::remove_all(dir, ec);
    RunOptions r;
    std::ostringstream out, err;
    // Any exception while preparing the run yields a badInput line with the message and no report
    // figures; the mission is not flown.
    try {
        fs::create_directories(dir);
        r.scenario = dir / s.scenarioPath.filename();
        writeText(r.scenario, applyToScenario(s.scenarioText, s.scenarioPath.string(), d));
        r.addonDir = s.o.addonDir;
        // The overlay is built only when the payload mass moves; an offset of zero flies with the
        // campaign's own add-on folder.
        if (d.payload_mass_kg != 0.0) {
            const std::string cls = payloadClass(s.scenarioText);
            if (cls.empty())
                throw DispersionError(fmt::format("{}: no payload named by a Karvo vessel", s.scenarioPath.string()));
            r.addonDir = payloadOverlay(s.o.addonDir, dir / "addon", cls, d.payload_mass_kg);
        }
        // A frame length drawn from the dispersion file takes precedence over --frame-length.
        r.frameLength = d.frame_length_s.value_or(s.o.frameLength);
        r.generation = s.o.generation;
        r.maxTime = s.o.maxTime;
        r.quiet = true;
        r.terminal = false;
        r.seed = calendar;
        // The misalignments are drawn in degrees and passed in radians. Example: 0.5 deg becomes
        // about 0.00873.
        constexpr double kDeg = std::numbers::pi / 180.0;
        r.thrusterDispersion = host::WorldOptions::ThrusterDispersion{
            "Karvo", d.thrust_scale, d.isp_scale, d.misalignment_pitch_deg * kDeg, d.misalignment_yaw_deg * kDeg};
        // The calendar clock is process-wide. In a forked worker this only touches that child, but
        // with --only it sets the clock of the calling process.
        setCalendarClock(calendar);
    } catch (const std::exception& e) {
        line["exit_status"] = exitcode::badInput;
        line["message"] = e.what();
        return line;
    }
    // The mission's output goes to local streams. Only the error text is kept, as "message", with
    // trailing newlines removed.
    const RunResult res = flyMission(r, out, err);
    const json& rep = res.report;
    line["exit_status"] = res.exitCode;
    line["stop_reason"] = res.stopReason;
    line["mission_complete"] = res.missionComplete;
    line["failed_verdicts"] = res.failedVerdicts;
    // Each figure comes through at(), so a field missing from the report becomes null. summarise
    // and the plots skip nulls.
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
    std::string msg = err.str();
    while (!msg.empty() && msg.back() == '\n') msg.pop_back();
    line["message"] = msg;
    // The work folder is kept only when keepFiles is set, which is the --only case.
    if (!keepFiles) fs::remove_all(dir, ec);
    return line;
}

// One live worker: its process id, the read end of its pipe, the run index, the bytes read so far,
// and its start time for the wall time.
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
    // The worker pool behind runCampaign. It keeps up to `jobs` children alive, reads each child's
    // line from its pipe, and returns the lines keyed by run. Each child's wall time goes into
    // `wall`.
    std::map<long, json> results;
    std::vector<Child> active;
    std::size_t next = 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto lastProgress = t0;
    // Flushed before any fork so the children do not start out holding a copy of unwritten parent
    // output.
    std::cout.flush();
    std::cerr.flush();
    // Continues while runs remain to be started or workers remain to be read.
    while (next < runs.size() || !active.empty()) {
        // Tops the pool up to `jobs` children before each poll.
        while (next < runs.size() && static_cast<int>(active.size()) < jobs) {
            int p[2];
            if (pipe(p) != 0) throw std::runtime_error("cannot make a pipe");
            const long k = runs[next++];
            const pid_t pid = fork();
            if (pid < 0) throw std::runtime_error("cannot fork a worker");
            // Child side: it flies the run, writes its line and leaves with _exit, so no
            // destructors or exit handlers of the parent's state run in the child. An exception
            // becomes an internal-fault line for the run.
            if (pid == 0) {
                close(p[0]);
                std::string text;
                try {
                    text = flyRun(s, k, false).dump() + '\n';
                } catch (const std::exception& e) {
                    text = json{{"run", k}, {"exit_status", exitcode::internal}, {"message", e.what()}}.dump() + '\n';
                }
                std::size_t done = 0;
                // Loops over partial writes. A failed write ends the child with status 1, and the
                // parent then reports it from the exit status.
                while (done < text.size()) {
                    const ssize_t w = write(p[1], text.data() + done, text.size() - done);
                    if (w <= 0) _exit(1);
                    done += static_cast<std::size_t>(w);
                }
                _exit(0);
            }
            // The parent closes its copy of the write end, so read() returns 0 once the child has
            // exited.
            close(p[1]);
            active.push_back({pid, p[0], k, {}, std::chrono::steady_clock::now()});
        }
        std::vector<pollfd> fds;
        for (const Child& c : active) fds.push_back({c.fd, POLLIN, 0});
        // The one-second timeout lets the progress line print even when no worker finishes. EINTR
        // is not an error.
        if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
        // Walks backwards so that erasing active[i] does not shift entries still to be visited.
        // fds[i] and active[i] refer to the same child.
        for (std::size_t i = fds.size(); i-- > 0;) {
            if (fds[i].revents == 0) continue;
            Child& c = active[i];
            char buf[65536];
            // Data is appended and the child stays active. A read of 0 (end of pipe) or an error
            // closes the child out.
            const ssize_t n = read(c.fd, buf, sizeof buf);
            if (n > 0) {
                c.data.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            close(c.fd);
            int status = 0;
            // Reaps the child. Its status is used only when its line cannot be parsed.
            waitpid(c.pid, &status, 0);
            wall[c.run] = std::chrono::duration<double>(std::chrono::steady_clock::now() - c.start).count();
            // Parses without throwing; truncated or empty output comes back as a discarded value.
            json line = json::parse(c.data, nullptr, false);
            if (line.is_discarded() || !line.is_object()) {
                // Example: a worker killed with SIGKILL gives "worker killed by signal 9"; one
                // that exited 1 after a failed write gives "worker ended with status 1".
                const std::string why = WIFSIGNALED(status) ? fmt::format("worker killed by signal {}", WTERMSIG(status))
                                                            : fmt::format("worker ended with status {}", WEXITSTATUS(status));
                // The seed is recomputed so that the line still identifies the run.
                line = json{{"run", c.run}, {"seed", std::to_string(runSeed(s.o.seed, static_cast<std::uint64_t>(c.run)))},
                            {"exit_status", exitcode::internal}, {"message", why}};
            }
            results[c.run] = std::move(line);
            active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
        }
        const auto now = std::chrono::steady_clock::now();
        // Progress is printed at most every two seconds, plus once when everything has finished.
        if (!s.o.quiet && (now - lastProgress > std::chrono::seconds(2) || (next == runs.size() && active.empty()))) {
            lastProgress = now;
            const double el = std::chrono::duration<double>(now - t0).count();
            err << fmt::format("campaign: {}/{} runs, {:.1f} runs/s, {:.0f} s\n", results.size(), runs.size(),
                               el > 0 ? static_cast<double>(results.size()) / el : 0.0, el);
        }
    }
    return results;
}

// Four significant digits for numbers, for example 0.123456 gives "0.1235". Null or any other
// non-number prints "-".
std::string fmtValue(const json& v) { return v.is_number() ? fmt::format("{:.4g}", v.get<double>()) : "-"; }

// Prints the table from a summarise result. min and max are read through at() because they are
// null when no run had the figure; such rows print "-" and "null".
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
    // Writes histograms.png, one panel per figure, and apoapsis_error_vs_dispersions.png, one
    // scatter panel per dispersed quantity, into `dir`.
    fs::create_directories(dir);
    // Collects the numeric values `get` picks from each run line; nulls and other non-numbers are
    // skipped.
    auto values = [&](const std::function<json(const json&)>& get) {
        std::vector<double> v;
        for (const json& r : runs)
            if (const json x = get(r); x.is_number()) v.push_back(x.get<double>());
        return v;
    };
    {
        constexpr int cols = 4;
        Figure fig(1600, 800, "Campaign: distributions");
        int i = 0;
        for (const Figure_& f : kFigures) {
            const std::vector<double> v = values([&](const json& r) { return at(r, {f.key}); });
            // Panel i sits at column i % 4 and row i / 4, each 400 x 385 px, below a 30 px band at
            // the top. Example: i = 5 is placed at x 400, y 415.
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
            // A range of zero width is widened by 0.5 on each side so the bins have width.
            // Example: all values 3.0 give the range 2.5 to 3.5.
            if (!(b > a)) a -= 0.5, b += 0.5;
            // The square root of the count, rounded down and kept within 5..50. Example: 100 runs
            // give 10 bins, 9 runs give 5, and 10000 runs give 50.
            const int bins = std::clamp(static_cast<int>(std::sqrt(static_cast<double>(v.size()))), 5, 50);
            std::vector<double> count(static_cast<std::size_t>(bins), 0.0);
            for (double x : v)
                ++count[std::min(static_cast<std::size_t>((x - a) / (b - a) * bins), count.size() - 1)];
            // Ten per cent of headroom above the tallest bin.
            p.setRange(a, b, 0, *std::max_element(count.begin(), count.end()) * 1.1);
            p.drawFrame();
            std::vector<double> xs, ys;
            for (int k = 0; k < bins; ++k) {
                const double x0 = a + (b - a) * k / bins, x1 = a + (b - a) * (k + 1) / bins;
                const double c = count[static_cast<std::size_t>(k)];
                // Each bin becomes up, across and down, so the whole histogram draws as one
                // polyline along the x axis.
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
        // The twelve dispersed quantities. Position and velocity components 0, 1 and 2 are
        // labelled radial, along-track and cross-track.
        const Axis axes[] = {
            {"radial position, m", [](const json& r) { return at(r, {"dispersion", "position_m"})[0]; }},
            {"along-track position, m", [](const json& r) { return at(r, {"dispersion", "position_m"})[1]; }},
            {"cross-track position, m", [](const json& r) { return at(r, {"dispersion", "position_m"})[2]; }},
            {"radial velocity, m/s", [](const json& r) { return at(r, {"dispersion", "velocity_mps"})[0]; }},
            {"along-track velocity, m/s", [](const json& r) { return at(r, {"dispersion", "velocity_mps"})[1]; }},
            {"cross-track velocity, m/s", [](const json& r) { return at(r, {"dispersion", "velocity_mps"})[2]; }},
            {"release time, s", [](const json& r) { return at(r, {"dispersion", "release_time_s"}); }},
            {"thrust scale", [](const json& r) { return at(r, {"dispersion", "thrust_scale"}); }},
            {"Isp scale", [](const json& r) { return at(r, {"dispersion", "isp_scale"}); }},
            {"misalignment pitch, deg", [](const json& r) { return at(r, {"dispersion", "misalignment_pitch_deg"}); }},
            {"misalignment yaw, deg", [](const json& r) { return at(r, {"dispersion", "misalignment_yaw_deg"}); }},
            {"payload mass, kg", [](const json& r) { return at(r, {"dispersion", "payload_mass_kg"}); }},
        };
        constexpr int cols = 4;
        // Twelve panels at four per row make three rows: 30 + 3 x 385 = 1185 px.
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
            // With no points the panel keeps a 0..1 range and shows an empty frame.
            double xa = 0, xb = 1, ya = 0, yb = 1;
            if (!pts.empty()) {
                xa = xb = pts[0].first;
                ya = yb = pts[0].second;
                // The bounding box of the points, widened below in the same way as the histograms
                // when it has zero width.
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
int finish(const std::vector<json>& runs, const json& meta, const fs::path& outDir, bool plots, bool quiet,
           std::ostream& out, std::ostream& err) {
    // Writes a campaign's outputs from run lines already sorted by run and returns completed or
    // writeFailed.
    std::string text;
    for (const json& r : runs) text += r.dump() + '\n';
    // The summary embeds the campaign's meta, so summary.json alone names its scenario, seed and
    // options.
    json sum = summarise(runs);
    sum["campaign"] = meta;
    // Any write or plot failure returns writeFailed, and then nothing is printed.
    try {
        writeText(outDir / "runs.jsonl", text);
        writeText(outDir / "campaign.json", meta.dump(2) + '\n');
        writeText(outDir / "summary.json", sum.dump(2) + '\n');
        if (plots) writePlots(runs, outDir / "plots");
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return exitcode::writeFailed;
    }
    // The table is printed only after every file is written.
    if (!quiet) printSummary(sum, out);
    return exitcode::completed;
}

}  // namespace

// A line without exit_status counts as an internal fault. Only lines whose status equals completed
// count as successes, and success_rate is 0 for no lines.
json summarise(const std::vector<json>& runs) {
    json sum;
    long ok = 0;
    std::map<std::string, long> statuses;
    for (const json& r : runs) {
        const int st = r.value("exit_status", exitcode::internal);
        ok += st == exitcode::completed;
        // Statuses are keyed by their text, since JSON object keys are strings.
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
            // lo and hi point into `runs`. The strict comparisons keep the first line met on ties,
            // which is the lowest run when the lines are sorted.
            if (!lo || x.get<double>() < (*lo)[f.key].get<double>()) lo = &r;
            if (!hi || x.get<double>() > (*hi)[f.key].get<double>()) hi = &r;
        }
        json fj;
        fj["count"] = static_cast<long>(v.size());
        for (double p : kPercentiles) {
            const double q = percentile(v, p);
            // A non-finite percentile is stored as null.
            fj[fmt::format("p{:g}", p)] = std::isfinite(q) ? json(q) : json(nullptr);
        }
        auto worst = [&](const json* r) {
            // Records the extreme value with its run and seed; the seed is "" when the line has
            // none, and the whole entry is null when no run had the figure.
            return r ? json{{"value", (*r)[f.key]}, {"run", (*r)["run"]}, {"seed", r->value("seed", "")}} : json(nullptr);
        };
        fj["min"] = worst(lo);
        fj["max"] = worst(hi);
        sum["figures"][f.key] = fj;
    }
    return sum;
}

// Every check before the first flight returns badInput. After that, a failing pool returns
// internal, and a failing write returns writeFailed.
int runCampaign(const CampaignOptions& o, std::ostream& out, std::ostream& err) {
    Setup s;
    s.o = o;
    try {
        if (o.runs < 1 || o.runs > kMaxRuns) throw DispersionError(fmt::format("--runs must be 1 to {}", kMaxRuns));
        // Example: --shard 2/2 fails, since the index must be below the count.
        if (o.shardCount < 1 || o.shardIndex < 0 || o.shardIndex >= o.shardCount)
            throw DispersionError("--shard i/N needs 0 <= i < N");
        if (o.only && (*o.only < 0 || *o.only >= o.runs)) throw DispersionError("--only K needs 0 <= K < --runs");
        s.scenarioPath = resolveScenarioPath(o.scenario, o.addonDir);
        s.scenarioText = readText(s.scenarioPath);
        // Without --dispersions, Campaigns/default.disp under the add-on folder is used.
        const fs::path disp = o.dispersionFile.value_or(o.addonDir / "Campaigns" / "default.disp");
        s.spec = readDispersionFile(disp.string());
        fs::create_directories(o.outDir);
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return exitcode::badInput;
    }
    // Everything mergeCampaign requires to match between shards. Only "shard" differs, and merge
    // removes it before comparing.
    s.meta = {{"format", kFormat},
              {"scenario", s.scenarioPath.filename().string()},
              {"seed", std::to_string(o.seed)},
              {"runs", o.runs},
              {"dispersions", specJson(s.spec)},
              {"simulator", host::generationName(o.generation)},
              {"frame_length_s", o.frameLength},
              {"max_time_s", o.maxTime},
              {"shard", fmt::format("{}/{}", o.shardIndex, o.shardCount)}};

    // --only flies run K in this process, without forking or shards, and its exit status becomes
    // the command's.
    if (o.only) {
        // One run alone, in this process; its scenario (and add-on overlay)
        // stay in <out>/work/run-K for `fly`.
        const json line = flyRun(s, *o.only, true);
        out << line.dump() << '\n';
        return line.value("exit_status", exitcode::internal);
    }

    std::vector<long> runs;
    // This shard's runs. Example: shard 1/3 of 10 runs gives 1, 4 and 7.
    for (long k = o.shardIndex; k < o.runs; k += o.shardCount) runs.push_back(k);
    // A --jobs of 0 means the number of cores; hardware_concurrency can return 0, so at least one
    // job is used.
    const int jobs = o.jobs > 0 ? o.jobs : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::map<long, double> wall;
    const auto t0 = std::chrono::steady_clock::now();
    std::map<long, json> results;
    try {
        results = flyAll(s, runs, jobs, wall, err);
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return exitcode::internal;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::error_code ec;
    // The per-run work folders go once every worker is done; workers also remove their own.
    fs::remove_all(o.outDir / "work", ec);
    std::vector<json> lines;
    // std::map iterates in run order, so runs.jsonl comes out sorted by run.
    for (auto& [k, j] : results) lines.push_back(std::move(j));
    // Wall times vary from run to run of the same seed, so they stay out of runs.jsonl.
    std::string timing = "run,wall_s\n";
    long slowest = -1;
    // One CSV row per run, in run order, while tracking the run with the longest wall time.
    for (auto [k, w] : wall) {
        timing += fmt::format("{},{:.4f}\n", k, w);
        if (slowest < 0 || w > wall[slowest]) slowest = k;
    }
    try {
        writeText(o.outDir / "timing.csv", timing);
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return exitcode::writeFailed;
    }
    const int rc = finish(lines, s.meta, o.outDir, o.plots, o.quiet, out, err);
    // slowest stays -1 only when no wall time was recorded, and then 0 s is printed for it.
    if (!o.quiet)
        out << fmt::format("wall time {:.1f} s for {} runs on {} jobs ({:.2f} s a run); slowest run {} ({:.2f} s)\n",
                           elapsed, runs.size(), jobs, elapsed / static_cast<double>(runs.size()), slowest,
                           slowest >= 0 ? wall[slowest] : 0.0);
    return rc;
}

// Joins shard folders. Any inconsistency or missing file returns badInput, and the joined campaign
// goes through finish.
int mergeCampaign(const std::vector<fs::path>& dirs, const fs::path& outDir, bool plots, std::ostream& out,
                  std::ostream& err) {
    try {
        json meta;
        std::map<long, json> all;
        for (const fs::path& d : dirs) {
            // Each folder's campaign.json must parse and carry kFormat.
            json m = json::parse(readText(d / "campaign.json"), nullptr, false);
            if (!m.is_object() || m.value("format", "") != kFormat)
                throw DispersionError(fmt::format("{}: not a campaign's campaign.json", (d / "campaign.json").string()));
            // With "shard" removed, the shards of one campaign compare equal. The first folder
            // sets the reference.
            m.erase("shard");
            if (meta.is_null()) meta = m;
            else if (m != meta)
                throw DispersionError(fmt::format("{}: a different campaign (scenario, seed, runs, dispersions or "
                                                  "options) than {}",
                                                  d.string(), dirs.front().string()));
            std::istringstream in(readText(d / "runs.jsonl"));
            std::string l;
            // n counts lines from 1 for error messages; blank lines are skipped.
            for (int n = 1; std::getline(in, l); ++n) {
                if (l.empty()) continue;
                json j = json::parse(l, nullptr, false);
                if (!j.is_object() || !j.contains("run") || !j["run"].is_number_integer())
                    throw DispersionError(fmt::format("{}:{}: not a run line", (d / "runs.jsonl").string(), n));
                const long k = j["run"].get<long>();
                // A run found in two folders, or twice in one, is refused.
                if (!all.emplace(k, std::move(j)).second)
                    throw DispersionError(fmt::format("{}:{}: run {} given twice", (d / "runs.jsonl").string(), n, k));
            }
        }
        if (meta.is_null()) throw DispersionError("merge: no folders");
        const long runs = meta["runs"].get<long>();
        std::vector<long> missing;
        // Every run from 0 to runs - 1 must be present. Example: 10 runs merged from shards 0/2
        // and 1/2 take 0, 2, 4, 6, 8 and 1, 3, 5, 7, 9.
        for (long k = 0; k < runs; ++k)
            if (!all.count(k)) missing.push_back(k);
        if (!missing.empty())
            throw DispersionError(fmt::format("merge: {} runs missing (first {})", missing.size(), missing.front()));
        // The map is ordered, so its last key is the highest run.
        if (all.rbegin()->first >= runs) throw DispersionError(fmt::format("merge: run {} beyond --runs", all.rbegin()->first));
        // The merged campaign is marked as a single whole shard.
        meta["shard"] = "0/1";
        fs::create_directories(outDir);
        std::vector<json> lines;
        for (auto& [k, j] : all) lines.push_back(std::move(j));
        // quiet is false here, so a merge always prints the summary table.
        return finish(lines, meta, outDir, plots, false, out, err);
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return exitcode::badInput;
    }
}

}  // namespace karvo::runner::campaign
