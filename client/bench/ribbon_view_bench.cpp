// Twelve ribbons at the simulation's cap of 24,000 samples, brought up to date by
// `sync_ribbons` once a frame: CPU time and bytes queued for the GPU per frame, while the heads
// move (steady play), while every bike lays a sample, and in a frame where every ribbon trims
// its oldest samples (a full rebuild and upload of each). The draw of those walls is measured
// at 640 × 360 on the offscreen driver.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include <glm/gtc/matrix_transform.hpp>

#include "client/camera.hpp"
#include "client/ribbon_view.hpp"
#include "client/sim_driver.hpp"
#include "client/upload.hpp"
#include "engine/app.hpp"
#include "engine/assets.hpp"
#include "engine/hierarchy.hpp"
#include "engine/render_app.hpp"
#include "engine/window.hpp"

namespace {

namespace gpu = client::ribbon_view::gpu;

constexpr std::size_t riders = 12;
constexpr float step = 0.5f;  // metres between laid samples

// Rider i's ribbon runs along +z at x = 3 i; its n-th point.
sim::Vec3 point(std::size_t rider, std::size_t n) {
    return {3.0f * static_cast<float>(rider), 0.0f, step * static_cast<float>(n)};
}

void lay(sim::Bike& bike, std::size_t rider, std::size_t& laid) {
    bike.ribbon.track(point(rider, ++laid), {0, 0, 1}, {0, 1, 0}, 0.0f);
}

struct Capped {
    std::vector<std::size_t> laid = std::vector<std::size_t>(riders, 0);

    void fill(engine::World& world) {
        auto& cs = world.insert_resource(client::sim_driver::ClientSim{});
        cs.sim.bikes.clear();
        for (std::size_t i = 0; i < riders; ++i) {
            sim::Bike bike = sim::Bike::at(static_cast<std::uint32_t>(i), point(i, 0), 0.0f);
            bike.ribbon =
                sim::Ribbon(static_cast<std::uint32_t>(i), sim::RibbonSample{point(i, 0)});
            while (bike.ribbon.samples().size() < sim::ribbon::max_samples) {
                lay(bike, i, laid[i]);
            }
            cs.sim.bikes.push_back(std::move(bike));
        }
    }
    // Moves every head a little without laying: a small, changing offset past the last sample.
    void nudge(engine::World& world, int frame) {
        auto& bikes = world.resource_mut<client::sim_driver::ClientSim>().sim.bikes;
        for (std::size_t i = 0; i < riders; ++i) {
            sim::Vec3 p = point(i, laid[i]);
            p.z += 0.1f + 0.1f * static_cast<float>(frame % 2);
            bikes[i].ribbon.track(p, {0, 0, 1}, {0, 1, 0}, 0.0f);
        }
    }
    void lay_all(engine::World& world) {
        auto& bikes = world.resource_mut<client::sim_driver::ClientSim>().sim.bikes;
        for (std::size_t i = 0; i < riders; ++i) {
            lay(bikes[i], i, laid[i]);
        }
    }
};

void set_up(engine::World& world, Capped& capped) {
    world.insert_resource(engine::Assets<engine::StorageBuffer>{});
    world.insert_resource(engine::Assets<engine::ShaderMaterial>{});
    world.insert_resource(engine::Assets<engine::Mesh>{});
    world.insert_resource(engine::Assets<engine::Image>{});
    world.insert_resource(client::upload::RibbonTransfers{});
    capped.fill(world);
    world.spawn_with(client::camera::ChaseCam{}, engine::Camera3d{},
                     engine::GlobalTransform{glm::translate(glm::mat4(1.0f), {18, 10, 11990})});
    gpu::spawn_ribbons(world);
    gpu::sync_ribbons(world);
}

std::size_t take_bytes(engine::World& world) {
    auto& jobs = world.resource_mut<client::upload::RibbonTransfers>().jobs;
    std::size_t bytes = 0;
    for (const auto& job : jobs) {
        bytes += job.bytes.size();
    }
    jobs.clear();
    return bytes;
}

void report(benchmark::State& state, std::size_t bytes, std::size_t frames) {
    state.counters["bytes_per_frame"] =
        static_cast<double>(bytes) / static_cast<double>(std::max<std::size_t>(frames, 1));
}

void SyncRibbonsSteady(benchmark::State& state) {
    engine::World world;
    Capped capped;
    set_up(world, capped);
    (void)take_bytes(world);
    std::size_t bytes = 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        capped.nudge(world, static_cast<int>(frames));
        gpu::sync_ribbons(world);
        bytes += take_bytes(world);
        ++frames;
    }
    report(state, bytes, frames);
}
BENCHMARK(SyncRibbonsSteady)->Unit(benchmark::kMillisecond)->Iterations(300);

