#pragma once
// The renderer in the app: entities with meshes, materials, a camera and lights are extracted
// into `RenderFrame` every frame, beside what game systems put there themselves; the render
// stage draws it into the window (before the UI, which draws over it) and files the pass
// timings.
//
// `RenderFrame` is the render side's settled copy of the frame: filled in the extract stage,
// read only by the draw, with the GPU-side state kept apart in `RenderAssetCache`.
//
// On entities:
//   - `MeshRef` + `GlobalTransform` + one of `MaterialRef`, `ExtendedMaterialRef`,
//     `ShaderMaterialRef` (assets.hpp) draws the mesh; with several, the shader material wins,
//     then the extended one. `RenderBounds` and `NoFrustumCulling` change its culling.
//   - `Camera3d` + `GlobalTransform`: the one 3-D camera; it replaces `RenderFrame::scene`'s.
//   - `PointLight` + `GlobalTransform` shines from the entity's position; `DirectionalLight` +
//     `GlobalTransform` shines along the entity's −z axis (the structs' own `position` and
//     `direction` are ignored there).
// As resources: `AmbientLight` and `EnvironmentMap` replace the scene's ambient and
// environment light when present.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/assets.hpp"
#include "engine/render.hpp"

namespace engine {

class App;

// What to draw this frame. `scene` is kept between frames, so a system may change only what
// moved; the `extracted_` parts are refilled every frame from the entities and drawn with it.
struct RenderFrame {
    RenderScene scene;
    std::vector<DrawItem> extracted;
    std::vector<Entity> extracted_entities;  // the entity of each extracted item
    std::vector<PointLight> extracted_point_lights;
    std::vector<DirectionalLight> extracted_directional_lights;
    std::optional<CameraView> extracted_camera;  // from the `Camera3d` entity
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

// Whether an entity with a mesh is drawn this frame: shown (`InheritedVisibility`) and inside
// the camera's view (or exempt from culling). Written in post-update by
// `check_view_visibility`, so systems ordered after it count what is on screen.
struct ViewVisibility {
    bool visible = false;
};

// The 3-D camera; its placement is its entity's `GlobalTransform`. `view.reset_history` is a
// one-frame request: extraction passes it on and clears it.
struct Camera3d {
    CameraView view;
};

// Image-based light from a cube image asset (see `EnvironmentLight`).
struct EnvironmentMap {
    Handle<Image> cube;
    float intensity = 1000.0f;  // cd/m² per unit of the image
};

// By `InstancedDraw::label`, the instances the GPU made in the latest such draw whose count has
// come back: it lags the submitted draws by a frame or more.
struct DrawnInstances {
    std::map<std::string, std::uint64_t> by_label;
};

// The renderer's copies of the asset stores' meshes, images and storage buffers, by handle
// index. Asset changes replace them (the renderer takes the stores' change events).
struct RenderAssetCache {
    struct CachedMesh {
        std::uint32_t generation = 0;
        MeshId id;
        Aabb bounds;
        std::uint32_t index_count = 0;
    };
    std::map<std::uint32_t, CachedMesh> meshes;
    std::map<std::uint32_t, std::pair<std::uint32_t, ImageId>> images;  // generation, id
    std::map<std::uint32_t, std::pair<std::uint32_t, BufferId>> storage;
    // Last frame's transform of every entity with a mesh, for motion vectors.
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
inline constexpr const char* check_view_visibility_name = "render::check_view_visibility";
inline constexpr const char* extract_meshes_name = "render::extract_meshes";
inline constexpr const char* extract_view_name = "render::extract_view";

// Needs the window's GL context (install after the window); fails the app with the reason when
// there is none. Inserts `RenderFrame`, `RendererResource`, `RenderAssetCache`,
// `DrawnInstances` and `StorageWrites`; registers the view visibility in post-update (after
// the hierarchy's visibility), the extraction in the extract stage and the draw in the render
// stage, before the UI's.
void install(App& app);

// Writes `ViewVisibility` on every entity with `MeshRef` and `GlobalTransform`, culling against
// the `Camera3d` (else `RenderFrame::scene`'s camera) at the window's aspect. Needs no GL.
void check_view_visibility(World& world);

// Fills `RenderFrame::extracted` from the entities with a mesh, a material and a
// `GlobalTransform` that are shown and in view, uploading the meshes, images and storage
// buffers they use on first sight and dropping the CPU arrays of meshes that do not keep them.
// An entity whose material or its texture is not loaded yet is left out.
void extract_meshes(World& world);

// Fills the extracted camera and lights from their entities.
void extract_view(World& world);

// Makes the GPU buffers of this frame's new storage-buffer assets, hands the queued
// `StorageWrites` to the renderer, draws `RenderFrame` (and this frame's `DebugLines`) at the
// window's drawable size, copies it to the window and files `DrawnInstances`. The scene
// camera's `reset_history` is cleared after the draw: a one-frame request.
void draw_frame(World& world);

// A copy of the scene `draw_frame` would draw now (extracted items, lights, camera, ambient and
// environment light, no debug lines), for drawing the same frame again at another size or with
// other camera settings; empty without a renderer or a render frame.
[[nodiscard]] std::optional<RenderScene> frame_scene(World& world);

// The indices a draw of the mesh takes (see `Mesh::index_count`), also once the renderer has
// dropped the mesh's CPU arrays; 0 for a mesh that is neither loaded nor uploaded.
[[nodiscard]] std::uint32_t index_count(const World& world, Handle<Mesh> mesh);

// The asset store's material as the renderer draws it.
[[nodiscard]] PbrMaterial from_asset(const StandardMaterial& m, std::optional<ImageId> base_colour,
                                     std::optional<ImageId> emissive = std::nullopt);
// The asset store's image as the renderer takes it (single-channel images widen to RGBA).
[[nodiscard]] ImageData from_asset(const Image& image);

}  // namespace render_app

}  // namespace engine
