// The coast of passive vessels: the Kepler drift against the full
// integrator, the coast against the full integrator frame by frame, a state
// set from outside restarting the coast, and which vessels count as passive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "karvohost/Ephemeris.h"
#include "karvohost/Vessel.h"
#include "karvohost/physics/Coast.h"
#include "karvohost/physics/Dynamics.h"

namespace karvo::host::physics {
namespace {

const double kMu = constants::G * constants::earthMass;

// Circular speed and a state at radius r in the x-z plane, tilted by incl.
RigidState orbitState(double rp, double ra, double incl) {
    const double a = 0.5 * (rp + ra);
    const double vp = std::sqrt(kMu * (2.0 / rp - 1.0 / a));
    RigidState s;
    s.r = Vec3(rp, 0.0, 0.0);
    s.v = Vec3(0.0, vp * std::sin(incl), vp * std::cos(incl));
    return s;
}

TEST(KeplerDrift, MatchesTheFullIntegratorOnBoundOrbits) {
    struct Case {
        const char* name;
        double rp, ra, dt;
    };
    const Case cases[] = {
        {"200 km circular, a third of an orbit", 6.578e6, 6.578e6, 1800.0},
        {"Molniya from perigee, 3 h", 6.978e6, 45.371e6, 10800.0},
        {"Molniya, one frame", 6.978e6, 45.371e6, 0.02},
        {"transfer to the Moon, 20 h", 6.578e6, 384.4e6, 72000.0},
    };
    const GravityField earth = earthOnlyField();
    for (const Case& c : cases) {
        RigidState ref = orbitState(c.rp, c.ra, 0.4);
        Vec3 r = ref.r, v = ref.v;
        ASSERT_TRUE(keplerDrift(r, v, kMu, c.dt)) << c.name;
        // The full integrator in 1 s pieces, each with its own substep limit
        // (position error of order 1e-4 m over these spans).
        Loads loads;
        const int pieces = static_cast<int>(std::ceil(c.dt));
        for (int i = 0; i < pieces; ++i) integrate(ref, 0.0, c.dt / pieces, loads, earth);
        EXPECT_LT((r - ref.r).norm(), 2e-3) << c.name;
        EXPECT_LT((v - ref.v).norm(), 2e-6) << c.name;
    }
}

TEST(KeplerDrift, RefusesOpenOrbits) {
    RigidState s = orbitState(6.578e6, 6.578e6, 0.0);
    Vec3 r = s.r, v = s.v * 1.5;  // beyond escape speed (sqrt 2 = 1.414)
    const Vec3 r0 = r, v0 = v;
    EXPECT_FALSE(keplerDrift(r, v, kMu, 60.0));
    EXPECT_EQ(r, r0);
    EXPECT_EQ(v, v0);
}

std::unique_ptr<Vessel> freeVessel(const RigidState& s) {
    auto v = std::make_unique<Vessel>("Block", "Test");
    v->pos = s.r;
    v->vel = s.v;
    v->pmi = Vec3(2.0, 2.0, 1.0);
    return v;
}

TEST(Coast, FollowsTheFullIntegratorFrameByFrame) {
    // A passive block in low orbit under the Earth, the Moon and the Sun,
    // one orbit of 0.02 s frames and then 100x frames: the coast against the
    // full integrator, the state compared at every frame's end.
    auto eph = makeErfaEphemeris();
    const double mjd0 = 60400.25;
    const RigidState start = orbitState(6.578e6, 6.700e6, 0.5);
    auto coasting = freeVessel(start);
    auto full = freeVessel(start);
    double t = 0.0, worstPos = 0.0, worstVel = 0.0;
    auto frame = [&](double dt) {
        ASSERT_TRUE(coastVessel(*coasting, t, dt, mjd0, *eph));
        advanceVessel(*full, dt, makeGravityField(*eph, mjd0 + t / 86400.0, dt));
        t += dt;
        worstPos = std::max(worstPos, (coasting->pos - full->pos).norm());
        worstVel = std::max(worstVel, (coasting->vel - full->vel).norm());
    };
    while (t < 5400.0) frame(0.02);
    while (t < 12000.0) frame(2.0);
    std::printf("coast against full integrator over %.0f s: %.3g m, %.3g m/s\n", t, worstPos, worstVel);
    // A centimetre and 1e-5 m/s over two orbits and more: an along-track
    // error of 1e-9 of the distance flown (8e7 m), the accuracy the host
    // promises a coasting vessel (its integrator's rounding alone, 270,000
    // substeps of 0.02 s, reaches a millimetre).
    EXPECT_LT(worstPos, 1e-2);
    EXPECT_LT(worstVel, 1e-5);
}

TEST(Coast, RestartsFromAStateSetFromOutside) {
    auto eph = makeErfaEphemeris();
    const double mjd0 = 60400.25;
    auto v = freeVessel(orbitState(6.578e6, 6.578e6, 0.2));
    double t = 0.0;
    for (int i = 0; i < 100; ++i, t += 0.02) ASSERT_TRUE(coastVessel(*v, t, 0.02, mjd0, *eph));
    // A module moves the vessel by 1 km: the coast goes on from there, as a
    // vessel coasting from that state since this moment would.
    v->pos += Vec3(1000.0, 0.0, 0.0);
    auto fresh = freeVessel(RigidState{v->pos, v->vel, Mat3::Identity(), Vec3::Zero()});
    for (int i = 0; i < 500; ++i, t += 0.02) {
        ASSERT_TRUE(coastVessel(*v, t, 0.02, mjd0, *eph));
        ASSERT_TRUE(coastVessel(*fresh, t, 0.02, mjd0, *eph));
    }
    EXPECT_EQ(v->pos, fresh->pos);
    EXPECT_EQ(v->vel, fresh->vel);
}

TEST(Coast, PassiveOnlyWithoutThrustForcesAttachmentsOrAnUnresolvedSpin) {
    Propellant tank;
    tank.maxMass = tank.mass = 100.0;
    auto make = [&] {
        auto v = freeVessel(orbitState(6.578e6, 6.578e6, 0.0));
        auto th = std::make_unique<Thruster>();
        th->tank = v->tanks.emplace_back(std::make_unique<Propellant>(tank)).get();
        th->maxThrust = 100.0;
        th->ispVacuum = 3000.0;
        v->thrusters.push_back(std::move(th));
        return v;
    };
    EXPECT_TRUE(isPassive(*make()));
    {
        auto v = make();
        v->thrusters[0]->level = 0.1;
        EXPECT_FALSE(isPassive(*v)) << "thrust";
    }
    {
        auto v = make();
        v->thrusters[0]->override = 1.0;
        EXPECT_FALSE(isPassive(*v)) << "navigation-mode override";
    }
    {
        auto v = make();
        v->addedForces.emplace_back(Vec3(1, 0, 0), Vec3::Zero());
        EXPECT_FALSE(isPassive(*v)) << "added force";
    }
    {
        auto v = make();
        v->omega = Vec3(0.1, 0.2, 0.3);
        EXPECT_TRUE(isPassive(*v)) << "axisymmetric spin (closed form)";
        v->pmi = Vec3(1.0, 2.0, 3.0);
        EXPECT_FALSE(isPassive(*v)) << "spin of a body with three different moments";
    }
    {
        auto parent = make();
        auto child = make();
        auto& a = parent->attachments.emplace_back(std::make_unique<Attachment>());
        auto& b = child->attachments.emplace_back(std::make_unique<Attachment>());
        a->owner = parent.get();
        b->owner = child.get();
        b->toParent = true;
        a->peer = b.get();
        b->peer = a.get();
        EXPECT_FALSE(isPassive(*parent)) << "holds a child";
        EXPECT_FALSE(isPassive(*child)) << "held by a parent";
        a->peer = nullptr;
        b->peer = nullptr;
    }
}

}  // namespace
}  // namespace karvo::host::physics
