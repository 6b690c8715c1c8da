// karvo-host's command line: exit statuses, messages that name file and
// line, and the report of a short scripted run (release, plan, countdown,
// stop) of the shipped lunar scenario.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Cli.h"
#include "outputs/Console.h"
#include "mission/EventScript.h"
#include "mission/MissionRunner.h"
#include "RunnerTestHelpers.h"

namespace karvo::runner {
namespace {

namespace fs = std::filesystem;
using karvo::runner::testing::CliRun;
using karvo::runner::testing::run;
using karvo::runner::testing::readFile;
using karvo::runner::testing::ScratchFolderTest;
using ::testing::HasSubstr;

// Fixture for the command-line tests: every test gets its own scratch folder `dir_` (prefix
// "karvo_runner_cli_"), and the helpers below derive scenario variants from the shipped lunar
// scenario so each test controls exactly which events fire.
class RunnerCli : public ScratchFolderTest {
protected:
    RunnerCli() : ScratchFolderTest("karvo_runner_cli_") {}

    static fs::path addon() { return KARVO_TEST_ADDON_DIR; }
    // Read from disk on every call, so each variant starts from the shipped text and edits to one
    // variant never leak into another.
    static std::string lunarText() { return readFile(addon() / "Scenarios" / "Karvo-Lunar.scn"); }

    // The lunar scenario without its own events, plus the given section.
    fs::path scenarioWithEvents(const std::string& name, const std::string& events) const {
        std::string text = lunarText();
        // The shipped event section is cut out so only the events given here fire; a scenario
        // without one is used as it stands.
        const auto begin = text.find("BEGIN_EVENTS");
        if (begin != std::string::npos) {
            const auto end = text.find("END_EVENTS", begin);
            // 10 is the length of "END_EVENTS", so the erase stops just after the marker and
            // leaves its newline; the new section is then appended after the rest of the scenario.
            text.erase(begin, end + 10 - begin);
        }
        const fs::path p = dir_ / name;
        // The section is written last, so `events` must end each of its lines with a newline or
        // the last event would run into the closing marker.
        std::ofstream(p) << text << "BEGIN_EVENTS\n" << events << "END_EVENTS\n";
        return p;
    }
    // 1-based number of the line of `p` that holds `needle`.
    static int lineOf(const fs::path& p, const std::string& needle) {
        std::ifstream in(p);
        std::string line;
        for (int n = 1; std::getline(in, line); ++n)
            if (line.find(needle) != std::string::npos) return n;
        // 0 when no line holds the needle, so an expected "file:0:" prefix can never match a real
        // message and the check fails rather than passing by chance.
        return 0;
    }
};

TEST_F(RunnerCli, HelpAndUsageFaults) {
    const CliRun help = run({"--help"});
    EXPECT_EQ(help.code, exitcode::completed);
    EXPECT_THAT(help.out, HasSubstr("fly"));
    EXPECT_THAT(help.out, HasSubstr("Exit status: 0"));
    const CliRun flyHelp = run({"fly", "--help"});
    EXPECT_EQ(flyHelp.code, exitcode::completed);
    EXPECT_THAT(flyHelp.out, HasSubstr("AT PHASE"));
    EXPECT_THAT(flyHelp.out, HasSubstr("--coast-to-apoapsis"));
    // Each command's own exit statuses, the simulator fault among them.
    for (const char* command : {"fly", "step", "campaign"}) {
        const CliRun h = run({command, "--help"});
        EXPECT_THAT(h.out, HasSubstr("8 simulator")) << command;
    }

    // No arguments, fly without a scenario, a negative telemetry rate and an unknown command all
    // end with the bad-input status.
    EXPECT_EQ(run({}).code, exitcode::badInput);
    EXPECT_EQ(run({"fly"}).code, exitcode::badInput);
    EXPECT_EQ(run({"fly", "x.scn", "--telemetry-rate", "-1"}).code, exitcode::badInput);
    EXPECT_EQ(run({"launch", "x.scn"}).code, exitcode::badInput);
}

TEST_F(RunnerCli, OptionsOutOfBoundsOrContradictoryAreRefusedReadably) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--max-time", "nan"}, "--max-time: nan is not a number from 1e-09 to 1e+08 s"},
        {{"--max-time", "inf"}, "--max-time: inf is not a number"},
        {{"--frame-length", "1e308"}, "--frame-length: 1e308 is not a number from 0.001 to 1 s"},
        {{"--frame-length", "0"}, "--frame-length: 0 is not a number from 0.001 to 1 s"},
        {{"--coast", "-1"}, "--coast: -1 is not a number from 0 to 1e+08 s"},
        {{"--telemetry-rate", "-1"}, "--telemetry-rate: -1 is not a number from 1e-06 to 1000 Hz"},
        {{"--seed", "-3"}, "--seed: -3 is not a whole number from 0 to 4294967295"},
        {{"--coast", "5", "--coast-to-apoapsis"}, "excludes"},
        {{"--coast", "5", "--no-until-complete"}, "excludes"},
    };
    for (const Case& c : cases) {
        // Each bad option follows "fly x.scn", so only the option text changes from case to case
        // and the expected message pins down which check refused it.
        std::vector<std::string> args = {"fly", "x.scn"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.front());
        const CliRun r = run(args);
        EXPECT_EQ(r.code, exitcode::badInput);
        EXPECT_THAT(r.err, HasSubstr(c.message));
        // No number of more than a dozen digits in a message.
        int digits = 0, longest = 0;
        for (char ch : r.err)
            longest = std::max(longest, digits = std::isdigit(static_cast<unsigned char>(ch)) ? digits + 1 : 0);
        EXPECT_LE(longest, 12) << r.err;
    }

