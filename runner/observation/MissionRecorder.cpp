/*
 * Turns the stage samples the runner hands over frame by frame into the mission report, and that
 * report into text. The first sample goes to start, which also takes up a plan or a lit engine
 * already present in a loaded scenario. Each later sample goes to frame, which notes when the plan
 * appears, follows ignition, throttle-down and cutoff, sums the burn's speed gain and attitude
 * errors, and after cutoff feeds the Moon trackers. finish must come after the last frame, since
 * it decides what cut the burn and then the verdicts, which read that decision. report builds the
 * JSON from this state, and formatReport prints such JSON line by line.
 */
#include "observation/MissionRecorder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include "observation/PayloadWatch.h"
#include "karvohost/Ephemeris.h"
#include "karvo/StageFigures.h"

namespace karvo::runner {

namespace {

// decideVerdicts compares the final orbit's argument of periapsis with this angle, taking the
// shorter way round the circle.
constexpr double kMolniyaArgPeriapsis = verdictLimits::molniyaArgPeriapsisDeg;  // deg, equatorial
// The stage's Molniya cutoff, its main tank, its throttle-down level and the
// propellant below which it holds the group there: karvo/StageFigures.h.

// JSON number, or null for NaN and infinities (JSON has neither).
nlohmann::json num(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

// Vis-viva specific energy, negative for a bound orbit. For example, mu 3.986e14, r 6.671e6 m and
// v 7726 m/s give about 2.98e7 minus 5.98e7, or -3.0e7 J/kg.
double specificEnergy(double mu, double r, double v) { return 0.5 * v * v - mu / r; }

}  // namespace

// vTransfer is vis-viva at r0 on an ellipse with semi-major axis (r0+ra)/2, and vNow is vis-viva
// with a0. From a circular orbit at r0 = 6.671e6 m to ra = 4.0e7 m that is about 10120 minus 7730,
// or roughly 2390 m/s. With ra equal to r0 and a0 equal to r0 it is 0.
double hohmannSpeedGain(double mu, double r0, double a0, double ra) {
    const double vTransfer = std::sqrt(2.0 * mu * ra / (r0 * (r0 + ra)));
    const double vNow = std::sqrt(mu * (2.0 / r0 - 1.0 / a0));
    return vTransfer - vNow;
}

// The speed at r0 follows from energy as sqrt(2(E+mu/r0)), so the gain is the difference of the
// two speeds at one radius. A bracket below zero makes sqrt give NaN, which report writes as null.
double equivalentSpeedGain(double mu, double r0, double e0, double e1) {
    return std::sqrt(2.0 * (e1 + mu / r0)) - std::sqrt(2.0 * (e0 + mu / r0));
}

// d starts as the distance at the frame's end. From the second call on, the curve between the
// previous end state and this one may hold a lower minimum inside the frame.
void MoonApproachTracker::offer(double t, const RelativeState& now, double dt) {
    const double dNow = now.r.norm();
    double d = dNow, at = t;
    if (have_) {
        const auto [least, tau] = leastDistanceOverFrame(last_, now, dt);
        if (least < d) {
            d = least;
            // tau is measured from the frame's start: with t = 100, dt = 10 and tau = 4, the
            // minimum is dated 94.
            at = t - dt + tau;
        }
    }
    // The first distance is kept without setting approached, so if the distance only grows, the
    // minimum stays at this first sample.
    if (!std::isfinite(closest_.distance)) {  // the first sample
        closest_.distance = d;
        closest_.t = at;
    } else if (d < closest_.distance) {
        // A new minimum clears passed, so an approach that resumes after a pass must be passed
        // again.
        closest_.distance = d;
        closest_.t = at;
        closest_.approached = true;
        closest_.passed = false;
    } else if (closest_.approached && dNow > closest_.distance * 1.001 && dNow > lastDistance_) {
        closest_.passed = true;
    }
    // This keeps the unrefined end distance, which the growth test above compares against.
    lastDistance_ = dNow;
    last_ = now;
    have_ = true;
}

// The Moon-pass tracker gets the Moon's gravitational parameter built from G and its mass. mu_ is
// the parameter every burn energy and the Hohmann figure use.
MissionRecorder::MissionRecorder(double mu, double earthRadius, double moonRadius)
    : mu_(mu), earthRadius_(earthRadius), moonRadius_(moonRadius),
      moonPass_(host::constants::G * host::constants::moonMass, moonRadius) {}

// Ten points a simulated second at most, and a long coast at high time
// acceleration frame by frame; the main burn every frame, for the burn
// plot's close look at the autopilot's frame-to-frame motion.
bool MissionRecorder::trackPointDue(const StageSample& s) const {
    // Written as a negated comparison, so a NaN time difference also counts as due. With the last
    // point at 12.00 s, a sample at 12.05 s is skipped outside the burn, while one at 12.15 s is
    // kept.
    return s.phase == Phase::Burn || track_.empty() || !(s.t - track_.back().t < 0.1);
}

void MissionRecorder::keepTrackPoint(const StageSample& s, bool force) {
    // force only lifts the spacing rule; with the track switched off, nothing is kept.
    if (!keepsTrack_ || (!force && !trackPointDue(s))) return;
    TrackPoint p;
    p.t = s.t;
    p.phase = s.phase;
    p.pos = s.pos;
    p.vel = s.vel;
    p.altitude = s.altitude;
    // Radii become altitudes over the Earth's radius. An open orbit's apoapsis stays infinite.
    p.apoapsisAltitude = s.apoapsis - earthRadius_;
    p.periapsisAltitude = s.periapsis - earthRadius_;
    p.mainLevel = s.mainLevel;
    p.deflection = s.deflection;
    p.error = s.error;
    track_.push_back(p);
}

void MissionRecorder::start(const StageSample& s) {
    started_ = true;
    phase_ = s.phase;
    timeline_.push_back({s.phase, s.t});
    molniya_ = s.block.molniyaTarget;
    // A plan already made in the saved scenario is taken up here. planTime_ stays NaN, which
    // report shows as loaded_from_scenario.
    if (!s.block.flag(flag::planPending) && s.block.cutoffApoapsis != 0.0) {
        // The scenario was saved after the plan was made: take it as loaded.
        plan_ = s.block;
        planned_ = true;
        // Which target the plan aims at is read from an exact match of its cutoff apoapsis with
        // the stage's Molniya figure. This overrides the block's molniyaTarget.
        molniya_ = s.block.cutoffApoapsis == kMolniyaCutoffApoapsis;
        // For example, a 300 s burn at a full flow of 20 kg/s needs 6000 kg.
        propellantNeeded_ = plan_.burnDuration * s.mainFullFlow;
        propellantAvailable_ = s.mainPropellant;
    }
    // These seed the differences that the next frame's rocket-equation step and throttle-down test
    // take.
    prevMass_ = s.mass;
    prevPropellant_ = s.mainPropellant;
    prevLevel_ = s.mainLevel;
    // Loaded in the main burn the engine counts as lit even at level 0: a
    // save between the pilot's cut and the safing in the next step must
    // still see that cut.
    lit_ = (s.mainLevel > 0.0 && s.phase != Phase::Complete) || s.phase == Phase::Burn;
    if (lit_) {
        // A scenario loaded lit measures the burn from the loaded state, not from the true
        // ignition.
        noteIgnition(s);
    }
    afterCutoff_ = s.phase == Phase::Complete;
    // This copy survives the later setting of afterCutoff_. decideVerdicts uses it to tell a burn
    // never seen from one seen and cut.
    startedAfterCutoff_ = afterCutoff_;
    // The track always begins with the loaded state.
    keepTrackPoint(s, true);
    // Remembered so that frame can spot the step in which the flag clears.
    planPendingBefore_ = s.block.flag(flag::planPending);
}

void MissionRecorder::noteIgnition(const StageSample& s) {
    burn_.ignition = s.t;
    burn_.massAtIgnition = s.mass;
    burn_.propellantAtIgnition = s.mainPropellant;
    burn_.radiusAtIgnition = s.radius;
    burn_.speedAtIgnition = s.speed;
    // The ignition radius and energy are the base for both the state-vector and the Hohmann speed
    // gains in report.
    burn_.energyAtIgnition = specificEnergy(mu_, s.radius, s.speed);
}

bool MissionRecorder::wantsDetails(const StageSample& s) const {
    // The first sample goes to start, which reads its orbit shape.
    if (!started_) return true;
    if (keepsTrack_ && (s.phase != phase_ || trackPointDue(s))) return true;  // a track point
    // While lit and not yet cut, a level of 0 may be the cutoff frame, which records the apoapsis.
    return lit_ && std::isnan(burn_.cutoff) && s.mainLevel == 0.0;            // the cutoff reads the apoapsis
}

bool MissionRecorder::wantsAngles(const StageSample& s) const { return s.phase == Phase::Burn || wantsDetails(s); }

void MissionRecorder::frame(const StageSample& s) {
    if (!started_) {
        // The first sample adds nothing to the burn sums, the attitude record or the Moon
        // trackers.
        start(s);
        return;
    }
    const bool phaseChanged = s.phase != phase_;
    if (phaseChanged) {
        timeline_.push_back({s.phase, s.t});
        phase_ = s.phase;
    }

    // The plan: made in the step in which planPending went out; that step's
    // countdown already took its length off timeToIgnition, also when it
    // handed over to the ignition sequence in the same step.
    if (!planned_ && planPendingBefore_ && !s.block.flag(flag::planPending)) {
        plan_ = s.block;
        // Adding dt back dates the ignition from planTime_: a reading of 59.9 s in a 0.1 s step
        // becomes 60.0 s.
        if (s.block.flag(flag::countdownActive) || s.block.flag(flag::ignitionSequence)) plan_.timeToIgnition += s.dt;
        planned_ = true;
        planTime_ = s.t;
        propellantNeeded_ = plan_.burnDuration * s.mainFullFlow;
        propellantAvailable_ = s.mainPropellant;
    }

    // Rocket equation over the main tank's flow in this frame, with the mass
    // the frame was flown with.
    if (lit_ && std::isnan(burn_.cutoff)) {
        // This runs before the ignition test below, so the frame in which ignition is first seen
        // adds nothing. The guard skips refuelling, no flow and a flow not below the mass.
        const double used = prevPropellant_ - s.mainPropellant;
        if (used > 0.0 && prevMass_ > used && s.mainIsp > 0.0)
            burn_.dvRocket += s.mainIsp * std::log(prevMass_ / (prevMass_ - used));
    }

    // A level above 0 counts as ignition only in the Ignition or Burn phases.
    if (!lit_ && s.mainLevel > 0.0 && (s.phase == Phase::Ignition || s.phase == Phase::Burn)) {
        lit_ = true;
        noteIgnition(s);
    }
    if (s.phase == Phase::Burn && std::isnan(burn_.start)) burn_.start = s.t;
    // Only a step from above the throttle-down level down to a level in (0, level] during Burn
    // counts. The 1e-9 lets a level set exactly at the figure match, and the ignition step before
    // Burn is not taken.
    if (s.phase == Phase::Burn && std::isnan(burn_.throttleDown) && prevLevel_ > kThrottleDownLevel + 1e-9 &&
        s.mainLevel > 0.0 && s.mainLevel <= kThrottleDownLevel + 1e-9)
        burn_.throttleDown = s.t;
    // A level of 0 during the Ignition phase is not a cutoff; only Burn or Complete can cut.
    if (lit_ && std::isnan(burn_.cutoff) && s.mainLevel == 0.0 &&
        (s.phase == Phase::Complete || s.phase == Phase::Burn)) {
        burn_.cutoff = s.t;
        burn_.massAtCutoff = s.mass;
        burn_.propellantAtCutoff = s.mainPropellant;
        burn_.speedAtCutoff = s.speed;
        burn_.energyAtCutoff = specificEnergy(mu_, s.radius, s.speed);
        burn_.apoapsisAtCutoff = s.apoapsis;
        // decideCutBy reads this flag first, so a manual cutoff wins over every other reason.
        burn_.manualAtCutoff = s.block.flag(flag::manualControl);
        // Set before the Moon block below, so Moon tracking starts in this same cutoff frame.
        afterCutoff_ = true;
    }

    // Attitude while the main burn runs (the sequencer's cutoff logic active).
    if (s.phase == Phase::Burn) {
        const double e[3] = {s.error.pitch, s.error.yaw, s.error.bank};
        for (int k = 0; k < 3; ++k) {
            maxErr_[k] = std::max(maxErr_[k], std::abs(e[k]));
            // Squares are weighted by frame length, so report's rms is time-weighted. For example,
            // 1 deg for 10 s and 3 deg for 10 s give sqrt((10+90)/20), about 2.24 deg.
            sumSqErr_[k] += e[k] * e[k] * s.dt;
        }
        // Without a main group the deflections are 0 and raise no maximum.
        if (s.hasMainGroup) deflectionPeaks_.offer(s.mainDir, s.vernierDir);
        burnTime_ += s.dt;
        ++burnSamples_;
    }

    // Closest approach to the Moon after cutoff, refined inside each frame
    // (long frames of a fast coast would step over the minimum).
    if (afterCutoff_) {
        // The stage's state relative to the Moon, with dt used for the refinement inside the
        // frame.
        moon_.offer(s.t, {s.pos - s.moonPos, s.vel - s.moonVel}, s.dt);
        moonPass_.offer({s.t, s.pos, s.vel, s.moonPos, s.moonVel});
    }

    // The previous-frame values are updated only after every test above has read them.
    prevMass_ = s.mass;
    prevPropellant_ = s.mainPropellant;
    prevLevel_ = s.mainLevel;
    // A phase change forces a point regardless of the 0.1 s spacing, so the timeline's moments
    // appear on the plots.
    keepTrackPoint(s, phaseChanged || (s.phase == Phase::Burn && !track_.empty() && track_.back().phase != Phase::Burn));
    planPendingBefore_ = s.block.flag(flag::planPending);
}

void MissionRecorder::eventFired(double t, const std::string& text, const std::string& where) {
    // Kept in call order; report lists them the same way.
    events_.push_back({t, text, where});
}

void MissionRecorder::finish(const StageSample& last, const Orbit& finalOrbit, const std::string& stopReason) {
    // The last state is always a track point.
    keepTrackPoint(last, true);
    complete_ = last.block.flag(flag::missionComplete);
    stopReason_ = stopReason;
    endTime_ = last.t;
    finalOrbit_ = finalOrbit;
    last_ = last;
    // decideVerdicts reads cutBy_, so this order is required.
    decideCutBy();
    decideVerdicts();
}

void MissionRecorder::decideCutBy() {
    cutBy_ = "none";
    // The reasons are tried in order: manual, then apoapsis, then depletion, then other. An
    // apoapsis exactly at the planned cutoff does not count as the apoapsis rule.
    if (!std::isnan(burn_.cutoff)) {
        if (burn_.manualAtCutoff) {
            cutBy_ = "manual";
        } else if (planned_ && burn_.apoapsisAtCutoff > plan_.cutoffApoapsis) {
            cutBy_ = "apoapsis";
        } else if (burn_.propellantAtCutoff < kLowPropellantLevel * kMainTankCapacity) {
            cutBy_ = "depletion";
        } else {
            cutBy_ = "other";
        }
    }
}

void MissionRecorder::decideVerdicts() {
    Verdicts& verdicts = verdicts_;
    // Starting from empty lets finish run again without stale verdicts.
    verdicts = Verdicts();
    const bool cut = !std::isnan(burn_.cutoff);
    const double maxErr = std::max({maxErr_[0], maxErr_[1], maxErr_[2]});
    // The band is 0.5 % of the aimed apoapsis. For example, an aim of 40,000 km allows up to 200
    // km either way.
    verdicts.decide("apoapsis_at_cutoff_within_0_5_percent",
                    planned_ && cut &&
                        std::abs(burn_.apoapsisAtCutoff - plan_.cutoffApoapsis) <
                            verdictLimits::apoapsisFraction * plan_.cutoffApoapsis);
    verdicts.decide("cut_by_apoapsis_rule", cutBy_ == "apoapsis");
    // With no burn samples this is false; the branch below may mark it not observed.
    verdicts.decide("attitude_errors_below_2_deg", burnSamples_ > 0 && maxErr < verdictLimits::attitudeErrorDeg);
    if (cutBy_ == "manual") {
        // The pilot flew and cut the burn: the stage's own aims do not apply.
        for (const char* k :
             {"apoapsis_at_cutoff_within_0_5_percent", "cut_by_apoapsis_rule", "attitude_errors_below_2_deg"})
            verdicts.decide(k, std::nullopt);
    } else {
        // What this run never saw is not judged (a scenario saved at or
        // after the cutoff, or a burn stepped over whole).
        if (startedAfterCutoff_) {
            verdicts.notObserved("apoapsis_at_cutoff_within_0_5_percent");
            verdicts.notObserved("cut_by_apoapsis_rule");
        }
        // A burn that was never sampled yet cut, or that was over before loading, is not judged.
        // One that never happened stays a failure.
        if (burnSamples_ == 0 && (startedAfterCutoff_ || cut)) verdicts.notObserved("attitude_errors_below_2_deg");
    }
    if (molniya_) {
        verdicts.decide("molniya_apoapsis_within_0_5_percent",
                        std::abs(finalOrbit_.apoapsis - kMolniyaCutoffApoapsis) <
                            verdictLimits::apoapsisFraction * kMolniyaCutoffApoapsis);
        // fmod and the fold give the shorter angle between the two. For example, an aim of 350 deg
        // and a final 10 deg give 340, folded to 20.
        double dArg = std::fmod(std::abs(finalOrbit_.argumentOfPeriapsis - kMolniyaArgPeriapsis), 360.0);
        if (dArg > 180.0) dArg = 360.0 - dArg;
        verdicts.decide("molniya_argument_of_periapsis_within_5_deg",
                        dArg < verdictLimits::molniyaArgPeriapsisToleranceDeg);
    }
}

nlohmann::json MissionRecorder::report(const std::string& scenario, const std::string& stage, double wallSeconds,
                                       long frames) const {
    using nlohmann::json;
    json r;
    r["format"] = "karvo-mission-report 1";
    r["scenario"] = scenario;
    r["stage"] = stage;
    r["mission_complete"] = complete_;
    r["stop_reason"] = stopReason_;
    r["target"] = molniya_ ? "molniya" : "moon";
    r["sim_time_s"] = endTime_;
    r["frames"] = frames;
    r["wall_time_s"] = wallSeconds;
    // A zero wall time gives NaN, which num writes as null.
    r["sim_to_wall_ratio"] = num(wallSeconds > 0.0 ? endTime_ / wallSeconds : NAN);

    if (planned_) {
        // loaded_from_scenario and a null planned_ignition_s both follow from planTime_ staying
        // NaN in start. propellant_sufficient is null while the needed mass is not finite.
        r["plan"] = {
            {"planned_at_s", num(planTime_)},
            {"loaded_from_scenario", std::isnan(planTime_)},
            {"target", molniya_ ? "molniya" : "moon"},
            {"timeToIgnition_s", plan_.timeToIgnition},
            {"burnDuration_s", plan_.burnDuration},
            {"cutoffApoapsis_m", plan_.cutoffApoapsis},
            {"throttleDownApoapsis_m", plan_.throttleDownApoapsis},
            {"planned_ignition_s", num(planTime_ + plan_.timeToIgnition)},
            {"propellant_needed_kg", num(propellantNeeded_)},
            {"propellant_available_kg", num(propellantAvailable_)},
            {"propellant_sufficient", std::isfinite(propellantNeeded_)
                                          ? nlohmann::json(propellantNeeded_ <= propellantAvailable_)
                                          : nlohmann::json(nullptr)},
        };
    } else {
        r["plan"] = nullptr;
    }

    json tl = json::array();
    for (const auto& p : timeline_) tl.push_back({{"phase", phaseName(p.phase)}, {"t_s", p.t}});
    r["timeline"] = tl;
    json ev = json::array();
    for (const auto& e : events_) ev.push_back({{"t_s", e.t}, {"event", e.text}, {"source", e.where}});
    r["events"] = ev;

    // Unset times are NaN, so differences below that touch them also become NaN and then null.
    const bool burned = !std::isnan(burn_.ignition);
    const bool cut = !std::isnan(burn_.cutoff);
    json burn;
    burn["ignition_s"] = num(burn_.ignition);
    burn["start_s"] = num(burn_.start);
    burn["throttle_down_s"] = num(burn_.throttleDown);
    burn["cutoff_s"] = num(burn_.cutoff);
    // duration counts from full thrust, lit_duration from first ignition.
    burn["duration_s"] = num(burn_.cutoff - burn_.start);
    burn["lit_duration_s"] = num(burn_.cutoff - burn_.ignition);
    burn["mass_at_ignition_kg"] = num(burn_.massAtIgnition);
    burn["mass_at_cutoff_kg"] = num(burn_.massAtCutoff);
    // Without a cutoff, the last sample stands in for the end of the burn. Without ignition, the
    // NaN start makes both values null.
    burn["propellant_used_kg"] =
        num(burn_.propellantAtIgnition - (cut ? burn_.propellantAtCutoff : last_.mainPropellant));
    burn["propellant_left_kg"] = num(cut ? burn_.propellantAtCutoff : (burned ? last_.mainPropellant : NAN));
    // Without a cutoff this is the partial sum up to the last frame.
    burn["dv_rocket_equation_mps"] = num(burned ? burn_.dvRocket : NAN);
    double dvState = NAN, dvSpeed = NAN, dvHohmann = NAN;
    if (burned && cut) {
        dvState = equivalentSpeedGain(mu_, burn_.radiusAtIgnition, burn_.energyAtIgnition, burn_.energyAtCutoff);
        dvSpeed = burn_.speedAtCutoff - burn_.speedAtIgnition;
    }
    if (burned && cut && std::isfinite(burn_.apoapsisAtCutoff)) {
        // To the apoapsis the burn reached, so that a manual or early cut
        // is compared with what it achieved.
        const double a0 = -mu_ / (2.0 * burn_.energyAtIgnition);
        dvHohmann = hohmannSpeedGain(mu_, burn_.radiusAtIgnition, a0, burn_.apoapsisAtCutoff);
    }
    burn["dv_state_vectors_mps"] = num(dvState);
    burn["speed_change_mps"] = num(dvSpeed);
    burn["dv_hohmann_mps"] = num(dvHohmann);
    // The loss is the rocket-equation gain beyond the impulsive one. It is null whenever the
    // Hohmann figure is.
    burn["loss_mps"] = num(burned && cut ? burn_.dvRocket - dvHohmann : NAN);
    burn["apoapsis_at_cutoff_m"] = num(burn_.apoapsisAtCutoff);
    burn["cutoffApoapsis_m"] = num(planned_ ? plan_.cutoffApoapsis : NAN);
    // For example, 40,100 km reached against 40,000 km aimed gives +0.25.
    burn["apoapsis_error_percent"] =
        num(planned_ && cut ? 100.0 * (burn_.apoapsisAtCutoff - plan_.cutoffApoapsis) / plan_.cutoffApoapsis : NAN);
    burn["cut_by"] = cutBy_;
    r["burn"] = burn;

    json att;
    att["samples"] = burnSamples_;
    att["duration_s"] = burnTime_;
    const char* axes[3] = {"pitch", "yaw", "bank"};
    const Deflections peaks = deflectionPeaks_.peaks();
    const double maxDefl[3] = {peaks.pitch, peaks.yaw, peaks.bank};
    for (int k = 0; k < 3; ++k) {
        // Without burn samples the maxima would read 0, so they are shown null. rms depends on
        // burn time instead, to avoid dividing by zero.
        att[fmt::format("{}_error_max_deg", axes[k])] = num(burnSamples_ > 0 ? maxErr_[k] : NAN);
        att[fmt::format("{}_error_rms_deg", axes[k])] =
            num(burnTime_ > 0.0 ? std::sqrt(sumSqErr_[k] / burnTime_) : NAN);
        att[fmt::format("{}_deflection_max_deg", axes[k])] = num(burnSamples_ > 0 ? maxDefl[k] : NAN);
    }
    r["attitude"] = att;

    r["final_orbit"] = {
        {"frame", "earth equator of date"},
        {"periapsis_m", num(finalOrbit_.periapsis)},
        {"apoapsis_m", num(finalOrbit_.apoapsis)},
        {"periapsis_altitude_m", num(finalOrbit_.periapsis - earthRadius_)},
        {"apoapsis_altitude_m", num(finalOrbit_.eccentricity < 1.0 ? finalOrbit_.apoapsis - earthRadius_ : NAN)},
        {"eccentricity", num(finalOrbit_.eccentricity)},
        {"inclination_deg", num(finalOrbit_.inclination)},
        {"argument_of_periapsis_deg", num(finalOrbit_.argumentOfPeriapsis)},
        {"ascending_node_deg", num(finalOrbit_.ascendingNode)},
        {"period_s", num(finalOrbit_.period > 0.0 ? finalOrbit_.period : NAN)},
    };

    const MoonApproach& moon = moon_.closest();
    // This section appears only for a Moon target, after a cutoff, once at least one distance was
    // offered.
    if (!molniya_ && afterCutoff_ && std::isfinite(moon.distance)) {
        r["moon"] = {{"closest_distance_m", moon.distance},
                     {"closest_altitude_m", moon.distance - moonRadius_},
                     {"t_s", num(moon.t)},
                     {"approached", moon.approached},
                     {"passed", moon.passed}};
    } else {
        r["moon"] = nullptr;
    }

    // The cutoff time goes along, NaN if the burn was never cut.
    r["moon_pass"] = molniya_ ? json(nullptr) : moonPassReport(moonPass_, mjd0_, burn_.cutoff);

    json verdicts = json::object();
    // A decided verdict gives true or false; one that does not apply gives null.
    for (const Verdict& v : verdicts_.all()) verdicts[v.name] = v.holds ? json(*v.holds) : json(nullptr);
    json notObserved = json::array();
    for (const std::string& name : verdicts_.unobserved()) notObserved.push_back(name);
    r["verdicts"] = verdicts;
    r["verdicts_not_observed"] = notObserved;
    return r;
}

namespace {

std::string fmtNum(const nlohmann::json& j, const char* unitFmt, double scale = 1.0) {
    // Null, a missing value or any other non-number prints as "-". scale converts units: 4.0e7 m
    // with 1e-3 and "{:.1f} km" gives "40000.0 km".
    if (!j.is_number()) return "-";
    return fmt::format(fmt::runtime(unitFmt), j.get<double>() * scale);
}
}  // namespace

// Every field is read with defaults, so keys that report does not write here, such as impact, seed
// or payload, are printed only when present.
std::string formatReport(const nlohmann::json& r, const Verdicts& verdicts) {
    std::string s;
    auto line = [&](const std::string& text) { s += text + "\n"; };
    line("=== Mission report ===");
    line(fmt::format("scenario          {} (simulator {})", r.value("scenario", ""), r.value("simulator", "")));
    line(fmt::format("stage             {} (target {})", r.value("stage", ""), r.value("target", "")));
    line(fmt::format("mission complete  {}   stopped: {}", r.value("mission_complete", false) ? "yes" : "NO",
                     r.value("stop_reason", "")));
    if (r.contains("impact") && r["impact"].is_object()) {
        const auto& i = r["impact"];
        line(fmt::format("impact            {} hit the {} at {}, {}", i.value("vessel", ""), i.value("body", ""),
                         fmtNum(i["t_s"], "T+{:.2f} s"), fmtNum(i["speed_mps"], "{:.1f} m/s")));
    }
    if (r.contains("simulator_fault") && r["simulator_fault"].is_object()) {
        const auto& f = r["simulator_fault"];
        line(fmt::format("simulator fault   {} on {} at {}: {}", f.value("call", ""), f.value("vessel", ""),
                         fmtNum(f["t_s"], "T+{:.2f} s"), f.value("reason", "")));
    }
    if (r.contains("non_finite") && r["non_finite"].is_object())
        line(fmt::format("non-finite state  {} at {}", r["non_finite"].value("what", ""),
                         fmtNum(r["non_finite"]["t_s"], "T+{:g} s")));
    if (const std::vector<std::string> failed = verdicts.failed(); !failed.empty()) {
        std::string names;
        // The names are joined with commas, for example "a, b".
        for (const auto& n : failed) names += (names.empty() ? "" : ", ") + n;
        line(fmt::format("target MISSED     {}", names));
    }
    if (r.contains("seed") && r["seed"].is_number())
        line(fmt::format("seed              {}", r["seed"].get<long long>()));
    line(fmt::format("simulated         {} in {} frames; wall {}, ratio {}", fmtNum(r["sim_time_s"], "{:.1f} s"),
                     r.value("frames", 0L), fmtNum(r["wall_time_s"], "{:.2f} s"),
                     fmtNum(r["sim_to_wall_ratio"], "{:.0f}x")));
    const auto& plan = r["plan"];
    if (plan.is_object()) {
        line("-- plan");
        line(fmt::format("  planned at        {}{}", fmtNum(plan["planned_at_s"], "T+{:.1f} s"),
                         plan.value("loaded_from_scenario", false) ? " (loaded from the scenario)" : ""));
        line(fmt::format("  timeToIgnition    {}", fmtNum(plan["timeToIgnition_s"], "{:.1f} s")));
        line(fmt::format("  burnDuration      {}", fmtNum(plan["burnDuration_s"], "{:.1f} s")));
        line(fmt::format("  cutoffApoapsis    {}", fmtNum(plan["cutoffApoapsis_m"], "{:.1f} km", 1e-3)));
        line(fmt::format("  throttleDownApo.  {}", fmtNum(plan["throttleDownApoapsis_m"], "{:.1f} km", 1e-3)));
        line(fmt::format("  propellant        needs about {} at full thrust, carries {}{}",
                         fmtNum(plan["propellant_needed_kg"], "{:.0f} kg"),
                         fmtNum(plan["propellant_available_kg"], "{:.0f} kg"),
                         plan.value("propellant_sufficient", true) ? "" : "  NOT ENOUGH"));
    }
    line("-- timeline");
    for (const auto& p : r["timeline"])
        line(fmt::format("  {:>12}  {}", fmtNum(p["t_s"], "T+{:.1f} s"), p.value("phase", "")));
    const auto& b = r["burn"];
    line("-- burn");
    line(fmt::format("  lit / full / cut  {} / {} / {}", fmtNum(b["ignition_s"], "T+{:.1f} s"),
                     fmtNum(b["start_s"], "T+{:.1f} s"), fmtNum(b["cutoff_s"], "T+{:.1f} s")));
    line(fmt::format("  duration          {} (lit {})", fmtNum(b["duration_s"], "{:.1f} s"),
                     fmtNum(b["lit_duration_s"], "{:.1f} s")));
    line(fmt::format("  propellant        used {}, left {}", fmtNum(b["propellant_used_kg"], "{:.1f} kg"),
                     fmtNum(b["propellant_left_kg"], "{:.1f} kg")));
    line(fmt::format("  speed gain        rocket eq. {}, state vectors {}, Hohmann {}, loss {}",
                     fmtNum(b["dv_rocket_equation_mps"], "{:.1f} m/s"), fmtNum(b["dv_state_vectors_mps"], "{:.1f} m/s"),
                     fmtNum(b["dv_hohmann_mps"], "{:.1f} m/s"), fmtNum(b["loss_mps"], "{:.1f} m/s")));
    line(fmt::format(
        "  apoapsis at cut   {} vs cutoffApoapsis {} ({})", fmtNum(b["apoapsis_at_cutoff_m"], "{:.1f} km", 1e-3),
        fmtNum(b["cutoffApoapsis_m"], "{:.1f} km", 1e-3), fmtNum(b["apoapsis_error_percent"], "{:+.3f} %")));
    line(fmt::format("  cut by            {}", b.value("cut_by", "")));
    const auto& a = r["attitude"];
    line("-- attitude during the burn (max / rms, deg)");
    for (const char* axis : {"pitch", "yaw", "bank"})
        line(fmt::format("  {:<5} error {:>8} / {:>8}   deflection max {:>8}", axis,
                         fmtNum(a[fmt::format("{}_error_max_deg", axis)], "{:.3f}"),
                         fmtNum(a[fmt::format("{}_error_rms_deg", axis)], "{:.3f}"),
                         fmtNum(a[fmt::format("{}_deflection_max_deg", axis)], "{:.3f}")));
    const auto& o = r["final_orbit"];
    line("-- final orbit about the Earth (equator of date)");
    line(fmt::format("  periapsis         {} (altitude {})", fmtNum(o["periapsis_m"], "{:.1f} km", 1e-3),
                     fmtNum(o["periapsis_altitude_m"], "{:.1f} km", 1e-3)));
    line(fmt::format("  apoapsis          {} (altitude {})", fmtNum(o["apoapsis_m"], "{:.1f} km", 1e-3),
                     fmtNum(o["apoapsis_altitude_m"], "{:.1f} km", 1e-3)));
    line(fmt::format("  inclination       {}   arg. of periapsis {}   period {}",
                     fmtNum(o["inclination_deg"], "{:.3f} deg"), fmtNum(o["argument_of_periapsis_deg"], "{:.3f} deg"),
                     fmtNum(o["period_s"], "{:.1f} s")));
    if (r["moon"].is_object()) {
        const auto& m = r["moon"];
        line(fmt::format("-- Moon: closest {} (altitude {}) at {}{}",
                         fmtNum(m["closest_distance_m"], "{:.1f} km", 1e-3),
                         fmtNum(m["closest_altitude_m"], "{:.1f} km", 1e-3), fmtNum(m["t_s"], "T+{:.1f} s"),
                         !m.value("approached", false) ? " (the distance only grew after cutoff)"
                         : m.value("passed", false)    ? ""
                                                       : " (still closing at the end of the run)"));
    }
    // A missing key hands an empty JSON value to the Moon-pass and payload formatters.
    s += formatMoonPass(r.value("moon_pass", nlohmann::json()));
    s += formatPayload(r.value("payload", nlohmann::json()));
    line("-- verdicts");
    for (const Verdict& v : verdicts.all())
        line(fmt::format("  {:<46} {}", v.name,
                         !v.observed ? std::string("- (not observed in this run)")
                         : !v.holds  ? std::string("- (does not apply)")
                         : *v.holds  ? std::string("yes")
                                     : std::string("NO")));
    return s;
}

}  // namespace karvo::runner
