// The campaign's runs: each flown in a forked worker process, in a folder of
// its own inside the campaign's scratch folder, its line sent back by pipe.
#include <fmt/format.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <numbers>
#include <sstream>

#include "karvohost/ClassConfig.h"
#include "mission/CalendarClock.h"
#include "mission/MissionRunner.h"
#include "studies/CampaignInternal.h"

namespace karvo::runner::campaign::detail {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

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

namespace {

// Text with every occurrence of `prefix` taken out: messages name the run's
// scenario as "Karvo-Lunar.scn:59", not by the run folder it was flown from,
// so that a run's line is the same wherever it was flown.
std::string withoutPrefix(std::string text, const std::string& prefix) {
    if (prefix.empty()) return text;
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
        text.erase(at, prefix.size());
    return text;
}

}  // namespace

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

namespace {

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

}  // namespace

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
}  // namespace karvo::runner::campaign::detail
