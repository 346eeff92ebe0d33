/*
 * Checks the chase camera in two halves: first its free functions, against hand-worked numbers,
 * then its systems in an engine::App that has no window. The function tests cover framing, deck
 * cover, easing, shake, field of view, render quality and the reflection sky. The system tests put
 * settings, watch, sim and time into the world as resources, since the systems read them from
 * there, and the first update() runs the startup stage that spawns the camera. After each further
 * update() they read the result back from the Transform, ChaseCam and Camera3d of that one entity.
 * The last test builds a new app for each fixed shot and compares its view with the one the height
 * field gives.
 */
#include "client/camera.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "client/launch.hpp"
#include "client/round.hpp"
#include "client/sim_driver.hpp"
#include "client/speed_feel.hpp"
#include "engine/app.hpp"
#include "engine/hierarchy.hpp"
#include "engine/render_app.hpp"
#include "engine/time.hpp"
#include "sim/world.hpp"

using namespace client;
using namespace client::camera;

namespace {

constexpr float pi = std::numbers::pi_v<float>;

// Closeup decides distance and height even for a wreck, while a wreck drops what follows the
// bike's attitude: side goes to 0 and lift to a flat 1.15. With lean 0.4 and pitch 0.1 a whole
// bike gets side 1.35 * 0.4 = 0.54 and lift 1.05 + 5 * sin(0.1), about 1.55.
TEST(ChaseCamera, FramingByTable) {
    struct Case {
        bool wrecked;
        bool closeup;
        Framing want;
    };
    const float lean = 0.4f;
    const float pitch = 0.1f;
    const float lift = 1.05f + 5.0f * std::sin(pitch);
    const Case cases[] = {
        {false, false, {9.2f, 4.05f, 8.0f, 1.35f * lean, lift}},
        {true, false, {22.0f, 12.5f, 0.0f, 0.0f, 1.15f}},
        {false, true, {4.5f, 1.4f, 0.0f, 1.35f * lean, lift}},
        {true, true, {4.5f, 1.4f, 0.0f, 0.0f, 1.15f}},
    };
    for (const Case& c : cases) {
        // The trace number is built from the two flags and is not the row index: the rows print as
        // 0, 2, 1, 3.
        SCOPED_TRACE(c.wrecked * 2 + c.closeup);
        const Framing f = framing(c.wrecked, c.closeup, lean, pitch);
        EXPECT_FLOAT_EQ(f.distance, c.want.distance);
        EXPECT_FLOAT_EQ(f.height, c.want.height);
        EXPECT_FLOAT_EQ(f.ahead, c.want.ahead);
        EXPECT_FLOAT_EQ(f.side, c.want.side);
        EXPECT_FLOAT_EQ(f.lift, c.want.lift);
    }
    // Heading π/2 faces +x: the camera sits behind on −x, the side offset goes along −z.
    const Placement p = follow_placement({10, 0, 0}, pi / 2, {9.2f, 4.05f, 8.0f, 1.0f, 1.05f});
    // The eye is 9.2 behind x = 10, so at 0.8, and the target 8 ahead, at 18. The side offset of 1
    // moves the eye alone: the target stays at z = 0, so the camera looks slightly across the
    // bike.
    EXPECT_NEAR(p.eye.x, 0.8f, 1e-4f);
    EXPECT_NEAR(p.eye.y, 4.05f, 1e-5f);
    EXPECT_NEAR(p.eye.z, 1.0f, 1e-4f);
    EXPECT_NEAR(p.target.x, 18.0f, 1e-4f);
    EXPECT_NEAR(p.target.z, 0.0f, 1e-4f);
}

// The result is one of two fixed offsets, -11 or 11, so that the camera has a side even when
// nothing leans. With the first argument at zero the second decides: 0 falls on -11, and -0.1 is
// enough for 11.
TEST(ChaseCamera, LeanCheckSide) {
    EXPECT_EQ(lean_check_side(-1.0f, 0.5f), -11.0f);
    EXPECT_EQ(lean_check_side(1.0f, -0.5f), 11.0f);
    EXPECT_EQ(lean_check_side(0.0f, 0.0f), -11.0f);
    EXPECT_EQ(lean_check_side(0.0f, -0.1f), 11.0f);
}

// A generated field and a point at the edge of a deck: not under one itself, but a ring sample
// 1.75 m away is.
class DeckCover : public testing::Test {
  protected:
    void SetUp() override {
        arena = sim::Arena::generate(7, sim::ArenaSize::small, 4, false);
        // Scans the floor in 0.5 m steps, staying 4 m inside the arena's extent, and keeps the
        // first match. The break leaves only the z loop; the !edge condition is what ends the x
        // loop.
        for (float x = -arena.extent + 4; x < arena.extent - 4 && !edge; x += 0.5f) {
            for (float z = -arena.extent + 4; z < arena.extent - 4; z += 0.5f) {
                // Both halves are needed: without the first test the point could lie under the
                // deck itself, where the cover would hold whatever the earlier state was.
                if (!arena.overhead_underside(x, z, 0.0f) && ring_under(arena, x, z, 0.0f)) {
                    edge = glm::vec3(x, 0.0f, z);
                    break;
                }
            }
        }
        // A fatal failure in SetUp keeps the test body from running, so the tests may dereference
        // edge without a check.
        ASSERT_TRUE(edge.has_value()) << "no deck in the field";
    }
    sim::Arena arena;
    std::optional<glm::vec3> edge;
};

// Both calls get the same point and eye and differ only in the last argument, whether the camera
// was under a deck before. Entering needs a deck right above the bike, staying needs only one in
// the ring, so a ride along an edge does not switch the cover on and off from frame to frame.
TEST_F(DeckCover, HysteresisHoldsTheCoverAtADecksEdge) {
    const glm::vec3 eye = *edge + glm::vec3(0.0f, 4.05f, 0.0f);
    const CoverResult entering = deck_cover(arena, *edge, eye, 0.0f, false);
    EXPECT_FALSE(entering.under);
    EXPECT_EQ(entering.target, 0.0f);
    EXPECT_EQ(entering.eye_y, eye.y);

    const CoverResult staying = deck_cover(arena, *edge, eye, 0.0f, true);
    EXPECT_TRUE(staying.under);
    EXPECT_EQ(staying.target, 1.0f);
    // Dereferenced unchecked because SetUp chose the edge by this very call with the same
    // arguments.
    const float roof = *ring_under(arena, edge->x, edge->z, 0.0f);
    // The eye has to end at least 0.45 below the underside, with a small allowance for rounding.
    // It is an upper bound and not an equality, as a lower eye is just as good.
    EXPECT_LE(staying.eye_y, roof - 0.45f + 1e-5f);
}

// Here the cover comes from depth and not from a deck, so target rises while under stays false. At
// 2.4 m down the cover is full and the eye goes all the way to -0.85, whatever height it started
// from.
TEST(ChaseCamera, ADropBelowTheSpawnLevelPullsTheCameraDown) {
    const sim::Arena flat;  // no field: no deck anywhere
    const CoverResult deep = deck_cover(flat, {0, -2.4f, 0}, {0, 5.0f, -9}, 0.0f, false);
    EXPECT_FALSE(deep.under);
    EXPECT_EQ(deep.target, 1.0f);
    EXPECT_FLOAT_EQ(deep.eye_y, -0.85f);
    // Halfway: 1.6 m below gives X = 0.5.
    const CoverResult half = deck_cover(flat, {0, -1.6f, 0}, {0, 2.45f, -9}, 0.0f, false);
    EXPECT_FLOAT_EQ(half.target, 0.5f);
    // The eye is blended by the target: from 2.45 towards -0.85 is -3.3, half of that is -1.65, so
    // it ends at 0.8.
    EXPECT_FLOAT_EQ(half.eye_y, 2.45f + (-0.85f - 2.45f) * 0.5f);
    const CoverResult level = deck_cover(flat, {0, 0, 0}, {0, 4, -9}, 0.0f, false);
    EXPECT_EQ(level.target, 0.0f);
    EXPECT_EQ(level.eye_y, 4.0f);
}

// A frame without time must give exactly 0, or the camera would creep while time stands still. The
// exponential form makes two short frames add up to one long one: rate 4.2 over 1/60 s is 0.07,
// which gives a factor of about 0.068.
TEST(ChaseCamera, SmoothingIsStillAtZeroTime) {
    EXPECT_EQ(ease_factor(4.2f, 0.0f), 0.0f);
    EXPECT_NEAR(ease_factor(4.2f, 1.0f / 60), 1.0f - std::exp(-0.07f), 1e-6f);
}

TEST(ChaseCamera, ShakePhaseAndAmplitude) {
    // 19 Hz: 28 % of it at rest, all of it at full feel.
    const float dt = 0.01f;
    // The setting 190 stands for 19 Hz, so it counts in tenths. At rest the phase moves by 0.01 *
    // 19 * 0.28 = 0.0532 of a turn, about 0.33 rad, added to the phase passed in.
    EXPECT_NEAR(advance_shake_phase(1.0f, dt, 190, 0.0f), 1.0f + dt * 19.0f * 0.28f * 2 * pi,
                1e-5f);
    EXPECT_NEAR(advance_shake_phase(0.0f, dt, 190, 1.0f), dt * 19.0f * 2 * pi, 1e-5f);
    // Feel above 1 counts as 1, so 3.0 gives the same step as 1.0.
    EXPECT_NEAR(advance_shake_phase(0.0f, dt, 190, 3.0f), dt * 19.0f * 2 * pi, 1e-5f);

    settings::GameSettings s;
    s.shake = 30;
    s.screen_shake = settings::FeelLevel::high;
    // The setting 30 becomes 0.03, the high level multiplies it by 1.6 and the feel by 0.5, which
    // makes 0.024.
    EXPECT_NEAR(shake_amplitude(s, 0.5f), 0.03f * 1.6f * 0.5f, 1e-6f);
    s.screen_shake = settings::FeelLevel::off;
    EXPECT_EQ(shake_amplitude(s, 1.0f), 0.0f);
    // Off: no offset and no roll, while the phase goes on.
    const Shake none = shake(0.0f, 2.0f);
    EXPECT_EQ(none.local, glm::vec3(0.0f));
    EXPECT_EQ(none.roll, 0.0f);

    const float p = 0.7f;
    const Shake some = shake(0.05f, p);
    // Each axis has its own strength, full for x, 0.65 for y, 0.2 for z and 0.12 for roll, and its
    // own offsets so that the axes do not move in step. The three offsets are always a base times
    // 1, 1.7 and 0.4: for x, 0.3 gives 0.51 and 0.12.
    EXPECT_NEAR(some.local.x, 0.05f * shake_noise(p, 0.3f, 0.51f, 0.12f), 1e-7f);
    EXPECT_NEAR(some.local.y, 0.65f * 0.05f * shake_noise(p, 1.7f, 2.89f, 0.68f), 1e-7f);
    EXPECT_NEAR(some.local.z, 0.2f * 0.05f * shake_noise(p, 2.9f, 4.93f, 1.16f), 1e-7f);
    EXPECT_NEAR(some.roll, 0.12f * 0.05f * shake_noise(p, 4.1f, 6.97f, 1.64f), 1e-7f);
    EXPECT_NEAR(shake_noise(0.0f, 0.0f, 0.0f, 0.0f), 0.0f, 1e-7f);
    // The noise sums three sines at speeds 1, 1.67 and 2.41. Their weights 0.62, 0.28 and 0.1 add
    // up to 1, so the sum stays within -1 and 1 and the amplitude is the largest possible offset.
    EXPECT_NEAR(shake_noise(pi / 2, 0.0f, 0.0f, 0.0f),
                0.62f + 0.28f * std::sin(1.67f * pi / 2) + 0.1f * std::sin(2.41f * pi / 2), 1e-6f);
}

TEST(ChaseCamera, FieldOfViewCap) {
    struct Case {
        float wide;
        float feel;
        float want;
    };
    const Case cases[] = {{0.0f, 1.0f, pi / 4},           {0.25f, 1.0f, pi / 4 + 0.25f},
                          {0.25f, 0.5f, pi / 4 + 0.125f}, {2.0f, 1.0f, 1.45f},
                          {-1.0f, 1.0f, pi / 4},          {0.25f, 4.0f, pi / 4 + 0.25f}};
    for (const Case& c : cases) {
        EXPECT_NEAR(speed_feel::chase_fov(c.wide, c.feel), c.want, 1e-6f)
            << c.wide << " " << c.feel;
    }
}

// The gain may push a channel past 1, as 0.8 * 2 = 1.6 shows: the result is not clamped, so a
// bright light keeps the rider's hue.
TEST(BikeLight, ColourIsTheRiderColourTimesTheGain) {
    const glm::vec3 c = bike_light_srgb({0.2f, 0.5f, 0.8f}, 2.0f);
    EXPECT_FLOAT_EQ(c.r, 0.4f);
    EXPECT_FLOAT_EQ(c.g, 1.0f);
    EXPECT_FLOAT_EQ(c.b, 1.6f);
    EXPECT_EQ(bike_light_srgb({0.2f, 0.5f, 0.8f}, 1.0f), glm::vec3(0.2f, 0.5f, 0.8f));
}

// The budget shrinks as the pixel count grows, which holds the total roughly level: 1280 x 720
// times 11 is about 10.1 million fragments, 1920 x 1080 times 5 about 10.4 million. Small windows
// get 12, the largest still gets 1, and an empty window gets 12 instead of a division by zero.
TEST(RenderQuality, TransparencyBudgetForTheWindowSizes) {
    struct Case {
        std::uint32_t w;
        std::uint32_t h;
        std::uint32_t budget;
    };
    const Case cases[] = {{1280, 720, 11}, {1440, 900, 8},  {1600, 900, 7}, {1920, 1080, 5},
                          {2560, 1440, 2}, {4000, 2700, 1}, {0, 0, 12},     {640, 360, 12}};
    for (const Case& c : cases) {
        EXPECT_EQ(oit_budget(c.w, c.h), c.budget) << c.w << " x " << c.h;
    }
    // The spawned camera uses its preset's size; an index past the list reads as 1440 x 900.
    settings::GameSettings s;
    s.resolution = 4;
    EXPECT_EQ(base_view(s).oit->fragments_per_pixel, 2.0f);
    s.resolution = 9;
    EXPECT_EQ(base_view(s).oit->fragments_per_pixel, 8.0f);
    EXPECT_EQ(base_view(s).oit->sorted_fragment_limit, 16u);
}

// The level picks the step count and the roughness range, the denoise setting picks the edge
// value: -1, -2, -4 and -8 for 0 to 3, doubling each time. The two rows at level high differ in
// that value alone. With reflections off there are no settings at all, whatever the denoise value.
TEST(RenderQuality, ReflectionLevelsCarryTheRayCount) {
    EXPECT_FALSE(reflection_settings(settings::Reflections::off, 3).has_value());
    struct Case {
        settings::Reflections level;
        std::uint8_t denoise;
        std::uint32_t steps;
        float fade;
        float gone;
        float edge;
    };
    const Case cases[] = {{settings::Reflections::low, 0, 10, 0.08f, 0.14f, -1.0f},
                          {settings::Reflections::medium, 1, 20, 0.15f, 0.35f, -2.0f},
                          {settings::Reflections::high, 2, 32, 0.15f, 0.35f, -4.0f},
                          {settings::Reflections::high, 3, 32, 0.15f, 0.35f, -8.0f}};
    for (const Case& c : cases) {
        const auto r = reflection_settings(c.level, c.denoise);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->linear_steps, c.steps);
        EXPECT_FLOAT_EQ(r->max_perceptual_roughness_starts_to_fade, c.fade);
        EXPECT_FLOAT_EQ(r->max_perceptual_roughness, c.gone);
        EXPECT_EQ(r->edge_fadeout_fully_active, c.edge);
        EXPECT_EQ(r->edge_fadeout_no_longer_active, c.edge);
        // From here on the expected values are the same for every level in the table.
        EXPECT_EQ(r->min_perceptual_roughness_fully_active, 0.03f);
        EXPECT_EQ(r->bisection_steps, 5u);
        EXPECT_TRUE(r->use_secant);
        EXPECT_FLOAT_EQ(r->thickness, 0.4f);
    }
}

