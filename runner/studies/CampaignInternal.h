// What the parts of the campaign share: the plan of a campaign (Setup), the
// run line, the figures, and the steps each part provides. Campaign.cpp
// plans and runs a campaign, CampaignWorkers.cpp flies its runs in forked
// workers, CampaignSummary.cpp writes its results, CampaignMerge.cpp joins
// shards; the plots are drawn in outputs/CampaignPlots.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "observation/JsonPath.h"
#include "outputs/CampaignPlots.h"
#include "studies/Campaign.h"
#include "studies/CampaignDispersion.h"

namespace karvo::runner::campaign::detail {

using nlohmann::json;

inline constexpr const char* kFormat = "karvo-campaign 1";
inline constexpr long kMaxRuns = 100000000L;

// The figures the summary and the plots show, from a run line.
inline constexpr CampaignFigure kFigures[] = {
    {"apoapsis_error_percent", "apoapsis error at cutoff, %"},
    {"argument_of_periapsis_deg", "argument of periapsis, deg"},
    {"inclination_deg", "inclination, deg"},
    {"pitch_error_max_deg", "max pitch error, deg"},
    {"yaw_error_max_deg", "max yaw error, deg"},
    {"bank_error_max_deg", "max bank error, deg"},
    {"propellant_left_kg", "propellant left at cutoff, kg"},
    {"burn_duration_s", "burn duration, s"},
};

using jsonpath::at;

// A file's text (a regular file, bounded; a FIFO or device is refused),
// else DispersionError naming the file.
std::string readText(const std::filesystem::path& p);
// Writes a file whole or not at all, never through a link; throws
// std::runtime_error naming the file.
void writeText(const std::filesystem::path& p, std::string_view text);

// The exit status of a campaign stopped by SIGINT or SIGTERM.
inline constexpr int kInterrupted = kCampaignInterrupted;

// One campaign (or merge) at a time per output folder: <out>/.karvo-campaign.lock,
// held with flock() for the life of the campaign and holding the holder's
// process id and what it does. Removed when released.
class OutputLock {
public:
    // Throws OutputBusy naming the holder when another process holds it,
    // std::runtime_error when the lock file cannot be made.
    OutputLock(const std::filesystem::path& outDir, const std::string& what);
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

class OutputBusy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// While it lives, SIGINT and SIGTERM ask the campaign to stop (stopSignal()
// then names the signal) rather than end the process.
class StopOnSignals {
public:
    StopOnSignals();
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;
};
int stopSignal();  // 0: none yet

// A campaign as planned: options, scenario, dispersions, its campaign.json.
struct Setup {
    CampaignOptions o;
    std::filesystem::path scenarioPath;
    std::string scenarioText;
    DispersionPlan plan;  // the dispersions as read: their sigmas and frame lengths
    json meta;
    std::filesystem::path scratch;    // the campaign's own scratch folder (absolute): made fresh, removed at the end
    std::filesystem::path savesRoot;  // <out>/saves (absolute) when the scenario has save events, else empty
};

// Every key a run line has, null until the run gets there.
json blankLine(long k, std::uint64_t campaignSeed);

// A folder that must be a real folder (not a symbolic link to one) when it
// is there already; made when it is not. Returns whether it was made here.
bool realFolder(const std::filesystem::path& p);

// Flies run k in the calling process and returns its line. `dir` is the
// run's own folder (made by the caller) for its scenario and add-on overlay;
// `flyOut` (--only) gives the run fly's full outputs in that folder.
json flyRun(const Setup& s, long k, const std::filesystem::path& dir, bool flyOut);

// Flies the runs in forked children, `jobs` at a time, handing each run's
// line to `onLine` as the run ends (in this process; when it throws, the
// workers are stopped and the exception passed on). Returns false when a
// stop signal ended it early: the workers still flying are killed and what
// they made removed. `wall`: each finished run's wall seconds.
bool flyAll(const Setup& s, const std::vector<long>& runs, int jobs, const std::function<void(long, json)>& onLine,
            std::map<long, double>& wall, std::ostream& err);

// runs.jsonl (the runs sorted by run) and summary.json (with `meta` as its
// "campaign"), each written whole; returns the summary. Throws naming the file.
json writeRunsAndSummary(const std::vector<json>& runs, const json& meta, const std::filesystem::path& outDir);

// runs.jsonl (sorted by run), summary.json, the plots, campaign.json (last,
// so that it says "complete" only once the rest is there) and the printed
// table. Returns the campaign's exit status (campaignExitStatus), or 7 when
// a file could not be written.
int finish(const std::vector<json>& runs, const json& meta, const std::filesystem::path& outDir, bool plots, bool quiet,
           std::ostream& out, std::ostream& err);

}  // namespace karvo::runner::campaign::detail
