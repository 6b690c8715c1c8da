// Dispersion campaigns: the dispersion file (untrusted), the per-run seeds
// and draws, the scenario a run flies, the percentiles of the summary, and
// the program repeating a campaign and re-flying one run from its seed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "studies/Campaign.h"
#include "studies/CampaignDispersion.h"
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
    DispersionPlan plan;
    plan.position_sigma_m[0] = 100;
    plan.thrust_sigma = 0.01;
    plan.frame_length_set_s = {0.01, 0.02};
    const RunDispersion a = drawDispersion(plan, 42), b = drawDispersion(plan, 42), c = drawDispersion(plan, 43);
    EXPECT_EQ(a.position_m[0], b.position_m[0]);
    EXPECT_EQ(a.thrust_scale, b.thrust_scale);
    EXPECT_NE(a.position_m[0], c.position_m[0]);
    EXPECT_EQ(a.position_m[1], 0.0);  // zero sigma: no offset
    EXPECT_EQ(a.isp_scale, 1.0);
    ASSERT_TRUE(a.frame_length_s);
    EXPECT_TRUE(*a.frame_length_s == 0.01 || *a.frame_length_s == 0.02);
    // Another sigma leaves the other draws alone.
    plan.thrust_sigma = 0.02;
    const RunDispersion d = drawDispersion(plan, 42);
    EXPECT_EQ(d.position_m[0], a.position_m[0]);
    EXPECT_DOUBLE_EQ(d.thrust_scale - 1.0, 2.0 * (a.thrust_scale - 1.0));
}

