// The burn held whatever the pilot does with time: the shipped missions flown
// with time acceleration pressed in the ignition sequence and in the burn,
// and on a slow machine (0.1 s frames at 1x). Before the stage stepped in
// (its steering on the state each long step begins from, and the time
// acceleration held at a steady factor) these tumbled (10x and more) or
// missed the 2 deg verdict (0.1 s frames: 2.3 deg); scripts/burn-envelope.py
// flies the whole table (docs/burn-envelope.md).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "RunnerTestHelpers.h"
#include "TestWorld.h"
#include "mission/MissionRunner.h"

namespace karvo::runner {
namespace {

namespace fs = std::filesystem;

struct EnvelopeCase {
    const char* label;
    const char* scenario;
    double frameLength;  // s at 1x
    const char* events;  // one line, or empty
};

void PrintTo(const EnvelopeCase& c, std::ostream* os) { *os << c.label; }

class BurnEnvelope : public testing::ScratchFolderTestWithParam<EnvelopeCase> {
protected:
    BurnEnvelope() : testing::ScratchFolderTestWithParam<EnvelopeCase>("karvo_envelope_") {}
};

TEST_P(BurnEnvelope, FliesToItsVerdictsWithTheAttitudeHeld) {
    const EnvelopeCase& c = GetParam();
    RunOptions o;
    o.addonDir = KARVO_TEST_ADDON_DIR;
    o.scenario = fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / c.scenario;
    o.frameLength = c.frameLength;
    o.generation = karvo::test::testGeneration();
    o.terminal = false;  // the timeline, to read the stage's status line from
    o.maxTime = 20000.0;
    if (*c.events != '\0') {
        const fs::path events = dir_ / "events.txt";
        std::ofstream(events) << c.events << "\n";
        o.eventFiles.push_back(events);
    }
    std::ostringstream out, err;
    const RunResult r = flyMission(o, out, err);
    ASSERT_EQ(r.exitCode, exitcode::completed) << err.str();
    const auto& rep = r.report;
    EXPECT_EQ(rep["burn"]["cut_by"], "apoapsis");
    EXPECT_TRUE(rep["failed_verdicts"].empty()) << rep["failed_verdicts"].dump();
    for (const char* axis : {"pitch", "yaw", "bank"})
        EXPECT_LT(rep["attitude"][std::string(axis) + "_error_max_deg"].get<double>(), 2.0) << axis;
    // The stage said so whenever it lowered the pilot's time acceleration.
    if (std::string(c.events).find("warp 100") != std::string::npos) {
        EXPECT_NE(out.str().find("status   Karvo: \"Time acceleration held at 10x for the burn\""), std::string::npos)
            << out.str();
    }
}

const EnvelopeCase kCases[] = {
    {"lunar warp 10 in the burn", "Karvo-Lunar.scn", 0.02, "AT PHASE burn+30 warp 10"},
    {"molniya warp 10 in the burn", "Karvo-Molniya.scn", 0.02, "AT PHASE burn+30 warp 10"},
    {"lunar warp 100 in the burn", "Karvo-Lunar.scn", 0.02, "AT PHASE burn+30 warp 100"},
    {"molniya warp 100 in the ignition sequence", "Karvo-Molniya.scn", 0.02, "AT PHASE ignition+30 warp 100"},
    {"lunar slow machine", "Karvo-Lunar.scn", 0.1, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, BurnEnvelope, ::testing::ValuesIn(kCases), [](const auto& p) {
    std::string n = p.param.label;
    for (char& ch : n)
        if (ch == ' ') ch = '_';
    return n;
});

}  // namespace
}  // namespace karvo::runner
