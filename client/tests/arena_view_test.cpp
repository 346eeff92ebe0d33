// The arena as the player sees it: the whole client start-up on the offscreen driver with a fixed
// camera (the chase camera comes later), an overview of a generated arena and the mark shot of a
// straight road plate at a fixed seed. The pictures are saved beside the test output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <glm/gtc/quaternion.hpp>

#include "client/arena.hpp"
#include "client/arena_floor.hpp"
#include "client/road_paint.hpp"
#include "client/sim_driver.hpp"
#include "client/start.hpp"
#include "engine/app.hpp"
#include "engine/camera.hpp"
#include "engine/hierarchy.hpp"
#include "engine/render_app.hpp"
#include "engine/screenshot.hpp"

namespace {

namespace fs = std::filesystem;

class ArenaView : public testing::Test {
  protected:
    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::string pattern = (fs::temp_directory_path() / "zarvo-arena-XXXXXX").string();
        config_ = ::mkdtemp(pattern.data());
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(config_, ignored);
    }

    // Starts the client for `kind`, lets the arena build, places the camera and draws.
    engine::RgbaImage shoot(std::uint8_t kind, std::uint8_t arg, glm::vec3 eye,
                            std::optional<glm::vec3> target, const std::string& file) {
        client::start::StartUp start;
        start.launch.demo.kind = kind;
        start.launch.demo.arg = arg;
        start.launch.seed = 20261219;
        start.settings.resolution = 0;
        start.settings.vsync = client::settings::VsyncMode::off;
        start.assets = fs::temp_directory_path();
        engine::App app;
        client::start::install(app, start);
        EXPECT_FALSE(app.failure());
        if (app.failure())
            return {};
        engine::World& world = app.world();
        const auto& sim = world.resource<client::sim_driver::ClientSim>().sim;
        glm::vec3 look = target.value_or(glm::vec3{0.0f});
        if (kind == client::launch::kind_mark_shot && sim.arena.field) {
            const auto view = sim.arena.field->feature_view(arg, false);
            EXPECT_TRUE(view);
            if (view) {
                eye = {view->eye.x, view->eye.y, view->eye.z};
                look = {view->target.x, view->target.y, view->target.z};
            }
        }
        const glm::mat4 placed = engine::camera::look_at(eye, look, {0, 1, 0});
        engine::Transform t;
        t.translation = eye;
        t.rotation = glm::quat_cast(glm::mat3(placed));
        engine::Camera3d camera;
        camera.view.clear_colour = {0.0008f, 0.001f, 0.002f, 1.0f};
        world.spawn_with(camera, t, engine::GlobalTransform{placed});
        // The near pass, the far slices and the chunk spawns all fit in these frames.
        for (int frame = 0; frame < 90; ++frame)
            EXPECT_TRUE(app.update());
        const auto& job = world.resource<client::arena::ArenaJob>();
        EXPECT_FALSE(job.build);
        EXPECT_TRUE(job.pending.empty());
        engine::render_app::draw_frame(world);
        const engine::Window& window = world.resource<engine::Window>();
        engine::RgbaImage picture =
            engine::screenshot::read_frame(window.drawable_width, window.drawable_height);
        EXPECT_FALSE(
            engine::screenshot::write_png((fs::path(ZARVO_TEST_OUTPUT) / file).string(), picture));
        return picture;
    }

    fs::path config_;
};

struct Tally {
    std::size_t pixels = 0;
    std::size_t dark = 0;  // the sky or unlit glass
    std::size_t cyan = 0;  // the deck grid, the paint and the wall glow: blue-green, bright
    std::size_t bright = 0;
    std::size_t glass = 0;  // lit glass: dark blue, brighter than the sky
};

Tally tally(const engine::RgbaImage& p, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
            std::uint32_t y1) {
    Tally t;
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) {
            const std::uint8_t* c = p.at(x, y);
            ++t.pixels;
            const int sum = c[0] + c[1] + c[2];
            t.dark += sum < 30 ? 1 : 0;
            t.bright += sum > 300 ? 1 : 0;
            t.glass += (sum >= 30 && sum <= 300 && c[2] > c[0]) ? 1 : 0;
            t.cyan += (c[2] > 60 && c[2] >= c[0] + 20 && c[1] >= c[0]) ? 1 : 0;
        }
    return t;
}

TEST_F(ArenaView, OverviewShowsDeckGlassWallsAndGlow) {
    // Kind 4 is the overview of a generated arena; the camera stands high over one corner.
    const engine::RgbaImage p =
        shoot(4, 0, {-260.0f, 190.0f, -260.0f}, glm::vec3{0.0f}, "arena_overview.png");
    ASSERT_EQ(p.width, 1280u);
    const Tally all = tally(p, 0, 0, p.width, p.height);
    // Not blank, not uniform: dark sky and glass with a good share of glowing lines.
    EXPECT_GT(all.dark, all.pixels / 20);
    EXPECT_GT(all.cyan, all.pixels / 50);
    EXPECT_GT(all.bright, all.pixels / 500);
    // The floor fills the lower middle of the picture: deck glass there, not the sky.
    const Tally floor = tally(p, 440, 420, 840, 620);
    EXPECT_GT(floor.glass, floor.pixels * 9 / 10);
    // The walls' glow runs along the far edges, above the floor and below the sky.
    const Tally walls = tally(p, 0, 120, p.width, 300);
    EXPECT_GT(walls.cyan + walls.bright, walls.pixels / 100);
    EXPECT_GT(walls.dark, walls.pixels / 10);
}

TEST_F(ArenaView, MarkShotShowsThePaintOnAStraightPlate) {
    const engine::RgbaImage p = shoot(client::launch::kind_mark_shot, sim::field::feature_straight,
                                      {}, std::nullopt, "arena_mark_straight.png");
    ASSERT_EQ(p.width, 1280u);
    const Tally all = tally(p, 0, 0, p.width, p.height);
    EXPECT_GT(all.cyan, all.pixels / 100);
    EXPECT_LT(all.cyan, all.pixels * 9 / 10);  // not a white-out of the plate
    // The paint around the view's target, in the middle of the picture.
    const Tally middle = tally(p, 320, 180, 960, 540);
    EXPECT_GT(middle.cyan + middle.bright, middle.pixels / 100);
}

}  // namespace
