/*
 * Runs a mission's event script while it flies. The constructor schedules timed events, and
 * enterPhase schedules phase events once their phase is first entered. Each scheduled action calls
 * fire, which marks the event fired, logs and records it, finds its vessel and calls the handler
 * at the event's action in a fixed table. Key and rotation holds schedule their own release and
 * note their end in progress_. Ctrl and Shift wait in afterNextFrame_ until afterFrame, and save
 * only queues its index for the run to write. resumedScriptNow turns progress_ into the script a
 * resumed run would carry.
 */
#include "mission/EventDispatcher.h"

#include <fmt/format.h>

#include "VesselAPI.h"
#include "karvo/StageFigures.h"
#include "karvohost/ValueBounds.h"

namespace karvo::runner {

std::string where(const Event& ev) { return fmt::format("{}:{}", ev.file, ev.line); }

EventDispatcher::EventDispatcher(std::vector<Event> events, Context context)
    : events_(std::move(events)), ctx_(context) {
    // One flag per event in script order; fire sets it and resumedScript reads it through
    // progress_.
    progress_.fired.assign(events_.size(), false);
    for (std::size_t i = 0; i < events_.size(); ++i)
        if (!events_[i].atPhase) schedule_.add(events_[i].time, [this, i] { fire(i); });
}

void EventDispatcher::enterPhase(Phase p, double t) {
    // emplace fails when p is already recorded, so a phase entered twice keeps its first time and
    // schedules its events only once.
    if (!progress_.phaseEntered.emplace(p, t).second) return;
    for (std::size_t i = 0; i < events_.size(); ++i)
        if (events_[i].atPhase && events_[i].phase == p) schedule_.add(t + events_[i].delay, [this, i] { fire(i); });
}

void EventDispatcher::afterFrame() {
    // Each queued action runs once and the list is emptied, so held modifiers last exactly one
    // frame.
    for (auto& fn : afterNextFrame_) fn();
    afterNextFrame_.clear();
}

std::vector<std::string> EventDispatcher::resumedScriptNow() {
    // Time and warp are refreshed into progress_ just before resumedScript reads it.
    progress_.now = ctx_.world.simTime();
    progress_.timeAcceleration = ctx_.world.timeAcceleration();
    return resumedScript(events_, progress_);
}

// The handler of each kind of event, in the order of EventAction.
const EventDispatcher::HandlerTable& EventDispatcher::handlers() {
    static constexpr HandlerTable table = {{
        {EventAction::Release, &EventDispatcher::release},
        {EventAction::Key, &EventDispatcher::pressKey},
        {EventAction::Hold, &EventDispatcher::holdKey},
        {EventAction::Rotate, &EventDispatcher::rotate},
        {EventAction::NavMode, &EventDispatcher::setNavMode},
        {EventAction::Warp, &EventDispatcher::warp},
        {EventAction::Focus, &EventDispatcher::focus},
        {EventAction::Save, &EventDispatcher::save},
        {EventAction::Stop, &EventDispatcher::stop},
    }};
    // Checked at compile time: entry i must hold action i, so fire's lookup by the action's value
    // reaches that action's own handler.
    static_assert(
        [] {
            for (std::size_t i = 0; i < table.size(); ++i)
                if (static_cast<std::size_t>(table[i].action) != i) return false;
            return true;
        }(),
        "one handler for each kind of event, in the order of EventAction");
    return table;
}

void EventDispatcher::fire(std::size_t index) {
    host::World& world = ctx_.world;
    if (world.simulatorFault()) return;  // the simulator would have stopped at it
    const Event& ev = events_[index];
    const double now = world.simTime();
    // Marked before the vessel lookup, so an event whose vessel has gone still counts as fired.
    progress_.fired[index] = true;
    ctx_.console.timeline(now, "event", fmt::format("{}   ({})", ev.text, where(ev)));
    ctx_.recorder.eventFired(now, ev.text, where(ev));
    // Null only for events naming no vessel; a named vessel not found ends the firing with a
    // warning.
    host::Vessel* v = ev.vessel.empty() ? nullptr : world.findVessel(ev.vessel);
    if (!ev.vessel.empty() && !v) {
        ctx_.console.timeline(now, "warning", fmt::format("\"{}\" is no longer in the world", host::bounds::excerpt(ev.vessel)));
        return;
    }
    (this->*handlers()[static_cast<std::size_t>(ev.action)].handler)(Firing{index, ev, v, now});
}

void EventDispatcher::giveFocus(host::Vessel& v) {
    // setFocus is called only when focus actually changes.
    if (ctx_.world.focus() != &v) ctx_.world.setFocus(&v);
}

void EventDispatcher::release(const Firing& f) {
    VESSEL* iface = f.vessel->iface;
    // A vessel with no interface, or an empty point, both end in the warning instead of a detach.
    ATTACHMENTHANDLE h = iface ? iface->GetAttachmentHandle(false, static_cast<DWORD>(f.ev.point)) : nullptr;
    if (!h || !iface->GetAttachmentStatus(h)) {
        ctx_.console.timeline(f.now, "warning",
                              fmt::format("nothing hangs on {}'s point {}", f.vessel->name(), f.ev.point));
    } else {
        iface->DetachChild(h, f.ev.speed);
    }
}

// A buffered press; Ctrl and Shift stay held through the next frame.
void EventDispatcher::pressKey(const Firing& f) {
    host::World& world = ctx_.world;
    giveFocus(*f.vessel);
    // The modifiers are held before the press so the buffered key arrives with them.
    if (f.ev.ctrl) world.setKeyHeld(OAPI_KEY_LCONTROL, true);
    if (f.ev.shift) world.setKeyHeld(OAPI_KEY_LSHIFT, true);
    world.pressKey(f.ev.key);
    world.releaseKey(f.ev.key);
    if (f.ev.ctrl || f.ev.shift)
        afterNextFrame_.push_back([&world, ctrl = f.ev.ctrl, shift = f.ev.shift] {
            if (ctrl) world.setKeyHeld(OAPI_KEY_LCONTROL, false);
            if (shift) world.setKeyHeld(OAPI_KEY_LSHIFT, false);
        });
}

void EventDispatcher::holdKey(const Firing& f) {
    host::World& world = ctx_.world;
    if (f.vessel) giveFocus(*f.vessel);
    world.setKeyHeld(f.ev.key, true);
    // The hold's end goes into progress_ for the resumed script; fired at 10 s for 2.5 s, it ends
    // at 12.5 s.
    progress_.inputs.push_back({f.index, f.now + f.ev.duration});
    // Only copies and host references are captured, since the Firing itself is temporary.
    schedule_.add(f.now + f.ev.duration, [&world, &console = ctx_.console, key = f.ev.key, name = f.ev.keyName] {
        world.setKeyHeld(key, false);
        console.timeline(world.simTime(), "event", fmt::format("{} released", name));
    });
}

void EventDispatcher::rotate(const Firing& f) {
    host::World& world = ctx_.world;
    // The level stays until the scheduled action sets the group back to 0.
    world.setRotationInput(f.ev.group, f.ev.level);
    progress_.inputs.push_back({f.index, f.now + f.ev.duration});
    schedule_.add(f.now + f.ev.duration, [&world, &console = ctx_.console, group = f.ev.group] {
        world.setRotationInput(group, 0.0);
        console.timeline(world.simTime(), "event", fmt::format("{} input ends", rotationGroupName(group)));
    });
}

void EventDispatcher::setNavMode(const Firing& f) {
    // A vessel without an interface is skipped silently.
    if (!f.vessel->iface) return;
    if (f.ev.on) {
        f.vessel->iface->ActivateNavmode(f.ev.navmode);
    } else {
        f.vessel->iface->DeactivateNavmode(f.ev.navmode);
    }
}

void EventDispatcher::warp(const Firing& f) {
    // One step of this length must not carry the stage past the moment its
    // countdown hands over to the sequence.
    const StageBlock b = ctx_.probe.readBlock();
    const double step = ctx_.frameLength_s * f.ev.factor;
    // Example: a step of 5 s with 12 s to ignition warns when kCountdownHandOver exceeds 7 s.
    if (b.flag(flag::countdownActive) && f.ev.factor > 1.0 && step > b.timeToIgnition - karvo::kCountdownHandOver)
        ctx_.console.timeline(f.now, "warning",
                              fmt::format("warp {:g}x: a step of {:g} s carries the stage past its T-{:g} s "
                                          "mark (now T-{:.1f} s); it cannot slow down in time",
                                          f.ev.factor, step, karvo::kCountdownHandOver, b.timeToIgnition));
    // Applied even after the warning.
    ctx_.world.setTimeAcceleration(f.ev.factor);
}

void EventDispatcher::focus(const Firing& f) { giveFocus(*f.vessel); }

// Written once everything else due at this moment has fired (the run's
// applyDueEvents), so that a loaded save has nothing already due and
// load/save cycles give the same bytes.
void EventDispatcher::save(const Firing& f) { dueSaves_.push_back(f.index); }

// Nothing here clears the flag once set.
void EventDispatcher::stop(const Firing&) { stopRequested_ = true; }

}  // namespace karvo::runner
