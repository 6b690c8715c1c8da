// Simulator faults in a flight: the runner stops at a call the current
// simulator line would crash at and names it; the stage's own key commands,
// at every phase, never reach one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "mission/MissionRunner.h"
#include "RunnerTestHelpers.h"
#include "TestWorld.h"
#include "karvohost/ModuleRegistry.h"

namespace karvo::runner {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using karvo::runner::testing::ScratchFolderTest;

// A vessel whose post-step callback, from 0.99 s on, deletes the only member
// of its main group: a last member, a crash of the current line.
class LastMemberDeleter : public VESSEL2 {
public:
    // Forwards the object handle and flight model to VESSEL2 unchanged; all setup happens in the
    // callbacks below.
    LastMemberDeleter(OBJHANDLE h, int fm) : VESSEL2(h, fm) {}
    // Builds one thruster fed from one tank and makes it the only member of the main group, so
    // deleting it later removes a group's last member, the case the fault check looks for.
    void clbkSetClassCaps(FILEHANDLE) override {
        PROPELLANT_HANDLE tank = CreatePropellantResource(10.0);
        thruster_ = CreateThruster(_V(0, 0, 0), _V(0, 0, 1), 1.0, tank, 1000.0);
        CreateThrusterGroup(&thruster_, 1, THGROUP_MAIN);
    }
    // With frames of 0.02 s, frame 49 ends at 0.98 s, below the 0.99 s threshold, and frame 50
    // ends at 1.00 s, so the first deletion comes in frame 50.
    void clbkPostStep(double simt, double, double) override {
        if (simt >= 0.99 && thruster_ != nullptr) DelThruster(thruster_);
    }

private:
    // Stays null until clbkSetClassCaps runs; the post-step callback deletes nothing while it is
    // null.
    THRUSTER_HANDLE thruster_ = nullptr;
};

// Karvo and the deleter share one Earth orbit, 1000 m apart along z; the events press M at T+2 and
// stop at T+5, so any run that reaches T+2 logs the key.
constexpr const char* kFaultScenario = R"(BEGIN_ENVIRONMENT
  System Sol
  Date MJD 61391.5
END_ENVIRONMENT
BEGIN_FOCUS
  Ship Karvo
END_FOCUS
BEGIN_SHIPS
Karvo:Karvo
  STATUS Orbiting Earth
  RPOS 7000000 0 0
  RVEL 0 0 7546
  PRPLEVEL 0:1.0
END
Deleter:LastMemberDeleter
  STATUS Orbiting Earth
  RPOS 7000000 0 -1000
  RVEL 0 0 7546
END
END_SHIPS
BEGIN_EVENTS
T+2 key Karvo M
T+5 stop
END_EVENTS
)";

// Putting the generation's name in the folder prefix keeps the files of each generation's run of
// this test apart.
class SimulatorFault : public ScratchFolderTest {
protected:
    // Each generation's copy of a test in a folder of its own.
    SimulatorFault()
        : ScratchFolderTest(std::string("karvo_fault_") + host::generationName(karvo::test::testGeneration()) + "_") {}
};

