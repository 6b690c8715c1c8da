// Planning and running a campaign: options checked, the scenario and the
// dispersions read, the scratch folder, the runs handed to the workers
// (CampaignWorkers.cpp) and the results written (CampaignSummary.cpp).
#include "studies/Campaign.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "mission/EventScript.h"
#include "karvohost/ValueBounds.h"
#include "karvohost/WholeFile.h"
#include "mission/MissionRunner.h"
#include "studies/CampaignInternal.h"

namespace karvo::runner::campaign {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace detail;

namespace detail {

std::string readText(const fs::path& p) {
    host::bounds::FileText file = host::bounds::readBoundedFile(p);
    if (!file.error.empty()) throw DispersionError(fmt::format("{}: {}", p.string(), file.error));
    return std::move(file.content);
}

void writeText(const fs::path& p, std::string_view text) {
    if (std::string why = host::files::writeWholeFile(p, text); !why.empty())
        throw std::runtime_error(fmt::format("{}: {}", p.string(), why));
}

OutputLock::OutputLock(const fs::path& outDir, const std::string& what) : path_(outDir / ".karvo-campaign.lock") {
    // A lock file removed (by its holder, at its end) between our open and
    // our flock is not the one in the folder: then take the new one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
        if (fd < 0)
            throw std::runtime_error(fmt::format("{}: the campaign's lock file cannot be opened ({})", path_.string(),
                                                 errno == ELOOP ? "a symbolic link, not followed" : std::strerror(errno)));
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw std::runtime_error(fmt::format("{}: the campaign's lock file is not a plain file", path_.string()));
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            char holder[256] = {};
            const ssize_t n = ::pread(fd, holder, sizeof holder - 1, 0);
            ::close(fd);
            if (why != EWOULDBLOCK)
                throw std::runtime_error(fmt::format("{}: cannot lock ({})", path_.string(), std::strerror(why)));
            std::string h(holder, n > 0 ? static_cast<std::size_t>(n) : 0);
            while (!h.empty() && (h.back() == '\n' || h.back() == '\0')) h.pop_back();
            for (char& c : h)
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
            throw OutputBusy(fmt::format("{}: in use by another campaign ({}; {}); wait for it to end or choose another "
                                         "--out",
                                         outDir.string(), h.empty() ? "a process" : "process " + h, path_.string()));
        }
        struct stat now {};
        if (::lstat(path_.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
            ::close(fd);
            continue;
        }
        const std::string text = fmt::format("{}: {}\n", getpid(), what);
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
            ::close(fd);
            throw std::runtime_error(fmt::format("{}: cannot be written ({})", path_.string(), std::strerror(errno)));
        }
        fd_ = fd;
        return;
    }
    throw std::runtime_error(fmt::format("{}: cannot lock (it keeps being replaced)", path_.string()));
}

OutputLock::~OutputLock() {
    // Removed while still held: whoever opens it next makes a new one.
    ::unlink(path_.c_str());
    ::close(fd_);
}

}  // namespace detail

