// Flies a scenario headless: loads it, applies the event script frame by
// frame, shows the timeline, stops on mission complete (with an optional
// coast), a simulated-time limit or a stop event, and leaves the report,
// the telemetry and the plots behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "karvohost/Generation.h"
#include "karvohost/World.h"

namespace karvo::host {
class World;
}

namespace karvo::runner {

// Exit statuses of karvo-host.
namespace exitcode {
inline constexpr int completed = 0;     // the stage's mission completed
inline constexpr int internal = 1;      // a fault of the program itself
inline constexpr int notCompleted = 2;  // the run stopped before the mission completed
inline constexpr int badInput = 3;      // unusable input: scenario, events, options, files
inline constexpr int missedTarget = 4;  // the mission completed, but a verdict of its target failed
inline constexpr int impact = 5;        // a vessel went below the mean surface of the Earth or the Moon
inline constexpr int nonFinite = 6;     // a vessel's state stopped being a finite number
inline constexpr int writeFailed = 7;   // a file the run was to write could not be written
inline constexpr int simulatorFault = 8;  // the current simulator line would crash at a call the run made
}  // namespace exitcode

// Bounds of the options that take numbers (also in --help).
namespace limits {
inline constexpr double minFrameLength = 0.001;   // s
inline constexpr double maxFrameLength = 1.0;     // s: at 100000x a frame already spans a day
inline constexpr double maxSimTime = 1.0e8;       // s, some three years: --max-time, --coast
inline constexpr double minTelemetryRate = 1e-6;  // rows per simulated second
inline constexpr double maxTelemetryRate = 1000.0;
inline constexpr long maxFrames = 1000000000L;  // step --frames
}  // namespace limits

struct RunOptions {
    std::filesystem::path scenario;
    std::filesystem::path addonDir;  // Config/, Meshes/, Modules/, Scenarios/
    double frameLength = 0.02;       // s of simulated time per frame at 1x
    host::Generation generation = host::kDefaultGeneration;
    std::vector<std::filesystem::path> eventFiles;
    std::string stageName;  // empty: the first vessel of class Karvo

    bool untilComplete = true;        // stop once the mission is complete ...
    bool coastToApoapsis = false;     // ... or at the first apoapsis after it
    double coastSeconds = 0.0;        // ... or this long after it
    bool coastPastMoon = false;       // ... or once the stage has passed the Moon and draws away
    double maxTime = 10.0 * 86400.0;  // s of simulated time

    std::optional<std::filesystem::path> outDir;  // default home of the files below
    std::optional<std::filesystem::path> reportFile;
    std::optional<std::filesystem::path> telemetryFile;
    double telemetryRate = 1.0;  // rows per simulated second
    std::optional<std::filesystem::path> plotsDir;
    std::optional<std::filesystem::path> saveFile;  // the scenario as it stands at the end

    std::optional<long> maxFrames;      // stop after this many frames (step)
    std::optional<std::uint32_t> seed;  // the calendar clock the module seeds its generator from (report only)
    // Test-only main-engine dispersion of dispersion campaigns (see WorldOptions).
    std::optional<host::WorldOptions::ThrusterDispersion> thrusterDispersion;
    // Test-only: called with the world before the scenario is loaded (tests
    // register vessel classes of their own there).
    std::function<void(host::World&)> prepareWorld;

    bool quiet = false;
    bool stepCommand = false;      // run for `step`: messages name only step's options
    std::optional<bool> terminal;  // default: whether the output is a terminal
    int columns = 80;              // width of the terminal, for the progress line
};

struct RunResult {
    int exitCode = exitcode::internal;
    bool missionComplete = false;
    std::string stopReason;
    std::vector<std::string> failedVerdicts;  // verdicts of the target that did not hold
    nlohmann::json report;                    // null when the run did not start
    std::vector<std::string> filesWritten;
    double wallSeconds = 0.0;
    long frames = 0;
};

RunResult flyMission(const RunOptions& options, std::ostream& out, std::ostream& err);

struct StepOptions {
    std::filesystem::path scenario;
    std::filesystem::path addonDir;
    double frameLength = 0.02;
    host::Generation generation = host::kDefaultGeneration;
    long frames = 0;
    std::filesystem::path saveFile;
    std::optional<std::uint32_t> seed;
};

// The first vessel whose state is not a finite number, and which part of it
// ("Karvo's velocity"); nothing when every state is finite.
std::optional<std::string> nonFiniteState(const host::World& world);

// Loads a scenario, steps it the given number of frames and saves it.
int stepScenario(const StepOptions& options, std::ostream& out, std::ostream& err);

// A scenario path as given, else the same name in <addon>/Scenarios (with
// ".scn" added if it has no extension).
std::filesystem::path resolveScenarioPath(const std::filesystem::path& given, const std::filesystem::path& addonDir);

}  // namespace karvo::runner