TEST(CampaignDispersionFile, ReadsKeysAndRefusesBadLinesWithFileAndLine) {
    const DispersionPlan s = parseDispersions(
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

// The exit status of a shell command.
int program(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program's campaign of `runs` runs of a scenario with a seed, quiet.
std::string base(int runs, int seed, const std::string& scenario = "Karvo-Molniya") {
    return std::string("\"") + KARVO_HOST_PROGRAM + "\" campaign \"" + scenario + "\" --addon \"" +
           KARVO_TEST_ADDON_DIR + "\" --runs " + std::to_string(runs) + " --seed " + std::to_string(seed) +
           " -j 2 --no-plots -q --simulator " + karvo::host::generationName(karvo::test::testGeneration());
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
    const std::string command = std::string("\"") + KARVO_HOST_PROGRAM + "\" campaign Karvo-Molniya --addon \"" +
                             KARVO_TEST_ADDON_DIR + "\" --runs 3 --seed 11 -j 2 --no-plots -q --simulator " +
                             karvo::host::generationName(karvo::test::testGeneration());
    ASSERT_EQ(std::system((command + " --out \"" + (dir / "a").string() + "\"").c_str()), 0);
    ASSERT_EQ(std::system((command + " --out \"" + (dir / "b").string() + "\"").c_str()), 0);
    const std::string a = readFile(dir / "a" / "runs.jsonl");
    EXPECT_EQ(a, readFile(dir / "b" / "runs.jsonl"));
    ASSERT_EQ(std::system((command + " --out \"" + (dir / "c").string() + "\" --only 2 > \"" +
                           (dir / "only.jsonl").string() + "\"")
                              .c_str()),
              0);
    std::istringstream lines(a);
    std::string line;
    for (int i = 0; i < 3; ++i) std::getline(lines, line);
    EXPECT_EQ(readFile(dir / "only.jsonl"), line + "\n");
    // Run K alone has fly's outputs beside its scenario.
    for (const char* f : {"Karvo-Molniya.scn", "report.json", "telemetry.csv", "plots"})
        EXPECT_TRUE(fs::exists(dir / "c" / "run-2" / f)) << f;
    EXPECT_EQ(nlohmann::json::parse(readFile(dir / "c" / "run-2" / "report.json"))["seed"].get<long long>(),
              nlohmann::json::parse(line)["module_seed"].get<long long>());
    // Its folder is its own: a second --only into the same one is refused.
    EXPECT_EQ(program(command + " --out \"" + (dir / "c").string() + "\" --only 2 > /dev/null 2>&1"), 3);
}

// The campaign's scratch space is its own: what the output folder held
// before (a folder named work, a link leading out of it) is left as it was,
// and nothing of the campaign's scratch stays behind.
TEST(CampaignProgram, OutputFolderContentsAndLinksOutOfItAreLeftAlone) {
    const fs::path dir = fs::path(::testing::TempDir()) / "campaign-scratch";
    fs::remove_all(dir);
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "elsewhere.txt") << "not the campaign's\n";
    // A user's own folder named work, and a link named work leading out.
    const fs::path own = dir / "own", linked = dir / "linked";
    fs::create_directories(own / "work" / "run-0");
    std::ofstream(own / "work" / "precious.txt") << "mine\n";
    std::ofstream(own / "work" / "run-0" / "notes.txt") << "mine too\n";
    fs::create_directories(linked);
    fs::create_directory_symlink(outside, linked / "work");
    for (const fs::path& out : {own, linked}) {
        ASSERT_EQ(program(base(2, 5) + " --out \"" + out.string() + "\""), 0) << out;
        for (const auto& e : fs::directory_iterator(out))
            EXPECT_EQ(e.path().filename().string().find(".karvo-campaign-scratch"), std::string::npos) << e.path();
        EXPECT_TRUE(fs::exists(out / "runs.jsonl"));
    }
    EXPECT_EQ(readFile(own / "work" / "precious.txt"), "mine\n");
    EXPECT_EQ(readFile(own / "work" / "run-0" / "notes.txt"), "mine too\n");
    EXPECT_EQ(readFile(outside / "elsewhere.txt"), "not the campaign's\n");
    EXPECT_TRUE(fs::is_symlink(linked / "work"));
}

// The scenario's save events: into <out>/saves/run-K, one file a run, and
// nothing into the folder the campaign was started from.
TEST(CampaignProgram, SaveEventsWriteIntoTheOutputFolderPerRun) {
    const fs::path dir = fs::path(::testing::TempDir()) / "campaign-saves";
    fs::remove_all(dir);
    fs::create_directories(dir / "cwd");
    std::string scn = readFile(fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / "Karvo-Molniya.scn");
    const std::size_t end = scn.find("END_EVENTS");
    ASSERT_NE(end, std::string::npos);
    scn.insert(end, "T+15 save snap.scn\n");
    std::ofstream(dir / "saving.scn") << scn;
    const std::string cmd = "cd \"" + (dir / "cwd").string() + "\" && " + base(2, 7, (dir / "saving.scn").string()) +
                            " --out \"" + (dir / "out").string() + "\"";
    ASSERT_EQ(program(cmd), 0);
    for (const char* run : {"run-0", "run-1"}) {
        const std::string saved = readFile(dir / "out" / "saves" / run / "snap.scn");
        EXPECT_NE(saved.find("BEGIN_SHIPS"), std::string::npos) << run;
    }
    EXPECT_TRUE(fs::is_empty(dir / "cwd"));
}

// Every run refused (a save event that leads out of the output folder): the
// campaign exits as fly would, 3, and each line has every key, null where
// the run did not get.
TEST(CampaignProgram, AllRunsRefusedExitThreeWithEveryKeyOfTheLine) {
    const fs::path dir = fs::path(::testing::TempDir()) / "campaign-refused";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string scn = readFile(fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / "Karvo-Molniya.scn");
    scn.insert(scn.find("END_EVENTS"), "T+15 save ../../escape.scn\n");
    std::ofstream(dir / "escaping.scn") << scn;
    ASSERT_EQ(program(base(2, 1, (dir / "escaping.scn").string()) + " --out \"" + (dir / "out").string() + "\""), 3);
    EXPECT_FALSE(fs::exists(dir / "escape.scn"));
    std::istringstream lines(readFile(dir / "out" / "runs.jsonl"));
    std::string line;
    int n = 0;
    for (; std::getline(lines, line); ++n) {
        const auto j = nlohmann::json::parse(line);
        EXPECT_EQ(j["exit_status"], 3);
        EXPECT_NE(j["message"].get<std::string>().find("escaping.scn:"), std::string::npos) << line;
        for (const char* key : {"stop_reason", "mission_complete", "failed_verdicts", "verdicts", "cut_by",
                                "apoapsis_at_cutoff_m", "apoapsis_error_percent", "argument_of_periapsis_deg",
                                "inclination_deg", "pitch_error_max_deg", "yaw_error_max_deg", "bank_error_max_deg",
                                "propellant_left_kg", "burn_duration_s", "sim_time_s"})
            EXPECT_TRUE(j.contains(key)) << key;
    }
    EXPECT_EQ(n, 2);
    // Every run stopped by the time limit: 2, as fly.
    EXPECT_EQ(program(base(2, 1) + " --max-time 30 --out \"" + (dir / "short").string() + "\""), 2);
}

TEST(CampaignExitStatus, ZeroOnlyWhenEveryRunMetItsVerdicts) {
    const struct {
        std::vector<int> runs;
        int expected;
    } cases[] = {
        {{0, 0, 0}, 0}, {{4, 4}, 4}, {{3, 3}, 3}, {{2, 2, 2}, 2}, {{5}, 5},   {{0, 4}, 4},
        {{0, 2}, 4},    {{3, 2}, 4}, {{0, 3}, 4}, {{6, 7}, 4},    {{}, 0},
    };
    for (const auto& c : cases) {
        std::vector<nlohmann::json> lines;
        for (std::size_t k = 0; k < c.runs.size(); ++k)
            lines.push_back({{"run", k}, {"exit_status", c.runs[k]}});
        EXPECT_EQ(campaignExitStatus(lines), c.expected) << nlohmann::json(c.runs).dump();
    }
}

// campaign merge of shard folders that do not make one campaign: refused
// with the file (and line) and the bounds, never a crash.
TEST(CampaignMerge, RefusesBadShardsWithFileLineAndBounds) {
    const fs::path dir = fs::path(::testing::TempDir()) / "campaign-merge";
    fs::remove_all(dir);
    const std::string meta4 = R"({"format": "karvo-campaign 1", "runs": 4, "scenario": "s.scn"})";
    const std::string good = R"({"run": 0, "exit_status": 0, "seed": "1", "burn_duration_s": 12.5})"
                             "\n"
                             R"({"run": 1, "exit_status": 4, "seed": "2", "burn_duration_s": 13.5})"
                             "\n";
    const struct {
        std::string meta, runs, message;
    } cases[] = {
        {R"({"format": "karvo-campaign 1", "runs": 0})", "", "campaign.json: \"runs\" must be a whole number from 1 to 100000000"},
        {R"({"format": "karvo-campaign 1", "runs": -3})", "", "campaign.json: \"runs\" must be"},
        {R"({"format": "karvo-campaign 1", "runs": 1000000000000000000})", "", "campaign.json: \"runs\" must be"},
        {R"({"format": "karvo-campaign 1", "runs": 1e18})", "", "campaign.json: \"runs\" must be"},
        {R"({"format": 7, "runs": 4})", "", "campaign.json: not a campaign's"},
        {meta4, good + R"({"run": 7, "exit_status": 0})" "\n", "runs.jsonl:3: \"run\" must be a whole number from 0 to 3"},
        {meta4, "{\"run\": 0,\n", "runs.jsonl:1: not a run line"},
        {meta4, good + R"({"run": 1, "exit_status": 0})" "\n", "runs.jsonl:3: run 1 given twice"},
        {meta4, R"({"run": 2, "exit_status": "0"})" "\n", "runs.jsonl:1: \"exit_status\" must be"},
        {meta4, R"({"run": 2, "exit_status": 0, "seed": 5})" "\n", "runs.jsonl:1: \"seed\" must be a string"},
        {meta4, R"({"run": 2, "exit_status": 0, "inclination_deg": "x"})" "\n", "runs.jsonl:1: \"inclination_deg\""},
        {meta4, R"({"run": 2, "exit_status": 0, "dispersion": [1]})" "\n", "runs.jsonl:1: \"dispersion\""},
        {meta4, std::string(2 << 20, ' ') + "\n", "runs.jsonl:1: line longer than 1048576 bytes"},
        {meta4, good, "2 of the 4 runs (campaign.json runs) are missing, the first run 2"},
    };
    int i = 0;
    for (const auto& c : cases) {
        const fs::path shard = dir / std::to_string(i++);
        fs::create_directories(shard);
        std::ofstream(shard / "campaign.json") << c.meta;
        std::ofstream(shard / "runs.jsonl") << c.runs;
        std::ostringstream out, err;
        EXPECT_EQ(mergeCampaign({shard}, dir / "merged", false, false, out, err), 3) << c.message;
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        if (c.message.rfind("campaign.json", 0) == 0 || c.message.rfind("runs.jsonl", 0) == 0) {
            EXPECT_NE(err.str().find(shard.string()), std::string::npos) << err.str();
        }
    }
    // The two missing runs in a second shard: merged, and the merge's status
    // is the campaign's (one run missed its target: 4).
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    std::ofstream(dir / "a" / "campaign.json") << meta4;
    std::ofstream(dir / "b" / "campaign.json") << meta4;
    std::ofstream(dir / "a" / "runs.jsonl") << good;
    std::ofstream(dir / "b" / "runs.jsonl") << R"({"run": 3, "exit_status": 0})" "\n" R"({"run": 2, "exit_status": 0})" "\n";
    std::ostringstream out, err;
    EXPECT_EQ(mergeCampaign({dir / "a", dir / "b"}, dir / "merged", true, false, out, err), 4) << err.str();
    const auto sum = nlohmann::json::parse(readFile(dir / "merged" / "summary.json"));
    EXPECT_EQ(sum["runs"], 4);
    EXPECT_EQ(sum["succeeded"], 3);
    EXPECT_DOUBLE_EQ(sum["figures"]["burn_duration_s"]["p50"].get<double>(), 13.0);
    EXPECT_NE(out.str().find("1 (exit 4)"), std::string::npos) << out.str();
}

}  // namespace

namespace {

// The program's campaign started in a process group of its own (as a shell
// job is), so that a signal can reach the group as a terminal's would.
pid_t startInOwnGroup(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execv(KARVO_HOST_PROGRAM, argv.data());
        _exit(127);
    }
    return pid;
}

std::vector<std::string> campaignArgs(const fs::path& out, int runs, int jobs) {
    return {KARVO_HOST_PROGRAM, "campaign", "Karvo-Molniya", "--addon", KARVO_TEST_ADDON_DIR, "--runs",
            std::to_string(runs), "--seed", "21", "-j", std::to_string(jobs), "--no-plots", "-q", "--simulator",
            karvo::host::generationName(karvo::test::testGeneration()), "--out", out.string()};
}

std::size_t lineCount(const fs::path& p) {
    const std::string t = readFile(p);
    return static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n'));
}

std::string shellCommand(const std::vector<std::string>& args) {
    std::string c;
    for (const std::string& a : args) c += "\"" + a + "\" ";
    return c;
}

}  // namespace

