#include "mission/MissionRunner.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

#include "outputs/Console.h"
#include "mission/EventScript.h"
#include "observation/MissionRecorder.h"
#include "observation/PayloadWatch.h"
#include "outputs/Plots.h"
#include "mission/ScriptResume.h"
#include "observation/StageProbe.h"
#include "observation/Telemetry.h"
#include "karvohost/Ephemeris.h"
#include "karvohost/ModuleRegistry.h"
#include "karvohost/Scenario.h"
#include "karvohost/ScenarioFile.h"
#include "karvohost/ValueBounds.h"
#include "karvohost/World.h"
#include "VesselAPI.h"

namespace fs = std::filesystem;

namespace karvo::runner {

namespace {

// s of timeToIgnition below which the stage hands its countdown over to the
// ignition sequence (and sets time acceleration back to 1).
constexpr double kCountdownHandOver_s = 60.0;

// An orbit none of whose numbers is known (the report shows null).
Orbit nanOrbit() {
    Orbit o;
    o.periapsis = o.apoapsis = o.eccentricity = o.semiMajorAxis = o.inclination = NAN;
    o.argumentOfPeriapsis = o.ascendingNode = o.period = o.timeToApoapsis = NAN;
    return o;
}

const char* navModeName(int mode) {
    static const char* names[] = {"?",          "kill rotation", "horizon level",    "prograde",
                                  "retrograde", "orbit normal",  "orbit antinormal", "hold altitude"};
    return mode >= 1 && mode <= 7 ? names[mode] : names[0];
}

// The run's timeline as the world reports it.
class TimelineObserver : public host::WorldObserver {
public:
    TimelineObserver(Console& console, const host::World& world) : console_(console), world_(world) {}

