// The bikes as a player sees them: the real start-up on the offscreen driver, the model loaded
// from the embedded file, slots placed and tinted, drawn by the engine and saved as PNGs beside
// the test output. The checks ask what must be there (the riders' colours where the bikes are,
// the dark shell against the floor), never exact pixels.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "client/bike_view.hpp"
#include "client/camera.hpp"
#include "client/color.hpp"
#include "client/debug_view.hpp"
#include "client/sim_driver.hpp"
#include "client/spawn_fx.hpp"
#include "client/start.hpp"
#include "client/tests/offscreen.hpp"
#include "engine/app.hpp"
#include "engine/camera.hpp"
#include "engine/render_app.hpp"
#include "engine/screenshot.hpp"
#include "sim/bike.hpp"

namespace {

using client::bike_view::BikePose;

class BikeShot : public testing::Test {
  protected:
    void SetUp() override {
        client::start::install(app_, client::testing::picture_start());
        ASSERT_FALSE(app_.failure()) << *app_.failure();
        engine::World& world = app_.world();
        // The spawn effect held at its end: the fresh bikes stand whole.
        world.resource_mut<client::spawn_fx::SpawnFreeze>().seconds = 5.0f;
        // Until the arena view and the chase camera exist: a grey floor, a low sun and the
        // start-up's ambient light, so the dark shell reads against something.
        client::testing::add_grey_floor(world);
        // The start-up's chase camera is the one 3-D camera and the far-detail switch measures
        // from it; the free camera holds it where each picture wants it.
        auto& debug = world.resource_mut<client::debug_view::DebugView>();
        debug.free_camera = true;
        debug.fly_synced = true;
    }
    // Puts the simulation's bikes at `poses` (the main menu's match does not step, so they stay
    // there), then runs frames until the scene has spawned, been placed by the slots' own
    // system and tinted.
    void settle(const std::vector<BikePose>& poses) {
        auto& cs = app_.world().resource_mut<client::sim_driver::ClientSim>();
        cs.sim.bikes.clear();
        for (const BikePose& p : poses) {
            sim::Bike bike =
                sim::Bike::at(p.id, {p.position.x, p.position.y, p.position.z}, p.heading);
            bike.motion.lean = p.lean;
            bike.books.alive = p.alive;
            cs.sim.bikes.push_back(std::move(bike));
        }
        cs.poses = cs.prev_poses = client::sim_driver::poses_of(cs.sim);
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(app_.update());
        }
        // The pictures show the bikes on the grey floor alone: the arena's decks and walls,
        // which the start-up now builds, are hidden once all of them are there.
        ASSERT_TRUE(client::testing::run_until_arena_built(app_));
        client::testing::hide_arena(app_.world());
        ASSERT_TRUE(app_.update());
    }

    engine::RgbaImage shoot(glm::vec3 eye, glm::vec3 target, const std::string& name,
                            std::uint32_t w = 640, std::uint32_t h = 360,
                            float fov_y = 0.785398f /* the chase camera's */) {
        engine::World& world = app_.world();
        client::testing::fly_camera(world, eye, target);
        const auto chase = world.query<const client::camera::ChaseCam>().single();
        EXPECT_TRUE(chase.has_value());
        const engine::Entity camera_entity = std::get<0>(*chase);
        engine::CameraView& camera = world.get<engine::Camera3d>(camera_entity)->view;
        camera.exposure.ev100 = 9.0f;
        // The chase camera's bloom, which gives the glow strips their coloured halo.
        engine::Bloom bloom;
        bloom.intensity = 0.42f;
        bloom.low_frequency_boost = 0.35f;
        bloom.low_frequency_boost_curvature = 0.95f;
        bloom.high_pass_frequency = 0.9f;
        camera.bloom = bloom;
        // Frames so that the engine culls and extracts for this view (the window has the
        // picture's aspect), then the picture at its own size.
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(app_.update());
        }
        EXPECT_TRUE(world.resource<engine::RenderFrame>().extracted_camera.has_value());
        engine::RenderScene scene = client::testing::extracted_scene(world);
        // The free camera keeps the chase camera's lens; the picture takes its own.
        scene.camera.perspective.fov_y = fov_y;
        return client::testing::save_render(world, scene, w, h, name + ".png");
    }

    client::testing::OffscreenSession session_;
    engine::App app_;
};

