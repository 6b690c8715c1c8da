// The mission figures that README.md, docs/ and the pilot's manual quote are
// those of runs of the shipped missions: each marked figure, written as the
// text writes it, against the run's. A drift of the host's physics that
// moves a quoted figure fails here; scripts/refresh-doc-figures.sh rewrites
// the figures from the runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "DocFigures.h"
#include "RunnerTestHelpers.h"
#include "TestWorld.h"

namespace karvo::docfigures {
namespace {

namespace fs = std::filesystem;

TEST(DocFigures, FormatsTheRunsValueAsTheTextQuotesIt) {
    struct Case {
        double value;
        const char* like;
        const char* expected;
    };
    const Case cases[] = {
        {17387.0, "17,382", "17,387"},               // thousands commas kept
        {17387.0, "17382", "17387"},                 // and not added
        {406280.5512, "406,204.2", "406,280.6"},     // decimals as quoted, rounded to the nearest
        {0.0376, "+0.018", "+0.038"},                // a sign stays a sign
        {-0.0006, "+0.003", "-0.001"},               // a negative value keeps its minus ...
        {-96.64, "\xE2\x88\x92" "96.6", "\xE2\x88\x92" "96.6"},  // ... in the quoted form
        {0.00004, "-0.003", "+0.000"},               // a value that rounds to nothing is not negative
        {271.7049, "271.70", "271.70"},
        {1664.25, "1,663", "1,664"},
        {2.5, "3", "3"},                             // half away from zero
        {1234567.0, "1,000,000", "1,234,567"},
        {999.96, "1,000.0", "1,000.0"},              // carried over into a new group
        {129.4, "129", "129"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatLike(c.value, c.like), c.expected) << c.like;
}

TEST(DocFigures, ChecksAndRewritesMarkedFiguresAndTimelineLines) {
    MissionFigures f;
    f.values["lunar.frames"] = 17387.0;
    f.values["molniya.final_apoapsis_error_pct"] = 0.0006;
    f.timelines["lunar"] = {"[T+     10.0 s] phase    countdown  (timeToIgnition 216.1 s)",
                            "[T+    166.0 s] warp     time acceleration 1x"};
    const std::string text =
        "It flies <!--fig:lunar.frames-->17,382<!--/fig--> frames;\n"
        "Molniya <!--fig:molniya.final_apoapsis_error_pct-->+0.001<!--/fig--> %.\n"
        "<!--timeline:lunar-->\n"
        "```\n"
        "[T+     10.0 s] phase    countdown  (timeToIgnition 216.0 s)\n"
        "[T+    166.0 s] warp     time acceleration 1x\n"
        "```\n"
        "<!--/timeline-->\n";
    std::string rewritten;
    const auto problems = checkText(text, f, &rewritten);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0], "line 1: lunar.frames quoted 17,382, the run gives 17,387");
    EXPECT_NE(problems[1].find("line 5: lunar's timeline quoted"), std::string::npos) << problems[1];
    EXPECT_EQ(rewritten,
              "It flies <!--fig:lunar.frames-->17,387<!--/fig--> frames;\n"
              "Molniya <!--fig:molniya.final_apoapsis_error_pct-->+0.001<!--/fig--> %.\n"
              "<!--timeline:lunar-->\n"
              "```\n"
              "[T+     10.0 s] phase    countdown  (timeToIgnition 216.1 s)\n"
              "[T+    166.0 s] warp     time acceleration 1x\n"
              "```\n"
              "<!--/timeline-->\n");
    // The rewritten text agrees with the runs.
    EXPECT_TRUE(checkText(rewritten, f).empty());

    // Unknown names, lines of no shape the run has and marks left open are
    // named with their line.
    const auto bad = checkText(
        "<!--fig:lunar.nothing-->1<!--/fig-->\n"
        "<!--timeline:lunar-->\n[T+ 1.0 s] stop     never\n<!--/timeline-->\n"
        "<!--fig:lunar.frames-->17,387\n",
        f);
    ASSERT_EQ(bad.size(), 3u);
    EXPECT_EQ(bad[0], "line 5: lunar.frames has no <!--/fig-->");
    EXPECT_EQ(bad[1], "line 1: no figure named lunar.nothing");
    EXPECT_NE(bad[2].find("line 3: not a line of lunar's timeline"), std::string::npos) << bad[2];
}

// The figures the texts quote, against runs of the shipped missions as the
// tests' simulator generation (the texts claim both generations fly alike).
TEST(DocFigures, QuotedMissionFiguresAreThoseOfTheRuns) {
    const MissionFigures figures = flyShippedMissions(KARVO_TEST_ADDON_DIR, karvo::test::testGeneration());
    const fs::path src = KARVO_SOURCE_DIR;
    std::vector<fs::path> texts = {src / "README.md", src / "addon" / "Doc" / "Karvo.html"};
    for (const auto& e : fs::directory_iterator(src / "docs"))
        if (e.path().extension() == ".md") texts.push_back(e.path());
    std::set<std::string> quoted;
    for (const fs::path& p : texts) {
        const std::string text = runner::testing::readFile(p);
        for (const std::string& problem : checkText(text, figures))
            ADD_FAILURE() << p.string() << ":" << problem
                          << "\n(scripts/refresh-doc-figures.sh rewrites the quoted figures from the runs)";
        std::vector<std::string> ignored;
        for (const Mark& m : findMarks(text, ignored)) quoted.insert(m.key);
    }
    // The README's own figures of the shipped missions stay marked.
    for (const char* key : {"moonpass.distance_km", "moonpass.altitude_km", "moonpass.speed_mps",
                            "moonpass.hours_after_cutoff", "lunar.cutoff_apoapsis_km", "lunar.cutoff_error_pct",
                            "lunar.frames", "molniya.final_apoapsis_error_pct", "molniya.countdown_min", "lunar"})
        EXPECT_TRUE(quoted.count(key)) << key << " is quoted nowhere";
}

}  // namespace
}  // namespace karvo::docfigures
