// The campaign's runs: each flown in a forked worker process, in a folder of
// its own inside the campaign's scratch folder, its line sent back by pipe.
#include <fmt/format.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
    const RunDispersion d = drawDispersion(s.plan, seed);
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

volatile std::sig_atomic_t gStopSignal = 0;
struct sigaction gOldInt {}, gOldTerm {};

extern "C" void onStopSignal(int sig) { gStopSignal = sig; }

// SIGINT and SIGTERM held back (they arrive only while the campaign waits
// for its workers, see flyAll), or let through again.
void blockStopSignals(int how, sigset_t* old = nullptr) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(how, &set, old);
}

// A run in a worker: its scenario and overlay in a folder of its own inside
// the campaign's scratch folder, removed after the run; the scenario's save
// events, if any, write into `saves` (made by the campaign; the worker's
// working folder).
json flyWorkerRun(const Setup& s, long k, const std::optional<fs::path>& saves) {
    const fs::path dir = s.scratch / fmt::format("run-{}", k);
    std::error_code ec;
    if (!fs::create_directory(dir, ec) || ec)
        throw std::runtime_error(fmt::format("{}: cannot make the run's folder", dir.string()));
    if (saves && chdir(saves->c_str()) != 0)
        throw std::runtime_error(fmt::format("{}: cannot work in the folder", saves->string()));
    json line = flyRun(s, k, dir, false);
    fs::remove_all(dir, ec);
    return line;
}

// Whether the campaign itself has been sent `sig` as a stop signal (taken,
// or still held back until the wait): a worker killed by it went with the
// campaign's process group, its run unfinished.
bool stoppedBy(int sig) {
    if (sig != SIGINT && sig != SIGTERM) return false;
    if (stopSignal() != 0) return true;
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, sig) == 1;
}

struct Child {
    pid_t pid;
    int fd;
    long run;
    std::string data;
    std::chrono::steady_clock::time_point start;
    std::optional<fs::path> saves;  // the run's save folder, when the campaign made it
};

// The body of a worker process: flies run k, writes its line to `fd`, exits.
[[noreturn]] void workerMain(const Setup& s, long k, const std::optional<fs::path>& saves, int fd) {
    std::string text;
    try {
        text = flyWorkerRun(s, k, saves).dump() + '\n';
    } catch (const std::exception& e) {
        json line = blankLine(k, s.o.seed);
        line["message"] = e.what();
        text = line.dump() + '\n';
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w <= 0) _exit(1);
        done += static_cast<std::size_t>(w);
    }
    _exit(0);
}

}  // namespace

StopOnSignals::StopOnSignals() {
    gStopSignal = 0;
    struct sigaction a {};
    a.sa_handler = onStopSignal;
    sigemptyset(&a.sa_mask);
    a.sa_flags = 0;  // no SA_RESTART: the wait for the workers returns at once
    sigaction(SIGINT, &a, &gOldInt);
    sigaction(SIGTERM, &a, &gOldTerm);
}

StopOnSignals::~StopOnSignals() {
    sigaction(SIGINT, &gOldInt, nullptr);
    sigaction(SIGTERM, &gOldTerm, nullptr);
}

int stopSignal() { return gStopSignal; }