// A campaign stopped by SIGTERM to its process group part-way keeps the runs
// it finished (whole lines), leaves no scratch folder and says it is
// incomplete (exit 9); while it runs, a second campaign into the same folder
// is refused (3) naming it; the same command again flies only the rest and
// ends byte for byte as a campaign never stopped.
TEST(CampaignProgram, StoppedBySigtermKeepsFinishedRunsAndTheSameCommandCompletesIt) {
    const fs::path dir = fs::path(::testing::TempDir()) / "campaign-stop";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path stopped = dir / "stopped", whole = dir / "whole";
    const int runs = 10;
    const pid_t pid = startInOwnGroup(campaignArgs(stopped, runs, 1));
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 1200 && lineCount(stopped / "runs.jsonl") < 2; ++i) usleep(50000);
    ASSERT_GE(lineCount(stopped / "runs.jsonl"), 2u);
    const std::string lock = readFile(stopped / ".karvo-campaign.lock");
    EXPECT_EQ(lock.rfind(std::to_string(pid) + ": campaign Karvo-Molniya.scn", 0), 0u) << lock;
    const std::string second = shellCommand(campaignArgs(stopped, runs, 1)) + "2> \"" + (dir / "busy.txt").string() + "\"";
    EXPECT_EQ(program(second), 3);
    EXPECT_NE(readFile(dir / "busy.txt").find("in use by another campaign (process " + std::to_string(pid)),
              std::string::npos)
        << readFile(dir / "busy.txt");
    ASSERT_EQ(kill(-pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 9);

    const std::string kept = readFile(stopped / "runs.jsonl");
    const std::size_t n = lineCount(stopped / "runs.jsonl");
    EXPECT_GE(n, 2u);
    EXPECT_LT(n, static_cast<std::size_t>(runs));
    std::istringstream lines(kept);
    long previous = -1;
    for (std::string line; std::getline(lines, line);) {
        const auto j = nlohmann::json::parse(line);  // whole lines only
        EXPECT_GT(j["run"].get<long>(), previous);   // sorted by run
        previous = j["run"].get<long>();
    }
    EXPECT_EQ(nlohmann::json::parse(readFile(stopped / "campaign.json"))["complete"], false);
    EXPECT_EQ(nlohmann::json::parse(readFile(stopped / "summary.json"))["runs"].get<std::size_t>(), n);
    for (const auto& e : fs::directory_iterator(stopped)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "runs.jsonl" || name == "campaign.json" || name == "summary.json" || name == "timing.csv")
            << name;
    }

    ASSERT_EQ(program(shellCommand(campaignArgs(stopped, runs, 2))), 0);
    // The runs kept were not flown again: timing.csv has only the others.
    EXPECT_EQ(lineCount(stopped / "timing.csv"), 1 + runs - n);
    ASSERT_EQ(program(shellCommand(campaignArgs(whole, runs, 2))), 0);
    for (const char* f : {"runs.jsonl", "campaign.json", "summary.json"})
        EXPECT_EQ(readFile(stopped / f), readFile(whole / f)) << f;
    EXPECT_EQ(nlohmann::json::parse(readFile(whole / "campaign.json"))["complete"], true);
    EXPECT_FALSE(fs::exists(stopped / ".karvo-campaign.lock"));
}

