// The run's timeline as the world reports it: status texts, attachments,
// navigation modes, focus, time acceleration and the host's warnings, each a
// line of the console's timeline at the world's simulated time.
#pragma once

#include <string>

#include "karvohost/World.h"
#include "outputs/Console.h"

namespace karvo::runner {

class TimelineObserver : public host::WorldObserver {
public:
    TimelineObserver(Console& console, const host::World& world) : console_(console), world_(world) {}

    void onStatusText(const host::Vessel& v, const std::string& text) override;
    void onAttach(const host::Vessel& parent, const host::Vessel& child) override;
    void onDetach(const host::Vessel& parent, const host::Vessel& child) override;
    void onNavMode(const host::Vessel& v, int mode, bool active) override;
    void onFocus(const host::Vessel* from, const host::Vessel& to) override;
    void onTimeAcceleration(double factor) override;
    void onWarning(const std::string& text) override;
    // The world tells of the debug line when its text changes; the run
    // passes it on through its filter once per frame it observes.
    void onDebugLine(const std::string& text) override {
        debugLine_ = text;
        debugLineChanged_ = true;
    }
    // The debug line's text if it has changed since the last call.
    const std::string* takeChangedDebugLine() {
        if (!debugLineChanged_) return nullptr;
        debugLineChanged_ = false;
        return &debugLine_;
    }
    // The time acceleration the world starts with (not a change to show).
    void setWarp(double w) { lastWarp_ = w; }

private:
    Console& console_;
    const host::World& world_;
    double lastWarp_ = 1.0;
    std::string debugLine_;
    bool debugLineChanged_ = false;
};

}  // namespace karvo::runner
