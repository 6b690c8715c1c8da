// Key abuse: the shipped missions flown with seeded random pilot input (M,
// J, Ctrl+J, C, V, keypad + and - held, time acceleration up to several
// thousand, at random moments) must end with every state finite, no thrust
// once the stage is safed, and an exit status that says what the report says.
//
// The test flies KARVO_KEY_ABUSE_RUNS runs (default 16; each mission in
// turn) from seed KARVO_KEY_ABUSE_SEED (default 1) in the generation the
// test program runs as; set them to fly a larger campaign by hand:
//   KARVO_KEY_ABUSE_RUNS=200 build/release/tests/integration_tests --gtest_filter='KeyAbuse.*'
// It prints one line per run and a tally by exit status; with
// KARVO_KEY_ABUSE_KEEP=1 each run's folder (events, report, telemetry) stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mission/MissionRunner.h"
#include "RunnerTestHelpers.h"
#include "TestWorld.h"

namespace karvo::runner {
namespace {

namespace fs = std::filesystem;

struct Mission {
    const char* scenario;
    double window_s;  // the random events fall in T+10 .. T+window
};

// The burn of each mission lies inside its window (Molniya's countdown is
// the long one).
const Mission kMissions[] = {
    {"Karvo-Lunar", 520.0},
    {"Karvo-Molniya", 2700.0},
    {"Karvo-Manual", 320.0},
    {"Karvo-Lunar-2027", 600.0},
};

long envNumber(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

// A seeded event script: 4 to 12 random pilot inputs. mt19937's output is
// fixed by the standard; the mapping to choices below is plain arithmetic,
// so a seed gives the same script everywhere.
std::string abuseScript(std::uint32_t seed, double window) {
    std::mt19937 rng(seed);
    auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(rng()) / 4294967296.0); };
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const char* keys[] = {"M", "J", "CTRL+J", "C", "V"};
    const double warps[] = {1, 10, 100, 500, 1000, 1670, 2500, 5000};
    std::ostringstream s;
    const std::size_t count = 4 + pick(9);
    for (std::size_t i = 0; i < count; ++i) {
        // A third of the inputs fall inside the ignition sequence (93 s from
        // its start under the autopilot), where a long step matters most.
        if (pick(3) == 0)
            s << "AT PHASE ignition+" << uniform(0.0, 95.0) << ' ';
        else
            s << "T+" << uniform(10.0, window) << ' ';
        switch (pick(4)) {
            case 0:
            case 1:
                s << "key Karvo " << keys[pick(5)];
                break;
            case 2:
                s << "hold Karvo " << (pick(2) == 0 ? "NUMPAD_ADD" : "NUMPAD_SUBTRACT") << ' ' << uniform(0.1, 2.0);
                break;
            default:
                s << "warp " << warps[pick(8)];
                break;
        }
        s << '\n';
    }
    return s.str();
}

// The stage's mass in each telemetry row after the first one of phase
// "complete": what changes there was burnt (or thrown off) after safing.
struct AfterSafing {
    bool safed = false;
    double massAtSafing = 0.0;
    double largestChange = 0.0;  // kg
};

AfterSafing massAfterSafing(const fs::path& csv) {
    AfterSafing a;
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> header;
    {
        std::stringstream h(line);
        std::string c;
        while (std::getline(h, c, ',')) header.push_back(c);
    }
    std::size_t phaseCol = header.size(), massCol = header.size();
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i] == "phase") phaseCol = i;
        if (header[i] == "mass_kg") massCol = i;
    }
    if (phaseCol == header.size() || massCol == header.size()) return a;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream r(line);
        std::string c;
        while (std::getline(r, c, ',')) cells.push_back(c);
        if (cells.size() <= massCol || cells[phaseCol] != "complete" || cells[massCol].empty()) continue;
        const double m = std::stod(cells[massCol]);
        if (!a.safed) {
            a.safed = true;
            a.massAtSafing = m;
        }
        a.largestChange = std::max(a.largestChange, std::abs(m - a.massAtSafing));
    }
    return a;
}

// The exit status the report calls for (docs/runner.md: the first of 6, 5,
// 2, 4 that applies; 7 is a write failure, which these runs must not have).
int statusFromReport(const nlohmann::json& r) {
    if (!r.at("simulator_fault").is_null()) return exitcode::simulatorFault;
    if (!r.at("non_finite").is_null()) return exitcode::nonFinite;
    if (!r.at("impact").is_null()) return exitcode::impact;
    if (!r.at("mission_complete").get<bool>()) return exitcode::notCompleted;
    if (!r.at("failed_verdicts").empty()) return exitcode::missedTarget;
    return exitcode::completed;
}