bool flyAll(const Setup& s, const std::vector<long>& runs, int jobs, const std::function<void(long, json)>& onLine,
            std::map<long, double>& wall, std::ostream& err) {
    std::vector<Child> active;
    std::size_t next = 0, done = 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto lastProgress = t0;
    std::cout.flush();
    std::cerr.flush();
    // The stop signals reach this process only inside ppoll() below, so that
    // one never slips in between a test of the flag and the wait.
    sigset_t waitMask;
    blockStopSignals(SIG_BLOCK, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    // Workers still flying are killed, their save folders (made by this
    // campaign) removed; the scratch folder is the caller's to remove.
    auto stopAll = [&] {
        for (Child& c : active) kill(c.pid, SIGKILL);
        for (Child& c : active) {
            close(c.fd);
            int status = 0;
            while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
            }
            std::error_code ec;
            if (c.saves) fs::remove_all(*c.saves, ec);
        }
        active.clear();
        blockStopSignals(SIG_UNBLOCK);
    };
    try {
        while (next < runs.size() || !active.empty()) {
            if (stopSignal() != 0) {
                stopAll();
                return false;
            }
            while (next < runs.size() && static_cast<int>(active.size()) < jobs) {
                const long k = runs[next++];
                // The run's save folder: made here, so that a run stopped
                // half-way can have what it saved removed.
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
                        ++done;
                        onLine(k, std::move(line));
                        continue;
                    }
                }
                int p[2];
                if (pipe(p) != 0) throw std::runtime_error("cannot make a pipe");
                const pid_t pid = fork();
                if (pid < 0) throw std::runtime_error("cannot fork a worker");
                if (pid == 0) {
                    signal(SIGINT, SIG_DFL);
                    signal(SIGTERM, SIG_DFL);
                    blockStopSignals(SIG_UNBLOCK);
                    close(p[0]);
                    workerMain(s, k, saves, p[1]);
                }
                close(p[1]);
                active.push_back({pid, p[0], k, {}, std::chrono::steady_clock::now(),
                                  madeSaves ? saves : std::optional<fs::path>()});
            }
            if (active.empty()) continue;
            std::vector<pollfd> fds;
            for (const Child& c : active) fds.push_back({c.fd, POLLIN, 0});
            const timespec second{1, 0};
            if (ppoll(fds.data(), fds.size(), &second, &waitMask) < 0) {
                if (errno == EINTR) continue;
                throw std::runtime_error("poll failed");
            }
            for (std::size_t i = fds.size(); i-- > 0;) {
                if (fds[i].revents == 0) continue;
                Child& c = active[i];
                char buf[65536];
                const ssize_t n = read(c.fd, buf, sizeof buf);
                if (n > 0) {
                    c.data.append(buf, static_cast<std::size_t>(n));
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                close(c.fd);
                int status = 0;
                while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
                }
                json line = json::parse(c.data, nullptr, false);
                if ((line.is_discarded() || !line.is_object()) && WIFSIGNALED(status) && stoppedBy(WTERMSIG(status))) {
                    // Not a run's end but the campaign's: left for the next
                    // campaign, as the runs still flying are.
                    std::error_code ec;
                    if (c.saves) fs::remove_all(*c.saves, ec);
                    active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
                    stopAll();
                    return false;
                }
                wall[c.run] = std::chrono::duration<double>(std::chrono::steady_clock::now() - c.start).count();
                if (line.is_discarded() || !line.is_object()) {
                    const std::string why = WIFSIGNALED(status)
                                                ? fmt::format("worker killed by signal {}", WTERMSIG(status))
                                                : fmt::format("worker ended with status {}", WEXITSTATUS(status));
                    line = blankLine(c.run, s.o.seed);
                    line["message"] = why;
                }
                std::error_code ec;
                if (c.saves && fs::is_empty(*c.saves, ec)) fs::remove(*c.saves, ec);
                const long run = c.run;
                active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
                ++done;
                onLine(run, std::move(line));
            }
            const auto now = std::chrono::steady_clock::now();
            if (!s.o.quiet && (now - lastProgress > std::chrono::seconds(2) || (next == runs.size() && active.empty()))) {
                lastProgress = now;
                const double el = std::chrono::duration<double>(now - t0).count();
                err << fmt::format("campaign: {}/{} runs, {:.1f} runs/s, {:.0f} s\n", done, runs.size(),
                                   el > 0 ? static_cast<double>(done) / el : 0.0, el);
            }
        }
    } catch (...) {
        stopAll();
        throw;
    }
    blockStopSignals(SIG_UNBLOCK);
    return true;
}

}  // namespace karvo::runner::campaign::detail
