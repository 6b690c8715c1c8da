#include "mission/MissionRunner.h"

#include <fmt/format.h>

#include <sstream>

#include "karvohost/ModuleRegistry.h"
#include "karvohost/Scenario.h"
#include "mission/EventScript.h"
#include "mission/RunSteps.h"
#include "outputs/Console.h"

namespace fs = std::filesystem;

namespace karvo::runner {

fs::path resolveScenarioPath(const fs::path& given, const fs::path& addonDir) {
    // A name the file system cannot look up (too long, say) is not there.
    std::error_code ec;
    if (fs::exists(given, ec) || given.is_absolute()) return given;
    const fs::path inAddon = addonDir / "Scenarios" / given;
    if (fs::exists(inAddon, ec)) return inAddon;
    if (!given.has_extension()) {
        fs::path withExt = inAddon;
        withExt += ".scn";
        if (fs::exists(withExt, ec)) return withExt;
    }
    return given;
}

namespace {

// Called inside a catch block: writes the exception in flight to err and
// returns the exit status it calls for (unusable input, or a fault of ours).
int reportFailure(std::ostream& err) {
    try {
        throw;
    } catch (const host::ScenarioError& e) {
        err << e.what() << '\n';
    } catch (const EventScriptError& e) {
        err << e.what() << '\n';
    } catch (const host::ModuleError& e) {
        err << "module: " << e.what() << '\n';
    } catch (const InputError& e) {
        err << e.what() << '\n';
    } catch (const OutputError& e) {
        err << e.what() << '\n';
        return exitcode::writeFailed;
    } catch (const std::exception& e) {
        err << "karvo-host: " << e.what() << '\n';
        return exitcode::internal;
    }
    return exitcode::badInput;
}

}  // namespace

RunResult flyMission(const RunOptions& o, std::ostream& out, std::ostream& err) {
    RunResult result;
    Console console(out, o.terminal.value_or(false), o.quiet, o.columns);
    try {
        // The run (and its world) ends before a failure is reported.
        MissionRun run(o, console, err, result);
        run.setUp();
        run.fly();
        run.writeOutputs();
    } catch (...) {
        console.clearProgress();
        result.exitCode = reportFailure(err);
    }
    return result;
}

namespace {

// fly's options for a step run: the same run as fly (the event script
// applies and the saved scenario carries what is left of it), for a number
// of frames and silently.
RunOptions stepRunOptions(const StepOptions& o) {
    RunOptions r;
    r.scenario = o.scenario;
    r.addonDir = o.addonDir;
    r.frameLength = o.frameLength;
    r.generation = o.generation;
    r.untilComplete = false;
    r.maxTime = limits::maxSimTime;
    r.maxFrames = o.frames;
    r.saveFile = o.saveFile;
    r.seed = o.seed;
    r.quiet = true;
    r.terminal = false;
    r.stepCommand = true;
    return r;
}

}  // namespace

int stepScenario(const StepOptions& o, std::ostream& out, std::ostream& err) {
    if (o.frames < 0 || o.frames > limits::maxFrames) {
        err << fmt::format("--frames must be 0 to {}\n", limits::maxFrames);
        return exitcode::badInput;
    }
    std::ostringstream silent;
    const RunResult res = flyMission(stepRunOptions(o), silent, err);
    if (res.exitCode == exitcode::badInput || res.exitCode == exitcode::internal ||
        res.exitCode == exitcode::writeFailed || res.exitCode == exitcode::nonFinite)
        return res.exitCode;
    // Saved at the faulting call; the frames asked for were not all flown.
    if (res.exitCode == exitcode::simulatorFault) {
        out << fmt::format("{}: stopped by a simulator fault after {} frames, T+{:.3f} s, saved to {}\n",
                           resolveScenarioPath(o.scenario, o.addonDir).string(), res.frames,
                           res.report.value("sim_time_s", 0.0), o.saveFile.string());
        return res.exitCode;
    }
    out << fmt::format("{}: {} frames, T+{:.3f} s, saved to {}\n", resolveScenarioPath(o.scenario, o.addonDir).string(),
                       res.frames, res.report.value("sim_time_s", 0.0), o.saveFile.string());
    return res.exitCode == exitcode::impact ? exitcode::impact : exitcode::completed;
}

}  // namespace karvo::runner
