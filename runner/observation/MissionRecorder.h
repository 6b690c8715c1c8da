// Watches the stage frame by frame and turns what it saw into the mission
// report: the plan, the phase timeline, the burn, the attitude held during
// it, the orbit reached and the closest approach to the Moon. Field names
// and units: docs/report-format.md.
#pragma once

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "observation/ClosestApproach.h"
#include "observation/DeflectionPeaks.h"
#include "observation/MoonPass.h"
#include "observation/StageProbe.h"
#include "observation/Verdicts.h"
#include "karvo/StageFigures.h"

namespace karvo::runner {

// The limits of the report's verdicts (the campaign's plots draw them too).
namespace verdictLimits {
inline constexpr double apoapsisFraction = 0.005;      // of the aimed apoapsis, at cutoff and (Molniya) final
inline constexpr double attitudeErrorDeg = 2.0;        // each of pitch, yaw, bank during the burn
// The stage burns at argument of latitude 270 deg, which becomes the new
// orbit's periapsis.
inline constexpr double molniyaArgPeriapsisDeg = kMolniyaBurnArgumentOfLatitudeDeg;
inline constexpr double molniyaArgPeriapsisToleranceDeg = 5.0;
}  // namespace verdictLimits

// Compact record of one moment, for the plots.
struct TrackPoint {
    double t = 0.0;
    Phase phase = Phase::Carrier;
    host::Vec3 pos = host::Vec3::Zero();  // relative to the Earth, global, m
    host::Vec3 vel = host::Vec3::Zero();  // m/s
    double altitude = 0.0;                // m
    double apoapsisAltitude = 0.0;        // m (inf for an open orbit)
    double periapsisAltitude = 0.0;       // m
    double mainLevel = 0.0;
    Deflections deflection;
    AttitudeErrors error;
};

struct PhaseEntry {
    Phase phase;
    double t;
};

struct FiredEvent {
    double t;
    std::string text;
    std::string where;  // file:line
};

// Quantities of the burn. Times are simulated seconds since the run began;
// NaN when the run did not get there.
struct BurnRecord {
    double ignition = NAN;                            // main group first lit (10 % step)
    double start = NAN;                               // main burn proper (100 %, the sequencer's cutoff logic active)
    double throttleDown = NAN;                        // main group first set back to 10 % during the burn
    double cutoff = NAN;                              // main group read 0 again (safing)
    double massAtIgnition = NAN, massAtCutoff = NAN;  // kg
    double propellantAtIgnition = NAN, propellantAtCutoff = NAN;  // kg, main tank
    double dvRocket = 0.0;  // m/s, rocket equation summed frame by frame over the main tank's flow
    double radiusAtIgnition = NAN, speedAtIgnition = NAN, energyAtIgnition = NAN;
    double speedAtCutoff = NAN, energyAtCutoff = NAN;
    double apoapsisAtCutoff = NAN;  // m
    bool manualAtCutoff = false;
};

struct MoonApproach {
    double distance = INFINITY;  // m, stage to the Moon's centre
    double t = NAN;
    bool approached = false;  // the distance fell after cutoff (else the minimum is the cutoff itself)
    bool passed = false;      // the distance fell to this minimum and grew again
};

// The closest approach to the Moon's centre over the frames offered, refined
// inside each frame on the cubic curve between its ends
// (leastDistanceOverFrame), as the Moon pass is.
class MoonApproachTracker {
public:
    // A frame's end state relative to the Moon and the frame's length.
    void offer(double t, const RelativeState& relMoon, double dt);
    const MoonApproach& closest() const { return closest_; }

private:
    MoonApproach closest_;
    RelativeState last_;
    double lastDistance_ = INFINITY;
    bool have_ = false;
};

class MissionRecorder {
public:
    explicit MissionRecorder(double mu, double earthRadius, double moonRadius);

    void start(const StageSample& s);
    // Every frame, after the step.
    void frame(const StageSample& s);
    // Whether frame(s) reads the sample's orbit shape (and its angles): the
    // first sample, a track point due (a new phase, the burn, a tenth of a
    // second since the last), the cutoff.
    bool wantsDetails(const StageSample& s) const;
    // Whether frame(s) reads at least the angles: those frames and every
    // frame of the main burn (its attitude record).
    bool wantsAngles(const StageSample& s) const;
    // Whether the recorder keeps the track (for the plots; the default).
    // Without it the burn's frames need only the angles.
    void keepTrack(bool keep) { keepsTrack_ = keep; }
    void eventFired(double t, const std::string& text, const std::string& where);

