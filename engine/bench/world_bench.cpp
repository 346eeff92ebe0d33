#include <benchmark/benchmark.h>

#include "engine/app.hpp"
#include "engine/hierarchy.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"

using namespace engine;

namespace {

struct Pos {
    float x = 0, y = 0, z = 0;
};
struct Vel {
    float x = 1, y = 0, z = 0;
};
struct Sleeping {};

// Two-component walk over n entities, a quarter of which lack the second component.
void BM_QueryIteration(benchmark::State& state) {
    World w;
    const auto n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i) {
        const Entity e = w.spawn_with(Pos{});
        if (i % 4 != 0)
            w.insert(e, Vel{});
        if (i % 8 == 0)
            w.insert(e, Sleeping{});
    }
    for (auto _ : state) {
        for (auto [e, p, v] : w.query<Pos, const Vel>().without<Sleeping>())
            p.x += v.x;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_QueryIteration)->Arg(1000)->Arg(100000);

// A frame of an app with the engine's core systems and n empty game systems.
void BM_EmptyAppFrame(benchmark::State& state) {
    App app;
    time_step::install(app);
    hierarchy::install(app);
    std::vector<NamedSystem> chain;
    for (int i = 0; i < state.range(0); ++i)
        chain.push_back(
            {"system " + std::to_string(i), [](World& w) { benchmark::DoNotOptimize(w.tick()); }});
    app.add_chain(Stage::update, std::move(chain));
    app.update();
    for (auto _ : state)
        app.update();
}
BENCHMARK(BM_EmptyAppFrame)->Arg(0)->Arg(60);

}  // namespace
