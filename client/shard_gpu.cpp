/*
 * Copies the changed slots of the debris pool into chunked GPU storage buffers each frame and
 * queues one instanced draw for each chunk that holds filled slots. The pool's dirty list becomes
 * runs of consecutive slots, the runs become buffer writes, and the debris draws queued earlier
 * are then replaced by new ones. Instance counts come back through the draw labels and end up in
 * an atomic counter, so reading the latest count needs no lock. The install step supplies the
 * shader sources under the same paths that the draws name.
 */
#include "client/shard_gpu.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "client/shards.hpp"
#include "engine/mesh.hpp"
#include "engine/render.hpp"
#include "engine/render_app.hpp"
#include "engine/shader.hpp"
#include "engine/world.hpp"

namespace client::shard_gpu {

namespace {

// The count plus one, so that 0 means no draw yet.
std::atomic<std::uint64_t> last_drawn{0};

}  // namespace

std::optional<std::uint32_t> last_drawn_instances() {
    const std::uint64_t v = last_drawn.load(std::memory_order_relaxed);
    if (v == 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(v - 1);
}

void record_drawn(std::uint32_t instances) {
    if (instances == 0 && last_drawn.load(std::memory_order_relaxed) == 0) {
        return;  // only a draw of at least one instance starts the count
    }
    // The sum is made in 64 bits: the largest count, 0xFFFFFFFF, is stored as 0x100000000, where a
    // 32-bit sum would wrap to 0 and read as no draw yet.
    last_drawn.exchange(std::uint64_t{instances} + 1, std::memory_order_relaxed);
}

namespace {

// Used both to build the labels and to find the draws to remove, so the two stay in step. Any
// other draw whose label starts with this text would be removed as well.
constexpr std::string_view label_prefix = "shards";
constexpr const char* vertex_path = "embedded://zarvo/shard.vert";
constexpr const char* fragment_path = "embedded://zarvo/shard.frag";

// Corner c of the box is (±0.08, ±0.055, ±0.09), + where bit 1, 2 or 4 is set; the index buffer
// carries the corner numbers, so the vertex stage needs no vertex data.
constexpr const char* vertex_source = R"(// One box per shard, placed from its record.
#include "embedded://engine/view.glsl"

struct ShardInstance {
    vec4 position_scale;
    vec4 rotation;
    vec4 color;
};
layout(std430, binding = 1) readonly buffer Shards { ShardInstance shards[]; };

out vec3 v_world_position;
out vec3 v_color;

vec3 rotate(vec4 q, vec3 p) {
    vec3 u = q.xyz;
    float s = q.w;
    return 2.0 * dot(u, p) * u + (s * s - dot(u, u)) * p + 2.0 * s * cross(u, p);
}

void main() {
    ShardInstance shard = shards[gl_InstanceID];
    float scale = shard.position_scale.w;
    if (scale <= 0.0) {
        gl_Position = vec4(0.0, 0.0, 2.0, 1.0);  // outside the clip volume: the box vanishes
        v_world_position = vec3(0.0);
        v_color = vec3(0.0);
        return;
    }
    int c = gl_VertexID;
    vec3 corner = vec3((c & 1) != 0 ? 0.08 : -0.08, (c & 2) != 0 ? 0.055 : -0.055,
                       (c & 4) != 0 ? 0.09 : -0.09);
    vec3 world = shard.position_scale.xyz + rotate(shard.rotation, corner * scale);
    v_world_position = world;
    v_color = shard.color.rgb;
    gl_Position = view.clip_from_world * vec4(world, 1.0);
}
)";

constexpr const char* fragment_source = R"(// Shards are unlit: their colour feeds the bloom.
#include "embedded://engine/gbuffer.glsl"

in vec3 v_world_position;
in vec3 v_color;

void main() {
    Surface s = default_surface();
    s.base_colour = v_color;
    s.alpha = 1.0;
    s.emissive = vec3(0.0);
    s.perceptual_roughness = 1.0;
    s.metallic = 0.0;
    s.reflectance = 0.0;
    s.normal = vec3(0.0, 1.0, 0.0);
    s.world_position = v_world_position;
    s.unlit = true;
    s.fog = true;
    write_gbuffer(s, vec2(0.0));
}
)";

// The box's 12 triangles over its 8 corners, wound outward.
constexpr std::uint32_t box_indices[36] = {
    0, 2, 1, 1, 2, 3,  // -z
    4, 5, 6, 5, 7, 6,  // +z
    0, 1, 4, 1, 5, 4,  // -y
    2, 6, 3, 3, 6, 7,  // +y
    0, 4, 2, 2, 4, 6,  // -x
    1, 3, 5, 3, 7, 5,  // +x
};

struct GpuState {
    bool ready = false;
    // Set at the first sync and then kept: slot s lives in buffer s / per_chunk, at record s %
    // per_chunk.
    std::uint32_t per_chunk = 0;
    // The pool generation these buffers were made for; ShardPool::clear raises the pool's own
    // number, which forces new buffers.
    std::uint32_t generation = 0;
    std::vector<engine::BufferId> buffers;
    engine::MeshId mesh;
    // The last total reported, kept so that an unchanged count is not logged again every frame.
    std::uint64_t last_total = 0;
};

bool is_ours(const engine::InstancedDraw& d) {
    return d.label.starts_with(label_prefix);
}

}  // namespace

