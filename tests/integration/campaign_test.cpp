// Dispersion campaigns: the dispersion file (untrusted), the per-run seeds
// and draws, the scenario a run flies, the percentiles of the summary, and
// the program repeating a campaign and re-flying one run from its seed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CampaignDispersion.h"
#include "TestWorld.h"
#include "karvohost/Generation.h"

namespace {

namespace fs = std::filesystem;
using namespace karvo::runner::campaign;

TEST(CampaignPercentile, LinearBetweenClosestRanksHandWorked) {
    // Sorted 15 20 35 40 50; rank h = 4 p / 100.
    const std::vector<double> v{40, 15, 50, 35, 20};
    EXPECT_DOUBLE_EQ(percentile(v, 0), 15.0);
    EXPECT_DOUBLE_EQ(percentile(v, 5), 16.0);    // h 0.2: 15 + 0.2 * 5
    EXPECT_DOUBLE_EQ(percentile(v, 50), 35.0);   // h 2
    EXPECT_DOUBLE_EQ(percentile(v, 95), 48.0);   // h 3.8: 40 + 0.8 * 10
    EXPECT_DOUBLE_EQ(percentile(v, 99), 49.6);   // h 3.96
    EXPECT_DOUBLE_EQ(percentile(v, 100), 50.0);
    EXPECT_DOUBLE_EQ(percentile({7.0}, 1), 7.0);
    EXPECT_TRUE(std::isnan(percentile({}, 50)));
}

TEST(CampaignSeeds, SplitmixAndDrawsRepeatAndStayApart) {
    // The first output of the reference splitmix64 generator from state 0.
    EXPECT_EQ(splitmix64(0), 0xe220a8397b1dcdafULL);
    EXPECT_EQ(runSeed(5, 3), splitmix64(6));
    DispersionSpec spec;
    spec.position_sigma_m[0] = 100;
    spec.thrust_sigma = 0.01;
    spec.frame_length_set_s = {0.01, 0.02};
    const RunDispersion a = drawDispersion(spec, 42), b = drawDispersion(spec, 42), c = drawDispersion(spec, 43);
    EXPECT_EQ(a.position_m[0], b.position_m[0]);
    EXPECT_EQ(a.thrust_scale, b.thrust_scale);
    EXPECT_NE(a.position_m[0], c.position_m[0]);
    EXPECT_EQ(a.position_m[1], 0.0);  // zero sigma: no offset
    EXPECT_EQ(a.isp_scale, 1.0);
    ASSERT_TRUE(a.frame_length_s);
    EXPECT_TRUE(*a.frame_length_s == 0.01 || *a.frame_length_s == 0.02);
    // Another sigma leaves the other draws alone.
    spec.thrust_sigma = 0.02;
    const RunDispersion d = drawDispersion(spec, 42);
    EXPECT_EQ(d.position_m[0], a.position_m[0]);
    EXPECT_DOUBLE_EQ(d.thrust_scale - 1.0, 2.0 * (a.thrust_scale - 1.0));
}

TEST(CampaignDispersionFile, ReadsKeysAndRefusesBadLinesWithFileAndLine) {
    const DispersionSpec s = parseDispersions(
        "; comment\nposition_sigma_m 5\nVELOCITY_SIGMA_MPS 1 2 3 # axes\nframe_length_range_s 0.01 0.05\n", "d.disp");
    EXPECT_EQ(s.position_sigma_m[2], 5.0);
    EXPECT_EQ(s.velocity_sigma_mps[1], 2.0);
    ASSERT_TRUE(s.frame_length_range_s);
    EXPECT_EQ(s.frame_length_range_s->second, 0.05);

    const struct {
        std::string text;
        const char* message;
    } bad[] = {
        {"thrust_sigma 0.1\nthrust_sigm 0.1\n", "d.disp:2: unknown key"},
        {"isp_sigma nan\n", "d.disp:1: isp_sigma: 'nan' is not a finite number"},
        {"isp_sigma 1e400\n", "d.disp:1:"},
        {"thrust_sigma -0.1\n", "d.disp:1: thrust_sigma must be 0 to"},
        {"position_sigma_m 1 2\n", "d.disp:1: position_sigma_m takes one value"},
        {"\n\nrelease_time_sigma_s 1\nrelease_time_sigma_s 2\n", "d.disp:4: release_time_sigma_s given again"},
        {"frame_length_s 0.02 5\n", "d.disp:1: frame_length_s: frame length 5 s"},
        {"frame_length_range_s 0.05 0.01\n", "d.disp:1: frame_length_range_s takes two values"},
        {"frame_length_s 0.02\nframe_length_range_s 0.01 0.03\n", "d.disp:2: frame_length_s and"},
        {"misalignment_sigma_deg\n", "d.disp:1: misalignment_sigma_deg takes one value"},
        {std::string("payload_mass_sigma_kg ") + std::string(5000, '1') + "\n", "d.disp:1: line longer"},
    };
    for (const auto& b : bad) {
        try {
            parseDispersions(b.text, "d.disp");
            ADD_FAILURE() << "accepted: " << b.text;
        } catch (const DispersionError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(b.message, 0), 0u) << e.what();
        }
    }
}

