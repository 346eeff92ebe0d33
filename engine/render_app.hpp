#pragma once
// The renderer in the app: game systems fill `RenderFrame` during the frame; the render stage
// draws it into the window (before the UI, which draws over it) and files the pass timings.

#include <optional>
#include <string>

#include "engine/render.hpp"

class App;

// What to draw this frame. Kept between frames, so a system may change only what moved.
struct RenderFrame {
    RenderScene scene;
    bool enabled = true;
};

// The renderer of the window's context.
struct RendererResource {
    std::optional<Renderer> renderer;
};

namespace render_app {

inline constexpr const char* draw_frame_name = "render::draw_frame";

// Needs the window's GL context (install after the window); fails the app with the reason when
// there is none. Inserts `RenderFrame` and `RendererResource` and registers the draw in the
// render stage, before the UI's.
void install(App& app);

// Draws `RenderFrame` at the window's drawable size and copies it to the window.
void draw_frame(World& world);

}  // namespace render_app
