#pragma once
// The UI's place in the app: UI nodes are entities, laid out and drawn every frame.
//
// A node is an entity with a `UiStyle`; it may add a `TextContent`, a `UiBackground` and a
// `UiZIndex`, and takes part in the hierarchy like any entity (children in attachment order,
// `Visibility` inherited down the tree). A node whose parent is not a node is a root, laid out
// against the window. The game rewrites these components as it likes; the UI keeps no copy
// between frames.

#include <optional>
#include <vector>

#include "engine/text.hpp"
#include "engine/ui.hpp"
#include "engine/ui_gl.hpp"
#include "engine/world.hpp"

namespace engine {

class App;

struct UiBackground {
    Srgba colour;
};

// Global z-order: higher draws on top, whatever the tree. Nodes without one take their
// parent's (0 for a root).
struct UiZIndex {
    int value = 0;
};

// The fonts and the GL pass, made once.
struct UiResources {
    std::optional<Fonts> fonts;
    std::optional<UiRenderer> renderer;
    bool renderer_failed = false;  // the pass could not be built: the UI stays undrawn
};

namespace ui_app {

inline constexpr const char* draw_ui_name = "ui::draw_ui";

// Loads the embedded fonts (failing the app when they cannot be opened) and registers
// `draw_ui` in the render stage over the primary window's drawable; systems that draw the 3-D
// scene order themselves before it. Install after the window.
void install(App& app);

// The node entities as trees, roots in spawn order.
[[nodiscard]] std::vector<UiNode> gather(World& world);

// Draws every node into the bound framebuffer of width x height device pixels, `scale` of them
// to a logical UI pixel. Needs the GL context current; builds the GL pass on first use.
void draw_ui(World& world, int width, int height, float scale = 1.0f);

}  // namespace ui_app

}  // namespace engine
