// Navigation modes in the host alone: the laws of kill rotation and the
// direction holds against hand-worked numbers, how their levels meet the
// pilot's, and a vessel with the stage's two attitude thruster sets turning
// to and holding the attitudes of modes 3..6.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <memory>

#include "karvohost/Ephemeris.h"
#include "karvohost/NavAutopilot.h"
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
        // Both sets' thrusters of a type in the one group of that type.
        const auto jets = attitudeSets();
        for (int type = THGROUP_ATT_PITCHUP; type <= THGROUP_ATT_BANKRIGHT; ++type) {
            std::vector<Thruster*> members;
            for (const JetSpec& j : jets) {
                if (j.type != type) continue;
                auto th = std::make_unique<Thruster>();
                th->pos = j.pos;
                th->dir = j.dir;
                th->maxThrust = j.thrust;
                th->tank = tank;
                th->ispVacuum = 686.0;
                members.push_back(th.get());
                v->thrusters.push_back(std::move(th));
            }
            addGroup(type, members, largestAngularMoment(members));
        }
    }

    ThrusterGroup& addGroup(int type, std::vector<Thruster*> members, double moment) {
        auto g = std::make_unique<ThrusterGroup>();
        g->type = static_cast<THGROUP_TYPE>(type);
        g->members = std::move(members);
        g->maxMoment_Nm = moment;
        v->groups.push_back(std::move(g));
        return *v->groups.back();
    }

    void run(double seconds) {
        const long frames = std::lround(seconds / (world.baseFrameLength() * world.timeAcceleration()));
        for (long i = 0; i < frames; ++i) world.step();
    }
};

// --- The laws alone ---------------------------------------------------------------

// Moments 10..60 N m for pitch up, pitch down, yaw left, yaw right, bank
// left, bank right: a wrong choice of group shows in the level.
const RotationMoments kMoments{10, 20, 30, 40, 50, 60};
const Vec3 kPmi(2, 3, 4);

struct Expected {
    int type;
    double level;
};

void expectCommands(const std::array<RotationCommand, 3>& got, const std::array<Expected, 3>& want) {
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(got[k].type, want[k].type) << "axis " << k;
        EXPECT_NEAR(got[k].level, want[k].level, 1e-6) << "axis " << k;
    }
}

TEST(NavLaws, KillRotationAsksATenthOfTheStoppingImpulse) {
    // m = 1000 kg, dt = 1 s, w = (0.01, -0.02, 0.003) rad/s:
    //  a_x = (-0.01*2 + (4-3)*(-0.02)*0.003) * 1000 = -20.06  -> pitch down, 20.06 / (10*20)
    //  a_y = (0.02*3 + (2-4)*0.003*0.01) * 1000   =  59.94  -> yaw left,   59.94 / (10*30)
    //  a_z = (-0.003*4 + (3-2)*0.01*(-0.02)) * 1000 = -12.2 -> bank left,  12.2 / (10*50)
    expectCommands(killRotationLevels(Vec3(0.01, -0.02, 0.003), kPmi, 1000.0, 1.0, kMoments),
                   {{{THGROUP_ATT_PITCHDOWN, 0.1003}, {THGROUP_ATT_YAWLEFT, 0.1998}, {THGROUP_ATT_BANKLEFT, 0.0244}}});
    // w = (-1, 0, 0): a_x = 2000 asks 2000 / 100 = 20, capped at 1; nothing else.
    expectCommands(killRotationLevels(Vec3(-1, 0, 0), kPmi, 1000.0, 1.0, kMoments),
                   {{{THGROUP_ATT_PITCHUP, 1.0}, {THGROUP_ATT_YAWRIGHT, 0.0}, {THGROUP_ATT_BANKLEFT, 0.0}}});
}

