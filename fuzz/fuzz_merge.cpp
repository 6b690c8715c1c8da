// What `campaign merge` reads from a shard folder: its campaign.json, then
// its runs.jsonl, and the summary made of the lines it accepts. The input is
// the campaign.json text, a line "---", then the runs.jsonl text; without
// that line all of it is runs.jsonl of a campaign of four runs.
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "studies/Campaign.h"
#include "studies/CampaignDispersion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace cp = karvo::runner::campaign;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = text.find("\n---\n");
    long runs = 4;
    std::string lines = text;
    if (cut != std::string::npos) {
        lines = text.substr(cut + 5);
        try {
            runs = cp::readShardMeta(text.substr(0, cut), "campaign.json")["runs"].get<long>();
        } catch (const cp::DispersionError&) {
            return 0;
        }
    }
    std::map<long, nlohmann::json> all;
    std::istringstream in(lines);
    try {
        cp::readRunLines(in, "runs.jsonl", runs, all);
    } catch (const cp::DispersionError&) {
        return 0;
    }
    std::vector<nlohmann::json> accepted;
    for (auto& [k, j] : all) accepted.push_back(std::move(j));
    (void)cp::summarise(accepted).dump();
    (void)cp::campaignExitStatus(accepted);
    return 0;
}
