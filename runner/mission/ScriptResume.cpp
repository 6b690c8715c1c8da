#include "mission/ScriptResume.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace karvo::runner {

std::string formatSeconds(double seconds) {
    // Differences of sums of frames carry rounding noise (10.000000000000124
    // for 10): the fewest decimals within a picosecond (or 8 units of the
    // last place, for long times) of the value, which moves no event across
    // a frame (the schedule's own tolerance is a nanosecond); else the
    // shortest text that reads back as the value itself.
    const double x = std::max(0.0, seconds);
    const double tolerance = std::max(1e-12, 8.0 * (std::nextafter(x, HUGE_VAL) - x));
    for (int decimals = 0; decimals <= 12; ++decimals) {
        const std::string text = fmt::format("{:.{}f}", x, decimals);
        if (std::abs(std::strtod(text.c_str(), nullptr) - x) <= tolerance) return text;
    }
    return fmt::format("{}", x);
}

std::string formatEventTime(double seconds) { return "T+" + formatSeconds(seconds); }

std::vector<std::string> resumedScript(const std::vector<Event>& events, const ScriptProgress& p) {
    std::vector<std::string> out;
    out.push_back("; the event script as it stood when this scenario was saved: fired events dropped,");
    out.push_back("; times counted from that moment, saves still ahead left out, each line's first place after ';'");
    // First what the moment itself holds: the time acceleration and the
    // inputs still in progress, then the script in its own order.
    if (p.timeAcceleration != 1.0)
        out.push_back(fmt::format("T+0 warp {}   ; the time acceleration in effect", p.timeAcceleration));
    for (const InputInProgress& in : p.inputs) {
        if (in.event >= events.size() || in.endsAt <= p.now) continue;
        const Event& ev = events[in.event];
        const double left = in.endsAt - p.now;
        if (ev.action == EventAction::Hold) {
            // Without the vessel: the key stays with the focus as saved.
            out.push_back(fmt::format("T+0 hold {} {}   ; continues {}", ev.keyName, formatSeconds(left), ev.origin));
        } else if (ev.action == EventAction::Rotate) {
            out.push_back(fmt::format("T+0 rotate {} {} {}   ; continues {}", rotationGroupName(ev.group), ev.level,
                                      formatSeconds(left), ev.origin));
        }
    }
    // Then in the order the first run would have fired them at equal
    // moments: the timed events in script order, then the events of phases
    // already entered (scheduled when their phase began, in the order of
    // entry), then the phase rules still waiting.
    // Saves still ahead are not carried (see the header).
    auto unfired = [&](std::size_t i) {
        return (i >= p.fired.size() || !p.fired[i]) && events[i].action != EventAction::Save;
    };
    auto source = [](const Event& ev) { return "   ; " + ev.origin; };
    for (std::size_t i = 0; i < events.size(); ++i)
        if (unfired(i) && !events[i].atPhase)
            out.push_back(formatEventTime(events[i].time - p.now) + " " + events[i].actionText + source(events[i]));
    std::vector<std::pair<double, Phase>> entries;
    for (const auto& [phase, t] : p.phaseEntered) entries.emplace_back(t, phase);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [t, phase] : entries)
        for (std::size_t i = 0; i < events.size(); ++i)
            if (unfired(i) && events[i].atPhase && events[i].phase == phase)
                out.push_back(formatEventTime(t + events[i].delay - p.now) + " " + events[i].actionText +
                              source(events[i]));
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& ev = events[i];
        if (!unfired(i) || !ev.atPhase || p.phaseEntered.count(ev.phase)) continue;
        out.push_back(fmt::format("AT PHASE {}{} {}{}", phaseName(ev.phase),
                                  ev.delay > 0.0 ? fmt::format("+{}", ev.delay) : std::string(), ev.actionText,
                                  source(ev)));
    }
    return out;
}

}  // namespace karvo::runner