// What each settings change does to the camera, and what it leaves alone.
TEST(RenderQuality, SettingsChangeOnlyTheirFeatures) {
    // One view and one settings object go through all the steps below, so each step starts from
    // what the last one left. Reordering them changes what is being tested.
    settings::GameSettings s;
    s.anti_alias = settings::AntiAlias::taa;
    engine::CameraView view = base_view(s);
    apply_render_quality(view, s);
    EXPECT_EQ(view.anti_alias, engine::AntiAlias::taa);
    EXPECT_TRUE(view.reset_history);
    ASSERT_TRUE(view.mip_bias.has_value());
    EXPECT_EQ(view.mip_bias->levels, 0.0f);
    EXPECT_TRUE(view.motion_vector_prepass);
    EXPECT_FALSE(view.sharpening.has_value());
    EXPECT_TRUE(view.reflections.has_value());  // medium by default

    // A copy taken before the switch, so that the checks further down can tell a feature that was
    // left alone from one that was rebuilt.
    const engine::CameraView before = view;
    s.anti_alias = settings::AntiAlias::fxaa;
    apply_render_quality(view, s);
    EXPECT_EQ(view.anti_alias, engine::AntiAlias::fxaa);
    EXPECT_FALSE(view.mip_bias.has_value());
    EXPECT_FALSE(view.motion_vector_prepass);
    EXPECT_FLOAT_EQ(view.fxaa.edge_threshold, 0.125f);
    EXPECT_FLOAT_EQ(view.fxaa.edge_threshold_min, 0.0625f);
    // Untouched: the framing, the look and the transparency budget.
    EXPECT_EQ(view.perspective.fov_y, before.perspective.fov_y);
    EXPECT_EQ(view.bloom->intensity, before.bloom->intensity);
    EXPECT_EQ(view.fog->density, before.fog->density);
    EXPECT_EQ(view.oit->fragments_per_pixel, before.oit->fragments_per_pixel);
    EXPECT_EQ(view.tonemapping, before.tonemapping);
    EXPECT_EQ(view.reflections->linear_steps, before.reflections->linear_steps);

    s.anti_alias = settings::AntiAlias::smaa;
    apply_render_quality(view, s);
    EXPECT_EQ(view.anti_alias, engine::AntiAlias::smaa);
    EXPECT_EQ(view.smaa.max_search_steps, 16);

    // Cleared by hand, so that finding it set again below proves that turning temporal
    // anti-aliasing on asks for a fresh history.
    view.reset_history = false;
    s.anti_alias = settings::AntiAlias::taa_sharp;
    apply_render_quality(view, s);
    // The sharp variant is the same engine mode as plain taa; only the added sharpening sets it
    // apart.
    EXPECT_EQ(view.anti_alias, engine::AntiAlias::taa);
    EXPECT_TRUE(view.reset_history);
    ASSERT_TRUE(view.sharpening.has_value());
    EXPECT_FLOAT_EQ(view.sharpening->strength, 0.5f);

    s.reflections = settings::Reflections::off;
    s.anti_alias = settings::AntiAlias::off;
    apply_render_quality(view, s);
    EXPECT_FALSE(view.reflections.has_value());
    EXPECT_FALSE(view.sharpening.has_value());
    EXPECT_EQ(view.anti_alias, engine::AntiAlias::off);

    // Only the three render settings count as a quality change: the volume does not.
    settings::GameSettings louder = s;
    louder.volume = 30;
    EXPECT_EQ(quality_of(louder), quality_of(s));
    // Reflections are already off in these settings, yet a new denoise value still counts as a
    // change of quality.
    louder.reflection_denoise = 2;
    EXPECT_NE(quality_of(louder), quality_of(s));
}