namespace {

json dispersionPlanJson(const DispersionPlan& s) {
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

constexpr const char* kScratchPrefix = ".karvo-campaign-scratch-";
constexpr const char* kOwnerFile = ".owner";

// The campaign's scratch folder inside the output folder: a new one with a
// name of its own, never one that is there already (nor a link), marked as
// this process's by its owner file (so that a later campaign can tell it
// from anything else once this process is gone).
fs::path makeScratch(const fs::path& outDir) {
    for (int i = 0; i < 1000; ++i) {
        const fs::path p = outDir / (i == 0 ? fmt::format("{}{}", kScratchPrefix, getpid())
                                            : fmt::format("{}{}-{}", kScratchPrefix, getpid(), i));
        std::error_code ec;
        if (fs::exists(fs::symlink_status(p, ec))) continue;
        if (fs::create_directory(p, ec) && !ec) {
            writeText(p / kOwnerFile, fmt::format("karvo-campaign {}\n", getpid()));
            return p;
        }
    }
    throw std::runtime_error(fmt::format("{}: cannot make a scratch folder of the campaign's own", outDir.string()));
}

bool processGone(long long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// What campaigns that are no longer running left in the output folder (the
// caller holds its lock): scratch folders whose owner file names a process
// that is gone, and temporary files of outputs whose writer is gone. Nothing
// else is touched; no link is followed.
void removeLeftovers(const fs::path& outDir) {
    std::error_code ec;
    auto temporaries = [&](const fs::path& dir) {
        if (fs::symlink_status(dir, ec).type() != fs::file_type::directory) return;
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            std::int64_t pid = 0;
            if (host::files::isTemporaryName(e.path().filename().string(), pid) &&
                e.symlink_status(ec).type() == fs::file_type::regular && processGone(pid))
                fs::remove(e.path(), ec);
        }
    };
    for (const auto& e : fs::directory_iterator(outDir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(kScratchPrefix, 0) != 0 || e.symlink_status(ec).type() != fs::file_type::directory) continue;
        const fs::path owner = e.path() / kOwnerFile;
        if (fs::symlink_status(owner, ec).type() != fs::file_type::regular) continue;
        host::bounds::FileText text = host::bounds::readBoundedFile(owner);
        long long pid = 0;
        char tail = 0;
        if (!text.error.empty() || std::sscanf(text.content.c_str(), "karvo-campaign %lld%c", &pid, &tail) != 2 ||
            tail != '\n')
            continue;
        const std::string rest = name.substr(std::strlen(kScratchPrefix));
        if ((rest != std::to_string(pid) && rest.rfind(std::to_string(pid) + "-", 0) != 0) || !processGone(pid)) continue;
        fs::remove_all(e.path(), ec);
    }
    temporaries(outDir);
    temporaries(outDir / "plots");
}

// Whether the campaign.json in `outDir` is this campaign's (its options,
// whether complete or not), and whether it says it is complete.
struct Earlier {
    bool same = false;
    bool complete = false;
};
Earlier earlierCampaign(const fs::path& outDir, const json& meta) {
    const fs::path p = outDir / "campaign.json";
    std::error_code ec;
    if (fs::symlink_status(p, ec).type() != fs::file_type::regular) return {};
    host::bounds::FileText text = host::bounds::readBoundedFile(p);
    if (!text.error.empty()) return {};
    json m = json::parse(text.content, nullptr, false);
    if (!m.is_object()) return {};
    const json complete = at(m, {"complete"});
    m.erase("complete");
    json mine = meta;
    mine.erase("complete");
    return {m == mine, complete.is_boolean() && complete.get<bool>()};
}

// The lines of an interrupted campaign's runs.jsonl (as checked by merge;
// a last line cut short by a stop is dropped: its run is flown again).
std::map<long, json> finishedRuns(const fs::path& outDir, const Setup& s) {
    std::map<long, json> done;
    const fs::path p = outDir / "runs.jsonl";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) return done;
    if (fs::symlink_status(p, ec).type() != fs::file_type::regular)
        throw DispersionError(fmt::format("{}: not a plain file (a link is not followed)", p.string()));
    std::string text = readText(p);
    if (const auto end = text.rfind('\n'); end == std::string::npos) text.clear();
    else text.resize(end + 1);
    std::istringstream in(text);
    readRunLines(in, p.string(), s.o.runs, done);
    for (const auto& [k, line] : done)
        if (k % s.o.shardCount != s.o.shardIndex)
            throw DispersionError(fmt::format("{}: run {} is not one of shard {}/{}", p.string(), k, s.o.shardIndex,
                                              s.o.shardCount));
    return done;
}

// The files of an earlier, different campaign that the new one will write
// again, removed at its start so that an interrupted campaign never leaves
// another's plots beside its own runs (plain files only, under their own
// names).
void removeEarlierPlots(const fs::path& outDir) {
    std::error_code ec;
    const fs::path plots = outDir / "plots";
    if (fs::symlink_status(plots, ec).type() != fs::file_type::directory) return;
    for (const char* f : {"histograms.png", "apoapsis_error_vs_dispersions.png"})
        if (fs::symlink_status(plots / f, ec).type() == fs::file_type::regular) fs::remove(plots / f, ec);
}

// runs.jsonl while the campaign flies: each run's line appended whole as
// the run ends (in the order the runs end), never through a link.
class RunLog {
public:
    RunLog(fs::path path, const std::string& start) : path_(std::move(path)) {
        writeText(path_, start);
        fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
            throw std::runtime_error(fmt::format("{}: cannot be opened to add lines ({})", path_.string(),
                                                 fd_ < 0 ? std::strerror(errno) : "not a plain file"));
    }
    ~RunLog() { close(); }
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    void append(const std::string& line) {
        const off_t before = ::lseek(fd_, 0, SEEK_END);
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t w = ::write(fd_, line.data() + done, line.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                const int why = w < 0 ? errno : ENOSPC;
                // No half line: the file is cut back to its last whole one.
                if (before >= 0 && ::ftruncate(fd_, before) != 0) {
                }
                throw std::runtime_error(fmt::format("{}: cannot be written ({})", path_.string(), std::strerror(why)));
            }
            done += static_cast<std::size_t>(w);
        }
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    fs::path path_;
    int fd_ = -1;
};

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
        s.plan = readDispersionFile(disp.string());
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
              {"dispersions", dispersionPlanJson(s.plan)},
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
        const int status = line.value("exit_status", exitcode::internal);
        if (!o.quiet) {
            if (status == exitcode::writeFailed)
                err << fmt::format("run {}: not all of its files could be written (see above); {} holds only those put "
                                   "in place whole\n",
                                   *o.only, dir.string());
            else
                err << fmt::format("run {}: report, telemetry, plots and its scenario in {}\n", *o.only, dir.string());
        }
        return status;
    }

    std::optional<OutputLock> lock;
    try {
        lock.emplace(s.o.outDir, fmt::format("campaign {}, seed {}, {} runs, shard {}/{}", s.scenarioPath.filename().string(),
                                             o.seed, o.runs, o.shardIndex, o.shardCount));
    } catch (const OutputBusy& e) {
        err << e.what() << '\n';
        return exitcode::badInput;
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return exitcode::writeFailed;
    }
    removeLeftovers(s.o.outDir);

    // An interrupted campaign of the same options (or --resume) keeps its
    // finished runs and flies the others.
    s.meta["complete"] = false;
    const Earlier earlier = earlierCampaign(s.o.outDir, s.meta);
    std::map<long, json> results;
    if (o.resume && !earlier.same) {
        err << fmt::format("{}: --resume: no campaign of these options there (scenario, seed, runs, dispersions, "
                           "simulator, frame length, time limit, shard)\n",
                           (s.o.outDir / "campaign.json").string());
        return exitcode::badInput;
    }
    const bool resuming = earlier.same && (!earlier.complete || o.resume);
    if (resuming) {
        try {
            results = finishedRuns(s.o.outDir, s);
        } catch (const std::exception& e) {
            err << e.what() << "; remove runs.jsonl and campaign.json to fly the campaign afresh\n";
            return exitcode::badInput;
        }
    } else {
        removeEarlierPlots(s.o.outDir);
    }
    std::vector<long> runs;
    for (long k = o.shardIndex; k < o.runs; k += o.shardCount)
        if (!results.contains(k)) runs.push_back(k);
    if (resuming && !o.quiet)
        err << fmt::format("campaign: {} of its runs already in {}, {} to fly\n", results.size(),
                           (s.o.outDir / "runs.jsonl").string(), runs.size());

    const int jobs = o.jobs > 0 ? o.jobs : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::map<long, double> wall;
    const auto t0 = std::chrono::steady_clock::now();
    bool madeSaves = false;
    std::optional<RunLog> log;
    try {
        // Refused before anything is flown: a link (or folder, FIFO, device)
        // where the campaign's files go.
        for (const char* f : {"campaign.json", "runs.jsonl", "summary.json", "timing.csv"})
            if (std::string why = host::files::notReplaceable(s.o.outDir / f); !why.empty())
                throw std::runtime_error(fmt::format("{}: {}", (s.o.outDir / f).string(), why));
        if (o.plots) {
            std::error_code ec;
            const fs::file_type plots = fs::symlink_status(s.o.outDir / "plots", ec).type();
            if (plots != fs::file_type::not_found && plots != fs::file_type::directory)
                throw std::runtime_error(fmt::format("{}: there already, and not a folder the campaign can write into "
                                                     "(a symbolic link or a file)",
                                                     (s.o.outDir / "plots").string()));
        }
        writeText(s.o.outDir / "campaign.json", s.meta.dump(2) + '\n');
        std::string start;
        for (const auto& [k, line] : results) start += line.dump() + '\n';
        log.emplace(s.o.outDir / "runs.jsonl", start);
        s.scratch = makeScratch(s.o.outDir);
        if (hasSaveEvents(s.scenarioText, s.scenarioPath.filename().string())) {
            s.savesRoot = s.o.outDir / "saves";
            madeSaves = realFolder(s.savesRoot);
        }
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        std::error_code ec;
        if (!s.scratch.empty()) fs::remove_all(s.scratch, ec);
        return exitcode::writeFailed;
    }
    auto cleanUp = [&] {
        std::error_code ec;
        fs::remove_all(s.scratch, ec);
        if (madeSaves && fs::is_empty(s.savesRoot, ec)) fs::remove(s.savesRoot, ec);
    };
    bool completed = false;
    {
        const StopOnSignals stopOnSignals;
        try {
            completed = flyAll(
                s, runs, jobs,
                [&](long k, json line) {
                    log->append(line.dump() + '\n');
                    results[k] = std::move(line);
                },
                wall, err);
        } catch (const std::exception& e) {
            err << e.what() << '\n';
            cleanUp();
            return exitcode::writeFailed;
        }
        cleanUp();
        log->close();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::vector<json> lines;
    for (auto& [k, j] : results) lines.push_back(std::move(j));
    // Wall times vary from run to run of the same seed, so they stay out of
    // runs.jsonl; timing.csv has the runs this command flew.
    std::string timing = "run,wall_s\n";
    long slowest = -1;
    for (auto [k, w] : wall) {
        timing += fmt::format("{},{:.4f}\n", k, w);
        if (slowest < 0 || w > wall[slowest]) slowest = k;
    }
    try {
        writeText(s.o.outDir / "timing.csv", timing);
        if (!completed) {
            // runs.jsonl sorted, and the summary of the runs done; campaign.json
            // still says "complete": false.
            writeRunsAndSummary(lines, s.meta, s.o.outDir);
        }
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return exitcode::writeFailed;
    }
    if (!completed) {
        const long total = (o.runs - o.shardIndex + o.shardCount - 1) / o.shardCount;
        err << fmt::format("campaign: stopped by {} after {} of {} runs; {} keeps them and campaign.json says "
                           "\"complete\": false; the same command again flies the other {}\n",
                           stopSignal() == SIGINT ? "SIGINT" : "SIGTERM", lines.size(), total,
                           (s.o.outDir / "runs.jsonl").string(), total - static_cast<long>(lines.size()));
        return kInterrupted;
    }
    const int rc = finish(lines, s.meta, s.o.outDir, o.plots, o.quiet, out, err);
    if (!o.quiet && !runs.empty())
        out << fmt::format("wall time {:.1f} s for {} runs on {} jobs ({:.2f} s a run); slowest run {} ({:.2f} s)\n",
                           elapsed, runs.size(), jobs, elapsed / static_cast<double>(runs.size()), slowest,
                           slowest >= 0 ? wall[slowest] : 0.0);
    return rc;
}

}  // namespace karvo::runner::campaign