TEST_F(SimulatorFault, TheRunStopsAtTheCallAndNamesIt) {
    {
        // The stream is a temporary destroyed at the end of this statement, so the scenario is
        // written and closed before the run reads it.
        std::ofstream(dir_ / "fault.scn") << kFaultScenario;
    }
    {
        const host::Generation g = karvo::test::testGeneration();
        // Only this generation is expected to fault; any other one flies straight to the stop
        // event.
        const bool current = g == host::Generation::Current2024;
        RunOptions o;
        o.addonDir = KARVO_TEST_ADDON_DIR;
        o.scenario = dir_ / "fault.scn";
        o.outDir = dir_ / host::generationName(g);
        o.generation = g;
        o.untilComplete = false;
        o.terminal = false;
        // Registers the class under the name the scenario's "Deleter:LastMemberDeleter" line asks
        // for, so the world can create the deleter vessel.
        o.prepareWorld = [](host::World& w) { w.modules().registerBuiltinClass<LastMemberDeleter>("LastMemberDeleter"); };
        std::ostringstream out, err;
        const RunResult r = flyMission(o, out, err);
        // Reads the report from disk rather than from r.report, so what was written to the file is
        // checked as well.
        const nlohmann::json report = nlohmann::json::parse(testing::readFile(*o.outDir / "report.json"));
        if (!current) {
            EXPECT_EQ(r.exitCode, exitcode::notCompleted) << err.str();
            EXPECT_EQ(report["stop_reason"], "stop event");
            EXPECT_TRUE(report["simulator_fault"].is_null());
            // 5 s at 0.02 s per frame gives 250 frames.
            EXPECT_EQ(r.frames, 250);  // 5 s of 0.02 s frames
            return;
        }
        EXPECT_EQ(r.exitCode, exitcode::simulatorFault);
        EXPECT_EQ(report["stop_reason"], "simulator fault");
        // Frame 50 ends at 1.0 s (49 end at 0.98 s); nothing is flown after it,
        // so the key at T+2 never reaches the stage.
        EXPECT_EQ(r.frames, 50);
        // The report's frame count must agree with the RunResult's, so the faulting frame is
        // counted but nothing after it.
        EXPECT_EQ(report["frames"], 50);
        const auto& f = report["simulator_fault"];
        ASSERT_TRUE(f.is_object()) << report.dump(2);
        EXPECT_EQ(f["call"], "DelThruster");
        EXPECT_EQ(f["vessel"], "Deleter");
        EXPECT_EQ(f["thruster"], 0);
        // Only DelThruster was called, so no group type is reported for the call itself; the group
        // shows up in the reason text instead.
        EXPECT_TRUE(f["group_type"].is_null());
        EXPECT_NEAR(f["t_s"].get<double>(), 1.0, 1e-9);
        // The start MJD plus one second expressed in days: 1/86400 is about 0.0000116, which
        // prints as 61391.500012 in the log line checked below.
        EXPECT_NEAR(f["mjd"].get<double>(), 61391.5 + 1.0 / 86400.0, 1e-9);
        EXPECT_THAT(f["reason"].get<std::string>(), HasSubstr("last member (1 of 1) of group type 0 (main)"));
        EXPECT_THAT(out.str(), HasSubstr("] fault    DelThruster on Deleter (thruster 0) at T+1.00 s, MJD 61391.500012"));
        EXPECT_THAT(out.str(), HasSubstr("] stop     simulator fault"));
        // The key at T+2 must never appear, which shows the run stopped at the fault and flew no
        // further.
        EXPECT_THAT(out.str(), ::testing::Not(HasSubstr("key Karvo M")));
        EXPECT_THAT(out.str(), HasSubstr("simulator fault   DelThruster on Deleter at T+1.00 s"));
        EXPECT_THAT(err.str(), HasSubstr("simulator fault: the current simulator line would crash at DelThruster"));
    }
}

// Key commands of the pilot at every phase of the lunar mission, in either
// generation: none of them makes the stage delete a thruster in a way
// that line crashes at. Each row is an event script added to the mission's.
struct KeySequence {
    const char* name;
    std::vector<std::string> events;
    // Every sequence below expects "stop event"; ending for any other reason, such as the time
    // limit, counts as a failure.
    const char* reason;  // the stop reason expected
};

// Each row is written to its own event file and added to the lunar mission's script, and its stop
// line ends the run shortly after the last key press.
const std::vector<KeySequence> kSequences = {
    {"M twice before the countdown", {"T+5 key Karvo M", "T+6 key Karvo M", "AT PHASE burn+5 stop"}, "stop event"},
    {"M twice in the countdown",
     {"AT PHASE countdown+5 key Karvo M", "AT PHASE countdown+6 key Karvo M", "AT PHASE burn+5 stop"},
     "stop event"},
    {"M, J and Ctrl+J refused in the ignition sequence",
     {"AT PHASE ignition+10 key Karvo M", "AT PHASE ignition+11 key Karvo J", "AT PHASE ignition+12 key Karvo CTRL+J",
      "AT PHASE burn+5 stop"},
     "stop event"},
    {"M twice in the burn under the autopilot",
     {"AT PHASE burn+5 key Karvo M", "AT PHASE burn+10 key Karvo M", "AT PHASE complete+1 stop"},
     "stop event"},
    {"manual ignition by keypad +, M twice in the burn, cut by keypad -",
     {"AT PHASE countdown+5 key Karvo M", "AT PHASE countdown+6 warp 1", "AT PHASE countdown+10 hold Karvo NUMPAD_ADD 0.5",
      "AT PHASE burn+5 key Karvo M", "AT PHASE burn+10 key Karvo M", "AT PHASE burn+15 key Karvo M",
      "AT PHASE burn+20 key Karvo M", "AT PHASE burn+30 hold Karvo NUMPAD_SUBTRACT 0.5", "AT PHASE complete+1 key Karvo M",
      "AT PHASE complete+2 key Karvo J", "AT PHASE complete+3 stop"},
     "stop event"},
    {"J and J again in the countdown under manual control",
     {"AT PHASE countdown+5 key Karvo M", "AT PHASE countdown+6 key Karvo J", "AT PHASE countdown+7 key Karvo J",
      "AT PHASE countdown+8 key Karvo M", "AT PHASE countdown+9 hold Karvo NUMPAD_ADD 0.5",
      "AT PHASE countdown+10 key Karvo M", "AT PHASE countdown+11 key Karvo M", "AT PHASE countdown+12 stop"},
     "stop event"},
    {"M twice after safing",
     {"AT PHASE complete+1 key Karvo M", "AT PHASE complete+2 key Karvo M", "AT PHASE complete+3 key Karvo CTRL+J",
      "AT PHASE complete+4 key Karvo J", "AT PHASE complete+5 key Karvo M", "AT PHASE complete+6 stop"},
     "stop event"},
};

