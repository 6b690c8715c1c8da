// Navigation modes in the host alone: a vessel with the stage's two
// attitude thruster sets turns to and holds the attitudes of modes 3..6,
// kill rotation stops it and switches itself off.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <memory>

#include "karvohost/Ephemeris.h"
#include "karvohost/Orientation.h"
#include "karvohost/World.h"

namespace karvo::host {
namespace {

constexpr double kDeg = M_PI / 180.0;
constexpr double kMu = constants::G * constants::earthMass;

// The stage's attitude sets: for each group type the thrusters
// (position -> direction) with the thrust of the small and the large set.
struct JetSpec {
    int type;
    Vec3 pos, dir;
    double thrust;
};

std::vector<JetSpec> attitudeSets() {
    std::vector<JetSpec> jets;
    struct Set {
        Vec3 A, B;
        double bank, other;
    };
    const Set sets[] = {{Vec3(1.05, 0, -2.01), Vec3(0, -1.05, -2.01), 10.486, 26.068},
                        {Vec3(1.1, 0, -1.96), Vec3(0, -1.1, -1.96), 64.092, 109.27}};
    for (const Set& s : sets) {
        jets.push_back({THGROUP_ATT_BANKLEFT, s.A, Vec3(0, 1, 0), s.bank});
        jets.push_back({THGROUP_ATT_BANKLEFT, s.B, Vec3(1, 0, 0), s.bank});
        jets.push_back({THGROUP_ATT_BANKRIGHT, s.A, Vec3(0, -1, 0), s.bank});
        jets.push_back({THGROUP_ATT_BANKRIGHT, s.B, Vec3(-1, 0, 0), s.bank});
        jets.push_back({THGROUP_ATT_YAWLEFT, s.A, Vec3(1, 0, 0), s.other});
        jets.push_back({THGROUP_ATT_YAWRIGHT, s.A, Vec3(-1, 0, 0), s.other});
        jets.push_back({THGROUP_ATT_PITCHUP, s.B, Vec3(0, -1, 0), s.other});
        jets.push_back({THGROUP_ATT_PITCHDOWN, s.B, Vec3(0, 1, 0), s.other});
    }
    return jets;
}

// A 7000 kg stage with PMI (1, 1, 0.5) m^2 in a 200 km circular orbit,
// moving from ecliptic longitude 0 towards 90 (prograde): r along +x,
// v along +z.
struct NavFixture {
    World world{WorldOptions{}};
    Vessel* v = nullptr;
    Propellant* tank = nullptr;

    explicit NavFixture(bool withAttitudeSets = true) {
        auto owned = std::make_unique<Vessel>("stage", "test");
        v = &world.addVessel(std::move(owned));
        v->gravityRef = &world.earth();
        v->emptyMass = 6985.0;
        v->pmi = Vec3(1, 1, 0.5);
        v->tanks.push_back(std::make_unique<Propellant>(Propellant{15.0, 15.0, 1.0}));
        tank = v->tanks.back().get();
        const double r = 6571010.0;
        v->pos = Vec3(r, 0, 0);
        v->vel = Vec3(0, 0, std::sqrt(kMu / r));
        if (!withAttitudeSets) return;
        // One group per type and set: two groups of each type exist at once.
        for (std::size_t set = 0; set < 2; ++set) {
            for (int type = THGROUP_ATT_PITCHUP; type <= THGROUP_ATT_BANKRIGHT; ++type) {
                auto g = std::make_unique<ThrusterGroup>();
                g->type = static_cast<THGROUP_TYPE>(type);
                const auto jets = attitudeSets();
                for (std::size_t i = set * 8; i < (set + 1) * 8; ++i) {
                    if (jets[i].type != type) continue;
                    auto th = std::make_unique<Thruster>();
                    th->pos = jets[i].pos;
                    th->dir = jets[i].dir;
                    th->maxThrust = jets[i].thrust;
                    th->tank = tank;
                    th->ispVacuum = 686.0;
                    g->members.push_back(th.get());
                    v->thrusters.push_back(std::move(th));
                }
                v->groups.push_back(std::move(g));
            }
        }
    }

