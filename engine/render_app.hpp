#pragma once
// The renderer in the app: game systems fill `RenderFrame` during the frame; the render stage
// draws it into the window (before the UI, which draws over it) and files the pass timings.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/assets.hpp"
#include "engine/render.hpp"

namespace engine {

class App;

// What to draw this frame. Kept between frames, so a system may change only what moved.
// `extracted` is refilled every frame from the entities (see `extract_meshes`) and drawn with
// the scene's own items.
struct RenderFrame {
    RenderScene scene;
    std::vector<DrawItem> extracted;
    bool enabled = true;
};

// On an entity with a mesh: never culled against the view (a vertex stage that moves the
// geometry far from its vertices, say).
struct NoFrustumCulling {};

// On an entity with a mesh: the box to cull with, in the entity's own space, in place of the
// mesh's.
struct RenderBounds {
    Aabb box;
};

// The renderer's copies of the asset stores' meshes and images, by handle. Asset changes
// replace them (the renderer takes the stores' change events).
struct RenderAssetCache {
    std::map<std::uint32_t, std::pair<std::uint32_t, MeshId>> meshes;  // index: generation, id
    std::map<std::uint32_t, std::pair<std::uint32_t, ImageId>> images;
    // Last frame's transform of every drawn entity, for motion vectors.
    std::map<Entity, glm::mat4> previous_transforms;
    // The debug lines' storage buffer (48 bytes a line) and the two-vertex mesh drawn per line.
    BufferId debug_lines;
    std::size_t debug_line_capacity = 0;
    MeshId debug_line_mesh;
};

// The renderer of the window's context.
struct RendererResource {
    std::optional<Renderer> renderer;
};

namespace render_app {

inline constexpr const char* draw_frame_name = "render::draw_frame";

// Needs the window's GL context (install after the window); fails the app with the reason when
// there is none. Inserts `RenderFrame`, `RendererResource`, `RenderAssetCache` and (when
// absent) the `RenderWorld` that modules fill in the extract stage; registers the extraction
// in the extract stage and the draw in the render stage, before the UI's.
void install(App& app);

inline constexpr const char* extract_meshes_name = "render::extract_meshes";

// Fills `RenderFrame::extracted` from the visible entities with `MeshRef`, `MaterialRef` and
// `GlobalTransform`, uploading the meshes and images they use on first sight.
void extract_meshes(World& world);

// Draws `RenderFrame`, and this frame's `DebugLines` when there are any, at the window's
// drawable size and copies it to the window.
void draw_frame(World& world);

// The asset store's material as the renderer draws it.
[[nodiscard]] PbrMaterial from_asset(const StandardMaterial& m, std::optional<ImageId> base_colour);
// The asset store's image as the renderer takes it (single-channel images widen to RGBA).
[[nodiscard]] ImageData from_asset(const Image& image);

}  // namespace render_app

}  // namespace engine
