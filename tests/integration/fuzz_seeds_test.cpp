// The fuzzers' seed files (fuzz/corpus/<reader>/) are the inputs every
// fuzzing run starts from: a seed its reader refuses at once (a class that
// was renamed, a key that went away) keeps the fuzzer at that refusal and
// away from the code behind it. Every seed is meant to be accepted, as the
// fuzz target reads it, unless its name starts with "bad-".
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestWorld.h"
#include "karvohost/ClassConfig.h"
#include "karvohost/Mesh.h"
#include "karvohost/Scenario.h"
#include "karvohost/Vessel.h"
#include "mission/EventScript.h"
#include "studies/Campaign.h"
#include "studies/CampaignDispersion.h"

namespace {

namespace fs = std::filesystem;
namespace host = karvo::host;
namespace cp = karvo::runner::campaign;

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The seeds of one reader that are meant to be accepted, in name order.
std::vector<fs::path> validSeeds(const std::string& reader) {
    std::vector<fs::path> seeds;
    for (const auto& e : fs::directory_iterator(fs::path(KARVO_SOURCE_DIR) / "fuzz" / "corpus" / reader))
        if (e.is_regular_file() && !e.path().filename().string().starts_with("bad-")) seeds.push_back(e.path());
    std::sort(seeds.begin(), seeds.end());
    return seeds;
}

// What each fuzz target does with its input, short of the fuzzer; throws
// what the reader refuses with.
void readScenario(const std::string& text) {
    karvo::test::TestWorld tw;
    tw.load(text, "seed.scn");
    tw.step(3);
    if (tw->simulatorFault()) throw std::runtime_error("simulator fault: " + tw->simulatorFault()->call);
    (void)host::saveScenarioText(tw.world());
}

void readClassFile(const std::string& text) {
    const host::ClassConfig cfg = host::parseClassConfig(text, "seed.cfg");
    host::Vessel v("seed", "Seed");
    cfg.applyDefinition(v);
    cfg.applyAttachments(v);
}

void readMesh(const std::string& text) { (void)host::parseMesh(text, "seed.msh"); }

void readEvents(const std::string& text) {
    std::istringstream in(text);
    (void)karvo::runner::parseEventScript(in, "seed.events");
}

void readDispersions(const std::string& text) {
    const auto dispersions = cp::parseDispersions(text, "seed.disp");
    (void)cp::drawDispersion(dispersions, 1);
}

// campaign.json, a line "---", then runs.jsonl (as the merge target reads it).
void readShard(const std::string& text) {
    const std::size_t cut = text.find("\n---\n");
    if (cut == std::string::npos) throw std::runtime_error("no '---' line between campaign.json and runs.jsonl");
    const long runs = cp::readShardMeta(text.substr(0, cut), "campaign.json")["runs"].get<long>();
    std::map<long, nlohmann::json> all;
    std::istringstream in(text.substr(cut + 5));
    cp::readRunLines(in, "runs.jsonl", runs, all);
    if (all.empty()) throw std::runtime_error("no run line accepted");
}

TEST(FuzzSeeds, EverySeedMeantToBeValidIsAccepted) {
    const std::map<std::string, void (*)(const std::string&)> readers = {
        {"scenario", readScenario}, {"classcfg", readClassFile},    {"mesh", readMesh},
        {"events", readEvents},     {"dispersion", readDispersions}, {"merge", readShard},
    };
    for (const auto& [reader, read] : readers) {
        const std::vector<fs::path> seeds = validSeeds(reader);
        EXPECT_FALSE(seeds.empty()) << reader;
        for (const fs::path& seed : seeds) {
            SCOPED_TRACE(reader + "/" + seed.filename().string());
            try {
                read(readText(seed));
            } catch (const std::exception& e) {
                ADD_FAILURE() << "refused: " << e.what();
            }
        }
    }
}

// The scenario seeds reach the vessels' own code: each vessel of a class
// with a module is flown by that module (none stops at an unknown class or
// a missing module, which the fuzzer would only ever meet again).
TEST(FuzzSeeds, ScenarioSeedsLoadTheStageAndTheCarrierModules) {
    int stages = 0;
    int carriers = 0;
    for (const fs::path& seed : validSeeds("scenario")) {
        karvo::test::TestWorld tw;
        tw.load(readText(seed), seed.filename().string());
        for (const auto& v : tw->vessels()) {
            if (v->module == nullptr) continue;
            stages += v->className == "Karvo" ? 1 : 0;
            carriers += v->className == "Karvo\\Carrier" ? 1 : 0;
        }
    }
    EXPECT_GE(stages, 3);
    EXPECT_GE(carriers, 3);
}

}  // namespace