    const CliRun version = run({"--version"});
    EXPECT_EQ(version.code, exitcode::completed);
    // The version line must carry the build's KARVO_VERSION after the program name.
    EXPECT_THAT(version.out, HasSubstr(std::string("karvo-host ") + KARVO_VERSION));

    // step makes no folders; --out makes its own and says so.
    const fs::path lunar = addon() / "Scenarios" / "Karvo-Lunar.scn";
    // The save target lies in a folder that does not exist; step must refuse it with bad input and
    // must not create the folder as a side effect.
    const CliRun step =
        run({"step", lunar.string(), "--addon", addon().string(), "--save", (dir_ / "missing" / "x.scn").string()});
    EXPECT_EQ(step.code, exitcode::badInput);
    EXPECT_THAT(step.err, HasSubstr("the folder of the scenario does not exist"));
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    // A stop at T+0.1 ends the run almost at once with the not-completed status, which is enough
    // to show --out creating two nested folders and the seed being echoed both on the console and
    // in report.json.
    const fs::path scn = scenarioWithEvents("stop.scn", "T+0.1 stop\n");
    const CliRun made = run(
        {"fly", scn.string(), "--addon", addon().string(), "--out", (dir_ / "new" / "out").string(), "--seed", "11"});
    EXPECT_EQ(made.code, exitcode::notCompleted) << made.err;
    EXPECT_THAT(made.out, HasSubstr("created the folder " + (dir_ / "new" / "out").string()));
    EXPECT_THAT(made.out, HasSubstr("seed     11"));
    EXPECT_EQ(nlohmann::json::parse(readFile(dir_ / "new" / "out" / "report.json"))["seed"], 11);
}

TEST_F(RunnerCli, WarpThatStepsPastTheCountdownMarkIsWarned) {
    // During the countdown (from T+10), frames of 0.02 s x 10000 = 200 s
    // step over the T-60 s hand-over of a countdown of some 215 s; 100x
    // (2 s frames) does not.
    const fs::path scn =
        scenarioWithEvents("warp.scn", "T+10 release Carrier 0\nT+20 warp 100\nT+30 warp 10000\nT+31 stop\n");
    const CliRun r = run({"fly", scn.string(), "--addon", addon().string()});
    EXPECT_EQ(r.code, exitcode::notCompleted) << r.err;
    EXPECT_THAT(r.out, HasSubstr("warning  warp 10000x: a step of 200 s carries the stage past its T-60 s mark"));
    // The 100x warp must not be warned about, because its 2 s steps cannot skip the mark.
    EXPECT_EQ(r.out.find("warning  warp 100x"), std::string::npos);
}

