// The texts over the ride as a player sees them: the real start-up on the offscreen driver in
// plain play on the game screen with the debug overlay on, Tab held and one rider destroyed by
// another, saved as a PNG beside the test output. The checks ask for each text's colour in its
// region, never exact pixels.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/color.hpp"
#include "client/debug_view.hpp"
#include "client/hud.hpp"
#include "client/menu.hpp"
#include "client/net.hpp"
#include "client/overlay.hpp"
#include "client/sim_driver.hpp"
#include "client/start.hpp"
#include "client/tests/offscreen.hpp"
#include "engine/app.hpp"
#include "engine/input.hpp"
#include "engine/render_app.hpp"
#include "engine/screenshot.hpp"
#include "engine/ui_app.hpp"
#include "engine/window.hpp"

namespace {

struct Region {
    std::uint32_t x0, y0, x1, y1;  // fractions of the picture in thousandths
};

// Pixels of `picture` in `region` within 12 of `rgb` (0..1) in every channel: the glyphs' fully
// covered pixels, close enough to tell the HUD's pale cyan from the feed's grey-blue.
std::size_t count_near(const engine::RgbaImage& picture, Region region, client::color::Rgb rgb) {
    std::size_t n = 0;
    const std::uint32_t x0 = picture.width * region.x0 / 1000;
    const std::uint32_t x1 = picture.width * region.x1 / 1000;
    const std::uint32_t y0 = picture.height * region.y0 / 1000;
    const std::uint32_t y1 = picture.height * region.y1 / 1000;
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            const std::uint8_t* p = picture.at(x, y);
            bool near = true;
            for (int c = 0; c < 3; ++c) {
                near = near &&
                       std::abs(static_cast<int>(p[c]) - static_cast<int>(rgb[c] * 255.0f)) <= 12;
            }
            n += near ? 1 : 0;
        }
    }
    return n;
}

TEST(OverlayShot, HudFeedAndPlayerListOverTheRide) {
    const client::testing::OffscreenSession session;
    engine::App app;
    client::start::install(app, client::testing::picture_start());
    ASSERT_FALSE(app.failure()) << *app.failure();
    engine::World& world = app.world();
    world.resource_mut<client::menu::MenuUi>().screen = client::menu::MenuScreen::InGame;
    world.resource_mut<client::debug_view::DebugView>().overlay = true;
    ASSERT_TRUE(client::testing::run_until_arena_built(app));
    client::testing::hide_arena(world);

    auto& cs = world.resource_mut<client::sim_driver::ClientSim>();
    ASSERT_GE(cs.sim.bikes.size(), 3u);
    sim::Bike& victim = cs.sim.bikes[2];
    victim.books.alive = false;
    victim.books.died_at = cs.sim.tick;
    victim.books.killer = 1;
    for (int i = 0; i < 6; ++i) {
        world.resource_mut<engine::Keyboard>().held_keys.set(
            static_cast<std::size_t>(engine::Key::tab));
        ASSERT_TRUE(app.update());
    }
    const auto& feed = world.resource<client::overlay::KillFeed>();
    ASSERT_EQ(feed.lines.size(), 1u);
    EXPECT_TRUE(feed.lines[0].killer.has_value());

    const engine::RgbaImage picture = client::testing::save_frame(world, "overlay_shot.png");
    ASSERT_GT(picture.width, 0u);
    // The HUD's block, top left, in its pale cyan.
    EXPECT_GT(count_near(picture, {0, 0, 500, 200}, {0.75f, 0.95f, 1.0f}), 300u);
    // The feed's line, top centre: the verb in its grey-blue and the victim in its colour.
    const client::color::Rgb verb{0.82f, 0.90f, 0.95f};
    EXPECT_GT(count_near(picture, {250, 30, 750, 110}, verb), 100u);
    EXPECT_GT(count_near(picture, {250, 30, 750, 110}, feed.lines[0].victim_colour), 50u);
    // The list below it, each rider in its colour, the destroyed one dimmed.
    const auto& play = world.resource<client::NetPlay>();
    const client::color::PlayerColor& player = world.resource<client::color::PlayerColor>();
    for (std::uint32_t id = 0; id < 2; ++id) {
        EXPECT_GT(count_near(picture, {420, 170, 580, 310},
                             client::color::rider_rgb(id, player, play.teams, play.seat_colors)),
                  50u)
            << id;
    }
}

}  // namespace
