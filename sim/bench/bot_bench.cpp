// A twelve-bot match tick on the huge arena: `bot_input` for every seat plus `Sim::step`, as
// the server session and the offline client run it. The goal is under 0.5 ms per tick on one
// core.
//
// The timed state is a real round of bots, played from the countdown to 20 s of riding, so the
// ribbons, the navigation grid's advice and the bots' targets are what a round looks like.

#include <benchmark/benchmark.h>

#include <vector>

#include "sim/bot.hpp"
#include "sim/match.hpp"

using namespace sim;

namespace {

constexpr std::uint64_t countdown = 300;
constexpr std::uint64_t warm_up = 1200;  // ticks of riding before timing
constexpr int restart_every = 300;

Sim round_in_progress() {
    // The huge team match seats twelve riders in four teams.
    Sim sim = Sim::instant_match(5, ArenaSize::huge, true);
    sim.go_tick = countdown;
    while (sim.tick < countdown + warm_up) {
        sim.step(bot::match_inputs(sim));
    }
    return sim;
}

// A copy starts with empty ribbon caches; one untimed tick rebuilds them.
Sim warm_copy(const Sim& start) {
    Sim sim = start;
    sim.step(bot::match_inputs(sim));
    return sim;
}

void BM_BotMatchTick(benchmark::State& state) {
    const Sim start = round_in_progress();
    Sim sim = warm_copy(start);
    int ticks = 0;
    for (auto _ : state) {
        const std::vector<TickInput> inputs = bot::match_inputs(sim);
        sim.step(inputs);
        benchmark::DoNotOptimize(sim.tick);
        if (++ticks == restart_every) {
            state.PauseTiming();
            sim = warm_copy(start);
            ticks = 0;
            state.ResumeTiming();
        }
    }
    state.counters["riders"] = static_cast<double>(start.bikes.size());
    state.counters["alive"] = static_cast<double>(start.alive_count());
}
BENCHMARK(BM_BotMatchTick)->Unit(benchmark::kMicrosecond);

// The bots alone: every seat's input on one fixed state.
void BM_BotInputsOnly(benchmark::State& state) {
    const Sim sim = warm_copy(round_in_progress());
    for (auto _ : state) {
        benchmark::DoNotOptimize(bot::match_inputs(sim));
    }
}
BENCHMARK(BM_BotInputsOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
