// The name labels as a player sees them: the real start-up of the win shot on the offscreen
// driver, three riders moved into a fan ahead of the local one just after the start, drawn with
// the UI and saved as a PNG beside the test output. The check asks what must be there: each
// shown label's text in its rider's colour where the label stands.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "client/camera.hpp"
#include "client/color.hpp"
#include "client/nameplate.hpp"
#include "client/net.hpp"
#include "client/round.hpp"
#include "client/sim_driver.hpp"
#include "client/start.hpp"
#include "client/tests/offscreen.hpp"
#include "engine/app.hpp"
#include "engine/ui.hpp"
#include "engine/ui_app.hpp"

namespace client::nameplate {

namespace {

TEST(NameplateShot, LabelsFloatOverTheRidersAheadInTheirColours) {
    const testing::OffscreenSession session;
    engine::App app;
    start::install(app, testing::picture_start(sim_driver::mode::win_shot));
    ASSERT_FALSE(app.failure()) << *app.failure();
    engine::World& world = app.world();
    ASSERT_TRUE(testing::run_until_arena_built(app));

    // Past the countdown, then three riders 10, 16 and 22 m ahead of rider 0, to its left,
    // straight ahead and to its right, facing the same way: all within the labels' 48 m of the
    // chase camera behind and above rider 0.
    auto& cs = world.resource_mut<sim_driver::ClientSim>();
    testing::step_script(
        world, sim_driver::mode::win_shot, [&cs] { return cs.sim.tick >= 310; }, 60);
    const sim::Vec3 own = cs.sim.bikes[0].motion.pos;
    const float heading = cs.sim.bikes[0].motion.heading;
    cs.sim.bikes.resize(1);
    for (std::uint32_t i = 1; i <= 3; ++i) {
        const float a = heading + (static_cast<float>(i) - 2.0f) * 0.22f;
        const float d = 4.0f + 6.0f * static_cast<float>(i);
        cs.sim.bikes.push_back(
            sim::Bike::at(i, {own.x + d * std::sin(a), own.y, own.z + d * std::cos(a)}, heading));
    }
    cs.poses = cs.prev_poses = sim_driver::poses_of(cs.sim);
    cs.sim.tick = 350;  // past the countdown and its GO, before the others fall at 420
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(app.update());
    }
    const engine::RgbaImage picture = testing::save_frame(world, "nameplates.png");

    // The win shot's arena comes from the clock: a deck of it may stand between the camera and
    // a label, which must then be hidden; every other label shows.
    const auto chase = world.query<const camera::ChaseCam, const engine::Transform>().single();
    ASSERT_TRUE(chase.has_value());
    const glm::vec3 eye = std::get<2>(*chase).translation;
    std::size_t shown = 0;
    std::size_t behind_decks = 0;
    for (auto [e, plate, vis, style, text] :
         world.query<const NamePlate, const engine::Visibility, const engine::UiStyle,
                     const engine::TextContent>()) {
        if (plate.id < 1 || plate.id > 3) {
            continue;
        }
        const sim::Vec3 at = cs.render_bike(plate.id).pos;
        const bool blocked =
            cs.sim.arena.sight_blocked({eye.x, eye.y, eye.z}, {at.x, at.y + anchor_height, at.z});
        if (vis != engine::Visibility::visible) {
            EXPECT_TRUE(blocked) << "label " << plate.id << " hidden in plain sight";
            behind_decks += blocked ? 1 : 0;
            continue;
        }
        ++shown;
        // The label's box: its text, 20 px high, starting at its left and top offsets.
        const engine::Srgba& c = text.spans.at(0).colour;
        const int x0 = static_cast<int>(style.left.value);
        const int y0 = static_cast<int>(style.top.value);
        std::size_t hits = 0;
        for (int y = std::max(y0, 0); y < std::min(y0 + 26, static_cast<int>(picture.height));
             ++y) {
            for (int x = std::max(x0, 0); x < std::min(x0 + 160, static_cast<int>(picture.width));
                 ++x) {
                const std::uint8_t* p =
                    picture.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
                const auto near = [](std::uint8_t got, float want) {
                    return std::abs(static_cast<float>(got) - want * 255.0f) < 60.0f;
                };
                hits += near(p[0], c.r) && near(p[1], c.g) && near(p[2], c.b) ? 1 : 0;
            }
        }
        EXPECT_GT(hits, 40u) << "label " << plate.id << " " << text.joined();
    }
    EXPECT_EQ(shown + behind_decks, 3u);
    EXPECT_GE(shown, 1u);
}

}  // namespace

}  // namespace client::nameplate