// Counts whole records only: a limit of 100 bytes gives 100 / 48 = 2 slots. A limit below 48 would
// give 0, and the lower clamp of 1 keeps the later divisions by the chunk size defined.
std::uint32_t slots_per_chunk(std::uint64_t limit_bytes) {
    const std::uint64_t slots = limit_bytes / record_bytes;
    return static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(slots, 1, shards::default_capacity));
}

// With 5 slots per chunk, the list 5, 3, 4, 4, 9 sorts to 3, 4, 5, 9 and gives three runs: slots
// 3-4 in chunk 0 at byte 144, slot 5 in chunk 1 at byte 0, and slot 9 in chunk 1 at byte 192.
// Slots 4 and 5 are neighbours by number but lie in different buffers, so they cannot share a
// write.
std::vector<UploadRun> coalesce(std::vector<std::uint32_t> dirty, std::uint32_t per_chunk) {
    std::sort(dirty.begin(), dirty.end());
    // A slot pushed and then stepped before an upload is listed twice; the repeat would fail the
    // adjacency test below and start a needless second run.
    dirty.erase(std::unique(dirty.begin(), dirty.end()), dirty.end());
    std::vector<UploadRun> runs;
    for (const std::uint32_t slot : dirty) {
        const std::uint32_t chunk = slot / per_chunk;
        if (!runs.empty() && runs.back().chunk == chunk &&
            runs.back().first + runs.back().count == slot) {
            runs.back().count += 1;
            continue;
        }
        runs.push_back({chunk, std::uint64_t{slot % per_chunk} * record_bytes, slot, 1});
    }
    return runs;
}

void install(engine::App& /*app*/) {
    engine::shader::register_source(vertex_path, vertex_source);
    engine::shader::register_source(fragment_path, fragment_source);
}

