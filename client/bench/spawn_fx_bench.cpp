// The spawn effect's costs with twelve riders spawning in the same frame: the CPU of that frame
// (noticing the spawns, swapping every part's material for a sweep copy, hanging the wireframe
// under each part), the CPU of a frame while the twelve effects run, and drawing the twelve
// bikes mid-sweep (dithered fronts, blended line lists) at 640 x 360 on the offscreen driver
// (Mesa's software GL on a machine without a GPU).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <vector>

#include "client/bike_view.hpp"
#include "client/sim_driver.hpp"
#include "client/spawn_fx.hpp"
#include "client/start.hpp"
#include "engine/app.hpp"
#include "engine/camera.hpp"
#include "engine/render_app.hpp"
#include "sim/bike.hpp"

namespace {

namespace fx = client::spawn_fx;

// The real start-up with twelve bikes in a row 2.5 m apart, 14 m ahead of a camera, their model
// loaded and their edge lines cached; none if there is no window.
bool twelve_bikes(engine::App& app) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    client::start::StartUp start;
    start.settings.resolution = 0;
    start.settings.vsync = client::settings::VsyncMode::off;
    start.assets = std::filesystem::temp_directory_path();
    client::start::install(app, start);
    if (app.failure()) {
        return false;
    }
    engine::World& world = app.world();
    auto& cs = world.resource_mut<client::sim_driver::ClientSim>();
    cs.sim.bikes.clear();
    for (std::uint32_t i = 0; i < 12; ++i) {
        cs.sim.bikes.push_back(
            sim::Bike::at(i, {2.5f * (static_cast<float>(i) - 5.5f), 0.0f, 14.0f}, 0.0f));
    }
    cs.poses = cs.prev_poses = client::sim_driver::poses_of(cs.sim);
    const glm::vec3 eye{0, 3, -4};
    const glm::mat4 placed = engine::camera::look_at(eye, {0, 0.5f, 14.0f}, {0, 1, 0});
    engine::Camera3d camera;
    camera.view.perspective.fov_y = 1.2f;
    world.spawn_with(camera, engine::Transform{eye, glm::quat_cast(glm::mat3(placed)), {1, 1, 1}},
                     engine::GlobalTransform{placed});
    for (int frame = 0; frame < 12; ++frame) {
        app.update();
    }
    return true;
}

// Ends every effect at once (materials restored, wireframe despawned) and kills the bikes, so
// that the next frame sees twelve fresh spawns.
void reset(engine::World& world, engine::SystemState& start, engine::SystemState& run) {
    auto& bikes = world.resource_mut<client::sim_driver::ClientSim>().sim.bikes;
    for (sim::Bike& b : bikes) {
        b.books.alive = false;
    }
    world.run_system(start, fx::start_spawn_fx);
    for (auto [e, effect] : world.query<fx::SpawnFx>()) {
        effect.t = 10.0f;
        effect.reverse = false;
    }
    world.resource_mut<fx::SpawnFreeze>().seconds.reset();
    world.run_system(run, fx::run_spawn_fx);
    for (sim::Bike& b : world.resource_mut<client::sim_driver::ClientSim>().sim.bikes) {
        b.books.alive = true;
    }
}

void TwelveSpawnsOneFrame(benchmark::State& state) {
    engine::App app;
    if (!twelve_bikes(app)) {
        state.SkipWithError("no window");
        return;
    }
    engine::World& world = app.world();
    engine::SystemState start, run;
    std::size_t lines = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset(world, start, run);
        state.ResumeTiming();
        world.run_system(start, fx::start_spawn_fx);
        world.run_system(run, fx::run_spawn_fx);
    }
    for (auto [e, effect] : world.query<const fx::SpawnFx>()) {
        lines += effect.lines.size();
    }
    state.counters["line_entities"] = static_cast<double>(lines);
}
BENCHMARK(TwelveSpawnsOneFrame)->Unit(benchmark::kMicrosecond)->Iterations(50);

void TwelveEffectsRunning(benchmark::State& state) {
    engine::App app;
    if (!twelve_bikes(app)) {
        state.SkipWithError("no window");
        return;
    }
    engine::World& world = app.world();
    world.resource_mut<fx::SpawnFreeze>().seconds = 2.5f;  // never finishes
    engine::SystemState start, run;
    reset(world, start, run);
    world.resource_mut<fx::SpawnFreeze>().seconds = 2.5f;
    world.run_system(start, fx::start_spawn_fx);
    world.run_system(run, fx::run_spawn_fx);
    for (auto _ : state) {
        world.run_system(start, fx::start_spawn_fx);
        world.run_system(run, fx::run_spawn_fx);
    }
}
BENCHMARK(TwelveEffectsRunning)->Unit(benchmark::kMicrosecond)->Iterations(600);

// `state.range(0)`: the time the effect is held at, in tenths of a second (25: mid-sweep with
// the wireframe; 50: the bikes whole, through their sweep materials).
void TwelveSpawningBikesDraw(benchmark::State& state) {
    engine::App app;
    if (!twelve_bikes(app)) {
        state.SkipWithError("no window");
        return;
    }
    engine::World& world = app.world();
    world.resource_mut<fx::SpawnFreeze>().seconds = static_cast<float>(state.range(0)) / 10.0f;
    for (int frame = 0; frame < 4; ++frame) {
        app.update();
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
BENCHMARK(TwelveSpawningBikesDraw)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
