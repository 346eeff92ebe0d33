#pragma once
// The glowing walls the bikes lay, drawn on the GPU from one storage buffer of samples per bike:
// the sample lists kept up to date each frame (offline from the client's simulation, in a
// networked match from the replicated segments), the byte ranges that changed queued as upload
// jobs, the walls cut into chunks of three layers that settle behind the head, and the
// ribbon material whose vertex stage builds the wall quads from the samples.
//
// The packing, the chunk walk and the gradient are plain functions over plain values, so the
// tests check them without a window; the systems at the bottom read the engine's resources.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "client/color.hpp"
#include "engine/assets.hpp"
#include "engine/camera.hpp"
#include "engine/world.hpp"
#include "sim/ribbon.hpp"

namespace engine {
class App;
}

namespace client::ribbon_view::gpu {

// ---- Samples -------------------------------------------------------------------------------

// One ribbon point as the shader reads it (`RibbonSample`): 64 bytes, four vec4.
struct GpuSample {
    glm::vec4 position_arc{0.0f};  // world position (m), arc from the first sample (m)
    glm::vec4 up_bank{0.0f};       // unit up axis, lean (rad)
    glm::vec4 tangent_pad{0.0f};   // unit forward axis, 0
    glm::vec4 color{0.0f};         // rider colour, 1

    // Exact on all sixteen floats: an unchanged head must produce no upload.
    friend bool operator==(const GpuSample&, const GpuSample&) = default;
};
static_assert(sizeof(GpuSample) == 64);

inline constexpr std::size_t buffer_samples = 24001;  // the cap plus the live head
inline constexpr std::size_t buffer_bytes = buffer_samples * sizeof(GpuSample);
static_assert(buffer_bytes == 1536064);

// A ribbon point as the sample builder reads it.
struct Source {
    glm::vec3 position{0.0f};
    glm::vec3 up{0.0f, 1.0f, 0.0f};
    glm::vec3 forward{0.0f, 0.0f, 1.0f};
    float lean = 0.0f;
};

struct BikeGpu {
    std::vector<GpuSample> samples;  // oldest first; the first 24,001 mirrored in `buffer`
    color::Rgb color{0.0f, 0.0f, 0.0f};
    std::uint32_t generation = 0;  // rebuilds from scratch, wrapping
    engine::Handle<engine::StorageBuffer> buffer;
};

// Inserted by `spawn_ribbons`.
struct RibbonGpu {
    std::vector<BikeGpu> bikes;  // by bike id; only grows
    engine::Handle<engine::Mesh> mesh;
    engine::Handle<engine::Image> gradient;
};

// The axis divided by its length, or (0, 1, 0) when it is shorter than 1e-8.
[[nodiscard]] glm::vec3 normalised_axis(glm::vec3 axis);
[[nodiscard]] Source source_from_sample(const sim::RibbonSample& sample);
[[nodiscard]] Source source_from_point(const sim::RibbonPoint& point);
// The offline points: the laid samples, then the head when it is more than 1e-4 m past the last.
[[nodiscard]] std::vector<Source> offline_points(const sim::Ribbon& ribbon);

// Brings the bike's samples up to the points and colour; the lowest index appended or
// overwritten, or none when nothing changed. Fewer than two points empty the list. A list whose
// first position moved, that is longer than the points by two or more, or whose colour changed
// is rebuilt (a new generation). Otherwise the previous head sample is checked again too, so a
// frame that both lays a sample and moves the head on leaves no stale head behind.
[[nodiscard]] std::optional<std::size_t> update_samples(BikeGpu& bike,
                                                        std::span<const Source> points,
                                                        color::Rgb color);
// The bytes of samples `first` up to min(size, 24,001), or empty past index 24,000.
[[nodiscard]] std::vector<std::byte> upload_bytes(std::span<const GpuSample> samples,
                                                  std::size_t first);
// The networked height scale: the smaller of the death and round-end collapses.
[[nodiscard]] float networked_height_scale(bool alive, std::optional<std::uint64_t> died_at,
                                           std::optional<std::uint64_t> round_over_at,
                                           std::uint64_t now);

// ---- The material --------------------------------------------------------------------------

namespace flag {
inline constexpr std::uint32_t textured = 2;
inline constexpr std::uint32_t opaque = 8;
}  // namespace flag

// The uniform of one chunk layer (std140, 64 bytes).
struct RibbonParams {
    std::uint32_t base = 0;
    std::uint32_t count = 0;
    std::uint32_t flags = 0;
    std::uint32_t pad = 0;
    float low = 0.0f;
    float high = 0.0f;
    float thickness = 0.0f;
    float gain = 0.0f;
    float tip_arc = 0.0f;
    float height_scale = 0.0f;
    float uv_origin = 0.0f;
    float fade = 0.0f;
    glm::vec4 color{1.0f};

