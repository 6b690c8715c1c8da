// The campaign's plots, drawn from its run lines (docs/campaign.md):
// histograms.png (each figure) and apoapsis_error_vs_dispersions.png.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

namespace karvo::runner {

// A figure of a run line: its key and the label its plot shows.
struct CampaignFigure {
    const char* key;
    const char* label;
};

// Writes the plots of `runs` into `dir` (made when missing). Throws
// std::runtime_error naming the file that could not be written.
void writeCampaignPlots(const std::vector<nlohmann::json>& runs, std::span<const CampaignFigure> figures,
                        const std::filesystem::path& dir);

}  // namespace karvo::runner
