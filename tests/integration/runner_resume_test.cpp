// A scenario saved during a run carries the event script as it stands, so
// that the resumed run (which starts again at T+0) fires what was left at
// the same absolute moments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Cli.h"
#include "mission/EventScript.h"
#include "mission/MissionRunner.h"
#include "mission/ScriptResume.h"
#include "TestWorld.h"
#include "RunnerTestHelpers.h"

namespace karvo::runner {
namespace {

namespace fs = std::filesystem;
using karvo::runner::testing::ScratchFolderTest;
using karvo::runner::testing::ScratchFolderTestWithParam;
using karvo::runner::testing::CliRun;
using karvo::runner::testing::readFile;
using karvo::runner::testing::run;
using ::testing::ElementsAre;

std::vector<Event> parse(const std::vector<std::string>& lines) {
    std::vector<Event> events;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (auto ev = parseEventLine(lines[i], "m.events", static_cast<int>(i + 1))) events.push_back(*ev);
    return events;
}

std::vector<std::string> withoutComments(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (!l.empty() && l[0] != ';') out.push_back(l);
    return out;
}

TEST(ScriptResume, DropsFiredEventsAndCountsTheRestFromTheSavedMoment) {
    const std::vector<Event> events = parse({
        "T+10 release Carrier 0",                // 1: fired
        "T+20 warp 100",                         // 2: fired
        "T+40 key Karvo M",                      // 3: 5 s ahead
        "T+30 hold Karvo NUMPAD_ADD 20",         // 4: fired at 30, held until 50
        "AT PHASE countdown+100 focus Payload",  // 5: countdown began at 10.5: due at 110.5
        "AT PHASE burn save b.scn",              // 6: a save still ahead: not carried
        "AT PHASE burn stop",                    // 7: burn not reached: stays a rule
        "T+90 save later.scn",                   // 8: a save still ahead: not carried
        "AT PHASE free stop",                    // 9: fired
        "T+35 rotate YAWLEFT 0.25 4",            // 10: due at the saved moment itself, not fired yet
    });
    ScriptProgress p;
    p.now = 35.0;
    p.fired = {true, true, false, true, false, false, false, false, true, false};
    p.phaseEntered = {{Phase::Carrier, 0.0}, {Phase::Free, 10.0}, {Phase::Countdown, 10.5}};
    p.inputs = {{3, 50.0}, {0, 20.0}};  // the hold runs on; a stale entry is ignored
    p.timeAcceleration = 100.0;

    const auto lines = withoutComments(resumedScript(events, p));
    EXPECT_THAT(lines, ElementsAre("T+0 warp 100   ; the time acceleration in effect",
                                   "T+0 hold NUMPAD_ADD 15   ; continues m.events:4",  // 50 - 35, the focus's
                                   "T+5 key Karvo M   ; m.events:3",                         // 40 - 35
                                   "T+0 rotate YAWLEFT 0.25 4   ; m.events:10",
                                   "T+75.5 focus Payload   ; m.events:5",  // 10.5 + 100 - 35
                                   "AT PHASE burn stop   ; m.events:7"));
    // Every line reads back as an event of the script language.
    for (const auto& l : lines) EXPECT_TRUE(parseEventLine(l, "resumed", 1).has_value()) << l;

    // At time acceleration 1, with nothing held, only the script remains.
    p.timeAcceleration = 1.0;
    p.inputs.clear();
    p.fired.assign(events.size(), true);
    EXPECT_TRUE(withoutComments(resumedScript(events, p)).empty());
}

// Times are written with the fewest decimals that read back within a
// picosecond (or 8 units of the last place): the noise of summed frames
// goes, every moment that matters stays.
TEST(ScriptResume, TimesReadBackToTheSameMoment) {
    struct Case {
        double t;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "T+0"},
        {20.0 - 9.999999999999876, "T+10"},  // 500 frames of 0.02 s summed, from T+20
        {0.1 + 0.2, "T+0.3"},
        {1.0 / 3.0, "T+0.333333333333"},  // 3.3e-13 s off
        {12345.678901234567, "T+12345.67890123457"},  // 3e-12 s off: within 8 units of the last place
        {1e-7, "T+0.0000001"},
        {8.64e5, "T+864000"},
        {-1.0, "T+0"},  // a moment already past: at once
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatEventTime(c.t), c.text) << c.t;
        const auto ev = parseEventLine(formatEventTime(c.t) + " stop", "f", 1);
        ASSERT_TRUE(ev.has_value()) << c.t;
        EXPECT_NEAR(ev->time, std::max(0.0, c.t), std::max(1e-12, 8 * std::abs(c.t) * 2.3e-16)) << c.t;
    }
}

// The lunar scenario flown with a script of harmless actions, saved at
// three moments (before the warp ends, during a rotation input, while the
// time acceleration is 10), and each save flown again.
class ResumedRun : public ScratchFolderTest {
protected:
    ResumedRun() : ScratchFolderTest("karvo_resume_") {}

