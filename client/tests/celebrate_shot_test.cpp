// The win celebration as a player sees it: the real start-up of the win shot on the offscreen
// driver, run to the win and on until the first rockets have burst, saved with the UI drawn
// over the scene as a PNG beside the test output. The checks ask what must be there: the
// headline's light text in the middle of the window and the winner's colour in the bursts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "client/celebrate.hpp"
#include "client/debug_view.hpp"
#include "client/menu.hpp"
#include "client/net.hpp"
#include "client/round.hpp"
#include "client/sim_driver.hpp"
#include "client/start.hpp"
#include "client/tests/offscreen.hpp"
#include "engine/app.hpp"

namespace client::celebrate {

namespace {

TEST(WinShot, TheWinnersLineOverFireworksInItsColour) {
    const testing::OffscreenSession session;
    engine::App app;
    start::install(app, testing::picture_start(sim_driver::mode::win_shot));
    ASSERT_FALSE(app.failure()) << *app.failure();
    engine::World& world = app.world();
    ASSERT_TRUE(testing::run_until_arena_built(app));

    // To the win in whole steps of the launch mode's own script (the others fall at tick 420).
    const auto& cs = world.resource<sim_driver::ClientSim>();
    testing::step_script(
        world, sim_driver::mode::win_shot, [&cs] { return cs.sim.round_over_at.has_value(); }, 200);
    ASSERT_TRUE(cs.sim.round_over_at.has_value());
    ASSERT_EQ(cs.sim.winner(), std::optional<std::uint32_t>(0));

    // On until bursts have spread out (a rocket flies 1.1 to 1.9 s, a sphere opens over 1.2 s).
    const Fireworks& show = world.resource<Fireworks>();
    const auto spread = [&show] {
        return std::any_of(show.bursts.begin(), show.bursts.end(),
                           [](const Burst& b) { return b.age > 0.8f; });
    };
    for (int i = 0; i < 600 && !spread(); ++i) {
        ASSERT_TRUE(app.update());
    }
    ASSERT_TRUE(spread()) << "no burst opened";
    EXPECT_TRUE(show.active);
    // The celebration rises beyond the walls all round, so the chase camera, wherever the
    // round left it, may face none of it: the picture is taken from the middle of the arena,
    // 10 m up, facing the first burst with it in the upper part of the window.
    const glm::vec3 burst = show.bursts.front().center;
    const glm::vec3 eye(0.0f, 10.0f, 0.0f);
    const float reach = glm::distance(glm::vec2(burst.x, burst.z), glm::vec2(eye.x, eye.z));
    const glm::vec3 forward = glm::normalize(burst - glm::vec3(0.0f, 0.2f * reach, 0.0f) - eye);
    auto& debug = world.resource_mut<debug_view::DebugView>();
    debug.free_camera = true;
    debug.fly_synced = true;
    debug.fly_pos = eye;
    debug.fly_yaw = std::atan2(forward.x, forward.z);
    debug.fly_pitch = std::asin(forward.y);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(app.update());
    }
    const engine::RgbaImage picture = testing::save_frame(world, "win_shot.png");

    // The headline in the winner's colour (the player's cyan, deep and saturated) across the
    // middle band of the window; the bursts' pale glow high above it.
    const std::uint32_t w = picture.width, h = picture.height;
    const auto count = [&](std::uint32_t y0, std::uint32_t y1, auto&& pick) {
        std::size_t n = 0;
        for (std::uint32_t y = y0; y < y1; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                n += pick(picture.at(x, y)) ? 1 : 0;
            }
        }
        return n;
    };
    const auto headline = [](const std::uint8_t* p) {
        return p[0] < 90 && p[1] > 180 && p[2] > 220;
    };
    const auto glow = [](const std::uint8_t* p) { return p[1] > 150 && p[2] > 150; };
    const std::size_t middle = count(h * 2 / 5, h * 3 / 5, headline);
    const std::size_t low = count(h * 3 / 5, h * 4 / 5, headline);
    const std::size_t sky = count(0, h / 3, glow);
    EXPECT_GT(middle, 3000u) << "no headline in the middle";
    EXPECT_GT(middle, 4 * low);
    EXPECT_GT(sky, 500u) << "no bursts in the sky";
}

}  // namespace

}  // namespace client::celebrate