// The colour jumps at the horizon: exactly 0 belongs to the upper half, and a hair below it the
// texel is already a little darker. At -1 each colour channel is half of what it is at 1.
TEST(RenderQuality, SkyTexels) {
    const auto near = [](glm::vec4 a, glm::vec4 b) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(a[i], b[i], 1e-5f) << i;
        }
    };
    near(sky_texel(1.0f), {0.0006f, 0.0009f, 0.0016f, 1.0f});
    near(sky_texel(0.0f), {0.0046f, 0.0129f, 0.0196f, 1.0f});
    near(sky_texel(-1e-6f), {0.0043f, 0.01245f, 0.0188f, 1.0f});
    near(sky_texel(-1.0f), {0.0003f, 0.00045f, 0.0008f, 1.0f});

    const engine::Image sky = reflection_sky_image();
    EXPECT_TRUE(sky.cube);
    EXPECT_EQ(sky.width, 64u);
    ASSERT_EQ(sky.mips.size(), 1u);
    // One level of 64 x 64 texels on six faces at 8 elements a texel: 196608 in all.
    EXPECT_EQ(sky.mips[0].size(), 64u * 64u * 6u * 8u);
}

}  // namespace

// ---- the systems in an app without a window ----

namespace {

// Holds the resources the camera systems read and registers the systems in both stages. Nothing
// here advances the clock or the match, so each update() is a 1/60 s frame of a still scene until
// a test changes a resource.
class CameraSystems : public testing::Test {
  protected:
    void SetUp() override {
        engine::World& w = app.world();
        w.insert_resource(settings::GameSettings{});
        w.insert_resource(launch::DemoKind{});
        w.insert_resource(round::Watch{});
        sim_driver::ClientSim cs;
        cs.sim = sim::Sim::practice();
        cs.poses = sim_driver::poses_of(cs.sim);
        // With equal previous and current poses, any blend between the two gives the same place,
        // so the bikes stand still.
        cs.prev_poses = cs.poses;
        w.insert_resource(std::move(cs));
        engine::Time time;
        time.delta = 1.0f / 60.0f;
        w.insert_resource(time);
        w.insert_resource(engine::Assets<engine::Image>{});
        app.add_system(engine::Stage::startup, spawn_camera_name, spawn_camera);
        app.add_system(engine::Stage::startup, spawn_reflection_sky_name, spawn_reflection_sky);
        app.add_system(engine::Stage::update, chase_camera_name, chase_camera);
        app.add_system(engine::Stage::update, sync_render_quality_name, sync_render_quality);
    }