void SyncRibbonsLaying(benchmark::State& state) {
    engine::World world;
    Capped capped;
    set_up(world, capped);
    capped.lay_all(world);  // the lay that trims at the cap, before the measured ones
    gpu::sync_ribbons(world);
    (void)take_bytes(world);
    std::size_t bytes = 0;
    std::size_t frames = 0;
    // Up to 510 frames: every bike lays a sample a frame and none reaches the trim.
    for (auto _ : state) {
        capped.lay_all(world);
        gpu::sync_ribbons(world);
        bytes += take_bytes(world);
        ++frames;
    }
    report(state, bytes, frames);
}
BENCHMARK(SyncRibbonsLaying)->Unit(benchmark::kMillisecond)->Iterations(300);

void SyncRibbonsAllTrimming(benchmark::State& state) {
    engine::World world;
    Capped capped;
    set_up(world, capped);
    std::size_t bytes = 0;
    std::size_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Back to the cap: the trimming lay comes next for every bike.
        auto& bikes = world.resource_mut<client::sim_driver::ClientSim>().sim.bikes;
        for (std::size_t i = 0; i < riders; ++i) {
            while (bikes[i].ribbon.samples().size() < sim::ribbon::max_samples) {
                lay(bikes[i], i, capped.laid[i]);
            }
        }
        gpu::sync_ribbons(world);
        (void)take_bytes(world);
        state.ResumeTiming();
        capped.lay_all(world);
        gpu::sync_ribbons(world);
        bytes += take_bytes(world);
        ++frames;
    }
    report(state, bytes, frames);
}
BENCHMARK(SyncRibbonsAllTrimming)->Unit(benchmark::kMillisecond)->Iterations(20);

// The twelve capped walls drawn at 640 × 360 on the offscreen driver, the camera among them.
void DrawTwelveCappedRibbons(benchmark::State& state) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    engine::App app;
    engine::Window initial;
    initial.width = 640;
    initial.height = 360;
    engine::assets::install(app, std::filesystem::temp_directory_path());
    engine::hierarchy::install(app);
    engine::window::install(app, initial, engine::WindowOptions{false, true});
    if (!app.failure()) {
        engine::render_app::install(app);
    }
    if (app.failure()) {
        state.SkipWithError(app.failure()->c_str());
        return;
    }
    gpu::install(app);
    engine::World& world = app.world();
    Capped capped;
    capped.fill(world);
    const glm::vec3 eye(-6.0f, 4.0f, 11960.0f);
    const glm::mat4 world_from_view =
        glm::inverse(glm::lookAt(eye, glm::vec3(18, 0, 11700), glm::vec3(0, 1, 0)));
    engine::Transform placed;
    placed.translation = eye;
    placed.rotation = glm::quat_cast(glm::mat3(world_from_view));
    world.spawn_with(client::camera::ChaseCam{}, engine::Camera3d{}, placed,
                     engine::GlobalTransform{world_from_view});
    gpu::spawn_ribbons(world);
    app.add_system(engine::Stage::update, gpu::sync_ribbons_name, gpu::sync_ribbons);
    for (int warm = 0; warm < 3; ++warm) {
        (void)app.update();
    }
    int frame = 0;
    for (auto _ : state) {
        capped.nudge(world, frame++);
        (void)app.update();
    }
}
BENCHMARK(DrawTwelveCappedRibbons)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
