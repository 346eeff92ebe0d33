// The CPU cost per frame of the texts over the ride with twelve riders: the HUD with the debug
// readout, the kill feed with three lines and the player list held open, each rebuilt from the
// match as every frame does. With the nameplates these share a goal of under 1 ms a frame.

#include <benchmark/benchmark.h>

#include <string>

#include "client/color.hpp"
#include "client/debug_view.hpp"
#include "client/hud.hpp"
#include "client/launch.hpp"
#include "client/menu.hpp"
#include "client/net.hpp"
#include "client/overlay.hpp"
#include "client/round.hpp"
#include "client/sim_driver.hpp"
#include "engine/input.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"

namespace {

namespace cl = client;

// The bench round's twelve riders on the game screen, named, three of them just destroyed.
struct RideWorld {
    engine::World world;
    engine::SystemState hud;
    engine::SystemState overlay;

    RideWorld() {
        world.insert_resource(cl::color::PlayerColor{});
        world.insert_resource(cl::launch::DemoKind{});
        cl::menu::MenuUi ui;
        ui.screen = cl::menu::MenuScreen::InGame;
        world.insert_resource(ui);
        world.insert_resource(cl::round::Watch{});
        world.insert_resource(cl::sim_driver::ClientSim::create(
            cl::sim_driver::mode::bench, 0, true, cl::sim_driver::bench_default_seed,
            sim::ArenaSize::huge));
        world.insert_resource(cl::sim_driver::HeldInput{true, false, 1});
        world.insert_resource(cl::hud::HudVisible{});
        cl::debug_view::DebugView debug;
        debug.overlay = true;
        world.insert_resource(debug);
        cl::NetPlay play;
        auto& sim = world.resource_mut<cl::sim_driver::ClientSim>().sim;
        for (std::size_t i = 0; i < sim.bikes.size(); ++i) {
            play.seat_names.push_back("Rider name " + std::to_string(i));
            play.seat_colors.push_back(static_cast<std::uint8_t>(i));
            sim.bikes[i].books.alive = true;
            sim.bikes[i].books.died_at.reset();
        }
        play.teams = sim.teams;
        world.insert_resource(std::move(play));
        engine::Keyboard keys;
        keys.held_keys.set(static_cast<std::size_t>(engine::Key::tab));
        world.insert_resource(keys);
        world.insert_resource(engine::Time{});
        engine::SystemState start;
        world.run_system(start, cl::hud::spawn_hud);
        world.run_system(start, cl::overlay::spawn_overlay);
        frame();  // everyone alive: the feed is primed
        for (std::size_t i = 0; i < 3; ++i) {
            sim.bikes[i * 4].books.alive = false;
            sim.bikes[i * 4].books.died_at = sim.tick;
            sim.bikes[i * 4].books.killer = static_cast<std::int32_t>(i * 4 + 1);
        }
        frame();
    }

    void frame() {
        world.run_system(hud, cl::hud::update_hud);
        world.run_system(overlay, cl::overlay::sync_overlay);
    }
};

void HudAndOverlayFrameWithTwelveRiders(benchmark::State& state) {
    RideWorld ride;
    for (auto _ : state) {
        ride.frame();
    }
    state.counters["feed_lines"] =
        static_cast<double>(ride.world.resource<cl::overlay::KillFeed>().lines.size());
    state.counters["entities"] = static_cast<double>(ride.world.entity_count());
}
BENCHMARK(HudAndOverlayFrameWithTwelveRiders)->Unit(benchmark::kMicrosecond);

}  // namespace