// Share of the pixels in columns [x0, x1) that are clearly coloured (saturated, not dark) with
// a hue within 15 degrees of `hue` (degrees of the sRGB-encoded colour, as the picture holds it).
double share(const engine::RgbaImage& image, std::uint32_t x0, std::uint32_t x1, float hue) {
    std::size_t hits = 0, total = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            const std::uint8_t* p = image.at(x, y);
            const float r = p[0] / 255.0f, g = p[1] / 255.0f, b = p[2] / 255.0f;
            const float hi = std::max({r, g, b}), lo = std::min({r, g, b});
            ++total;
            if (hi < 0.25f || hi - lo < 0.35f * hi) {
                continue;
            }
            const float turns = client::bike_view::hue_of({r, g, b});
            const float off = std::fabs(turns * 360.0f - hue);
            hits += std::min(off, 360.0f - off) <= 15.0f ? 1 : 0;
        }
    }
    return static_cast<double>(hits) / static_cast<double>(total);
}

// Share of the pixels in columns [x0, x1) of the lower three fifths (below the horizon) that are
// far darker than the floor.
double dark_share(const engine::RgbaImage& image, std::uint32_t x0, std::uint32_t x1) {
    std::size_t hits = 0, total = 0;
    for (std::uint32_t y = image.height * 2 / 5; y < image.height; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            const std::uint8_t* p = image.at(x, y);
            hits += std::max({p[0], p[1], p[2]}) < 60 ? 1 : 0;
            ++total;
        }
    }
    return static_cast<double>(hits) / static_cast<double>(total);
}

// The hue in degrees of a palette colour's sRGB encoding.
float encoded_hue(client::color::Rgb linear) {
    auto encode = [](float c) {
        return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    };
    return 360.0f *
           client::bike_view::hue_of({encode(linear[0]), encode(linear[1]), encode(linear[2])});
}

TEST_F(BikeShot, OneBikeFromBehindAndTheSide) {
    settle({{0, true, {0, 0, 0}, 0.0f, 0.0f, 0.0f, 0.0f}});
    const float cyan = encoded_hue(client::color::palette[0].rgb);
    // From the chase camera's place (9.2 m behind, 4.05 m up) and from the side and front.
    const engine::RgbaImage chase = shoot({0.0f, 4.05f, -9.2f}, {0.0f, 1.05f, 8.0f}, "bike_chase");
    EXPECT_GT(share(chase, 280, 360, cyan), 0.002);
    const engine::RgbaImage side = shoot({5.0f, 1.2f, 0.2f}, {0.0f, 0.55f, 0.2f}, "bike_side");
    EXPECT_GT(share(side, 200, 440, cyan), 0.01);
    // The dark shell stands out against the grey floor where the bike is, not beside it.
    EXPECT_GT(dark_share(side, 200, 440), 0.03);
    EXPECT_LT(dark_share(side, 0, 160), 0.001);
    shoot({3.2f, 2.2f, 3.6f}, {0.0f, 0.5f, 0.1f}, "bike_front_quarter");
}