TEST(KeyAbuse, RandomPilotInputKeepsTheStateFiniteTheSafedStageQuietAndTheStatusTrue) {
    const long runs = envNumber("KARVO_KEY_ABUSE_RUNS", 16);
    const long firstSeed = envNumber("KARVO_KEY_ABUSE_SEED", 1);
    const fs::path dir = testing::freshScratchDir("karvo_keyabuse_");
    fs::create_directories(dir);
    std::map<int, int> tally;
    int safedRuns = 0;

    for (long k = 0; k < runs; ++k) {
        const auto seed = static_cast<std::uint32_t>(firstSeed + k);
        const Mission& m = kMissions[static_cast<std::size_t>(k) % std::size(kMissions)];
        const fs::path out = dir / std::to_string(seed);
        fs::create_directories(out);
        const fs::path events = out / "abuse.events";
        std::ofstream(events) << abuseScript(seed, m.window_s);

        RunOptions o;
        o.addonDir = KARVO_TEST_ADDON_DIR;
        o.scenario = fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / (std::string(m.scenario) + ".scn");
        o.outDir = out;
        o.eventFiles = {events};
        o.generation = karvo::test::testGeneration();
        o.coastSeconds = 600.0;  // on past the safing, where the keys go on
        o.maxTime = m.window_s + 1500.0;
        o.seed = seed;
        o.quiet = true;
        std::ostringstream sink, err;
        const RunResult r = flyMission(o, sink, err);
        const std::string where = std::string(m.scenario) + " seed " + std::to_string(seed) + " (" +
                                  events.string() + ")";
        ++tally[r.exitCode];
        ASSERT_FALSE(r.report.is_null()) << where << ": " << err.str();

        EXPECT_NE(r.exitCode, exitcode::nonFinite) << where << ": " << r.report.at("non_finite").dump();
        EXPECT_EQ(r.exitCode, statusFromReport(r.report)) << where << ": " << err.str();
        std::vector<std::string> falseOnes;
        for (const auto& [name, v] : r.report.at("verdicts").items())
            if (v.is_boolean() && !v.get<bool>()) falseOnes.push_back(name);
        EXPECT_EQ(r.report.at("failed_verdicts").get<std::vector<std::string>>(), falseOnes) << where;

        const AfterSafing a = massAfterSafing(out / "telemetry.csv");
        EXPECT_EQ(a.safed, r.report.at("mission_complete").get<bool>()) << where;
        if (a.safed) ++safedRuns;
        // The telemetry prints 10 significant digits of about 1e3 kg.
        EXPECT_LT(a.largestChange, 1e-5) << where << ": " << a.largestChange << " kg burnt after safing";
        std::cout << where << ": exit " << r.exitCode << ", " << r.stopReason
                  << (a.safed ? ", safed" : "") << '\n';
        if (envNumber("KARVO_KEY_ABUSE_KEEP", 0) == 0) fs::remove_all(out);
    }
    std::cout << runs << " runs, " << safedRuns << " safed; by exit status:";
    for (const auto& [code, n] : tally) std::cout << ' ' << code << ": " << n;
    std::cout << '\n';
}

// Runs the testers reported, each with its own events on top of the
// mission's script.
struct ReportedCase {
    const char* name;
    const char* scenario;
    const char* events;
    int exitCode;
};

// A case prints as its name (in test listings and failure messages).
void PrintTo(const ReportedCase& c, std::ostream* os) { *os << c.name; }

class ReportedAbuse : public ::testing::TestWithParam<ReportedCase> {};

TEST_P(ReportedAbuse, EndsFiniteAndQuietAfterSafing) {
    const ReportedCase& c = GetParam();
    const fs::path out = testing::freshScratchDir("karvo_reported_");
    fs::create_directories(out);
    const fs::path events = out / "case.events";
    std::ofstream(events) << c.events;
    RunOptions o;
    o.addonDir = KARVO_TEST_ADDON_DIR;
    o.scenario = fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / (std::string(c.scenario) + ".scn");
    o.outDir = out;
    o.eventFiles = {events};
    o.generation = karvo::test::testGeneration();
    o.coastSeconds = 300.0;
    o.maxTime = 3000.0;
    o.seed = 7;
    o.quiet = true;
    std::ostringstream sink, err;
    const RunResult r = flyMission(o, sink, err);
    EXPECT_EQ(r.exitCode, c.exitCode) << err.str();
    EXPECT_TRUE(r.report.at("non_finite").is_null()) << r.report.at("non_finite").dump();
    const AfterSafing a = massAfterSafing(out / "telemetry.csv");
    EXPECT_TRUE(a.safed);
    EXPECT_LT(a.largestChange, 1e-5) << a.largestChange << " kg burnt after safing";
    fs::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(
    Testers, ReportedAbuse,
    ::testing::Values(
        // A 33.4 s frame from T-55 s of the ignition clock: the push on the
        // jettisoned BOZ lasts a whole frame. After that frame the stage
        // holds the time acceleration at 10x for the rest of the sequence
        // and the burn, which then reaches its target.
        ReportedCase{"LunarWarp1670BeforeTheJettison", "Karvo-Lunar", "T+199.88 warp 1670\n", exitcode::completed},
        // One 42 s frame from T-42 s lights the ullage motors and jettisons
        // the BOZ; back at 1x the pilot cuts the engine a second after the
        // hand-over, while 15 kg of ullage propellant would still burn.
        ReportedCase{"ManualWarpThroughTheIgnitionSequence", "Karvo-Manual",
                     "T+60.5 warp 2100\nT+61 warp 1\nT+106 hold Karvo NUMPAD_SUBTRACT 0.5\n", exitcode::completed}),
    [](const ::testing::TestParamInfo<ReportedCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace karvo::runner
