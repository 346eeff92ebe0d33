#include "engine/render_app.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/app.hpp"
#include "engine/diagnostics.hpp"
#include "engine/ui_app.hpp"
#include "engine/window.hpp"

namespace engine {

namespace render_app {

void install(App& app) {
    World& world = app.world();
    if (world.has_resource<RendererResource>()) {
        return;
    }
    auto created = Renderer::create();
    if (auto* error = std::get_if<std::string>(&created)) {
        app.fail("renderer: " + *error);
        return;
    }
    world.insert_resource(RendererResource{std::move(std::get<Renderer>(created))});
    world.insert_resource_if_absent(RenderFrame{});
    world.insert_resource_if_absent(RenderAssetCache{});
    world.insert_resource_if_absent(RenderWorld{});
    app.add_system(Stage::extract, extract_meshes_name, extract_meshes);
    auto ordering = app.add_system(Stage::render, draw_frame_name, draw_frame);
    if (app.has_system(Stage::render, ui_app::draw_ui_name)) {
        ordering.before(ui_app::draw_ui_name);
    }
}

namespace {

// Queues this frame's debug lines as one instanced draw at the end of the scene's list.
bool add_debug_lines(World& world, Renderer& renderer, RenderScene& scene) {
    const auto* lines = world.try_resource<DebugLines>();
    auto* cache = world.try_resource_mut<RenderAssetCache>();
    if (lines == nullptr || lines->lines.empty() || cache == nullptr) {
        return false;
    }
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
    if (cache->debug_line_mesh.value == 0) {
        MeshData two;
        two.topology = Topology::line_list;
        two.positions.assign(2, glm::vec3(0.0f));
        cache->debug_line_mesh = renderer.add_mesh(two);
    }
    std::vector<std::byte> data(bytes);
    std::memcpy(data.data(), records.data(), bytes);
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

void draw_frame(World& world) {
    auto* holder = world.try_resource_mut<RendererResource>();
    const auto* frame = world.try_resource<RenderFrame>();
    const auto* window = world.try_resource<Window>();
    if (holder == nullptr || !holder->renderer || frame == nullptr || !frame->enabled ||
        window == nullptr) {
        return;
    }
    const std::uint32_t width =
        window->drawable_width != 0 ? window->drawable_width : window->width;
    const std::uint32_t height =
        window->drawable_height != 0 ? window->drawable_height : window->height;
    // The extracted items (and the debug lines) join the scene's for the draw and go back
    // after it.
    auto* mutable_frame = world.try_resource_mut<RenderFrame>();
    const bool lines = add_debug_lines(world, *holder->renderer, mutable_frame->scene);
    std::vector<DrawItem>& items = mutable_frame->scene.items;
    const std::size_t own = items.size();
    std::move(mutable_frame->extracted.begin(), mutable_frame->extracted.end(),
              std::back_inserter(items));
    holder->renderer->render(mutable_frame->scene, width, height, false,
                             world.try_resource_mut<PassTimer>());
    mutable_frame->extracted.assign(
        std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(own)),
        std::make_move_iterator(items.end()));
    items.resize(own);
    if (lines) {
        mutable_frame->scene.instanced.pop_back();
    }
    holder->renderer->blit_to(0, width, height);
}

PbrMaterial from_asset(const StandardMaterial& m, std::optional<ImageId> base_colour) {
    PbrMaterial out;
    out.base_colour = m.base_color;
    out.base_colour_texture = base_colour;
    out.emissive = glm::vec4(glm::vec3(m.emissive), 0.0f);
    out.perceptual_roughness = m.perceptual_roughness;
    out.metallic = m.metallic;
    out.reflectance = m.reflectance;
    out.alpha_mode = m.alpha_mode;
    out.alpha_cutoff = m.alpha_cutoff;
    out.cull = m.double_sided ? FaceCull::none : m.cull;
    out.unlit = m.unlit;
    return out;
}

ImageData from_asset(const Image& image) {
    ImageData out;
    out.width = image.width;
    out.height = image.height;
    out.levels = static_cast<std::uint32_t>(std::max<std::size_t>(image.mips.size(), 1));
    out.sampler = {true, true, true, true, 16.0f};
    switch (image.format) {
        case ImageFormat::rgba8_srgb:
            out.format = TextureFormat::rgba8_srgb;
            break;
        case ImageFormat::rgba8_unorm:
        case ImageFormat::r8_unorm:
            out.format = TextureFormat::rgba8;
            break;
        case ImageFormat::rgba16_float:
            out.format = TextureFormat::rgba16f;
            break;
    }
    for (const std::vector<std::uint8_t>& level : image.mips) {
        if (image.format == ImageFormat::r8_unorm) {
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

template <typename T, typename Id>
void forget_changed(Assets<T>& store, std::map<std::uint32_t, std::pair<std::uint32_t, Id>>& cache,
                    const auto& remove) {
    for (const AssetEvent<T>& event : store.take_events()) {
        if (event.change == AssetChange::added) {
            continue;
        }
        const auto it = cache.find(event.handle.index);
        if (it != cache.end()) {
            remove(it->second.second);
            cache.erase(it);
        }
    }
}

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
    cache.images[handle->index] = {handle->generation, id};
    return id;
}

std::optional<MeshId> mesh_id(Renderer& r, RenderAssetCache& cache, const Assets<Mesh>& meshes,
                              Handle<Mesh> handle) {
    const auto it = cache.meshes.find(handle.index);
    if (it != cache.meshes.end() && it->second.first == handle.generation) {
        return it->second.second;
    }
    const Mesh* m = meshes.get(handle);
    if (m == nullptr) {
        return std::nullopt;
    }
    const MeshId id = r.add_mesh(mesh::from_asset(*m));
    cache.meshes[handle.index] = {handle.generation, id};
    return id;
}

}  // namespace

void extract_meshes(World& world) {
    auto* holder = world.try_resource_mut<RendererResource>();
    auto* frame = world.try_resource_mut<RenderFrame>();
    auto* cache = world.try_resource_mut<RenderAssetCache>();
    auto* meshes = world.try_resource_mut<Assets<Mesh>>();
    auto* materials = world.try_resource_mut<Assets<StandardMaterial>>();
    auto* images = world.try_resource_mut<Assets<Image>>();
    if (holder == nullptr || !holder->renderer || frame == nullptr || cache == nullptr ||
        meshes == nullptr || materials == nullptr || images == nullptr) {
        return;
    }
    Renderer& r = *holder->renderer;
    forget_changed(*meshes, cache->meshes, [&](MeshId id) { r.remove_mesh(id); });
    forget_changed(*images, cache->images, [&](ImageId id) { r.remove_image(id); });
    frame->extracted.clear();
    std::map<Entity, glm::mat4> transforms;
    for (auto [e, mesh_ref, material_ref, global] :
         world.query<const MeshRef, const MaterialRef, const GlobalTransform>()) {
        if (const auto* v = world.get<InheritedVisibility>(e); v != nullptr && !v->visible) {
            continue;
        }
        const StandardMaterial* material = materials->get(material_ref.handle);
        const std::optional<MeshId> mesh = mesh_id(r, *cache, *meshes, mesh_ref.handle);
        if (material == nullptr || !mesh) {
            continue;
        }
        DrawItem item;
        item.mesh = *mesh;
        item.material =
            from_asset(*material, image_id(r, *cache, *images, material->base_color_texture));
        item.transform = global.matrix;
        if (const auto before = cache->previous_transforms.find(e);
            before != cache->previous_transforms.end()) {
            item.previous_transform = before->second;
        }
        transforms.emplace(e, global.matrix);
        item.no_frustum_culling = world.has<NoFrustumCulling>(e);
        if (const auto* bounds = world.get<RenderBounds>(e)) {
            item.bounds = bounds->box;
        }
        frame->extracted.push_back(std::move(item));
    }
    cache->previous_transforms = std::move(transforms);
}

}  // namespace render_app

}  // namespace engine