TEST(ConsoleProgress, FitsTheTerminalWidth) {
    const std::string line(200, 'x');
    // A 200-character progress line forced into 80, 40 and a single column; for 1 column the
    // expected width is max(1, 0) = 1, not 0.
    for (const int columns : {80, 40, 1}) {
        std::ostringstream out;
        Console c(out, true, false, columns);
        // The progress line is drawn once here and once more when the timeline entry below it
        // redraws it, which is why two drawings are expected.
        c.progress(line, true);
        c.timeline(1.0, "event", "text");  // redraws the progress line under it
        // Every piece of output between line ends and carriage returns,
        // erase codes aside: the progress line drawn twice, each time cut.
        std::string text = out.str();
        // "\033[K" is the 3-byte ANSI erase-to-end-of-line code; it is stripped so that only
        // visible characters count toward each piece's width.
        for (std::size_t at; (at = text.find("\033[K")) != std::string::npos;) text.erase(at, 3);
        int drawn = 0;
        std::size_t start = 0;
        // Running i up to text.size() inclusive also closes the final piece, which has no
        // terminating '\r' or '\n'.
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
            const std::string piece = text.substr(start, i - start);
            // Only pieces starting with 'x' are the progress line; each must be cut to columns -
            // 1, which is 79 for 80 columns.
            if (!piece.empty() && piece[0] == 'x') {
                ++drawn;
                EXPECT_EQ(piece.size(), static_cast<std::size_t>(std::max(1, columns - 1)));
            }
            start = i + 1;
        }
        EXPECT_EQ(drawn, 2);
    }
    // Text already narrower than the terminal comes back unchanged.
    EXPECT_EQ(fitToWidth("abc", 80), "abc");
}

TEST_F(RunnerCli, UnusableInputNamesFileAndLine) {
    const std::string addonArg = addon().string();

    const CliRun missing = run({"fly", (dir_ / "nope.scn").string(), "--addon", addonArg});
    EXPECT_EQ(missing.code, exitcode::badInput);
    EXPECT_THAT(missing.err, HasSubstr("nope.scn"));

    const fs::path badEvent = scenarioWithEvents("bad-event.scn", "T+10 release Carrier 0\nT+20 warp fast\n");
    const CliRun e1 = run({"fly", badEvent.string(), "--addon", addonArg, "-q"});
    EXPECT_EQ(e1.code, exitcode::badInput);
    // The expected prefix is "path:line:", with the line found by lineOf in the written file, so
    // it stays right wherever scenarioWithEvents put the section.
    EXPECT_THAT(e1.err, HasSubstr(badEvent.string() + ":" + std::to_string(lineOf(badEvent, "warp fast")) + ":"));
    EXPECT_THAT(e1.err, HasSubstr("bad time acceleration \"fast\""));

    const fs::path ghost = scenarioWithEvents("ghost.scn", "T+10 release Mothership 0\n");
    const CliRun e2 = run({"fly", ghost.string(), "--addon", addonArg, "-q"});
    EXPECT_EQ(e2.code, exitcode::badInput);
    EXPECT_THAT(e2.err,
                HasSubstr(":" + std::to_string(lineOf(ghost, "Mothership")) + ": no vessel named \"Mothership\""));

    // The vessel name is valid here but the number after it is not, so the message has to name the
    // number.
    const fs::path noPoint = scenarioWithEvents("nopoint.scn", "T+10 release Carrier 5\n");
    const CliRun e3 = run({"fly", noPoint.string(), "--addon", addonArg, "-q"});
    EXPECT_EQ(e3.code, exitcode::badInput);
    EXPECT_THAT(e3.err, HasSubstr("there is no point 5"));

    const fs::path eventsFile = dir_ / "extra.events";
    std::ofstream(eventsFile) << "; comment\nT+5 focus\n";
    const CliRun e4 = run({"fly", (addon() / "Scenarios" / "Karvo-Lunar.scn").string(), "--addon", addonArg, "--events",
                           eventsFile.string(), "-q"});
    EXPECT_EQ(e4.code, exitcode::badInput);
    EXPECT_THAT(e4.err, HasSubstr(eventsFile.string() + ":2: expected \"focus <vessel>\""));

    // A scenario without a stage to watch.
    const fs::path noStage = dir_ / "nostage.scn";
    // The only vessel has class Karvo/Carrier, which the message shows is not taken as class
    // Karvo.
    std::ofstream(noStage) << "BEGIN_SHIPS\nCarrier:Karvo/Carrier\n  STATUS Orbiting Earth\n  RPOS 7000000 0 0\n"
                              "  RVEL 0 0 7500\nEND\nEND_SHIPS\n";
    const CliRun e6 = run({"fly", noStage.string(), "--addon", addonArg, "-q"});
    EXPECT_EQ(e6.code, exitcode::badInput);
    EXPECT_THAT(e6.err, HasSubstr("no vessel of class Karvo"));

    // A broken scenario: the host's own message, with its file and line.
    const fs::path broken = dir_ / "broken.scn";
    // An RPOS with two numbers and no END line; only the file name and its colon are checked, not
    // the wording.
    std::ofstream(broken) << "BEGIN_SHIPS\nKarvo:Karvo\n  RPOS 1 2\n";
    const CliRun e5 = run({"fly", broken.string(), "--addon", addonArg, "-q"});
    EXPECT_EQ(e5.code, exitcode::badInput);
    EXPECT_THAT(e5.err, HasSubstr(broken.string() + ":"));
}

