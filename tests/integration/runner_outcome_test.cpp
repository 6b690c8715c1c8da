// What a run's exit status and report say when it goes wrong: a target
// missed, an impact, a state that stops being a number, a file that cannot
// be written, a vessel that starts inside the Earth.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "mission/MissionRunner.h"
#include "mission/StopRules.h"
#include "TestWorld.h"
#include "karvohost/Ephemeris.h"
#include "RunnerTestHelpers.h"

namespace karvo::runner {
namespace {

namespace fs = std::filesystem;
using karvo::runner::testing::readFile;
using karvo::runner::testing::ScratchFolderTest;
using ::testing::HasSubstr;

// Replaces the first `from` in `text`; the test fails if it is absent.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class RunOutcome : public ScratchFolderTest {
protected:
    RunOutcome() : ScratchFolderTest("karvo_outcome_") {}

    static std::string lunar() { return readFile(fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / "Karvo-Lunar.scn"); }

    fs::path write(const std::string& name, const std::string& text) const {
        const fs::path p = dir_ / name;
        std::ofstream(p) << text;
        return p;
    }

    RunResult fly(const fs::path& scenario, const std::function<void(RunOptions&)>& adjust = {}) {
        RunOptions o;
        o.addonDir = KARVO_TEST_ADDON_DIR;
        o.scenario = scenario;
        o.reportFile = dir_ / "report.json";
        o.maxTime = 3000.0;
        o.generation = karvo::test::testGeneration();
        o.terminal = false;
        if (adjust) adjust(o);
        std::ostringstream out, err;
        RunResult r = flyMission(o, out, err);
        out_ = out.str();
        err_ = err.str();
        return r;
    }

