#pragma once
// What the client's picture tests share: the whole program started on the offscreen video driver
// with silent audio and a settings folder of its own, run until the arena is built, and the
// frame saved as a PNG beside the test output for a reader to look at.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "client/arena.hpp"
#include "client/debug_view.hpp"
#include "client/net.hpp"
#include "client/round.hpp"
#include "client/sim_driver.hpp"
#include "client/start.hpp"
#include "engine/app.hpp"
#include "engine/hierarchy.hpp"
#include "engine/material.hpp"
#include "engine/mesh.hpp"
#include "engine/render_app.hpp"
#include "engine/screenshot.hpp"
#include "engine/ui_app.hpp"
#include "engine/window.hpp"
#include "engine/world.hpp"

namespace client::testing {

// Offscreen video, dummy audio and a fresh settings folder for as long as it lives.
class OffscreenSession {
  public:
    OffscreenSession() {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zarvo-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            config_ = pattern;
            ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        }
    }
    ~OffscreenSession() {
        std::error_code ignored;
        std::filesystem::remove_all(config_, ignored);
    }
    OffscreenSession(const OffscreenSession&) = delete;
    OffscreenSession& operator=(const OffscreenSession&) = delete;

    [[nodiscard]] const std::filesystem::path& config() const { return config_; }

  private:
    std::filesystem::path config_;
};

// A start-up for a picture: the launch mode `kind` (with `arg`) at a fixed seed, the smallest
// window, no VSync, and no asset folder to find.
inline start::StartUp picture_start(std::uint8_t kind = 0, std::uint8_t arg = 0,
                                    std::uint32_t seed = 20261219) {
    start::StartUp start;
    start.launch.demo.kind = kind;
    start.launch.demo.arg = arg;
    start.launch.seed = seed;
    start.settings.resolution = 0;
    start.settings.vsync = settings::VsyncMode::off;
    start.assets = std::filesystem::temp_directory_path();
    return start;
}

// Runs frames until the arena's rebuild has spawned every chunk (at most `frames`); false when
// a frame ends the program or the rebuild does not finish.
inline bool run_until_arena_built(engine::App& app, int frames = 300) {
    for (int i = 0; i < frames; ++i) {
        if (!app.update()) {
            return false;
        }
        // The rebuild's job exists from the first frame on.
        const auto* job = app.world().try_resource<arena::ArenaJob>();
        if (job != nullptr && !job->build && job->pending.empty()) {
            return true;
        }
    }
    return false;
}

// Steps the match in whole frames of the launch mode `kind`'s own script, without drawing, until
// `done()` holds or `frames` have passed.
template <class Done>
void step_script(engine::World& world, std::uint8_t kind, Done done, int frames) {
    auto& cs = world.resource_mut<sim_driver::ClientSim>();
    sim_driver::Frame step;
    step.delta = sim_driver::max_frame_seconds;
    step.kind = kind;
    for (int i = 0; i < frames && !done(); ++i) {
        (void)sim_driver::step_frame(cs, world.resource_mut<NetPlay>(),
                                     world.resource_mut<round::Watch>(), step);
    }
}

// Hides the arena's decks, walls and shell, for pictures of what stands on it alone.
inline void hide_arena(engine::World& world) {
    std::vector<engine::Entity> props;
    for (auto [e, prop] : world.query<const arena::ArenaProp>()) {
        props.push_back(e);
    }
    for (const engine::Entity e : props) {
        world.insert(e, engine::Visibility::hidden);
    }
}

// Draws the world's frame into the window, the UI over it, reads it back and saves it as
// `file` beside the test output.
inline engine::RgbaImage save_frame(engine::World& world, const std::string& file) {
    engine::render_app::draw_frame(world);
    const engine::Window& window = world.resource<engine::Window>();
    engine::ui_app::draw_ui(world, static_cast<int>(window.drawable_width),
                            static_cast<int>(window.drawable_height), window.effective_scale());
    engine::RgbaImage picture =
        engine::screenshot::read_frame(window.drawable_width, window.drawable_height);
    EXPECT_FALSE(engine::screenshot::write_png(
        (std::filesystem::path(ZARVO_TEST_OUTPUT) / file).string(), picture));
    return picture;
}

// A grey floor and a low sun among the frame's own items, for pictures of bikes with the arena
// hidden: the dark shell and the lines read against them.
inline void add_grey_floor(engine::World& world) {
    engine::RenderFrame& frame = world.resource_mut<engine::RenderFrame>();
    frame.scene.directional_lights.push_back(
        {{1.0f, 0.95f, 0.9f}, 6000.0f, glm::normalize(glm::vec3(0.4f, 0.8f, -0.5f))});
    auto& renderer = *world.resource_mut<engine::RendererResource>().renderer;
    engine::PbrMaterial floor;
    floor.base_colour = engine::material::srgb(0.18f, 0.2f, 0.24f);
    floor.perceptual_roughness = 0.6f;
    engine::DrawItem item;
    item.mesh = renderer.add_mesh(engine::mesh::plane(400.0f, 400.0f));
    item.material = floor;
    frame.scene.items.push_back(item);
}

// Holds the start-up's chase camera, through the free camera, at `eye` looking at `target`
// from the next frame on.
inline void fly_camera(engine::World& world, glm::vec3 eye, glm::vec3 target) {
    auto& debug = world.resource_mut<debug_view::DebugView>();
    debug.free_camera = true;
    debug.fly_synced = true;
    const glm::vec3 forward = glm::normalize(target - eye);
    debug.fly_pos = eye;
    debug.fly_yaw = std::atan2(forward.x, forward.z);
    debug.fly_pitch = std::asin(forward.y);
}

// The last frame's scene with the extracted camera and draw items in it.
inline engine::RenderScene extracted_scene(const engine::World& world) {
    const engine::RenderFrame& frame = world.resource<engine::RenderFrame>();
    engine::RenderScene scene = frame.scene;
    scene.camera = frame.extracted_camera.value_or(scene.camera);
    scene.items.insert(scene.items.end(), frame.extracted.begin(), frame.extracted.end());
    return scene;
}

// Draws `scene` at `width` x `height` with the renderer alone (no window), reads it back and
// saves it as `file` beside the test output.
inline engine::RgbaImage save_render(engine::World& world, const engine::RenderScene& scene,
                                     std::uint32_t width, std::uint32_t height,
                                     const std::string& file) {
    auto& renderer = *world.resource_mut<engine::RendererResource>().renderer;
    renderer.render(scene, width, height);
    EXPECT_TRUE(renderer.errors().empty()) << renderer.errors().front();
    engine::RgbaImage picture = renderer.read_picture();
    EXPECT_FALSE(engine::screenshot::write_png(
        (std::filesystem::path(ZARVO_TEST_OUTPUT) / file).string(), picture));
    return picture;
}

}  // namespace client::testing
