/*
 * Boots the client in-process and checks the state it settles into, then checks the system order
 * of its schedule separately. The first test passes a prepared start to `install`, runs five
 * updates, and only then reads resources, the update order and a saved picture from the same
 * world. The second registers the schedule on a fresh app and builds it without running an update,
 * then compares positions in the order lists with a table of name pairs. Both tests identify
 * systems by their registered name strings.
 */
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
    // The fixture is built anew for each test and outlives the test body's locals, so the app is
    // destroyed before this session ends.
    client::testing::OffscreenSession session_;
};

TEST_F(StartUp, OpensTheWindowWithTheResourcesAndDrawsTheClearColour) {
    client::start::StartUp start = client::testing::picture_start();
    // The colour goes into both the launch and the settings, so the `PlayerColor` check below
    // expects "mint" whichever of the two is used.
    start.launch.color = "mint";
    start.settings.color = "mint";
    engine::App app;
    client::start::install(app, start);
    // Stops here when the install failed, before any resource is read. The streamed
    // `*app.failure()` is evaluated only when the assertion fails, so it is not dereferenced on
    // success.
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
    // Five updates have run by now, so a tick of 0 shows that running frames alone does not
    // advance this match.
    EXPECT_EQ(match.sim.tick, 0u);
    EXPECT_EQ(world.resource<client::sim_driver::HeldInput>(), client::sim_driver::HeldInput{});
    EXPECT_EQ(world.resource<client::round::Watch>(), client::round::Watch{});
    const std::vector<std::string> update = app.order_of(engine::Stage::update);
    // Gives a system's index in the update order, or `update.size()` when the name is absent.
    const auto at = [&](std::string_view name) {
        return std::find(update.begin(), update.end(), name) - update.begin();
    };
    EXPECT_LT(at(client::round::round_keys_name), at(client::sim_driver::read_input_name));
    EXPECT_LT(at(client::sim_driver::read_input_name), at(client::sim_driver::respawn_on_key_name));
    EXPECT_LT(at(client::sim_driver::respawn_on_key_name), at(client::sim_driver::step_sim_name));
    // Closes the chain of strict comparisons: with `step_sim` inside the list, the three names
    // before it must be there too. In a list of 40 systems an absent `read_input` would give 40,
    // and no later index could exceed that.
    EXPECT_LT(at(client::sim_driver::step_sim_name), static_cast<std::ptrdiff_t>(update.size()));
    EXPECT_TRUE(world.has_resource<engine::PassTimer>());
    const engine::Diagnostic* frame_time = world.resource<engine::Diagnostics>().find("frame_time");
    ASSERT_NE(frame_time, nullptr);
    EXPECT_EQ(frame_time->max_history, 120u);
    // The factor follows from the history length: 2 / (120 + 1), about 0.0165.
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
            // The channels are promoted to int before adding, so a sum up to 765 does not wrap. A
            // pixel of 20, 20, 20 sums to 60 and counts as dark; 20, 20, 21 counts as lit. The
            // fourth byte is left out.
            lit += p[0] + p[1] + p[2] > 60 ? 1 : 0;
        }
    // Not blank and not uniform: lit glass and the dark clear colour both show.
    EXPECT_GT(lit, 1000u);
    // At 1280 by 720 this is 921600 pixels, so at least one must stay at or below the threshold.
    EXPECT_LT(lit, static_cast<std::size_t>(picture.width) * picture.height);
}

