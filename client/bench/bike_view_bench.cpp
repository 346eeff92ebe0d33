// The bikes' costs: building the far mesh and the feature-edge lines from the real model (CPU,
// once per model and run), and drawing twelve bikes near and far at 640 x 360 on the offscreen
// driver (Mesa's software GL on a machine without a GPU).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <vector>

#include "client/bike_view.hpp"
#include "client/edges.hpp"
#include "client/model.hpp"
#include "client/sim_driver.hpp"
#include "client/spawn_fx.hpp"
#include "client/start.hpp"
#include "engine/app.hpp"
#include "engine/assets.hpp"
#include "engine/render_app.hpp"
#include "sim/bike.hpp"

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
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    client::start::StartUp start;
    start.settings.resolution = 0;
    start.settings.vsync = client::settings::VsyncMode::off;
    start.assets = std::filesystem::temp_directory_path();
    engine::App app;
    client::start::install(app, start);
    if (app.failure()) {
        state.SkipWithError("no window");
        return;
    }
    const bool far = state.range(0) == 1;
    const float distance = far ? 500.0f : 14.0f;
    std::vector<client::bike_view::BikePose> poses;  // put into the match, which the menu holds
    for (std::uint32_t i = 0; i < 12; ++i) {
        poses.push_back(
            {i, true, {2.5f * (static_cast<float>(i) - 5.5f), 0, distance}, 0, 0, 0, 0});
    }
    engine::World& world = app.world();
    // The spawn effect held at its end: the fresh bikes stand whole.
    world.resource_mut<client::spawn_fx::SpawnFreeze>().seconds = 5.0f;
    auto& cs = world.resource_mut<client::sim_driver::ClientSim>();
    cs.sim.bikes.clear();
    for (const auto& p : poses) {
        cs.sim.bikes.push_back(
            sim::Bike::at(p.id, {p.position.x, p.position.y, p.position.z}, p.heading));
    }
    cs.poses = cs.prev_poses = client::sim_driver::poses_of(cs.sim);
    // The one 3-D camera, from which the start-up's far-detail switch measures.
    const glm::vec3 eye{0, 3, -4};
    const glm::mat4 placed = engine::camera::look_at(eye, {0, 0.5f, distance}, {0, 1, 0});
    engine::Camera3d camera;
    camera.view.perspective.fov_y = far ? 0.04f : 1.2f;
    world.spawn_with(camera, engine::Transform{eye, glm::quat_cast(glm::mat3(placed)), {1, 1, 1}},
                     engine::GlobalTransform{placed});
    for (int frame = 0; frame < 6; ++frame) {
        app.update();
    }
    if (far && !world.resource<client::bike_view::BikeLodReady>().mesh) {
        state.SkipWithError("the far mesh was not built");
        return;
    }
    const engine::RenderFrame& frame = world.resource<engine::RenderFrame>();
    engine::RenderScene scene = frame.scene;
    scene.camera = frame.extracted_camera.value_or(scene.camera);
    scene.directional_lights.push_back({{1, 1, 1}, 5000.0f, {0.3f, 0.8f, -0.5f}});
    scene.items.insert(scene.items.end(), frame.extracted.begin(), frame.extracted.end());
    auto& renderer = *world.resource_mut<engine::RendererResource>().renderer;
    for (auto _ : state) {
        renderer.render(scene, 640, 360, true);
    }
    state.counters["drawn"] = renderer.stats().drawn;
}
BENCHMARK(TwelveBikesDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
