// Closed loop: the stage's engine-gimbal autopilot holding prograde during a
// full-thrust burn, with the real module library in the host world. The
// stage starts in its countdown (T-65 s); the host's prograde hold turns it
// with the BOZ's attitude thrusters until the jettison, after which only the
// gimbal and the vernier tilt steer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "TestWorld.h"

namespace {

using karvo::test::TestWorld;
namespace host = karvo::host;

constexpr double kDeg = M_PI / 180.0;

// Countdown at 65 s (STATEFLAGS: countdownActive 2 + focusToPayload 64 +
// showCountdown 8192), a plan with a far cutoff so that the full-thrust phase
// runs until the throttle-down. 200 km circular orbit.
std::string CountdownScenario() {
    std::vector<std::string> stage = karvo::test::circularOrbitLines(6578000.0);
    stage.insert(stage.end(), {"PRPLEVEL 0:1.0", "------", "BOZ B", "PAYLOAD P", "STATEFLAGS 8258",
                               "NAVTIMES 65 0 0", "NAVRADS 235 400000000 380000000"});
    return karvo::test::makeScenario({{"K", "Karvo", stage},
                                      {"B", "BOZ", karvo::test::circularOrbitLines(6578000.0)},
                                      {"P", "Payload", karvo::test::circularOrbitLines(6578000.0)}},
                                     51544.5, "K");
}

struct Sample {
    double pitch, yaw, bank;           // errors against the prograde reference, deg
    double dPitch, dYaw, dBank;        // deflections read back from the thrust directions, deg
};

// Errors as the autopilot defines them, computed here from the host's state:
// u = R^T v (v relative to the Earth), pitch = -asin(u_y/|u|), yaw =
// -asin(u_x/|u|), bank error = bank - 90 deg moved into [-180, 180).
Sample Measure(TestWorld& tw) {
    host::Vessel& hv = tw.vessel("K");
    VESSEL& k = tw.iface("K");
    VECTOR3 vr;
    k.GetRelativeVel(oapiGetGbodyByName("earth"), vr);
    const host::Vec3 u = hv.R.transpose() * host::toVec(vr);
    Sample s{};
    s.pitch = -std::asin(u.y() / u.norm()) / kDeg;
    s.yaw = -std::asin(u.x() / u.norm()) / kDeg;
    s.bank = k.GetBank() / kDeg - 90.0;
    if (s.bank < -180.0) s.bank += 360.0;
    const host::Vec3 m = hv.thrusters.at(0)->dir, p = hv.thrusters.at(1)->dir;
    s.dPitch = std::atan2(m.y(), m.z()) / kDeg;
    s.dYaw = std::atan2(m.x(), m.z()) / kDeg;
    s.dBank = std::atan2(p.y(), p.z()) / kDeg;
    return s;
}

bool Settled(const Sample& s) { return std::fabs(s.pitch) < 1.0 && std::fabs(s.yaw) < 1.0 && std::fabs(s.bank) < 2.0; }

struct BurnRecord {
    double fullThrust = 0;     // s of full thrust observed
    double settlingTime = -1;  // s from the start of full thrust to the last unsettled sample
    Sample worstAfterSettling{};
    Sample maxDeflection{};
    Sample first{};
};

// Flies from the countdown to the end of the full-thrust phase. kick, if
// given, disturbs the stage in the first full-thrust frame.
template <typename Kick>
BurnRecord FlyBurn(TestWorld& tw, Kick kick) {
    host::Vessel& hv = tw.vessel("K");
    auto fullThrust = [&] { return hv.thrusters.at(0)->level == 1.0; };
    EXPECT_TRUE(tw.stepUntil(fullThrust, 200.0)) << "no full thrust";
    kick(hv);
    BurnRecord rec;
    rec.first = Measure(tw);
    const double start = tw->simTime();
    double lastUnsettled = 0.0;
    while (fullThrust() && tw->simTime() - start < 400.0) {
        tw.step();
        const Sample s = Measure(tw);
        const double t = tw->simTime() - start;
        if (!Settled(s)) lastUnsettled = t;
        rec.maxDeflection.dPitch = std::max(rec.maxDeflection.dPitch, std::fabs(s.dPitch));
        rec.maxDeflection.dYaw = std::max(rec.maxDeflection.dYaw, std::fabs(s.dYaw));
        rec.maxDeflection.dBank = std::max(rec.maxDeflection.dBank, std::fabs(s.dBank));
        rec.fullThrust = t;
    }
    rec.settlingTime = lastUnsettled;
    // Worst errors over the second half of the full-thrust phase.
    return rec;
}

void Report(const char* what, const BurnRecord& r) {
    std::printf("%s: full thrust %.1f s, settled after %.2f s, max deflections %.3f / %.3f / %.3f deg\n", what,
                r.fullThrust, r.settlingTime, r.maxDeflection.dPitch, r.maxDeflection.dYaw, r.maxDeflection.dBank);
}

void ExpectWithinLimits(const BurnRecord& r) {
    EXPECT_LE(r.maxDeflection.dPitch, 5.0 + 1e-9);
    EXPECT_LE(r.maxDeflection.dYaw, 5.0 + 1e-9);
    EXPECT_LE(r.maxDeflection.dBank, 45.0 + 1e-9);
}

TEST(ClosedLoopAttitude, NominalBurnHoldsPrograde) {
    TestWorld tw;
    tw.load(CountdownScenario());
    const BurnRecord r = FlyBurn(tw, [](host::Vessel&) {});
    Report("nominal", r);
    // A lunar burn of this stack runs at full thrust for well over 100 s.
    EXPECT_GT(r.fullThrust, 100.0);
    EXPECT_LT(r.settlingTime, 30.0);
    ExpectWithinLimits(r);
}

TEST(ClosedLoopAttitude, RecoversFromADisturbanceUnderFullThrust) {
    TestWorld tw;
    tw.load(CountdownScenario());
    // In the first full-thrust frame: the nose turned 6 deg off in pitch and
    // in yaw, 30 deg of roll, and rates of 2, -2 and 5 deg/s.
    auto kick = [](host::Vessel& hv) {
        const host::Mat3 turn = (Eigen::AngleAxisd(6 * kDeg, host::Vec3::UnitX()) *
                                 Eigen::AngleAxisd(-6 * kDeg, host::Vec3::UnitY()) *
                                 Eigen::AngleAxisd(30 * kDeg, host::Vec3::UnitZ()))
                                    .toRotationMatrix();
        hv.R = hv.R * turn;
        hv.omega = host::Vec3(2 * kDeg, -2 * kDeg, 5 * kDeg);
    };
    const BurnRecord r = FlyBurn(tw, kick);
    Report("disturbed", r);
    std::printf("disturbed: first errors %.2f / %.2f / %.2f deg\n", r.first.pitch, r.first.yaw, r.first.bank);
    EXPECT_GT(std::max(std::fabs(r.first.pitch), std::fabs(r.first.yaw)), 5.0);  // the kick took
    EXPECT_LT(r.settlingTime, 60.0);
    EXPECT_LT(r.settlingTime, r.fullThrust - 30.0);  // and it stays settled
    ExpectWithinLimits(r);
}

}  // namespace
