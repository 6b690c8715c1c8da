// MissionRun::setUp: everything checked, made and opened before the first
// frame, in the order the run's messages and refusals come in.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <string_view>

#include "VesselAPI.h"
#include "karvohost/Ephemeris.h"
#include "karvohost/Scenario.h"
#include "karvohost/ValueBounds.h"
#include "karvohost/WholeFile.h"
#include "mission/RunSteps.h"
#include "outputs/OutputFiles.h"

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
                                                   host::bounds::excerpt(v->name()), n, ev.point));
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

// A file's name must fit the file system (found before the run, not after
// it), and nothing but a plain file may stand at it: a symbolic link is
// never followed, a folder, FIFO or device never replaced.
void requireWritableName(const fs::path& p, const std::string& what) {
    if (const std::size_t longest = longestComponent(p); longest > kMaxNameBytes)
        throw InputError(fmt::format("{}: the {}'s path has a name of {} bytes; a file system takes at most {}",
                                     host::bounds::excerpt(p.string()), what, longest, kMaxNameBytes));
    if (const std::string why = host::files::notReplaceable(p); !why.empty())
        throw OutputError(fmt::format("{}: the {} {}", p.string(), what, why));
}

// Edits (insertions, deletions, substitutions) from a to b, letters of
// either case alike.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            const std::size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = row[j];
            row[j] = next;
        }
    }
    return row[b.size()];
}

// A path as given, whole unless it is long or holds bytes a terminal would
// act on (then quoted short and escaped).
std::string shownPath(const fs::path& p) {
    const std::string& s = p.native();
    const bool plain = s.size() <= 4096 && std::none_of(s.begin(), s.end(), [](char c) {
                           return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
                       });
    return plain ? s : host::bounds::excerpt(s);
}

// A scenario that is not there: where it was looked for, and the names of
// the add-on's scenarios nearest the one given (at most three).
std::string noSuchScenario(const fs::path& given, const fs::path& addonDir) {
    constexpr std::size_t kMaxLooked = 10000;  // entries of the folder read at most
    constexpr std::size_t kShown = 3;
    const fs::path folder = addonDir / "Scenarios";
    const std::string wanted = given.stem().string().substr(0, 256);
    std::vector<std::pair<std::size_t, std::string>> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (std::size_t n = 0; !ec && it != end && n < kMaxLooked; it.increment(ec), ++n) {
        const fs::path p = it->path();
        if (p.extension() != ".scn") continue;
        const std::string stem = p.stem().string();
        if (stem.size() > 256) continue;
        names.emplace_back(editDistance(wanted, stem), stem);
    }
    std::sort(names.begin(), names.end());
    std::string nearest;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i)
        nearest += (i ? ", " : "") + host::bounds::excerpt(names[i].second);
    return fmt::format("{}: no such scenario file (looked for it as given and in {}{}){}",
                       shownPath(given), folder.string(),
                       given.has_extension() ? "" : ", also with .scn",
                       nearest.empty() ? std::string("; that folder holds no scenarios")
                                       : "; the nearest there: " + nearest);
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
    std::error_code ec;
    if (!fs::exists(scenarioPath_, ec)) throw InputError(noSuchScenario(o_.scenario, o_.addonDir));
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
                requireWritableName(savePaths_[i], "scenario");
            } catch (const InputError& e) {
                throw EventScriptError(events[i].file, events[i].line, e.what());
            } catch (const OutputError& e) {
                throw OutputError(fmt::format("{}:{}: save: {}", events[i].file, events[i].line, e.what()));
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
    recorder_->keepTrack(plotsPath_.has_value());  // the track is drawn, nothing else reads it
    if (savePath_) requireParentFolder(*savePath_, "scenario");
    telemetryPath_ = o_.telemetryFile ? std::optional(outputPath(o_, *o_.telemetryFile))
                     : o_.outDir      ? std::optional(*o_.outDir / "telemetry.csv")
                                      : std::nullopt;
    if (telemetryPath_) requireParentFolder(*telemetryPath_, "telemetry");
    if (reportPath_) requireWritableName(*reportPath_, "report");
    if (savePath_) requireWritableName(*savePath_, "scenario");
    if (telemetryPath_) requireWritableName(*telemetryPath_, "telemetry");
    if (plotsPath_) {
        if (const std::size_t longest = longestComponent(*plotsPath_); longest > kMaxNameBytes)
            throw InputError(fmt::format("{}: the plot folder's path has a name of {} bytes; a file system takes at "
                                         "most {}",
                                         host::bounds::excerpt(plotsPath_->string()), longest, kMaxNameBytes));
    }
    removeTemporariesOfDeadRuns();
}

// What killed runs left in the folders this one writes to: their
// temporary files (never a file of a run still going).
void MissionRun::removeTemporariesOfDeadRuns() const {
    std::vector<fs::path> folders;
    const auto folderOf = [&](const std::optional<fs::path>& p) {
        if (p) folders.push_back(p->parent_path());
    };
    folderOf(reportPath_);
    folderOf(telemetryPath_);
    folderOf(savePath_);
    if (plotsPath_) folders.push_back(*plotsPath_);
    for (const fs::path& p : savePaths_)
        if (!p.empty()) folders.push_back(p.parent_path());
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const fs::path& f : folders) {
        std::error_code ec;
        if (fs::symlink_status(f.empty() ? fs::path(".") : f, ec).type() == fs::file_type::directory)
            removeDeadTemporaries(f);
    }
}

void MissionRun::openTelemetry() {
    if (!telemetryPath_) return;
    try {
        telemetry_.emplace(telemetryPath_->string(), o_.telemetryRate, world_->earth().radius);
    } catch (const std::runtime_error& e) {
        throw OutputError(e.what());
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
