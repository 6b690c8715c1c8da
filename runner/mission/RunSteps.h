// One run of flyMission, as named steps: setUp (options, output folder,
// world, scenario, events, probe, recorder, output paths, telemetry,
// timeline), fly (a frame at a time until a stop rule holds) and
// writeOutputs (report, telemetry, plots, the saved scenario, the final
// console lines and the exit status). The steps live in files of their own:
// RunSetup.cpp, RunFrames.cpp (the frames), StopRules.cpp, RunOutputs.cpp;
// the events' handlers in EventDispatcher.cpp.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "karvohost/World.h"
#include "mission/EventDispatcher.h"
#include "mission/MissionRunner.h"
#include "mission/StopRules.h"
#include "mission/TimelineObserver.h"
#include "observation/MissionRecorder.h"
#include "observation/PayloadWatch.h"
#include "observation/StageProbe.h"
#include "observation/Telemetry.h"
#include "outputs/Console.h"
#include "outputs/OutputFiles.h"

namespace karvo::runner {

// Unusable input: everything that names a file and line, or a file.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file the run was to write could not be written.
struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class MissionRun {
public:
    // The run writes its outcome into `result` as it goes (files written,
    // frames, the report, the exit status).
    MissionRun(const RunOptions& options, Console& console, std::ostream& err, RunResult& result)
        : o_(options), console_(console), err_(err), result_(result) {}
    MissionRun(const MissionRun&) = delete;
    MissionRun& operator=(const MissionRun&) = delete;

    void setUp();
    void fly();
    void writeOutputs();

private:
    // --- setUp (RunSetup.cpp), in this order ---
    void checkOptions() const;
    void makeOutputFolder();
    void loadWorld();
    std::vector<Event> readEvents();
    void attachProbe();
    void resolveOutputPaths();
    void removeTemporariesOfDeadRuns() const;
    void openTelemetry();
    void watchTimeline();
    void announceLoad();

    // --- fly (RunFrames.cpp) ---
    void start();
    void runFrame();
    void observeFrame();
    void notePhaseChange();
    void warnOfShortPropellant(bool wasPlanned);
    void applyDueEvents(double now);
    void showProgress();

    // --- the stop rules (StopRules.cpp) ---
    // The reason the run stops before the next frame, or null to fly on.
    const char* checkStopRules() const;
    bool simulatorFaulted() const;
    bool stateNotFinite() const;
    bool impacted() const;
    bool stopEventFired() const;
    bool pastTheMoon() const;
    bool atFirstApoapsis() const;
    bool coastOver() const;
    bool completeWithoutCoast() const;
    bool atTimeLimit() const;
    bool atFrameCount() const;

    // --- writeOutputs (RunOutputs.cpp), in this order ---
    void announceStop();
    void closeTelemetry();
    void buildReport();
    void writeReport();
    void drawPlots();
    void putRunFilesInPlace();
    void saveAtEnd();
    void printSummary();
    void settleExitCode();
    // The scenario as it stands, with the script a resumed run carries.
    void saveScenario(const std::filesystem::path& p);
    void writeFailure(const std::string& what);

    const RunOptions& o_;
    Console& console_;
    std::ostream& err_;
    RunResult& result_;
    bool writeFailed_ = false;
    PendingOutputs pending_;  // the run's files, put in place together at the end

    // Declared in the order they are made; the observer outlives the world.
    std::optional<TimelineObserver> observer_;
    std::optional<host::World> world_;
    std::filesystem::path scenarioPath_;
    const host::ScenarioInfo* info_ = nullptr;      // the world's
    std::string origin_;                            // the scenario's file name, for messages
    std::vector<std::filesystem::path> savePaths_;  // per event: where a save event writes
    std::optional<StageProbe> probe_;
    double mu_ = 0.0;  // the Earth's gravitational parameter, m^3/s^2
    std::optional<MissionRecorder> recorder_;
    std::optional<PayloadWatch> payload_;  // the payload's own flight after separation
    std::optional<std::filesystem::path> reportPath_, plotsPath_, savePath_, telemetryPath_;
    std::optional<TelemetryWriter> telemetry_;
    std::optional<EventDispatcher> events_;

    // The flight as it stands after the last frame.
    std::chrono::steady_clock::time_point wall0_;
    std::optional<std::string> nonFinite_;
    std::optional<Impact> impact_;
    DistanceHistory lastDistance_;
    StageSample s_;
    StageSample lastGood_;  // the last sample whose state was finite
    std::string reason_;    // why the run stopped
    std::optional<double> completeAt_;
    Phase phase_ = Phase::Carrier;
    DebugLineFilter debugFilter_;
    double lastRadialSpeed_ = 0.0;
};

}  // namespace karvo::runner
