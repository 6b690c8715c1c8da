/*
 * Runs one mission from a scenario and writes out its results. flyMission builds a World, loads
 * the scenario and collects events from its EVENTS section and then from the event files, checking
 * them before the first frame. It then steps the world frame by frame: it samples the stage with
 * StageProbe, feeds MissionRecorder and the optional TelemetryWriter, and fires actions from a
 * Schedule as their times come or their phases are first entered. After the loop it writes the
 * report, plots and save file. stepScenario only steps a fixed number of frames and saves, and
 * both entry points turn exceptions into exit statuses through reportFailure.
 */
#include "MissionRunner.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "Console.h"
#include "EventScript.h"
#include "MissionRecorder.h"
#include "Plots.h"
#include "StageProbe.h"
#include "Telemetry.h"
#include "karvohost/Ephemeris.h"
#include "karvohost/ModuleRegistry.h"
#include "karvohost/Scenario.h"
#include "karvohost/ScenarioFile.h"
#include "karvohost/World.h"
#include "VesselAPI.h"

namespace fs = std::filesystem;

namespace karvo::runner {

namespace {

// Only modes 1 to 7 have names; any other value, such as 0 or 8, gets "?".
const char* navModeName(int mode) {
    static const char* names[] = {"?",          "kill rotation", "horizon level",    "prograde",
                                  "retrograde", "orbit normal",  "orbit antinormal", "hold altitude"};
    return mode >= 1 && mode <= 7 ? names[mode] : names[0];
}

// The run's timeline as the world reports it.
class TimelineObserver : public host::WorldObserver {
public:
    // Keeps references only, so the console and world must outlive the observer.
    TimelineObserver(Console& console, const host::World& world) : console_(console), world_(world) {}

