// What the parts of the campaign share: the plan of a campaign (Setup), the
// run line, the figures, and the steps each part provides. Campaign.cpp
// plans and runs a campaign, CampaignWorkers.cpp flies its runs in forked
// workers, CampaignSummary.cpp writes its results, CampaignMerge.cpp joins
// shards; the plots are drawn in outputs/CampaignPlots.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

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

// The value at a path of object keys, else null.
json at(const json& j, std::initializer_list<const char*> path);

std::string readText(const std::filesystem::path& p);
void writeText(const std::filesystem::path& p, const std::string& text);

// A campaign as planned: options, scenario, dispersions, its campaign.json.
struct Setup {
    CampaignOptions o;
    std::filesystem::path scenarioPath;
    std::string scenarioText;
    DispersionSpec spec;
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

// Flies the runs in forked children, `jobs` at a time; results by run.
std::map<long, json> flyAll(const Setup& s, const std::vector<long>& runs, int jobs, std::map<long, double>& wall,
                            std::ostream& err);

// runs.jsonl (sorted by run), summary.json, the printed table and the plots.
// Returns the campaign's exit status (campaignExitStatus), or 7 when a file
// could not be written.
int finish(const std::vector<json>& runs, const json& meta, const std::filesystem::path& outDir, bool plots, bool quiet,
           std::ostream& out, std::ostream& err);

}  // namespace karvo::runner::campaign::detail
