// Cost of the frames the lunar mission really flies (the stage's module
// loaded, the runner's per-frame look at the stage included), of the whole
// default mission through the runner, of each extra passive vessel in orbit
// per frame, of loading many vessels, and of a dispersion campaign.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "studies/Campaign.h"
#include "mission/MissionRunner.h"
#include "observation/StageProbe.h"
#include "VesselAPI.h"
#include "karvohost/Scenario.h"
#include "karvohost/World.h"

namespace karvo::runner {
namespace {

const std::filesystem::path kAddon = KARVO_TEST_ADDON_DIR;

std::unique_ptr<host::World> makeWorld() {
    host::WorldOptions o;
    o.addonRoot = kAddon;
    return std::make_unique<host::World>(o);
}

// The shipped lunar mission flown to a phase as its events fly it: the carrier
// lets go at T+10 s, time runs at 100x from T+20 s until the stage slows it.
void BM_MissionFrame(benchmark::State& state) {
    const auto target = static_cast<Phase>(state.range(0));
    auto world = makeWorld();
    host::loadScenario(*world, kAddon / "Scenarios" / "Karvo-Lunar.scn");
    StageProbe probe(*world);
    host::Vessel* carrier = world->findVessel("Carrier");
    bool released = false, warped = false;
    while (probe.sample().phase != target && world->simTime() < 2000.0) {
        world->step();
        if (!released && world->simTime() >= 10.0) {
            carrier->iface->DetachChild(carrier->iface->GetAttachmentHandle(false, 0), 0.0);
            released = true;
        }
        if (!warped && world->simTime() >= 20.0) {
            world->setTimeAcceleration(100.0);
            warped = true;
        }
    }
    for (auto _ : state) {
        world->step();
        benchmark::DoNotOptimize(probe.sample());
    }
}
BENCHMARK(BM_MissionFrame)
    ->ArgName("phase")
    ->Arg(static_cast<int>(Phase::Countdown))
    ->Arg(static_cast<int>(Phase::Ignition))
    ->Arg(static_cast<int>(Phase::Burn))
    ->Unit(benchmark::kMicrosecond);

void BM_FlyLunarMission(benchmark::State& state) {
    RunOptions o;
    o.scenario = kAddon / "Scenarios" / "Karvo-Lunar.scn";
    o.addonDir = kAddon;
    o.quiet = true;
    o.terminal = false;
    o.seed = 1;
    std::ostringstream out, err;
    long frames = 0;
    for (auto _ : state) {
        const RunResult r = flyMission(o, out, err);
        frames = r.frames;
        benchmark::DoNotOptimize(r.missionComplete);
    }
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_FlyLunarMission)->Unit(benchmark::kMillisecond)->Iterations(3);

// A small campaign of the lunar mission on every core (forked runs, no
// plots): the cost of a run as a campaign flies it.
void BM_LunarCampaign(benchmark::State& state) {
    campaign::CampaignOptions o;
    o.scenario = kAddon / "Scenarios" / "Karvo-Lunar.scn";
    o.addonDir = kAddon;
    o.runs = state.range(0);
    o.seed = 7;
    o.quiet = true;
    o.plots = false;
    o.outDir = std::filesystem::temp_directory_path() / "karvo_bench_campaign";
    std::ostringstream out, err;
    for (auto _ : state) {
        std::filesystem::remove_all(o.outDir);
        benchmark::DoNotOptimize(campaign::runCampaign(o, out, err));
    }
    std::filesystem::remove_all(o.outDir);
    state.counters["per_run"] = benchmark::Counter(static_cast<double>(o.runs), benchmark::Counter::kIsIterationInvariantRate |
                                                                                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_LunarCampaign)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// n passive vessels on circular orbits of the Earth (spread in phase).
std::string passiveFleet(int n) {
    std::ostringstream s;
    s.precision(17);
    s << "BEGIN_ENVIRONMENT\n  System Sol\n  Date MJD 51544.5\nEND_ENVIRONMENT\nBEGIN_SHIPS\n";
    const double r = 7.0e6, speed = std::sqrt(3.986004418e14 / r);
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * M_PI * i / n;
        s << "P" << i << ":Karvo/Payload\n  STATUS Orbiting Earth\n  RPOS " << r * std::cos(a) << " 0 " << r * std::sin(a)
          << "\n  RVEL " << -speed * std::sin(a) << " 0 " << speed * std::cos(a) << "\n  AROT 0 0 0\nEND\n";
    }
    s << "END_SHIPS\n";
    return s.str();
}

void BM_PassiveVesselsFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto world = makeWorld();
    host::loadScenarioText(*world, passiveFleet(n), "fleet.scn");
    for (auto _ : state) world->step();
    state.counters["per_vessel"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_PassiveVesselsFrame)->RangeMultiplier(4)->Range(16, 4096)->Unit(benchmark::kMicrosecond);

void BM_LoadVessels(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string text = passiveFleet(n);
    for (auto _ : state) {
        auto world = makeWorld();
        host::loadScenarioText(*world, text, "fleet.scn");
        benchmark::DoNotOptimize(world->vessels().size());
    }
}
BENCHMARK(BM_LoadVessels)->RangeMultiplier(4)->Range(16, 4096)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace karvo::runner
