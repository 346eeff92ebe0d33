// The client's simulation step for a twelve-bot round on the huge arena, one frame at 60 fps,
// beside the sim's own tick on the same match: the difference is what the driver adds (inputs,
// poses, snapping). Both play the same 600 ticks (ten seconds) of the bench round.

#include <benchmark/benchmark.h>

#include "client/round.hpp"
#include "client/sim_driver.hpp"
#include "sim/bot.hpp"

namespace {

using client::sim_driver::ClientSim;

ClientSim bench_match() {
    return ClientSim::create(client::sim_driver::mode::bench, 0, true,
                             client::sim_driver::bench_default_seed, sim::ArenaSize::huge);
}

void StepSimFrameAt60Fps(benchmark::State& state) {
    ClientSim cs = bench_match();
    client::NetPlay play;
    client::round::Watch watch;
    client::sim_driver::Frame frame;
    frame.kind = client::sim_driver::mode::bench;
    frame.delta = 1.0f / 60.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(client::sim_driver::step_frame(cs, play, watch, frame));
    }
    state.counters["alive"] = static_cast<double>(cs.sim.alive_count());
}
BENCHMARK(StepSimFrameAt60Fps)->Unit(benchmark::kMicrosecond)->Iterations(600);

void SimTickWithBots(benchmark::State& state) {
    ClientSim cs = bench_match();
    for (auto _ : state) {
        const std::vector<sim::TickInput> inputs = sim::bot::match_inputs(cs.sim);
        cs.sim.step(inputs);
    }
    state.counters["alive"] = static_cast<double>(cs.sim.alive_count());
}
BENCHMARK(SimTickWithBots)->Unit(benchmark::kMicrosecond)->Iterations(600);

}  // namespace
