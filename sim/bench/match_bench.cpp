// One match tick of twelve riders with every ribbon at its full 24,000 samples, on each arena
// size: motion, collisions, ribbon laying, the navigation grid's upkeep and the bots' guidance.
//
// The full ribbons are banded serpentines over the whole arena, each rider's band 1.5 m above
// the last and all of them above the riders (from 12 m up), so every sweep finds walls in its
// buckets while the riders keep riding: the densest late-round picture without a pile-up.

#include <benchmark/benchmark.h>

#include <vector>

#include "sim/match.hpp"

using namespace sim;

namespace {

constexpr int riders = 12;

void fill_ribbon(Ribbon& ribbon, int rider, float extent) {
    const float side = 2.0f * extent - 20.0f;
    const float lane_samples = side / 0.5f;
    const float lanes = static_cast<float>(ribbon::max_samples) / lane_samples;
    const float band = side / static_cast<float>(riders);
    const float spacing = band / lanes;
    const float y = 12.0f + 1.5f * static_cast<float>(rider);
    const float z0 = -side / 2.0f + band * static_cast<float>(rider);
    const Vec3 forward{1.0f, 0.0f, 0.0f};
    const Vec3 up{0.0f, 1.0f, 0.0f};
    for (std::size_t k = 0; k < ribbon::max_samples; ++k) {
        const float along = static_cast<float>(k) * 0.5f;
        const auto lane = static_cast<int>(along / side);
        const float run = along - static_cast<float>(lane) * side;
        const float x = lane % 2 == 0 ? -side / 2.0f + run : side / 2.0f - run;
        const Vec3 p{x, y, z0 + static_cast<float>(lane) * spacing};
        if (k == 0) {
            ribbon.seed(p, forward, up, 0.0f);
        } else {
            ribbon.track(p, forward, up, 0.0f);
        }
    }
}

Sim full_match(ArenaSize size) {
    Sim sim = Sim::hosted({7, riders, 0, static_cast<std::uint8_t>(size)});
    sim.elimination = false;
    for (int i = 0; i < riders; ++i) {
        fill_ribbon(sim.bikes[static_cast<std::size_t>(i)].ribbon, i, sim.arena.extent);
    }
    // The first step builds the grid and rasterises every trail whole; time the ticks after it.
    sim.step({});
    return sim;
}

void BM_SimStepFullRibbons(benchmark::State& state) {
    const Sim start = full_match(static_cast<ArenaSize>(state.range(0)));
    Sim sim = start;
    const std::vector<TickInput> inputs(riders, TickInput{false, false, 0});
    int ticks = 0;
    for (auto _ : state) {
        sim.step(inputs);
        benchmark::DoNotOptimize(sim.tick);
        // Start over before the riders reach the walls.
        if (++ticks == 180) {
            state.PauseTiming();
            sim = start;
            ticks = 0;
            state.ResumeTiming();
        }
    }
    state.counters["alive"] = static_cast<double>(sim.alive_count());
}
BENCHMARK(BM_SimStepFullRibbons)
    ->ArgName("size")
    ->Arg(static_cast<int>(ArenaSize::small))
    ->Arg(static_cast<int>(ArenaSize::medium))
    ->Arg(static_cast<int>(ArenaSize::large))
    ->Arg(static_cast<int>(ArenaSize::huge))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
