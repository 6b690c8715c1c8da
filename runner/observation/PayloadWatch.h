// The payload's own flight once the stage has let it go: its orbit about the
// Earth at the end of the run, its closest approach to the Moon after the
// separation and its pass by the Moon, reported beside the stage's.
//
// Frames: every vector is relative to the Earth's centre in the host's global
// frame (left-handed ecliptic of J2000), m and m/s.
#pragma once

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "observation/MissionRecorder.h"
#include "observation/MoonPass.h"
#include "observation/StageProbe.h"

namespace karvo::host {
class World;
class Vessel;
}  // namespace karvo::host

namespace karvo::runner {

class PayloadWatch {
public:
    // `name`: the payload as the stage's PAYLOAD line names it (empty: none).
    PayloadWatch(host::World& world, std::string name);

    // After every frame (and once at the start).
    void frame();
    // At the end of the run: the orbit from the state as it then stands.
    void finish();

    bool separated() const { return !std::isnan(separatedAt_); }
    double separatedAt() const { return separatedAt_; }
    const Orbit& finalOrbit() const { return finalOrbit_; }
    const MoonApproachTracker& moonApproach() const { return approach_; }
    const MoonPassTracker& moonPass() const { return pass_; }

    // The report's "payload" object (null when the run had no payload, or
    // never let it go): see docs/report-format.md. mjd0: the run's start
    // (TT); cutoff: the stage's cutoff, s since the run began (NaN if none);
    // moonTarget: the Moon's fields are reported.
    nlohmann::json report(double mjd0, double cutoff, bool moonTarget) const;

private:
    host::Vessel* find() const;

    host::World& world_;
    std::string name_;
    mutable host::Vessel* found_ = nullptr;
    mutable std::uint64_t foundAt_ = 0;
    double separatedAt_ = NAN;
    bool gone_ = false;  // left the world after the separation
    MoonApproachTracker approach_;
    MoonPassTracker pass_;
    Orbit finalOrbit_;
    bool finished_ = false;
};

// Lines of the human-readable report for the "payload" object (empty if null).
std::string formatPayload(const nlohmann::json& payload);

}  // namespace karvo::runner
