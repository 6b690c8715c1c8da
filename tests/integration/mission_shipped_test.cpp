// The shipped scenarios flown end to end by the runner, as a person runs
// them: the report's verdicts, the orbit reached and the pictures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <erfa.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "mission/MissionRunner.h"
#include "TestWorld.h"
#include "karvohost/Ephemeris.h"
#include "RunnerTestHelpers.h"

namespace karvo::runner {
namespace {

namespace fs = std::filesystem;
using karvo::runner::testing::ScratchFolderTest;

class ShippedMission : public ScratchFolderTest {
protected:
    ShippedMission() : ScratchFolderTest("karvo_mission_") {}

    // A shipped scenario by its file name, or any scenario by its full path.
    RunResult fly(const std::string& scenario, bool plots = false) {
        RunOptions o;
        o.addonDir = KARVO_TEST_ADDON_DIR;
        o.scenario = fs::path(scenario).is_absolute() ? fs::path(scenario)
                                                      : fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / scenario;
        o.reportFile = dir_ / "report.json";
        if (plots) o.plotsDir = dir_ / "plots";
        o.maxTime = 20000.0;
        o.generation = karvo::test::testGeneration();
        o.quiet = true;
        std::ostringstream out, err;
        RunResult r = flyMission(o, out, err);
        err_ = err.str();
        // In either generation no call of the stage would crash the simulator.
        EXPECT_TRUE(r.report.is_object() && r.report["simulator_fault"].is_null()) << err_;
        return r;
    }

    // A PNG of some substance: the signature and more than a blank page.
    static void expectPicture(const fs::path& p) {
        ASSERT_TRUE(fs::exists(p)) << p;
        EXPECT_GT(fs::file_size(p), 20000u) << p;
        std::ifstream in(p, std::ios::binary);
        char sig[8] = {};
        in.read(sig, 8);
        EXPECT_EQ(std::string(sig + 1, 3), "PNG") << p;
    }

