// The shard step's CPU cost for 10,000, 100,000 and 1,000,000 flying pieces on one core (goal:
// 100,000 under 4 ms a frame), the settled ring, which costs nothing per step, and the draw of
// the full ring of settled shards at 640x360 through the real start-up.

#include <benchmark/benchmark.h>

#include <cmath>

#include "client/bench/offscreen.hpp"
#include "client/shards.hpp"
#include "engine/app.hpp"
#include "engine/render_app.hpp"

namespace {

namespace shards = client::shards;

// n pieces in flight over the flat course; they stay in the air for the eight steps measured.
shards::ShardPool flying_pool(std::size_t n) {
    shards::ShardPool pool = shards::ShardPool::with_limit(n);
    for (std::size_t j = 0; j < n; ++j) {
        const float a = 0.17f * static_cast<float>(j);
        shards::ShardSpawn spawn;
        spawn.position = {8.0f * std::cos(a), 1.2f, 8.0f * std::sin(a)};
        spawn.velocity = {6.0f * std::sin(a), 4.0f, 6.0f * std::cos(a)};
        spawn.spin = {2.0f, -1.0f, 0.5f};
        spawn.seed = static_cast<std::uint32_t>(j);
        (void)pool.push(spawn);
    }
    pool.dirty.clear();
    return pool;
}

void BM_ShardStepFlying(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    shards::ShardPool pool = flying_pool(n);
    const sim::Arena arena;
    const shards::SegmentGrid grid;
    for (auto _ : state) {
        pool.step(1.0f / 60.0f, arena, grid);
        pool.dirty.clear();
    }
    state.counters["active"] = static_cast<double>(pool.active.size());
}
BENCHMARK(BM_ShardStepFlying)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

void BM_ShardStepSettledRing(benchmark::State& state) {
    shards::ShardPool pool;
    pool.fill_resting(pool.capacity());
    const sim::Arena arena;
    const shards::SegmentGrid grid;
    for (auto _ : state) {
        pool.step(1.0f / 60.0f, arena, grid);
    }
}
BENCHMARK(BM_ShardStepSettledRing)->Unit(benchmark::kMicrosecond);

void BM_SettledRingDraw(benchmark::State& state) {
    engine::App app;
    if (!client::bench_scene::start_offscreen(app)) {
        state.SkipWithError("no window");
        return;
    }
    engine::World& world = app.world();
    auto& pool = world.resource_mut<shards::ShardPool>();
    pool.fill_resting(pool.capacity());
    for (int frame = 0; frame < 4; ++frame) {
        app.update();  // the records uploaded and the draw set
    }
    const engine::RenderScene scene = client::bench_scene::extracted_scene(world);
    auto& renderer = *world.resource_mut<engine::RendererResource>().renderer;
    for (auto _ : state) {
        renderer.render(scene, 640, 360, true);
    }
}
BENCHMARK(BM_SettledRingDraw)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