// The frame's order, as a table of rules read from the schedule's lists: each pair must run in
// this order wherever both systems exist, so a rule comes into force when its module lands.
TEST(Schedule, KeepsEveryRuleOfTheFrameOrder) {
    engine::App app;
    client::start::register_schedule(app);
    ASSERT_FALSE(app.build());
    // The views point at string literals, which last for the whole program, so rules may outlive
    // the name lists they were built from.
    struct Rule {
        engine::Stage stage;
        std::string_view first;
        std::string_view then;
    };
    using engine::Stage;
    std::vector<Rule> rules;
    // Turns a list of n names into n - 1 rules between neighbours; a list of one or none adds
    // nothing. For A, B, C it adds A before B and B before C, so if B is not in the schedule both
    // rules are skipped and A against C goes unchecked.
    const auto chain = [&](Stage stage, std::vector<std::string_view> names) {
        for (std::size_t i = 1; i < names.size(); ++i) {
            rules.push_back({stage, names[i - 1], names[i]});
        }
    };
    chain(Stage::update,
          {"menu::drive_menu", "settings::apply_settings_window", "debug_view::toggle_debug",
           "debug_view::tune_speed_feel", "hud::toggle_hud", "sim_driver::read_input",
           "sim_driver::respawn_on_key", "sim_driver::step_sim"});
    const std::vector<std::string_view> chain_b = {"bike_view::instance_glow_materials",
                                                   "bike_view::sync_bikes",
                                                   "bike_view::tint_bike_materials",
                                                   "camera::sync_render_quality",
                                                   "shards::spawn_shards",
                                                   "shards::move_shards",
                                                   "shards::seed_shard_bench",
                                                   "bench::soak_shards",
                                                   "shard_gpu::sync_shards",
                                                   "camera::fit_oit_budget",
                                                   "camera::chase_camera",
                                                   "camera::sync_speed_blur",
                                                   "debug_view::fly_camera",
                                                   "camera::sync_bike_light",
                                                   "hud::update_hud",
                                                   "debug_view::update_debug_text",
                                                   "debug_view::draw_nav_goals",
                                                   "menu::sync_menu_text"};
    chain(Stage::update, chain_b);
    // Ties each name to `step_sim` directly as well, so this part still holds for a system whose
    // neighbour in the chain is absent.
    for (const std::string_view name : chain_b) {
        rules.push_back({Stage::update, "sim_driver::step_sim", name});
    }
    // These five must follow the chase camera, but no order among themselves is demanded.
    for (const std::string_view name :
         {"bike_view::sync_bike_lod", "ribbon_view::gpu::sync_ribbons",
          "nameplate::sync_nameplates", "overlay::sync_overlay", "arena::sync_floor_opacity"}) {
        rules.push_back({Stage::update, "camera::chase_camera", name});
    }
    rules.push_back({Stage::update, "arena::spawn_arena", "camera::chase_camera"});
    rules.push_back({Stage::update, "menu::sync_menu_text", "menu::sync_window_title"});
    rules.push_back({Stage::update, "menu::drive_menu", "round::round_keys"});
    rules.push_back({Stage::update, "round::round_keys", "sim_driver::read_input"});
    // The one rule outside the update stage; each rule names its stage because positions are only
    // comparable within one stage's list.
    rules.push_back({Stage::post_update, "bench::measure", "bench::measure_shards"});

    // Every system of the lists that exists on this tree is in the frame.
    for (const std::string_view name :
         {"menu::drive_menu", "sim_driver::step_sim", "bench::soak_shards", "camera::chase_camera",
          "arena::spawn_arena", "arena::sync_floor_opacity", "menu::sync_window_title",
          "round::round_keys"}) {
        // The rule loop below passes over absent names, so presence has to be asserted separately
        // here.
        EXPECT_TRUE(app.has_system(Stage::update, name)) << name;
    }
    for (const std::string_view name :
         {"bike_view::build_bike_lod", "bench::measure", "bench::measure_shards"}) {
        EXPECT_TRUE(app.has_system(Stage::post_update, name)) << name;
    }
    std::size_t checked = 0;
    for (const Rule& rule : rules) {
        // Both iterators point into this one copy of the order, which makes `first < then` a
        // comparison of positions.
        const std::vector<std::string> order = app.order_of(rule.stage);
        const auto first = std::find(order.begin(), order.end(), rule.first);
        const auto then = std::find(order.begin(), order.end(), rule.then);
        if (first == order.end() || then == order.end()) {
            continue;  // a module not built yet
        }
        ++checked;
        EXPECT_LT(first, then) << rule.first << " before " << rule.then;
    }
    // Keeps the test from passing on skipped rules alone. The table holds 52 rules, so at least 27
    // must have found both their systems; renaming systems without updating the strings here
    // lowers that count.
    EXPECT_GT(checked, rules.size() / 2);  // the rules' names are the systems' names
}

}  // namespace