    nlohmann::json fly(const fs::path& scenario, const fs::path& out) {
        RunOptions o;
        o.addonDir = KARVO_TEST_ADDON_DIR;
        o.scenario = scenario;
        o.outDir = out;
        o.generation = karvo::test::testGeneration();
        o.quiet = true;
        std::ostringstream sout, serr;
        const RunResult r = flyMission(o, sout, serr);
        EXPECT_EQ(r.exitCode, exitcode::notCompleted) << serr.str();
        return r.report;
    }
};

// The action part of a fired event as the report gives it.
std::string actionOf(const nlohmann::json& ev) {
    return parseEventLine(ev["event"].get<std::string>(), "r", 1)->actionText;
}

TEST_F(ResumedRun, FiresTheRemainingEventsAtTheSameMoments) {
    std::ifstream in(fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / "Karvo-Lunar.scn");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    text.erase(text.find("BEGIN_EVENTS"));
    const fs::path scn = dir_ / "scripted.scn";
    std::ofstream(scn) << text << "BEGIN_EVENTS\n"
                       << "T+10 release Carrier 0\n"
                          "T+20 warp 100\n"
                          "T+25 save at25.scn\n"
                          "T+31 focus Payload\n"
                          "T+33 rotate PITCHUP 0.2 30\n"
                          "AT PHASE countdown+37 focus Karvo\n"
                          "T+50 save at50.scn\n"
                          "T+90 warp 10\n"
                          "T+100 save at100.scn\n"
                          "T+111 focus Carrier\n"
                          "AT PHASE countdown+110 focus Karvo\n"
                          "T+130 stop\n"
                       << "END_EVENTS\n";
    const nlohmann::json first = fly(scn, dir_ / "first");

    for (const char* save : {"at25.scn", "at50.scn", "at100.scn"}) {
        SCOPED_TRACE(save);
        // The saved moment: when the save event fired.
        double t0 = -1.0;
        for (const auto& ev : first["events"])
            if (ev["event"].get<std::string>().find(save) != std::string::npos) t0 = ev["t_s"].get<double>();
        ASSERT_GE(t0, 0.0);
        const nlohmann::json resumed = fly(dir_ / "first" / save, dir_ / (std::string("resumed-") + save));

        // What the first run fired after the save, but the saves.
        std::vector<std::pair<double, std::string>> expected, seen;
        for (const auto& ev : first["events"])
            if (ev["t_s"].get<double>() > t0 + 1e-9 && actionOf(ev).rfind("save", 0) != 0)
                expected.emplace_back(ev["t_s"].get<double>(), actionOf(ev));
        for (const auto& ev : resumed["events"]) {
            const std::string a = actionOf(ev);
            const double t = ev["t_s"].get<double>();
            if (a.rfind("save", 0) == 0) continue;
            if (t == 0.0 && (a.rfind("warp", 0) == 0 || a.rfind("rotate", 0) == 0)) continue;  // the moment's state
            seen.emplace_back(t0 + t, a);
        }
        ASSERT_EQ(seen.size(), expected.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].second, expected[i].second);
            EXPECT_NEAR(seen[i].first, expected[i].first, 1e-6) << expected[i].second;
        }
        EXPECT_EQ(resumed["stop_reason"], "stop event");
        EXPECT_NEAR(t0 + resumed["sim_time_s"].get<double>(), first["sim_time_s"].get<double>(), 1e-6);
    }

    // The state of the moment: the rotation input still running at T+50, the
    // time acceleration of 10 at T+100.
    const std::string at50 = [&] {
        std::ifstream f(dir_ / "first" / "at50.scn");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }();
    EXPECT_THAT(at50, ::testing::HasSubstr("T+0 rotate PITCHUP 0.2 "));
    EXPECT_THAT(at50, ::testing::HasSubstr("T+0 warp 100 "));
    std::ifstream f100(dir_ / "first" / "at100.scn");
    std::stringstream s100;
    s100 << f100.rdbuf();
    EXPECT_THAT(s100.str(), ::testing::HasSubstr("T+0 warp 10 "));
    EXPECT_THAT(s100.str(), ::testing::Not(::testing::HasSubstr("release Carrier")));
}

