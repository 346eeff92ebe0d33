/*
 * Exercises the debug overlay, speed tuning and free camera, first as plain functions on
 * hand-built values, then as systems inside an app without a window. Diagnostics flow through
 * pass_samples into the lists that frame_block and frame_line print, while tune and fly change the
 * settings or view passed to them. The system tests share the app's world: frame() replaces the
 * pressed keys and runs one update, in which toggle_debug is chained ahead of tune_speed_feel. The
 * resources must be in the world before the first update.
 */
#include "client/debug_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numbers>

#include "client/launch.hpp"
#include "client/tests/offscreen.hpp"
#include "engine/app.hpp"
#include "engine/diagnostics.hpp"
#include "engine/input.hpp"
#include "sim/match.hpp"

using namespace client;
using namespace client::debug_view;

namespace {

Digits keys(std::initializer_list<int> down) {
    Digits d{};
    for (const int k : down) {
        d[static_cast<std::size_t>(k)] = true;
    }
    return d;
}

TEST(DebugTuning, KeysStepWithinBoundsAndReportAChange) {
    struct Case {
        std::uint16_t shake, fov_wide, blur, shake_hz;
        Digits pressed;
        std::uint16_t want_shake, want_fov, want_blur, want_hz;
        bool changed;
    };
    // Keys 1 and 2 together show that the down step is applied and clamped before the up step:
    // shake 30 goes to 25 and back to 30, no change, but 3 stops at 0 and then rises to 5, a
    // change. Up first would give 8 and then 3. The result reports a net difference, so a key
    // pressed at a bound, or a reset at the defaults, returns false.
    const Case cases[] = {
        {30, 250, 10, 15, keys({7}), 30, 250, 10, 10, true},
        {30, 250, 10, 10, keys({7}), 30, 250, 10, 10, false},
        {3, 250, 10, 190, keys({1}), 0, 250, 10, 190, true},
        {30, 250, 10, 190, keys({0}), 30, 250, 10, 190, false},
        {30, 250, 10, 190, keys({1, 2}), 30, 250, 10, 190, false},
        {3, 250, 10, 190, keys({1, 2}), 5, 250, 10, 190, true},
        {200, 250, 100, 240, keys({2, 4, 6, 8}), 200, 250, 100, 240, false},
        {0, 0, 0, 10, keys({3, 5}), 0, 0, 0, 10, false},
        {0, 0, 0, 10, keys({4, 6, 8}), 0, 5, 2, 20, true},
        {7, 9, 11, 13, keys({0}), 30, 250, 10, 190, true},
    };
    for (const Case& c : cases) {
        settings::GameSettings s;
        s.shake = c.shake;
        s.fov_wide = c.fov_wide;
        s.blur = c.blur;
        s.shake_hz = c.shake_hz;
        const bool changed = tune(s, c.pressed);
        SCOPED_TRACE(::testing::Message()
                     << c.shake << " " << c.fov_wide << " " << c.blur << " " << c.shake_hz);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(s.shake, c.want_shake);
        EXPECT_EQ(s.fov_wide, c.want_fov);
        EXPECT_EQ(s.blur, c.want_blur);
        EXPECT_EQ(s.shake_hz, c.want_hz);
    }
}

engine::Diagnostics store(std::initializer_list<std::pair<const char*, double>> entries) {
    engine::Diagnostics d;
    for (const auto& [path, value] : entries) {
        d.add(path, value);
    }
    return d;
}

TEST(DebugOverlay, PassListParsesSortsAndCaps) {
    // A pass name lies between "render/" (7 characters) and "/elapsed_gpu" (12), so a path needs
    // more than 19 characters to hold one; in the 18-character path the two would share a slash.
    engine::Diagnostics d = store({{"render/prepass/elapsed_cpu", 1.0},
                                   {"render/post/speed_blur/elapsed_gpu", 3.0},
                                   {"render/prepass/elapsed_gpu", 2.0},
                                   {"render/elapsed_gpu", 9.0},  // 18 characters: ignored
                                   {"render/lighting/elapsed_cpu", 5.0},
                                   {"render/bloom/elapsed_other", 7.0},
                                   {"frame_time", 16.0}});
    d.series("render/waiting/elapsed_gpu");  // no measurement yet
    // The two prepass entries merge into one sample although another pass lies between them.
    // Sorting happens later, in frame_block, where lighting comes first on its CPU time alone.
    const std::vector<PassSample> passes = pass_samples(d);
    ASSERT_EQ(passes.size(), 3u);
    EXPECT_EQ(passes[0].name, "prepass");
    EXPECT_EQ(passes[0].cpu, 1.0);
    EXPECT_EQ(passes[0].gpu, 2.0);
    EXPECT_EQ(passes[1].name, "post/speed_blur");
    EXPECT_FALSE(passes[1].cpu.has_value());
    EXPECT_EQ(frame_block(passes),
              "lighting   cpu 5.00 ms\n"
              "post/speed_blur   gpu 3.00 ms\n"
              "prepass   gpu 2.00 ms   cpu 1.00 ms\n");
    EXPECT_EQ(frame_block({}), "render passes: waiting for a drawn frame\n");

    // Twelve passes with GPU times show the ten slowest; equal times keep their order.
    std::vector<PassSample> twelve;
    // The times run 0 to 5 twice, so p0 and p6 tie at 0 ms and are the two that the cap of ten
    // drops, while p5 stays ahead of p11 at 5 ms.
    for (int i = 0; i < 12; ++i) {
        std::string name = "p";  // appended apart: g++ 12 at -O3 warns falsely of "p" + string
        name += std::to_string(i);
        twelve.push_back({name, std::nullopt, static_cast<double>(i % 6)});
    }
    const std::string block = frame_block(twelve);
    EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 10);
    EXPECT_EQ(block.substr(0, 26), "p5   gpu 5.00 ms\np11   gpu");
    EXPECT_EQ(block.find("p0 "), std::string::npos);
    EXPECT_EQ(block.find("p6 "), std::string::npos);
}

