// Cost of the host's physics: one frame of the stage stack (carrier holding
// the stage, which carries the BOZ and the payload: four vessels, one root),
// one frame of the free stage burning under prograde hold, and the wall time
// of a whole 90-minute orbit at the default frame length.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "karvohost/Ephemeris.h"
#include "karvohost/NavAutopilot.h"
#include "karvohost/Propagator.h"
#include "karvohost/World.h"

namespace karvo::host {
namespace {

Thruster* addThruster(Vessel& v, Propellant* tank, const Vec3& pos, const Vec3& dir, double thrust, double isp) {
    auto th = std::make_unique<Thruster>();
    th->pos = pos;
    th->dir = dir;
    th->maxThrust = thrust;
    th->tank = tank;
    th->ispVacuum = isp;
    Thruster* raw = th.get();
    v.thrusters.push_back(std::move(th));
    return raw;
}

Attachment* addPoint(Vessel& v, bool toParent, const Vec3& pos, const Vec3& dir) {
    auto a = std::make_unique<Attachment>();
    a->owner = &v;
    a->toParent = toParent;
    a->pos = pos;
    a->dir = dir;
    a->rot = Vec3(0, 1, 0);
    Attachment* raw = a.get();
    v.attachments.push_back(std::move(a));
    return raw;
}

void link(Attachment* parentPoint, Attachment* childPoint) {
    parentPoint->peer = childPoint;
    childPoint->peer = parentPoint;
}

struct Stack {
    World world{WorldOptions{}};
    Vessel* carrier;
    Vessel* stage;
    Vessel* boz;
    Vessel* payload;

