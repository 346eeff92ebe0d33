// The camera-shot launch modes as a player sees them: the real start-up on the offscreen driver at
// a fixed seed, the arena built, the chase camera placing the view, each frame saved as a PNG
// beside the test output. The checks ask for what each shot is for to be on screen (the deck
// glass and the walls' glow, the paint of a plate, the rider's colour where the bike stands),
// never exact pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/camera.hpp"
#include "client/celebrate.hpp"
#include "client/launch.hpp"
#include "client/model.hpp"
#include "client/sim_driver.hpp"
#include "client/spawn_fx.hpp"
#include "client/start.hpp"
#include "client/tests/offscreen.hpp"
#include "engine/app.hpp"
#include "engine/assets.hpp"
#include "engine/screenshot.hpp"
#include "sim/field.hpp"

namespace {

namespace mode = client::sim_driver::mode;
constexpr std::uint8_t ramp_shot = 5;
constexpr std::uint8_t tunnel_shot = 6;
constexpr std::uint8_t viaduct_shot = 7;

// Pixel classes of the arena's look: the dark sky, the deck glass (dark blue, lit or not), the
// lines of grid, walls and paint (blue-green over red), their bright glow, near-white cores, and
// warm colours, which no part of the arena wears (the riders in these pictures do).
struct Tally {
    std::size_t pixels = 0;
    std::size_t dark = 0;
    std::size_t glass = 0;
    std::size_t lines = 0;
    std::size_t glow = 0;
    std::size_t white = 0;
    std::size_t warm = 0;
};

struct Box {
    float x0, y0, x1, y1;  // fractions of the picture
};
constexpr Box whole{0.0f, 0.0f, 1.0f, 1.0f};

Tally tally(const engine::RgbaImage& p, Box b) {
    Tally t;
    const auto px = [](float f, std::uint32_t n) {
        return static_cast<std::uint32_t>(f * static_cast<float>(n));
    };
    for (std::uint32_t y = px(b.y0, p.height); y < px(b.y1, p.height); ++y) {
        for (std::uint32_t x = px(b.x0, p.width); x < px(b.x1, p.width); ++x) {
            const std::uint8_t* c = p.at(x, y);
            const int sum = c[0] + c[1] + c[2];
            const bool glow = c[2] > 120 && c[2] >= c[0] + 40 && c[1] >= c[0];
            ++t.pixels;
            t.dark += sum < 30 ? 1 : 0;
            t.glass += sum >= 30 && c[2] > c[0] && !glow ? 1 : 0;
            t.lines += c[2] > 70 && c[2] >= c[0] + 30 && c[1] >= c[0] ? 1 : 0;
            t.glow += glow ? 1 : 0;
            t.white += sum > 690 ? 1 : 0;
            t.warm += c[0] > 90 && c[0] > c[2] + 40 ? 1 : 0;
        }
    }
    return t;
}

class CameraShot : public testing::Test {
  protected:
    // Starts the client in `kind`, runs until the arena is built, the bike model has arrived
    // and `frames` more frames have passed, then saves the chase camera's frame as `file`.
    engine::RgbaImage shoot(std::uint8_t kind, std::uint8_t arg, bool wide, const std::string& file,
                            int frames = 4) {
        client::start::StartUp start = client::testing::picture_start(kind, arg);
        start.launch.demo.wide = wide;
        // A warm rider on the blue-green arena: where the bike is, nothing else is orange.
        start.settings.color = "orange";
        client::start::install(app_, start);
        EXPECT_FALSE(app_.failure());
        if (app_.failure()) {
            return {};
        }
        engine::World& world = app_.world();
        EXPECT_TRUE(client::testing::run_until_arena_built(app_));
        const engine::Handle<engine::Scene> bike = client::model::bike_scene(world);
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             !world.resource<engine::Assets<engine::Scene>>().contains(bike) &&
             std::chrono::steady_clock::now() < end;) {
            EXPECT_TRUE(app_.update());
        }
        for (int i = 0; i < frames; ++i) {
            EXPECT_TRUE(app_.update());
        }
        // The scripted moments come at match times. A loaded machine draws fewer frames a
        // second and a frame steps the match by at most a tenth of a second, so the wait is
        // counted in the match's ticks (a minute of it), not on the wall clock; the frame cap
        // only guards against a match that stops stepping.
        const std::uint64_t give_up = sim().tick + 60 * 60;
        for (int frame = 0; !ready_() && sim().tick < give_up && frame < 20000; ++frame) {
            EXPECT_TRUE(app_.update());
        }
        EXPECT_TRUE(ready_()) << file;
        return client::testing::save_frame(world, file);
    }

    [[nodiscard]] const sim::Sim& sim() {
        return app_.world().resource<client::sim_driver::ClientSim>().sim;
    }
    [[nodiscard]] float cover() {
        return app_.world().resource<client::camera::TunnelCover>().value;
    }

    // Frames run on until this holds (the scripted match reaching its moment).
    std::function<bool()> ready_ = [] { return true; };
    client::testing::OffscreenSession session_;
    engine::App app_;
};

