// MissionRun::setUp: everything checked, made and opened before the first
// frame, in the order the run's messages and refusals come in.
#include <fmt/format.h>

#include <cmath>
#include <iterator>

#include "VesselAPI.h"
#include "karvohost/Ephemeris.h"
#include "karvohost/Scenario.h"
#include "karvohost/ValueBounds.h"
#include "mission/RunSteps.h"

namespace fs = std::filesystem;

namespace karvo::runner {

namespace {

// Every name an event uses must name a vessel, and a release point must
// exist on its parent.
void validateEvents(const std::vector<Event>& events, host::World& world) {
    for (const Event& ev : events) {
        if (ev.vessel.empty()) continue;
        host::Vessel* v = world.findVessel(ev.vessel);
        if (!v)
            throw EventScriptError(
                ev.file, ev.line,
                fmt::format("no vessel named \"{}\" in the scenario", host::bounds::excerpt(ev.vessel)));
        if (ev.action == EventAction::Release) {
            const DWORD n = v->iface ? v->iface->AttachmentCount(false) : 0;
            if (static_cast<DWORD>(ev.point) >= n)
                throw EventScriptError(ev.file, ev.line,
                                       fmt::format("\"{}\" has {} child attachment point(s); there is no point {}",
                                                   v->name(), n, ev.point));
        }
    }
}

fs::path outputPath(const RunOptions& o, const fs::path& p) {
    if (p.is_relative() && o.outDir) return *o.outDir / p;
    return p;
}

// A save event writes inside the output folder (or the working folder
// without --out). Each path is resolved once, here, every symbolic link on
// the way read (a dangling one too), and written where it resolved to; the
// index is the event's.
std::vector<fs::path> resolveSavePaths(const std::vector<Event>& events, const RunOptions& o) {
    const fs::path root = o.outDir ? *o.outDir : fs::current_path();
    std::vector<fs::path> resolved(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& ev = events[i];
        if (ev.action != EventAction::Save) continue;
        host::bounds::InsidePath in = host::bounds::resolveInside(root, ev.path);
        if (!in.error.empty()) throw EventScriptError(ev.file, ev.line, "save: " + in.error);
        resolved[i] = std::move(in.path);
    }
    return resolved;
}

// Folders are not made on the way: a file's folder must exist (only --out
// makes its own).
void requireParentFolder(const fs::path& p, const std::string& what) {
    if (!p.has_parent_path()) return;
    std::error_code ec;
    if (!fs::is_directory(p.parent_path(), ec))
        throw InputError(
            fmt::format("{}: the folder of the {} does not exist ({})", p.string(), what, p.parent_path().string()));
}

// Lengths in messages: kilometres above 10 km, in a form that stays short
// for any value.
std::string readableLength(double m) {
    return std::abs(m) >= 1e4 ? fmt::format("{:.6g} km", m / 1e3) : fmt::format("{:.4g} m", m);
}

// A vessel that starts below the mean surface of the Earth or the Moon is
// refused, with the line of its block.
void refuseVesselsBelowSurface(host::World& world, const host::ScenarioInfo& info) {
    host::Body* bodies[2] = {&world.earth(), &world.moon()};
    for (const host::ScenarioInfo::Ship& ship : info.ships) {
        const host::Vessel* v = world.findVessel(ship.name);
        if (!v) continue;
        for (const host::Body* b : bodies) {
            const double d = (v->pos - b->pos).norm();
            if (d < b->radius)
                throw InputError(fmt::format(
                    "{}:{}: {} starts {} below the mean surface of the {} ({} from its centre)", info.fileName,
                    ship.line, ship.name, readableLength(b->radius - d), b->name(), readableLength(d)));
        }
    }
}

}  // namespace

void MissionRun::setUp() {
    checkOptions();
    makeOutputFolder();
    loadWorld();
    std::vector<Event> script = readEvents();
    attachProbe();
    resolveOutputPaths();
    openTelemetry();
    watchTimeline();
    announceLoad();
    events_.emplace(std::move(script),
                    EventDispatcher::Context{*world_, console_, *recorder_, *probe_, o_.frameLength});
}

void MissionRun::checkOptions() const {
    if (!(o_.frameLength >= limits::minFrameLength && o_.frameLength <= limits::maxFrameLength))
        throw InputError(
            fmt::format("--frame-length must be {:g} to {:g} s", limits::minFrameLength, limits::maxFrameLength));
    if (!(o_.telemetryRate >= limits::minTelemetryRate && o_.telemetryRate <= limits::maxTelemetryRate))
        throw InputError(fmt::format("--telemetry-rate must be {:g} to {:g} Hz", limits::minTelemetryRate,
                                     limits::maxTelemetryRate));
    if (!(o_.maxTime > 0.0 && o_.maxTime <= limits::maxSimTime))
        throw InputError(fmt::format("--max-time must be above 0 and at most {:g} s", limits::maxSimTime));
    if (!(o_.coastSeconds >= 0.0 && o_.coastSeconds <= limits::maxSimTime))
        throw InputError(fmt::format("--coast must be 0 to {:g} s", limits::maxSimTime));
    if (o_.coastToApoapsis && o_.coastSeconds > 0.0)
        throw InputError("--coast and --coast-to-apoapsis exclude one another");
}

// --out makes its own folder (and says so); no other folder is made.
void MissionRun::makeOutputFolder() {
    if (!o_.outDir) return;
    std::error_code ec;
    if (fs::is_directory(*o_.outDir, ec)) return;
    fs::create_directories(*o_.outDir, ec);
    if (ec)
        throw InputError(fmt::format("{}: cannot create the output folder ({})", o_.outDir->string(), ec.message()));
    console_.timeline(0.0, "output", fmt::format("created the folder {}", o_.outDir->string()));
}

void MissionRun::loadWorld() {
    host::WorldOptions wo;
    wo.addonRoot = o_.addonDir;
    wo.generation = o_.generation;
    wo.baseFrameLength = o_.frameLength;
    wo.thrusterDispersion = o_.thrusterDispersion;
    world_.emplace(wo);
    world_->makeActive();
    if (o_.prepareWorld) o_.prepareWorld(*world_);

    scenarioPath_ = resolveScenarioPath(o_.scenario, o_.addonDir);
    if (!fs::exists(scenarioPath_)) throw InputError(fmt::format("{}: no such scenario file", o_.scenario.string()));
    info_ = &host::loadScenario(*world_, scenarioPath_);
    origin_ = info_->fileName;
    refuseVesselsBelowSurface(*world_, *info_);
}

// The event script: the scenario's EVENTS section, then the files; checked
// against the world, and every save's place resolved and its folder there.
std::vector<Event> MissionRun::readEvents() {
    std::vector<Event> events;
    if (const host::ScenarioSection* sec = info_->section("EVENTS")) {
        for (const host::ScenarioLine& l : sec->lines)
            if (auto ev = parseEventLine(l.text, info_->fileName, l.number)) events.push_back(std::move(*ev));
    }
    for (const fs::path& f : o_.eventFiles) {
        auto more = parseEventScriptFile(f.string());
        events.insert(events.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    validateEvents(events, *world_);
    savePaths_ = resolveSavePaths(events, o_);
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].action == EventAction::Save) try {
                requireParentFolder(savePaths_[i], "scenario");
            } catch (const InputError& e) {
                throw EventScriptError(events[i].file, events[i].line, e.what());
            }
    return events;
}

// The stage to watch, the recorder of its mission and the payload's watch.
void MissionRun::attachProbe() {
    try {
        probe_.emplace(*world_, o_.stageName);
    } catch (const std::runtime_error& e) {
        // Only fly can name another stage.
        const bool unnamed = o_.stageName.empty();
        throw InputError(fmt::format("{}: {}{}", scenarioPath_.string(), e.what(),
                                     !unnamed         ? ""
                                     : o_.stepCommand ? " (step flies scenarios with a Karvo stage)"
                                                      : " (name one with --stage)"));
    }
    mu_ = host::constants::G * world_->earth().mass;
    recorder_.emplace(mu_, world_->earth().radius, world_->moon().radius);
    recorder_->setStartDate(world_->mjd0());
    payload_.emplace(*world_, probe_->readBlock().payload);
}

void MissionRun::resolveOutputPaths() {
    reportPath_ = o_.reportFile ? std::optional(outputPath(o_, *o_.reportFile))
                  : o_.outDir   ? std::optional(*o_.outDir / "report.json")
                                : std::nullopt;
    plotsPath_ = o_.plotsDir ? std::optional(outputPath(o_, *o_.plotsDir))
                 : o_.outDir ? std::optional(*o_.outDir / "plots")
                             : std::nullopt;
    savePath_ = o_.saveFile ? std::optional(outputPath(o_, *o_.saveFile)) : std::nullopt;
    if (reportPath_) requireParentFolder(*reportPath_, "report");
    if (plotsPath_) requireParentFolder(*plotsPath_, "plots");
    if (savePath_) requireParentFolder(*savePath_, "scenario");
    telemetryPath_ = o_.telemetryFile ? std::optional(outputPath(o_, *o_.telemetryFile))
                     : o_.outDir      ? std::optional(*o_.outDir / "telemetry.csv")
                                      : std::nullopt;
}

void MissionRun::openTelemetry() {
    if (!telemetryPath_) return;
    requireParentFolder(*telemetryPath_, "telemetry");
    try {
        telemetry_.emplace(telemetryPath_->string(), o_.telemetryRate, world_->earth().radius);
    } catch (const std::runtime_error& e) {
        throw InputError(e.what());
    }
}

void MissionRun::watchTimeline() {
    observer_.emplace(console_, *world_);
    observer_->setWarp(world_->timeAcceleration());
    world_->addObserver(&*observer_);
}

void MissionRun::announceLoad() {
    host::World& world = *world_;
    console_.timeline(world.simTime(), "load",
                      fmt::format("{} ({} vessels, stage {}, focus {})", scenarioPath_.string(), world.vessels().size(),
                                  probe_->stageName(), world.focus() ? world.focus()->name() : "(none)"));
    for (const std::string& w : world.warnings()) {
        console_.timeline(world.simTime(), "warning", w);
        if (o_.quiet) err_ << "warning: " << w << '\n';
    }
    if (o_.seed) console_.timeline(world.simTime(), "seed", fmt::format("{}", *o_.seed));
}

}  // namespace karvo::runner
