#include <SDL.h>
#include <gtest/gtest.h>

#include "engine/app.hpp"
#include "engine/render_app.hpp"
#include "engine/screenshot.hpp"
#include "engine/window.hpp"

namespace {

TEST(RenderApp, DrawsTheFrameIntoTheWindow) {
    SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
    App app;
    Window initial;
    initial.width = 64;
    initial.height = 48;
    window::install(app, initial, WindowOptions{false, true});
    ASSERT_FALSE(app.failure().has_value()) << *app.failure();
    render_app::install(app);
    ASSERT_FALSE(app.failure().has_value()) << *app.failure();
    auto& frame = app.world().resource_mut<RenderFrame>();
    frame.scene.camera.clear_colour = glm::vec4(0.0f, 1.0f, 0.0f, 1.0f);
    frame.scene.camera.tonemapping = Tonemapping::none;
    ASSERT_TRUE(app.update());
    // The frame was drawn into the window's back buffer before the present swapped it; draw
    // again without presenting and read the window.
    render_app::draw_frame(app.world());
    const RgbaImage picture = screenshot::read_frame(64, 48);
    EXPECT_EQ(picture.at(10, 10)[0], 0);
    EXPECT_EQ(picture.at(10, 10)[1], 255);
}

}  // namespace