    // Floats by value, so a NaN always counts as a change.
    friend bool operator==(const RibbonParams&, const RibbonParams&) = default;
};
static_assert(sizeof(RibbonParams) == 64);

inline constexpr const char* vertex_path = "embedded://zarvo/ribbon.wesl";
inline constexpr const char* glass_fragment_path = "embedded://zarvo/ribbon_fragment.wesl";
inline constexpr const char* foot_fragment_path = "embedded://zarvo/ribbon_deferred.wesl";

inline constexpr std::uint32_t chunk_segments = 255;
inline constexpr std::uint32_t chunk_samples = chunk_segments + 1;

// The shared chunk mesh: 255 segments of 8 vertices, 18 indices each, carrying no geometry.
[[nodiscard]] engine::Mesh chunk_mesh();
// The 64 × 64 gradient: alpha fading 1 → 0.4 up the wall, a bright stripe every 3 m.
[[nodiscard]] engine::Image ribbon_gradient();
// A layer's material over the bike's buffer and the gradient.
[[nodiscard]] engine::ShaderMaterial ribbon_material(const RibbonParams& params,
                                                     engine::Handle<engine::StorageBuffer> samples,
                                                     engine::Handle<engine::Image> gradient);

// ---- Chunks --------------------------------------------------------------------------------

struct LayerSpec {
    float low = 0.0f;
    float high = 0.0f;
    float thickness = 0.0f;
    float gain = 0.0f;
    float alpha = 1.0f;
    std::uint32_t flags = 0;
};

// Foot (opaque), glass wall and bright top edge.
inline constexpr std::array<LayerSpec, 3> layers = {{
    {0.0f, 0.2f, 0.05f, 2.4f, 1.0f, flag::opaque},
    {0.2f, 0.82f, 0.05f, 2.4f, 1.0f, flag::textured},
    {0.82f, 1.0f, 0.08f, 6.5f, 1.0f, flag::textured},
}};

struct RibbonFoot {};
struct RibbonWall {};
struct RibbonEdge {};

// Triangles a layer entity draws: 6 × (count − 1).
struct RibbonLiveTris {
    std::uint32_t value = 0;
};

// No shader reads it; it is compared with the other parameters all the same.
inline constexpr float chunk_fade = 1.0f;
// A full chunk whose last sample is this far behind the tip no longer changes.
inline constexpr float settle_distance = 2.55f;
inline constexpr float near_enter = 40.0f;  // metres: exempt from culling at or inside
inline constexpr float near_leave = 48.0f;  // metres: back to culling beyond

[[nodiscard]] RibbonParams layer_params(const LayerSpec& layer, std::uint32_t base,
                                        std::uint32_t count, float tip_arc, float height_scale,
                                        float uv_origin, float fade);
// The culling box of the samples, padded for the wall's height and thickness.
[[nodiscard]] engine::Aabb chunk_box(std::span<const GpuSample> samples);

struct ChunkSlot {
    std::array<RibbonParams, 3> params{};
    std::uint64_t start = 0;
    std::array<engine::Entity, 3> entities{};
    std::array<engine::Handle<engine::ShaderMaterial>, 3> materials{};
    std::uint32_t bike = 0;
    std::uint32_t generation = 0;
    bool settled = false;
    bool near = false;
    bool seen = false;
};

// Every chunk; a resource that `sync_ribbons` keeps between frames.
struct ChunkSet {
    std::vector<ChunkSlot> chunks;
};

// One bike's chunk walk: creates, updates, settles and re-culls its chunks against the camera.
void walk_chunks(engine::World& world, ChunkSet& set, const RibbonGpu& gpu, std::uint32_t bike,
                 float height_scale, glm::vec3 camera);
// Removes every chunk the frame's walks did not visit, with its entities and materials.
void remove_unseen(engine::World& world, ChunkSet& set);

// ---- Systems -------------------------------------------------------------------------------

inline constexpr const char* install_name = "ribbon_view::gpu::install";
inline constexpr const char* spawn_ribbons_name = "ribbon_view::gpu::spawn_ribbons";
inline constexpr const char* sync_ribbons_name = "ribbon_view::gpu::sync_ribbons";

// Registers the shaders, the upload queues and their two systems.
void install(engine::App& app);
// Start-up: the shared mesh and gradient, and `RibbonGpu`.
void spawn_ribbons(engine::World& world);
// Every frame, after the chase camera has moved (nothing without exactly one): samples,
// uploads and chunks of every bike.
void sync_ribbons(engine::World& world);

}  // namespace client::ribbon_view::gpu
