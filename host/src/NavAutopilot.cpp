// Navigation modes 1..6: firing levels for the rotation groups (types 3..8).
//
// Kill rotation and the direction holds (3..6): the simulator's laws (see
// NavAutopilot.h), evaluated once per frame from the state at the start of
// the step: omega, the vessel's own PMI and mass, and the largest angular
// moment each rotation group recorded when it was created. Kill rotation
// adds its levels to the groups' overrides; the holds set them.
//
// Horizon level (2) has no such law; it keeps the host's own controller:
//  1. Target orientation Rt (vessel -> global): +y up, the nose on its
//     present heading in the horizontal plane.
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
// Its levels are added to the members' overrides.
// Hold altitude (7) fires nothing.
#include "karvohost/NavAutopilot.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "karvohost/Ephemeris.h"
#include "karvohost/World.h"
#include "karvohost/physics/NavMath.h"
#include "VesselAPI.h"

namespace karvo::host {
namespace {

constexpr double kKillRotationLimit = 1e-5;  // rad/s
constexpr double kKillRotationDivisor = 10.0;  // level = impulse / (10 M): a tenth of the stop per step
constexpr double kKillRotationCap = 1.0;       // level
constexpr double kHoldRateLimit = 5.0 * M_PI / 180.0;                      // rad/s
constexpr double kHoldRateGain = kHoldRateLimit / (20.0 * M_PI / 180.0);  // 1/s: the limit at 20 deg off
constexpr double kHoldCap = 0.4;                                           // level

// Horizon level's own controller.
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

std::size_t slot(int type) { return static_cast<std::size_t>(type - THGROUP_ATT_PITCHUP); }

// demand / moment, at most cap; demand <= 0 asks for nothing. A group with no
// moment gets the cap whenever it is asked for anything (the limit of the
// quotient).
double cappedLevel(double demand, double moment, double cap) {
    if (!(demand > 0.0)) return 0.0;
    return moment > 0.0 ? std::min(demand / moment, cap) : cap;
}

double clampRate(double w) { return std::clamp(w, -kHoldRateLimit, kHoldRateLimit); }

// One axis of a hold: the rate target w, the group whose moment scales the
// command, and the groups that turn the axis positive and negative.
RotationCommand holdAxis(double w, double omega, double pmi, double mass, double dt, double moment, int positive,
                         int negative) {
    const double demand = (w - omega) * pmi * mass / dt;  // N m, before division by the moment
    if (demand >= 0.0) return {positive, cappedLevel(demand, moment, kHoldCap)};
    return {negative, cappedLevel(-demand, moment, kHoldCap)};
}

void holdHorizonLevel(World& world, Vessel& v, double dt);

// The vessel's rotation groups (the first of each type) and their recorded
// moments, gathered again only after the groups have changed.
const Vessel::RotationGroups& rotationGroupsOf(Vessel& v) {
    Vessel::RotationGroups& cached = v.rotationGroups;
    if (cached.at == v.groupChanges && cached.list == v.groups.data() && cached.count == v.groups.size()) return cached;
    Vessel::RotationGroups fresh;
    fresh.at = v.groupChanges;
    fresh.list = v.groups.data();
    fresh.count = v.groups.size();
    for (const auto& g : v.groups) {
        const int type = g->type;
        if (type < THGROUP_ATT_PITCHUP || type > THGROUP_ATT_BANKRIGHT || fresh.group[slot(type)] != nullptr) continue;
        fresh.group[slot(type)] = g.get();
        fresh.moment[slot(type)] = g->maxMoment_Nm;
    }
    cached = fresh;
    return cached;
}

}  // namespace

std::array<RotationCommand, 3> killRotationLevels(const Vec3& w, const Vec3& pmi, double mass, double dt,
                                                  const RotationMoments& moments) {
    const std::array<double, 3> a{
        (-w.x() * pmi.x() / dt + (pmi.z() - pmi.y()) * w.y() * w.z()) * mass,
        (-w.y() * pmi.y() / dt + (pmi.x() - pmi.z()) * w.z() * w.x()) * mass,
        (-w.z() * pmi.z() / dt + (pmi.y() - pmi.x()) * w.x() * w.y()) * mass,
    };
    // Per axis: the group that turns it positive, the one that turns it negative.
    constexpr std::array<std::array<int, 2>, 3> groups{{{THGROUP_ATT_PITCHUP, THGROUP_ATT_PITCHDOWN},
                                                        {THGROUP_ATT_YAWLEFT, THGROUP_ATT_YAWRIGHT},
                                                        {THGROUP_ATT_BANKRIGHT, THGROUP_ATT_BANKLEFT}}};
    std::array<RotationCommand, 3> out{};
    for (std::size_t k = 0; k < 3; ++k) {
        const int type = a[k] > 0.0 ? groups[k][0] : groups[k][1];
        out[k] = {type, cappedLevel(std::fabs(a[k]), kKillRotationDivisor * moments[slot(type)], kKillRotationCap)};
    }
    return out;
}

std::array<RotationCommand, 3> holdLevels(int mode, const Vec3& t, const Vec3& n, const Vec3& w, const Vec3& pmi,
                                          double mass, double dt, const RotationMoments& moments) {
    const double f = kHoldRateGain;
    const double bankSign = (mode == NAVMODE_PROGRADE || mode == NAVMODE_NORMAL) ? -1.0 : 1.0;
    const double wPitch = clampRate(f * std::asin(std::clamp(t.y(), -1.0, 1.0)));
    const double wYaw = clampRate(-f * std::atan2(t.x(), t.z()));
    const double wBank = clampRate(bankSign * f * std::asin(std::clamp(n.y(), -1.0, 1.0)));
    const auto M = [&](double wTarget, int whenPositive, int otherwise) {
        return moments[slot(wTarget >= 0.0 ? whenPositive : otherwise)];
    };
    return {
        holdAxis(wPitch, w.x(), pmi.x(), mass, dt, M(wPitch, THGROUP_ATT_PITCHDOWN, THGROUP_ATT_PITCHUP),
                 THGROUP_ATT_PITCHUP, THGROUP_ATT_PITCHDOWN),
        holdAxis(wYaw, w.y(), pmi.y(), mass, dt, M(wYaw, THGROUP_ATT_YAWRIGHT, THGROUP_ATT_YAWLEFT),
                 THGROUP_ATT_YAWLEFT, THGROUP_ATT_YAWRIGHT),
        holdAxis(wBank, w.z(), pmi.z(), mass, dt, M(wBank, THGROUP_ATT_BANKRIGHT, THGROUP_ATT_BANKLEFT),
                 THGROUP_ATT_BANKRIGHT, THGROUP_ATT_BANKLEFT),
    };
}

void applyNavModes(World& world, Vessel& v, double dt) {
    // Most vessels hold no mode: one test of all the flags before any work.
    if (std::bit_cast<std::uint64_t>(v.navmode) == 0) return;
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
    if (mode == NAVMODE_HLEVEL) {
        holdHorizonLevel(world, v, dt);
        return;
    }
    if (!(dt > 0.0)) return;

    const Vessel::RotationGroups& rotation = rotationGroupsOf(v);
    const std::array<ThrusterGroup*, 6>& group = rotation.group;
    const RotationMoments& moments = rotation.moment;
    const double mass = v.mass();

    if (mode == NAVMODE_KILLROT) {
        for (const RotationCommand& c : killRotationLevels(v.omega, v.pmi, mass, dt, moments)) {
            if (ThrusterGroup* g = group[slot(c.type)])
                for (Thruster* th : g->members) th->override += c.level;
        }
        return;
    }

    const Body& ref = referenceBody(world, v);
    const Vec3 r_ecl_m = v.pos - ref.pos;
    const Vec3 v_ecl_mps = v.vel - ref.vel;
    const Vec3 target_ecl = (mode == NAVMODE_PROGRADE || mode == NAVMODE_RETROGRADE) ? v_ecl_mps
                                                                                      : Vec3(v_ecl_mps.cross(r_ecl_m));
    const double sign = (mode == NAVMODE_PROGRADE || mode == NAVMODE_NORMAL) ? 1.0 : -1.0;
    if (!(target_ecl.norm() > 0.0) || !(r_ecl_m.norm() > 0.0)) return;
    const Vec3 t_vessel = sign * (v.R.transpose() * target_ecl).normalized();
    const Vec3 n_vessel = (v.R.transpose() * r_ecl_m).normalized();
    for (const RotationCommand& c : holdLevels(mode, t_vessel, n_vessel, v.omega, v.pmi, mass, dt, moments)) {
        if (ThrusterGroup* g = group[slot(c.type)])
            for (Thruster* th : g->members) th->override = c.level;
    }
}

namespace {

void holdHorizonLevel(World& world, Vessel& v, double dt) {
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
    {
        const int mode = NAVMODE_HLEVEL;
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

}  // namespace
}  // namespace karvo::host
