#pragma once
// The arena floor as meshes. `emit_cell` turns one 4 m cell of the simulation's `HeightField`
// into triangles in nine mesh slots (road plates, deck tops, ramps, undersides, walls and two
// glow strips per wall top); the rebuild driver builds the cells around the focus at once and the
// rest 4,500 cell indices a frame, cuts each slot into 128 m chunks and spawns them a few a
// frame, while the entities of the previous arena are hidden at once and despawned a few a frame.
//
// Slots: 0 tunnel-level road plates, 1 deck tops, 2 viaduct-level road plates, 3 link-ramp tops,
// 4 kicker tops, 5 undersides, 6 side walls, 7 narrow glow strips, 8 wide glow strips. Only the
// road slots (0, 2, 3, 4) carry the second texture coordinate: (arms × 256 + kind, run length).

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <glm/glm.hpp>

#include "client/launch.hpp"
#include "engine/assets.hpp"
#include "engine/world.hpp"
#include "sim/field.hpp"
#include "sim/world.hpp"

namespace client::arena {

inline constexpr std::size_t slot_count = 9;
inline constexpr float near_radius = 160.0f;  // metres around the focus built in the first frame
inline constexpr std::uint32_t far_slice_cells = 4500;
inline constexpr std::size_t spawns_per_frame = 32;
inline constexpr std::size_t despawns_per_frame = 48;
inline constexpr float chunk_size = 128.0f;

// The growing geometry of one slot; positions in world metres.
struct MeshBuilder {
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;
    std::vector<glm::vec2> uv0;
    std::vector<glm::vec2> uv1;
    std::vector<std::uint32_t> indices;

    // Four corners, two triangles (0, 1, 2) and (0, 2, 3); uv0 = (x, z) / uv_scale, or
    // (0, y / 8) when uv_scale is not positive. A near-zero normal becomes straight up.
    void push_quad(const std::array<glm::vec3, 4>& corners, glm::vec3 normal, float uv_scale);
    // As push_quad with each corner's own uv0 and one uv1 for all four.
    void push_marked(const std::array<glm::vec3, 4>& corners, glm::vec3 normal,
                     const std::array<glm::vec2, 4>& uv0s, glm::vec2 uv1v);
    // A flat strip of half width `half_width` along a→b lifted by `lift`; nothing for a segment
    // with no horizontal extent.
    void push_glow(glm::vec3 a, glm::vec3 b, float half_width, float lift);
    // A triangle-list mesh with 32-bit indices; the second texture coordinate only when it has
    // one entry per vertex.
    [[nodiscard]] engine::Mesh finish() &&;
};

using FloorMeshes = std::array<MeshBuilder, slot_count>;

// Appends the geometry of cell (col, row); a cell outside the grid reads as plain deck.
void emit_cell(const sim::HeightField& field, std::uint32_t col, std::uint32_t row,
               FloorMeshes& slots);

// Points closer than 1e-3 to the last kept one are dropped, and a last point that closes onto
// the first.
[[nodiscard]] std::vector<glm::vec2> dedup_poly(const std::vector<glm::vec2>& points);
// Where segment p0→p1 crosses the circle, ordered along the segment (a tangent touch twice).
[[nodiscard]] std::vector<glm::vec2> circle_hits(glm::vec2 p0, glm::vec2 p1, glm::vec2 centre,
                                                 float radius);
// Ear-clipping triangulation of a simple polygon in the (x, z) plane, counter-clockwise by the
// shoelace sign; slivers with a doubled area of at most 1e-4 are dropped.
[[nodiscard]] std::vector<std::array<glm::vec2, 3>> triangulate_polygon(
    std::vector<glm::vec2> points);

// One chunk mesh per 128 m square of the horizontal plane, each triangle binned by its first
// vertex; vertices are never shared. Nothing for a mesh without three-float positions or
// indices.
[[nodiscard]] std::vector<engine::Mesh> chunk_floor(const engine::Mesh& mesh);

// ---- the rebuild driver ----

// The material of one slot: a standard one, or the road-paint material (the standard material
// extended by the road paint's fragment stage).
using SlotMat = std::variant<engine::Handle<engine::StandardMaterial>,
                             engine::Handle<engine::ExtendedMaterial>>;

struct FloorMats {
    std::array<SlotMat, 4> road;                                    // slots 0, 2, 3, 4
    std::array<engine::Handle<engine::StandardMaterial>, 5> plain;  // slots 1, 5, 6, 7, 8
};

// The material of a slot 0..8.
[[nodiscard]] SlotMat slot_material(const FloorMats& mats, std::size_t slot);

// On every entity spawned for the arena.
struct ArenaProp {};
// On the shell pieces and the arena's point lights.
struct ArenaShell {};
// The rebuild that spawned a floor chunk or a flat-course piece.
struct ArenaFloorGen {
    std::uint32_t gen = 0;
};

struct ArenaKey {
    std::uint32_t seed = 0;
    std::uint32_t extent_bits = 0;