TEST_F(RunnerCli, TimeLimitWithoutReleaseIsNotCompleted) {
    // An empty event section means nothing releases the stage, so the 2 s limit must end the run
    // still in the carrier phase, with no plan.
    const fs::path scn = scenarioWithEvents("hold.scn", "");
    const CliRun r = run(
        {"fly", scn.string(), "--addon", addon().string(), "--max-time", "2", "--report", (dir_ / "r.json").string()});
    EXPECT_EQ(r.code, exitcode::notCompleted);
    const auto report = nlohmann::json::parse(readFile(dir_ / "r.json"));
    EXPECT_EQ(report["stop_reason"], "time limit");
    EXPECT_FALSE(report["mission_complete"].get<bool>());
    EXPECT_TRUE(report["plan"].is_null());  // still on the carrier
    ASSERT_EQ(report["timeline"].size(), 1u);
    EXPECT_EQ(report["timeline"][0]["phase"], "carrier");
    EXPECT_THAT(r.out, HasSubstr("phase    carrier"));
}

TEST_F(RunnerCli, ShortScriptedRunReportsPlanTimelineAndEvents) {
    const fs::path scn = scenarioWithEvents("short.scn",
                                            "T+1 release Carrier 0\n"
                                            "T+2 warp 100\n"
                                            "AT PHASE countdown save at-countdown.scn\n"
                                            "T+60 stop\n");
    // The script releases at T+1, warps 100x at T+2, saves when the countdown begins and stops at
    // T+60, before any ignition.
    const CliRun r = run({"fly", scn.string(), "--addon", addon().string(), "--out", (dir_ / "out").string(),
                          "--telemetry-rate", "0.5"});
    ASSERT_EQ(r.code, exitcode::notCompleted) << r.err;
    EXPECT_THAT(r.out, HasSubstr("detach   Karvo leaves Carrier"));
    EXPECT_THAT(r.out, HasSubstr("phase    countdown"));
    EXPECT_THAT(r.out, HasSubstr("debug    Burn countdown: T-"));
    EXPECT_THAT(r.out, HasSubstr("=== Mission report ==="));

    const auto report = nlohmann::json::parse(readFile(dir_ / "out" / "report.json"));
    EXPECT_EQ(report["stop_reason"], "stop event");
    EXPECT_FALSE(report["mission_complete"].get<bool>());
    EXPECT_EQ(report["target"], "moon");
    const auto& plan = report["plan"];
    ASSERT_TRUE(plan.is_object());
    // The release fires at T+1.00 and the plan follows one 0.02 s frame later: 1.00 + 0.02 = 1.02.
    EXPECT_NEAR(plan["planned_at_s"].get<double>(), 1.02, 1e-9);  // the first frame after the release at T+1
    // The plan aims 1736 km beyond the Moon's orbit, some 360,000 to 410,000
    // km from the Earth, and throttles down at 0.95 of it.
    EXPECT_GT(plan["cutoffApoapsis_m"].get<double>(), 3.6e8);
    EXPECT_LT(plan["cutoffApoapsis_m"].get<double>(), 4.1e8);
    // The throttle-down point is 0.95 of the cutoff apoapsis, allowed 1 m of rounding.
    EXPECT_NEAR(plan["throttleDownApoapsis_m"].get<double>(), 0.95 * plan["cutoffApoapsis_m"].get<double>(), 1.0);
    EXPECT_GT(plan["burnDuration_s"].get<double>(), 0.0);
    ASSERT_EQ(report["timeline"].size(), 2u);
    EXPECT_EQ(report["timeline"][1]["phase"], "countdown");
    // Four events: release, save, warp and stop. The save sits at index 1 because the countdown
    // began with the plan at 1.02 s, before the warp at T+2.
    ASSERT_EQ(report["events"].size(), 4u);
    // In the order they fired: the save came with the plan, before the warp.
    EXPECT_EQ(report["events"][1]["event"], "AT PHASE countdown save at-countdown.scn");
    // With the stop at T+60 there is no ignition and no cutoff, so the burn fields stay empty and
    // cut_by reads "none".
    EXPECT_TRUE(report["burn"]["ignition_s"].is_null());
    EXPECT_EQ(report["burn"]["cut_by"], "none");
    EXPECT_TRUE(report["moon"].is_null());
    // Even an unfinished run reports a full final orbit, every field numeric.
    for (const char* key : {"periapsis_m", "apoapsis_m", "inclination_deg", "argument_of_periapsis_deg", "period_s"})
        EXPECT_TRUE(report["final_orbit"][key].is_number()) << key;
    // A 200 km orbit inclined 51.6 deg to the equator.
    EXPECT_NEAR(report["final_orbit"]["inclination_deg"].get<double>(), 51.6, 0.1);

    // The scenario saved at the countdown carries the stage's countdown flag.
    const std::string saved = readFile(dir_ / "out" / "at-countdown.scn");
    // NAVTIMES in the countdown save is the stage's countdown flag named in the comment above.
    EXPECT_THAT(saved, HasSubstr("NAVTIMES"));
    // Telemetry at 0.5 Hz over about 60 s: a row every 2 s.
    const std::string csv = readFile(dir_ / "out" / "telemetry.csv");
    const auto rows = std::count(csv.begin(), csv.end(), '\n');
    EXPECT_GE(rows, 30);
    // 0.5 Hz over about 60 s is 30 rows; the bound of 33 leaves room for a header and rows at
    // either end.
    EXPECT_LE(rows, 33);
    // Plots: trajectory and altitude; no burn happened, so no burn picture.
    EXPECT_GT(fs::file_size(dir_ / "out" / "plots" / "trajectory.png"), 10000u);
    EXPECT_GT(fs::file_size(dir_ / "out" / "plots" / "altitude.png"), 10000u);
    EXPECT_FALSE(fs::exists(dir_ / "out" / "plots" / "burn.png"));
}

