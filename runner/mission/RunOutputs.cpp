// MissionRun::writeOutputs: what a run leaves behind once it has stopped,
// in this order: the stop line, the telemetry, the report (built, then
// written), the plots, the three put in place together, the saved
// scenario, the report and the files on the console, and the exit status
// with its message. Every file is written whole or not at all and never
// through a symbolic link (outputs/OutputFiles.h).
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>

#include "karvohost/Ephemeris.h"
#include "karvohost/ScenarioFile.h"
#include "karvohost/ValueBounds.h"
#include "karvohost/WholeFile.h"
#include "mission/RunSteps.h"
#include "outputs/MoonPassPlot.h"
#include "outputs/OutputFiles.h"
#include "outputs/Plots.h"

namespace fs = std::filesystem;

namespace karvo::runner {

namespace {

// An orbit none of whose numbers is known (the report shows null).
Orbit nanOrbit() {
    Orbit o;
    o.periapsis = o.apoapsis = o.eccentricity = o.semiMajorAxis = o.inclination = NAN;
    o.argumentOfPeriapsis = o.ascendingNode = o.period = o.timeToApoapsis = NAN;
    return o;
}

// The call a simulator fault was met at, on what, and when.
std::string describeFault(const host::SimulatorFault& f) {
    std::string what = f.groupType >= 0
                           ? fmt::format("group type {}, deleting its thruster {}", f.groupType, f.thruster)
                           : fmt::format("thruster {}", f.thruster);
    return fmt::format("{} on {} ({}) at T+{:.2f} s, MJD {:.6f}", f.call, f.vessel, what, f.t_s, f.mjd);
}

nlohmann::json faultReport(const host::SimulatorFault& f) {
    return nlohmann::json{{"call", f.call},
                          {"vessel", f.vessel},
                          {"thruster", f.thruster},
                          {"group_type", f.groupType >= 0 ? nlohmann::json(f.groupType) : nlohmann::json(nullptr)},
                          {"t_s", f.t_s},
                          {"mjd", f.mjd},
                          {"reason", f.reason}};
}

// Writes a whole file or none (the old one then stays), never through a
// symbolic link at its name.
void writeTextFile(const fs::path& p, const std::string& content, const std::string& what) {
    if (const std::string why = host::files::writeWholeFile(p, content); !why.empty())
        throw OutputError(fmt::format("{}: the {} {}", p.string(), what, why));
}

// The scenario as it stands, with the event script rewritten for a run that
// resumes from this moment; the world's own copy of the script is left as
// loaded.
void saveScenarioWithScript(host::World& world, const fs::path& p, const std::vector<std::string>& script) {
    host::ScenarioInfo& info = world.scenario();
    const std::vector<host::ScenarioSection> kept = info.sections;
    host::ScenarioSection* events = nullptr;
    for (auto& sec : info.sections) {
        std::string n = sec.name;
        std::transform(n.begin(), n.end(), n.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (n == "EVENTS") events = &sec;
    }
    if (!events) {
        host::ScenarioSection added;
        added.name = "EVENTS";
        info.sections.push_back(added);
        events = &info.sections.back();
    }
    events->lines.clear();
    for (const std::string& l : script) events->lines.push_back({0, l});
    std::string text;
    try {
        text = host::saveScenarioText(world);
    } catch (...) {
        info.sections = kept;
        throw;
    }
    info.sections = kept;
    writeTextFile(p, text, "scenario");
}

}  // namespace

void MissionRun::writeOutputs() {
    result_.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0_).count();
    console_.clearProgress();
    announceStop();
    closeTelemetry();
    buildReport();
    writeReport();
    drawPlots();
    putRunFilesInPlace();
    saveAtEnd();
    printSummary();
    settleExitCode();
}

void MissionRun::saveScenario(const fs::path& p) {
    saveScenarioWithScript(*world_, p, events_->resumedScriptNow());
    result_.filesWritten.push_back(p.string());
}

void MissionRun::writeFailure(const std::string& what) {
    console_.clearProgress();
    err_ << what << '\n';
    writeFailed_ = true;
}

// The timeline's last line: why the run stopped.
void MissionRun::announceStop() {
    const std::optional<host::SimulatorFault>& fault = world_->simulatorFault();
    if (fault) {
        console_.timeline(fault->t_s, "fault", fmt::format("{}: {}", describeFault(*fault), fault->reason));
        console_.timeline(s_.t, "stop", "simulator fault: the current simulator line would crash at this call");
    } else if (nonFinite_) {
        console_.timeline(
            s_.t, "stop",
            fmt::format("non-finite state: {} is not a finite number after T+{:g} s", *nonFinite_, world_->simTime()));
        err_ << fmt::format("{}: {} is not a finite number at T+{:g} s (the run stops; the report shows null)\n",
                            origin_, *nonFinite_, world_->simTime());
    } else if (impact_) {
        console_.timeline(s_.t, "stop",
                          fmt::format("impact: {} hit the {} at T+{:.2f} s, {:.1f} m/s relative to it", impact_->vessel,
                                      impact_->body, impact_->t, impact_->speed));
    } else {
        console_.timeline(s_.t, "stop", reason_);
    }
}

// The last row (the state the run stopped in), then the file finished, to
// be put in place with the report and the plots.
void MissionRun::closeTelemetry() {
    if (!telemetry_) return;
    if (!nonFinite_) telemetry_->offer(s_, true);
    if (auto file = telemetry_->finish()) pending_.add(std::move(file), "telemetry");
}

void MissionRun::buildReport() {
    host::World& world = *world_;
    const Orbit finalOrbit = nonFinite_ ? nanOrbit() : probe_->orbit();
    recorder_->finish(nonFinite_ ? lastGood_ : s_, finalOrbit, reason_);
    if (!nonFinite_) payload_->finish();
    result_.stopReason = reason_;
    result_.missionComplete = recorder_->missionComplete();
    nlohmann::json& report = result_.report;
    report = recorder_->report(origin_, probe_->stageName(), result_.wallSeconds, result_.frames);
    report["simulator"] = host::generationName(o_.generation);
    report["sim_time_s"] = world.simTime();
    report["seed"] = o_.seed ? nlohmann::json(*o_.seed) : nlohmann::json(nullptr);
    report["non_finite"] =
        nonFinite_ ? nlohmann::json{{"what", *nonFinite_}, {"t_s", world.simTime()}} : nlohmann::json(nullptr);
    const std::optional<host::SimulatorFault>& fault = world.simulatorFault();
    report["simulator_fault"] = fault ? faultReport(*fault) : nlohmann::json(nullptr);
    report["impact"] = impact_ ? nlohmann::json{{"vessel", impact_->vessel},
                                                {"body", impact_->body},
                                                {"t_s", impact_->t},
                                                {"speed_mps", impact_->speed},
                                                {"depth_m", impact_->depth}}
                               : nlohmann::json(nullptr);
    report["payload"] = payload_->report(world.mjd0(), recorder_->burn().cutoff, !recorder_->molniyaTarget());
    if (nonFinite_) report["mission_complete"] = false;
    result_.failedVerdicts = recorder_->verdicts().failed();
    report["failed_verdicts"] = result_.failedVerdicts;
}

void MissionRun::writeReport() {
    if (!reportPath_) return;
    auto file = std::make_unique<host::files::WholeFileWriter>(*reportPath_);
    file->write(result_.report.dump(2) + "\n");
    pending_.add(std::move(file), "report");
}

void MissionRun::drawPlots() {
    if (!plotsPath_) return;
    // An earlier run's picture that this run does not draw goes when the
    // run's files are put in place (from a real folder only, not through a
    // link standing at its name).
    std::error_code ec;
    if (fs::symlink_status(*plotsPath_, ec).type() == fs::file_type::directory)
        for (const char* name : {"trajectory.png", "altitude.png", "burn.png", "moon_pass.png"})
            pending_.replaces(*plotsPath_ / name);
    if (nonFinite_) return;
    host::World& world = *world_;
    const MissionRecorder& r = *recorder_;
    PlotData pd;
    pd.track = r.track();
    pd.timeline = r.timeline();
    pd.burn = r.burn();
    pd.mu = mu_;
    pd.earthRadius = world.earth().radius;
    pd.moonRadius = world.moon().radius;
    pd.hasPlan = r.hasPlan();
    pd.cutoffApoapsis = r.plan().cutoffApoapsis;
    pd.throttleDownApoapsis = r.plan().throttleDownApoapsis;
    pd.moonTarget = !r.molniyaTarget();
    // One sidereal month of the Moon's path from the start of the run, its
    // positions straight from the ephemeris (points hours apart: the world's
    // interpolating nodes would cost a Sun with each).
    const std::unique_ptr<host::Ephemeris> direct = host::makeErfaEphemeris(0.0);
    for (int i = 0; i <= 112; ++i) pd.moonOrbit.push_back(direct->moon(world.mjd0() + 27.4 * i / 112.0).pos);
    pd.moonAtEnd = world.moon().pos - world.earth().pos;
    // The pictures wait with the report and the telemetry.
    try {
        const CollectPictures collect(pending_);
        if (const std::string why = makeFolderNoFollow(*plotsPath_); !why.empty())
            throw std::runtime_error(fmt::format("{}: the plot folder {}", plotsPath_->string(), why));
        writePlots(plotsPath_->string(), pd);
        writeMoonPassPlot(plotsPath_->string(), r.moonPass(), pd.earthRadius);
    } catch (const std::runtime_error& e) {
        pending_.abandonAll();
        writeFailure(e.what());
    }
}

// The telemetry, the report and the plots, all or none: a run that could
// not write one of them leaves the earlier run's files as they were.
void MissionRun::putRunFilesInPlace() {
    for (const std::string& why : pending_.commitAll(result_.filesWritten)) writeFailure(why);
}

// --save: the scenario as it stands at the end.
void MissionRun::saveAtEnd() {
    if (!savePath_) return;
    try {
        saveScenario(*savePath_);
    } catch (const std::exception& e) {
        writeFailure(fmt::format("{}: cannot save the scenario: {}", savePath_->string(), e.what()));
    }
}

void MissionRun::printSummary() {
    console_.print(formatReport(result_.report, recorder_->verdicts()));
    if (!result_.filesWritten.empty()) {
        std::string files = "-- files\n";
        for (const auto& f : result_.filesWritten) files += "  " + f + "\n";
        console_.print(files);
    }
}

// The exit status, first match: a file not written, a simulator fault, a
// non-finite state, an impact, not completed, a missed target, completed.
void MissionRun::settleExitCode() {
    const std::optional<host::SimulatorFault>& fault = world_->simulatorFault();
    if (writeFailed_) {
        result_.exitCode = exitcode::writeFailed;
    } else if (fault) {
        result_.exitCode = exitcode::simulatorFault;
        err_ << fmt::format("{}: simulator fault: the current simulator line would crash at {}: {}\n", origin_,
                            describeFault(*fault), fault->reason);
    } else if (nonFinite_) {
        result_.exitCode = exitcode::nonFinite;
    } else if (impact_) {
        result_.exitCode = exitcode::impact;
        err_ << fmt::format("{}: impact: {} went below the mean surface of the {} at T+{:.2f} s, {:.1f} m/s\n", origin_,
                            impact_->vessel, impact_->body, impact_->t, impact_->speed);
    } else if (!result_.missionComplete) {
        result_.exitCode = exitcode::notCompleted;
    } else if (!result_.failedVerdicts.empty()) {
        result_.exitCode = exitcode::missedTarget;
        std::string names;
        for (const auto& n : result_.failedVerdicts) names += (names.empty() ? "" : ", ") + n;
        err_ << fmt::format("{}: the mission completed but missed its target: {}\n", origin_, names);
    } else {
        result_.exitCode = exitcode::completed;
    }
}

}  // namespace karvo::runner