TEST(CampaignScenario, CarrierStackMovesInItsHorizonFrameAndReleaseShifts) {
    const std::string scn =
        "BEGIN_SHIPS\nCarrier:Karvo/Carrier\n  RPOS 7000000 0 0\n  RVEL 0 7500 0\nEND\n"
        "Karvo:Karvo\n  RPOS 7000000 0 0\n  RVEL 0 7500 0\n  PAYLOAD Sat\nEND\n"
        "Sat:Karvo/Payload\n  RPOS 7000000 0 0\n  RVEL 0 7500 0\nEND\n"
        "Other:Karvo/Carrier\n  RPOS 8000000 0 0\n  RVEL 0 7000 0\nEND\nEND_SHIPS\n"
        "BEGIN_EVENTS\nT+10 release Carrier 0\nT+20 warp 100\nEND_EVENTS\n";
    RunDispersion d;
    d.position_m[0] = 10;  // up: +x; orbit normal r x v: +z; along-track: z x x = +y
    d.position_m[1] = 20;
    d.position_m[2] = 30;
    d.velocity_mps[0] = 1;
    d.velocity_mps[1] = 2;
    d.velocity_mps[2] = 3;
    d.release_time_s = -3;
    const std::string out = applyToScenario(scn, "s.scn", d);
    std::size_t moved = 0, pos = 0;
    while ((pos = out.find("RPOS 7000010 20 30", pos)) != std::string::npos) ++moved, ++pos;
    EXPECT_EQ(moved, 3u);
    EXPECT_NE(out.find("RVEL 1 7502 3"), std::string::npos);
    EXPECT_NE(out.find("RPOS 8000000 0 0"), std::string::npos);  // not riding the carrier
    EXPECT_NE(out.find("T+7 release Carrier 0"), std::string::npos);
    EXPECT_NE(out.find("T+20 warp 100"), std::string::npos);
    d.release_time_s = -20;
    EXPECT_NE(applyToScenario(scn, "s.scn", d).find("T+0 release Carrier 0"), std::string::npos);
    EXPECT_EQ(payloadClass(scn), "Karvo/Payload");
    // A carrier's own release time moves alike: seconds kept at 0 or more,
    // a date by the seconds over 86400 s a day.
    const std::string own =
        "BEGIN_SHIPS\nA:Karvo/Carrier\n  RPOS 7000000 0 0\n  RVEL 0 7500 0\n  RELEASE_MET 10\nEND\n"
        "B:Karvo/Carrier\n  RPOS 7000000 0 0\n  RVEL 0 7500 0\n  RELEASE_MJD 51544.5\nEND\nEND_SHIPS\n";
    d.release_time_s = -4.32;
    const std::string ownOut = applyToScenario(own, "o.scn", d);
    auto valueAfter = [&](const std::string& key) {
        const auto at = ownOut.find(key);
        return at == std::string::npos ? -1.0 : std::stod(ownOut.substr(at + key.size()));
    };
    EXPECT_NEAR(valueAfter("  RELEASE_MET "), 5.68, 1e-9) << ownOut;
    EXPECT_NEAR(valueAfter("  RELEASE_MJD "), 51544.49995, 1e-9) << ownOut;  // 4.32 s = 5e-5 d
    d.release_time_s = -20;
    EXPECT_NE(applyToScenario(own, "o.scn", d).find("  RELEASE_MET 0\n"), std::string::npos);
    EXPECT_EQ(adjustClassMass("ClassName = Payload\nMass = 1800 ; kg\n", "p.cfg", 25.5),
              "ClassName = Payload\nMass = 1825.5\n");
    EXPECT_THROW(adjustClassMass("Mass = 10\n", "p.cfg", -10), DispersionError);
    const std::string minutes = "BEGIN_EVENTS\nT+1.5h release Carrier 0\nEND_EVENTS\n";
    RunDispersion late;
    late.release_time_s = 2;
    try {
        applyToScenario(minutes, "m.scn", late);
        ADD_FAILURE();
    } catch (const DispersionError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("m.scn:2:", 0), 0u) << e.what();
    }
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CampaignProgram, SameSeedRepeatsAndOneRunReFliesFromItsSeed) {
    const fs::path dir = fs::path(::testing::TempDir()) / "campaign-repeat";
    fs::remove_all(dir);
    const std::string base = std::string("\"") + KARVO_HOST_PROGRAM + "\" campaign Karvo-Molniya --addon \"" +
                             KARVO_TEST_ADDON_DIR + "\" --runs 3 --seed 11 -j 2 --no-plots -q --simulator " +
                             karvo::host::generationName(karvo::test::testGeneration());
    ASSERT_EQ(std::system((base + " --out \"" + (dir / "a").string() + "\"").c_str()), 0);
    ASSERT_EQ(std::system((base + " --out \"" + (dir / "b").string() + "\"").c_str()), 0);
    const std::string a = readFile(dir / "a" / "runs.jsonl");
    EXPECT_EQ(a, readFile(dir / "b" / "runs.jsonl"));
    ASSERT_EQ(std::system((base + " --out \"" + (dir / "c").string() + "\" --only 2 > \"" +
                           (dir / "only.jsonl").string() + "\"")
                              .c_str()),
              0);
    std::istringstream lines(a);
    std::string line;
    for (int i = 0; i < 3; ++i) std::getline(lines, line);
    EXPECT_EQ(readFile(dir / "only.jsonl"), line + "\n");
    EXPECT_TRUE(fs::exists(dir / "c" / "work" / "run-2" / "Karvo-Molniya.scn"));
}

}  // namespace
