// The runner's readings of the stage (its saved block, phase, attitude
// errors, deflections), the burn arithmetic of the report, the debug-line
// filter of the timeline and the telemetry rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "VesselAPI.h"
#include "karvo/StageMessages.h"
#include "karvohost/Scenario.h"
#include "karvohost/VesselMessages.h"
#include "karvohost/World.h"
#include "observation/DeflectionPeaks.h"
#include "observation/MissionRecorder.h"
#include "observation/StageProbe.h"
#include "observation/Telemetry.h"
#include "observation/Verdicts.h"
#include "outputs/Console.h"

namespace karvo::runner {
namespace {

constexpr double kDeg = M_PI / 180.0;

TEST(StageBlock, ReadsFlagsPlanTargetAndNamesAsTheStageWritesThem) {
    // Flags 1 (countdownActive), 6 (focusToPayload) and 13 (showCountdown):
    // 2 + 64 + 8192 = 8258.
    const StageBlock b = parseStageBlock({
        "  STATUS Orbiting Earth",
        "  RPOS 4501632.55 -1050122.1 4670194.9",
        "  ------",
        "  BOZ Karvo-BOZ",
        "  PAYLOAD Payload",
        "  APOINT 0.0 0.0 -1.0",
        "  STATEFLAGS 8258",
        "  NAVTIMES 215.2 0.0 0.0",
        "  NAVRADS 236.7 399133200.0 379176540.0",
    });
    EXPECT_TRUE(b.hasStateFlags);
    EXPECT_TRUE(b.flag(flag::countdownActive));
    EXPECT_TRUE(b.flag(flag::focusToPayload));
    EXPECT_TRUE(b.flag(flag::showCountdown));
    EXPECT_FALSE(b.flag(flag::planPending));
    EXPECT_DOUBLE_EQ(b.timeToIgnition, 215.2);
    EXPECT_DOUBLE_EQ(b.burnDuration, 236.7);
    EXPECT_DOUBLE_EQ(b.cutoffApoapsis, 399133200.0);
    EXPECT_DOUBLE_EQ(b.throttleDownApoapsis, 379176540.0);
    EXPECT_EQ(b.boz, "Karvo-BOZ");
    EXPECT_EQ(b.payload, "Payload");
    EXPECT_FALSE(b.molniyaTarget);
    EXPECT_EQ(phaseOf(b, false), Phase::Countdown);

    // Keys in any case; TARGET only in capitals, as the stage compares it.
    const StageBlock c = parseStageBlock({"stateflags 33", "TARGET MOLNIYA"});  // bits 0 and 5
    EXPECT_TRUE(c.flag(flag::planPending));
    EXPECT_TRUE(c.flag(flag::missionComplete));
    EXPECT_TRUE(c.molniyaTarget);
    EXPECT_FALSE(parseStageBlock({"  TARGET molniya"}).molniyaTarget);
    EXPECT_DOUBLE_EQ(c.cutoffApoapsis, 0.0);  // no NAVRADS: the plan is not made
}

// The flags the stage answers through its generic callback are those its
// saved block carries, frame by frame across the release and the plan; the
// probe's sample (which reads the block only when they change) agrees with
// the block read whole, and so does a sample kept from frame to frame
// (sampleInto, which copies the block only when read anew), whose angles and
// orbit shape of the frame before go back to 0. Other messages, another prm, no context, and a
// vessel of another module are not answered, and the context is left alone.
TEST(StageMessages, FlagsAnsweredAreThoseOfTheSavedBlock) {
    host::WorldOptions wo;
    wo.addonRoot = KARVO_TEST_ADDON_DIR;
    host::World world(wo);
    world.makeActive();
    host::loadScenario(world, std::filesystem::path(KARVO_TEST_ADDON_DIR) / "Scenarios" / "Karvo-Lunar.scn");
    StageProbe probe(world);
    host::Vessel& stage = probe.stage();
    constexpr int kMessage = VMSG_USER + kStageFlagsMessage;
    std::uint32_t before = 0;
    std::vector<std::uint32_t> seen;
    StageSample kept;
    for (int frame = 0; frame < 700; ++frame) {
        if (frame > 0) world.step();
        std::uint32_t flags = 0xFFFFFFFFu;
        ASSERT_EQ(host::sendGenericMessage(stage, kMessage, kStageFlagsMessage, &flags), 1);
        const StageBlock block = parseStageBlock(host::saveVesselState(stage));
        ASSERT_TRUE(block.hasStateFlags);
        ASSERT_EQ(flags, block.stateFlags) << "frame " << frame;
        const StageSample s = probe.sample(false);
        EXPECT_EQ(s.block.stateFlags, block.stateFlags) << "frame " << frame;
        EXPECT_EQ(s.block.cutoffApoapsis, block.cutoffApoapsis) << "frame " << frame;
        EXPECT_EQ(s.phase, phaseOf(block, stage.parent() != nullptr)) << "frame " << frame;
        if (frame % 2 == 1) probe.addDetails(kept);  // as a frame that read them
        probe.sampleInto(kept);
        EXPECT_EQ(kept.block.stateFlags, block.stateFlags) << "frame " << frame;
        EXPECT_EQ(kept.block.timeToIgnition, s.block.timeToIgnition) << "frame " << frame;
        EXPECT_EQ(kept.block.cutoffApoapsis, block.cutoffApoapsis) << "frame " << frame;
        EXPECT_EQ(kept.block.boz, block.boz) << "frame " << frame;
        EXPECT_EQ(kept.block.payload, block.payload) << "frame " << frame;
        EXPECT_EQ(kept.phase, s.phase) << "frame " << frame;
        EXPECT_EQ(kept.pos, s.pos) << "frame " << frame;
        EXPECT_EQ(kept.mainLevel, s.mainLevel) << "frame " << frame;
        EXPECT_FALSE(kept.detailed || kept.hasAngles) << "frame " << frame;
        EXPECT_EQ(kept.apoapsis, 0.0) << "frame " << frame;
        EXPECT_EQ(kept.bank, 0.0) << "frame " << frame;
        if (frame == 0 || flags != before) seen.push_back(flags);
        before = flags;
    }
    // The release and the plan happened: the flags changed at least once
    // (plan pending went out).
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(seen.front() & (1u << flag::planPending));
    EXPECT_FALSE(seen.back() & (1u << flag::planPending));

    std::uint32_t untouched = 12345u;
    EXPECT_EQ(host::sendGenericMessage(stage, kMessage, kStageFlagsMessage + 1, &untouched), 0);
    EXPECT_EQ(host::sendGenericMessage(stage, kMessage + 1, kStageFlagsMessage, &untouched), 0);
    EXPECT_EQ(host::sendGenericMessage(stage, VMSG_LUAINTERPRETER, 0, &untouched), 0);
    EXPECT_EQ(host::sendGenericMessage(stage, kMessage, kStageFlagsMessage, nullptr), 0);
    EXPECT_EQ(untouched, 12345u);
    for (const auto& v : world.vessels())
        if (v.get() != &stage) {
            EXPECT_EQ(host::sendGenericMessage(*v, kMessage, kStageFlagsMessage, &untouched), 0) << v->name();
        }
    EXPECT_EQ(untouched, 12345u);
}

// The verdicts in the report's order (by name) whatever order they were
// decided in; failed ones are those judged false only; a verdict not observed
// is listed once, in the order found, and not judged.
TEST(Verdicts, FailedByNameAndNotObservedInTheOrderFound) {
    Verdicts v;
    v.decide("cut_by_apoapsis_rule", false);
    v.decide("apoapsis_at_cutoff_within_0_5_percent", true);
    v.decide("attitude_errors_below_2_deg", false);
    v.decide("molniya_apoapsis_within_0_5_percent", std::nullopt);
    v.notObserved("cut_by_apoapsis_rule");
    v.notObserved("apoapsis_at_cutoff_within_0_5_percent");
    v.notObserved("cut_by_apoapsis_rule");
    std::vector<std::string> names;
    for (const Verdict& x : v.all()) names.push_back(x.name);
    EXPECT_EQ(names, (std::vector<std::string>{"apoapsis_at_cutoff_within_0_5_percent", "attitude_errors_below_2_deg",
                                               "cut_by_apoapsis_rule", "molniya_apoapsis_within_0_5_percent"}));
    EXPECT_EQ(v.failed(), std::vector<std::string>{"attitude_errors_below_2_deg"});
    EXPECT_EQ(v.unobserved(),
              (std::vector<std::string>{"cut_by_apoapsis_rule", "apoapsis_at_cutoff_within_0_5_percent"}));
    EXPECT_FALSE(v.all()[2].observed);
    EXPECT_FALSE(v.all()[2].holds.has_value());
    EXPECT_TRUE(v.all()[3].observed);  // does not apply: judged as null, but seen
}

TEST(StageBlock, PhaseFollowsTheMostAdvancedFlag) {
    struct Case {
        std::uint32_t flags;
        bool onCarrier;
        Phase phase;
    };
    const Case cases[] = {
        {1u << 0, true, Phase::Carrier},  // plan pending on the carrier
        {1u << 0, false, Phase::Free},    // released, plan not yet made
        {1u << 1, false, Phase::Countdown},
        {(1u << 1) | (1u << 3), false, Phase::Ignition},  // the sequence wins over the countdown
        {(1u << 3) | (1u << 4), false, Phase::Burn},
        {(1u << 4) | (1u << 5), false, Phase::Complete},
        {1u << 5, true, Phase::Complete},
    };
    for (const Case& c : cases) {
        StageBlock b;
        b.stateFlags = c.flags;
        EXPECT_EQ(phaseOf(b, c.onCarrier), c.phase) << c.flags;
    }
}

TEST(StageAttitude, ErrorsAgainstProgradeAsTheStageDefinesThem) {
    // Vessel axes in global coordinates (columns of R): x -> +y, y -> +z,
    // z -> +x, a proper rotation (det 1).
    host::Mat3 R;
    R << 0, 0, 1,  //
        1, 0, 0,   //
        0, 1, 0;
    // Velocity along the nose (global +x): no pitch or yaw error.
    AttitudeErrors e = progradeErrors(R, host::Vec3(7800, 0, 0), 90 * kDeg);
    EXPECT_NEAR(e.pitch, 0.0, 1e-12);
    EXPECT_NEAR(e.yaw, 0.0, 1e-12);
    EXPECT_NEAR(e.bank, 0.0, 1e-12);
    // 5 deg towards global +z, which is the vessel's +y: u.y = sin 5 deg, the
    // pitch error -asin(u.y) = -5 deg.
    e = progradeErrors(R, 7800 * host::Vec3(std::cos(5 * kDeg), 0, std::sin(5 * kDeg)), 90 * kDeg);
    EXPECT_NEAR(e.pitch, -5.0, 1e-9);
    EXPECT_NEAR(e.yaw, 0.0, 1e-9);
    // 3 deg towards global +y, the vessel's +x: yaw error -3 deg.
    e = progradeErrors(R, 7800 * host::Vec3(std::cos(3 * kDeg), std::sin(3 * kDeg), 0), 90 * kDeg);
    EXPECT_NEAR(e.yaw, -3.0, 1e-9);
    EXPECT_NEAR(e.pitch, 0.0, 1e-9);

    // Bank error = bank - 90 deg, below -180 moved up by 360.
    const struct { double bank, error; } banks[] = {{90, 0}, {0, -90}, {-90, -180}, {-91, 179}, {180, 90}, {-180, 90}};
    for (const auto& b : banks)
        EXPECT_NEAR(progradeErrors(host::Mat3::Identity(), host::Vec3(0, 0, 1), b.bank * kDeg).bank, b.error, 1e-9)
            << b.bank;
}

TEST(StageAttitude, DeflectionsReadBackFromThrustDirections) {
    // The stage points its engine along (sin b cos a, sin a cos b, cos a cos b)
    // for pitch a and yaw b, and the +x vernier along (0, sin c, cos c).
    const double a = 3 * kDeg, b = -2 * kDeg, c = 20 * kDeg;
    const host::Vec3 engine(std::sin(b) * std::cos(a), std::sin(a) * std::cos(b), std::cos(a) * std::cos(b));
    const Deflections d = deflectionsFrom(engine, host::Vec3(0, std::sin(c), std::cos(c)));
    EXPECT_NEAR(d.pitch, 3.0, 1e-12);
    EXPECT_NEAR(d.yaw, -2.0, 1e-12);
    EXPECT_NEAR(d.bank, 20.0, 1e-12);
}

// The burn's deflection maxima against a plain pass over every frame:
// |atan2(y, z)| in degrees, the largest of all.
double fullPassPeak(const std::vector<std::array<double, 2>>& pairs) {
    double peak = 0.0;
    for (const auto& [y, z] : pairs) peak = std::max(peak, std::abs(std::atan2(y, z) * (180.0 / M_PI)));
    return peak;
}

TEST(StageAttitude, DeflectionPeaksEqualAFullPassToTheBit) {
    struct Case {
        const char* what;
        std::vector<std::array<double, 2>> pairs;
    };
    const double ulp = std::nextafter(1.0, 2.0) - 1.0;
    const std::vector<Case> cases = {
        {"nothing offered", {}},
        {"rising, falling, rising past the first peak", {{0.01, 1}, {0.05, 1}, {0.03, 1}, {-0.06, 1}, {0.02, 1}}},
        {"the same quotient from other magnitudes", {{0.1, 2}, {0.05, 1}, {-0.2, 4}}},
        {"quotients an ulp apart, after the larger",
         {{0.05 * (1 + 2 * ulp), 1}, {0.05, 1}, {0.05 * (1 + ulp), 1}, {0.05 * (1 + 3 * ulp), 1}}},
        {"past 90 deg (z <= 0) after a large quotient", {{5, 1}, {1, 0}, {1, -0.5}, {-0.3, -1}, {4, 1}}},
        {"zero, negative zero, and z a denormal", {{0, 1}, {-0.0, 1}, {1e-300, 1e-310}, {2, 1}}},
        {"a NaN does not raise the maximum", {{0.02, 1}, {NAN, 1}, {0.01, NAN}, {0.015, 1}}},
    };
    for (const Case& c : cases) {
        PeakAtan2Deg peak;
        for (const auto& [y, z] : c.pairs) peak.offer(y, z);
        EXPECT_EQ(peak.peak(), fullPassPeak(c.pairs)) << c.what;
    }

    // A burn's worth of gimbal wander: angles of a few degrees, each axis
    // drifting and jittering, as the autopilot swings the engine.
    std::mt19937_64 rng(7);
    std::normal_distribution<double> jitter(0.0, 0.02);
    DeflectionPeaks peaks;
    std::vector<std::array<double, 2>> pitch, yaw, bank;
    double a = 0.0, b = 0.0, c = 0.0;  // deg
    for (int frame = 0; frame < 20000; ++frame) {
        a += jitter(rng) + 0.0004 * std::sin(frame * 1e-3);
        b += jitter(rng);
        c = 10.0 * std::sin(frame * 7e-4) + jitter(rng);
        const double ar = a * kDeg, br = b * kDeg, cr = c * kDeg;
        const host::Vec3 engine(std::sin(br) * std::cos(ar), std::sin(ar) * std::cos(br), std::cos(ar) * std::cos(br));
        const host::Vec3 vernier(0, std::sin(cr), std::cos(cr));
        peaks.offer(engine, vernier);
        pitch.push_back({engine.y(), engine.z()});
        yaw.push_back({engine.x(), engine.z()});
        bank.push_back({vernier.y(), vernier.z()});
    }
    EXPECT_EQ(peaks.peaks().pitch, fullPassPeak(pitch));
    EXPECT_EQ(peaks.peaks().yaw, fullPassPeak(yaw));
    EXPECT_EQ(peaks.peaks().bank, fullPassPeak(bank));
    EXPECT_NEAR(peaks.peaks().bank, 10.0, 0.2);  // the bank's swing of 10 deg
}

TEST(BurnArithmetic, HohmannAndEquivalentSpeedGain) {
    // From a 200 km circular orbit (r0 = 6571 km) to an apoapsis of
    // 42164 km, mu = 3.986e14: circular speed sqrt(mu/r0) = 7788.5 m/s,
    // transfer periapsis speed sqrt(2 mu ra / (r0 (r0 + ra))) = 10245.2 m/s,
    // gain 2456.7 m/s.
    const double mu = 3.986e14, r0 = 6.571e6, ra = 4.2164e7;
    EXPECT_NEAR(hohmannSpeedGain(mu, r0, r0, ra), 2456.67, 0.01);
    // The same orbit change as energies (-mu/2a): -mu/(2 r0) to -mu/(r0 + ra).
    EXPECT_NEAR(equivalentSpeedGain(mu, r0, -mu / (2 * r0), -mu / (r0 + ra)), 2456.67, 0.01);
}

TEST(DebugLine, OneLinePerCountdown) {
    DebugLineFilter f;
    struct Step {
        const char* text;
        bool printed;
    };
    const Step steps[] = {
        {"", false},                          // nothing written yet
        {"Burn countdown: T-1234 s", true},   // first of its kind
        {"Burn countdown: T-1234 s", false},  // the same again
        {"Burn countdown: T-1233 s", false},  // runs on
        {"Burn countdown: T-60 s", false},
        {"Burn countdown: T-90 s", true},  // turns back: a countdown of its own
        {"Burn countdown: T-89 s", false},
        {"Burn countdown: T-0 s", false},
        {"Burn countdown: T3 s", false},     // on through zero
        {"Cutoff countdown: T-50 s", true},  // other text
        {"Cutoff countdown: T-49 s", false},
        {"Ullage 5 s", true},  // a count that falls (its first change sets the course)...
        {"Ullage 4 s", false},
        {"Ullage 9 s", true},  // ...and one that turns back
        {"", true},            // cleared, reported once
        {"", false},
        {"Ullage 9 s", true},  // the text from before the clearing
        {"Ullage 9 s", false},
    };
    for (const Step& s : steps) EXPECT_EQ(f.update(s.text).has_value(), s.printed) << s.text;
}

TEST(Telemetry, RowsAtTheChosenRateWithAHeader) {
    const std::string path = ::testing::TempDir() + "karvo_runner_telemetry.csv";
    std::filesystem::remove(path);
    {
        TelemetryWriter w(path, 2.0, 6.371e6);  // 2 Hz: a row every 0.5 s
        StageSample s;
        for (int i = 0; i <= 100; ++i) {  // 0 to 2 s in 0.02 s frames
            s.t = 0.02 * i;
            w.offer(s);
        }
        w.offer(s, true);        // the last frame (2.0 s) was written already
        EXPECT_EQ(w.rows(), 5);  // 0, 0.5, 1.0, 1.5, 2.0 s
        EXPECT_FALSE(std::filesystem::exists(path));  // the file appears whole, once closed
        w.close();
    }
    std::ifstream in(path);
    std::string header, row;
    std::getline(in, header);
    EXPECT_EQ(header, TelemetryWriter::header());
    std::getline(in, row);
    EXPECT_EQ(row.substr(0, 14), "0.000,carrier,");
    EXPECT_THROW(TelemetryWriter("/nonexistent/dir/t.csv", 1.0, 6.371e6), std::runtime_error);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace karvo::runner