TEST_F(SimulatorFault, NoKeySequenceOfThePilotReachesOne) {
    for (const KeySequence& k : kSequences) {
        SCOPED_TRACE(k.name);
        // Reused for each sequence; opening the ofstream truncates the file, so no lines carry
        // over from the previous row.
        const fs::path script = dir_ / "keys.events";
        {
            std::ofstream ev(script);
            for (const std::string& line : k.events) ev << line << "\n";
        }
        RunOptions o;
        o.addonDir = KARVO_TEST_ADDON_DIR;
        o.scenario = fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / "Karvo-Lunar.scn";
        o.eventFiles = {script};
        o.generation = karvo::test::testGeneration();
        o.untilComplete = false;
        // Bounds a run whose phase trigger never arrives; such a run ends for the time limit and
        // fails the reason check rather than hanging.
        o.maxTime = 20000.0;
        o.quiet = true;
        std::ostringstream out, err;
        const RunResult r = flyMission(o, out, err);
        // Stops this row before the report is indexed when the run produced no report.
        ASSERT_TRUE(r.report.is_object()) << err.str();
        EXPECT_TRUE(r.report["simulator_fault"].is_null()) << r.report["simulator_fault"].dump();
        EXPECT_NE(r.exitCode, exitcode::simulatorFault) << err.str();
        EXPECT_EQ(r.stopReason, k.reason);
    }
}

// The manual mission saved at several phases (the sets are made again when a
// save is loaded under manual control), each save resumed with M twice.
TEST_F(SimulatorFault, NoKeySequenceAfterLoadingASaveReachesOne) {
    const std::vector<std::string> saves = {"countdown", "ignition", "burn", "complete"};
    const fs::path script = dir_ / "saves.events";
    {
        std::ofstream ev(script);
        // Saves once in each of the four phases and stops at complete+2; the file names match the
        // entries of saves above.
        ev << "AT PHASE countdown+10 save countdown.scn\nAT PHASE ignition+20 save ignition.scn\n"
              "AT PHASE burn+5 save burn.scn\nAT PHASE complete+1 save complete.scn\nAT PHASE complete+2 stop\n";
    }
    const fs::path keys = dir_ / "keys.events";
    {
        std::ofstream ev(keys);
        // A resumed run starts again at T+0, so these three M presses come right after the save is
        // loaded, and T+5 ends it.
        ev << "T+1 key Karvo M\nT+2 key Karvo M\nT+3 key Karvo M\nT+5 stop\n";
    }
    // Each flight, straight or resumed, must report no fault and end on its stop event.
    auto fly = [&](const fs::path& scenario, const fs::path& out, const std::vector<fs::path>& events) {
        RunOptions o;
        o.addonDir = KARVO_TEST_ADDON_DIR;
        o.scenario = scenario;
        o.outDir = out;
        o.eventFiles = events;
        o.generation = karvo::test::testGeneration();
        o.untilComplete = false;
        o.maxTime = 20000.0;
        o.quiet = true;
        std::ostringstream sink, err;
        const RunResult r = flyMission(o, sink, err);
        EXPECT_TRUE(r.report.is_object() && r.report["simulator_fault"].is_null()) << err.str();
        EXPECT_EQ(r.stopReason, "stop event");
    };
    // The straight run is the one that writes the four saves into dir_/straight.
    fly(fs::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / "Karvo-Manual.scn", dir_ / "straight", {script});
    for (const std::string& s : saves) {
        SCOPED_TRACE(s);
        const fs::path saved = dir_ / "straight" / (s + ".scn");
        // A phase the straight run never reached leaves no save; that case is reported here
        // instead of as a failed load.
        ASSERT_TRUE(fs::exists(saved));
        // Only the keys script is passed explicitly; whatever part of the mission's script was
        // still pending travels inside the save itself.
        fly(saved, dir_ / ("resumed-" + s), {keys});
    }
}

}  // namespace
}  // namespace karvo::runner
