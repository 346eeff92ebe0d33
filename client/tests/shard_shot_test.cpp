// A destroyed bike's debris as a player sees it: the real start-up on the offscreen driver, a
// dead bike burst by the debris systems, the pieces flown for a moment and drawn by their own
// instanced pipeline, saved as a PNG beside the test output. The check asks for the rider's
// colour where the burst is, never exact pixels.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <string>

#include "client/debug_view.hpp"
#include "client/shards.hpp"
#include "client/sim_driver.hpp"
#include "client/start.hpp"
#include "client/tests/offscreen.hpp"
#include "engine/app.hpp"
#include "engine/render_app.hpp"
#include "engine/screenshot.hpp"
#include "sim/bike.hpp"

namespace {

TEST(ShardShot, BurstOfADestroyedBikeIsDrawnInTheRidersColour) {
    const client::testing::OffscreenSession session;
    engine::App app;
    client::start::install(app, client::testing::picture_start());
    ASSERT_FALSE(app.failure()) << *app.failure();
    engine::World& world = app.world();
    auto& debug = world.resource_mut<client::debug_view::DebugView>();
    debug.free_camera = true;
    debug.fly_synced = true;
    debug.fly_pos = {0.0f, 3.0f, -9.0f};
    debug.fly_yaw = 0.0f;
    debug.fly_pitch = -0.2f;

    auto& cs = world.resource_mut<client::sim_driver::ClientSim>();
    cs.sim.bikes.clear();
    sim::Bike bike = sim::Bike::at(0, {0.0f, 0.5f, 0.0f}, 0.0f);
    bike.books.alive = false;
    bike.books.died_at = 600;
    bike.books.death_velocity = {0.0f, 0.0f, 20.0f};
    cs.sim.bikes.push_back(std::move(bike));
    cs.poses = cs.prev_poses = client::sim_driver::poses_of(cs.sim);
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(app.update());
    }
    EXPECT_EQ(world.resource<client::shards::ShardPool>().live, client::shards::death_pieces);

    const engine::RgbaImage picture = client::testing::save_render(
        world, client::testing::extracted_scene(world), 640, 360, "shards_burst.png");
    // Rider 0 wears the player's colour, cyan by default: bright blue-green pixels, little red.
    std::size_t cyan = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.at(x, y);
            cyan += p[2] > 150 && p[1] > 120 && p[0] < 0.6 * p[2] ? 1 : 0;
        }
    }
    EXPECT_GT(cyan, 200u);
}

}  // namespace
