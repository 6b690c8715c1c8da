/*
 * Turns the world's notifications into console timeline lines, each stamped with the world's
 * simulated time. Empty status texts are dropped, and navigation modes get a name beside their
 * number. Time acceleration is shown only when the factor differs from the last one seen, which
 * setWarp primes with the starting value.
 */
#include "mission/TimelineObserver.h"

#include <fmt/format.h>

namespace karvo::runner {

namespace {

const char* navModeName(int mode) {
    static const char* names[] = {"?",          "kill rotation", "horizon level",    "prograde",
                                  "retrograde", "orbit normal",  "orbit antinormal", "hold altitude"};
    // Modes 1 to 7 index the table directly; any other number, such as 0 or a negative one, reads
    // as "?".
    return mode >= 1 && mode <= 7 ? names[mode] : names[0];
}

}  // namespace

void TimelineObserver::onStatusText(const host::Vessel& v, const std::string& text) {
    if (!text.empty()) console_.timeline(world_.simTime(), "status", fmt::format("{}: \"{}\"", v.name(), text));
}

void TimelineObserver::onAttach(const host::Vessel& parent, const host::Vessel& child) {
    console_.timeline(world_.simTime(), "attach", fmt::format("{} -> {}", child.name(), parent.name()));
}

void TimelineObserver::onDetach(const host::Vessel& parent, const host::Vessel& child) {
    console_.timeline(world_.simTime(), "detach", fmt::format("{} leaves {}", child.name(), parent.name()));
}

void TimelineObserver::onNavMode(const host::Vessel& v, int mode, bool active) {
    console_.timeline(world_.simTime(), "navmode",
                      fmt::format("{}: {} ({}) {}", v.name(), mode, navModeName(mode), active ? "on" : "off"));
}

// A null from, as when no vessel held the focus, is shown as "(none)".
void TimelineObserver::onFocus(const host::Vessel* from, const host::Vessel& to) {
    console_.timeline(world_.simTime(), "focus", fmt::format("{} -> {}", from ? from->name() : "(none)", to.name()));
}

void TimelineObserver::onTimeAcceleration(double factor) {
    // A repeated factor prints nothing: 1, then 10, then 10 again gives one line, "time
    // acceleration 10x".
    if (factor == lastWarp_) return;
    lastWarp_ = factor;
    console_.timeline(world_.simTime(), "warp", fmt::format("time acceleration {:g}x", factor));
}

void TimelineObserver::onWarning(const std::string& text) { console_.timeline(world_.simTime(), "warning", text); }

}  // namespace karvo::runner