    void run(double seconds) {
        const long frames = std::lround(seconds / (world.baseFrameLength() * world.timeAcceleration()));
        for (long i = 0; i < frames; ++i) world.step();
    }
};

struct ModeCase {
    int mode;
    double zSign;  // +z along zSign * (V or N)
    bool alongNormal;
    double bankDeg;
};

class NavHold : public ::testing::TestWithParam<ModeCase> {};

TEST_P(NavHold, SettlesFromThirtyDegreesOff) {
    const ModeCase c = GetParam();
    NavFixture f;
    // Target frame: z = zSign * (V or N), x = zSign * U. With r = +x, v = +z:
    // U = (1,0,0), V = (0,0,1), N = (v x r)/|..| = (0,1,0) (ecliptic north).
    const Vec3 U(1, 0, 0), V(0, 0, 1), N(0, 1, 0);
    const Vec3 zWanted = c.zSign * (c.alongNormal ? N : V);
    const Vec3 xWanted = c.zSign * U;
    Mat3 target;
    target.col(0) = xWanted;
    target.col(1) = zWanted.cross(xWanted);
    target.col(2) = zWanted;
    // 30 deg off about a skew axis.
    const Mat3 off = Eigen::AngleAxisd(30 * kDeg, Vec3(1, -2, 0.5).normalized()).toRotationMatrix();
    f.v->R = target * off;
    f.v->navmode[static_cast<std::size_t>(c.mode)] = true;
    f.run(120.0);

    const Vec3 r = f.v->pos, vel = f.v->vel;
    const Vec3 axis = c.alongNormal ? vel.cross(r).normalized() : vel.normalized();
    const double err = std::acos(std::clamp(f.v->R.col(2).dot(c.zSign * axis), -1.0, 1.0));
    EXPECT_LT(err / kDeg, 0.1);
    EXPECT_NEAR(bankAngle(f.v->R.transpose() * r.normalized()) / kDeg, c.bankDeg, 0.1);
    // Settled, not chattering: turning with the orbit at most.
    EXPECT_LT(f.v->omega.norm(), 2.0 * vel.norm() / r.norm());
    // A modest amount of propellant. Ideal slew: spin up to the 0.05 rad/s
    // rate limit and stop again, about 2 * 7000 kg m^2 * 0.05 / 2 m = 350 N s
    // per axis-equivalent, 0.5 to 0.7 kg at 686 m/s; the host's law uses
    // about twice that. Much more would mean the axes fight each other.
    EXPECT_GT(f.tank->mass, 13.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, NavHold,
                         ::testing::Values(ModeCase{NAVMODE_PROGRADE, 1, false, 90},
                                           ModeCase{NAVMODE_RETROGRADE, -1, false, -90},
                                           ModeCase{NAVMODE_NORMAL, 1, true, 90},
                                           ModeCase{NAVMODE_ANTINORMAL, -1, true, -90}));

TEST(NavHold, ProgradeTracksTheOrbitAtTimeAcceleration) {
    // Held through a quarter orbit with 2 s frames: +z stays on V while V
    // turns 90 deg, the vessel yawing left (w.y > 0) at the orbital rate.
    NavFixture f;
    f.v->navmode[NAVMODE_PROGRADE] = true;
    f.run(60.0);  // settle at 1x
    f.world.setTimeAcceleration(100.0);
    f.run(1325.0);
    const Vec3 r = f.v->pos, vel = f.v->vel;
    EXPECT_LT(std::acos(std::clamp(f.v->R.col(2).dot(vel.normalized()), -1.0, 1.0)) / kDeg, 0.5);
    EXPECT_NEAR(bankAngle(f.v->R.transpose() * r.normalized()) / kDeg, 90.0, 0.5);
    EXPECT_NEAR(f.v->omega.y(), vel.norm() / r.norm(), 0.1 * vel.norm() / r.norm());
}

TEST(NavHold, RunsAreBitIdentical) {
    // Same inputs, same results: two worlds flying the same slew.
    NavFixture a, b;
    for (NavFixture* f : {&a, &b}) {
        f->v->R = Eigen::AngleAxisd(30 * kDeg, Vec3(1, -2, 0.5).normalized()).toRotationMatrix();
        f->v->navmode[NAVMODE_PROGRADE] = true;
        f->run(10.0);
    }
    EXPECT_EQ(a.v->pos, b.v->pos);
    EXPECT_EQ(a.v->vel, b.v->vel);
    EXPECT_EQ(a.v->R, b.v->R);
    EXPECT_EQ(a.v->omega, b.v->omega);
    EXPECT_EQ(a.tank->mass, b.tank->mass);
}

TEST(NavKillRotation, StopsTheVesselAndSwitchesItselfOff) {
    NavFixture f;
    f.v->omega = Vec3(0.05, -0.03, 0.02);
    f.v->navmode[NAVMODE_KILLROT] = true;
    f.run(30.0);
    EXPECT_FALSE(f.v->navmode[NAVMODE_KILLROT]);
    EXPECT_LT(f.v->omega.norm(), 1e-5);
}

TEST(NavHold, VesselWithoutRotationGroupsIsNotTurned) {
    NavFixture f(false);
    const Mat3 R0 = Eigen::AngleAxisd(30 * kDeg, Vec3(0, 1, 0)).toRotationMatrix();
    f.v->R = R0;
    f.v->navmode[NAVMODE_PROGRADE] = true;
    f.run(5.0);
    EXPECT_EQ(f.v->omega, Vec3::Zero());
    EXPECT_LT((f.v->R - R0).norm(), 1e-12);
}

}  // namespace
}  // namespace karvo::host