    void onStatusText(const host::Vessel& v, const std::string& text) override {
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
        if (factor == lastWarp_) return;
        lastWarp_ = factor;
        console_.timeline(world_.simTime(), "warp", fmt::format("time acceleration {:g}x", factor));
    }
    void onWarning(const std::string& text) override { console_.timeline(world_.simTime(), "warning", text); }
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
    void add(double t, std::function<void()> fn) { items_.emplace(std::make_pair(t, order_++), std::move(fn)); }
    // Runs everything due at time `now`; actions may schedule more.
    void runDue(double now) {
        while (!items_.empty() && items_.begin()->first.first <= now + 1e-9) {
            auto fn = std::move(items_.begin()->second);
            items_.erase(items_.begin());
            fn();
        }
    }
    std::optional<double> next() const {
        if (items_.empty()) return std::nullopt;
        return items_.begin()->first.first;
    }

private:
    std::multimap<std::pair<double, long>, std::function<void()>> items_;
    long order_ = 0;
};

std::string where(const Event& ev) { return fmt::format("{}:{}", ev.file, ev.line); }

// The call a simulator fault was met at, on what, and when.
std::string describeFault(const host::SimulatorFault& f) {
    std::string what = f.groupType >= 0 ? fmt::format("group type {}, deleting its thruster {}", f.groupType, f.thruster)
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

// Unusable input: everything that names a file and line, or a file.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file the run was to write could not be written.
struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Folders are not made on the way: a file's folder must exist (only --out
// makes its own).
void requireParentFolder(const fs::path& p, const std::string& what) {
    if (!p.has_parent_path()) return;
    std::error_code ec;
    if (!fs::is_directory(p.parent_path(), ec))
        throw InputError(
            fmt::format("{}: the folder of the {} does not exist ({})", p.string(), what, p.parent_path().string()));
}

// Writes a whole file and checks that every byte reached it (a full device
// fails only when the buffer is flushed).
void writeTextFile(const fs::path& p, const std::string& content, const std::string& what, bool noFollow = false) {
    // A file a script names: never through a symbolic link at its last component.
    if (noFollow) {
        if (const std::string why = host::bounds::writeFileNoFollow(p, content); !why.empty())
            throw OutputError(fmt::format("{}: the {} {}", p.string(), what, why));
        return;
    }
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    if (!f) throw OutputError(fmt::format("{}: cannot open the {} for writing", p.string(), what));
    f << content;
    f.flush();
    f.close();
    if (f.fail()) throw OutputError(fmt::format("{}: writing the {} failed (device full?)", p.string(), what));
}

// The scenario as it stands, with the event script rewritten for a run that
// resumes from this moment; the world's own copy of the script is left as
// loaded.
void saveScenarioWithScript(host::World& world, const fs::path& p, const std::vector<std::string>& script,
                            bool noFollow = false) {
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
    writeTextFile(p, text, "scenario", noFollow);
}

bool finite(const host::Vec3& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

}  // namespace

std::optional<std::string> nonFiniteState(const host::World& world) {
    for (const auto& v : world.vessels()) {
        if (!finite(v->pos)) return fmt::format("{}'s position", v->name());
        if (!finite(v->vel)) return fmt::format("{}'s velocity", v->name());
        if (!v->R.allFinite()) return fmt::format("{}'s orientation", v->name());
        if (!finite(v->omega)) return fmt::format("{}'s angular velocity", v->name());
    }
    return std::nullopt;
}

namespace {

// A vessel below the mean surface of a body.
struct Impact {
    std::string vessel, body;
    double t = 0.0;      // s, the crossing of the mean radius, interpolated over the frame
    double speed = 0.0;  // m/s relative to the body
    double depth = 0.0;  // m below the mean radius at the end of the frame
};

// Each vessel's squared distances from the Earth's and the Moon's centres
// at the end of the last frame (0: not yet known), in the order of the world's
// vessels. The vessel and its name tell a slot's owner from a vessel that
// has taken its place.
struct LastDistances {
    const host::Vessel* vessel = nullptr;
    std::string name;
    std::array<double, 2> d{};
};
using DistanceHistory = std::vector<LastDistances>;

// The Earth and the Moon, the bodies a vessel of these missions can reach.
std::optional<Impact> findImpact(host::World& world, DistanceHistory& lastDistance, double t, double dt) {
    std::optional<Impact> hit;
    const host::Body* bodies[2] = {&world.earth(), &world.moon()};
    if (lastDistance.size() < world.vessels().size()) lastDistance.resize(world.vessels().size());
    std::size_t slot = 0;
    for (const auto& v : world.vessels()) {
        LastDistances& last = lastDistance[slot++];
        if (last.vessel != v.get() || last.name != v->name()) last = LastDistances{v.get(), v->name(), {}};
        for (std::size_t k = 0; k < 2; ++k) {
            const host::Body& b = *bodies[k];
            // Squared distances until a vessel is inside a body.
            const double d2 = (v->pos - b.pos).squaredNorm();
            double& before = last.d[k];
            const double prev2 = before > 0.0 ? before : d2;
            before = d2;
            if (hit || !(d2 < b.radius * b.radius)) continue;
            const double d = std::sqrt(d2), prev = std::sqrt(prev2);
            Impact i;
            i.vessel = v->name();
            i.body = b.name();
            i.t = prev > d && prev > b.radius ? t - dt + dt * (prev - b.radius) / (prev - d) : t;
            i.speed = (v->vel - b.vel).norm();
            i.depth = b.radius - d;
            hit = i;
        }
    }
    return hit;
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
    const bool terminal = o.terminal.value_or(false);
    Console console(out, terminal, o.quiet, o.columns);
    std::optional<TimelineObserver> observer;  // outlives the world: declared first
    bool writeFailed = false;
    auto writeFailure = [&](const std::string& what) {
        console.clearProgress();
        err << what << '\n';
        writeFailed = true;
    };
    try {
        if (!(o.frameLength >= limits::minFrameLength && o.frameLength <= limits::maxFrameLength))
            throw InputError(
                fmt::format("--frame-length must be {:g} to {:g} s", limits::minFrameLength, limits::maxFrameLength));
        if (!(o.telemetryRate >= limits::minTelemetryRate && o.telemetryRate <= limits::maxTelemetryRate))
            throw InputError(fmt::format("--telemetry-rate must be {:g} to {:g} Hz", limits::minTelemetryRate,
                                         limits::maxTelemetryRate));
        if (!(o.maxTime > 0.0 && o.maxTime <= limits::maxSimTime))
            throw InputError(fmt::format("--max-time must be above 0 and at most {:g} s", limits::maxSimTime));
        if (!(o.coastSeconds >= 0.0 && o.coastSeconds <= limits::maxSimTime))
            throw InputError(fmt::format("--coast must be 0 to {:g} s", limits::maxSimTime));
        if (o.coastToApoapsis && o.coastSeconds > 0.0)
            throw InputError("--coast and --coast-to-apoapsis exclude one another");

        // --out makes its own folder (and says so); no other folder is made.
        if (o.outDir) {
            std::error_code ec;
            if (!fs::is_directory(*o.outDir, ec)) {
                fs::create_directories(*o.outDir, ec);
                if (ec)
                    throw InputError(
                        fmt::format("{}: cannot create the output folder ({})", o.outDir->string(), ec.message()));
                console.timeline(0.0, "output", fmt::format("created the folder {}", o.outDir->string()));
            }
        }

        host::WorldOptions wo;
        wo.addonRoot = o.addonDir;
        wo.generation = o.generation;
        wo.baseFrameLength = o.frameLength;
        wo.thrusterDispersion = o.thrusterDispersion;
        host::World world(wo);
        world.makeActive();
        if (o.prepareWorld) o.prepareWorld(world);

        const fs::path scenarioPath = resolveScenarioPath(o.scenario, o.addonDir);
        if (!fs::exists(scenarioPath)) throw InputError(fmt::format("{}: no such scenario file", o.scenario.string()));
        const host::ScenarioInfo& info = host::loadScenario(world, scenarioPath);
        const std::string origin = info.fileName;
        refuseVesselsBelowSurface(world, info);

        // The event script: the scenario's EVENTS section, then the files.
        std::vector<Event> events;
        if (const host::ScenarioSection* sec = info.section("EVENTS")) {
            for (const host::ScenarioLine& l : sec->lines)
                if (auto ev = parseEventLine(l.text, info.fileName, l.number)) events.push_back(std::move(*ev));
        }
        for (const fs::path& f : o.eventFiles) {
            auto more = parseEventScriptFile(f.string());
            events.insert(events.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        }
        validateEvents(events, world);
        const std::vector<fs::path> savePaths = resolveSavePaths(events, o);
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i].action == EventAction::Save) try {
                    requireParentFolder(savePaths[i], "scenario");
                } catch (const InputError& e) {
                    throw EventScriptError(events[i].file, events[i].line, e.what());
                }

        std::optional<StageProbe> probeHolder;
        try {
            probeHolder.emplace(world, o.stageName);
        } catch (const std::runtime_error& e) {
            // Only fly can name another stage.
            const bool unnamed = o.stageName.empty();
            throw InputError(fmt::format("{}: {}{}", scenarioPath.string(), e.what(),
                                         !unnamed        ? ""
                                         : o.stepCommand ? " (step flies scenarios with a Karvo stage)"
                                                         : " (name one with --stage)"));
        }
        StageProbe& probe = *probeHolder;
        const double mu = host::constants::G * world.earth().mass;
        MissionRecorder recorder(mu, world.earth().radius, world.moon().radius);
        recorder.setStartDate(world.mjd0());
        PayloadWatch payload(world, probe.readBlock().payload);  // the payload's own flight after separation

        const std::optional<fs::path> reportPath = o.reportFile ? std::optional(outputPath(o, *o.reportFile))
                                                   : o.outDir   ? std::optional(*o.outDir / "report.json")
                                                                : std::nullopt;
        const std::optional<fs::path> plotsPath = o.plotsDir ? std::optional(outputPath(o, *o.plotsDir))
                                                  : o.outDir ? std::optional(*o.outDir / "plots")
                                                             : std::nullopt;
        const std::optional<fs::path> savePath = o.saveFile ? std::optional(outputPath(o, *o.saveFile)) : std::nullopt;
        if (reportPath) requireParentFolder(*reportPath, "report");
        if (plotsPath) requireParentFolder(*plotsPath, "plots");
        if (savePath) requireParentFolder(*savePath, "scenario");

        std::optional<TelemetryWriter> telemetry;
        std::optional<fs::path> telemetryPath = o.telemetryFile ? std::optional(outputPath(o, *o.telemetryFile))
                                                : o.outDir      ? std::optional(*o.outDir / "telemetry.csv")
                                                                : std::nullopt;
        if (telemetryPath) {
            requireParentFolder(*telemetryPath, "telemetry");
            try {
                telemetry.emplace(telemetryPath->string(), o.telemetryRate, world.earth().radius);
            } catch (const std::runtime_error& e) {
                throw InputError(e.what());
            }
        }

        observer.emplace(console, world);
        observer->setWarp(world.timeAcceleration());
        world.addObserver(&*observer);

        console.timeline(
            world.simTime(), "load",
            fmt::format("{} ({} vessels, stage {}, focus {})", scenarioPath.string(), world.vessels().size(),
                        probe.stageName(), world.focus() ? world.focus()->name() : "(none)"));
        for (const std::string& w : world.warnings()) {
            console.timeline(world.simTime(), "warning", w);
            if (o.quiet) err << "warning: " << w << '\n';
        }
        if (o.seed) console.timeline(world.simTime(), "seed", fmt::format("{}", *o.seed));

        // --- Events -------------------------------------------------------------
        Schedule schedule;
        std::vector<std::function<void()>> afterNextFrame;
        bool stopRequested = false;
        ScriptProgress progress;  // what a save writes as the script
        progress.fired.assign(events.size(), false);

        auto giveFocus = [&](host::Vessel& v) {
            if (world.focus() != &v) world.setFocus(&v);
        };
        auto saveTo = [&](const fs::path& p, bool noFollow) {
            progress.now = world.simTime();
            progress.timeAcceleration = world.timeAcceleration();
            saveScenarioWithScript(world, p, resumedScript(events, progress), noFollow);
            result.filesWritten.push_back(p.string());
        };
        std::vector<std::size_t> dueSaves;
        std::function<void(std::size_t)> fire = [&](std::size_t index) {
            if (world.simulatorFault()) return;  // the simulator would have stopped at it
            const Event& ev = events[index];
            const double now = world.simTime();
            progress.fired[index] = true;
            console.timeline(now, "event", fmt::format("{}   ({})", ev.text, where(ev)));
            recorder.eventFired(now, ev.text, where(ev));
            host::Vessel* v = ev.vessel.empty() ? nullptr : world.findVessel(ev.vessel);
            if (!ev.vessel.empty() && !v) {
                console.timeline(now, "warning", fmt::format("\"{}\" is no longer in the world", ev.vessel));
                return;
            }
            switch (ev.action) {
                case EventAction::Release: {
                    VESSEL* iface = v->iface;
                    ATTACHMENTHANDLE h =
                        iface ? iface->GetAttachmentHandle(false, static_cast<DWORD>(ev.point)) : nullptr;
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
                    if (v) giveFocus(*v);
                    world.setKeyHeld(ev.key, true);
                    progress.inputs.push_back({index, now + ev.duration});
                    schedule.add(now + ev.duration, [&world, &console, key = ev.key, name = ev.keyName] {
                        world.setKeyHeld(key, false);
                        console.timeline(world.simTime(), "event", fmt::format("{} released", name));
                    });
                    break;
                }
                case EventAction::Rotate: {
                    world.setRotationInput(ev.group, ev.level);
                    progress.inputs.push_back({index, now + ev.duration});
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
                case EventAction::Warp: {
                    // One step of this length must not carry the stage past
                    // the moment its countdown hands over to the sequence.
                    const StageBlock b = probe.readBlock();
                    const double step = o.frameLength * ev.factor;
                    if (b.flag(flag::countdownActive) && ev.factor > 1.0 &&
                        step > b.timeToIgnition - kCountdownHandOver_s)
                        console.timeline(now, "warning",
                                         fmt::format("warp {:g}x: a step of {:g} s carries the stage past its T-{:g} s "
                                                     "mark (now T-{:.1f} s); it cannot slow down in time",
                                                     ev.factor, step, kCountdownHandOver_s, b.timeToIgnition));
                    world.setTimeAcceleration(ev.factor);
                    break;
                }
                case EventAction::Focus:
                    giveFocus(*v);
                    break;
                case EventAction::Save:
                    // Written once everything else due at this moment has
                    // fired (runDue below), so that a loaded save has nothing
                    // already due and load/save cycles give the same bytes.
                    dueSaves.push_back(index);
                    break;
                case EventAction::Stop:
                    stopRequested = true;
                    break;
            }
        };

        for (std::size_t i = 0; i < events.size(); ++i)
            if (!events[i].atPhase) schedule.add(events[i].time, [&fire, i] { fire(i); });
        auto enterPhase = [&](Phase p, double t) {
            if (!progress.phaseEntered.emplace(p, t).second) return;
            for (std::size_t i = 0; i < events.size(); ++i)
                if (events[i].atPhase && events[i].phase == p)
                    schedule.add(t + events[i].delay, [&fire, i] { fire(i); });
        };

        auto runDue = [&](double now) {
            schedule.runDue(now);
            for (const std::size_t index : dueSaves) {
                const Event& ev = events[index];
                const fs::path& p = savePaths[index];
                try {
                    saveTo(p, true);
                    console.timeline(world.simTime(), "save", p.string());
                } catch (const std::exception& e) {
                    writeFailure(fmt::format("{}: cannot save the scenario: {}", where(ev), e.what()));
                }
            }
            dueSaves.clear();
        };

        // --- The run --------------------------------------------------------------
        const auto wall0 = std::chrono::steady_clock::now();
        std::optional<std::string> nonFinite = nonFiniteState(world);
        std::optional<Impact> impact;
        DistanceHistory lastDistance;
        StageSample s = probe.sample();
        StageSample lastGood = s;
        std::string reason;
        std::optional<double> completeAt;
        if (!nonFinite) {
            recorder.start(s);
            if (telemetry) telemetry->offer(s);
            console.timeline(s.t, "phase", phaseName(s.phase));
            enterPhase(s.phase, s.t);
        }
        Phase phase = s.phase;
        DebugLineFilter debugFilter;
        if (auto d = debugFilter.update(world.debugLine())) console.timeline(s.t, "debug", *d);
        if (!nonFinite) runDue(world.simTime());
        if (s.phase == Phase::Complete) completeAt = s.t;
        double lastRadialSpeed = s.radialSpeed;
        for (;;) {
            if (world.simulatorFault()) {
                reason = "simulator fault";
                break;
            }
            if (nonFinite) {
                reason = "non-finite state";
                break;
            }
            if (impact) {
                reason = "impact";
                break;
            }
            if (stopRequested) {
                reason = "stop event";
                break;
            }
            if (o.untilComplete && completeAt) {
                if (o.coastPastMoon) {
                    if (recorder.moonPass().over()) {
                        reason = "past the Moon";
                        break;
                    }
                } else if (o.coastToApoapsis) {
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
            if (world.simTime() >= o.maxTime) {
                reason = "time limit";
                break;
            }
            if (o.maxFrames && result.frames >= *o.maxFrames) {
                reason = "frame count";
                break;
            }

            lastRadialSpeed = s.radialSpeed;
            world.step();
            ++result.frames;
            for (auto& fn : afterNextFrame) fn();
            afterNextFrame.clear();

            nonFinite = nonFiniteState(world);
            s = probe.sample();
            if (nonFinite) continue;
            impact = findImpact(world, lastDistance, world.simTime(), world.lastStep());
            lastGood = s;
            const bool wasPlanned = recorder.hasPlan();
            recorder.frame(s);
            payload.frame();
            if (telemetry) telemetry->offer(s);
            if (auto d = debugFilter.update(world.debugLine())) console.timeline(s.t, "debug", *d);
            if (s.phase != phase) {
                phase = s.phase;
                std::string detail;
                if (phase == Phase::Countdown && s.block.cutoffApoapsis != 0.0)
                    detail = fmt::format("  (timeToIgnition {:.1f} s, burnDuration {:.1f} s, cutoffApoapsis {:.1f} km)",
                                         s.block.timeToIgnition, s.block.burnDuration, s.block.cutoffApoapsis / 1e3);
                console.timeline(s.t, "phase", std::string(phaseName(phase)) + detail);
                enterPhase(phase, s.t);
                if (phase == Phase::Complete && !completeAt) completeAt = s.t;
            }
            if (!wasPlanned && recorder.hasPlan() && recorder.propellantNeeded() > recorder.propellantAvailable())
                console.timeline(s.t, "warning",
                                 fmt::format("the planned burn needs about {:.0f} kg of main propellant ({:.1f} s at "
                                             "full thrust); the stage carries {:.0f} kg",
                                             recorder.propellantNeeded(), recorder.plan().burnDuration,
                                             recorder.propellantAvailable()));
            if (!impact && !world.simulatorFault()) runDue(world.simTime());

            if (console.terminal()) {
                const auto next = schedule.next();
                const double earthRadius = world.earth().radius;
                console.progress(
                    fmt::format("{}  {:<9}  next {}  warp {:g}x  alt {:.1f} km  apo alt {}", formatSimTime(s.t),
                                phaseName(phase), next ? fmt::format("in {:.1f} s", *next - s.t) : std::string("-"),
                                s.timeAcceleration, s.altitude / 1e3,
                                std::isfinite(s.apoapsis) ? fmt::format("{:.1f} km", (s.apoapsis - earthRadius) / 1e3)
                                                          : std::string("open")));
            }
        }
        result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        console.clearProgress();
        const std::optional<host::SimulatorFault>& fault = world.simulatorFault();
        if (fault) {
            console.timeline(fault->t_s, "fault", fmt::format("{}: {}", describeFault(*fault), fault->reason));
            console.timeline(s.t, "stop", "simulator fault: the current simulator line would crash at this call");
        } else if (nonFinite) {
            console.timeline(
                s.t, "stop",
                fmt::format("non-finite state: {} is not a finite number after T+{:g} s", *nonFinite, world.simTime()));
            err << fmt::format("{}: {} is not a finite number at T+{:g} s (the run stops; the report shows null)\n",
                               origin, *nonFinite, world.simTime());
        } else if (impact) {
            console.timeline(s.t, "stop",
                             fmt::format("impact: {} hit the {} at T+{:.2f} s, {:.1f} m/s relative to it",
                                         impact->vessel, impact->body, impact->t, impact->speed));
        } else {
            console.timeline(s.t, "stop", reason);
        }
        if (telemetry) {
            if (!nonFinite) telemetry->offer(s, true);
            try {
                telemetry->close();
                result.filesWritten.push_back(telemetryPath->string());
            } catch (const std::exception& e) {
                writeFailure(e.what());
            }
        }

        Orbit finalOrbit;
        if (nonFinite) {
            finalOrbit = nanOrbit();
        } else {
            finalOrbit = probe.orbit();
        }
        recorder.finish(nonFinite ? lastGood : s, finalOrbit, reason);
        if (!nonFinite) payload.finish();
        result.stopReason = reason;
        result.missionComplete = recorder.missionComplete();
        result.report = recorder.report(origin, probe.stageName(), result.wallSeconds, result.frames);
        result.report["simulator"] = host::generationName(o.generation);
        result.report["sim_time_s"] = world.simTime();
        result.report["seed"] = o.seed ? nlohmann::json(*o.seed) : nlohmann::json(nullptr);
        result.report["non_finite"] =
            nonFinite ? nlohmann::json{{"what", *nonFinite}, {"t_s", world.simTime()}} : nlohmann::json(nullptr);
        result.report["simulator_fault"] = fault ? faultReport(*fault) : nlohmann::json(nullptr);
        result.report["impact"] = impact ? nlohmann::json{{"vessel", impact->vessel},
                                                          {"body", impact->body},
                                                          {"t_s", impact->t},
                                                          {"speed_mps", impact->speed},
                                                          {"depth_m", impact->depth}}
                                         : nlohmann::json(nullptr);
        result.report["payload"] = payload.report(world.mjd0(), recorder.burn().cutoff, !recorder.molniyaTarget());
        if (nonFinite) result.report["mission_complete"] = false;
        for (const auto& [k, v] : result.report["verdicts"].items())
            if (v.is_boolean() && !v.get<bool>()) result.failedVerdicts.push_back(k);
        result.report["failed_verdicts"] = result.failedVerdicts;

        if (reportPath) {
            try {
                writeTextFile(*reportPath, result.report.dump(2) + "\n", "report");
                result.filesWritten.push_back(reportPath->string());
            } catch (const OutputError& e) {
                writeFailure(e.what());
            }
        }

        if (plotsPath && !nonFinite) {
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
            pd.moonTarget = !recorder.molniyaTarget();
            // One sidereal month of the Moon's path from the start of the run,
            // its positions straight from the ephemeris (points hours apart:
            // the world's interpolating nodes would cost a Sun with each).
            const std::unique_ptr<host::Ephemeris> direct = host::makeErfaEphemeris(0.0);
            for (int i = 0; i <= 112; ++i)
                pd.moonOrbit.push_back(direct->moon(world.mjd0() + 27.4 * i / 112.0).pos);
            pd.moonAtEnd = world.moon().pos - world.earth().pos;
            try {
                for (const auto& f : writePlots(plotsPath->string(), pd)) result.filesWritten.push_back(f);
                const std::string pass = writeMoonPassPlot(plotsPath->string(), recorder.moonPass(), pd.earthRadius);
                if (!pass.empty()) result.filesWritten.push_back(pass);
            } catch (const std::runtime_error& e) {
                writeFailure(e.what());
            }
        }

        if (savePath) {
            try {
                saveTo(*savePath, false);
            } catch (const std::exception& e) {
                writeFailure(fmt::format("{}: cannot save the scenario: {}", savePath->string(), e.what()));
            }
        }

        console.print(formatReport(result.report));
        if (!result.filesWritten.empty()) {
            std::string files = "-- files\n";
            for (const auto& f : result.filesWritten) files += "  " + f + "\n";
            console.print(files);
        }
        if (writeFailed) {
            result.exitCode = exitcode::writeFailed;
        } else if (fault) {
            result.exitCode = exitcode::simulatorFault;
            err << fmt::format("{}: simulator fault: the current simulator line would crash at {}: {}\n", origin,
                               describeFault(*fault), fault->reason);
        } else if (nonFinite) {
            result.exitCode = exitcode::nonFinite;
        } else if (impact) {
            result.exitCode = exitcode::impact;
            err << fmt::format("{}: impact: {} went below the mean surface of the {} at T+{:.2f} s, {:.1f} m/s\n",
                               origin, impact->vessel, impact->body, impact->t, impact->speed);
        } else if (!result.missionComplete) {
            result.exitCode = exitcode::notCompleted;
        } else if (!result.failedVerdicts.empty()) {
            result.exitCode = exitcode::missedTarget;
            std::string names;
            for (const auto& n : result.failedVerdicts) names += (names.empty() ? "" : ", ") + n;
            err << fmt::format("{}: the mission completed but missed its target: {}\n", origin, names);
        } else {
            result.exitCode = exitcode::completed;
        }
        return result;
    } catch (...) {
        console.clearProgress();
        result.exitCode = reportFailure(err);
    }
    return result;
}

int stepScenario(const StepOptions& o, std::ostream& out, std::ostream& err) {
    // The same run as fly (the event script applies and the saved scenario
    // carries what is left of it), for a number of frames and silently.
    if (o.frames < 0 || o.frames > limits::maxFrames) {
        err << fmt::format("--frames must be 0 to {}\n", limits::maxFrames);
        return exitcode::badInput;
    }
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
    std::ostringstream silent;
    const RunResult res = flyMission(r, silent, err);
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