    explicit Stack(bool held) {
        carrier = &world.addVessel(std::make_unique<Vessel>("carrier", "bench"));
        stage = &world.addVessel(std::make_unique<Vessel>("stage", "bench"));
        boz = &world.addVessel(std::make_unique<Vessel>("boz", "bench"));
        payload = &world.addVessel(std::make_unique<Vessel>("payload", "bench"));
        for (Vessel* v : {carrier, stage, boz, payload}) v->gravityRef = &world.earth();
        carrier->emptyMass = 20000;
        stage->emptyMass = 2300;
        stage->pmi = Vec3(1, 1, 0.5);
        // The stage: main tank, two BOZ tanks, main engine, two verniers,
        // ullage motors and the two attitude sets (26 thrusters, 12 groups).
        stage->tanks.push_back(std::make_unique<Propellant>(Propellant{5500, 5500, 1}));
        stage->tanks.push_back(std::make_unique<Propellant>(Propellant{15, 15, 1}));
        stage->tanks.push_back(std::make_unique<Propellant>(Propellant{15, 15, 1}));
        Propellant* mainTank = stage->tanks[0].get();
        Propellant* ullageTank = stage->tanks[1].get();
        Propellant* attTank = stage->tanks[2].get();
        addThruster(*stage, mainTank, Vec3(0, 0, -2.5), Vec3(0, 0, 1), 66600, 3330);
        addThruster(*stage, mainTank, Vec3(0.8, 0, -2.3), Vec3(0, 0, 1), 103, 3000);
        addThruster(*stage, mainTank, Vec3(-0.8, 0, -2.3), Vec3(0, 0, 1), 103, 3000);
        const double s8 = std::sin(8 * M_PI / 180), c8 = 1 - 2 * s8;
        addThruster(*stage, ullageTank, Vec3(0.75, 0.75, -1.96), Vec3(-s8, -s8, c8), 392, 2156);
        addThruster(*stage, ullageTank, Vec3(-0.75, -0.75, -1.96), Vec3(s8, s8, c8), 392, 2156);
        struct Set {
            Vec3 A, B;
            double bank, other;
        };
        for (const Set& s : {Set{Vec3(1.05, 0, -2.01), Vec3(0, -1.05, -2.01), 10.486, 26.068},
                             Set{Vec3(1.1, 0, -1.96), Vec3(0, -1.1, -1.96), 64.092, 109.27}}) {
            auto group = [&](THGROUP_TYPE type, std::initializer_list<std::pair<Vec3, Vec3>> jets, double thrust) {
                auto g = std::make_unique<ThrusterGroup>();
                g->type = type;
                for (const auto& [p, d] : jets) g->members.push_back(addThruster(*stage, attTank, p, d, thrust, 686));
                stage->groups.push_back(std::move(g));
            };
            group(THGROUP_ATT_BANKLEFT, {{s.A, Vec3(0, 1, 0)}, {s.B, Vec3(1, 0, 0)}}, s.bank);
            group(THGROUP_ATT_BANKRIGHT, {{s.A, Vec3(0, -1, 0)}, {s.B, Vec3(-1, 0, 0)}}, s.bank);
            group(THGROUP_ATT_YAWLEFT, {{s.A, Vec3(1, 0, 0)}}, s.other);
            group(THGROUP_ATT_YAWRIGHT, {{s.A, Vec3(-1, 0, 0)}}, s.other);
            group(THGROUP_ATT_PITCHUP, {{s.B, Vec3(0, -1, 0)}}, s.other);
            group(THGROUP_ATT_PITCHDOWN, {{s.B, Vec3(0, 1, 0)}}, s.other);
        }
        link(addPoint(*stage, false, Vec3(0, 0, -2.6), Vec3(0, 0, -1)),
             addPoint(*boz, true, Vec3(0, 0, 0.5), Vec3(0, 0, 1)));
        link(addPoint(*stage, false, Vec3(0, 0, 1.5), Vec3(0, 0, 1)),
             addPoint(*payload, true, Vec3(0, 0, -1), Vec3(0, 0, -1)));
        if (held) {
            link(addPoint(*carrier, false, Vec3(0, 0, 5), Vec3(0, 0, 1)),
                 addPoint(*stage, true, Vec3(0, 0, -3), Vec3(0, 0, -1)));
        }
        const double r = 6571010.0;
        Vessel* root = held ? carrier : stage;
        root->pos = Vec3(r, 0, 0);
        root->vel = Vec3(0, 0, std::sqrt(constants::G * constants::earthMass / r));
        root->R = Mat3::Identity();
        placeAttachedChildren(world);
    }
};

// One host frame of the held stack: overrides, navigation modes (none
// active), the propagator, children placed.
void BM_StackFrameHeld(benchmark::State& state) {
    Stack s(true);
    for (auto _ : state) s.world.step();
    state.SetLabel("4 vessels, 1 root");
}
BENCHMARK(BM_StackFrameHeld);

// Just the propagator for the same stack.
void BM_PropagateHeld(benchmark::State& state) {
    Stack s(true);
    for (auto _ : state) propagate(s.world, 0.02);
}
BENCHMARK(BM_PropagateHeld);

// The free stage burning its main engine under prograde hold, attitude jets
// firing: the costliest frame of a mission.
void BM_StackFrameBurnProgradeHold(benchmark::State& state) {
    Stack s(false);
    s.stage->thrusters[0]->level = 1.0;
    s.stage->tanks[0]->mass = 1e9;  // never runs dry during the benchmark
    s.stage->tanks[2]->mass = 1e9;
    s.stage->navmode[NAVMODE_PROGRADE] = true;
    for (auto _ : state) s.world.step();
    state.SetLabel("3 vessels, 1 root");
}
BENCHMARK(BM_StackFrameBurnProgradeHold);

// A whole 90-minute orbit of the held stack at 0.02 s per frame
// (270,000 frames).
void BM_OrbitOfTheHeldStack(benchmark::State& state) {
    for (auto _ : state) {
        Stack s(true);
        for (int i = 0; i < 270000; ++i) s.world.step();
        benchmark::DoNotOptimize(s.carrier->pos);
    }
}
BENCHMARK(BM_OrbitOfTheHeldStack)->Unit(benchmark::kMillisecond)->Iterations(3);

// Ephemeris lookups, interpolated and direct.
void BM_EphemerisInterpolated(benchmark::State& state) {
    auto eph = makeErfaEphemeris();
    double mjd = 60000.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(eph->moon(mjd));
        mjd += 0.02 / 86400.0;
    }
}
BENCHMARK(BM_EphemerisInterpolated);

void BM_EphemerisDirect(benchmark::State& state) {
    auto eph = makeErfaEphemeris(0.0);
    double mjd = 60000.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(eph->moon(mjd));
        mjd += 0.02 / 86400.0;
    }
}
BENCHMARK(BM_EphemerisDirect);

}  // namespace
}  // namespace karvo::host
