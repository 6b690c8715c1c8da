// Dispersion campaigns: many missions of one scenario, each with conditions
// drawn from a dispersion file and a per-run seed, flown in worker processes
// (one forked child per run: the host's world and the module are
// process-global), with the results as JSON lines, a summary and plots.
// See docs/campaign.md.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "karvohost/Generation.h"

namespace karvo::runner::campaign {

struct CampaignOptions {
    std::filesystem::path scenario;
    std::filesystem::path addonDir;
    std::optional<std::filesystem::path> dispersionFile;  // default: <addon>/Campaigns/default.disp
    long runs = 100;
    std::uint64_t seed = 0;
    int jobs = 0;  // 0: the number of cores
    std::filesystem::path outDir = "campaign";
    int shardIndex = 0, shardCount = 1;  // runs with index % shardCount == shardIndex
    std::optional<long> only;            // fly this one run alone, keep its scenario
    host::Generation generation = host::kDefaultGeneration;
    double frameLength = 0.02;        // s, unless the dispersion file picks it
    double maxTime = 10.0 * 86400.0;  // s of simulated time per run
    bool quiet = false;
    bool plots = true;
    // Fly only the runs missing from --out's runs.jsonl (the same options'
    // campaign.json must be there); an incomplete one is resumed without it.
    bool resume = false;
};

// The exit status of a campaign stopped by SIGINT or SIGTERM: its finished
// runs are in runs.jsonl, campaign.json says "complete": false.
inline constexpr int kCampaignInterrupted = 9;

int runCampaign(const CampaignOptions& options, std::ostream& out, std::ostream& err);

// Joins the runs.jsonl of shard folders (same scenario, seed, runs and
// dispersions; every run exactly once) and writes the whole campaign's
// runs.jsonl, summary and plots into outDir. A shard whose campaign.json
// says "complete": false (interrupted) is refused.
int mergeCampaign(const std::vector<std::filesystem::path>& dirs, const std::filesystem::path& outDir, bool plots,
                  bool quiet, std::ostream& out, std::ostream& err);

// A shard's campaign.json, checked (its format; runs a whole number from 1 to
// the campaign's bound), without its shard. Throws DispersionError naming
// the file.
nlohmann::json readShardMeta(const std::string& text, const std::string& fileName);

// Adds the lines of a shard's runs.jsonl to `runs` (by run), each checked:
// a JSON object whose run lies in 0..runCount-1 and is not there already,
// exit_status 0..255, the figures numbers or null; lines at most 1 MiB.
// Throws DispersionError with "file:line: what".
void readRunLines(std::istream& in, const std::string& fileName, long runCount, std::map<long, nlohmann::json>& runs);

// The campaign's exit status from its run lines: 0 when every run met its
// verdicts (exit status 0), the runs' status when they all share it (all
// unusable input: 3), else 4 (some runs missed).
int campaignExitStatus(const std::vector<nlohmann::json>& runs);

// The summary of a set of run lines: success rate, exit statuses, and per
// figure its percentiles and the runs of its least and greatest values.
nlohmann::json summarise(const std::vector<nlohmann::json>& runs);

}  // namespace karvo::runner::campaign
