// Closed loop: the stage's engine-gimbal autopilot holding prograde during a
// full-thrust burn, with the real module library in the host world. The
// stage starts 8 s before the BOZ jettison of its ignition sequence, with
// prograde hold on; during the burn only the main-engine gimbal and the
// vernier tilt steer (the burn-time attitude thrusters are not there).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "TestWorld.h"
#include "WritableText.h"

namespace {

using karvo::test::TestWorld;
namespace host = karvo::host;

constexpr double kDeg = M_PI / 180.0;

// Ignition sequence at -8 s (STATEFLAGS: progradeHold 4 + ignitionSequence 8
// + focusToPayload 64 + ullageStarted 128 + showCountdown 8192), a plan with
// a far cutoff, the payload on top and no BOZ (it would be gone at 0 s
// anyway; a tumbling jettisoned BOZ only costs the host time). 200 km
// circular orbit; AROT 0 0 0 puts +z along the velocity (0, 0, v) and +x
// radially out (r, 0, 0): the prograde reference, bank 90.
std::string IgnitionScenario() {
    std::vector<std::string> stage = karvo::test::circularOrbitLines(6578000.0);
    stage.insert(stage.end(), {"PRPLEVEL 0:1.0", "------", "PAYLOAD P", "STATEFLAGS 8396", "NAVTIMES 0 -8 0",
                               "NAVRADS 235 400000000 380000000"});
    return karvo::test::makeScenario(
        {{"K", "Karvo", stage}, {"P", "Karvo/Payload", karvo::test::circularOrbitLines(6578000.0)}}, 51544.5, "K");
}

struct Sample {
    double pitch, yaw, bank;     // errors against the prograde reference, deg
    double dPitch, dYaw, dBank;  // deflections read back from the thrust directions, deg
};

// Errors as the autopilot defines them, computed here from the host's state:
// u = R^T v (v relative to the Earth), pitch = -asin(u_y/|u|), yaw =
// -asin(u_x/|u|), bank error = bank - 90 deg moved into [-180, 180).
Sample Measure(TestWorld& tw) {
    host::Vessel& hv = tw.vessel("K");
    VESSEL& k = tw.iface("K");
    VECTOR3 vr;
    k.GetRelativeVel(oapiGetGbodyByName(karvo::test::Text("earth")), vr);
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
    double fullThrust = 0;     // s of full thrust flown
    double settlingTime = -1;  // s from the start of full thrust to the last unsettled sample
    Sample worstLastHalf{};    // largest error magnitudes over the second half
    Sample maxDeflection{};    // largest deflection magnitudes
    Sample first{};
};

// Flies to full thrust, then `seconds` of it (or until it ends). kick
// disturbs the stage in the first full-thrust frame.
template <typename Kick>
BurnRecord FlyBurn(TestWorld& tw, double seconds, Kick kick) {
    host::Vessel& hv = tw.vessel("K");
    // Mesh animation costs the host time and plays no part in the flight.
    tw->destroyVisual(hv);
    auto fullThrust = [&] { return hv.thrusters.at(0)->level == 1.0; };
    EXPECT_TRUE(tw.stepUntil(fullThrust, 20.0)) << "no full thrust";
    kick(hv);
    BurnRecord rec;
    rec.first = Measure(tw);
    const double start = tw->simTime();
    while (fullThrust() && tw->simTime() - start < seconds) {
        tw.step();
        const Sample s = Measure(tw);
        const double t = tw->simTime() - start;
        if (!Settled(s)) rec.settlingTime = t;
        if (t > seconds / 2) {
            rec.worstLastHalf.pitch = std::max(rec.worstLastHalf.pitch, std::fabs(s.pitch));
            rec.worstLastHalf.yaw = std::max(rec.worstLastHalf.yaw, std::fabs(s.yaw));
            rec.worstLastHalf.bank = std::max(rec.worstLastHalf.bank, std::fabs(s.bank));
        }
        rec.maxDeflection.dPitch = std::max(rec.maxDeflection.dPitch, std::fabs(s.dPitch));
        rec.maxDeflection.dYaw = std::max(rec.maxDeflection.dYaw, std::fabs(s.dYaw));
        rec.maxDeflection.dBank = std::max(rec.maxDeflection.dBank, std::fabs(s.dBank));
        rec.fullThrust = t;
    }
    if (rec.settlingTime < 0) rec.settlingTime = 0;
    return rec;
}

void Report(const char* what, const BurnRecord& r) {
    std::printf(
        "%s: first errors %.2f / %.2f / %.2f deg; %.1f s of full thrust, settled after %.2f s; "
        "residual (2nd half) %.3f / %.3f / %.3f deg; max deflections %.3f / %.3f / %.3f deg\n",
        what, r.first.pitch, r.first.yaw, r.first.bank, r.fullThrust, r.settlingTime, r.worstLastHalf.pitch,
        r.worstLastHalf.yaw, r.worstLastHalf.bank, r.maxDeflection.dPitch, r.maxDeflection.dYaw, r.maxDeflection.dBank);
}

void ExpectWithinLimits(const BurnRecord& r) {
    EXPECT_LE(r.maxDeflection.dPitch, 5.0 + 1e-9);
    EXPECT_LE(r.maxDeflection.dYaw, 5.0 + 1e-9);
    EXPECT_LE(r.maxDeflection.dBank, 45.0 + 1e-9);
}

// Frames of 0.04 s (25 per second, a usual simulator rate).
constexpr double kFrame = 0.04;

TEST(ClosedLoopAttitude, NominalBurnHoldsPrograde) {
    TestWorld tw(karvo::test::addonDir(), kFrame);
    tw.load(IgnitionScenario());
    const BurnRecord r = FlyBurn(tw, 60.0, [](host::Vessel&) {});
    Report("nominal", r);
    EXPECT_NEAR(r.fullThrust, 60.0, 0.1);
    EXPECT_LT(r.settlingTime, 10.0);
    EXPECT_LT(r.worstLastHalf.pitch, 1.0);
    EXPECT_LT(r.worstLastHalf.yaw, 1.0);
    EXPECT_LT(r.worstLastHalf.bank, 2.0);
    ExpectWithinLimits(r);
}

TEST(ClosedLoopAttitude, RecoversFromADisturbanceUnderFullThrust) {
    TestWorld tw(karvo::test::addonDir(), kFrame);
    tw.load(IgnitionScenario());
    // In the first full-thrust frame: the nose turned 6 deg off in pitch and
    // in yaw, 30 deg of roll, and rates of 2, -2 and 5 deg/s.
    auto kick = [](host::Vessel& hv) {
        const host::Mat3 turn =
            (Eigen::AngleAxisd(6 * kDeg, host::Vec3::UnitX()) * Eigen::AngleAxisd(-6 * kDeg, host::Vec3::UnitY()) *
             Eigen::AngleAxisd(30 * kDeg, host::Vec3::UnitZ()))
                .toRotationMatrix();
        hv.R = hv.R * turn;
        hv.omega = host::Vec3(2 * kDeg, -2 * kDeg, 5 * kDeg);
    };
    const BurnRecord r = FlyBurn(tw, 100.0, kick);
    Report("disturbed", r);
    EXPECT_GT(std::max(std::fabs(r.first.pitch), std::fabs(r.first.yaw)), 5.0);  // the kick took
    EXPECT_NEAR(r.fullThrust, 100.0, 0.1);
    EXPECT_LT(r.settlingTime, 50.0);  // and stays settled for the last 50 s
    EXPECT_LT(r.worstLastHalf.pitch, 1.0);
    EXPECT_LT(r.worstLastHalf.yaw, 1.0);
    EXPECT_LT(r.worstLastHalf.bank, 2.0);
    ExpectWithinLimits(r);
}

}  // namespace
