// The chunk bookkeeping of the ribbon walls: at most 256 samples a chunk, consecutive chunks
// sharing one sample, three layer entities each; frozen once the head is far enough ahead.
#include <algorithm>
#include <limits>

#include <glm/geometric.hpp>

#include "client/ribbon_view.hpp"
#include "engine/hierarchy.hpp"
#include "engine/material.hpp"
#include "engine/render_app.hpp"

namespace client::ribbon_view::gpu {

namespace {

// Each segment between two samples has 18 indices, which is 6 triangles, so a full chunk of 256
// samples gives 1530. Without the zero case the unsigned subtraction would wrap.
std::uint32_t triangles(std::uint32_t count) {
    return count == 0 ? 0 : 6 * (count - 1);
}

void set_box(engine::World& world, const ChunkSlot& chunk, const engine::Aabb& box) {
    for (const engine::Entity e : chunk.entities) {
        if (auto* bounds = world.get<engine::RenderBounds>(e)) {
            bounds->box = box;
        }
    }
}

engine::Entity spawn_layer(engine::World& world, std::size_t layer,
                           engine::Handle<engine::Mesh> mesh,
                           engine::Handle<engine::ShaderMaterial> material, const engine::Aabb& box,
                           std::uint32_t tris) {
    const engine::Entity e = world.spawn_with(
        engine::MeshRef{mesh}, engine::ShaderMaterialRef{material}, engine::Transform{},
        engine::GlobalTransform{}, engine::Visibility::visible, engine::RenderBounds{box},
        RibbonLiveTris{tris});
    // The cases follow the order of the `layers` array; reordering it would put the markers on the
    // wrong entities.
    switch (layer) {
        case 0:
            world.insert(e, RibbonFoot{});
            break;
        case 1:
            world.insert(e, RibbonWall{});
            break;
        default:
            world.insert(e, RibbonEdge{});
            break;
    }
    return e;
}

// `start + count` must not exceed the bike's sample count, as the box is taken from that range.
// The slot begins unsettled, not near and unseen; `walk_chunks` sets those marks right after.
ChunkSlot make_chunk(engine::World& world, const RibbonGpu& gpu, const BikeGpu& bike,
                     std::uint32_t id, std::uint32_t start, std::uint32_t count, float tip,
                     float scale, float uv_origin) {
    ChunkSlot chunk;
    chunk.start = start;
    chunk.bike = id;
    chunk.generation = bike.generation;
    auto& materials = world.resource_mut<engine::Assets<engine::ShaderMaterial>>();
    const engine::Aabb box = chunk_box(std::span(bike.samples).subspan(start, count));
    for (std::size_t i = 0; i < layers.size(); ++i) {
        // These are the values `walk_chunks` computes again in the same frame, so a new chunk's
        // uniform is not written twice.
        chunk.params[i] = layer_params(layers[i], start, count, tip, scale, uv_origin, chunk_fade);
        chunk.materials[i] =
            materials.add(ribbon_material(chunk.params[i], bike.buffer, gpu.gradient));
    }
    for (std::size_t i = 0; i < layers.size(); ++i) {
        chunk.entities[i] =
            spawn_layer(world, i, gpu.mesh, chunk.materials[i], box, triangles(count));
    }
    return chunk;
}

}  // namespace

RibbonParams layer_params(const LayerSpec& layer, std::uint32_t base, std::uint32_t count,
                          float tip_arc, float height_scale, float uv_origin, float fade) {
    RibbonParams p;
    // White, with only the alpha taken from the layer; the rider's colour is carried by the
    // samples.
    p.color = glm::vec4(1.0f, 1.0f, 1.0f, layer.alpha);
    p.base = base;
    p.count = count;
    p.flags = layer.flags;
    p.pad = 0;
    p.low = layer.low;
    p.high = layer.high;
    p.thickness = layer.thickness;
    p.gain = layer.gain;
    p.tip_arc = tip_arc;
    p.height_scale = height_scale;
    p.uv_origin = uv_origin;
    p.fade = fade;
    return p;
}

engine::Aabb chunk_box(std::span<const GpuSample> samples) {
    // Starting from the opposite extremes lets the first sample set both corners. `lowest()` is
    // needed because `min()` of a float is the smallest positive value.
    glm::vec3 low(std::numeric_limits<float>::max());
    glm::vec3 high(std::numeric_limits<float>::lowest());
    for (const GpuSample& s : samples) {
        low = glm::min(low, glm::vec3(s.position_arc));
        high = glm::max(high, glm::vec3(s.position_arc));
    }
    if (samples.empty()) {
        low = high = glm::vec3(0.0f);
    }
    // Sideways the wall is thin, upwards it stands 1.23 m over its samples.
    return {low - glm::vec3(0.25f, 0.2f, 0.25f), high + glm::vec3(0.25f, 1.6f, 0.25f)};
}

void walk_chunks(engine::World& world, ChunkSet& set, const RibbonGpu& gpu, std::uint32_t bike,
                 float height_scale, glm::vec3 camera) {
    // `at` throws for a bike id without an entry, so the entry has to exist before the walk.
    const BikeGpu& entry = gpu.bikes.at(bike);
    const std::vector<GpuSample>& samples = entry.samples;
    const std::size_t n = samples.size();
    if (n < 2) {
        return;
    }
    const float tip = samples.back().position_arc.w;
    const float uv_origin = samples.front().position_arc.w;
    auto* materials = world.try_resource_mut<engine::Assets<engine::ShaderMaterial>>();
    std::size_t s = 0;
    while (true) {
        const auto m = static_cast<std::uint32_t>(std::min<std::size_t>(n - s, chunk_samples));
        const auto start = static_cast<std::uint32_t>(s);
        // The length test comes first because sample `s + 255` exists only in a full chunk. With
        // that sample at arc 100, the chunk settles once the tip reaches about 102.55.
        const bool settle = m == chunk_samples &&
                            tip - samples[s + chunk_segments].position_arc.w >= settle_distance;
        // A chunk is identified by bike and first sample, so its position in the vector does not
        // matter and `remove_unseen` may reorder the list.
        auto found = std::find_if(set.chunks.begin(), set.chunks.end(), [&](const ChunkSlot& c) {
            return c.bike == bike && c.start == s;
        });
        if (found == set.chunks.end()) {
            set.chunks.push_back(
                make_chunk(world, gpu, entry, bike, start, m, tip, height_scale, uv_origin));
            // `push_back` may reallocate, which invalidates the old iterator.
            found = set.chunks.end() - 1;
        }
        ChunkSlot& chunk = *found;
        const std::span<const GpuSample> own = std::span(samples).subspan(s, m);
        float nearest = std::numeric_limits<float>::max();
        for (const GpuSample& sample : own) {
            nearest = std::min(nearest, glm::distance(camera, glm::vec3(sample.position_arc)));
        }
        // A rebuild may have changed samples under a frozen chunk. This has to run before
        // `was_settled` is read, so that count, tip and box are taken afresh in this frame.
        if (chunk.generation != entry.generation) {
            chunk.settled = false;
            chunk.generation = entry.generation;
        }
        // Two thresholds keep a chunk from flipping every frame at the border: at 45 m a near
        // chunk stays near and a far one stays far. The marker component is touched only when the
        // state changes.
        const bool near = chunk.near ? nearest < near_leave : nearest <= near_enter;
        if (near != chunk.near) {
            for (const engine::Entity e : chunk.entities) {
                if (near) {
                    world.insert(e, engine::NoFrustumCulling{});
                } else {
                    world.remove<engine::NoFrustumCulling>(e);
                }
            }
        }
        chunk.seen = true;
        chunk.near = near;
        // Read before this frame's settling, so the frame in which a chunk settles still writes
        // its last count, tip and box; the freeze takes effect from the next frame.
        const bool was_settled = chunk.settled;
        if (settle) {
            chunk.settled = true;
        }
        // All three layers share count and tip, so layer 0 can supply the frozen values. The
        // moving tip then no longer alters a settled chunk's parameters, while the height scale
        // stays live and a collapsing wall still sinks as a whole.
        const std::uint32_t count = was_settled ? chunk.params[0].count : m;
        const float tip_arc = was_settled ? chunk.params[0].tip_arc : tip;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const RibbonParams params =
                layer_params(layers[i], start, count, tip_arc, height_scale, uv_origin, chunk_fade);
            // The uniform is rewritten only on a difference, which spares settled chunks an update
            // in every frame.
            if (!(params == chunk.params[i])) {
                chunk.params[i] = params;
                engine::ShaderMaterial* material =
                    materials != nullptr ? materials->get_mut(chunk.materials[i]) : nullptr;
                if (material != nullptr) {
                    material->uniform = engine::material::bytes_of(params);
                }
            }
            if (auto* tris = world.get<RibbonLiveTris>(chunk.entities[i])) {
                tris->value = triangles(count);
            }
        }
        if (!was_settled) {
            set_box(world, chunk, chunk_box(own));
        }
        if (settle && s + chunk_samples < n) {
            // The step is 255, not 256, so that starts run 0, 255, 510: sample 255 ends the first
            // chunk and begins the second, and no segment is missing between them.
            s += chunk_segments;
        } else {
            break;
        }
    }
}

void remove_unseen(engine::World& world, ChunkSet& set) {
    auto* materials = world.try_resource_mut<engine::Assets<engine::ShaderMaterial>>();
    for (std::size_t i = 0; i < set.chunks.size();) {
        ChunkSlot& chunk = set.chunks[i];
        if (chunk.seen) {
            ++i;
            continue;
        }
        for (const engine::Entity e : chunk.entities) {
            // Entities and materials belong to the one chunk and go with it; the mesh and the
            // bike's sample buffer are shared and stay.
            world.despawn(e);
        }
        if (materials != nullptr) {
            for (const auto& m : chunk.materials) {
                materials->remove(m);
            }
        }
        // The last chunk fills the gap and `i` does not advance, so the one moved in is checked
        // next. With chunks A, B, C and A unseen, C takes index 0 and is looked at before B.
        chunk = std::move(set.chunks.back());
        set.chunks.pop_back();
    }
}

}  // namespace client::ribbon_view::gpu
