// The stage's pass by the Moon after its burn: the closest approach to the
// Moon's centre (time, distance, altitude above the mean surface, speed
// relative to the Moon, whether the path meets the surface), the samples for
// the encounter pictures (outputs/MoonPassPlot.h), and when the pass is over
// (for a coast that stops after it).
//
// Frames: every vector is relative to the Earth's centre in the host's global
// frame (left-handed ecliptic of J2000), m and m/s.
#pragma once

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "karvohost/Math.h"
#include "observation/ClosestApproach.h"

namespace karvo::runner {

struct MoonPassSample {
    double t = 0.0;  // simulated s since the run began
    host::Vec3 stagePos = host::Vec3::Zero(), stageVel = host::Vec3::Zero();
    host::Vec3 moonPos = host::Vec3::Zero(), moonVel = host::Vec3::Zero();
    host::Vec3 relPos() const { return stagePos - moonPos; }
    host::Vec3 relVel() const { return stageVel - moonVel; }
    RelativeState rel() const { return {relPos(), relVel()}; }
};

struct MoonClosestApproach {
    bool found = false;     // a minimum of the distance was passed
    double t = NAN;         // s since the run began
    double distance = NAN;  // m, to the Moon's centre
    double speed = NAN;     // m/s relative to the Moon
    bool hit = false;       // the path reaches the Moon's mean radius
    int sense = 1;          // +1: the stage goes round the Moon in the sense of the Moon's orbit, -1 against it
};

class MoonPassTracker {
public:
    MoonPassTracker(double muMoon, double moonRadius) : muMoon_(muMoon), moonRadius_(moonRadius) {}

    // A frame's end state, in time order. Only frames after the burn's
    // cutoff belong here.
    void offer(const MoonPassSample& s);

    // The first minimum of the distance to the Moon, once the stage is out at
    // half the Moon's distance from the Earth or falls back, has passed and the
    // stage has drawn clearly away again (by a fifth of that distance and at
    // least 20,000 km).
    bool over() const { return over_; }
    const MoonClosestApproach& closest() const { return closest_; }
    double moonRadius() const { return moonRadius_; }
    // Decimated samples: every frame within 150,000 km of the Moon, else
    // one every 20 minutes.
    const std::vector<MoonPassSample>& samples() const { return samples_; }
    double muMoon() const { return muMoon_; }

private:
    // The minimum lies in one of the two frames around the nearest sample
    // (prev_): refined there as the report's closest approach is.
    void settle(const MoonPassSample& next);

    double muMoon_, moonRadius_;
    std::vector<MoonPassSample> samples_;
    MoonPassSample prev_, prevPrev_;
    int seen_ = 0;
    bool armed_ = false;
    MoonClosestApproach closest_;
    bool over_ = false;
};

// The report's "moon_pass" object: t_s, date_utc, distance_m, altitude_m,
// speed_relative_mps, time_from_cutoff_s, hit, sense; null when
// no pass was seen. mjd0: the run's start (TT); cutoff: s since the run
// began, NaN if unknown.
nlohmann::json moonPassReport(const MoonPassTracker& pass, double mjd0, double cutoff);

// Lines of the human-readable report for that object (empty if null).
std::string formatMoonPass(const nlohmann::json& moonPass);

}  // namespace karvo::runner
