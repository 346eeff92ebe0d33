// The navigation grid's ribbon upkeep: one tick's `NavGrid::follow` in a round of twelve riders
// on the huge arena (what every match step pays), and a whole rebuild of every trail (what a
// network snapshot's refresh pays).
//
// The riders follow the dummy driver, which reads nothing the grid writes, so the ribbons are
// the same whatever the grid's rules: figures taken before and after a change to them compare.
// The per-tick figure replays recorded ticks of the round into a grid that followed the tick
// before, so each timed call rasterises exactly the segments one tick laid.

#include <benchmark/benchmark.h>

#include <vector>

#include "sim/dummy.hpp"
#include "sim/match.hpp"

using namespace sim;

namespace {

constexpr int warm_up = 900;   // ticks of riding before the recording
constexpr int recorded = 120;  // ticks replayed, a few megabytes of bikes each

std::vector<TickInput> dummy_inputs(const Sim& sim) {
    std::vector<TickInput> inputs(sim.bikes.size());
    for (std::size_t i = 0; i < sim.bikes.size(); ++i) {
        inputs[i] = dummy::dummy_input(sim.bikes[i], sim.arena, sim.bikes, sim.tick);
    }
    return inputs;
}

Sim round_in_progress() {
    Sim sim = Sim::hosted({5, 12, 0, static_cast<std::uint8_t>(ArenaSize::huge)});
    sim.elimination = false;  // riders respawn, so ribbons restart as in a long match
    for (int t = 0; t < warm_up; ++t) {
        sim.step(dummy_inputs(sim));
    }
    return sim;
}

void BM_NavFollowTick(benchmark::State& state) {
    Sim sim = round_in_progress();
    const NavGrid start = sim.nav;
    std::vector<std::vector<Bike>> ticks;
    for (int t = 0; t < recorded; ++t) {
        sim.step(dummy_inputs(sim));
        ticks.push_back(sim.bikes);
    }
    NavGrid grid = start;
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == ticks.size()) {
            state.PauseTiming();
            grid = start;
            next = 0;
            state.ResumeTiming();
        }
        grid.follow(sim.arena, ticks[next++]);
        benchmark::DoNotOptimize(grid.z_blocks.data());
    }
    std::size_t keys = 0;
    for (const Trail& trail : grid.trails) {
        keys += trail.keys.size();
    }
    state.counters["riders"] = static_cast<double>(sim.bikes.size());
    state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_NavFollowTick)->Unit(benchmark::kMicrosecond);

void BM_NavFollowRebuild(benchmark::State& state) {
    const Sim sim = round_in_progress();
    NavGrid grid;
    grid.ensure(sim.arena);
    const NavGrid empty = grid;
    for (auto _ : state) {
        state.PauseTiming();
        grid = empty;
        state.ResumeTiming();
        grid.follow(sim.arena, sim.bikes);
        benchmark::DoNotOptimize(grid.z_blocks.data());
    }
    std::size_t samples = 0;
    for (const Bike& b : sim.bikes) {
        samples += b.ribbon.samples().size();
    }
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_NavFollowRebuild)->Unit(benchmark::kMicrosecond);

}  // namespace
