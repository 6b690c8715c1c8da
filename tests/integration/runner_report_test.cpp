// The report's own arithmetic on made-up samples: the closest approach to
// the Moon between frames, its flags, the plan taken in the frame that hands
// over to the ignition sequence, the propellant check at plan time.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "observation/MissionRecorder.h"

namespace karvo::runner {
namespace {

using host::Vec3;

constexpr double kMu = 3.986e14;

StageSample sampleAt(double t, double dt, const Vec3& pos, const Vec3& vel, Phase phase) {
    StageSample s;
    s.t = t;
    s.dt = dt;
    s.phase = phase;
    s.pos = pos;
    s.vel = vel;
    s.radius = pos.norm();
    s.speed = vel.norm();
    s.moonDistance = pos.norm();  // the Moon at the origin, at rest
    return s;
}

TEST(LeastDistanceOverFrame, MatchesTheTrueCurveInsideTheFrame) {
    struct Case {
        const char* name;
        Vec3 r0, v0, a;  // relative motion r(t) = r0 + v0 t + a t^2 / 2
        double dt;
    };
    const Case cases[] = {
        {"straight pass", Vec3(-3e5, 2e6, 1e5), Vec3(1000, 0, -50), Vec3::Zero(), 600.0},
        {"curved pass, long frame", Vec3(-2e5, 3e6, 0), Vec3(1200, -300, 80), Vec3(0.4, 3.0, 0.1), 400.0},
        {"receding", Vec3(1e6, 0, 0), Vec3(500, 0, 0), Vec3(0, 0.3, 0), 100.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto at = [&](double t) { return Vec3(c.r0 + c.v0 * t + 0.5 * c.a * t * t); };
        const RelativeState a{at(0.0), c.v0};
        const RelativeState b{at(c.dt), Vec3(c.v0 + c.a * c.dt)};
        // A second way: dense sampling of the true path, then a fine one
        // around the best sample.
        double bestT = 0.0, best = std::numeric_limits<double>::infinity();
        for (int i = 0; i <= 100000; ++i) {
            const double t = c.dt * i / 100000.0;
            if (at(t).norm() < best) best = at(t).norm(), bestT = t;
        }
        const double t0 = std::max(0.0, bestT - c.dt / 1e5), t1 = std::min(c.dt, bestT + c.dt / 1e5);
        for (int i = 0; i <= 10000; ++i) {
            const double t = t0 + (t1 - t0) * i / 10000.0;
            if (at(t).norm() < best) best = at(t).norm(), bestT = t;
        }
        const auto [d, tau] = leastDistanceOverFrame(a, b, c.dt);
        EXPECT_NEAR(d, best, 1e-3);
        EXPECT_NEAR(tau, bestT, 1e-3);
    }
}

// After cutoff (the run starts complete), the Moon fixed at the origin and
// the stage on a straight line passing it at 2,000 km at T+50 s; frames of
// 6 s straddle that moment.
TEST(MoonApproach, RefinedMinimumAndHonestFlags) {
    MissionRecorder rec(kMu, 6.371e6, 1.738e6);
    const Vec3 vel(1000, 0, 0);
    auto pos = [](double t) { return Vec3(1000.0 * (t - 50.0), 2e6, 0.0); };
    rec.start(sampleAt(0.0, 0.0, pos(0.0), vel, Phase::Complete));
    StageSample last;
    for (double t = 1.0; t <= 200.0; t += 6.0) {
        last = sampleAt(t, t == 1.0 ? 1.0 : 6.0, pos(t), vel, Phase::Complete);
        rec.frame(last);
    }
    rec.finish(last, Orbit{}, "test");
    const auto moon = rec.report("s", "Karvo", 0.0, 0)["moon"];
    ASSERT_TRUE(moon.is_object());
    EXPECT_NEAR(moon["closest_distance_m"].get<double>(), 2e6, 1e-3);
    EXPECT_NEAR(moon["closest_altitude_m"].get<double>(), 2e6 - 1.738e6, 1e-3);
    EXPECT_NEAR(moon["t_s"].get<double>(), 50.0, 1e-3);
    EXPECT_TRUE(moon["approached"].get<bool>());
    EXPECT_TRUE(moon["passed"].get<bool>());

    // Moving away from the first sample on: the least distance is that of
    // the first sample after cutoff, and it is neither an approach nor a pass.
    MissionRecorder away(kMu, 6.371e6, 1.738e6);
    auto out = [](double t) { return Vec3(3e8 + 900.0 * t, 0.0, 0.0); };
    const Vec3 v(900, 0, 0);
    away.start(sampleAt(0.0, 0.0, out(0.0), v, Phase::Complete));
    for (double t = 10.0; t <= 1000.0; t += 10.0) {
        last = sampleAt(t, 10.0, out(t), v, Phase::Complete);
        away.frame(last);
    }
    away.finish(last, Orbit{}, "test");
    const auto m2 = away.report("s", "Karvo", 0.0, 0)["moon"];
    EXPECT_NEAR(m2["closest_distance_m"].get<double>(), 3e8 + 9000.0, 1e-6);
    EXPECT_FALSE(m2["approached"].get<bool>());
    EXPECT_FALSE(m2["passed"].get<bool>());
}

// The plan is made in the very step in which the countdown (already below
// 60 s) hands over to the ignition sequence: that step's length was taken
// off timeToIgnition and belongs back to the plan.
TEST(PlanRecord, HandOverFrameAndPropellantCheck) {
    MissionRecorder rec(kMu, 6.371e6, 1.738e6);
    StageSample s0 = sampleAt(0.0, 0.0, Vec3(6.6e6, 0, 0), Vec3(0, 0, 7700), Phase::Free);
    s0.block.stateFlags = 1u << flag::planPending;
    s0.mainPropellant = 1500.0;
    rec.start(s0);
    StageSample s1 = s0;
    s1.t = 0.02;
    s1.dt = 0.02;
    s1.phase = Phase::Ignition;
    s1.block.stateFlags = 1u << flag::ignitionSequence;
    s1.block.timeToIgnition = 59.99;
    s1.block.burnDuration = 100.0;
    s1.block.cutoffApoapsis = 4e8;
    s1.mainFullFlow = 20.0;  // kg/s at full level
    rec.frame(s1);
    rec.finish(s1, Orbit{}, "test");
    const auto plan = rec.report("s", "Karvo", 0.0, 1)["plan"];
    EXPECT_NEAR(plan["timeToIgnition_s"].get<double>(), 60.01, 1e-12);
    EXPECT_NEAR(plan["planned_ignition_s"].get<double>(), 60.03, 1e-12);
    EXPECT_DOUBLE_EQ(plan["propellant_needed_kg"].get<double>(), 2000.0);  // 100 s x 20 kg/s
    EXPECT_DOUBLE_EQ(plan["propellant_available_kg"].get<double>(), 1500.0);
    EXPECT_FALSE(plan["propellant_sufficient"].get<bool>());
}

}  // namespace
}  // namespace karvo::runner
