#pragma once
// What the client's picture tests share: the whole program started on the offscreen video driver
// with silent audio and a settings folder of its own, run until the arena is built, and the
// frame saved as a PNG beside the test output for a reader to look at.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "client/arena.hpp"
#include "client/start.hpp"
#include "engine/app.hpp"
#include "engine/hierarchy.hpp"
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

}  // namespace client::testing