    engine::Entity camera_entity() {
        for (auto [e, chase] : app.world().query<const ChaseCam>()) {
            return e;
        }
        // ADD_FAILURE is used because the fatal assertions need a function that returns void.
        ADD_FAILURE() << "no camera";
        return {};
    }
    // Looked up anew on each call, so a test does not hold a reference into the world across an
    // update.
    engine::Transform& placed() { return *app.world().get<engine::Transform>(camera_entity()); }
    ChaseCam& chase() { return *app.world().get<ChaseCam>(camera_entity()); }
    engine::CameraView& view() { return app.world().get<engine::Camera3d>(camera_entity())->view; }

    // Where the camera wants to be behind bike `i`, standing still.
    glm::vec3 wanted(std::size_t i) {
        const sim_driver::Pose pose = app.world().resource<sim_driver::ClientSim>().render_bike(i);
        // Built from the same pure functions as above, without smoothing, cover or shake, so it is
        // where the camera should settle behind a whole bike in the normal view.
        return follow_placement({pose.pos.x, pose.pos.y, pose.pos.z}, pose.heading,
                                framing(false, false, pose.lean, pose.pitch))
            .eye;
    }

    engine::App app;
};

TEST_F(CameraSystems, SnapsOnTheFirstFrameAndOnAnotherRider) {
    ASSERT_TRUE(app.update());
    const auto near = [](glm::vec3 a, glm::vec3 b) { return glm::length(a - b) < 1e-3f; };
    EXPECT_TRUE(near(placed().translation, wanted(0)));
    EXPECT_TRUE(chase().initialised);
    EXPECT_EQ(app.world().resource<TunnelCover>().value, 0.0f);

    // Standing still at cruise speed or below: no feel, no blur, no widening.
    ASSERT_TRUE(app.update());
    EXPECT_EQ(chase().feel, 0.0f);
    EXPECT_NEAR(view().perspective.fov_y, pi / 4, 1e-6f);

    // Another rider: one frame puts the camera behind it.
    app.world().resource_mut<round::Watch>().own = 7;  // past the list: the last rider
    ASSERT_TRUE(app.update());
    // Index 2 is the last bike of the practice match. An eased camera would still be on its way
    // after a single frame, so being there already shows the snap.
    EXPECT_TRUE(near(placed().translation, wanted(2))) << placed().translation.x;
}

TEST_F(CameraSystems, FeelHoldsStillWithoutTime) {
    ASSERT_TRUE(app.update());
    // Set by hand, as the still bike would leave it at 0: without some feel there would be no
    // shake to take off, and nothing that could wrongly decay.
    chase().feel = 0.5f;
    app.world().resource_mut<engine::Time>().delta = 0.0f;
    const glm::vec3 before = placed().translation;
    ASSERT_TRUE(app.update());
    EXPECT_EQ(chase().feel, 0.5f);
    // Shaken, but the stored translation stays the smoothed one: the shake comes off again.
    EXPECT_NEAR(glm::length(placed().translation - chase().last_shake - before), 0.0f, 1e-5f);
}

TEST_F(CameraSystems, QualityFollowsOnlyTheRenderSettings) {
    // Set before the first update(), because that is when the camera is spawned from the settings.
    app.world().resource_mut<settings::GameSettings>().anti_alias = settings::AntiAlias::taa;
    ASSERT_TRUE(app.update());
    // The first run only sets the environment light: the camera came with its features.
    EXPECT_EQ(view().anti_alias, engine::AntiAlias::taa);
    EXPECT_TRUE(app.world().has_resource<engine::EnvironmentMap>());

    view().anti_alias = engine::AntiAlias::off;  // a marker that a reapplication would undo
    app.world().resource_mut<settings::GameSettings>().volume = 20;
    ASSERT_TRUE(app.update());
    EXPECT_EQ(view().anti_alias, engine::AntiAlias::off);

    app.world().resource_mut<settings::GameSettings>().anti_alias = settings::AntiAlias::fxaa;
    ASSERT_TRUE(app.update());
    EXPECT_EQ(view().anti_alias, engine::AntiAlias::fxaa);
    EXPECT_FALSE(view().mip_bias.has_value());

    app.world().resource_mut<settings::GameSettings>().reflections = settings::Reflections::off;
    ASSERT_TRUE(app.update());
    EXPECT_FALSE(view().reflections.has_value());
    // The environment light goes and comes back with the reflections, though the camera entity
    // stays the same.
    EXPECT_FALSE(app.world().has_resource<engine::EnvironmentMap>());
    app.world().resource_mut<settings::GameSettings>().reflections = settings::Reflections::high;
    ASSERT_TRUE(app.update());
    EXPECT_EQ(view().reflections->linear_steps, 32u);
    EXPECT_TRUE(app.world().has_resource<engine::EnvironmentMap>());
}

}  // namespace