    std::string out_, err_;
};

TEST_F(RunOutcome, HeavyPayloadCompletesButMissesItsTarget) {
    // The shipped payload's class, 3,500 kg in place of 1,800 kg, in an
    // add-on tree of its own.
    karvo::test::TempAddon addon;
    fs::copy(fs::path(KARVO_TEST_ADDON_DIR) / "Config", addon.root() / "Config",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    addon.write("Config/Vessels/HeavyPayload.cfg",
                "ClassName = HeavyPayload\nMass = 3500\nSize = 2\nInertia = 0.9 0.9 0.7\n");
    addon.write("Meshes/Karvo.msh", readFile(fs::path(KARVO_TEST_ADDON_DIR) / "Meshes" / "Karvo.msh"));
    addon.linkKarvoModule();
    fs::copy_file(fs::path(KARVO_TEST_ADDON_DIR) / "Modules" / "libKarvoCarrier.so",
                  addon.root() / "Modules" / "libKarvoCarrier.so");
    const fs::path scn = write("heavy.scn", replaced(lunar(), "Payload:Karvo\\Payload", "Payload:HeavyPayload"));

    const RunResult r = fly(scn, [&](RunOptions& o) { o.addonDir = addon.root(); });
    ASSERT_EQ(r.exitCode, exitcode::missedTarget) << err_;
    EXPECT_TRUE(r.missionComplete);
    EXPECT_THAT(r.failedVerdicts,
                ::testing::UnorderedElementsAre("apoapsis_at_cutoff_within_0_5_percent", "cut_by_apoapsis_rule"));
    EXPECT_THAT(err_, HasSubstr("missed its target: apoapsis_at_cutoff_within_0_5_percent"));
    EXPECT_THAT(out_, HasSubstr("warning  the planned burn needs about"));

    const auto rep = nlohmann::json::parse(readFile(dir_ / "report.json"));
    EXPECT_EQ(rep["burn"]["cut_by"], "depletion");
    // The whole 5,500 kg tank would not do: the plan says so, the flight
    // confirms it (the tank ran dry).
    EXPECT_DOUBLE_EQ(rep["plan"]["propellant_available_kg"].get<double>(), 5500.0);
    EXPECT_GT(rep["plan"]["propellant_needed_kg"].get<double>(), 5500.0);
    EXPECT_FALSE(rep["plan"]["propellant_sufficient"].get<bool>());
    EXPECT_LT(rep["burn"]["propellant_left_kg"].get<double>(), 11.0);
    EXPECT_EQ(rep["failed_verdicts"].size(), 2u);
}

TEST_F(RunOutcome, TypoInTheCarriersVelocityEndsInAnImpact) {
    // RVEL's last component a tenth of what it should be: the carrier falls.
    const fs::path scn = write(
        "typo.scn", replaced(lunar(), "RVEL -4098.4750 4409.0829 4941.9574", "RVEL -4098.4750 4409.0829 494.19574"));
    const RunResult r = fly(scn);
    ASSERT_EQ(r.exitCode, exitcode::impact) << err_;
    EXPECT_EQ(r.stopReason, "impact");
    EXPECT_THAT(err_, HasSubstr("impact: Carrier went below the mean surface of the Earth"));
    const auto rep = nlohmann::json::parse(readFile(dir_ / "report.json"));
    const auto& hit = rep["impact"];
    ASSERT_TRUE(hit.is_object());
    EXPECT_EQ(hit["vessel"], "Carrier");
    EXPECT_EQ(hit["body"], "Earth");
    // Two-body energy from the scenario's state to the depth reached at the
    // end of the frame (the Moon and the Sun change it by far less than the
    // tolerance over a minute).
    const double mu = host::constants::G * host::constants::earthMass;
    const double r0 = std::sqrt(4501632.55 * 4501632.55 + 1050122.10 * 1050122.10 + 4670194.90 * 4670194.90);
    const double v0sq = 4098.4750 * 4098.4750 + 4409.0829 * 4409.0829 + 494.19574 * 494.19574;
    const double rEnd = host::constants::earthRadius - hit["depth_m"].get<double>();
    EXPECT_NEAR(hit["speed_mps"].get<double>(), std::sqrt(v0sq + 2.0 * mu * (1.0 / rEnd - 1.0 / r0)), 0.5);
    // The crossing lies inside the last frame (2 s at time acceleration 100).
    EXPECT_LE(hit["t_s"].get<double>(), rep["sim_time_s"].get<double>());
    EXPECT_GT(hit["t_s"].get<double>(), rep["sim_time_s"].get<double>() - 2.0 - 1e-9);
    EXPECT_FALSE(rep["mission_complete"].get<bool>());
}

TEST_F(RunOutcome, VesselStartingInsideTheEarthIsRefusedWithItsLine) {
    const std::string text =
        replaced(lunar(), "Carrier:Karvo\\Carrier\n  STATUS Orbiting Earth\n  RPOS 4501632.55 -1050122.10 4670194.90",
                 "Carrier:Karvo\\Carrier\n  STATUS Orbiting Earth\n  RPOS 0 0 0");
    const fs::path scn = write("centre.scn", text);
    int line = 0;
    {
        std::istringstream in(text);
        std::string l;
        for (int n = 1; std::getline(in, l); ++n)
            if (l == "Carrier:Karvo\\Carrier") line = n;
    }
    const RunResult r = fly(scn);
    EXPECT_EQ(r.exitCode, exitcode::badInput);
    EXPECT_THAT(err_, HasSubstr(scn.string() + ":" + std::to_string(line) +
                                ": Carrier starts 6371.01 km below the mean surface of the Earth"));
}

TEST_F(RunOutcome, DateBeyondTheEphemerisIsRefusedWithReadableBounds) {
    const fs::path scn = write("far-future.scn", replaced(lunar(), "Date MJD 61403.937500000", "Date MJD 1e308"));
    const RunResult r = fly(scn);
    EXPECT_EQ(r.exitCode, exitcode::badInput);
    EXPECT_THAT(err_, HasSubstr("Date MJD 1e+308 is outside 15020 .. 88069"));
}

// Inputs within their bounds no longer reach a non-finite state, so the
// check that stops such a run is tried on a world whose state is spoilt by
// hand, one part at a time.
TEST(NonFiniteState, NamesTheVesselAndThePartThatIsNotANumber) {
    karvo::test::TestWorld tw;
    tw.load(karvo::test::makeScenario({{"Probe", "Karvo/Carrier", karvo::test::circularOrbitLines(7.0e6)}}));
    EXPECT_EQ(nonFiniteState(tw.world()), std::nullopt);
    host::Vessel& v = *tw->findVessel("Probe");
    const double nan = std::nan("");
    struct Case {
        std::function<void()> spoil;
        const char* says;
    } cases[] = {
        {[&] { v.pos.x() = nan; }, "Probe's position"},
        {[&] { v.vel.z() = std::numeric_limits<double>::infinity(); }, "Probe's velocity"},
        {[&] { v.R(1, 2) = nan; }, "Probe's orientation"},
        {[&] { v.omega.y() = nan; }, "Probe's angular velocity"},
    };
    for (const Case& c : cases) {
        const host::Vec3 pos = v.pos, vel = v.vel, omega = v.omega;
        const host::Mat3 R = v.R;
        c.spoil();
        EXPECT_EQ(nonFiniteState(tw.world()), std::optional<std::string>(c.says));
        v.pos = pos, v.vel = vel, v.omega = omega, v.R = R;
    }
}

// Without plots the run keeps no track, and the main burn's frames read only
// the angles: the report says the same as a run that draws the plots.
TEST_F(RunOutcome, ReportIsTheSameWithAndWithoutPlots) {
    const fs::path scn = write("lunar.scn", lunar());
    ASSERT_EQ(fly(scn, [&](RunOptions& o) { o.seed = 1; }).exitCode, exitcode::completed) << err_;
    nlohmann::json plain = nlohmann::json::parse(readFile(dir_ / "report.json"));
    ASSERT_EQ(fly(scn,
                  [&](RunOptions& o) {
                      o.seed = 1;
                      o.plotsDir = dir_ / "plots";
                  })
                  .exitCode,
              exitcode::completed)
        << err_;
    EXPECT_TRUE(fs::exists(dir_ / "plots" / "burn.png"));
    nlohmann::json drawn = nlohmann::json::parse(readFile(dir_ / "report.json"));
    for (nlohmann::json* r : {&plain, &drawn}) {
        r->erase("wall_time_s");
        r->erase("sim_to_wall_ratio");
    }
    EXPECT_GT(plain["attitude"]["pitch_error_max_deg"].get<double>(), 0.0);
    EXPECT_EQ(plain, drawn);
}

// The impact check on a world moved by hand between its calls (one call a
// frame): a vessel that jumps below the surface from one frame to the next,
// as a release or an attachment can move one, and vessels at the Moon, whose
// distance the check works out only where the Earth's cannot rule the Moon
// out (its near side is where that is closest).
TEST(FindImpact, CatchesAJumpIntoTheEarthAndBothSidesOfTheMoon) {
    karvo::test::TestWorld tw;
    tw.load(karvo::test::makeScenario({{"A", "Karvo/Carrier", karvo::test::circularOrbitLines(7.0e6)},
                                       {"B", "Karvo/Carrier", karvo::test::circularOrbitLines(8.0e6)}}));
    host::World& w = tw.world();
    host::Vessel& a = *tw->findVessel("A");
    host::Vessel& b = *tw->findVessel("B");
    const host::Body& earth = w.earth();
    const host::Body& moon = w.moon();
    const double re = earth.radius, rm = moon.radius;
    const auto inOrbit = [&] {
        a.pos = earth.pos + host::Vec3(7.0e6, 0.0, 0.0);
        b.pos = earth.pos + host::Vec3(0.0, 8.0e6, 0.0);
    };
    DistanceHistory history;
    inOrbit();
    EXPECT_EQ(findImpact(w, history, 10.0, 2.0), std::nullopt);

    // From 7,000 km to 1 km deep in one 2 s frame: on a straight line the
    // surface is crossed (7,000 km - re) / (7,001 km - re) of the way.
    a.pos = earth.pos + host::Vec3(re - 1000.0, 0.0, 0.0);
    a.vel = earth.vel + host::Vec3(0.0, -3000.0, 4000.0);
    const std::optional<Impact> hit = findImpact(w, history, 12.0, 2.0);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->vessel, "A");
    EXPECT_EQ(hit->body, "Earth");
    EXPECT_NEAR(hit->depth, 1000.0, 1e-6);
    EXPECT_NEAR(hit->speed, 5000.0, 1e-9);
    EXPECT_NEAR(hit->t, 10.0 + 2.0 * (7.0e6 - re) / (7.0e6 + 1000.0 - re), 1e-9);

    // B placed on the Earth-Moon line, 100 m inside or outside the Moon's
    // surface, on the side facing the Earth or away from it.
    const host::Vec3 u = (moon.pos - earth.pos).normalized();
    struct Case {
        const char* where;
        double fromMoonCentre;  // m along the Earth-Moon line, - towards the Earth
        bool inside;
    } cases[] = {
        {"near side, inside", -(rm - 100.0), true},
        {"near side, outside", -(rm + 100.0), false},
        {"far side, inside", rm - 100.0, true},
        {"far side, outside", rm + 100.0, false},
    };
    double t = 14.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        inOrbit();
        EXPECT_EQ(findImpact(w, history, t, 2.0), std::nullopt);
        b.pos = moon.pos + c.fromMoonCentre * u;
        t += 2.0;
        const std::optional<Impact> atMoon = findImpact(w, history, t, 2.0);
        t += 2.0;
        ASSERT_EQ(atMoon.has_value(), c.inside);
        if (!c.inside) continue;
        EXPECT_EQ(atMoon->vessel, "B");
        EXPECT_EQ(atMoon->body, "Moon");
        EXPECT_NEAR(atMoon->depth, 100.0, 1e-3);
    }
}

