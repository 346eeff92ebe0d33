#pragma once
// What the client's drawing benchmarks share: the whole program started on the offscreen video
// driver with silent audio, twelve bikes in a row before a camera, and the scene of the last
// frame as the renderer takes it.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>

#include "client/sim_driver.hpp"
#include "client/start.hpp"
#include "engine/app.hpp"
#include "engine/camera.hpp"
#include "engine/hierarchy.hpp"
#include "engine/render_app.hpp"
#include "engine/world.hpp"
#include "sim/bike.hpp"

namespace client::bench_scene {

// The start-up at the smallest window, no VSync and no asset folder to find; false when it
// fails (no window).
inline bool start_offscreen(engine::App& app) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    start::StartUp start;
    start.settings.resolution = 0;
    start.settings.vsync = settings::VsyncMode::off;
    start.assets = std::filesystem::temp_directory_path();
    start::install(app, start);
    return !app.failure();
}

// Twelve bikes 2.5 m apart in a row `distance` ahead, put into the match (which the main menu
// holds still), and the one 3-D camera 4 m behind and 3 m up looking at them through `fov_y`:
// the start-up's far-detail switch measures from it.
inline void twelve_bikes_in_a_row(engine::World& world, float distance, float fov_y) {
    auto& cs = world.resource_mut<sim_driver::ClientSim>();
    cs.sim.bikes.clear();
    for (std::uint32_t i = 0; i < 12; ++i) {
        cs.sim.bikes.push_back(
            sim::Bike::at(i, {2.5f * (static_cast<float>(i) - 5.5f), 0.0f, distance}, 0.0f));
    }
    cs.poses = cs.prev_poses = sim_driver::poses_of(cs.sim);
    const glm::vec3 eye{0, 3, -4};
    const glm::mat4 placed = engine::camera::look_at(eye, {0, 0.5f, distance}, {0, 1, 0});
    engine::Camera3d camera;
    camera.view.perspective.fov_y = fov_y;
    world.spawn_with(camera, engine::Transform{eye, glm::quat_cast(glm::mat3(placed)), {1, 1, 1}},
                     engine::GlobalTransform{placed});
}

// The last frame's scene with the extracted camera and draw items in it.
inline engine::RenderScene extracted_scene(const engine::World& world) {
    const engine::RenderFrame& frame = world.resource<engine::RenderFrame>();
    engine::RenderScene scene = frame.scene;
    scene.camera = frame.extracted_camera.value_or(scene.camera);
    scene.items.insert(scene.items.end(), frame.extracted.begin(), frame.extracted.end());
    return scene;
}

// The last frame's scene under one sun, drawn at 640 x 360 each iteration; the last draw's
// count of items is the "drawn" counter.
inline void draw_lit_scene(benchmark::State& state, engine::World& world) {
    engine::RenderScene scene = extracted_scene(world);
    scene.directional_lights.push_back({{1, 1, 1}, 5000.0f, {0.3f, 0.8f, -0.5f}});
    auto& renderer = *world.resource_mut<engine::RendererResource>().renderer;
    for (auto _ : state) {
        renderer.render(scene, 640, 360, true);
    }
    state.counters["drawn"] = renderer.stats().drawn;
}

}  // namespace client::bench_scene
