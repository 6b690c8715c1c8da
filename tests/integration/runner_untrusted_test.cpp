// The runner with hostile scenarios and event scripts: whatever a run writes
// stays inside --out, and refusals name file and line before anything runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Cli.h"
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

// Fixture for hostile scenario files: a scratch folder with a sibling "outside" folder that no run
// may touch.
class UntrustedRun : public ScratchFolderTest {
protected:
    UntrustedRun() : ScratchFolderTest("karvo_untrusted_") {}
    void SetUp() override {
        ScratchFolderTest::SetUp();
        fs::create_directories(dir_ / "outside");
    }

    // The shipped lunar scenario with `events` in place of its own; the
    // event's line is the returned scenario's `eventLine()`.
    fs::path scenario(const std::string& events) {
        std::string text = readFile(fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / "Karvo-Lunar.scn");
        const auto begin = text.find("BEGIN_EVENTS");
        // 10 is the length of "END_EVENTS", so the whole old event block goes, including both
        // markers.
        text.erase(begin, text.find("END_EVENTS", begin) + 10 - begin);
        eventLine_ = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 2;
        const fs::path p = dir_ / "hostile.scn";
        std::ofstream(p) << text << "BEGIN_EVENTS\n" << events << "\nEND_EVENTS\n";
        return p;
    }
    CliRun fly(const fs::path& scn) {
        // Every fly run writes into dir_/out. That is the only folder a save event may reach, and
        // report.json there shows whether the flight ran.
        return run({"fly", scn.string(), "--addon", KARVO_TEST_ADDON_DIR, "--out", (dir_ / "out").string(), "-q"});
    }

    int eventLine_ = 0;
};

// The four cases cover an absolute path, a leading "..", a ".." hidden behind a subfolder, and a
// link that leads out.
TEST_F(UntrustedRun, SaveEventsCannotWriteOutsideTheOutputFolder) {
    const fs::path victim = dir_ / "outside" / "victim.txt";
    struct Case {
        std::string path;
        const char* says;
    };
    const Case cases[] = {
        {victim.string(), "is an absolute path"},
        {"../outside/victim.txt", "leaves its folder ('..')"},
        {"sub/../../outside/victim.txt", "leaves its folder ('..')"},
        {"link/victim.txt", "leads out of"},  // out/link -> outside
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Each case rewrites the victim, so a write from an earlier case cannot pass unnoticed.
        std::ofstream(victim) << "keep\n";
        // The output folder is rebuilt each time so that no report from a previous case is left
        // behind. The link is made again because remove_all deletes it with the folder.
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        fs::create_directory_symlink(dir_ / "outside", dir_ / "out" / "link");
        const fs::path scn = scenario("T+1 save " + c.path);
        const CliRun r = fly(scn);
        EXPECT_EQ(r.code, exitcode::badInput);
        // The refusal must name the scenario file and the event's line, joined as path:line.
        EXPECT_THAT(r.err, HasSubstr(scn.string() + ":" + std::to_string(eventLine_) + ": save"));
        EXPECT_THAT(r.err, HasSubstr(c.says));
        EXPECT_EQ(readFile(victim), "keep\n");
        EXPECT_FALSE(fs::exists(dir_ / "out" / "report.json"));  // refused before the run
    }
}

TEST_F(UntrustedRun, HostileScenarioValuesAndNamesAreRefused) {
    struct Case {
        std::string events;
        const char* says;
    };
    // Each value is finite text, but it overflows or exceeds what the runner accepts for that
    // field, and it must be refused while parsing.
    const Case cases[] = {
        {"T+1e308 stop", "bad time \"T+1e308\""},
        {"T+1 hold Karvo M 1e308", "bad hold duration"},
        {"AT PHASE burn+1e300 stop", "bad delay"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        const fs::path scn = scenario(c.events);
        const CliRun r = fly(scn);
        EXPECT_EQ(r.code, exitcode::badInput);
        EXPECT_THAT(r.err, HasSubstr(scn.string() + ":" + std::to_string(eventLine_) + ": " + c.says));
    }
}

TEST_F(UntrustedRun, UnknownKeysAreWarnedAboutAndTheRunGoesOn) {
    std::string text = readFile(fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / "Karvo-Molniya.scn");
    const auto at = text.find("  PAYLOAD Payload");
    ASSERT_NE(at, std::string::npos);
    // 17 is the length of "  PAYLOAD Payload", so only the key is misspelt and the line count
    // stays the same.
    text.replace(at, 17, "  PAYLAOD Payload");
    // Counting the newlines before the match gives its 1-based line number, as the warning reports
    // it.
    const int line = static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n')) + 1;
    const fs::path scn = dir_ / "typo.scn";
    std::ofstream(scn) << text;
    const CliRun r = run({"step", scn.string(), "--addon", KARVO_TEST_ADDON_DIR, "--save", (dir_ / "s.scn").string()});
    // An unknown key only warns, so step still completes and saves.
    EXPECT_EQ(r.code, exitcode::completed);
    EXPECT_THAT(r.err, HasSubstr("warning: " + scn.string() + ":" + std::to_string(line) +
                                 ": unknown key 'PAYLAOD' in the block of vessel 'Karvo'"));
}

}  // namespace
}  // namespace karvo::runner
