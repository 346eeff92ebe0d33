// The CPU cost per frame of the texts over the ride with twelve riders: the HUD with the debug
// readout, the kill feed with three lines and the player list held open, each rebuilt from the
// match as every frame does; then the same with the eleven other riders' nameplates over twelve
// full ribbons. Together these have a goal of under 1 ms a frame.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "client/color.hpp"
#include "client/debug_view.hpp"
#include "client/hud.hpp"
#include "client/launch.hpp"
#include "client/menu.hpp"
#include "client/nameplate.hpp"
#include "client/net.hpp"
#include "client/overlay.hpp"
#include "client/round.hpp"
#include "client/settings.hpp"
#include "client/sim_driver.hpp"
#include "engine/camera.hpp"
#include "engine/hierarchy.hpp"
#include "engine/input.hpp"
#include "engine/render_app.hpp"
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

// Lays a full ribbon (24,000 samples half a metre apart, 12 km) at height y in rows 11 m apart
// along x, starting at row z0: twelve of them stripe the whole huge arena.
void lay_full_ribbon(sim::Ribbon& ribbon, float z0, float y) {
    constexpr float half = 600.0f;
    constexpr float row_gap = 11.0f;
    constexpr float step = 0.5f;  // clear of the 0.45 m spacing, so every move lays a sample
    ribbon.seed({-half, y, z0}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 0.0f);
    float x = -half;
    float z = z0;
    float dir = 1.0f;
    float turn_left = 0.0f;  // metres of the current turn to the next row still to go
    while (ribbon.samples().size() < sim::ribbon::max_samples) {
        sim::Vec3 forward{dir, 0.0f, 0.0f};
        if (turn_left > 0.0f) {
            z += step;
            turn_left -= step;
            forward = {0.0f, 0.0f, 1.0f};
            if (turn_left <= 0.0f) {
                dir = -dir;
            }
        } else {
            x += dir * step;
            if (std::abs(x) >= half) {
                turn_left = row_gap;
            }
        }
        ribbon.track({x, y, z}, forward, {0.0f, 1.0f, 0.0f}, 0.0f);
    }
}

// The ride above with the nameplates too: every rider alive again (the feed keeps its three
// lines), the eleven others fanned out 12 to 46 m ahead of the local rider's chase camera, and
// every ribbon full, striping the arena with walls 11 m apart across the lines of sight.
struct LabelledRide {
    RideWorld ride;
    engine::SystemState plates;

    LabelledRide() {
        engine::World& world = ride.world;
        world.insert_resource(cl::settings::GameSettings{});
        auto& cs = world.resource_mut<cl::sim_driver::ClientSim>();
        sim::Sim& sim = cs.sim;
        const sim::Vec3 own = sim.bikes[0].motion.pos;
        const float heading = sim.bikes[0].motion.heading;
        for (std::size_t i = 0; i < sim.bikes.size(); ++i) {
            sim::Bike& bike = sim.bikes[i];
            bike.books.alive = true;
            if (i > 0) {
                const float a = heading + (static_cast<float>(i) - 6.0f) * 0.07f;
                const float d = 9.0f + 3.4f * static_cast<float>(i);
                bike.motion.pos = {own.x + d * std::sin(a), own.y, own.z + d * std::cos(a)};
            }
            lay_full_ribbon(bike.ribbon, -594.0f + static_cast<float>(i) * 99.0f, own.y);
            bike.ribbon.ensure_cache();
        }
        cs.poses = cs.prev_poses = cl::sim_driver::poses_of(sim);
        const glm::vec3 at(own.x, own.y, own.z);
        const glm::vec3 ahead(std::sin(heading), 0.0f, std::cos(heading));
        const glm::mat4 placed =
            engine::camera::look_at(at - ahead * 6.0f + glm::vec3(0.0f, 3.0f, 0.0f),
                                    at + ahead * 20.0f, {0.0f, 1.0f, 0.0f});
        engine::Transform tf;
        tf.translation = glm::vec3(placed[3]);
        tf.rotation = glm::quat_cast(glm::mat3(placed));
        world.spawn_with(engine::Camera3d{}, tf, engine::GlobalTransform{placed});
        engine::SystemState start;
        world.run_system(start, cl::nameplate::spawn_nameplates);
        frame();
    }

    void frame() {
        ride.frame();
        ride.world.run_system(plates, cl::nameplate::sync_nameplates);
    }
};

void HudOverlayAndElevenNameplatesWithFullRibbons(benchmark::State& state) {
    LabelledRide labelled;
    for (auto _ : state) {
        labelled.frame();
    }
    engine::World& world = labelled.ride.world;
    std::size_t shown = 0;
    for (auto [e, plate, vis] :
         world.query<const cl::nameplate::NamePlate, const engine::Visibility>()) {
        shown += vis == engine::Visibility::visible ? 1 : 0;
    }
    state.counters["labels_shown"] = static_cast<double>(shown);
    state.counters["feed_lines"] =
        static_cast<double>(world.resource<cl::overlay::KillFeed>().lines.size());
    std::size_t samples = 0;
    for (const sim::Bike& bike : world.resource<cl::sim_driver::ClientSim>().sim.bikes) {
        samples += bike.ribbon.samples().size();
    }
    state.counters["ribbon_samples"] = static_cast<double>(samples);
}
BENCHMARK(HudOverlayAndElevenNameplatesWithFullRibbons)->Unit(benchmark::kMicrosecond);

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