namespace {

// Each camera shot stands at its feature's view and looks at its target; a feature the field
// lacks falls back to following.
TEST(CameraShots, StandAtTheirFeatureViews) {
    // Kinds 4 to 8 are the fixed shots. Kind 4 is the view from above, worked out from the arena's
    // extent; the others take their view from the generated field.
    for (const std::uint8_t kind : {4, 5, 6, 7, 8}) {
        SCOPED_TRACE(static_cast<int>(kind));
        engine::App app;
        engine::World& w = app.world();
        w.insert_resource(settings::GameSettings{});
        w.insert_resource(launch::DemoKind{kind, 3, false, 0});
        w.insert_resource(round::Watch{});
        w.insert_resource(sim_driver::ClientSim::create(kind, 3, true, 3, sim::ArenaSize::medium));
        w.insert_resource(engine::Time{});
        app.add_system(engine::Stage::startup, spawn_camera_name, spawn_camera);
        app.add_system(engine::Stage::update, chase_camera_name, chase_camera);
        ASSERT_TRUE(app.update());
        const sim::Sim& sim = w.resource<sim_driver::ClientSim>().sim;
        ASSERT_TRUE(sim.arena.field.has_value());
        const sim::HeightField& field = *sim.arena.field;
        const float e = sim.arena.extent;
        const std::optional<sim::field::View> shot =
            kind == 4   ? sim::field::View{{0.62f * e, 1.05f * e, -1.22f * e}, {0, 2.2f, 0.06f * e}}
            : kind == 5 ? field.down_ramp_view()
            : kind == 6 ? field.tunnel_view()
            : kind == 7 ? field.viaduct_view()
                        : field.feature_view(3, false);
        // Without this check a missing feature would make the camera follow a bike, and there
        // would be no view to compare with.
        ASSERT_TRUE(shot.has_value()) << "seed 3 has no such feature";
        for (auto [entity, tf, chase, cam] :
             w.query<const engine::Transform, const ChaseCam, const engine::Camera3d>()) {
            const glm::vec3 eye(shot->eye.x, shot->eye.y, shot->eye.z);
            const glm::vec3 target(shot->target.x, shot->target.y, shot->target.z);
            EXPECT_LT(glm::length(tf.translation - eye), 1e-3f);
            // The camera looks along its own -z, so turning that axis by the rotation gives the
            // viewing direction. A dot product above 0.9999 allows an error of about 0.8 degrees.
            const glm::vec3 looks = tf.rotation * glm::vec3(0, 0, -1);
            EXPECT_GT(glm::dot(looks, glm::normalize(target - eye)), 0.9999f);
            EXPECT_NEAR(cam.view.perspective.fov_y, kind == 4 ? 1.05f : pi / 4, 1e-6f);
        }
        EXPECT_EQ(w.resource<TunnelCover>().value, 0.0f);
    }
}

}  // namespace