TEST(NavLaws, HoldRateTargetsSignsAndCaps) {
    // m = 100 kg, dt = 1 s, f = 5/20 = 0.25 per second. Worked levels:
    // d = (w - omega) * PMI * 100 / M, with M the group named per axis.
    const double deg = kDeg;
    struct Case {
        const char* what;
        int mode;
        Vec3 t, n, omega;
        std::array<Expected, 3> want;
    };
    const Vec3 ahead(0, 0, 1), out(1, 0, 0);
    const Vec3 none = Vec3::Zero();
    const Case cases[] = {
        // w = 0.25 * 4 deg = 1 deg/s; M = pitch down's 20: 0.0174533 * 2 * 100 / 20.
        {"nose low: pitch up", 3, Vec3(0, std::sin(4 * deg), std::cos(4 * deg)), out, none,
         {{{THGROUP_ATT_PITCHUP, 0.174533}, {THGROUP_ATT_YAWLEFT, 0}, {THGROUP_ATT_BANKRIGHT, 0}}}},
        // w = -1 deg/s; M = pitch up's 10: 0.0174533 * 200 / 10.
        {"nose high: pitch down", 3, Vec3(0, -std::sin(4 * deg), std::cos(4 * deg)), out, none,
         {{{THGROUP_ATT_PITCHDOWN, 0.349066}, {THGROUP_ATT_YAWLEFT, 0}, {THGROUP_ATT_BANKRIGHT, 0}}}},
        // w = -0.25 * atan2(-sin 8, cos 8) = 2 deg/s; M = yaw right's 40: 0.0349066 * 300 / 40.
        {"target left: yaw left", 3, Vec3(-std::sin(8 * deg), 0, std::cos(8 * deg)), out, none,
         {{{THGROUP_ATT_PITCHUP, 0}, {THGROUP_ATT_YAWLEFT, 0.261799}, {THGROUP_ATT_BANKRIGHT, 0}}}},
        // n.y = sin 6: w = -1.5 deg/s; M = bank left's 50: 0.0261799 * 400 / 50.
        {"prograde, +y side out: bank left", 3, ahead, Vec3(std::cos(6 * deg), std::sin(6 * deg), 0), none,
         {{{THGROUP_ATT_PITCHUP, 0}, {THGROUP_ATT_YAWLEFT, 0}, {THGROUP_ATT_BANKLEFT, 0.209440}}}},
        {"normal, the same", 5, ahead, Vec3(std::cos(6 * deg), std::sin(6 * deg), 0), none,
         {{{THGROUP_ATT_PITCHUP, 0}, {THGROUP_ATT_YAWLEFT, 0}, {THGROUP_ATT_BANKLEFT, 0.209440}}}},
        // Retrograde: w = +1.5 deg/s; M = bank right's 60: 0.0261799 * 400 / 60.
        {"retrograde, the other way", 4, ahead, Vec3(std::cos(6 * deg), std::sin(6 * deg), 0), none,
         {{{THGROUP_ATT_PITCHUP, 0}, {THGROUP_ATT_YAWLEFT, 0}, {THGROUP_ATT_BANKRIGHT, 0.174533}}}},
        // Antinormal with n.y = -sin 6: w = -1.5 deg/s, bank left as above.
        {"antinormal", 6, ahead, Vec3(std::cos(6 * deg), -std::sin(6 * deg), 0), none,
         {{{THGROUP_ATT_PITCHUP, 0}, {THGROUP_ATT_YAWLEFT, 0}, {THGROUP_ATT_BANKLEFT, 0.209440}}}},
        // 40 deg off asks 10 deg/s, clamped to 5 (0.0872665); with 0.05 already: 0.0372665 * 200 / 20.
        {"rate target clamped", 3, Vec3(0, std::sin(40 * deg), std::cos(40 * deg)), out, Vec3(0.05, 0, 0),
         {{{THGROUP_ATT_PITCHUP, 0.372665}, {THGROUP_ATT_YAWLEFT, 0}, {THGROUP_ATT_BANKRIGHT, 0}}}},
        // (0.0174533 + 0.1) * 200 / 20 = 1.17: capped at 0.4.
        {"level capped", 3, Vec3(0, std::sin(4 * deg), std::cos(4 * deg)), out, Vec3(-0.1, 0, 0),
         {{{THGROUP_ATT_PITCHUP, 0.4}, {THGROUP_ATT_YAWLEFT, 0}, {THGROUP_ATT_BANKRIGHT, 0}}}},
        // On target, yawing left at 0.01: w = 0, M = yaw right's 40: 0.01 * 300 / 40 against it.
        {"rate damped", 3, ahead, out, Vec3(0, 0.01, 0),
         {{{THGROUP_ATT_PITCHUP, 0}, {THGROUP_ATT_YAWRIGHT, 0.075}, {THGROUP_ATT_BANKRIGHT, 0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectCommands(holdLevels(c.mode, c.t, c.n, c.omega, kPmi, 100.0, 1.0, kMoments), c.want);
    }
}

// --- The laws in the frame ------------------------------------------------------------

// A thruster T in both the pitch-up and the yaw-left group, P in pitch up
// alone, Y in yaw left alone; every group's recorded moment 1000 N m.
struct SharedThruster : NavFixture {
    Thruster *T = nullptr, *P = nullptr, *Y = nullptr;
    SharedThruster() : NavFixture(false) {
        for (Thruster** th : {&T, &P, &Y}) {
            auto t = std::make_unique<Thruster>();
            t->pos = Vec3(0, 0, -2);
            t->dir = Vec3(0, 0, 1);  // no torque: the laws alone decide
            t->maxThrust = 1.0;
            t->tank = tank;
            t->ispVacuum = 686.0;
            *th = t.get();
            v->thrusters.push_back(std::move(t));
        }
        addGroup(THGROUP_ATT_PITCHUP, {T, P}, 1000.0);
        addGroup(THGROUP_ATT_YAWLEFT, {T, Y}, 1000.0);
        for (int type : {THGROUP_ATT_PITCHDOWN, THGROUP_ATT_YAWRIGHT, THGROUP_ATT_BANKLEFT, THGROUP_ATT_BANKRIGHT})
            addGroup(type, {}, 1000.0);
    }
};

TEST(NavInFrame, KillRotationAddsHoldsSetAndThePilotComesOnTop) {
    // m = 7000 kg, PMI (1, 1, 0.5), dt = 0.02 s.
    {
        // w = (-0.001, -0.002, 0): a_x = 0.001 / 0.02 * 7000 = 350 (pitch up),
        // a_y = 0.002 / 0.02 * 7000 = 700 (yaw left); levels 350 / 10000 and
        // 700 / 10000, both added to T.
        SharedThruster f;
        f.v->omega = Vec3(-0.001, -0.002, 0);
        f.v->navmode[NAVMODE_KILLROT] = true;
        f.world.step();
        EXPECT_NEAR(f.T->override, 0.035 + 0.07, 1e-9);
        EXPECT_NEAR(f.P->override, 0.035, 1e-9);
        EXPECT_NEAR(f.Y->override, 0.07, 1e-9);
    }
    {
        // On target (r = +x, v = +z, R = I), turning (-0.01, -0.01, 0):
        // pitch up and yaw left each asked 0.01 * 7000 / (0.02 * 1000) = 3.5,
        // capped at 0.4. Set, not added: T holds 0.4.
        SharedThruster f;
        f.v->omega = Vec3(-0.01, -0.01, 0);
        f.v->navmode[NAVMODE_PROGRADE] = true;
        f.world.step();
        EXPECT_NEAR(f.T->override, 0.4, 1e-12);
        EXPECT_NEAR(f.P->override, 0.4, 1e-12);
        // The pilot's pitch-up input adds to the focus vessel's pitch-up group,
        // in rotation mode only.
        f.world.setFocus(f.v);
        f.world.setRotationInput(THGROUP_ATT_PITCHUP, 0.3);
        f.v->omega = Vec3(-0.01, -0.01, 0);
        f.world.step();
        EXPECT_NEAR(f.T->override, 0.7, 1e-12);
        EXPECT_NEAR(f.P->override, 0.7, 1e-12);
        EXPECT_NEAR(f.Y->override, 0.4, 1e-12);
        f.v->attitudeMode = kAttitudeModeLinear;
        f.v->omega = Vec3(-0.01, -0.01, 0);
        f.world.step();
        EXPECT_NEAR(f.P->override, 0.4, 1e-12);
    }
}

TEST(NavKillRotation, EachStepTakesATenthOfTheRateThenSwitchesOff) {
    // A pure pitch rate: the pitch-down group's torque is along -x only
    // (moment M), so one step at level a / (10 M) takes a tenth of the rate
    // off: w_k = 0.004 * 0.9^k. Below 1e-5 rad/s from k = 57
    // (0.004 * 0.9^57 = 9.87e-6; 0.9^56 gives 1.10e-5), so the 58th frame
    // switches it off.
    NavFixture f;
    f.v->omega = Vec3(0.004, 0, 0);
    f.v->navmode[NAVMODE_KILLROT] = true;
    f.world.step();
    EXPECT_NEAR(f.v->omega.x(), 0.0036, 1e-8);
    EXPECT_NEAR(f.v->omega.y(), 0.0, 1e-12);
    f.run(56 * 0.02);
    EXPECT_TRUE(f.v->navmode[NAVMODE_KILLROT]);
    EXPECT_NEAR(f.v->omega.x(), 0.004 * std::pow(0.9, 57), 1e-8);
    f.world.step();
    EXPECT_FALSE(f.v->navmode[NAVMODE_KILLROT]);
}

TEST(NavKillRotation, StopsATumbleAndSwitchesItselfOff) {
    NavFixture f;
    f.v->omega = Vec3(0.05, -0.03, 0.02);
    f.v->navmode[NAVMODE_KILLROT] = true;
    f.run(30.0);
    EXPECT_FALSE(f.v->navmode[NAVMODE_KILLROT]);
    EXPECT_LT(f.v->omega.norm(), 1e-5);
}

// --- Holding an attitude ------------------------------------------------------------

struct ModeCase {
    const char* name;
    int mode;
    double zSign;  // +z along zSign * (V or N)
    bool alongNormal;
    double bankDeg;
    double offDeg;  // start this far off
};

// The steady state of a hold: each axis settles where its rate target equals
// the rate the target frame turns at. The orbit turns V and U about N at
// n = sqrt(mu / r^3); a rate w needs an error of w / f (f = 0.25/s):
// prograde/retrograde yaw with the nose that far behind V, normal/antinormal
// roll with the bank that far off +-90 deg; the other axes settle at zero.
double orbitalRate(const Vec3& r) { return std::sqrt(kMu / std::pow(r.norm(), 3)); }
constexpr double kF = 0.25;  // 1/s

// A case prints as its name (in test listings and failure messages).
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class NavHold : public ::testing::TestWithParam<ModeCase> {};

TEST_P(NavHold, SettlesOnTheTargetWithTheLagOfTheOrbitalRate) {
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
    // Off about a skew axis.
    const Mat3 off = Eigen::AngleAxisd(c.offDeg * kDeg, Vec3(1, -2, 0.5).normalized()).toRotationMatrix();
    f.v->R = target * off;
    f.v->navmode[static_cast<std::size_t>(c.mode)] = true;

    const double lagDeg = orbitalRate(f.v->pos) / kF / kDeg;  // 0.272 deg at 200 km
    const double noseWanted = c.alongNormal ? 0.0 : lagDeg;
    const double bankWanted = c.alongNormal ? lagDeg : 0.0;
    double settled = -1.0, worstNose = 0.0, worstBank = 0.0;
    const double propellant0 = f.tank->mass;
    for (int frame = 1; frame <= 120 * 50; ++frame) {
        f.world.step();
        const Vec3 r = f.v->pos, vel = f.v->vel;
        const Vec3 axis = c.alongNormal ? vel.cross(r).normalized() : vel.normalized();
        const double nose = std::acos(std::clamp(f.v->R.col(2).dot(c.zSign * axis), -1.0, 1.0)) / kDeg;
        const double bank = std::fabs(bankAngle(f.v->R.transpose() * r.normalized()) / kDeg - c.bankDeg);
        const bool in = std::fabs(nose - noseWanted) < 0.05 && std::fabs(bank - bankWanted) < 0.05;
        if (!in) settled = -1.0;
        if (in && settled < 0.0) settled = frame * 0.02;
        if (frame * 0.02 > 60.0) {
            worstNose = std::max(worstNose, std::fabs(nose - noseWanted));
            worstBank = std::max(worstBank, std::fabs(bank - bankWanted));
        }
    }
    std::printf("mode %d from %.0f deg: within 0.05 deg of the steady state from %.2f s; after 60 s nose %.4f, "
                "bank %.4f deg from it; %.3f kg used\n",
                c.mode, c.offDeg, settled, worstNose, worstBank, propellant0 - f.tank->mass);
    EXPECT_GT(settled, 0.0);
    EXPECT_LT(settled, 60.0);
    EXPECT_LT(worstNose, 0.02);
    EXPECT_LT(worstBank, 0.02);
    // Turning with the orbit, not chattering.
    EXPECT_NEAR(f.v->omega.norm(), orbitalRate(f.v->pos), 0.05 * orbitalRate(f.v->pos));
    // Propellant: a slew at up to 5 deg/s per axis stores at most
    // 7000 kg m^2 * 0.087 rad/s = 611 N m s in pitch and yaw each and 305 in
    // roll; starting and stopping each through about 2 m arms is
    // 2 * (611 + 611 + 305) / 2 = 1527 N s, 2.2 kg at 686 m/s. The bank
    // groups' side torques cost more; five kilograms would mean the axes
    // fight each other.
    EXPECT_LT(propellant0 - f.tank->mass, 5.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, NavHold,
                         ::testing::Values(ModeCase{"Prograde_30degOff", NAVMODE_PROGRADE, 1, false, 90, 30},
                                           ModeCase{"Prograde_10degOff", NAVMODE_PROGRADE, 1, false, 90, 10},
                                           ModeCase{"Retrograde_30degOff", NAVMODE_RETROGRADE, -1, false, -90, 30},
                                           ModeCase{"Normal_30degOff", NAVMODE_NORMAL, 1, true, 90, 30},
                                           ModeCase{"Antinormal_30degOff", NAVMODE_ANTINORMAL, -1, true, -90, 30}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(NavHold, ProgradeTracksTheOrbitAtTimeAcceleration) {
    // Held through a quarter orbit with 2 s frames: +z stays on V (lagging by
    // the orbital rate / f) while V turns 90 deg, the vessel yawing left
    // (w.y > 0) at the orbital rate.
    NavFixture f;
    f.v->navmode[NAVMODE_PROGRADE] = true;
    f.run(60.0);  // settle at 1x
    f.world.setTimeAcceleration(100.0);
    f.run(1325.0);
    const Vec3 r = f.v->pos, vel = f.v->vel;
    const double lagDeg = orbitalRate(r) / kF / kDeg;
    EXPECT_NEAR(std::acos(std::clamp(f.v->R.col(2).dot(vel.normalized()), -1.0, 1.0)) / kDeg, lagDeg, 0.1);
    EXPECT_NEAR(bankAngle(f.v->R.transpose() * r.normalized()) / kDeg, 90.0, 0.1);
    EXPECT_NEAR(f.v->omega.y(), orbitalRate(r), 0.05 * orbitalRate(r));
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