// A scratch folder left by a campaign that is gone (its owner file names a
// process that no longer runs) is removed by the next campaign into that
// folder; one that does not prove to be a campaign's is left alone.
TEST(CampaignProgram, ScratchFoldersOfDeadCampaignsAreRemovedOthersKept) {
    const fs::path dir = fs::path(::testing::TempDir()) / "campaign-leftovers";
    fs::remove_all(dir);
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const fs::path dead = dir / (".karvo-campaign-scratch-" + std::to_string(gone));
    const fs::path unmarked = dir / ".karvo-campaign-scratch-999999999";
    fs::create_directories(dead / "run-3");
    std::ofstream(dead / ".owner") << "karvo-campaign " << gone << "\n";
    std::ofstream(dead / "run-3" / "Karvo-Molniya.scn") << "half a run\n";
    fs::create_directories(unmarked);
    std::ofstream(unmarked / "notes.txt") << "not the campaign's\n";
    ASSERT_EQ(program(shellCommand(campaignArgs(dir, 1, 1))), 0);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_EQ(readFile(unmarked / "notes.txt"), "not the campaign's\n");
}

// A link planted where the campaign writes (runs.jsonl, summary.json, the
// plots folder) is neither followed nor replaced: the campaign refuses
// before it flies (exit 7, the file named) and the file outside is intact.
TEST(CampaignProgram, LinksPlantedAsItsFilesAreNeitherFollowedNorReplaced) {
    const fs::path dir = fs::path(::testing::TempDir()) / "campaign-links";
    fs::remove_all(dir);
    for (const char* name : {"runs.jsonl", "summary.json", "plots"}) {
        const fs::path out = dir / name / "out", outside = dir / name / "outside";
        fs::create_directories(out);
        fs::create_directories(outside / "plots");
        std::ofstream(outside / "file") << "outside\n";
        std::ofstream(outside / "plots" / "histograms.png") << "outside\n";
        const bool folder = std::string(name) == "plots";
        fs::create_symlink(folder ? outside / "plots" : outside / "file", out / name);
        std::vector<std::string> args = campaignArgs(out, 1, 1);
        args.erase(std::find(args.begin(), args.end(), "--no-plots"));
        EXPECT_EQ(program(shellCommand(args) + "2> \"" + (dir / name / "err.txt").string() + "\""), 7) << name;
        EXPECT_NE(readFile(dir / name / "err.txt").find((out / name).string()), std::string::npos)
            << readFile(dir / name / "err.txt");
        EXPECT_TRUE(fs::is_symlink(out / name)) << name;
        EXPECT_EQ(readFile(outside / "file"), "outside\n") << name;
        EXPECT_EQ(readFile(outside / "plots" / "histograms.png"), "outside\n") << name;
        EXPECT_EQ(fs::directory_iterator(outside / "plots")->path().filename(), "histograms.png");
    }
}

