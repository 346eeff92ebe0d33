// The spawn effect as a player sees it: the real start-up on the offscreen driver with the
// effect held by ZV_SPAWN_FREEZE at three points of the sweep, seen from the close-up framing
// that ZV_SPAWN_CLOSEUP gives the chase camera. The PNGs stay beside the test output. The check
// is that the rider-coloured wireframe band climbs the bike from one point to the next.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "client/bike_view.hpp"
#include "client/camera.hpp"
#include "client/color.hpp"
#include "client/sim_driver.hpp"
#include "client/spawn_fx.hpp"
#include "client/start.hpp"
#include "client/tests/offscreen.hpp"
#include "engine/app.hpp"
#include "engine/render_app.hpp"
#include "engine/screenshot.hpp"
#include "sim/bike.hpp"

namespace {

struct Pictures {
    engine::RgbaImage closeup;  // from the close-up framing
    engine::RgbaImage side;     // level with the bike, from its right
};

// One bike at the origin, the effect frozen at `freeze`, drawn from the close-up framing and
// from the side.
Pictures shoot_frozen(const char* freeze, const std::string& name) {
    const client::testing::OffscreenSession session;
    ::setenv("ZV_SPAWN_FREEZE", freeze, 1);
    ::setenv("ZV_SPAWN_CLOSEUP", "", 1);
    engine::App app;
    client::start::install(app, client::testing::picture_start());
    ::unsetenv("ZV_SPAWN_FREEZE");
    // Tests run one to a process; the switch stays set only for this picture's frames.
    EXPECT_FALSE(app.failure());
    engine::World& world = app.world();
    EXPECT_TRUE(world.resource<client::spawn_fx::SpawnFreeze>().seconds.has_value());

    // A grey floor and a low sun, so the model and the lines read against something.
    client::testing::add_grey_floor(world);

    auto& cs = world.resource_mut<client::sim_driver::ClientSim>();
    cs.sim.bikes.clear();
    cs.sim.bikes.push_back(sim::Bike::at(0, {0.0f, 0.0f, 0.0f}, 0.0f));
    cs.poses = cs.prev_poses = client::sim_driver::poses_of(cs.sim);

    // The pictures show the bike on the grey floor alone: the arena the start-up builds grows
    // over frames, and its glow and paint would count as the band, so it is hidden once built.
    EXPECT_TRUE(client::testing::run_until_arena_built(app));
    client::testing::hide_arena(world);

    auto shoot = [&](glm::vec3 eye, glm::vec3 target, const std::string& file) {
        client::testing::fly_camera(world, eye, target);
        for (int i = 0; i < 8; ++i) {
            EXPECT_TRUE(app.update());
        }
        const auto chase = world.query<const client::camera::ChaseCam>().single();
        EXPECT_TRUE(chase.has_value());
        world.get<engine::Camera3d>(std::get<0>(*chase))->view.exposure.ev100 = 9.0f;
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(app.update());
        }
        return client::testing::save_render(world, client::testing::extracted_scene(world), 640,
                                            360, file + ".png");
    };
    // The close-up framing of a bike at the origin heading +z.
    const client::camera::Placement at = client::camera::follow_placement(
        {0, 0, 0}, 0.0f, client::camera::framing(false, true, 0, 0));
    Pictures out{shoot(at.eye, at.target, name),
                 shoot({4.5f, 0.6f, 0.15f}, {0.0f, 0.6f, 0.15f}, name + "_side")};
    ::unsetenv("ZV_SPAWN_CLOSEUP");
    return out;
}

// The rows holding bright cyan (the player's rider colour, tripled by the line material).
struct Band {
    std::optional<std::uint32_t> top, bottom;  // picture rows, 0 at the top
    std::size_t pixels = 0;
};

Band cyan_band(const engine::RgbaImage& image) {
    Band band;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.at(x, y);
            if (p[2] > 200 && p[1] > 170 && p[0] < 170 && p[2] > p[0] + 60) {
                band.top = band.top ? std::min(*band.top, y) : y;
                band.bottom = band.bottom ? std::max(*band.bottom, y) : y;
                ++band.pixels;
            }
        }
    }
    return band;
}

TEST(SpawnShot, WireframeBandClimbsTheBike) {
    // The long edges drawn up to 0.21 m at 1.2 s, 0.52 m at 1.45 s and 0.83 m at 1.7 s (the
    // short edges start at 0.21 m then); the bike is about 0.93 m high.
    const Pictures low = shoot_frozen("1.2", "spawn_freeze_1_2");
    const Pictures mid = shoot_frozen("1.45", "spawn_freeze_1_45");
    const Pictures high = shoot_frozen("1.7", "spawn_freeze_1_7");
    // From the side the band's upper edge rises (a smaller row) while its foot stays put.
    const Band a = cyan_band(low.side), b = cyan_band(mid.side), c = cyan_band(high.side);
    ASSERT_TRUE(a.top && b.top && c.top) << a.pixels << " " << b.pixels << " " << c.pixels;
    EXPECT_GT(*a.top, *b.top + 10);
    EXPECT_GT(*b.top, *c.top + 10);
    EXPECT_NEAR(static_cast<double>(*a.bottom), static_cast<double>(*c.bottom), 12.0);
    // In the close-up more of the wireframe shows at each point.
    const Band ca = cyan_band(low.closeup), cb = cyan_band(mid.closeup),
               cc = cyan_band(high.closeup);
    EXPECT_LT(ca.pixels, cb.pixels);
    EXPECT_LT(cb.pixels, cc.pixels);
}

TEST(SpawnShot, SolidModelRevealedFromBelow) {
    // 2.6 s: the solid shell shows up to 0.58 m, the long edges are being erased below 0.25 m.
    const engine::RgbaImage half = shoot_frozen("2.6", "spawn_freeze_2_6").side;
    // Rows of the lower and the upper half of the bike's height in the side view.
    const auto dark_rows = [&](std::uint32_t y0, std::uint32_t y1) {
        std::size_t dark = 0;
        for (std::uint32_t y = y0; y < y1; ++y) {
            for (std::uint32_t x = 0; x < half.width; ++x) {
                const std::uint8_t* p = half.at(x, y);
                dark += std::max({p[0], p[1], p[2]}) < 50 ? 1 : 0;
            }
        }
        return dark;
    };
    const std::size_t below = dark_rows(half.height / 2, half.height * 3 / 4);
    EXPECT_GT(below, 500u) << "the lower shell should stand dark";
}

}  // namespace