TEST_F(CameraShot, OverviewShowsTheWholeArenaFromAbove) {
    const engine::RgbaImage p = shoot(mode::overview, 0, false, "camera_overview.png");
    ASSERT_GT(p.width, 0u);
    // Sky over the far wall, the decks' glass filling the middle, and the walls' glow along
    // the arena's edges, left and front right.
    const Tally all = tally(p, whole);
    EXPECT_GT(all.dark, all.pixels / 5);
    EXPECT_GT(all.glass, all.pixels / 5);
    const Tally sky = tally(p, {0.0f, 0.0f, 1.0f, 0.2f});
    EXPECT_GT(sky.dark, sky.pixels * 95 / 100);
    const Tally decks = tally(p, {0.3f, 0.45f, 0.7f, 0.8f});
    EXPECT_GT(decks.glass, decks.pixels * 9 / 10);
    const Tally left_wall = tally(p, {0.14f, 0.35f, 0.2f, 1.0f});
    EXPECT_GT(left_wall.lines, left_wall.pixels / 100);
    const Tally front_wall = tally(p, {0.75f, 0.55f, 1.0f, 1.0f});
    EXPECT_GT(front_wall.lines, front_wall.pixels / 100);
    EXPECT_EQ(cover(), 0.0f);
}

// The feature shots all look at a part of a generated arena from close by: the picture is mostly
// glass and glow around its middle, with some darkness (sky, tunnel, gaps) and nothing warm.
struct FeatureCase {
    std::uint8_t kind;
    std::uint8_t arg;
    bool wide;
    const char* file;
};

class FeatureShot : public CameraShot, public testing::WithParamInterface<FeatureCase> {};

TEST_P(FeatureShot, FramesTheArenaFeature) {
    const FeatureCase c = GetParam();
    const engine::RgbaImage p = shoot(c.kind, c.arg, c.wide, c.file);
    ASSERT_GT(p.width, 0u);
    ASSERT_TRUE(sim().arena.field);
    const Tally all = tally(p, whole);
    EXPECT_GT(all.glow, all.pixels / 50) << c.file;
    EXPECT_LT(all.white, all.pixels / 5) << c.file;  // no white-out of the glow
    EXPECT_LT(all.warm, all.pixels / 100) << c.file;
    const Tally middle = tally(p, {0.25f, 0.25f, 0.75f, 0.75f});
    EXPECT_GT(middle.glass + middle.glow, middle.pixels * 8 / 10) << c.file;
}

INSTANTIATE_TEST_SUITE_P(
    Shots, FeatureShot,
    testing::Values(FeatureCase{ramp_shot, 0, false, "camera_ramp.png"},
                    FeatureCase{tunnel_shot, 0, false, "camera_tunnel.png"},
                    FeatureCase{viaduct_shot, 0, false, "camera_viaduct.png"},
                    FeatureCase{mode::mark_shot, sim::field::feature_straight, false,
                                "camera_mark_straight.png"},
                    FeatureCase{mode::mark_shot, sim::field::feature_straight, true,
                                "camera_mark_straight_wide.png"}),
    [](const testing::TestParamInfo<FeatureCase>& info) {
        return std::string(info.param.file).substr(7, std::string(info.param.file).size() - 11);
    });

// The lean check frames its one bike from behind and beside at a fixed distance: the rider's
// colour fills part of the middle of the picture, with the practice course's floor around it.
TEST_F(CameraShot, LeanCheckFramesItsBikeInTheMiddle) {
    // The bike whole, once its spawn effect has built it.
    ready_ = [this] { return app_.world().resource<client::spawn_fx::SpawnGlow>().gain.empty(); };
    const engine::RgbaImage p = shoot(mode::lean_check, 0, false, "camera_lean_check.png", 8);
    ASSERT_GT(p.width, 0u);
    ASSERT_EQ(sim().bikes.size(), 1u);
    const Tally middle = tally(p, {0.35f, 0.3f, 0.65f, 0.75f});
    EXPECT_GT(middle.warm, middle.pixels / 100);
    // The bike is in the middle, not spread over the picture; the course's grid around it.
    const Tally edges = tally(p, {0.0f, 0.0f, 0.2f, 1.0f});
    EXPECT_LT(edges.warm, edges.pixels / 200);
    EXPECT_GT(edges.glow, edges.pixels / 50);
}

// The win shot follows the one rider left after the others drop out, on into the celebration:
// the winner's line in its colour across the middle of the window, the bike below it. Its match
// is seeded by the clock, so the arena differs from run to run; the framing does not.
TEST_F(CameraShot, WinShotFollowsTheWinnerIntoTheCelebration) {
    ready_ = [this] {
        const auto& show = app_.world().resource<client::celebrate::Fireworks>();
        return sim().round_over_at.has_value() &&
               std::any_of(show.bursts.begin(), show.bursts.end(),
                           [](const client::celebrate::Burst& b) { return b.age > 0.8f; });
    };
    const engine::RgbaImage p = shoot(mode::win_shot, 0, false, "camera_win_shot.png");
    ASSERT_GT(p.width, 0u);
    EXPECT_EQ(sim().winner(), std::optional<std::uint32_t>(0));
    const Tally headline = tally(p, {0.2f, 0.4f, 0.8f, 0.6f});
    EXPECT_GT(headline.warm, headline.pixels / 100);
    const Tally bike = tally(p, {0.4f, 0.65f, 0.6f, 1.0f});
    EXPECT_GT(bike.warm, bike.pixels / 100);
    // Ahead and around, the arena's grid (the bursts rise wherever they rise, in view or not).
    const Tally floor = tally(p, {0.0f, 0.6f, 1.0f, 1.0f});
    EXPECT_GT(floor.glow, floor.pixels / 100);
}

}  // namespace
