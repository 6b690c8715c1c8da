// Why a run stops once the shipped Molniya mission has completed: the stop
// rule each option selects, and the moment it holds, checked against the
// run's own record (the timeline's completion, the telemetry's last rows,
// the final orbit) rather than against the rule's code.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "RunnerTestHelpers.h"
#include "TestWorld.h"
#include "mission/MissionRunner.h"

namespace karvo::runner {
namespace {

namespace fs = std::filesystem;

constexpr double kFrameLength_s = 0.02;  // the runner's default, s per frame at 1x

// The last rows of a telemetry file, as columns by name.
struct Row {
    double t_s, altitude_m, timeAcceleration;
};

std::vector<Row> lastRows(const fs::path& csv) {
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> names;
    std::stringstream header(line);
    for (std::string n; std::getline(header, n, ',');) names.push_back(n);
    auto column = [&](const std::string& n) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == n) return i;
        ADD_FAILURE() << "no column " << n;
        return std::size_t{0};
    };
    const std::size_t t = column("t_s"), alt = column("altitude_m"), warp = column("time_acceleration");
    std::vector<Row> rows;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream s(line);
        for (std::string c; std::getline(s, c, ',');) cells.push_back(c);
        rows.push_back({std::stod(cells.at(t)), std::stod(cells.at(alt)), std::stod(cells.at(warp))});
    }
    return rows;
}

struct StopCase {
    const char* name;
    std::function<void(RunOptions&)> options;
    const char* events;  // an event file's text, or empty
    const char* reason;
    // Checks the stop moment: the run's report, the moment the mission
    // completed, and the telemetry's rows.
    std::function<void(const nlohmann::json& report, double complete_s, const std::vector<Row>& rows)> check;
};

// Cases show as their names.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopRules : public testing::ScratchFolderTestWithParam<StopCase> {
protected:
    StopRules() : testing::ScratchFolderTestWithParam<StopCase>("karvo_stop_rules_") {}
};

TEST_P(StopRules, EndTheRunForTheirReasonAtTheirMoment) {
    const StopCase& c = GetParam();
    const fs::path& dir = dir_;
    RunOptions o;
    o.addonDir = KARVO_TEST_ADDON_DIR;
    o.scenario = fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / "Karvo-Molniya.scn";
    o.generation = karvo::test::testGeneration();
    o.frameLength = kFrameLength_s;
    o.telemetryFile = dir / "telemetry.csv";
    o.seed = 1;
    o.quiet = true;
    if (*c.events) {
        std::ofstream(dir / "stop.events") << c.events;
        o.eventFiles.push_back(dir / "stop.events");
    }
    c.options(o);
    std::ostringstream out, err;
    const RunResult r = flyMission(o, out, err);
    ASSERT_TRUE(r.missionComplete) << err.str();
    EXPECT_EQ(r.stopReason, c.reason);
    EXPECT_EQ(r.report.at("stop_reason"), c.reason);

    double complete_s = NAN;
    for (const auto& entry : r.report.at("timeline"))
        if (entry.at("phase") == "complete") complete_s = entry.at("t_s").get<double>();
    ASSERT_TRUE(std::isfinite(complete_s));
    const std::vector<Row> rows = lastRows(*o.telemetryFile);
    ASSERT_GE(rows.size(), 2u);
    // The telemetry's last row is the state the run stopped in.
    EXPECT_NEAR(rows.back().t_s, r.report.at("sim_time_s").get<double>(), 1e-3);
    c.check(r.report, complete_s, rows);
}

// The length of the frame that ended at the last row.
double lastFrame_s(const std::vector<Row>& rows) { return kFrameLength_s * rows.back().timeAcceleration; }

const StopCase kCases[] = {
    {"Completion", [](RunOptions&) {}, "", "mission complete",
     [](const nlohmann::json& report, double complete_s, const std::vector<Row>&) {
         // The frame the phase turned complete is the last one.
         EXPECT_DOUBLE_EQ(report.at("sim_time_s").get<double>(), complete_s);
     }},
    {"CoastSeconds", [](RunOptions& o) { o.coastSeconds = 600.0; }, "", "coast after completion",
     [](const nlohmann::json& report, double complete_s, const std::vector<Row>& rows) {
         // The first frame that ends 600 s or more after the completion.
         const double t = report.at("sim_time_s").get<double>();
         EXPECT_GE(t, complete_s + 600.0);
         EXPECT_LT(t - lastFrame_s(rows), complete_s + 600.0);
     }},
    {"CoastToApoapsis", [](RunOptions& o) { o.coastToApoapsis = true; }, "", "first apoapsis after the burn",
     [](const nlohmann::json& report, double complete_s, const std::vector<Row>& rows) {
         // The burn ends near the perigee of the new orbit: its apoapsis
         // comes about half a period later, and the frame that stops the run
         // is the first past the highest point (the one before is higher).
         const double period_s = report.at("final_orbit").at("period_s").get<double>();
         const double apoapsisAltitude_m = report.at("final_orbit").at("apoapsis_altitude_m").get<double>();
         const double coast_s = report.at("sim_time_s").get<double>() - complete_s;
         EXPECT_GT(coast_s, 0.4 * period_s);
         EXPECT_LT(coast_s, 0.6 * period_s);
         EXPECT_NEAR(rows.back().altitude_m, apoapsisAltitude_m, 1e3);
         EXPECT_LT(rows.back().altitude_m, rows[rows.size() - 2].altitude_m);
     }},
    // A stop event at the completion is asked before the completion's own
    // rules, with a coast or without.
    {"StopEventBeforeCompletion", [](RunOptions&) {}, "AT PHASE complete stop\n", "stop event",
     [](const nlohmann::json& report, double complete_s, const std::vector<Row>&) {
         EXPECT_DOUBLE_EQ(report.at("sim_time_s").get<double>(), complete_s);
     }},
    {"StopEventBeforeCoast", [](RunOptions& o) { o.coastSeconds = 600.0; }, "AT PHASE complete+60 stop\n", "stop event",
     [](const nlohmann::json& report, double complete_s, const std::vector<Row>& rows) {
         const double t = report.at("sim_time_s").get<double>();
         EXPECT_GE(t, complete_s + 60.0 - 1e-9);
         EXPECT_LT(t - lastFrame_s(rows), complete_s + 60.0);
     }},
    // Without --until-complete the time limit ends a completed mission.
    {"TimeLimitAfterCompletion",
     [](RunOptions& o) {
         o.untilComplete = false;
         o.maxTime = 3000.0;
     },
     "", "time limit",
     [](const nlohmann::json& report, double complete_s, const std::vector<Row>& rows) {
         const double t = report.at("sim_time_s").get<double>();
         EXPECT_LT(complete_s, 3000.0);
         EXPECT_GE(t, 3000.0);
         EXPECT_LT(t - lastFrame_s(rows), 3000.0);
     }},
};

INSTANTIATE_TEST_SUITE_P(Molniya, StopRules, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StopCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace karvo::runner
