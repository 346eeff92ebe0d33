#pragma once
// The engine's default set: what a windowed game installs before its own modules, in this
// order: frame time, hierarchy (transform propagation, visibility), the window with its GL
// context and keyboard, assets, frame-time diagnostics, screenshots and, once a GL context
// exists, the per-pass render timings.

#include <cstddef>
#include <filesystem>

#include "engine/window.hpp"

namespace engine {

class App;

struct DefaultSettings {
    Window window;
    WindowOptions window_options;
    std::filesystem::path asset_root;
    std::size_t frame_history = 120;
    double frame_smoothing = 2.0 / 121.0;
};

namespace defaults {

// A window that cannot be opened fails the app (see `App::fail`); the rest is installed anyway
// so that the app's own install functions find their resources.
void install(App& app, const DefaultSettings& settings);

}  // namespace defaults

}  // namespace engine