void sync_shards(engine::World& world) {
    auto* pool = world.try_resource_mut<shards::ShardPool>();
    if (pool == nullptr) {
        return;
    }
    auto* holder = world.try_resource_mut<engine::RendererResource>();
    auto* frame = world.try_resource_mut<engine::RenderFrame>();
    if (holder == nullptr || !holder->renderer || frame == nullptr) {
        pool->dirty.clear();  // nothing draws them
        return;
    }
    engine::Renderer& renderer = *holder->renderer;
    GpuState& gpu = world.local<GpuState>();
    const std::uint32_t capacity = static_cast<std::uint32_t>(pool->capacity());
    // Old buffer contents are not carried over. A new generation starts with no live slots, so
    // whatever is drawn afterwards has been marked dirty since and is uploaded below.
    if (!gpu.ready || gpu.generation != pool->generation) {
        if (!gpu.ready) {
            // The storage-block limit is known once the renderer has started, before any piece
            // is queued, so the layout never changes under queued records.
            gpu.per_chunk = slots_per_chunk(renderer.max_storage_binding());
            engine::MeshData box;
            box.indices.assign(std::begin(box_indices), std::end(box_indices));
            gpu.mesh = renderer.add_mesh(box);
        }
        for (const engine::BufferId id : gpu.buffers) {
            renderer.remove_storage_buffer(id);
        }
        gpu.buffers.clear();
        // Rounds up so a partial last chunk gets its own buffer: 10 slots at 4 per chunk make 3
        // buffers, of 4, 4 and 2 slots.
        const std::uint32_t chunks = (capacity + gpu.per_chunk - 1) / gpu.per_chunk;
        for (std::uint32_t c = 0; c < chunks; ++c) {
            const std::uint32_t slots = std::min(gpu.per_chunk, capacity - c * gpu.per_chunk);
            gpu.buffers.push_back(renderer.add_storage_buffer(std::size_t{slots} * record_bytes));
        }
        gpu.generation = pool->generation;
        gpu.ready = true;
    }
    for (const UploadRun& run : coalesce(std::move(pool->dirty), gpu.per_chunk)) {
        std::vector<std::byte> bytes(std::size_t{run.count} * record_bytes);
        for (std::uint32_t i = 0; i < run.count; ++i) {
            // Reads the slot as it is now, not as it was when marked, so several changes since the
            // last sync cost one copy.
            const auto record = pool->slots[run.first + i].instance_bytes();
            std::memcpy(bytes.data() + std::size_t{i} * record_bytes, record.data(), record_bytes);
        }
        renderer.write_storage(gpu.buffers[run.chunk], run.offset, std::move(bytes));
    }
    pool->dirty.clear();

    auto& draws = frame->scene.instanced;
    // The scene's list may still hold the draws pushed by an earlier sync; without this step they
    // would pile up beside the new ones.
    draws.erase(std::remove_if(draws.begin(), draws.end(), is_ours), draws.end());
    // The ring fills from slot 0 upwards, so the first `live` slots are the ones to draw. With 10
    // live and 4 per chunk, the chunks draw 4, 4 and 2 instances; the loop stops at the first
    // chunk with none.
    const std::uint64_t live = pool->live;
    std::uint64_t total = 0;
    bool complete = true;
    const auto* drawn = world.try_resource<engine::DrawnInstances>();
    for (std::uint32_t c = 0; c < gpu.buffers.size(); ++c) {
        const std::uint64_t start = std::uint64_t{c} * gpu.per_chunk;
        if (live <= start) {
            break;
        }
        engine::InstancedDraw d;
        d.vertex_path = vertex_path;
        d.fragment_path = fragment_path;
        d.mesh = gpu.mesh;
        d.instances =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(live - start, gpu.per_chunk));
        d.storage = {gpu.buffers[c]};
        d.label = std::string(label_prefix) + std::to_string(c);
        // This draw is queued only further down, so a count found under its label comes from an
        // earlier draw.
        if (drawn != nullptr && drawn->by_label.contains(d.label)) {
            total += drawn->by_label.at(d.label);
        } else {
            complete = false;
        }
        draws.push_back(std::move(d));
    }
    // A chunk without a reported count would make the sum too small, so a partial total is not
    // recorded. A total of 0, as after a clear, leaves the previous count standing.
    if (complete && total > 0 && total != gpu.last_total) {
        gpu.last_total = total;
        const auto instances =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
        record_drawn(instances);
        std::fprintf(stderr,
                     "SHARD_DRAW pipeline=shard_instances instances=%u indices=36 bytes=48000072\n",
                     instances);
    }
}

}  // namespace client::shard_gpu