TEST_F(BikeShot, FourBikesInFourColours) {
    // With no session the riders take the palette walk: cyan (the player's), orange, blue, red.
    const std::vector<BikePose> poses = {{0, true, {-4.5f, 0, 7.0f}, -1.1f, 0.0f, 0.0f, 0.2f},
                                         {1, true, {-1.5f, 0, 10.0f}, -0.7f, 0.0f, 0.0f, 0.0f},
                                         {2, true, {1.5f, 0, 10.0f}, 0.7f, 0.0f, 0.0f, 0.0f},
                                         {3, true, {4.5f, 0, 7.0f}, 1.1f, 0.0f, 0.0f, -0.2f}};
    settle(poses);
    const glm::vec3 eye{0.0f, 4.05f, -6.0f}, target{0.0f, 1.05f, 12.0f};
    const engine::RgbaImage picture = shoot(eye, target, "bikes_four_colours");
    const glm::mat4 clip_from_world =
        engine::camera::projection({0.785398f, 0.1f}, 640.0f / 360.0f) *
        glm::inverse(engine::camera::look_at(eye, target, {0, 1, 0}));
    std::array<float, 4> hues{};
    for (std::uint32_t i = 0; i < 4; ++i) {
        hues[i] = encoded_hue(client::color::palette[i].rgb);
    }
    for (std::uint32_t i = 0; i < 4; ++i) {
        // A band of the picture's columns around where the bike stands.
        const glm::vec4 clip =
            clip_from_world * glm::vec4(poses[i].position + glm::vec3(0, 0.5f, 0), 1);
        const float x = (clip.x / clip.w * 0.5f + 0.5f) * 640.0f;
        const auto x0 = static_cast<std::uint32_t>(std::clamp(x - 30.0f, 0.0f, 640.0f));
        const auto x1 = static_cast<std::uint32_t>(std::clamp(x + 30.0f, 0.0f, 640.0f));
        ASSERT_LT(x0, x1) << "bike " << i << " is outside the picture";
        // The rider's colour shows there (glow strips, their halo and the canopy) ...
        EXPECT_GT(share(picture, x0, x1, hues[i]), 0.01) << "bike " << i;
        // ... and no other rider's colour does.
        for (std::uint32_t k = 0; k < 4; ++k) {
            if (k != i) {
                EXPECT_LT(share(picture, x0, x1, hues[k]), 0.001)
                    << "bike " << i << " shows colour " << k;
            }
        }
    }
}

TEST_F(BikeShot, FarBikesAreDrawnByTheFarMeshInTheirColours) {
    // The far mesh is built by the start-up's own post-update system once the model is in place.
    const std::vector<BikePose> poses = {{0, true, {-1.6f, 0, 500.0f}, 0.9f, 0, 0, 0},
                                         {1, true, {1.6f, 0, 500.0f}, -0.9f, 0, 0, 0}};
    settle(poses);
    ASSERT_TRUE(app_.world().resource<client::bike_view::BikeLodReady>().mesh);
    // Through a narrow lens from 500 m: the start-up's far-detail switch measures from here.
    const engine::RgbaImage picture =
        shoot({0.0f, 3.0f, -4.0f}, {0.0f, 0.5f, 500.0f}, "bikes_far", 640, 360, 0.012f);
    std::size_t far = 0;
    for (auto [e, root, is_far] :
         app_.world()
             .query<const client::bike_view::BikeRoot, const client::bike_view::BikeFar>()) {
        far += is_far.far ? 1 : 0;
    }
    EXPECT_EQ(far, 2u);
    // Slot 0 (cyan) at world x = -1.6 is on the right, slot 1 (orange) on the left.
    EXPECT_GT(share(picture, 320, 640, encoded_hue(client::color::palette[0].rgb)), 0.01);
    EXPECT_GT(share(picture, 0, 320, encoded_hue(client::color::palette[1].rgb)), 0.01);
    // The far mesh is one unlit colour all over, where the full model would show its dark
    // shell: the middle of each bike is bright.
    for (const auto& [x, slot] : {std::pair{460u, 0u}, std::pair{180u, 1u}}) {
        const std::uint8_t* p = picture.at(x, 180);
        EXPECT_GT(std::max({p[0], p[1], p[2]}), 150) << "slot " << slot;
    }
}

}  // namespace
