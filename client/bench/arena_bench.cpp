// The arena rebuild's CPU cost: the whole rebuild of a huge arena (660 m half side, the frames
// until every chunk is spawned reported as a counter) and one far slice of 4,500 cells, whose
// goal is under 2 ms so that a rebuild never drops a frame at 60 fps. No GL: the chunks go into
// the mesh store only.

#include <benchmark/benchmark.h>

#include "client/arena.hpp"
#include "engine/assets.hpp"
#include "engine/world.hpp"
#include "sim/world.hpp"

namespace {

namespace arena = client::arena;

sim::Arena huge_arena() {
    sim::Arena a;
    a.extent = sim::world::generated_extent(sim::ArenaSize::huge, 12);
    a.seed = 77;
    a.field = sim::HeightField::generate(a.seed, a.extent, false);
    return a;
}

arena::RoundSteps mats_only() {
    arena::RoundSteps steps;
    steps.floor_mats = [](engine::World&) {
        arena::FloorMats m;
        for (auto& r : m.road)
            r = engine::Handle<engine::ExtendedMaterial>{0, 0};
        for (auto& p : m.plain)
            p = engine::Handle<engine::StandardMaterial>{0, 0};
        return std::optional<arena::FloorMats>(m);
    };
    return steps;
}

void WholeRebuildOfAHugeArena(benchmark::State& state) {
    const sim::Arena a = huge_arena();
    const arena::RoundSteps steps = mats_only();
    double frames = 0;
    for (auto _ : state) {
        engine::World world;
        world.insert_resource(engine::Assets<engine::Mesh>{});
        arena::ArenaJob job;
        const arena::ArenaInput in{&a, std::nullopt, {}};
        int n = 0;
        do {
            arena::step(world, in, steps, job);
            ++n;
        } while (job.build || !job.pending.empty());
        frames = n;
        benchmark::DoNotOptimize(world.entity_count());
    }
    state.counters["frames"] = frames;
    state.counters["cells"] = static_cast<double>(a.field->size) * a.field->size;
}
BENCHMARK(WholeRebuildOfAHugeArena)->Unit(benchmark::kMillisecond);

void OneFarSlice(benchmark::State& state) {
    const sim::Arena a = huge_arena();
    const sim::HeightField& f = *a.field;
    const std::uint32_t cells = f.size * f.size;
    std::uint32_t start = 0;
    for (auto _ : state) {
        arena::Build build;
        build.cell_count = cells;
        build.next_cell = start;
        arena::far_slice(&f, glm::vec3{0.0f}, build);
        benchmark::DoNotOptimize(build.slots[1].positions.data());
        start = build.next_cell >= cells ? 0 : build.next_cell;
    }
}
BENCHMARK(OneFarSlice)->Unit(benchmark::kMillisecond);

}  // namespace