TEST_F(RunOutcome, FailedWritesAreErrors) {
    const std::string stopEarly = replaced(lunar(), "T+20 warp 100", "T+1 stop");
    struct Case {
        const char* name;
        std::function<void(RunOptions&)> adjust;
        std::string extraEvent;
        std::string message;
    };
    // A device or a folder at a file's name is never written into nor
    // replaced: refused before the run, with the file named. (Writes that
    // fail part-way: runner_whole_outputs_test.)
    const Case cases[] = {
        {"report", [](RunOptions& o) { o.reportFile = "/dev/full"; }, "", "/dev/full: the report is not a plain file"},
        {"telemetry", [](RunOptions& o) { o.telemetryFile = "/dev/full"; }, "",
         "/dev/full: the telemetry is not a plain file"},
        {"save option", [](RunOptions& o) { o.saveFile = "/dev/full"; }, "", "/dev/full: the scenario is not a plain file"},
        {"save event", [this](RunOptions& o) { o.outDir = dir_; }, "T+0.5 save blocked.scn\n",
         "blocked.scn: the scenario is a folder"},
    };
    // A folder where the save event's file should go.
    fs::create_directories(dir_ / "blocked.scn");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path scn = write("w.scn", replaced(stopEarly, "T+1 stop\n", "T+1 stop\n" + c.extraEvent));
        const RunResult r = fly(scn, c.adjust);
        EXPECT_EQ(r.exitCode, exitcode::writeFailed);
        EXPECT_THAT(err_, HasSubstr(c.message));
    }
    const RunResult fine = fly(write("w.scn", stopEarly));
    EXPECT_EQ(fine.exitCode, exitcode::notCompleted) << err_;
}

}  // namespace
}  // namespace karvo::runner
