/*
 * Carries the game world's cameras, lights, meshes and materials to the renderer, and the finished
 * picture to the window. Visibility is settled in `post_update`; the extract stage then turns
 * entities into plain draw data in `RenderFrame`, and the render stage merges that with the
 * scene's own content, draws it and undoes the merge. `RenderAssetCache` links the stages: it maps
 * an asset's index to its GPU id, and an entry counts only while its generation matches the
 * handle's. Asset changes are taken at the start of mesh extraction, so stale GPU copies are gone
 * before anything looks them up.
 */
#include "engine/render_app.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/app.hpp"
#include "engine/diagnostics.hpp"
#include "engine/hierarchy.hpp"
#include "engine/mesh.hpp"
#include "engine/ui_app.hpp"
#include "engine/window.hpp"

namespace engine {

namespace render_app {

// Needs a current GL context, because the renderer is created here. On failure the app is told and
// nothing is registered, so none of these systems run without a renderer.
void install(App& app) {
    World& world = app.world();
    // The resource doubles as the mark of an earlier install; a second call would otherwise build
    // another renderer and add the systems twice.
    if (world.has_resource<RendererResource>()) {
        return;
    }
    auto created = Renderer::create();
    if (auto* error = std::get_if<std::string>(&created)) {
        app.fail("renderer: " + *error);
        return;
    }
    world.insert_resource(RendererResource{std::move(std::get<Renderer>(created))});
    // Resources the game put in before installing are kept, such as a `RenderFrame` with its scene
    // already filled.
    world.insert_resource_if_absent(RenderFrame{});
    world.insert_resource_if_absent(RenderAssetCache{});
    world.insert_resource_if_absent(DrawnInstances{});
    world.insert_resource_if_absent(StorageWrites{});
    auto visibility =
        app.add_system(Stage::post_update, check_view_visibility_name, check_view_visibility);
    // `check_view_visibility` reads `InheritedVisibility`, so it has to run after the hierarchy
    // pass. The order is set only if that system is already registered at this point.
    if (app.has_system(Stage::post_update, hierarchy::check_visibility_name)) {
        visibility.after(hierarchy::check_visibility_name);
    }
    app.add_system(Stage::extract, extract_meshes_name, extract_meshes);
    app.add_system(Stage::extract, extract_view_name, extract_view);
    auto ordering = app.add_system(Stage::render, draw_frame_name, draw_frame);
    // `draw_frame` ends by copying its picture over the whole window, which would cover a user
    // interface drawn earlier.
    if (app.has_system(Stage::render, ui_app::draw_ui_name)) {
        ordering.before(ui_app::draw_ui_name);
    }
}

namespace {

// The camera the frame is drawn from: the `Camera3d` entity's, else the scene's own.
CameraView current_camera(World& world) {
    // The first camera the query yields wins, the same choice `extract_view` makes, so culling and
    // drawing use one camera. The entity's transform replaces the matrix stored in its view.
    for (auto [e, camera, global] : world.query<const Camera3d, const GlobalTransform>()) {
        CameraView view = camera.view;
        view.world_from_view = global.matrix;
        return view;
    }
    const auto* frame = world.try_resource<RenderFrame>();
    return frame != nullptr ? frame->scene.camera : CameraView{};
}

// Each axis falls back from the drawable size to the window size by itself when it is 0. A missing
// window or a side still 0 gives 1, which avoids dividing by zero; 1920 x 1080 gives about 1.78.
float window_aspect(const World& world) {
    const auto* window = world.try_resource<Window>();
    if (window == nullptr) {
        return 1.0f;
    }
    const std::uint32_t w = window->drawable_width != 0 ? window->drawable_width : window->width;
    const std::uint32_t h = window->drawable_height != 0 ? window->drawable_height : window->height;
    return w != 0 && h != 0 ? static_cast<float>(w) / static_cast<float>(h) : 1.0f;
}

// The mesh's box: the renderer's copy once uploaded (its arrays may be gone), else the asset's.
std::optional<Aabb> mesh_box(const RenderAssetCache* cache, const Assets<Mesh>& meshes,
                             Handle<Mesh> handle) {
    // The generation must match as well as the index, since an index may be in use again for
    // another mesh.
    if (cache != nullptr) {
        const auto it = cache->meshes.find(handle.index);
        if (it != cache->meshes.end() && it->second.generation == handle.generation) {
            return it->second.bounds;
        }
    }
    const Mesh* m = meshes.get(handle);
    if (m == nullptr) {
        return std::nullopt;
    }
    // An empty mesh gets a default box, not none: the caller treats none as "not visible" without
    // testing it.
    if (m->positions.empty()) {
        return Aabb{};
    }
    // Starting at the first point keeps the origin out of the box: x values 2 and 5 give 2..5,
    // where a zeroed box would give 0..5.
    Aabb box{m->positions.front(), m->positions.front()};
    for (const glm::vec3& p : m->positions) {
        box.min = glm::min(box.min, p);
        box.max = glm::max(box.max, p);
    }
    return box;
}

}  // namespace

// Decides for each mesh entity whether the camera may see it and stores the answer as
// `ViewVisibility`, which `extract_meshes` reads to skip hidden entities. Without mesh assets the
// earlier answers stay as they are.
void check_view_visibility(World& world) {
    const auto* meshes = world.try_resource<Assets<Mesh>>();
    if (meshes == nullptr) {
        return;
    }
    const auto* cache = world.try_resource<RenderAssetCache>();
    const CameraView camera = current_camera(world);
    // The product takes world space to clip space; the inverse is needed because the camera stores
    // its view-to-world matrix.
    const Frustum frustum =
        camera::frustum(camera::projection(camera.perspective, window_aspect(world)) *
                        glm::inverse(camera.world_from_view));
    // Answers are collected here and written after the loop, so no component is inserted while the
    // query is still walking the entities.
    std::vector<std::pair<Entity, bool>> results;
    for (auto [e, mesh_ref, global] : world.query<const MeshRef, const GlobalTransform>()) {
        bool visible = true;
        if (const auto* inherited = world.get<InheritedVisibility>(e)) {
            visible = inherited->visible;
        }
        // `NoFrustumCulling` skips only the box test; an entity hidden through its inherited
        // visibility stays hidden.
        if (visible && !world.has<NoFrustumCulling>(e)) {
            const auto* own = world.get<RenderBounds>(e);
            // An entity's own `RenderBounds` comes before the mesh's box, for instance where a
            // shader moves vertices outside it.
            const std::optional<Aabb> box = own != nullptr
                                                ? std::optional(own->box)
                                                : mesh_box(cache, *meshes, mesh_ref.handle);
            // No box means the mesh asset was not found, and such an entity counts as not visible.
            visible = box && camera::may_see(frustum, *box, global.matrix);
        }
        results.emplace_back(e, visible);
    }
    for (const auto& [e, visible] : results) {
        if (auto* v = world.get<ViewVisibility>(e)) {
            v->visible = visible;
        } else {
            world.insert(e, ViewVisibility{visible});
        }
    }
}

namespace {

// Queues this frame's debug lines as one instanced draw at the end of the scene's list.
bool add_debug_lines(World& world, Renderer& renderer, RenderScene& scene) {
    // The result tells `draw_frame` whether to take the draw off the list again, so true must mean
    // exactly one entry was pushed.
    const auto* lines = world.try_resource<DebugLines>();
    auto* cache = world.try_resource_mut<RenderAssetCache>();
    if (lines == nullptr || lines->lines.empty() || cache == nullptr) {
        return false;
    }
    // Three `vec4`s make 48 bytes without padding, so the whole array can be copied byte for byte
    // into the storage buffer.
    struct Record {
        glm::vec4 from;
        glm::vec4 to;
        glm::vec4 colour;
    };
    std::vector<Record> records;
    records.reserve(lines->lines.size());
    for (const DebugLine& l : lines->lines) {
        records.push_back({glm::vec4(l.from, 1.0f), glm::vec4(l.to, 1.0f),
                           material::srgb(l.srgba.r, l.srgba.g, l.srgba.b, l.srgba.a)});
    }
    const std::size_t bytes = records.size() * sizeof(Record);
    if (bytes > cache->debug_line_capacity) {
        renderer.remove_storage_buffer(cache->debug_lines);
        cache->debug_line_capacity = std::max<std::size_t>(bytes, 2 * cache->debug_line_capacity);
        cache->debug_lines = renderer.add_storage_buffer(cache->debug_line_capacity);
    }
    // Made once and kept: two vertices per instance, both at the origin, as the real end points
    // are in the storage buffer.
    if (cache->debug_line_mesh.value == 0) {
        MeshData two;
        two.topology = Topology::line_list;
        two.positions.assign(2, glm::vec3(0.0f));
        cache->debug_line_mesh = renderer.add_mesh(two);
    }
    std::vector<std::byte> data(bytes);
    std::memcpy(data.data(), records.data(), bytes);
    // Only the bytes in use are written. Older lines may remain further back in the buffer, but
    // the instance count keeps the draw from reaching them.
    renderer.write_storage(cache->debug_lines, 0, std::move(data));
    InstancedDraw draw;
    draw.vertex_path = "embedded://engine/debug_lines.vert";
    draw.fragment_path = "embedded://engine/debug_lines.frag";
    draw.mesh = cache->debug_line_mesh;
    draw.instances = static_cast<std::uint32_t>(records.size());
    draw.storage = {cache->debug_lines};
    draw.cull = FaceCull::none;
    scene.instanced.push_back(std::move(draw));
    return true;
}

}  // namespace

namespace {

// Finds an image's GPU id, uploading it on first use. The result is none for no handle, a missing
// asset or a malformed image; failures are not cached, so the next call tries again.
std::optional<ImageId> image_id(Renderer& r, RenderAssetCache& cache, const Assets<Image>& images,
                                std::optional<Handle<Image>> handle) {
    if (!handle) {
        return std::nullopt;
    }
    const auto it = cache.images.find(handle->index);
    if (it != cache.images.end() && it->second.first == handle->generation) {
        return it->second.second;
    }
    const Image* image = images.get(*handle);
    if (image == nullptr) {
        return std::nullopt;
    }
    const ImageId id = r.add_image(from_asset(*image));
    if (id.value == 0) {
        return std::nullopt;  // malformed: its data does not match its size
    }
    cache.images[handle->index] = {handle->generation, id};
    return id;
}

}  // namespace

namespace {

// The storage buffer of an asset, made on first sight; none when the asset does not exist.
std::optional<BufferId> storage_id(Renderer& r, RenderAssetCache& cache,
                                   const Assets<StorageBuffer>* buffers,
                                   Handle<StorageBuffer> handle) {
    const auto it = cache.storage.find(handle.index);
    if (it != cache.storage.end() && it->second.first == handle.generation) {
        return it->second.second;
    }
    const StorageBuffer* buffer = buffers != nullptr ? buffers->get(handle) : nullptr;
    if (buffer == nullptr) {
        return std::nullopt;
    }
    // An entry that is still here belongs to an older generation. Its buffer is released before
    // the id is overwritten, as nothing else would remember it.
    if (it != cache.storage.end()) {
        r.remove_storage_buffer(it->second.second);
    }
    // The asset gives only the size; the contents arrive through `StorageWrites`.
    const BufferId id = r.add_storage_buffer(buffer->bytes);
    cache.storage[handle.index] = {handle.generation, id};
    return id;
}

}  // namespace

// Draws one frame by lending the extracted data to the scene, then putting everything back, so the
// scene the game owns does not gather a copy of the world each frame. Anything added before the
// `render` call needs its matching undo after it.
void draw_frame(World& world) {
    auto* holder = world.try_resource_mut<RendererResource>();
    auto* frame = world.try_resource_mut<RenderFrame>();
    const auto* window = world.try_resource<Window>();
    auto* cache = world.try_resource_mut<RenderAssetCache>();
    // This return comes before the write queue is touched, so writes made while drawing is
    // disabled wait for the next drawn frame.
    if (holder == nullptr || !holder->renderer || frame == nullptr || !frame->enabled ||
        window == nullptr || cache == nullptr) {
        return;
    }
    Renderer& r = *holder->renderer;
    const std::uint32_t width =
        window->drawable_width != 0 ? window->drawable_width : window->width;
    const std::uint32_t height =
        window->drawable_height != 0 ? window->drawable_height : window->height;

    // The writes go to the renderer in queue order; it makes new buffers before it lands them.
    if (auto* writes = world.try_resource_mut<StorageWrites>()) {
        const auto* buffers = world.try_resource<Assets<StorageBuffer>>();
        for (StorageWrite& w : writes->writes) {
            if (const std::optional<BufferId> id = storage_id(r, *cache, buffers, w.buffer)) {
                r.write_storage(*id, w.offset, std::move(w.bytes));
            }
        }
        // This also drops writes whose buffer asset was not found; they are not tried again.
        writes->writes.clear();
    }

    // The extracted parts (and the debug lines) join the scene's for the draw and go back
    // after it.
    RenderScene& scene = frame->scene;
    const bool lines = add_debug_lines(world, r, scene);
    std::vector<DrawItem>& items = scene.items;
    // The old sizes mark where the scene's own entries end. With 3 own items and 5 extracted, the
    // list holds 8 during the draw; afterwards the last 5 go back and it shrinks to 3.
    const std::size_t own = items.size();
    // Items are moved to avoid copying their materials and must be moved back later. The lights
    // below are copied, so cutting them off the end is enough.
    std::move(frame->extracted.begin(), frame->extracted.end(), std::back_inserter(items));
    const std::size_t own_points = scene.point_lights.size();
    scene.point_lights.insert(scene.point_lights.end(), frame->extracted_point_lights.begin(),
                              frame->extracted_point_lights.end());
    const std::size_t own_directional = scene.directional_lights.size();
    scene.directional_lights.insert(scene.directional_lights.end(),
                                    frame->extracted_directional_lights.begin(),
                                    frame->extracted_directional_lights.end());
    // While swapped, `extracted_camera` holds the scene's own camera; the second swap after the
    // draw restores both.
    if (frame->extracted_camera) {
        std::swap(scene.camera, *frame->extracted_camera);
    }
    const AmbientLight own_ambient = scene.ambient;
    if (const auto* ambient = world.try_resource<AmbientLight>()) {
        scene.ambient = *ambient;
    }
    const std::optional<EnvironmentLight> own_environment = scene.environment;
    // When this resource exists it replaces the scene's environment even if its cube is not
    // available yet; the frame then has no environment light.
    if (const auto* map = world.try_resource<EnvironmentMap>()) {
        const auto* images = world.try_resource<Assets<Image>>();
        const std::optional<ImageId> cube =
            images != nullptr ? image_id(r, *cache, *images, map->cube) : std::nullopt;
        scene.environment =
            cube ? std::optional(EnvironmentLight{*cube, map->intensity}) : std::nullopt;
    }

    r.render(scene, width, height, false, world.try_resource_mut<PassTimer>());

    scene.environment = own_environment;
    scene.ambient = own_ambient;
    if (frame->extracted_camera) {
        std::swap(scene.camera, *frame->extracted_camera);
    } else {
        // The scene's own camera was drawn, so its one-frame request is used up. For an entity's
        // camera, `extract_view` has already cleared the flag.
        scene.camera.reset_history = false;
    }
    scene.directional_lights.resize(own_directional);
    scene.point_lights.resize(own_points);
    // The moved-from items are replaced with the real ones in the same order, which keeps them in
    // step with `extracted_entities` and usable by `frame_scene`.
    frame->extracted.assign(
        std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(own)),
        std::make_move_iterator(items.end()));
    items.resize(own);
    if (lines) {
        scene.instanced.pop_back();
    }
    if (auto* drawn = world.try_resource_mut<DrawnInstances>()) {
        drawn->by_label = r.drawn_instances();
    }
    r.blit_to(0, width, height);
}

// Builds a copy of the scene as `draw_frame` would assemble it, leaving the frame untouched. Debug
// lines are not included and `enabled` is not checked. It still needs the renderer, because
// looking up the environment cube may upload it.
std::optional<RenderScene> frame_scene(World& world) {
    auto* holder = world.try_resource_mut<RendererResource>();
    const auto* frame = world.try_resource<RenderFrame>();
    auto* cache = world.try_resource_mut<RenderAssetCache>();
    if (holder == nullptr || !holder->renderer || frame == nullptr || cache == nullptr) {
        return std::nullopt;
    }
    RenderScene scene = frame->scene;
    scene.items.insert(scene.items.end(), frame->extracted.begin(), frame->extracted.end());
    scene.point_lights.insert(scene.point_lights.end(), frame->extracted_point_lights.begin(),
                              frame->extracted_point_lights.end());
    scene.directional_lights.insert(scene.directional_lights.end(),
                                    frame->extracted_directional_lights.begin(),
                                    frame->extracted_directional_lights.end());
    if (frame->extracted_camera) {
        scene.camera = *frame->extracted_camera;
    }
    if (const auto* ambient = world.try_resource<AmbientLight>()) {
        scene.ambient = *ambient;
    }
    if (const auto* map = world.try_resource<EnvironmentMap>()) {
        const auto* images = world.try_resource<Assets<Image>>();
        const std::optional<ImageId> cube =
            images != nullptr ? image_id(*holder->renderer, *cache, *images, map->cube)
                              : std::nullopt;
        scene.environment =
            cube ? std::optional(EnvironmentLight{*cube, map->intensity}) : std::nullopt;
    }
    return scene;
}

// The textures come in as ids because uploading needs the renderer and the cache, which this plain
// conversion does not have.
PbrMaterial from_asset(const StandardMaterial& m, std::optional<ImageId> base_colour,
                       std::optional<ImageId> emissive) {
    PbrMaterial out;
    out.base_colour = m.base_color;
    out.base_colour_texture = base_colour;
    // The fourth component of the asset's emissive colour is dropped and set to 0.
    out.emissive = glm::vec4(glm::vec3(m.emissive), 0.0f);
    out.emissive_texture = emissive;
    out.perceptual_roughness = m.perceptual_roughness;
    out.metallic = m.metallic;
    out.reflectance = m.reflectance;
    out.alpha_mode = m.alpha_mode;
    out.alpha_cutoff = m.alpha_cutoff;
    // `double_sided` overrules the cull setting: a double-sided material set to cull back faces is
    // drawn with no culling.
    out.cull = m.double_sided ? FaceCull::none : m.cull;
    out.unlit = m.unlit;
    out.fog = m.fog;
    out.uv_transform = m.uv_transform;
    out.clearcoat = m.clearcoat;
    out.clearcoat_perceptual_roughness = m.clearcoat_perceptual_roughness;
    return out;
}

// Joins the mip levels into one block in their stored order, with no gaps, as `ImageData` keeps
// all of them in a single array.
ImageData from_asset(const Image& image) {
    ImageData out;
    out.width = image.width;
    out.height = image.height;
    // At least one level is reported, even for an image without mips, whose data then stays empty.
    out.levels = static_cast<std::uint32_t>(std::max<std::size_t>(image.mips.size(), 1));
    out.cube = image.cube;
    out.sampler = image.sampler;
    switch (image.format) {
        case ImageFormat::rgba8_srgb:
            out.format = TextureFormat::rgba8_srgb;
            break;
        case ImageFormat::rgba8_unorm:
        // Single-channel images are widened to four channels below, so they share the `rgba8`
        // format.
        case ImageFormat::r8_unorm:
            out.format = TextureFormat::rgba8;
            break;
        case ImageFormat::rgba16_float:
            out.format = TextureFormat::rgba16f;
            break;
    }
    for (const std::vector<std::uint8_t>& level : image.mips) {
        if (image.format == ImageFormat::r8_unorm) {
            // Each byte becomes a grey, opaque texel: 128 turns into 128, 128, 128, 255, and the
            // level takes four times its stored size.
            for (const std::uint8_t v : level) {
                out.data.insert(out.data.end(),
                                {std::byte{v}, std::byte{v}, std::byte{v}, std::byte{255}});
            }
        } else {
            const auto* p = reinterpret_cast<const std::byte*>(level.data());
            out.data.insert(out.data.end(), p, p + level.size());
        }
    }
    return out;
}

namespace {

// Drops the renderer's copy of every asset that changed or went; the next use uploads anew.
template <typename T, typename Cached>
void forget_changed(Assets<T>& store, std::map<std::uint32_t, Cached>& cache, const auto& remove) {
    for (const AssetEvent<T>& event : store.take_events()) {
        // A new asset has no copy to drop. If its index was used before, the generation check at
        // lookup rejects the old entry.
        if (event.change == AssetChange::added) {
            continue;
        }
        const auto it = cache.find(event.handle.index);
        // Several events for one asset are fine: the first removes the entry and the later ones
        // find nothing.
        if (it != cache.end()) {
            remove(it->second);
            cache.erase(it);
        }
    }
}

// Finds a mesh's GPU id, uploading it on first use. Unless `keep_on_cpu` is set, the upload also
// empties the asset's arrays, so later readers must ask the cache first.
std::optional<MeshId> mesh_id(Renderer& r, RenderAssetCache& cache, Assets<Mesh>& meshes,
                              Handle<Mesh> handle) {
    const auto it = cache.meshes.find(handle.index);
    if (it != cache.meshes.end() && it->second.generation == handle.generation) {
        return it->second.id;
    }
    const Mesh* m = meshes.get(handle);
    if (m == nullptr) {
        return std::nullopt;
    }
    const MeshData data = mesh::from_asset(*m);
    const MeshId id = r.add_mesh(data);
    // The box and index count are stored now because they cannot be worked out again once the
    // arrays are emptied below.
    cache.meshes[handle.index] = {handle.generation, id, mesh::bounds(data),
                                  r.mesh_index_count(id)};
    if (!m->keep_on_cpu) {
        // The arrays are the GPU's now; emptying them is no change anyone must hear about
        // (that would upload the empty mesh over the real one).
        Mesh* drop = meshes.get_mut_unlogged(handle);
        drop->positions = {};
        drop->normals = {};
        drop->uvs = {};
        drop->uvs1 = {};
        drop->colors = {};
        drop->indices = std::monostate{};
    }
    return id;
}

}  // namespace

// The cache is asked first, since an uploaded mesh may have lost its arrays and would count as 0
// here. An unknown mesh gives 0.
std::uint32_t index_count(const World& world, Handle<Mesh> handle) {
    if (const auto* cache = world.try_resource<RenderAssetCache>()) {
        const auto it = cache->meshes.find(handle.index);
        if (it != cache->meshes.end() && it->second.generation == handle.generation) {
            return it->second.index_count;
        }
    }
    const auto* meshes = world.try_resource<Assets<Mesh>>();
    const Mesh* m = meshes != nullptr ? meshes->get(handle) : nullptr;
    return m != nullptr ? static_cast<std::uint32_t>(m->index_count()) : 0;
}

// Rebuilds the draw list from the world's visible mesh entities. Mesh and image stores are
// required; a missing material store only leaves out the entities that use it. An entity whose
// assets are not ready is skipped and looked at again on the next run.
void extract_meshes(World& world) {
    auto* holder = world.try_resource_mut<RendererResource>();
    auto* frame = world.try_resource_mut<RenderFrame>();
    auto* cache = world.try_resource_mut<RenderAssetCache>();
    auto* meshes = world.try_resource_mut<Assets<Mesh>>();
    auto* images = world.try_resource_mut<Assets<Image>>();
    if (holder == nullptr || !holder->renderer || frame == nullptr || cache == nullptr ||
        meshes == nullptr || images == nullptr) {
        return;
    }
    Renderer& r = *holder->renderer;
    auto* standard = world.try_resource_mut<Assets<StandardMaterial>>();
    auto* extended = world.try_resource_mut<Assets<ExtendedMaterial>>();
    auto* custom = world.try_resource_mut<Assets<ShaderMaterial>>();
    auto* buffers = world.try_resource_mut<Assets<StorageBuffer>>();
    // This must come before any lookup: a changed asset can keep its handle, so the generation
    // check alone would go on returning the old copy.
    forget_changed(*meshes, cache->meshes,
                   [&](const RenderAssetCache::CachedMesh& m) { r.remove_mesh(m.id); });
    forget_changed(*images, cache->images, [&](const auto& i) { r.remove_image(i.second); });
    if (buffers != nullptr) {
        forget_changed(*buffers, cache->storage,
                       [&](const auto& b) { r.remove_storage_buffer(b.second); });
    }
    // Materials are converted afresh every frame, so their changes need no reply; taking them
    // keeps the logs from growing while the game edits materials every frame.
    if (standard != nullptr) {
        (void)standard->take_events();
    }
    if (extended != nullptr) {
        (void)extended->take_events();
    }
    if (custom != nullptr) {
        (void)custom->take_events();
    }

    frame->extracted.clear();
    frame->extracted_entities.clear();
    std::map<Entity, glm::mat4> transforms;
    const auto image = [&](std::optional<Handle<Image>> h) {
        return image_id(r, *cache, *images, h);
    };
    for (auto [e, mesh_ref, global] : world.query<const MeshRef, const GlobalTransform>()) {
        // Recorded before the visibility checks, so an entity that was hidden last frame still has
        // a previous position when it appears. Entities that are gone drop out, as the map is
        // built anew.
        transforms.emplace(e, global.matrix);
        // A missing visibility component counts as visible, here and in the next check.
        if (const auto* v = world.get<InheritedVisibility>(e); v != nullptr && !v->visible) {
            continue;
        }
        if (const auto* v = world.get<ViewVisibility>(e); v != nullptr && !v->visible) {
            continue;
        }
        std::optional<Material> material;
        // With several material references on one entity, the shader material wins, then the
        // extended one, then the standard one. A missing asset skips the entity rather than
        // falling through to the next kind.
        if (const auto* ref = world.get<ShaderMaterialRef>(e)) {
            const ShaderMaterial* m = custom != nullptr ? custom->get(ref->handle) : nullptr;
            if (m == nullptr) {
                continue;
            }
            CustomMaterial c;
            c.vertex_path = m->vertex_path;
            c.fragment_path = m->fragment_path;
            c.uniform = m->uniform;
            c.alpha_mode = m->alpha_mode;
            c.cull = m->cull;
            c.sampler = m->sampler;
            if (m->storage) {
                c.storage = storage_id(r, *cache, buffers, *m->storage);
                if (!c.storage) {
                    continue;
                }
            }
            if (m->texture) {
                c.texture = image(m->texture);
                if (!c.texture) {
                    continue;  // not loaded (yet): texture 0 would stand in for it
                }
            }
            material = std::move(c);
        } else if (const auto* ref = world.get<ExtendedMaterialRef>(e)) {
            const ExtendedMaterial* m = extended != nullptr ? extended->get(ref->handle) : nullptr;
            if (m == nullptr) {
                continue;
            }
            // A texture that is not available leaves its slot empty and the mesh is still drawn,
            // unlike a custom material, which waits for its texture.
            PbrMaterial p = from_asset(m->base, image(m->base.base_color_texture),
                                       image(m->base.emissive_texture));
            p.extension = MaterialExtension{m->fragment_path, m->uniform};
            material = std::move(p);
        } else if (const auto* ref = world.get<MaterialRef>(e)) {
            const StandardMaterial* m = standard != nullptr ? standard->get(ref->handle) : nullptr;
            if (m == nullptr) {
                continue;
            }
            material = from_asset(*m, image(m->base_color_texture), image(m->emissive_texture));
        } else {
            continue;
        }
        // Looked up only after the material is settled, so a mesh without a usable material is not
        // uploaded for nothing.
        const std::optional<MeshId> mesh = mesh_id(r, *cache, *meshes, mesh_ref.handle);
        if (!mesh) {
            continue;
        }
        DrawItem item;
        item.mesh = *mesh;
        item.material = std::move(*material);
        item.transform = global.matrix;
        // An entity seen for the first time has no entry and counts as not moving. One that went
        // from x = 1 to x = 3 carries both matrices, from which its motion can be worked out.
        if (const auto before = cache->previous_transforms.find(e);
            before != cache->previous_transforms.end()) {
            item.previous_transform = before->second;
        }
        item.no_frustum_culling = world.has<NoFrustumCulling>(e);
        if (const auto* bounds = world.get<RenderBounds>(e)) {
            item.bounds = bounds->box;
        }
        frame->extracted.push_back(std::move(item));
        // Pushed together with the item, so the same position in both lists names the same entity.
        frame->extracted_entities.push_back(e);
    }
    // Replaced only after the loop, which still reads last frame's matrices. Running this system
    // twice in a frame would make previous and current equal and lose the motion.
    cache->previous_transforms = std::move(transforms);
}

// Takes the camera and the lights from the world, replacing last frame's, so removed or hidden
// lights vanish from the next draw.
void extract_view(World& world) {
    auto* frame = world.try_resource_mut<RenderFrame>();
    if (frame == nullptr) {
        return;
    }
    // Cleared first, so that `draw_frame` falls back to the scene's own camera when no camera
    // entity is left.
    frame->extracted_camera.reset();
    for (auto [e, camera, global] : world.query<Camera3d, const GlobalTransform>()) {
        // The copy is taken before the entity's `reset_history` is cleared, so this frame still
        // sees the request.
        CameraView view = camera.view;
        view.world_from_view = global.matrix;
        frame->extracted_camera = std::move(view);
        camera.view.reset_history = false;  // asked for one frame only
        break;
    }
    // Lights are not tested against the camera's view, since one outside the picture can still
    // light what is in it.
    const auto shown = [&](Entity e) {
        const auto* v = world.get<InheritedVisibility>(e);
        return v == nullptr || v->visible;
    };
    frame->extracted_point_lights.clear();
    for (auto [e, light, global] : world.query<const PointLight, const GlobalTransform>()) {
        if (shown(e)) {
            PointLight l = light;
            // The entity's transform decides the position; the value stored in the component is
            // ignored.
            l.position = global.translation();
            frame->extracted_point_lights.push_back(l);
        }
    }
    frame->extracted_directional_lights.clear();
    for (auto [e, light, global] : world.query<const DirectionalLight, const GlobalTransform>()) {
        if (shown(e)) {
            DirectionalLight l = light;
            // The third column is the entity's local +Z axis in world space, used as the direction
            // towards the light. An unrotated entity gives (0, 0, 1), so its light travels along
            // -Z.
            const glm::vec3 towards(global.matrix[2]);
            // Normalizing removes any scale. A zero-length axis cannot be normalized, so the
            // component's own direction is used then.
            l.direction = glm::length(towards) > 0.0f ? glm::normalize(towards) : light.direction;
            frame->extracted_directional_lights.push_back(l);
        }
    }
}

}  // namespace render_app

}  // namespace engine