TEST_F(RunnerCli, StepLoadsStepsAndSaves) {
    const fs::path out = dir_ / "stepped.scn";
    const CliRun r = run({"step", (addon() / "Scenarios" / "Karvo-Lunar.scn").string(), "--addon", addon().string(),
                          "--frames", "10", "--save", out.string()});
    ASSERT_EQ(r.code, exitcode::completed) << r.err;
    // 10 frames at 0.02 s each is 0.200 s of simulated time.
    EXPECT_THAT(r.out, HasSubstr("10 frames, T+0.200 s"));  // 10 frames of 0.02 s
    EXPECT_THAT(readFile(out), HasSubstr("Karvo:Karvo"));

    // 600 frames of 0.02 s: past the release at T+10, before the warp at
    // T+20, which the saved script keeps 8 s ahead.
    const fs::path later = dir_ / "later.scn";
    // 600 frames at 0.02 s is 12 s: the release at T+10 has already fired, while the warp at T+20
    // is still ahead.
    ASSERT_EQ(run({"step", (addon() / "Scenarios" / "Karvo-Lunar.scn").string(), "--addon", addon().string(),
                   "--frames", "600", "--save", later.string()})
                  .code,
              exitcode::completed);
    const std::string saved = readFile(later);
    // Events that have already fired are dropped from the saved script, so the release must not be
    // there.
    EXPECT_THAT(saved, ::testing::Not(HasSubstr("release Carrier")));
    std::istringstream lines(saved.substr(saved.find("BEGIN_EVENTS")));
    std::string line;
    int warps = 0;
    std::getline(lines, line);  // BEGIN_EVENTS
    // Parsed with the same parser as event files, and each line's number is passed in; only
    // time-based warps are counted, not phase-anchored ones.
    for (int n = 1; std::getline(lines, line) && line != "END_EVENTS"; ++n)
        if (auto ev = parseEventLine(line, "saved", n); ev && ev->action == EventAction::Warp && !ev->atPhase) {
            ++warps;
            // The warp was due at T+20 and the save is at T+12, so it must be re-timed to 20 - 12
            // = 8 s from the saved state.
            EXPECT_NEAR(ev->time, 8.0, 1e-9);
        }
    EXPECT_EQ(warps, 1);
    // The phase-anchored warp is kept unchanged, since it is not tied to the clock.
    EXPECT_THAT(saved, HasSubstr("AT PHASE complete+10 warp 10000"));

    EXPECT_EQ(run({"step", (dir_ / "none.scn").string(), "--save", out.string()}).code, exitcode::badInput);
    // Even with an existing scenario, step without --save is bad input.
    EXPECT_EQ(run({"step", "x.scn"}).code, exitcode::badInput);  // --save missing
}