    friend bool operator==(const ArenaKey&, const ArenaKey&) = default;
};

struct Build {
    FloorMeshes slots;
    std::uint32_t next_cell = 0;
    std::uint32_t cell_count = 0;
    bool near_done = false;
};

struct PendingChunk {
    engine::Mesh mesh;
    SlotMat material;
};

// The system-local state of `spawn_arena`.
struct ArenaJob {
    std::optional<ArenaKey> arena_key;
    std::uint32_t rebuild_gen = 0;
    glm::vec3 focus{0.0f};
    std::optional<FloorMats> mats;
    std::optional<std::uint32_t> shell_extent;
    std::optional<engine::Handle<engine::Image>> edge_fade;
    std::optional<Build> build;
    std::deque<PendingChunk> pending;
    std::deque<engine::Entity> despawns;
};

// What a rebuild asks of the parts around it (images, materials, shell, flat course); any may
// be left empty, in which case that step is skipped. `floor_mats` makes the nine slot
// materials once; `shell` builds the shell for a new extent; `flat_course` builds the floor of
// the field-less test course with the given generation.
struct RoundSteps {
    std::function<void(engine::World&)> images;
    std::function<std::optional<FloorMats>(engine::World&)> floor_mats;
    std::function<void(engine::World&, ArenaJob&, const sim::Arena&)> shell;
    std::function<void(engine::World&, const sim::Arena&, std::uint32_t gen)> flat_course;
};

// What one frame of the driver reads from the simulation.
struct ArenaInput {
    const sim::Arena* arena = nullptr;
    std::optional<glm::vec3> first_bike;
    launch::DemoKind demo;
};

[[nodiscard]] ArenaKey key_of(const sim::Arena& arena);
// The centre of the near pass: the first bike, or the mark shot's target when it has one.
[[nodiscard]] glm::vec3 rebuild_focus(const ArenaInput& in);
// Starts a rebuild for `key`: a new generation, the old floor hidden and queued for despawning,
// the unspawned chunks dropped.
void begin_round(engine::World& world, const ArenaInput& in, const RoundSteps& steps, ArenaJob& job,
                 ArenaKey key);
// The near pass of the build around job.focus.
void near_pass(const sim::HeightField* field, glm::vec3 focus, FloorMeshes& slots);
// One far-pass slice: up to 4,500 cell indices from build.next_cell.
void far_slice(const sim::HeightField* field, glm::vec3 focus, Build& build);
// Finishes the nine builders and appends their chunks to `pending`.
void queue_floor(FloorMeshes&& slots, const FloorMats& mats, std::deque<PendingChunk>& pending);
// Chunks one finished slot mesh into `pending`.
void push_pieces(std::deque<PendingChunk>& pending, engine::Mesh&& mesh, const SlotMat& material);
// One frame of the driver.
void step(engine::World& world, const ArenaInput& in, const RoundSteps& steps, ArenaJob& job);

}  // namespace client::arena
