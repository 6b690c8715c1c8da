// Planning and running a campaign: options checked, the scenario and the
// dispersions read, the scratch folder, the runs handed to the workers
// (CampaignWorkers.cpp) and the results written (CampaignSummary.cpp).
#include "studies/Campaign.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "mission/EventScript.h"
#include "mission/MissionRunner.h"
#include "studies/CampaignInternal.h"

namespace karvo::runner::campaign {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace detail;

namespace detail {

json at(const json& j, std::initializer_list<const char*> path) {
    const json* p = &j;
    for (const char* k : path) {
        if (!p->is_object() || !p->contains(k)) return nullptr;
        p = &(*p)[k];
    }
    return *p;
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

}  // namespace detail

namespace {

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

}  // namespace karvo::runner::campaign
