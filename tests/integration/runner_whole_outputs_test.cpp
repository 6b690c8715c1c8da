// What fly, step, compose and window leave behind: every file whole or not
// at all, never written through a link, an earlier run's files kept when a
// write fails and never mixed with a new run's; and the lines a person
// reads (the timeline's countdowns, an unknown scenario, -q).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <sstream>

#include "Cli.h"
#include "RunnerTestHelpers.h"
#include "karvohost/WholeFile.h"
#include "mission/MissionRunner.h"

namespace karvo::runner {
namespace {

namespace fs = std::filesystem;
using karvo::runner::testing::CliRun;
using karvo::runner::testing::readFile;
using karvo::runner::testing::run;
using karvo::runner::testing::ScratchFolderTest;
using ::testing::HasSubstr;
using ::testing::Not;

// Every file under `dir` (links as links) with its bytes; a link's entry is
// "-> target".
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), dir).string();
        if (it->is_symlink())
            files[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            files[name] = readFile(it->path());
    }
    return files;
}

// Names under `dir` that are temporary files of a whole-file writer.
std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::int64_t pid = 0;
        if (host::files::isTemporaryName(e.path().filename().string(), pid)) found.push_back(e.path().string());
    }
    return found;
}

class WholeOutputs : public ScratchFolderTest {
protected:
    WholeOutputs() : ScratchFolderTest("karvo_whole_") {}
    void SetUp() override {
        ScratchFolderTest::SetUp();
        fs::create_directories(dir_ / "outside");
    }
    static std::string lunar() { return (fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / "Karvo-Lunar.scn").string(); }
    CliRun fly(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"fly", lunar(), "--addon", KARVO_TEST_ADDON_DIR, "--seed", "1",
                                         "--out", (dir_ / "out").string()};
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    }
    // The command in a child process whose files may not grow beyond
    // maxBytes (a full disk as the program meets it: a write fails, SIGXFSZ
    // ignored); its status and error output (through a pipe, which the
    // limit does not touch).
    static CliRun limited(const std::vector<std::string>& args, rlim_t maxBytes) {
        int fds[2];
        if (::pipe(fds) != 0) return {-1, "", "no pipe"};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{maxBytes, maxBytes};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const CliRun r = run(args);
            for (std::size_t done = 0; done < r.err.size();) {
                const ssize_t n = ::write(fds[1], r.err.data() + done, r.err.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::_exit(r.code);
        }
        ::close(fds[1]);
        std::string err;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<std::size_t>(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", err};
    }
};

// A link planted at any name fly writes in --out is neither followed nor
// replaced; the file it points to keeps its bytes.
TEST_F(WholeOutputs, LinksPlantedInTheOutputFolderAreNotFollowed) {
    struct Case {
        const char* name;  // in out/
        bool folder;       // the link points to a folder
        int exitCode;
    };
    const Case cases[] = {
        {"report.json", false, exitcode::writeFailed},
        {"telemetry.csv", false, exitcode::writeFailed},
        {"plots", true, exitcode::writeFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "out");
        fs::remove_all(dir_ / "outside");
        fs::create_directories(dir_ / "out");
        fs::create_directories(dir_ / "outside");
        const fs::path victim = dir_ / "outside" / "victim";
        if (c.folder) {
            fs::create_directories(victim);
            std::ofstream(victim / "trajectory.png") << "keep\n";
            fs::create_directory_symlink(victim, dir_ / "out" / c.name);
        } else {
            std::ofstream(victim) << "keep\n";
            fs::create_symlink(victim, dir_ / "out" / c.name);
        }
        const auto before = snapshot(dir_ / "outside");
        const CliRun r = fly({"-q"});
        EXPECT_EQ(r.code, c.exitCode) << r.err;
        EXPECT_THAT(r.err, HasSubstr((dir_ / "out" / c.name).string() + ": "));
        EXPECT_THAT(r.err, HasSubstr("symbolic link"));
        EXPECT_EQ(snapshot(dir_ / "outside"), before);
        EXPECT_TRUE(fs::is_symlink(dir_ / "out" / c.name));
        EXPECT_THAT(temporaries(dir_), ::testing::IsEmpty());
    }
}

// A write that fails part-way (the file-size limit of a full disk) leaves
// no partial file, the earlier run's report, telemetry and plots as they
// were, and exit status 7 naming the file.
TEST_F(WholeOutputs, AFailedWriteKeepsTheEarlierRunsFiles) {
    ASSERT_EQ(fly({"-q"}).code, exitcode::completed);
    const auto earlier = snapshot(dir_ / "out");
    ASSERT_TRUE(earlier.count("report.json") && earlier.count("telemetry.csv") && earlier.count("plots/burn.png"));
    ASSERT_GT(earlier.at("telemetry.csv").size(), 60000u);

    // 60,000 bytes: the report fits, the telemetry (about 100 kB) does not.
    const CliRun r = limited({"fly", lunar(), "--addon", KARVO_TEST_ADDON_DIR, "--seed", "2", "--out",
                              (dir_ / "out").string(), "-q"},
                             60000);
    EXPECT_EQ(r.code, exitcode::writeFailed);
    EXPECT_THAT(r.err, HasSubstr((dir_ / "out" / "telemetry.csv").string() + ": the telemetry writing failed"));
    EXPECT_EQ(snapshot(dir_ / "out"), earlier);
    EXPECT_THAT(temporaries(dir_), ::testing::IsEmpty());
}

TEST_F(WholeOutputs, ComposeAndStepWriteWholeOrExitSeven) {
    // compose: a scenario of some 2 kB against a 100-byte limit (which its
    // check flights' scratch files meet first); the file --overwrite was to
    // replace keeps its bytes.
    const fs::path scn = dir_ / "out" / "composed.scn";
    fs::create_directories(scn.parent_path());
    std::ofstream(scn) << "an earlier scenario\n";
    const CliRun c = limited({"compose", "--target", "moon", "--date", "2027-01-15T06:00:00", "--payload-mass",
                              "1800", "--out", scn.string(), "--addon", KARVO_TEST_ADDON_DIR, "--overwrite"},
                             100);
    EXPECT_EQ(c.code, exitcode::writeFailed);
    EXPECT_THAT(c.err, HasSubstr("cannot fly the mission to check it"));
    EXPECT_THAT(c.err, HasSubstr("nothing left behind"));
    EXPECT_THAT(c.err, Not(HasSubstr("Input/output error")));
    EXPECT_EQ(readFile(scn), "an earlier scenario\n");

    // step: the save (some 10 kB) against a 1,000-byte limit.
    const fs::path saved = dir_ / "out" / "stepped.scn";
    const CliRun s = limited({"step", lunar(), "--addon", KARVO_TEST_ADDON_DIR, "--frames", "10", "--save",
                              saved.string()},
                             1000);
    EXPECT_EQ(s.code, exitcode::writeFailed);
    EXPECT_THAT(s.err, HasSubstr(saved.string() + ": cannot save the scenario"));
    EXPECT_FALSE(fs::exists(saved));
    EXPECT_THAT(temporaries(dir_), ::testing::IsEmpty());
}

// A run killed before its end leaves a temporary file; the next run into
// the folder removes it (not one of a process still running), and replaces
// the whole earlier set, a plot it does not draw included.
TEST_F(WholeOutputs, ANewRunClearsWhatKilledAndEarlierRunsLeft) {
    fs::create_directories(dir_ / "out" / "plots");
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const fs::path deadTemporary = dir_ / "out" / fmt::format(".telemetry.csv.karvo-tmp-{}-0", dead);
    const fs::path liveTemporary = dir_ / "out" / fmt::format(".telemetry.csv.karvo-tmp-{}-0", ::getppid());
    std::ofstream(deadTemporary) << "half a row";
    std::ofstream(liveTemporary) << "a run still going";
    std::ofstream(dir_ / "out" / "plots" / "moon_pass.png") << "an earlier run's Moon pass";
    std::ofstream(dir_ / "out" / "report.json") << "{}";

    const CliRun r = fly({"-q"});
    EXPECT_EQ(r.code, exitcode::completed) << r.err;
    EXPECT_FALSE(fs::exists(deadTemporary));
    EXPECT_TRUE(fs::exists(liveTemporary));
    EXPECT_FALSE(fs::exists(dir_ / "out" / "plots" / "moon_pass.png"));
    EXPECT_NE(readFile(dir_ / "out" / "report.json"), "{}");
}

// Names that cannot be written are refused before the run, not after it.
TEST_F(WholeOutputs, UnwritableNamesAreRefusedBeforeTheRun) {
    fs::create_directories(dir_ / "out" / "afolder");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    };
    const Case cases[] = {
        {{"--telemetry", "afolder"}, exitcode::writeFailed, (dir_ / "out" / "afolder").string() + ": the telemetry is a folder"},
        {{"--save", std::string(300, 's') + ".scn"}, exitcode::badInput, "has a name of 304 bytes; a file system takes at most 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = c.args;
        args.push_back("-q");
        const CliRun r = fly(args);
        EXPECT_EQ(r.code, c.exitCode);
        EXPECT_THAT(r.err, HasSubstr(c.says));
        EXPECT_FALSE(fs::exists(dir_ / "out" / "report.json"));  // no flight
    }
    const CliRun w = run({"window", lunar(), "--addon", KARVO_TEST_ADDON_DIR, "--write-best",
                          (dir_ / "nodir" / "best.scn").string(), "-q"});
    EXPECT_EQ(w.code, exitcode::badInput);
    EXPECT_THAT(w.err, HasSubstr("the folder of the scenario does not exist"));
    EXPECT_FALSE(fs::exists(dir_ / "nodir"));
    EXPECT_EQ(w.out, "");
}

// A Karvo class file that loads no module is refused at once, as --stage
// refuses a vessel the stage's module does not drive.
TEST_F(WholeOutputs, AStageClassWithoutItsModuleIsRefused) {
    const fs::path addon = dir_ / "addon";
    fs::copy(KARVO_TEST_ADDON_DIR, addon, fs::copy_options::recursive);
    std::string cfg = readFile(addon / "Config" / "Vessels" / "Karvo.cfg");
    cfg.replace(cfg.find("Module = Karvo"), 14, "Module =");
    std::ofstream(addon / "Config" / "Vessels" / "Karvo.cfg") << cfg;
    const CliRun r = run({"fly", "Karvo-Lunar", "--addon", addon.string(), "-q"});
    EXPECT_EQ(r.code, exitcode::badInput);
    EXPECT_THAT(r.err, HasSubstr("Karvo: the vessel is of class Karvo, but its class file loads no module"));
}

TEST_F(WholeOutputs, AnUnknownScenarioNamesWhereItLookedAndTheNearestNames) {
    const CliRun r = run({"fly", "Karvo-Lunr", "--addon", KARVO_TEST_ADDON_DIR});
    EXPECT_EQ(r.code, exitcode::badInput);
    EXPECT_THAT(r.err, HasSubstr((fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios").string()));
    // One edit from Karvo-Lunar; the others are further.
    EXPECT_THAT(r.err, HasSubstr("the nearest there: Karvo-Lunar, "));
    // A hostile name is quoted short and escaped.
    const CliRun h = run({"fly", std::string(300, 'x') + "\x1b[2J", "--addon", KARVO_TEST_ADDON_DIR});
    EXPECT_THAT(h.err, Not(HasSubstr("\x1b")));
    EXPECT_LT(h.err.size(), 400u);
}

// The lunar flight has three countdowns: the plan's, the ignition
// sequence's clock (90 s, from the entry into the ignition phase) and the
// cutoff's: one line each, none of their ticks (no T-60 s twice, no T-0 s).
TEST_F(WholeOutputs, OneTimelineLinePerCountdown) {
    const CliRun r = fly();
    ASSERT_EQ(r.code, exitcode::completed) << r.err;
    std::vector<std::string> countdowns;
    std::string ignitionAt;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) {
        if (l.find("countdown: T") != std::string::npos) countdowns.push_back(l);
        if (l.find("] phase    ignition") != std::string::npos) ignitionAt = l.substr(0, l.find(']'));
    }
    ASSERT_FALSE(ignitionAt.empty());
    EXPECT_THAT(countdowns, ::testing::ElementsAre(HasSubstr("] debug    Burn countdown: T-"),
                                                   ignitionAt + "] debug    Burn countdown: T-90 s",
                                                   HasSubstr("] debug    Cutoff countdown: T-")));
}

// On a terminal the progress line is drawn again after each timeline line,
// so it never shows an older phase than the timeline above it; what comes
// next is the script's next event, else the stage's countdown.
TEST_F(WholeOutputs, TheProgressLineAgreesWithTheTimeline) {
    RunOptions o;
    o.scenario = lunar();
    o.addonDir = KARVO_TEST_ADDON_DIR;
    o.seed = 1;
    o.terminal = true;
    o.columns = 200;
    std::ostringstream out, err;
    ASSERT_EQ(flyMission(o, out, err).exitCode, exitcode::completed) << err.str();
    const std::string text = out.str();
    const std::size_t complete = text.find("] phase    complete\n");
    ASSERT_NE(complete, std::string::npos);
    // The progress drawn after that line says complete, not burn.
    const std::size_t after = text.find("\r\033[KT+", complete);
    ASSERT_NE(after, std::string::npos);
    EXPECT_THAT(text.substr(after, 40), HasSubstr("  complete "));
    EXPECT_THAT(text, HasSubstr("  next event in "));          // before the T+20 warp
    EXPECT_THAT(text, HasSubstr("  Burn countdown: T-"));      // after it: the stage's countdown
    EXPECT_THAT(text, Not(HasSubstr("  next -")));
}

TEST_F(WholeOutputs, EveryVerbTakesQuiet) {
    const fs::path saved = dir_ / "stepped.scn";
    const CliRun s = run({"step", lunar(), "--addon", KARVO_TEST_ADDON_DIR, "--frames", "1", "--save", saved.string(),
                          "-q"});
    EXPECT_EQ(s.code, exitcode::completed) << s.err;
    EXPECT_EQ(s.out, "");
    EXPECT_TRUE(fs::exists(saved));
    const CliRun c = run({"compose", "--target", "moon", "--date", "2027-01-15T06:00:00", "--payload-mass", "1800",
                          "--out", (dir_ / "c.scn").string(), "--addon", KARVO_TEST_ADDON_DIR, "--quiet"});
    EXPECT_EQ(c.code, exitcode::completed) << c.err;
    EXPECT_EQ(c.out, "");
    // merge takes it too (and then refuses folders that are not a campaign).
    const CliRun m = run({"campaign", "merge", (dir_ / "none").string(), "--out", (dir_ / "m").string(), "-q"});
    EXPECT_EQ(m.code, exitcode::badInput);
    EXPECT_THAT(m.err, Not(HasSubstr("-q")));
}

}  // namespace
}  // namespace karvo::runner