// Saved in the middle of the ignition sequence (a rotation input and the
// ullage motors running, the script half fired), then loaded and saved
// five times without a step: the same bytes each time, so nothing moved.
TEST_F(ResumedRun, SaveLoadSaveCyclesGiveTheSameFile) {
    const fs::path events = dir_ / "save.events";
    std::ofstream(events) << "AT PHASE ignition+60 save mid.scn\nAT PHASE ignition+61 stop\n";
    RunOptions o;
    o.addonDir = KARVO_TEST_ADDON_DIR;
    o.scenario = fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / "Karvo-Molniya.scn";
    o.outDir = dir_;
    o.eventFiles = {events};
    o.generation = karvo::test::testGeneration();
    o.quiet = true;
    std::ostringstream sout, serr;
    ASSERT_EQ(flyMission(o, sout, serr).exitCode, exitcode::notCompleted) << serr.str();

    const std::string generation = host::generationName(karvo::test::testGeneration());
    fs::path previous = dir_ / "mid.scn";
    const std::string first = readFile(previous);
    for (int cycle = 1; cycle <= 5; ++cycle) {
        const fs::path next = dir_ / ("cycle" + std::to_string(cycle) + ".scn");
        const CliRun r = run({"step", previous.string(), "--addon", KARVO_TEST_ADDON_DIR, "--simulator", generation,
                              "--frames", "0", "--save", next.string()});
        ASSERT_EQ(r.code, exitcode::completed) << r.err;
        EXPECT_EQ(readFile(next), first) << "cycle " << cycle;
        previous = next;
    }
}

}  // namespace
}  // namespace karvo::runner

namespace karvo::runner {
namespace {

// Saved where the resumed run can no longer see (all of) the burn: the
// verdicts on what it did not see are not judged, and the resumed run ends
// with the uninterrupted run's status.
struct UnseenBurnCase {
    const char* name;
    const char* scenario;
    const char* save;  // event line that writes cut.scn
    std::vector<std::string> notObserved;
};

// A case prints as its name (in test listings and failure messages).
void PrintTo(const UnseenBurnCase& c, std::ostream* os) { *os << c.name; }

class UnseenBurn : public ScratchFolderTestWithParam<UnseenBurnCase> {
protected:
    UnseenBurn() : ScratchFolderTestWithParam<UnseenBurnCase>("karvo_unseen_") {}
};

TEST_P(UnseenBurn, ResumesWithTheStatusOfTheUninterruptedRun) {
    const UnseenBurnCase& c = GetParam();
    const fs::path& dir = dir_;
    const fs::path events = dir / "save.events";
    std::ofstream(events) << c.save << '\n';
    auto fly = [&](const fs::path& scenario, const fs::path& out, std::vector<fs::path> extra) {
        RunOptions o;
        o.addonDir = KARVO_TEST_ADDON_DIR;
        o.scenario = scenario;
        o.outDir = out;
        o.eventFiles = std::move(extra);
        o.coastSeconds = 60.0;  // past the save after the completion
        o.generation = karvo::test::testGeneration();
        o.quiet = true;
        std::ostringstream sout, serr;
        RunResult r = flyMission(o, sout, serr);
        EXPECT_TRUE(serr.str().empty()) << serr.str();
        return r;
    };
    const RunResult first =
        fly(fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / (std::string(c.scenario) + ".scn"), dir / "first", {events});
    ASSERT_EQ(first.exitCode, exitcode::completed);
    const RunResult resumed = fly(dir / "first" / "cut.scn", dir / "resumed", {});
    EXPECT_EQ(resumed.exitCode, first.exitCode);
    EXPECT_TRUE(resumed.failedVerdicts.empty());
    EXPECT_EQ(resumed.report.at("verdicts_not_observed").get<std::vector<std::string>>(), c.notObserved);
    for (const auto& name : c.notObserved) EXPECT_TRUE(resumed.report.at("verdicts").at(name).is_null()) << name;
    // The resumed run's stage is where the first run's is.
    EXPECT_NEAR(resumed.report.at("final_orbit").at("apoapsis_m").get<double>(),
                first.report.at("final_orbit").at("apoapsis_m").get<double>(),
                1e-5 * first.report.at("final_orbit").at("apoapsis_m").get<double>());
}

INSTANTIATE_TEST_SUITE_P(
    SavedAtOrAfterCutoff, UnseenBurn,
    ::testing::Values(
        // Saved right after the cutoff frame (the stage safed in it).
        UnseenBurnCase{"AtCompletion", "Karvo-Lunar", "AT PHASE complete save cut.scn",
                       {"apoapsis_at_cutoff_within_0_5_percent", "cut_by_apoapsis_rule", "attitude_errors_below_2_deg"}},
        UnseenBurnCase{"LaterInTheCoast", "Karvo-Molniya", "AT PHASE complete+30 save cut.scn",
                       {"apoapsis_at_cutoff_within_0_5_percent", "cut_by_apoapsis_rule", "attitude_errors_below_2_deg"}},
        // The pilot's cut (keypad - after the frame at T+220.02) saved before
        // the safing step: the resumed run sees the cut, by hand, so the
        // stage's aims do not apply, as in the first run.
        UnseenBurnCase{"BetweenThePilotsCutAndTheSafing", "Karvo-Manual", "T+220.01 save cut.scn", {}}),
    [](const ::testing::TestParamInfo<UnseenBurnCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace karvo::runner
