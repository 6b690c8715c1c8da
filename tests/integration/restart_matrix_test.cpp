// Restart matrix: a shipped mission saved at every phase, at each event of
// the ignition sequence and mid-burn, each save resumed in a fresh world and
// flown to the end, against the uninterrupted run that wrote the saves.
// Each save point says what to expect of its resumed run: "identical" (the
// same outcome), or why it differs. What the simulator does not save, the
// host does not restore either: a navigation mode the pilot switched on is
// gone after loading, so a manual burn resumed after it flies without the
// hold.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "mission/MissionRunner.h"
#include "TestWorld.h"
#include "RunnerTestHelpers.h"

namespace karvo::runner {
namespace {

namespace fs = std::filesystem;
using karvo::runner::testing::ScratchFolderTestWithParam;

constexpr const char* kIdentical = "identical";

struct SavePoint {
    const char* file;
    const char* trigger;                // event-script trigger of the save
    const char* resumed = kIdentical;   // "identical", or why the resumed run differs
};

// Ignition phase entry is the stage's 60 s mark, at ignitionClock -90 s: its
// events at -41, -6, -3, 0, +1 and +3 s lie 49, 84, 87, 90, 91 and 93 s in.
const std::vector<SavePoint> kSavePoints = {
    {"carrier.scn", "T+5"},
    {"released.scn", "T+10.5"},
    {"countdown.scn", "AT PHASE countdown+60"},
    {"ignition-start.scn", "AT PHASE ignition+0.5"},
    {"ullage-lit.scn", "AT PHASE ignition+49.5"},
    {"main-10.scn", "AT PHASE ignition+84.5"},
    {"main-75.scn", "AT PHASE ignition+87.5"},
    {"boz-gone.scn", "AT PHASE ignition+90.5"},
    {"boz-pushed.scn", "AT PHASE ignition+91.5"},
    {"burn-start.scn", "AT PHASE burn+0.5"},
    {"mid-burn.scn", "AT PHASE burn+100"},
};

// The manual mission: M at T+15 (manual control), the pilot's prograde hold
// at T+20, keypad + at T+60 (ignition sequence, full thrust at T+105), a
// pitch-up input at T+140, keypad - at T+220 (cutoff).
constexpr const char* kHoldNotSaved =
    "the pilot's prograde hold (navmode 3, switched on at T+20) is not saved, as in the simulator: the "
    "resumed stage burns under manual control without it and ends on another orbit";
const std::vector<SavePoint> kManualSavePoints = {
    {"carrier.scn", "T+5"},
    {"manual.scn", "T+17"},
    {"hold.scn", "T+25", kHoldNotSaved},
    {"ignition.scn", "AT PHASE ignition+10", kHoldNotSaved},
    {"mid-burn.scn", "AT PHASE burn+50", kHoldNotSaved},
};

struct Mission {
    const char* scenario;
    const std::vector<SavePoint>* points;
};

// A case prints as its scenario (in test listings and failure messages).
void PrintTo(const Mission& c, std::ostream* os) { *os << c.scenario; }

class RestartMatrix : public ScratchFolderTestWithParam<Mission> {
protected:
    RestartMatrix() : ScratchFolderTestWithParam<Mission>("karvo_restart_") {}

    RunResult fly(const fs::path& scenario, const fs::path& out, const std::vector<fs::path>& events = {}) {
        RunOptions o;
        o.addonDir = KARVO_TEST_ADDON_DIR;
        o.scenario = scenario;
        o.outDir = out;
        o.eventFiles = events;
        o.maxTime = 20000.0;
        o.quiet = true;
        o.generation = karvo::test::testGeneration();
        std::ostringstream sink, err;
        RunResult r = flyMission(o, sink, err);
        EXPECT_TRUE(err.str().empty() || r.exitCode == exitcode::completed) << err.str();
        // Neither the straight run nor a resumed one (the sets made again at
        // load, then removed) reaches a call that crashes the simulator.
        EXPECT_TRUE(r.report.is_object() && r.report["simulator_fault"].is_null()) << err.str();
        return r;
    }
};

double number(const nlohmann::json& report, const char* section, const char* field) {
    const auto& v = report.at(section).at(field);
    return v.is_number() ? v.get<double>() : std::nan("");
}

TEST_P(RestartMatrix, EverySaveResumesAsItsEntrySays) {
    const Mission& m = GetParam();
    const fs::path scenario = fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / (std::string(m.scenario) + ".scn");
    const fs::path saves = dir_ / "straight";
    fs::create_directories(saves);
    const fs::path script = dir_ / "saves.events";
    {
        std::ofstream ev(script);
        for (const auto& p : *m.points) ev << p.trigger << " save " << p.file << "\n";
    }
    const RunResult straight = fly(scenario, saves, {script});
    ASSERT_EQ(straight.exitCode, exitcode::completed);
    const auto& ref = straight.report;

    for (const auto& p : *m.points) {
        SCOPED_TRACE(std::string(p.file) + ": " + p.resumed);
        const fs::path saved = saves / p.file;
        if (!fs::exists(saved)) {
            ADD_FAILURE() << "the run wrote no " << saved;
            continue;
        }
        const RunResult resumed = fly(saved, dir_ / (std::string("resumed-") + p.file));
        ASSERT_EQ(resumed.exitCode, exitcode::completed);
        const auto& rep = resumed.report;
        const double apo = number(ref, "final_orbit", "apoapsis_m");
        const double dApo = std::abs(number(rep, "final_orbit", "apoapsis_m") - apo);
        const double dArg = std::abs(number(rep, "final_orbit", "argument_of_periapsis_deg") -
                                     number(ref, "final_orbit", "argument_of_periapsis_deg"));
        const double dInc = std::abs(number(rep, "final_orbit", "inclination_deg") -
                                     number(ref, "final_orbit", "inclination_deg"));
        const double dLeft = std::abs(number(rep, "burn", "propellant_left_kg") - number(ref, "burn", "propellant_left_kg"));
        const bool same = dApo <= apo * 1e-5 && dArg <= 0.01 && dInc <= 0.01 && dLeft <= 0.1 &&
                          rep.at("verdicts") == ref.at("verdicts");
        if (std::string(p.resumed) == kIdentical) {
            EXPECT_LE(dApo, apo * 1e-5);  // 0.001 %
            EXPECT_LE(dArg, 0.01);
            EXPECT_LE(dInc, 0.01);
            EXPECT_LE(dLeft, 0.1);
            EXPECT_EQ(rep.at("verdicts"), ref.at("verdicts"));
        } else {
            // The entry's reason must still hold: the outcome does differ.
            EXPECT_FALSE(same) << "resumes to the same outcome now: mark it identical (apoapsis off by " << dApo
                               << " m)";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, RestartMatrix,
                         ::testing::Values(Mission{"Karvo-Lunar", &kSavePoints},
                                           Mission{"Karvo-Molniya", &kSavePoints},
                                           Mission{"Karvo-Manual", &kManualSavePoints}),
                         [](const ::testing::TestParamInfo<Mission>& p) {
                             return std::string(p.param.scenario).substr(6);
                         });

}  // namespace
}  // namespace karvo::runner