TEST(DebugOverlay, FrameLine) {
    EXPECT_EQ(frame_line({}, {}), "fps --   frame -- ms\n");
    const engine::Diagnostics d = store({{"fps", 59.6}, {"frame_time", 16.789}});
    // The note about timestamps needs at least one pass and no GPU time among them: an empty list
    // doesn't show it, and a single GPU time removes it.
    EXPECT_EQ(frame_line(d, {{"prepass", 1.0, std::nullopt}}),
              "fps 60   frame 16.79 ms   no GPU timestamps\n");
    EXPECT_EQ(frame_line(d, {{"prepass", 1.0, std::nullopt}, {"bloom", std::nullopt, 1.0}}),
              "fps 60   frame 16.79 ms\n");
}

TEST(DebugOverlay, BikeLines) {
    sim::Sim sim = sim::Sim::practice();
    ASSERT_GE(sim.bikes.size(), 2u);
    sim.bikes[0].books.alive = false;
    // 12.25 is exact in binary, so one decimal is a tie, and the expected 12.2 is the even digit.
    sim.bikes[0].motion.speed = 12.25f;
    sim.bikes[1].bot.target = 0;
    sim.bikes[1].bot.advice_valid = true;
    DebugView view;
    view.slow_motion = true;
    const std::string text = bikes_block(sim, view);
    EXPECT_EQ(
        text.substr(0, text.find('\n') + 1),
        "tick 0   bikes " + std::to_string(sim.bikes.size()) + "   slow true   free cam false\n");
    EXPECT_NE(text.find("#0 down   12.2 m/s"), std::string::npos) << text;
    EXPECT_NE(text.find("hunt -\n"), std::string::npos) << text;
    EXPECT_NE(text.find("hunt #0 escape\n"), std::string::npos) << text;
}

