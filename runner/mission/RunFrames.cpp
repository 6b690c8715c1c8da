// MissionRun::fly: the first look at the stage, then a frame at a time
// until a stop rule holds. Within a frame the order of work is fixed (the
// results depend on it): step the world, let go what was held over the
// frame, check the states, sample the stage, watch it (impact, recorder,
// payload, telemetry, debug line, phase, plan), fire the events now due,
// draw the progress line.
#include "mission/RunSteps.h"

#include <fmt/format.h>

#include <cmath>

namespace karvo::runner {

void MissionRun::fly() {
    start();
    for (;;) {
        if (const char* why = checkStopRules()) {
            reason_ = why;
            break;
        }
        runFrame();
    }
    // The last sample goes into the telemetry's last row and the report
    // whole.
    if (!nonFinite_) probe_->addDetails(s_);
}

// The state before the first frame: the stage's first phase, its events,
// and what is due at T+0.
void MissionRun::start() {
    host::World& world = *world_;
    wall0_ = std::chrono::steady_clock::now();
    nonFinite_ = nonFiniteState(world);
    s_ = probe_->sample();
    lastGood_ = s_;
    if (!nonFinite_) {
        recorder_->start(s_);
        if (telemetry_) telemetry_->offer(s_);
        console_.timeline(s_.t, "phase", phaseName(s_.phase));
        events_->enterPhase(s_.phase, s_.t);
    }
    phase_ = s_.phase;
    if (auto d = debugFilter_.update(world.debugLine())) console_.timeline(s_.t, "debug", *d);
    if (!nonFinite_) applyDueEvents(world.simTime());
    if (s_.phase == Phase::Complete) completeAt_ = s_.t;
    lastRadialSpeed_ = s_.radialSpeed;
}

void MissionRun::runFrame() {
    host::World& world = *world_;
    lastRadialSpeed_ = s_.radialSpeed;
    world.step();
    ++result_.frames;
    events_->afterFrame();

    nonFinite_ = nonFiniteState(world);
    // The sample before this frame's was finite (else the run had stopped):
    // kept for the report when this one is not.
    if (nonFinite_) lastGood_ = s_;
    probe_->sampleInto(s_);
    if (nonFinite_) return;
    observeFrame();
    if (!impact_ && !world.simulatorFault()) applyDueEvents(world.simTime());
    showProgress();
}

// Everything that watches a frame whose states are finite.
void MissionRun::observeFrame() {
    host::World& world = *world_;
    impact_ = findImpact(world, lastDistance_, world.simTime(), world.lastStep());
    // The angles and the orbit's shape only on the frames that read them;
    // the main burn's frames read at least the angles.
    if (recorder_->wantsDetails(s_) || (telemetry_ && telemetry_->due(s_.t)) || console_.terminal())
        probe_->addDetails(s_);
    else if (recorder_->wantsAngles(s_))
        probe_->addAngles(s_);
    const bool wasPlanned = recorder_->hasPlan();
    recorder_->frame(s_);
    payload_->frame();
    if (telemetry_) telemetry_->offer(s_);
    // The filter gives nothing for the text it was last given: only a
    // changed text can print.
    if (const std::string* line = observer_->takeChangedDebugLine())
        if (auto d = debugFilter_.update(*line)) console_.timeline(s_.t, "debug", *d);
    if (s_.phase != phase_) notePhaseChange();
    warnOfShortPropellant(wasPlanned);
}

// The stage entered a new phase: its line (the countdown with its plan),
// its events, and the moment the mission completed.
void MissionRun::notePhaseChange() {
    phase_ = s_.phase;
    std::string detail;
    if (phase_ == Phase::Countdown && s_.block.cutoffApoapsis != 0.0)
        detail = fmt::format("  (timeToIgnition {:.1f} s, burnDuration {:.1f} s, cutoffApoapsis {:.1f} km)",
                             s_.block.timeToIgnition, s_.block.burnDuration, s_.block.cutoffApoapsis / 1e3);
    console_.timeline(s_.t, "phase", std::string(phaseName(phase_)) + detail);
    events_->enterPhase(phase_, s_.t);
    if (phase_ == Phase::Complete && !completeAt_) completeAt_ = s_.t;
}

// Once, on the frame the stage's plan appears: a burn the tank cannot feed.
void MissionRun::warnOfShortPropellant(bool wasPlanned) {
    const MissionRecorder& r = *recorder_;
    if (!wasPlanned && r.hasPlan() && r.propellantNeeded() > r.propellantAvailable())
        console_.timeline(s_.t, "warning",
                          fmt::format("the planned burn needs about {:.0f} kg of main propellant ({:.1f} s at "
                                      "full thrust); the stage carries {:.0f} kg",
                                      r.propellantNeeded(), r.plan().burnDuration, r.propellantAvailable()));
}

// Fires the events due at `now`, then writes the saves among them (after
// everything else due has fired).
void MissionRun::applyDueEvents(double now) {
    events_->runDue(now);
    for (const std::size_t index : events_->takeDueSaves()) {
        const Event& ev = events_->events()[index];
        const std::filesystem::path& p = savePaths_[index];
        try {
            saveScenario(p);
            console_.timeline(world_->simTime(), "save", p.string());
        } catch (const std::exception& e) {
            writeFailure(fmt::format("{}: cannot save the scenario: {}", where(ev), e.what()));
        }
    }
}

// The progress line (on a terminal only): what comes next is the script's
// next event, else the stage's running countdown (its debug line), else
// nothing.
void MissionRun::showProgress() {
    if (!console_.terminal()) return;
    const auto next = events_->next();
    const std::string_view countdown = world_->debugLine();
    const double earthRadius = world_->earth().radius;
    console_.progress(fmt::format(
        "{}  {:<9}  {}warp {:g}x  alt {:.1f} km  apo alt {}", formatSimTime(s_.t), phaseName(phase_),
        next                ? fmt::format("next event in {:.1f} s  ", *next - s_.t)
        : !countdown.empty() ? std::string(countdown) + "  "
                             : std::string(),
        s_.timeAcceleration, s_.altitude / 1e3,
        std::isfinite(s_.apoapsis) ? fmt::format("{:.1f} km", (s_.apoapsis - earthRadius) / 1e3)
                                   : std::string("open")));
}

}  // namespace karvo::runner