    std::string err_;
};

TEST_F(ShippedMission, LunarCutsOnTheApoapsisRuleWithTheAttitudeHeld) {
    const RunResult r = fly("Karvo-Lunar.scn", true);
    ASSERT_EQ(r.exitCode, exitcode::completed) << err_;
    const auto& rep = r.report;
    EXPECT_TRUE(rep["mission_complete"].get<bool>());
    EXPECT_EQ(rep["target"], "moon");
    // Apoapsis at cutoff within 0.5 % of cutoffApoapsis.
    EXPECT_NEAR(rep["burn"]["apoapsis_at_cutoff_m"].get<double>(), rep["plan"]["cutoffApoapsis_m"].get<double>(),
                0.005 * rep["plan"]["cutoffApoapsis_m"].get<double>());
    EXPECT_EQ(rep["burn"]["cut_by"], "apoapsis");
    for (const char* axis : {"pitch", "yaw", "bank"})
        EXPECT_LT(rep["attitude"][std::string(axis) + "_error_max_deg"].get<double>(), 2.0) << axis;
    EXPECT_TRUE(rep["verdicts"]["apoapsis_at_cutoff_within_0_5_percent"].get<bool>());
    EXPECT_TRUE(rep["verdicts"]["cut_by_apoapsis_rule"].get<bool>());
    EXPECT_TRUE(rep["verdicts"]["attitude_errors_below_2_deg"].get<bool>());
    // The phases in their order, release to safing.
    std::vector<std::string> phases;
    for (const auto& p : rep["timeline"]) phases.push_back(p["phase"]);
    EXPECT_EQ(phases, (std::vector<std::string>{"carrier", "countdown", "ignition", "burn", "complete"}));
    // The rocket equation can never give less than the energy gained.
    EXPECT_GE(rep["burn"]["dv_rocket_equation_mps"].get<double>(), rep["burn"]["dv_state_vectors_mps"].get<double>());
    EXPECT_TRUE(fs::exists(dir_ / "report.json"));
    expectPicture(dir_ / "plots" / "trajectory.png");
    expectPicture(dir_ / "plots" / "altitude.png");
    expectPicture(dir_ / "plots" / "burn.png");
}

TEST_F(ShippedMission, PayloadsOwnOrbitIsReportedBesideTheStages) {
    // The payload's periapsis and apoapsis in the report against the two-body
    // orbit worked out here from its RPOS and RVEL in the scenario saved at
    // the end of the same run (vis-viva and the angular momentum).
    RunOptions o;
    o.addonDir = KARVO_TEST_ADDON_DIR;
    o.scenario = fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / "Karvo-Lunar.scn";
    o.saveFile = dir_ / "end.scn";
    o.generation = karvo::test::testGeneration();
    o.quiet = true;
    std::ostringstream out, err;
    const RunResult r = flyMission(o, out, err);
    ASSERT_EQ(r.exitCode, exitcode::completed) << err.str();
    const auto& p = r.report.at("payload");
    ASSERT_TRUE(p.is_object());
    EXPECT_EQ(p["vessel"], "Payload");
    // Let go in the cutoff frame.
    EXPECT_DOUBLE_EQ(p["separated_s"].get<double>(), r.report["burn"]["cutoff_s"].get<double>());
    EXPECT_TRUE(p["moon"].is_object());

    std::ifstream in(dir_ / "end.scn");
    std::string line;
    bool inPayload = false;
    double mjd = 0.0;
    std::vector<double> rpos, rvel;
    auto three = [](const std::string& rest) {
        std::istringstream s(rest);
        std::vector<double> x(3);
        s >> x[0] >> x[1] >> x[2];
        return x;
    };
    while (std::getline(in, line)) {
        if (line.rfind("  Date MJD ", 0) == 0) mjd = std::stod(line.substr(11));
        if (line.rfind("Payload:", 0) == 0) inPayload = true;
        if (!inPayload) continue;
        if (line == "END") break;
        if (line.rfind("  RPOS ", 0) == 0) rpos = three(line.substr(7));
        if (line.rfind("  RVEL ", 0) == 0) rvel = three(line.substr(7));
    }
    ASSERT_EQ(rpos.size(), 3u);
    ASSERT_EQ(rvel.size(), 3u);
    ASSERT_TRUE(mjd > 0.0);
    const double mu = host::constants::G * host::constants::earthMass;
    const double rr = std::hypot(rpos[0], rpos[1], rpos[2]);
    const double v2 = rvel[0] * rvel[0] + rvel[1] * rvel[1] + rvel[2] * rvel[2];
    const double a = 1.0 / (2.0 / rr - v2 / mu);
    const double hx = rpos[1] * rvel[2] - rpos[2] * rvel[1], hy = rpos[2] * rvel[0] - rpos[0] * rvel[2],
                 hz = rpos[0] * rvel[1] - rpos[1] * rvel[0];
    const double e = std::sqrt(1.0 - (hx * hx + hy * hy + hz * hz) / (mu * a));
    const auto& orbit = p["final_orbit"];
    EXPECT_NEAR(orbit["periapsis_m"].get<double>(), a * (1 - e), 1e-9 * a);
    EXPECT_NEAR(orbit["apoapsis_m"].get<double>(), a * (1 + e), 1e-9 * a);

    // The angles are those of the Earth's equator of the date. Worked out here
    // with ERFA's IAU 2006/2000A precession and nutation: the scenario's frame
    // is the ecliptic of J2000, left-handed (x, y, z) = (X, Z, Y); it goes to
    // the equator of J2000 by the obliquity of J2000, then to the true
    // equator of the date (TT). The simulator's equator of date (a fixed
    // obliquity, the node precessing) differs from that by its lack of
    // nutation and ecliptic motion, a few thousandths of a degree; the
    // equator of J2000 gives about a tenth of a degree more.
    const double eps = 84381.406 / 3600.0 * M_PI / 180.0;
    // Right-handed ecliptic of J2000: swapping y and z turns the handedness,
    // so the cross product worked in the scenario's components changes sign.
    const double hX = -hx, hY = -hz, hZ = -hy;
    double hJ2000[3] = {hX, std::cos(eps) * hY - std::sin(eps) * hZ, std::sin(eps) * hY + std::cos(eps) * hZ};
    double rnpb[3][3];
    eraPnm06a(2400000.5, mjd, rnpb);  // TT as two parts of a Julian date
    double hDate[3];
    eraRxp(rnpb, hJ2000, hDate);
    const double hNorm = std::hypot(hX, hY, hZ);
    const double incDate = std::acos(hDate[2] / hNorm) * 180.0 / M_PI;
    const double incJ2000 = std::acos(hJ2000[2] / hNorm) * 180.0 / M_PI;
    ASSERT_GT(incJ2000 - incDate, 0.05);  // the two frames are told apart
    EXPECT_EQ(orbit["frame"], "earth equator of date");
    EXPECT_NEAR(orbit["inclination_deg"].get<double>(), incDate, 0.01);
    // The stage flies on beside it in the same plane.
    EXPECT_EQ(r.report["final_orbit"]["frame"], "earth equator of date");
    EXPECT_NEAR(r.report["final_orbit"]["inclination_deg"].get<double>(), incDate, 0.01);
}

TEST_F(ShippedMission, MolniyaReachesItsApogeeOverTheNorth) {
    const RunResult r = fly("Karvo-Molniya.scn");
    ASSERT_EQ(r.exitCode, exitcode::completed) << err_;
    const auto& rep = r.report;
    EXPECT_EQ(rep["target"], "molniya");
    EXPECT_DOUBLE_EQ(rep["plan"]["cutoffApoapsis_m"].get<double>(), 45371000.0);
    EXPECT_NEAR(rep["final_orbit"]["apoapsis_m"].get<double>(), 45371000.0, 0.005 * 45371000.0);
    EXPECT_NEAR(rep["final_orbit"]["argument_of_periapsis_deg"].get<double>(), 270.0, 5.0);
    EXPECT_NEAR(rep["final_orbit"]["inclination_deg"].get<double>(), 63.4, 0.2);
    EXPECT_TRUE(rep["verdicts"]["molniya_apoapsis_within_0_5_percent"].get<bool>());
    EXPECT_TRUE(rep["verdicts"]["molniya_argument_of_periapsis_within_5_deg"].get<bool>());
}

TEST_F(ShippedMission, ManualMissionIsFlownByKeys) {
    const RunResult r = fly("Karvo-Manual.scn");
    ASSERT_EQ(r.exitCode, exitcode::completed) << err_;
    const auto& rep = r.report;
    EXPECT_EQ(rep["burn"]["cut_by"], "manual");
    // Keypad + at T+60 starts the sequence at -42 s; full thrust at +3 s,
    // 45 s later, give or take a frame; keypad - at T+220 ends it.
    EXPECT_NEAR(rep["burn"]["start_s"].get<double>(), 60.0 + 45.0, 0.1);
    EXPECT_NEAR(rep["burn"]["cutoff_s"].get<double>(), 220.0, 0.1);
    std::vector<std::string> phases;
    for (const auto& p : rep["timeline"]) phases.push_back(p["phase"]);
    EXPECT_EQ(phases, (std::vector<std::string>{"carrier", "countdown", "ignition", "burn", "complete"}));
    // The burn raised the apoapsis well above the 200 km parking orbit.
    EXPECT_GT(rep["final_orbit"]["apoapsis_altitude_m"].get<double>(), 1.0e6);
}

// The carrier lets the stack go by the release time of its own block, which
// the simulator reads as well; the event section, which only this host
// reads, merely speeds the coast up (and in the manual mission is the
// pilot). Without it each scenario flies to the same end; the manual one
// then flies the automatic mission, as nobody takes over.
TEST_F(ShippedMission, EachFliesToItsVerdictsWithItsEventSectionRemoved) {
    struct Case {
        const char* scenario;
        const char* cutByAsShipped;
    };
    const Case cases[] = {{"Karvo-Lunar.scn", "apoapsis"},
                          {"Karvo-Molniya.scn", "apoapsis"},
                          {"Karvo-Lunar-2027.scn", "apoapsis"},
                          {"Karvo-Manual.scn", "manual"}};
    // The moment the stage left the carrier: the start of its next phase.
    auto releasedAt = [](const nlohmann::json& rep) {
        for (const auto& p : rep["timeline"])
            if (p["phase"] != "carrier") return p["t_s"].get<double>();
        return -1.0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        std::ifstream in(fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / c.scenario);
        std::stringstream text;
        text << in.rdbuf();
        const std::string shipped = text.str();
        EXPECT_EQ(shipped.find("release Carrier"), std::string::npos);  // no host-only release
        const std::size_t from = shipped.find("BEGIN_EVENTS"), to = shipped.find("END_EVENTS\n");
        ASSERT_NE(from, std::string::npos);
        ASSERT_NE(to, std::string::npos);
        const fs::path bare = dir_ / (std::string("bare-") + c.scenario);
        std::ofstream(bare) << shipped.substr(0, from) + shipped.substr(to + std::string("END_EVENTS\n").size());

        const RunResult withEvents = fly(c.scenario);
        const RunResult without = fly(bare.string());
        ASSERT_EQ(withEvents.exitCode, exitcode::completed) << err_;
        ASSERT_EQ(without.exitCode, exitcode::completed) << err_;
        // RELEASE_MET 10: let go in the frame that starts at 10 s.
        for (const RunResult* r : {&withEvents, &without}) {
            EXPECT_GE(releasedAt(r->report), 10.0);
            EXPECT_LE(releasedAt(r->report), 10.05);
            EXPECT_TRUE(r->report["mission_complete"].get<bool>());
        }
        EXPECT_EQ(withEvents.report["burn"]["cut_by"], c.cutByAsShipped);
        EXPECT_EQ(without.report["burn"]["cut_by"], "apoapsis");
        for (const auto& [k, verdict] : without.report["verdicts"].items()) EXPECT_TRUE(verdict.get<bool>()) << k;
        if (std::string(c.cutByAsShipped) == "apoapsis") {
            EXPECT_EQ(withEvents.report["verdicts"], without.report["verdicts"]);
            // The same cutoff within the 0.5 % of the verdict, and within
            // 0.001 % of each other (the coast at 100x steps differently, so
            // the plan starts from a slightly different state).
            const double withApo = withEvents.report["burn"]["apoapsis_at_cutoff_m"].get<double>();
            EXPECT_NEAR(withApo, without.report["burn"]["apoapsis_at_cutoff_m"].get<double>(), 1e-5 * withApo);
        }
    }
}

}  // namespace
}  // namespace karvo::runner