    void onStatusText(const host::Vessel& v, const std::string& text) override {
        // Empty status texts are not logged.
        if (!text.empty()) console_.timeline(world_.simTime(), "status", fmt::format("{}: \"{}\"", v.name(), text));
    }
    void onAttach(const host::Vessel& parent, const host::Vessel& child) override {
        console_.timeline(world_.simTime(), "attach", fmt::format("{} -> {}", child.name(), parent.name()));
    }
    void onDetach(const host::Vessel& parent, const host::Vessel& child) override {
        console_.timeline(world_.simTime(), "detach", fmt::format("{} leaves {}", child.name(), parent.name()));
    }
    void onNavMode(const host::Vessel& v, int mode, bool active) override {
        console_.timeline(world_.simTime(), "navmode",
                          fmt::format("{}: {} ({}) {}", v.name(), mode, navModeName(mode), active ? "on" : "off"));
    }
    void onFocus(const host::Vessel* from, const host::Vessel& to) override {
        console_.timeline(world_.simTime(), "focus",
                          fmt::format("{} -> {}", from ? from->name() : "(none)", to.name()));
    }
    void onTimeAcceleration(double factor) override {
        // Only changes are logged; lastWarp_ starts at 1.0, so a first report of 1x prints
        // nothing.
        if (factor == lastWarp_) return;
        lastWarp_ = factor;
        console_.timeline(world_.simTime(), "warp", fmt::format("time acceleration {:g}x", factor));
    }
    // Seeds the last factor with the world's current acceleration, so the first callback is not
    // logged as a change.
    void setWarp(double w) { lastWarp_ = w; }

private:
    Console& console_;
    const host::World& world_;
    double lastWarp_ = 1.0;
};

// Timed actions, in time order and, at equal times, in the order they were
// scheduled (the script's order).
class Schedule {
public:
    // The key pairs the time with a rising counter, so two actions at t=10 scheduled as numbers 3
    // and 5 run 3 first.
    void add(double t, std::function<void()> fn) { items_.emplace(std::make_pair(t, order_++), std::move(fn)); }
    // Runs everything due at time `now`; actions may schedule more.
    void runDue(double now) {
        // The 1e-9 s slack lets an action whose time was computed with rounding still run in this
        // frame. begin() is checked again on each pass, so an action that schedules something
        // already due sees it run in the same call.
        while (!items_.empty() && items_.begin()->first.first <= now + 1e-9) {
            // The action is moved out and erased before it runs, so anything it adds to items_
            // cannot be confused with it and it never runs twice.
            auto fn = std::move(items_.begin()->second);
            items_.erase(items_.begin());
            fn();
        }
    }
    // Time of the earliest pending action, or empty; used for the "next event" field of the
    // progress line.
    std::optional<double> next() const {
        if (items_.empty()) return std::nullopt;
        return items_.begin()->first.first;
    }

private:
    std::multimap<std::pair<double, long>, std::function<void()>> items_;
    long order_ = 0;
};

// Source label of an event, as "file:line".
std::string where(const Event& ev) { return fmt::format("{}:{}", ev.file, ev.line); }

// Every name an event uses must name a vessel, and a release point must
// exist on its parent.
void validateEvents(const std::vector<Event>& events, host::World& world) {
    for (const Event& ev : events) {
        // Events that name no vessel, such as a warp, need no check.
        if (ev.vessel.empty()) continue;
        host::Vessel* v = world.findVessel(ev.vessel);
        if (!v)
            throw EventScriptError(ev.file, ev.line, fmt::format("no vessel named \"{}\" in the scenario", ev.vessel));
        if (ev.action == EventAction::Release) {
            // A vessel without an interface counts as having 0 points, so any release on it fails
            // here. A negative point cast to DWORD becomes very large, so it is rejected too.
            const DWORD n = v->iface ? v->iface->AttachmentCount(false) : 0;
            if (static_cast<DWORD>(ev.point) >= n)
                throw EventScriptError(ev.file, ev.line,
                                       fmt::format("\"{}\" has {} child attachment point(s); there is no point {}",
                                                   v->name(), n, ev.point));
        }
    }
}

// Only relative paths go under --out-dir; absolute paths, or any path when there is no out dir,
// stay as given.
fs::path outputPath(const RunOptions& o, const fs::path& p) {
    if (p.is_relative() && o.outDir) return *o.outDir / p;
    return p;
}

void ensureParent(const fs::path& p) {
    if (p.has_parent_path()) {
        std::error_code ec;
        // Errors are ignored here; a directory that could not be made shows up when the file is
        // opened.
        fs::create_directories(p.parent_path(), ec);
    }
}

// Unusable input: everything that names a file and line, or a file.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

// Tries, in order: the path as given if it exists or is absolute; the addon's Scenarios directory;
// that same path with ".scn" added when there is no extension. So "Launch" may resolve to
// addonDir/Scenarios/Launch.scn. Otherwise the path is returned unchanged, and the caller's
// existence check reports it.
fs::path resolveScenarioPath(const fs::path& given, const fs::path& addonDir) {
    if (fs::exists(given) || given.is_absolute()) return given;
    const fs::path inAddon = addonDir / "Scenarios" / given;
    if (fs::exists(inAddon)) return inAddon;
    if (!given.has_extension()) {
        fs::path withExt = inAddon;
        withExt += ".scn";
        if (fs::exists(withExt)) return withExt;
    }
    return given;
}

namespace {

// Called inside a catch block: writes the exception in flight to err and
// returns the exit status it calls for (unusable input, or a fault of ours).
int reportFailure(std::ostream& err) {
    try {
        // Rethrowing the active exception lets the catch clauses sort it by type. The input error
        // types come before std::exception, so only other standard exceptions map to
        // exitcode::internal.
        throw;
    } catch (const host::ScenarioError& e) {
        err << e.what() << '\n';
    } catch (const EventScriptError& e) {
        err << e.what() << '\n';
    } catch (const host::ModuleError& e) {
        err << "module: " << e.what() << '\n';
    } catch (const InputError& e) {
        err << e.what() << '\n';
    } catch (const std::exception& e) {
        err << "karvo-host: " << e.what() << '\n';
        return exitcode::internal;
    }
    return exitcode::badInput;
}

}  // namespace

// The returned result always carries an exit code. On failure, the fields filled before the error
// stay set.
RunResult flyMission(const RunOptions& o, std::ostream& out, std::ostream& err) {
    RunResult result;
    const bool terminal = o.terminal.value_or(false);
    Console console(out, terminal, o.quiet);
    // The observer is registered with the world, so it must stay valid for as long as the world
    // can call it.
    std::optional<TimelineObserver> observer;  // outlives the world: declared first
    try {
        // The negated comparison rejects NaN as well as values at or below 0; isfinite also
        // rejects infinity. The telemetry rate check rejects NaN but not infinity.
        if (!(o.frameLength > 0.0) || !std::isfinite(o.frameLength))
            throw InputError("--frame-length must be above 0 s");
        if (!(o.telemetryRate > 0.0)) throw InputError("--telemetry-rate must be above 0 Hz");

        host::WorldOptions wo;
        wo.addonRoot = o.addonDir;
        wo.generation = o.generation;
        wo.baseFrameLength = o.frameLength;
        host::World world(wo);
        // The world is made active before the scenario is loaded into it.
        world.makeActive();

        const fs::path scenarioPath = resolveScenarioPath(o.scenario, o.addonDir);
        if (!fs::exists(scenarioPath)) throw InputError(fmt::format("{}: no such scenario file", o.scenario.string()));
        const host::ScenarioInfo& info = host::loadScenario(world, scenarioPath);

        // The event script: the scenario's EVENTS section, then the files.
        std::vector<Event> events;
        // Lines that parseEventLine returns empty for are skipped. Scenario events are placed
        // before file events, and this order decides which runs first when two share a time.
        if (const host::ScenarioSection* sec = info.section("EVENTS")) {
            for (const host::ScenarioLine& l : sec->lines)
                if (auto ev = parseEventLine(l.text, info.fileName, l.number)) events.push_back(std::move(*ev));
        }
        for (const fs::path& f : o.eventFiles) {
            auto more = parseEventScriptFile(f.string());
            events.insert(events.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        }
        // Bad vessel names or release points stop the run here, with their file and line, before
        // any frame is stepped.
        validateEvents(events, world);

        std::optional<StageProbe> probeHolder;
        try {
            // A failing probe constructor becomes an InputError prefixed with the scenario path,
            // so the exit status is badInput, not internal.
            probeHolder.emplace(world, o.stageName);
        } catch (const std::runtime_error& e) {
            throw InputError(fmt::format("{}: {}", scenarioPath.string(), e.what()));
        }
        StageProbe& probe = *probeHolder;
        // The Earth's gravitational parameter, G times its mass, used by the recorder and the
        // plots.
        const double mu = host::constants::G * world.earth().mass;
        MissionRecorder recorder(mu, world.earth().radius, world.moon().radius);
        recorder.setStartDate(world.mjd0());

        std::optional<TelemetryWriter> telemetry;
        std::optional<fs::path> telemetryPath = o.telemetryFile ? std::optional(outputPath(o, *o.telemetryFile))
                                                : o.outDir      ? std::optional(*o.outDir / "telemetry.csv")
                                                                : std::nullopt;
        if (telemetryPath) {
            ensureParent(*telemetryPath);
            try {
                telemetry.emplace(telemetryPath->string(), o.telemetryRate, world.earth().radius);
            } catch (const std::runtime_error& e) {
                throw InputError(e.what());
            }
        }

        // The observer is registered only once the scenario is loaded and the events are checked.
        observer.emplace(console, world);
        observer->setWarp(world.timeAcceleration());
        world.addObserver(&*observer);

        console.timeline(
            world.simTime(), "load",
            fmt::format("{} ({} vessels, stage {}, focus {})", scenarioPath.string(), world.vessels().size(),
                        probe.stageName(), world.focus() ? world.focus()->name() : "(none)"));

        // --- Events -------------------------------------------------------------
        Schedule schedule;
        // Actions queued here run once, right after the next world.step(), and are then dropped.
        std::vector<std::function<void()>> afterNextFrame;
        bool stopRequested = false;

        auto giveFocus = [&](host::Vessel& v) {
            // Focus is set only when it changes, so repeated key events on one vessel cause no new
            // focus callbacks.
            if (world.focus() != &v) world.setFocus(&v);
        };
        // Held in a std::function because the scheduled lambdas capture it by reference and call
        // it later.
        std::function<void(const Event&)> fire = [&](const Event& ev) {
            const double now = world.simTime();
            console.timeline(now, "event", fmt::format("{}   ({})", ev.text, where(ev)));
            recorder.eventFired(now, ev.text, where(ev));
            host::Vessel* v = ev.vessel.empty() ? nullptr : world.findVessel(ev.vessel);
            // A vessel that was present at validation may have left the world since; the event is
            // then logged as a warning and skipped.
            if (!ev.vessel.empty() && !v) {
                console.timeline(now, "warning", fmt::format("\"{}\" is no longer in the world", ev.vessel));
                return;
            }
            switch (ev.action) {
                case EventAction::Release: {
                    VESSEL* iface = v->iface;
                    ATTACHMENTHANDLE h =
                        iface ? iface->GetAttachmentHandle(false, static_cast<DWORD>(ev.point)) : nullptr;
                    // An empty point, or a vessel without an interface, gives a warning and no
                    // detach.
                    if (!h || !iface->GetAttachmentStatus(h)) {
                        console.timeline(now, "warning",
                                         fmt::format("nothing hangs on {}'s point {}", v->name(), ev.point));
                    } else {
                        iface->DetachChild(h, ev.speed);
                    }
                    break;
                }
                case EventAction::Key: {
                    giveFocus(*v);
                    // The modifier keys stay held across the press and are released only after the
                    // next frame, so that frame sees the key together with Ctrl or Shift.
                    if (ev.ctrl) world.setKeyHeld(OAPI_KEY_LCONTROL, true);
                    if (ev.shift) world.setKeyHeld(OAPI_KEY_LSHIFT, true);
                    world.pressKey(ev.key);
                    world.releaseKey(ev.key);
                    if (ev.ctrl || ev.shift)
                        afterNextFrame.push_back([&world, ctrl = ev.ctrl, shift = ev.shift] {
                            if (ctrl) world.setKeyHeld(OAPI_KEY_LCONTROL, false);
                            if (shift) world.setKeyHeld(OAPI_KEY_LSHIFT, false);
                        });
                    break;
                }
                case EventAction::Hold: {
                    giveFocus(*v);
                    world.setKeyHeld(ev.key, true);
                    // The release is scheduled duration seconds later. It copies the key and name,
                    // so it does not depend on this call's locals.
                    schedule.add(now + ev.duration, [&world, &console, key = ev.key, name = ev.keyName] {
                        world.setKeyHeld(key, false);
                        console.timeline(world.simTime(), "event", fmt::format("{} released", name));
                    });
                    break;
                }
                case EventAction::Rotate: {
                    // The rotation input lasts for duration seconds and is then set back to 0.
                    world.setRotationInput(ev.group, ev.level);
                    schedule.add(now + ev.duration, [&world, &console, group = ev.group] {
                        world.setRotationInput(group, 0.0);
                        console.timeline(world.simTime(), "event",
                                         fmt::format("{} input ends", rotationGroupName(group)));
                    });
                    break;
                }
                case EventAction::NavMode:
                    if (v->iface) {
                        if (ev.on) {
                            v->iface->ActivateNavmode(ev.navmode);
                        } else {
                            v->iface->DeactivateNavmode(ev.navmode);
                        }
                    }
                    break;
                case EventAction::Warp:
                    world.setTimeAcceleration(ev.factor);
                    break;
                case EventAction::Focus:
                    giveFocus(*v);
                    break;
                case EventAction::Save: {
                    const fs::path p = outputPath(o, ev.path);
                    ensureParent(p);
                    // A failed save is reported to err, but the run goes on and the file is not
                    // listed as written.
                    try {
                        host::saveScenario(world, p);
                        result.filesWritten.push_back(p.string());
                        console.timeline(now, "save", p.string());
                    } catch (const std::exception& e) {
                        err << fmt::format("{}: cannot save the scenario: {}\n", where(ev), e.what());
                    }
                    break;
                }
                case EventAction::Stop:
                    // Read at the top of the next loop pass, so the run ends without stepping
                    // another frame.
                    stopRequested = true;
                    break;
            }
        };

        // Timed events are scheduled at their absolute times. The lambdas keep references into
        // events, so that vector must not change from here on.
        for (const Event& ev : events)
            if (!ev.atPhase) schedule.add(ev.time, [&fire, &ev] { fire(ev); });
        std::set<Phase> phasesSeen;
        auto enterPhase = [&](Phase p, double t) {
            // Phase events are scheduled only the first time a phase is entered, at the phase
            // start plus each event's delay.
            if (!phasesSeen.insert(p).second) return;
            for (const Event& ev : events)
                if (ev.atPhase && ev.phase == p) schedule.add(t + ev.delay, [&fire, &ev] { fire(ev); });
        };

        // --- The run --------------------------------------------------------------
        const auto wall0 = std::chrono::steady_clock::now();
        // The first sample is taken before any step, so the recorder and telemetry start from the
        // loaded state.
        StageSample s = probe.sample();
        recorder.start(s);
        if (telemetry) telemetry->offer(s);
        Phase phase = s.phase;
        console.timeline(s.t, "phase", phaseName(phase));
        enterPhase(phase, s.t);
        DebugLineFilter debugFilter;
        if (auto d = debugFilter.update(world.debugLine())) console.timeline(s.t, "debug", *d);
        // Events due at the start time run before the first frame is stepped.
        schedule.runDue(world.simTime());

        std::optional<double> completeAt;
        // A scenario that is already complete at load starts its coast or stop checks at once.
        if (s.phase == Phase::Complete) completeAt = s.t;
        double lastRadialSpeed = s.radialSpeed;
        std::string reason;
        for (;;) {
            if (stopRequested) {
                reason = "stop event";
                break;
            }
            // Stop rules apply only with untilComplete and after completion. They are tried in
            // this order: past the Moon, first apoapsis, coast seconds, then an immediate stop.
            // With coastSeconds 60 and completion at t=500, the run stops at the first sample with
            // t >= 560.
            if (o.untilComplete && completeAt) {
                if (o.coastPastMoon) {
                    if (recorder.moonPass().over()) {
                        reason = "past the Moon";
                        break;
                    }
                } else if (o.coastToApoapsis) {
                    // Apoapsis is the first frame after completion where the radial speed goes
                    // from positive to zero or below.
                    if (s.t > *completeAt && lastRadialSpeed > 0.0 && s.radialSpeed <= 0.0) {
                        reason = "first apoapsis after the burn";
                        break;
                    }
                } else if (o.coastSeconds > 0.0) {
                    if (s.t >= *completeAt + o.coastSeconds) {
                        reason = "coast after completion";
                        break;
                    }
                } else {
                    reason = "mission complete";
                    break;
                }
            }
            // The time limit is checked on every pass, whatever the other stop rules say.
            if (world.simTime() >= o.maxTime) {
                reason = "time limit";
                break;
            }

            // Saved before stepping, so the apoapsis test compares the previous sample with the
            // new one.
            lastRadialSpeed = s.radialSpeed;
            world.step();
            ++result.frames;
            for (auto& fn : afterNextFrame) fn();
            afterNextFrame.clear();

            s = probe.sample();
            recorder.frame(s);
            if (telemetry) telemetry->offer(s);
            if (auto d = debugFilter.update(world.debugLine())) console.timeline(s.t, "debug", *d);
            if (s.phase != phase) {
                phase = s.phase;
                std::string detail;
                // The burn plan is shown only on entering Countdown with a nonzero cutoff
                // apoapsis, which is converted from m to km.
                if (phase == Phase::Countdown && s.block.cutoffApoapsis != 0.0)
                    detail = fmt::format("  (timeToIgnition {:.1f} s, burnDuration {:.1f} s, cutoffApoapsis {:.1f} km)",
                                         s.block.timeToIgnition, s.block.burnDuration, s.block.cutoffApoapsis / 1e3);
                console.timeline(s.t, "phase", std::string(phaseName(phase)) + detail);
                enterPhase(phase, s.t);
                // Only the first completion time counts, even if the phase changes and later
                // returns to Complete.
                if (phase == Phase::Complete && !completeAt) completeAt = s.t;
            }
            // Actions run after the new frame has been sampled, using the new simulation time.
            schedule.runDue(world.simTime());

            // The progress line is drawn only on a terminal. A non-finite apoapsis is shown as
            // infinity.
            if (console.terminal()) {
                const auto next = schedule.next();
                console.progress(fmt::format(
                    "{}  {:<9}  next event {}  warp {:g}x  alt {:.1f} km  apo {:.0f} km", formatSimTime(s.t),
                    phaseName(phase), next ? fmt::format("in {:.1f} s", *next - s.t) : std::string("-"),
                    s.timeAcceleration, s.altitude / 1e3, std::isfinite(s.apoapsis) ? s.apoapsis / 1e3 : INFINITY));
            }
        }
        result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        if (telemetry) {
            // The last sample is offered once more, with the second argument true. The telemetry
            // file is listed only after the run.
            telemetry->offer(s, true);
            result.filesWritten.push_back(telemetryPath->string());
        }
        console.clearProgress();
        console.timeline(s.t, "stop", reason);

        // The recorder is finished before the report is read from it.
        recorder.finish(s, probe.orbit(), reason);
        result.stopReason = reason;
        result.missionComplete = recorder.missionComplete();
        result.report = recorder.report(scenarioPath.string(), probe.stageName(), result.wallSeconds, result.frames);
        result.report["simulator"] = host::generationName(o.generation);

        // The report path follows the same rule as telemetry. A write failure becomes badInput
        // even though the run itself ended.
        if (const auto reportPath = o.reportFile ? std::optional(outputPath(o, *o.reportFile))
                                    : o.outDir   ? std::optional(*o.outDir / "report.json")
                                                 : std::nullopt) {
            ensureParent(*reportPath);
            std::ofstream f(*reportPath);
            if (!f) throw InputError(fmt::format("{}: cannot write the report", reportPath->string()));
            f << result.report.dump(2) << '\n';
            result.filesWritten.push_back(reportPath->string());
        }

        if (const auto plotsPath = o.plotsDir ? std::optional(outputPath(o, *o.plotsDir))
                                   : o.outDir ? std::optional(*o.outDir / "plots")
                                              : std::nullopt) {
            PlotData pd;
            pd.track = recorder.track();
            pd.timeline = recorder.timeline();
            pd.burn = recorder.burn();
            pd.mu = mu;
            pd.earthRadius = world.earth().radius;
            pd.moonRadius = world.moon().radius;
            pd.hasPlan = recorder.hasPlan();
            pd.cutoffApoapsis = recorder.plan().cutoffApoapsis;
            pd.throttleDownApoapsis = recorder.plan().throttleDownApoapsis;
            // Set as the opposite of recorder.molniyaTarget().
            pd.moonTarget = !recorder.molniyaTarget();
            // One sidereal month of the Moon's path from the start of the run.
            for (int i = 0; i <= 112; ++i)
                pd.moonOrbit.push_back(world.ephemeris().moon(world.mjd0() + 27.4 * i / 112.0).pos);
            // The Moon's position relative to the Earth at the end of the run.
            pd.moonAtEnd = world.moon().pos - world.earth().pos;
            try {
                // Plot errors map to badInput. An empty name from the Moon pass plot means that no
                // file was written and none is listed.
                for (const auto& f : writePlots(plotsPath->string(), pd)) result.filesWritten.push_back(f);
                const std::string pass = writeMoonPassPlot(plotsPath->string(), recorder.moonPass(), pd.earthRadius);
                if (!pass.empty()) result.filesWritten.push_back(pass);
            } catch (const std::runtime_error& e) {
                throw InputError(e.what());
            }
        }

        // Unlike a save event, a failure of this final save is not caught here, so it ends the run
        // through reportFailure.
        if (o.saveFile) {
            const fs::path p = outputPath(o, *o.saveFile);
            ensureParent(p);
            host::saveScenario(world, p);
            result.filesWritten.push_back(p.string());
        }

        console.print(formatReport(result.report));
        if (!result.filesWritten.empty()) {
            std::string files = "-- files\n";
            for (const auto& f : result.filesWritten) files += "  " + f + "\n";
            console.print(files);
        }
        // The exit status tells whether the recorder saw the mission completed.
        result.exitCode = result.missionComplete ? exitcode::completed : exitcode::notCompleted;
        return result;
    } catch (...) {
        console.clearProgress();
        result.exitCode = reportFailure(err);
    }
    return result;
}

int stepScenario(const StepOptions& o, std::ostream& out, std::ostream& err) {
    try {
        if (!(o.frameLength > 0.0) || !std::isfinite(o.frameLength))
            throw InputError("--frame-length must be above 0 s");
        // Zero frames is allowed: the scenario is loaded and saved without stepping.
        if (o.frames < 0) throw InputError("--frames must not be negative");
        host::WorldOptions wo;
        wo.addonRoot = o.addonDir;
        wo.generation = o.generation;
        wo.baseFrameLength = o.frameLength;
        host::World world(wo);
        world.makeActive();
        const fs::path scenarioPath = resolveScenarioPath(o.scenario, o.addonDir);
        if (!fs::exists(scenarioPath)) throw InputError(fmt::format("{}: no such scenario file", o.scenario.string()));
        host::loadScenario(world, scenarioPath);
        for (long i = 0; i < o.frames; ++i) world.step();
        // The save path is used as given; there is no out dir here.
        ensureParent(o.saveFile);
        host::saveScenario(world, o.saveFile);
        out << fmt::format("{}: {} frames, T+{:.3f} s, saved to {}\n", scenarioPath.string(), o.frames, world.simTime(),
                           o.saveFile.string());
        return exitcode::completed;
    } catch (...) {
        return reportFailure(err);
    }
}

}  // namespace karvo::runner
