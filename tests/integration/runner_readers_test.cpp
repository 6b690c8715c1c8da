// The runner's readers of files given on its command line, and what its
// saves write: what is no regular file is refused with the file named,
// messages quote input only in short escaped excerpts, saves stay linear in
// size, and a watched stage must be one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Cli.h"
#include "mission/MissionRunner.h"
#include "RunnerTestHelpers.h"

namespace karvo::runner {
namespace {

namespace fs = std::filesystem;
using karvo::runner::testing::CliRun;
using karvo::runner::testing::ScratchFolderTest;
using karvo::runner::testing::readFile;
using karvo::runner::testing::run;
using ::testing::HasSubstr;
using ::testing::Not;

class RunnerReaders : public ScratchFolderTest {
protected:
    RunnerReaders() : ScratchFolderTest("karvo_readers_") {}

    fs::path lunar() const { return fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / "Karvo-Lunar.scn"; }

};

// --events and --dispersions naming a folder, a device or a FIFO: refused at
// once (a FIFO without a writer would block, /dev/zero never ends).
TEST_F(RunnerReaders, EventAndDispersionFilesMustBeRegularFiles) {
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir_ / "folder");
    const struct {
        fs::path file;
        const char* kind;
    } files[] = {
        {dir_ / "folder", "is a folder, not a file"},
        {"/dev/zero", "is a device, not a regular file"},
        {fifo, "is a FIFO (named pipe), not a regular file"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.file.string());
        const CliRun events = run({"fly", lunar().string(), "--addon", KARVO_TEST_ADDON_DIR, "--events",
                                   f.file.string(), "--out", (dir_ / "out").string(), "-q"});
        EXPECT_EQ(events.code, exitcode::badInput);
        EXPECT_THAT(events.err, HasSubstr(f.file.string() + ": the event file " + f.kind));
        EXPECT_FALSE(fs::exists(dir_ / "out" / "report.json"));
        const CliRun disp = run({"campaign", lunar().string(), "--addon", KARVO_TEST_ADDON_DIR, "--runs", "1",
                                 "--dispersions", f.file.string(), "--out", (dir_ / "campaign").string(), "-q"});
        EXPECT_EQ(disp.code, exitcode::badInput);
        EXPECT_THAT(disp.err, HasSubstr(f.file.string() + ": the dispersion file " + f.kind));
    }
}

// An overlong line stops the event and dispersion readers at its line.
TEST_F(RunnerReaders, OverlongLinesAreRefusedAtTheirLine) {
    const std::string longLine = "T+1 focus " + std::string(5000, 'K');
    std::ofstream(dir_ / "long.events") << "; fine\n" << longLine;  // no end of line either
    std::ofstream(dir_ / "long.disp") << "thrust_sigma 0.01\n; " << std::string(5000, 'x') << "\n";
    const CliRun events = run(
        {"fly", lunar().string(), "--addon", KARVO_TEST_ADDON_DIR, "--events", (dir_ / "long.events").string(), "-q"});
    EXPECT_EQ(events.code, exitcode::badInput);
    EXPECT_THAT(events.err, HasSubstr((dir_ / "long.events").string() + ":2: the line is longer than 4096"));
    const CliRun disp = run({"campaign", lunar().string(), "--addon", KARVO_TEST_ADDON_DIR, "--runs", "1",
                             "--dispersions", (dir_ / "long.disp").string(), "--out", (dir_ / "c").string(), "-q"});
    EXPECT_EQ(disp.code, exitcode::badInput);
    EXPECT_THAT(disp.err, HasSubstr((dir_ / "long.disp").string() + ":2: the line is longer than 4096"));
}

// Whatever file is given, a message quotes at most 40 characters of it,
// escaped.
TEST_F(RunnerReaders, MessagesQuoteShortEscapedExcerpts) {
    const std::string secret = "root:x:0:0:root:/root:/bin/bash\x1b[2Jsecret-part-that-must-not-show";
    std::ofstream(dir_ / "not-a-scenario") << secret << "\n";
    std::ofstream(dir_ / "bad.events") << "T+1 warp " << secret << "\n";
    const struct {
        std::vector<std::string> args;
    } cases[] = {
        {{"fly", (dir_ / "not-a-scenario").string(), "--addon", KARVO_TEST_ADDON_DIR, "-q"}},
        {{"fly", lunar().string(), "--addon", KARVO_TEST_ADDON_DIR, "--events", (dir_ / "bad.events").string(), "-q"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const CliRun r = run(c.args);
        EXPECT_EQ(r.code, exitcode::badInput);
        EXPECT_THAT(r.err, HasSubstr("root:x:0:0:root:/root:/bin/bash\\x1b[2Jsecre..."));
        EXPECT_THAT(r.err, Not(HasSubstr("must-not-show")));
        EXPECT_THAT(r.err, Not(HasSubstr("\x1b")));
    }
}

// A save event cannot reach outside --out through a dangling link already in
// it, nor replace what a link there points to.
TEST_F(RunnerReaders, SavesDoNotFollowLinksOut) {
    fs::create_directories(dir_ / "out");
    fs::create_directories(dir_ / "outside");
    fs::create_symlink("../outside/planted.scn", dir_ / "out" / "dangling.scn");
    std::ofstream(dir_ / "s.events") << "T+1 save dangling.scn\nT+2 stop\n";
    const CliRun r = run({"fly", lunar().string(), "--addon", KARVO_TEST_ADDON_DIR, "--events",
                          (dir_ / "s.events").string(), "--out", (dir_ / "out").string(), "-q"});
    EXPECT_EQ(r.code, exitcode::badInput);
    EXPECT_THAT(r.err, HasSubstr((dir_ / "s.events").string() + ":1: save: 'dangling.scn' leads out of"));
    EXPECT_FALSE(fs::exists(dir_ / "outside" / "planted.scn"));
    EXPECT_FALSE(fs::exists(dir_ / "out" / "report.json"));
}

// `--stage` must name a Karvo stage: any other vessel would fly on to the
// time limit with no mission to complete.
TEST_F(RunnerReaders, StageOptionNamesAKarvoStage) {
    const CliRun r = run({"fly", lunar().string(), "--addon", KARVO_TEST_ADDON_DIR, "--stage", "Payload", "-q"});
    EXPECT_EQ(r.code, exitcode::badInput);
    EXPECT_THAT(r.err, HasSubstr("--stage Payload: the vessel is of class Karvo\\Payload, not a Karvo stage"));
}

// N saves write N scenarios of one size: a saved script carries no save
// still ahead.
TEST_F(RunnerReaders, SavesDoNotCarryTheSavesStillAhead) {
    constexpr int kSaves = 30;
    {
        std::ofstream ev(dir_ / "many.events");
        for (int i = 1; i <= kSaves; ++i) ev << "T+" << i << " save s" << i << ".scn\n";
        ev << "T+" << kSaves + 1 << " stop\n";
    }
    const CliRun r = run({"fly", lunar().string(), "--addon", KARVO_TEST_ADDON_DIR, "--events",
                          (dir_ / "many.events").string(), "--out", (dir_ / "out").string(), "-q"});
    ASSERT_EQ(r.code, exitcode::notCompleted) << r.err;
    for (int i = 1; i <= kSaves; ++i) {
        SCOPED_TRACE(i);
        const std::string saved = readFile(dir_ / "out" / ("s" + std::to_string(i) + ".scn"));
        EXPECT_THAT(saved, Not(HasSubstr(" save ")));
        EXPECT_THAT(saved,
                    HasSubstr(" stop   ; " + (dir_ / "many.events").string() + ":" + std::to_string(kSaves + 1)));
    }
}

// compose quotes its command line in the scenario: a control character in
// it (a newline in --out) would write lines of its own.
TEST_F(RunnerReaders, ComposeRefusesControlCharactersInWhatItQuotes) {
    const fs::path out = dir_ / "a\nBEGIN_SHIPS\nb.scn";
    const CliRun r = run({"compose", "--target", "moon", "--date", "2027-01-15T06:00:00", "--payload-mass", "1800",
                          "--out", out.string()});
    EXPECT_EQ(r.code, exitcode::badInput);
    EXPECT_THAT(r.err, HasSubstr("the command line has a control character (\\x0a)"));
    EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace karvo::runner
