// The spawn effect's costs with twelve riders spawning in the same frame: the CPU of that frame
// (noticing the spawns, swapping every part's material for a sweep copy, hanging the wireframe
// under each part), the CPU of a frame while the twelve effects run, and drawing the twelve
// bikes mid-sweep (dithered fronts, blended line lists) at 640 x 360 on the offscreen driver
// (Mesa's software GL on a machine without a GPU).

#include <benchmark/benchmark.h>

#include <vector>

#include "client/bench/offscreen.hpp"
#include "client/bike_view.hpp"
#include "client/sim_driver.hpp"
#include "client/spawn_fx.hpp"
#include "engine/app.hpp"
#include "engine/render_app.hpp"
#include "sim/bike.hpp"

namespace {

namespace fx = client::spawn_fx;

// The real start-up with twelve bikes in a row 2.5 m apart, 14 m ahead of a camera, their model
// loaded and their edge lines cached; none if there is no window.
bool twelve_bikes(engine::App& app) {
    if (!client::bench_scene::start_offscreen(app)) {
        return false;
    }
    client::bench_scene::twelve_bikes_in_a_row(app.world(), 14.0f, 1.2f);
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
    client::bench_scene::draw_lit_scene(state, world);
}
BENCHMARK(TwelveSpawningBikesDraw)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