TEST(FreeCamera, FliesAlongTheViewAndUp) {
    DebugView view;
    view.fly_pos = {0, 6, -12};
    view.fly_yaw = 0.0f;
    view.fly_pitch = 0.0f;
    FlyKeys held;
    held.forward = true;
    held.up = true;
    // Half a second moves 9 units on each axis, z from -12 to -3 and y from 6 to 15, so the speed
    // is 18 a second along the view and again upwards; the diagonal isn't scaled down.
    fly(view, held, 0.5f);
    EXPECT_NEAR(view.fly_pos.x, 0.0f, 1e-5f);
    EXPECT_NEAR(view.fly_pos.y, 15.0f, 1e-5f);
    EXPECT_NEAR(view.fly_pos.z, -3.0f, 1e-5f);

    FlyKeys look;
    look.pitch_up = true;
    look.yaw_left = true;
    // Ten seconds of turning bring yaw to 10 radians, which shows it isn't wrapped at a full turn,
    // while pitch stops at 1.2. The yaw tolerance is wider because a hundred float additions
    // gather rounding error.
    for (int i = 0; i < 100; ++i) {
        fly(view, look, 0.1f);
    }
    EXPECT_FLOAT_EQ(view.fly_pitch, 1.2f);
    EXPECT_NEAR(view.fly_yaw, 10.0f, 1e-3f);
    look = {};
    look.pitch_down = true;
    for (int i = 0; i < 100; ++i) {
        fly(view, look, 0.1f);
    }
    EXPECT_FLOAT_EQ(view.fly_pitch, -1.2f);
    const glm::vec3 f = fly_forward(std::numbers::pi_v<float> / 2, 0.0f);
    EXPECT_NEAR(f.x, 1.0f, 1e-6f);
    EXPECT_NEAR(f.z, 0.0f, 1e-6f);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The switches and the tuning keys in an app without a window, with a settings folder of its
// own so that a save shows as a file.
class DebugSystems : public ::testing::Test {
  protected:
    void SetUp() override {
        engine::World& w = app.world();
        w.insert_resource(settings::GameSettings{});
        w.insert_resource(launch::DemoKind{1, 0, false, 0});  // a demo: in game
        w.insert_resource(engine::Keyboard{});
        w.insert_resource(DebugView{});
        app.add_chain(engine::Stage::update,
                      {{toggle_debug_name, toggle_debug}, {tune_speed_feel_name, tune_speed_feel}});
    }
    // The reset makes a key count as pressed for one call only. A failed assertion here ends this
    // helper but not the test that called it.
    void frame(std::initializer_list<engine::Key> pressed) {
        auto& keys = app.world().resource_mut<engine::Keyboard>();
        keys.pressed_keys.reset();
        for (const engine::Key k : pressed) {
            keys.pressed_keys.set(static_cast<std::size_t>(k));
        }
        ASSERT_TRUE(app.update());
    }
    // Once a save has happened this stays true, so it can prove that nothing was written only
    // before the first save.
    bool saved() const { return fs::exists(session_.config() / "zarvo" / "settings.txt"); }
    const settings::GameSettings& now() { return app.world().resource<settings::GameSettings>(); }

    // Declared before app, so it is constructed first and outlives it.
    client::testing::OffscreenSession session_;
    engine::App app;
};

TEST_F(DebugSystems, SwitchesFlipAndTuningSavesOnlyAChange) {
    // Overlay off: the digits do nothing.
    frame({engine::Key::digit2});
    EXPECT_EQ(now().shake, 30);
    EXPECT_FALSE(saved());

    frame({engine::Key::f2, engine::Key::f3, engine::Key::f4});
    const DebugView& view = app.world().resource<DebugView>();
    EXPECT_TRUE(view.slow_motion);
    EXPECT_TRUE(view.overlay);
    EXPECT_TRUE(view.free_camera);
    EXPECT_FALSE(view.fly_synced);

    // At the defaults, reset changes nothing and writes nothing.
    frame({engine::Key::digit0});
    EXPECT_FALSE(saved());
    frame({engine::Key::numpad2});
    EXPECT_EQ(now().shake, 35);
    EXPECT_TRUE(saved());
    // The defaults passed in hold 30, so 35 can only have come from the file.
    EXPECT_EQ(settings::load_settings_from(session_.config() / "zarvo" / "settings.txt", {}).shake,
              35);
}

TEST_F(DebugSystems, NoTuningOnTheMainMenu) {
    app.world().resource_mut<launch::DemoKind>() = launch::DemoKind{};  // a bare launch
    // Set directly, so that the main menu is the only thing left to block tuning.
    app.world().resource_mut<DebugView>().overlay = true;
    frame({engine::Key::digit2});
    EXPECT_EQ(now().shake, 30);
    EXPECT_FALSE(saved());
}

}  // namespace