TEST_F(RunnerCli, EachCommandsMessagesNameOnlyItsOwnOptions) {
    // A scenario without a stage, and one whose save event leaves the output
    // folder: fly may point to --stage; step has neither --stage nor --out.
    const fs::path noStage = dir_ / "nostage.scn";
    std::ofstream(noStage) << "BEGIN_SHIPS\nCarrier:Karvo/Carrier\n  STATUS Orbiting Earth\n  RPOS 7000000 0 0\n"
                              "  RVEL 0 0 7500\nEND\nEND_SHIPS\n";
    // The save path "../out.scn" points outside the output folder, so the run must refuse it.
    const fs::path escape = scenarioWithEvents("escape.scn", "T+1 save ../out.scn\n");
    const std::string out = (dir_ / "stepped.scn").string();
    struct Case {
        std::vector<std::string> args;
        const char* says;
        std::vector<const char*> mustNotSay;
    };
    const Case cases[] = {
        {{"fly", noStage.string(), "-q"}, "no vessel of class Karvo (name one with --stage)", {}},
        {{"step", noStage.string(), "--frames", "1", "--save", out}, "no vessel of class Karvo", {"--stage"}},
        {{"step", escape.string(), "--frames", "1", "--save", out}, "inside the output folder", {"--out", "--stage"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // --addon is added to every case so that the only fault left is the one each case is
        // testing.
        args.insert(args.end(), {"--addon", addon().string()});
        const CliRun r = run(args);
        SCOPED_TRACE(args[0] + " " + args[1]);
        EXPECT_EQ(r.code, exitcode::badInput);
        EXPECT_THAT(r.err, HasSubstr(c.says));
        // Each message may only point to options its own command accepts: step has neither --stage
        // nor --out.
        for (const char* option : c.mustNotSay) EXPECT_THAT(r.err, ::testing::Not(HasSubstr(option)));
    }
}

}  // namespace
}  // namespace karvo::runner
