/*
 * Installs the engine's default set into one App on SDL's offscreen driver and runs it until a
 * system asks to exit. The settings are filled before the install, and the test's own systems are
 * added after it, so that they can be ordered against the ones the install put there. Once `run`
 * returns, the world is read for a propagated transform, for the expected resources and for a
 * smoothed frame time.
 */
#include "engine/defaults.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include "engine/app.hpp"
#include "engine/assets.hpp"
#include "engine/diagnostics.hpp"
#include "engine/hierarchy.hpp"
#include "engine/input.hpp"
#include "engine/screenshot.hpp"
#include "engine/time.hpp"

using namespace engine;

namespace {

// The whole default set on the offscreen driver: every frame stage runs, the engine's own
// systems are there to order against, and a game system sees the frame's time and world.
TEST(Defaults, OffscreenAppRunsFramesWithTheEngineSystemsInPlace) {
    // Must come before the install, since SDL picks its driver when video starts; the 1 overwrites
    // a value already set in the environment.
    SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
    App app;
    DefaultSettings settings;
    settings.window.width = 48;
    settings.window.height = 32;
    settings.window_options.hidden = true;
    settings.window.present_mode = PresentMode::auto_no_vsync;
    settings.asset_root = std::filesystem::temp_directory_path();
    defaults::install(app, settings);
    ASSERT_FALSE(app.failure()) << *app.failure();

    EXPECT_TRUE(app.has_system(Stage::post_update, hierarchy::propagate_transforms_name));
    EXPECT_TRUE(app.has_system(Stage::post_update, hierarchy::check_visibility_name));
    EXPECT_TRUE(app.has_system(Stage::update, diagnostics::frame_time_name));
    app.add_system(Stage::post_update, "after propagation", [](World&) {})
        .after(hierarchy::propagate_transforms_name);

    // The child is spawned before its parent, so the (2, 1, 0) expected below cannot come from
    // spawn order.
    const Entity child = app.world().spawn_with(Transform::from_translation({0, 1, 0}));
    const Entity root = app.world().spawn_with(Transform::from_translation({2, 0, 0}));
    hierarchy::set_parent(app.world(), child, root);
    app.add_system(Stage::update, "quit on frame 3", [](World& w) {
        // More than one frame has to run, or the smoothed frame time checked at the end would have
        // no interval behind it.
        if (w.resource<Time>().frame_count == 3)
            app::request_exit(w, 0);
    });
    EXPECT_EQ(app.run(), 0);
    EXPECT_EQ(app.world().get<GlobalTransform>(child)->translation(), glm::vec3(2, 1, 0));
    EXPECT_TRUE(app.world().has_resource<Keyboard>());
    EXPECT_TRUE(app.world().has_resource<Assets<Mesh>>());
    EXPECT_TRUE(app.world().has_resource<PassTimer>());
    EXPECT_TRUE(app.world().has_resource<ScreenshotRequest>());
    EXPECT_TRUE(app.world().resource<Diagnostics>().find("frame_time")->smoothed);
}

}  // namespace
