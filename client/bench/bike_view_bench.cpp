// The bikes' costs: building the far mesh and the feature-edge lines from the real model (CPU,
// once per model and run), and drawing twelve bikes near and far at 640 x 360 on the offscreen
// driver (Mesa's software GL on a machine without a GPU).

#include <benchmark/benchmark.h>

#include <vector>

#include "client/bench/offscreen.hpp"
#include "client/bike_view.hpp"
#include "client/edges.hpp"
#include "client/model.hpp"
#include "client/spawn_fx.hpp"
#include "engine/app.hpp"
#include "engine/assets.hpp"
#include "engine/render_app.hpp"

namespace {

// The model's four meshes, loaded once through the engine's asset plugin.
const std::vector<const engine::Mesh*>& model_meshes() {
    static engine::App* app = [] {
        auto* a = new engine::App;
        engine::assets::install(*a, ".");
        client::model::install(*a);
        return a;
    }();
    static const std::vector<const engine::Mesh*> meshes = [] {
        engine::World& world = app->world();
        const engine::Scene* scene =
            world.resource<engine::Assets<engine::Scene>>().get(client::model::bike_scene(world));
        std::vector<const engine::Mesh*> out;
        for (const engine::SceneNode& node :
             scene ? scene->nodes : std::vector<engine::SceneNode>{}) {
            for (const auto& part : node.parts) {
                out.push_back(world.resource<engine::Assets<engine::Mesh>>().get(part.mesh));
            }
        }
        return out;
    }();
    return meshes;
}

void FarShellBuild(benchmark::State& state) {
    const auto& meshes = model_meshes();
    client::bike_view::Gathered all;
    for (const engine::Mesh* m : meshes) {
        const auto base = static_cast<std::uint32_t>(all.positions.size());
        all.positions.insert(all.positions.end(), m->positions.begin(), m->positions.end());
        for (const std::uint32_t i : std::get<engine::Indices32>(m->indices)) {
            all.indices.push_back(base + i);
        }
    }
    std::size_t triangles = 0;
    for (auto _ : state) {
        const auto far = client::bike_view::cluster_mesh(all.positions, all.indices);
        const engine::Mesh shell = client::bike_view::lod_shell(far.positions, far.indices);
        triangles = shell.index_count() / 3;
        benchmark::DoNotOptimize(shell);
    }
    state.counters["model_triangles"] = static_cast<double>(all.indices.size() / 3);
    state.counters["far_triangles"] = static_cast<double>(triangles);
}
BENCHMARK(FarShellBuild)->Unit(benchmark::kMillisecond);

void EdgeCacheBuild(benchmark::State& state) {
    const auto& meshes = model_meshes();
    std::size_t lines = 0;
    for (auto _ : state) {
        lines = 0;
        for (const engine::Mesh* m : meshes) {
            const auto t = client::edges::mesh_triangles(*m);
            const auto edges = client::edges::feature_edges(t->positions, t->indices);
            const auto [long_edges, short_edges] = client::edges::split_by_mean(edges);
            const engine::Mesh a = client::edges::line_mesh(long_edges);
            const engine::Mesh b = client::edges::line_mesh(short_edges);
            lines += edges.size();
            benchmark::DoNotOptimize(a);
            benchmark::DoNotOptimize(b);
        }
    }
    state.counters["edges"] = static_cast<double>(lines);
}
BENCHMARK(EdgeCacheBuild)->Unit(benchmark::kMillisecond);

// Twelve bikes in a row 2.5 m apart, drawn by the real start-up's slots from a camera behind
// them: `state.range(0)` 0 draws the full models, 1 the far meshes (the same row seen through a
// narrow lens from 500 m, so both fill a similar part of the picture).
void TwelveBikesDraw(benchmark::State& state) {
    engine::App app;
    if (!client::bench_scene::start_offscreen(app)) {
        state.SkipWithError("no window");
        return;
    }
    const bool far = state.range(0) == 1;
    engine::World& world = app.world();
    // The spawn effect held at its end: the fresh bikes stand whole.
    world.resource_mut<client::spawn_fx::SpawnFreeze>().seconds = 5.0f;
    client::bench_scene::twelve_bikes_in_a_row(world, far ? 500.0f : 14.0f, far ? 0.04f : 1.2f);
    for (int frame = 0; frame < 6; ++frame) {
        app.update();
    }
    if (far && !world.resource<client::bike_view::BikeLodReady>().mesh) {
        state.SkipWithError("the far mesh was not built");
        return;
    }
    client::bench_scene::draw_lit_scene(state, world);
}
BENCHMARK(TwelveBikesDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
