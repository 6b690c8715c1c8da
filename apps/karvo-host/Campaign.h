// Dispersion campaigns: many missions of one scenario, each with conditions
// drawn from a dispersion file and a per-run seed, flown in worker processes
// (one forked child per run: the host's world and the module are
// process-global), with the results as JSON lines, a summary and plots.
// See docs/campaign.md.
#pragma once

#include <cstdint>
#include <filesystem>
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
};

int runCampaign(const CampaignOptions& options, std::ostream& out, std::ostream& err);

// Joins the runs.jsonl of shard folders (same scenario, seed, runs and
// dispersions; every run exactly once) and writes the whole campaign's
// runs.jsonl, summary and plots into outDir.
int mergeCampaign(const std::vector<std::filesystem::path>& dirs, const std::filesystem::path& outDir, bool plots,
                  std::ostream& out, std::ostream& err);

// The summary of a set of run lines: success rate, exit statuses, and per
// figure its percentiles and the runs of its least and greatest values.
nlohmann::json summarise(const std::vector<nlohmann::json>& runs);

}  // namespace karvo::runner::campaign
