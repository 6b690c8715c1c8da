// Navigation modes 1..6: firing levels for the rotation groups (types 3..8).
//
// Control law, evaluated once per frame:
//  1. Target orientation Rt (vessel -> global) from the mode's table (+z and
//     +x along V, U or N of the reference body; y = z x x). Kill rotation
//     has no target, only w = 0.
//  2. Attitude error as a rotation vector phi in the vessel frame: the body
//     rate that, held for one second, turns R into Rt (Rt = R exp(-[phi]x),
//     matching dR/dt = -R [w]x).
//  3. Commanded rate per axis: the target frame's own rate (feed-forward,
//     numerically from the state one second ahead under gravity) plus
//     sign(phi) * min(K |phi|, sqrt(a |phi|), wMax): proportional near the
//     target, the braking curve of half the available acceleration a further
//     out, and a rate limit.
//  4. Desired angular acceleration: reach the commanded rate in one frame
//     (levels are constant over the frame, so this is dead-beat as long as
//     it does not saturate), plus the gyroscopic term of Euler's equations.
//  5. Allocation: levels u_k in [0, 1] of the six rotation types minimising
//     |sum u_k b_k - alpha|, b_k the angular acceleration of type k at full
//     level (all groups of that type together: torque F x r of every member,
//     divided by m * PMI). Solved by projected Gauss-Seidel; the bank groups'
//     pitch and yaw side effects are thereby compensated by the pitch and yaw
//     groups.
//  6. Deadband: inside both an attitude and a rate deadband nothing fires.
// The levels are added to the members' overrides.
#include "karvohost/NavAutopilot.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "karvohost/Ephemeris.h"
#include "karvohost/World.h"
#include "karvohost/physics/NavMath.h"
#include "VesselAPI.h"

namespace karvo::host {
namespace {

constexpr double kKillRotationLimit = 1e-5;  // rad/s
constexpr double kGain = 0.5;                // 1/s, attitude loop
constexpr double kRateLimit = 0.05;          // rad/s
constexpr double kAttitudeDeadband = 1e-4;   // rad
constexpr double kRateDeadband = 2e-5;       // rad/s
constexpr double kBrakingShare = 0.5;        // share of the acceleration used to brake
constexpr double kFeedForwardStep = 1.0;     // s

const Body& referenceBody(World& world, const Vessel& v) {
    if (v.gravityRef != nullptr && v.gravityRef->kind() == Object::Kind::Body) {
        return static_cast<const Body&>(*v.gravityRef);
    }
    return world.earth();
}

}  // namespace

void applyNavModes(World& world, Vessel& v, double dt) {
    int mode = 0;
    if (v.navmode[NAVMODE_KILLROT]) {
        mode = NAVMODE_KILLROT;
    } else {
        for (int m = NAVMODE_HLEVEL; m <= NAVMODE_ANTINORMAL; ++m) {
            if (v.navmode[static_cast<std::size_t>(m)]) {
                mode = m;
                break;
            }
        }
    }
    if (mode == 0) return;

    if (mode == NAVMODE_KILLROT && v.omega.norm() < kKillRotationLimit) {
        // Through the interface, so that the module hears of it.
        if (v.iface != nullptr) {
            v.iface->DeactivateNavmode(NAVMODE_KILLROT);
        } else {
            v.navmode[NAVMODE_KILLROT] = false;
        }
        return;
    }

    // Angular acceleration of each rotation type at full level.
    const double mass = std::max(v.mass(), 1e-3);
    const Vec3 pmi = v.pmi.cwiseMax(Vec3::Constant(1e-6));
    physics::RotationAuthority auth;
    for (const auto& g : v.groups) {
        const int type = g->type;
        if (type < THGROUP_ATT_PITCHUP || type > THGROUP_ATT_BANKRIGHT) continue;
        for (const Thruster* th : g->members) {
            if (th == nullptr || !th->canFire()) continue;
            const Vec3 F = th->maxThrust * th->dir;
            auth.accel[static_cast<std::size_t>(type - THGROUP_ATT_PITCHUP)] += F.cross(th->pos) / mass;
            auth.present = true;
        }
    }
    if (!auth.present) return;
    for (auto& b : auth.accel) b = b.cwiseQuotient(pmi);

    Vec3 wCmd = Vec3::Zero();
    if (mode != NAVMODE_KILLROT) {
        const Body& ref = referenceBody(world, v);
        const Vec3 r = v.pos - ref.pos;
        const Vec3 vel = v.vel - ref.vel;
        const double mu = constants::G * ref.mass;
        Mat3 Rt;
        if (!physics::navTarget(mode, r, vel, v.R, Rt)) return;
        // The target frame one second ahead (position and velocity moved on
        // under the reference body's gravity) gives the frame's own rate.
        const double rn = r.norm();
        const Vec3 r1 = r + kFeedForwardStep * vel;
        const Vec3 v1 = vel - kFeedForwardStep * mu / (rn * rn * rn) * r;
        Mat3 Rt1;
        Vec3 wFf = Vec3::Zero();
        if (physics::navTarget(mode, r1, v1, v.R, Rt1)) {
            wFf = v.R.transpose() * Rt * physics::rotationVector(Rt, Rt1) / kFeedForwardStep;
        }
        const Vec3 phi = physics::rotationVector(v.R, Rt);
        if (phi.norm() < kAttitudeDeadband && (v.omega - wFf).norm() < kRateDeadband) return;

        const Vec3 avail = auth.available();
        const double gain = std::min(kGain, 0.5 / std::max(dt, 1e-6));
        for (int j = 0; j < 3; ++j) {
            const double e = phi[j];
            const double mag = std::fabs(e);
            double rate = std::min(gain * mag, kRateLimit);
            if (avail[j] > 0.0) rate = std::min(rate, std::sqrt(2.0 * kBrakingShare * avail[j] * mag));
            wCmd[j] = wFf[j] + (e < 0.0 ? -rate : rate);
        }
    }

    const Vec3& w = v.omega;
    const Vec3 gyro((pmi.y() - pmi.z()) * w.y() * w.z() / pmi.x(), (pmi.z() - pmi.x()) * w.z() * w.x() / pmi.y(),
                    (pmi.x() - pmi.y()) * w.x() * w.y() / pmi.z());
    const Vec3 alpha = (wCmd - w) / std::max(dt, 1e-6) + gyro;
    const std::array<double, 6> u = auth.allocate(alpha);

    for (const auto& g : v.groups) {
        const int type = g->type;
        if (type < THGROUP_ATT_PITCHUP || type > THGROUP_ATT_BANKRIGHT) continue;
        const double level = u[static_cast<std::size_t>(type - THGROUP_ATT_PITCHUP)];
        if (level <= 0.0) continue;
        for (Thruster* th : g->members) {
            if (th != nullptr) th->override += level;
        }
    }
}

}  // namespace karvo::host
