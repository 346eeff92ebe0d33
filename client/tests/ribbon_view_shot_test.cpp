// The walls as a player sees them: the crash demo's and the lean check's ribbons drawn through
// the whole start-up on the offscreen driver, from a fixed camera above and behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "client/camera.hpp"
#include "client/ribbon_view.hpp"
#include "client/sim_driver.hpp"
#include "client/start.hpp"
#include "client/tests/offscreen.hpp"
#include "engine/app.hpp"
#include "engine/hierarchy.hpp"
#include "engine/render_app.hpp"
#include "engine/screenshot.hpp"

namespace {

namespace gpu = client::ribbon_view::gpu;

struct Shot {
    const char* name;
    std::uint8_t kind;
    std::uint64_t ticks;
    float distance;  // of the camera, in lengths of the wall's box
};

class RibbonShot : public testing::TestWithParam<Shot> {
  protected:
    client::testing::OffscreenSession session_;
};

TEST_P(RibbonShot, TheWallShowsTheRiderColourAlongItsPath) {
    const Shot shot = GetParam();
    engine::App app;
    client::start::install(app, client::testing::picture_start(shot.kind, 0, 7));
    ASSERT_FALSE(app.failure()) << *app.failure();
    engine::World& world = app.world();
    ASSERT_TRUE(app.update());

    // The match run on without the frame clock: the demo's own inputs, tick by tick.
    auto& cs = world.resource_mut<client::sim_driver::ClientSim>();
    // Stopped at the crash, before the wall starts to collapse.
    for (std::uint64_t t = 0; t < shot.ticks && cs.sim.bikes.at(0).books.alive; ++t) {
        const client::sim_driver::HeldInput held =
            client::sim_driver::scripted_input(shot.kind, 0, cs.sim.tick)
                .value_or(client::sim_driver::HeldInput{});
        const auto inputs = client::sim_driver::inputs_for(cs.sim, shot.kind, 0, held, 0);
        cs.sim.step(inputs);
    }
    cs.prev_poses = cs.poses = client::sim_driver::poses_of(cs.sim);
    const std::vector<sim::RibbonSample> laid = cs.sim.bikes.at(0).ribbon.samples();
    ASSERT_GT(laid.size(), 20u);
    ASSERT_EQ(cs.sim.bikes.at(0).ribbon.scale(), 1.0f);

    // A fixed camera above and behind the wall's middle, far enough to see all of it.
    glm::vec3 low(1e9f), high(-1e9f);
    for (const auto& s : laid) {
        low = glm::min(low, glm::vec3(s.rear.x, s.rear.y, s.rear.z));
        high = glm::max(high, glm::vec3(s.rear.x, s.rear.y, s.rear.z));
    }
    // A close camera looks at the wall's middle sample, a far one at the middle of its box.
    const sim::Vec3 middle = laid[laid.size() / 2].rear;
    const glm::vec3 centre =
        shot.distance < 1.0f ? glm::vec3(middle.x, middle.y, middle.z) : (low + high) * 0.5f;
    const float extent = std::max(glm::length(high - low), 10.0f);
    const glm::vec3 eye = centre + glm::vec3(0.0f, 0.7f, -0.7f) * extent * shot.distance;
    const glm::mat4 world_from_view =
        glm::inverse(glm::lookAt(eye, centre, glm::vec3(0.0f, 1.0f, 0.0f)));
    engine::Transform placed;
    placed.translation = eye;
    placed.rotation = glm::quat_cast(glm::mat3(world_from_view));
    // The start-up's chase camera, held at the fixed place: moved after each frame's follow, and
    // the frame drawn again from there.
    const auto chase = world.query<const client::camera::ChaseCam, engine::Camera3d>().single();
    ASSERT_TRUE(chase.has_value());
    const engine::Entity camera = std::get<0>(*chase);
    const auto hold = [&] {
        world.insert(camera, placed);
        world.insert(camera, engine::GlobalTransform{world_from_view});
    };
    // Steps stopped: the frames only draw what the ticks above laid.
    auto& frozen = world.resource_mut<client::sim_driver::ClientSim>();
    frozen.accumulator = -1e9f;
    for (int frame = 0; frame < 4; ++frame) {
        hold();
        ASSERT_TRUE(app.update());
    }
    hold();
    engine::render_app::check_view_visibility(world);
    engine::render_app::extract_meshes(world);
    engine::render_app::extract_view(world);
    const auto& ribbons = world.resource<gpu::RibbonGpu>();
    ASSERT_FALSE(ribbons.bikes.empty());
    ASSERT_GE(ribbons.bikes[0].samples.size(), laid.size());

    const engine::Perspective perspective = world.get<engine::Camera3d>(camera)->view.perspective;
    const engine::RgbaImage picture =
        client::testing::save_frame(world, std::string("ribbon_") + shot.name + ".png");

    // Along the path, a point 0.6 m up the (leaning) wall should land on a pixel in the rider's
    // hue.
    const client::color::Rgb rgb = ribbons.bikes[0].color;
    const float aspect = static_cast<float>(picture.width) / static_cast<float>(picture.height);
    const glm::mat4 clip_from_world =
        engine::camera::projection(perspective, aspect) * glm::inverse(world_from_view);
    int checked = 0;
    int coloured = 0;
    for (std::size_t i = 4; i + 4 < laid.size(); i += std::max<std::size_t>(laid.size() / 40, 1)) {
        const auto& s = laid[i];
        const glm::vec3 up(s.up.x, s.up.y, s.up.z);
        const glm::vec4 clip =
            clip_from_world * glm::vec4(glm::vec3(s.rear.x, s.rear.y, s.rear.z) + up * 0.6f, 1);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        const auto x = static_cast<int>((ndc.x * 0.5f + 0.5f) * static_cast<float>(picture.width));
        const auto y = static_cast<int>((0.5f - ndc.y * 0.5f) * static_cast<float>(picture.height));
        if (x < 2 || y < 2 || x + 2 >= static_cast<int>(picture.width) ||
            y + 2 >= static_cast<int>(picture.height)) {
            continue;
        }
        ++checked;
        bool hit = false;
        for (int dy = -2; dy <= 2 && !hit; ++dy) {
            for (int dx = -2; dx <= 2 && !hit; ++dx) {
                const std::uint8_t* p = picture.at(static_cast<std::uint32_t>(x + dx),
                                                   static_cast<std::uint32_t>(y + dy));
                // The rider colour's strongest channel leads, and the pixel is lit.
                const int strongest =
                    static_cast<int>(std::max_element(rgb.begin(), rgb.end()) - rgb.begin());
                const int weakest =
                    static_cast<int>(std::min_element(rgb.begin(), rgb.end()) - rgb.begin());
                hit = p[strongest] > 80 && p[strongest] > p[weakest] + 40;
            }
        }
        coloured += hit ? 1 : 0;
    }
    ASSERT_GT(checked, shot.distance < 1.0f ? 3 : 10);
    EXPECT_GE(coloured * 10, checked * 8) << coloured << " of " << checked;
}

INSTANTIATE_TEST_SUITE_P(
    Demos, RibbonShot,
    testing::Values(Shot{"crash_demo", client::sim_driver::mode::crash_demo, 200, 1.0f},
                    Shot{"lean_check", client::sim_driver::mode::lean_check, 90, 1.0f},
                    // Close enough to tell the foot, the glass with its stripes and the edge.
                    Shot{"lean_check_close", client::sim_driver::mode::lean_check, 90, 0.2f}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
