// The event script while a run flies: the schedule of what is due, one
// named handler for each kind of event (a table indexed by EventAction), and
// what the script has done so far (what a save writes as the script).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "karvohost/World.h"
#include "mission/EventScript.h"
#include "mission/ScriptResume.h"
#include "observation/MissionRecorder.h"
#include "observation/StageProbe.h"
#include "outputs/Console.h"

namespace karvo::runner {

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

// "file:line" of an event, for messages.
std::string where(const Event& ev);

class EventDispatcher {
public:
    // What the handlers act on and report to; all outlive the dispatcher.
    struct Context {
        host::World& world;
        Console& console;
        MissionRecorder& recorder;  // notes each event fired
        StageProbe& probe;          // warp reads the stage's countdown
        double frameLength_s;       // s of simulated time per frame at 1x
    };

    // Timed events go on the schedule at once; phase events when their phase
    // is first entered. The dispatcher must not move once built (the schedule
    // holds it).
    EventDispatcher(std::vector<Event> events, Context context);
    EventDispatcher(const EventDispatcher&) = delete;
    EventDispatcher& operator=(const EventDispatcher&) = delete;

    const std::vector<Event>& events() const { return events_; }

    // The stage entered phase p at time t: its events are scheduled (once).
    void enterPhase(Phase p, double t);
    // Fires everything due at `now`. Save events are not written here: they
    // wait in order (takeDueSaves) until everything else due has fired.
    void runDue(double now) { schedule_.runDue(now); }
    // Indices of the save events fired since the last call, in firing order.
    std::vector<std::size_t> takeDueSaves() { return std::exchange(dueSaves_, {}); }
    // Work left for after the frame that follows an event (modifier keys
    // held over one frame are let go).
    void afterFrame();
    bool stopRequested() const { return stopRequested_; }
    std::optional<double> next() const { return schedule_.next(); }
    // The script as a run resumed from this moment would carry it.
    std::vector<std::string> resumedScriptNow();

private:
    // One event firing: which, the vessel it names (null when it names
    // none) and the moment.
    struct Firing {
        std::size_t index;
        const Event& ev;
        host::Vessel* vessel;
        double now;
    };
    using Handler = void (EventDispatcher::*)(const Firing&);
    struct HandlerEntry {
        EventAction action;
        Handler handler;
    };
    using HandlerTable = std::array<HandlerEntry, kEventActionCount>;
    static const HandlerTable& handlers();

    void fire(std::size_t index);
    void giveFocus(host::Vessel& v);

    void release(const Firing& f);
    void pressKey(const Firing& f);
    void holdKey(const Firing& f);
    void rotate(const Firing& f);
    void setNavMode(const Firing& f);
    void warp(const Firing& f);
    void focus(const Firing& f);
    void save(const Firing& f);
    void stop(const Firing& f);

    std::vector<Event> events_;
    Context ctx_;
    Schedule schedule_;
    std::vector<std::function<void()>> afterNextFrame_;
    std::vector<std::size_t> dueSaves_;
    bool stopRequested_ = false;
    ScriptProgress progress_;
};

}  // namespace karvo::runner
