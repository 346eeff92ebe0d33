#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/app.hpp"
#include "engine/render_app.hpp"
#include "engine/screenshot.hpp"
#include "engine/window.hpp"

using namespace engine;

namespace {

// An offscreen window of the given size with the renderer installed on it.
void install_offscreen_renderer(App& app, int width, int height) {
    SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
    Window initial;
    initial.width = width;
    initial.height = height;
    window::install(app, initial, WindowOptions{false, true});
    ASSERT_FALSE(app.failure().has_value()) << *app.failure();
    render_app::install(app);
    ASSERT_FALSE(app.failure().has_value()) << *app.failure();
}

TEST(RenderApp, DrawsTheFrameIntoTheWindow) {
    App app;
    install_offscreen_renderer(app, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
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

namespace {

TEST(RenderApp, EntitiesWithMeshesAreExtractedAndDrawn) {
    App app;
    install_offscreen_renderer(app, 64, 64);
    ASSERT_FALSE(HasFatalFailure());
    World& world = app.world();
    auto& meshes = world.insert_resource(Assets<Mesh>{});
    auto& materials = world.insert_resource(Assets<StandardMaterial>{});
    world.insert_resource(Assets<Image>{});
    Mesh quad;
    quad.positions = {{-5, 0, -5}, {5, 0, -5}, {5, 0, 5}, {-5, 0, 5}};
    quad.normals.assign(4, {0, 1, 0});
    quad.indices = Indices16{0, 2, 1, 0, 3, 2};
    StandardMaterial red;
    red.base_color = glm::vec4(0, 0, 0, 1);
    red.emissive = glm::vec4(1, 0, 0, 1);
    red.perceptual_roughness = 1.0f;
    red.reflectance = 0.0f;
    const Entity shown = world.spawn();
    world.insert(shown, MeshRef{meshes.add(quad)});
    world.insert(shown, MaterialRef{materials.add(red)});
    world.insert(shown, GlobalTransform{});
    const Entity hidden = world.spawn();
    world.insert(hidden, MeshRef{meshes.add(quad)});
    world.insert(hidden, MaterialRef{materials.add(red)});
    world.insert(hidden, GlobalTransform{});
    world.insert(hidden, InheritedVisibility{false});

    auto& frame = world.resource_mut<RenderFrame>();
    frame.scene.camera.world_from_view = camera::look_at({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
    frame.scene.camera.tonemapping = Tonemapping::none;
    render_app::extract_meshes(world);
    EXPECT_EQ(world.resource<RenderFrame>().extracted.size(), 1u);
    render_app::draw_frame(world);
    const RgbaImage picture = screenshot::read_frame(64, 64);
    EXPECT_EQ(picture.at(32, 32)[0], 255);
    EXPECT_EQ(picture.at(32, 32)[1], 0);
    // The extracted items stay out of the scene's own list.
    EXPECT_TRUE(world.resource<RenderFrame>().scene.items.empty());
    // A moved entity carries last frame's transform for its motion vectors.
    EXPECT_FALSE(world.resource<RenderFrame>().extracted[0].previous_transform.has_value());
    world.get<GlobalTransform>(shown)->matrix[3].x = 2.0f;
    render_app::extract_meshes(world);
    const DrawItem& moved = world.resource<RenderFrame>().extracted[0];
    ASSERT_TRUE(moved.previous_transform.has_value());
    EXPECT_EQ((*moved.previous_transform)[3].x, 0.0f);
    EXPECT_EQ(moved.transform[3].x, 2.0f);
}

}  // namespace

namespace {

TEST(RenderApp, DrawsTheFramesDebugLines) {
    App app;
    install_offscreen_renderer(app, 64, 64);
    ASSERT_FALSE(HasFatalFailure());
    World& world = app.world();
    auto& frame = world.resource_mut<RenderFrame>();
    frame.scene.camera.world_from_view = camera::look_at({0, 0, 10}, {0, 0, 0}, {0, 1, 0});
    frame.scene.camera.tonemapping = Tonemapping::none;
    auto& lines = world.insert_resource(DebugLines{});
    lines.lines.push_back({{-5, 0, 0}, {5, 0, 0}, {1, 0.5f, 0, 1}});
    lines.lines.push_back({{0, -5, 0}, {0, 5, 0}, {0, 0, 1, 1}});
    render_app::draw_frame(world);
    const RgbaImage picture = screenshot::read_frame(64, 64);
    bool horizontal = false;
    bool vertical = false;
    for (std::uint32_t i = 30; i < 34; ++i) {
        horizontal = horizontal ||
                     (picture.at(10, i)[0] == 255 && std::abs(picture.at(10, i)[1] - 128) <= 2);
        vertical = vertical || picture.at(i, 10)[2] == 255;
    }
    EXPECT_TRUE(horizontal);
    EXPECT_TRUE(vertical);
    EXPECT_EQ(picture.at(10, 10)[0], 0);
    EXPECT_TRUE(world.resource<RenderFrame>().scene.instanced.empty());
}

}  // namespace
