#include "client/start.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "client/color.hpp"
#include "client/net.hpp"
#include "client/round.hpp"
#include "client/sim_driver.hpp"
#include "client/tests/offscreen.hpp"
#include "engine/app.hpp"
#include "engine/diagnostics.hpp"
#include "engine/screenshot.hpp"
#include "engine/window.hpp"

namespace {

namespace fs = std::filesystem;

// The whole start-up in this process on the offscreen driver, with a settings folder of its
// own: the window the player gets, the resources in place and the picture of the first frames.
class StartUp : public testing::Test {
  protected:
    client::testing::OffscreenSession session_;
};

TEST_F(StartUp, OpensTheWindowWithTheResourcesAndDrawsTheClearColour) {
    client::start::StartUp start = client::testing::picture_start();
    start.launch.color = "mint";
    start.settings.color = "mint";
    engine::App app;
    client::start::install(app, start);
    ASSERT_FALSE(app.failure()) << *app.failure();
    engine::World& world = app.world();

    for (int frame = 0; frame < 5; ++frame) {
        ASSERT_TRUE(app.update());
    }
    const engine::Window& window = world.resource<engine::Window>();
    EXPECT_EQ(window.title, "Zarvo");
    EXPECT_EQ(window.width, 1280u);
    EXPECT_EQ(window.height, 720u);
    EXPECT_EQ(window.mode, engine::WindowMode::windowed);
    EXPECT_EQ(window.present_mode, engine::PresentMode::auto_no_vsync);
    EXPECT_EQ(world.resource<client::color::PlayerColor>().name, "mint");
    EXPECT_EQ(world.resource<client::settings::GameSettings>(), start.settings);
    EXPECT_EQ(world.resource<client::launch::DemoKind>(), start.launch.demo);
    EXPECT_TRUE(world.resource<client::NetPlay>().idle());
    // A bare launch: the three-rider match behind the main menu, standing still.
    const auto& match = world.resource<client::sim_driver::ClientSim>();
    EXPECT_EQ(match.sim.bikes.size(), 3u);
    EXPECT_EQ(match.sim.tick, 0u);
    EXPECT_EQ(world.resource<client::sim_driver::HeldInput>(), client::sim_driver::HeldInput{});
    EXPECT_EQ(world.resource<client::round::Watch>(), client::round::Watch{});
    const std::vector<std::string> update = app.order_of(engine::Stage::update);
    const auto at = [&](std::string_view name) {
        return std::find(update.begin(), update.end(), name) - update.begin();
    };
    EXPECT_LT(at(client::round::round_keys_name), at(client::sim_driver::read_input_name));
    EXPECT_LT(at(client::sim_driver::read_input_name), at(client::sim_driver::respawn_on_key_name));
    EXPECT_LT(at(client::sim_driver::respawn_on_key_name), at(client::sim_driver::step_sim_name));
    EXPECT_LT(at(client::sim_driver::step_sim_name), static_cast<std::ptrdiff_t>(update.size()));
    EXPECT_TRUE(world.has_resource<engine::PassTimer>());
    const engine::Diagnostic* frame_time = world.resource<engine::Diagnostics>().find("frame_time");
    ASSERT_NE(frame_time, nullptr);
    EXPECT_EQ(frame_time->max_history, 120u);
    EXPECT_DOUBLE_EQ(frame_time->smoothing, 2.0 / 121.0);
    EXPECT_TRUE(
        app.has_system(engine::Stage::update, client::settings::apply_settings_window_name));
    // Nothing was saved: the start-up only reads the settings.
    EXPECT_TRUE(fs::is_empty(session_.config()));

    // The frame as the window shows it: the arena behind the menu, through the chase camera.
    const engine::RgbaImage picture = client::testing::save_frame(world, "zarvo_start.png");
    ASSERT_EQ(picture.width, 1280u);
    ASSERT_EQ(picture.height, 720u);
    std::size_t lit = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.at(x, y);
            lit += p[0] + p[1] + p[2] > 60 ? 1 : 0;
        }
    // Not blank and not uniform: lit glass and the dark clear colour both show.
    EXPECT_GT(lit, 1000u);
    EXPECT_LT(lit, static_cast<std::size_t>(picture.width) * picture.height);
}

}  // namespace