    // Called once at the end. orbit: the stage's final orbit (equatorial).
    // Decides what cut the burn and the verdicts.
    void finish(const StageSample& last, const Orbit& finalOrbit, const std::string& stopReason);
    // After finish: the verdicts of the target, and what cut the burn
    // ("apoapsis", "depletion", "manual", "other", "none").
    const Verdicts& verdicts() const { return verdicts_; }
    const std::string& cutBy() const { return cutBy_; }

    const std::vector<TrackPoint>& track() const { return track_; }
    const std::vector<PhaseEntry>& timeline() const { return timeline_; }
    const BurnRecord& burn() const { return burn_; }
    bool missionComplete() const { return complete_; }
    bool molniyaTarget() const { return molniya_; }
    const StageBlock& plan() const { return plan_; }
    bool hasPlan() const { return planned_; }
    double planTime() const { return planTime_; }
    // At plan time: the main-group propellant the planned burn needs at full
    // thrust (burnDuration times the group's full flow), and what the main
    // tank held, kg (NaN before the plan).
    double propellantNeeded() const { return propellantNeeded_; }
    double propellantAvailable() const { return propellantAvailable_; }
    const MoonPassTracker& moonPass() const { return moonPass_; }
    void setStartDate(double mjd0) { mjd0_ = mjd0; }  // TT, for the dates in the report

    // The report; wall time and frame count come from the runner.
    nlohmann::json report(const std::string& scenario, const std::string& stage, double wallSeconds, long frames) const;

private:
    void keepTrackPoint(const StageSample& s, bool force);
    bool trackPointDue(const StageSample& s) const;
    void noteIgnition(const StageSample& s);  // the state the burn is measured from
    void decideCutBy();
    void decideVerdicts();

    double mu_, earthRadius_, moonRadius_;
    std::vector<TrackPoint> track_;
    bool keepsTrack_ = true;
    std::vector<PhaseEntry> timeline_;
    std::vector<FiredEvent> events_;
    Phase phase_ = Phase::Carrier;
    bool started_ = false;

    StageBlock plan_;
    bool planned_ = false;
    double planTime_ = NAN;
    double propellantNeeded_ = NAN, propellantAvailable_ = NAN;
    bool molniya_ = false;

    BurnRecord burn_;
    double prevMass_ = NAN, prevPropellant_ = NAN, prevLevel_ = 0.0;
    bool lit_ = false;

    // Attitude during the main burn: maxima and time integrals of squares
    // of the errors, maxima of the engine deflections.
    double maxErr_[3] = {0, 0, 0}, sumSqErr_[3] = {0, 0, 0};
    DeflectionPeaks deflectionPeaks_;
    double burnTime_ = 0.0;
    long burnSamples_ = 0;

    MoonApproachTracker moon_;  // after cutoff
    bool afterCutoff_ = false;
    bool startedAfterCutoff_ = false;  // loaded with the burn already over: nothing of it seen
    MoonPassTracker moonPass_;
    double mjd0_ = NAN;

    bool complete_ = false;
    std::string stopReason_;
    double endTime_ = 0.0;
    Orbit finalOrbit_;
    std::string cutBy_ = "none";
    Verdicts verdicts_;
    StageSample last_;  // the last sample, as finish took it
    bool planPendingBefore_ = false;  // the plan was still pending in the frame before
};

// Impulsive speed gain at radius r0 that turns an orbit of semi-major axis
// a0 into one with periapsis r0 and apoapsis ra (a Hohmann transfer's first
// burn when the orbit is circular).
double hohmannSpeedGain(double mu, double r0, double a0, double ra);

// Speed gain that an impulse at radius r0 needs to raise the specific
// orbital energy from e0 to e1.
double equivalentSpeedGain(double mu, double r0, double e0, double e1);

// Human-readable report: the report's fields, and its verdicts as decided.
std::string formatReport(const nlohmann::json& report, const Verdicts& verdicts);

}  // namespace karvo::runner