// merge reads only regular files: a FIFO as a shard's runs.jsonl or
// campaign.json is refused at once (it would block for ever), as is an
// interrupted shard.
TEST(CampaignMerge, RefusesFifosAndInterruptedShards) {
    const fs::path dir = fs::path(::testing::TempDir()) / "campaign-merge-fifo";
    fs::remove_all(dir);
    const std::string meta = R"({"format": "karvo-campaign 1", "runs": 1, "scenario": "s.scn"})";
    const std::string line = R"({"run": 0, "exit_status": 0})" "\n";
    const struct {
        const char* name;
        bool fifoMeta, fifoRuns;
        std::string meta;
        std::string message;
    } cases[] = {
        {"runs", false, true, meta, "runs.jsonl: is a FIFO (named pipe), not a regular file"},
        {"meta", true, false, meta, "campaign.json: is a FIFO (named pipe), not a regular file"},
        {"incomplete", false, false, R"({"format": "karvo-campaign 1", "runs": 1, "complete": false})",
         "campaign.json: an interrupted campaign (\"complete\": false)"},
    };
    for (const auto& c : cases) {
        const fs::path shard = dir / c.name;
        fs::create_directories(shard);
        if (c.fifoMeta) ASSERT_EQ(mkfifo((shard / "campaign.json").c_str(), 0600), 0);
        else std::ofstream(shard / "campaign.json") << c.meta;
        if (c.fifoRuns) ASSERT_EQ(mkfifo((shard / "runs.jsonl").c_str(), 0600), 0);
        else std::ofstream(shard / "runs.jsonl") << line;
        std::ostringstream out, err;
        EXPECT_EQ(mergeCampaign({shard}, dir / "merged", false, true, out, err), 3) << c.name;
        EXPECT_NE(err.str().find((shard / c.message).string().substr(0, shard.string().size() + 1) + c.message),
                  std::string::npos)
            << err.str();
        EXPECT_EQ(out.str(), "");
    }
}
