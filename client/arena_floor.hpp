#pragma once
// What the arena floor is drawn with and what stands around it: the nine slot materials, the
// floor's grid images in the image store, the "edge-fade" image, the floor-opacity system that
// makes the glass overhead see-through as a deck covers the camera, the arena shell (walls,
// caps, posts, stands, tower, lights) and the flat test course's floor; and the per-frame
// system `spawn_arena` that drives the rebuild of client/arena over the client's world.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "client/arena.hpp"
#include "client/arena_images.hpp"
#include "engine/assets.hpp"
#include "engine/world.hpp"
#include "sim/world.hpp"

namespace client::arena {

// The floor-opacity resource: every road-paint material made for the floor, the two grid images
// and the underside glass, all of which follow the camera's deck cover.
struct FloorGlass {
    std::vector<engine::Handle<engine::ExtendedMaterial>> road_mats;
    std::optional<engine::Handle<engine::Image>> fill;
    std::optional<engine::Handle<engine::Image>> lines;
    std::optional<engine::Handle<engine::StandardMaterial>> underside;
};

// The road paint's uniform block (32 bytes, std140): fill alpha, metres per glow repeat, two
// pads, then the paint's glow colour (rgb; the fourth value unused).
struct RoadParams {
    float fill_alpha = 0.0f;
    float repeat_m = 0.0f;
    float pad0 = 0.0f;
    float pad1 = 0.0f;
    std::array<float, 4> glow{};
};
static_assert(sizeof(RoadParams) == 32);

[[nodiscard]] std::vector<std::byte> road_params_bytes(const RoadParams& params);
[[nodiscard]] RoadParams road_params_of(const std::vector<std::byte>& bytes);

inline constexpr std::string_view road_shader_path = "embedded://zarvo/shaders/road_markings.frag";

// A 256 × 256 RGBA8 sRGB image with its full chain, repeat addressing and anisotropy 16.
[[nodiscard]] engine::Image grid_image(const MipChain& chain);
// Builds both grid images when either is missing (lines first, then fill).
void ensure_images(FloorGlass& glass, engine::Assets<engine::Image>& images);
// The all-white image whose chain darkens level by level (fade on, floor 0.09).
[[nodiscard]] engine::Image edge_fade_image();
// The glass of the flat course's floor, glowing with the grid lines.
[[nodiscard]] engine::StandardMaterial glass_material(engine::Handle<engine::Image> lines);
// The underside glass with fill alpha `alpha` (0..255).
[[nodiscard]] engine::StandardMaterial underside_glass(std::uint8_t alpha);
// A road-paint material with the shared glass base and these parameters.
[[nodiscard]] engine::ExtendedMaterial road_material(const RoadParams& params);

// The nine slot materials, once; none until the grid images and `edge_fade` exist.
[[nodiscard]] std::optional<FloorMats> ensure_floor_mats(
    FloorGlass& glass, std::optional<engine::Handle<engine::Image>> edge_fade,
    engine::Assets<engine::StandardMaterial>& standard,
    engine::Assets<engine::ExtendedMaterial>& road);

// The shell's box with texture coordinates in metres / 8, and the pieces of the course.
[[nodiscard]] engine::Mesh fade_box(glm::vec3 size);
void push_face(engine::Mesh& mesh, std::vector<std::uint32_t>& indices,
               const std::array<glm::vec3, 4>& corners);
[[nodiscard]] engine::Mesh rail(float x, float z_a, float h_a, float z_b, float h_b);

// Despawns the old shell and builds the one of `arena`'s extent and wall height.
void build_shell(engine::World& world, ArenaJob& job, const sim::Arena& arena);
// The flat course's glass plane, ramp segments, rails and lip bar, tagged with `gen`.
void build_flat_course(engine::World& world, const sim::Arena& arena, std::uint32_t gen);

// The memory of `sync_floor_opacity`: the percentage applied and to which fill image.
struct FloorOpacityState {
    std::optional<std::pair<std::uint8_t, engine::Handle<engine::Image>>> applied;
};
// One frame of the opacity rule.
void apply_floor_opacity(engine::World& world, FloorOpacityState& state);

// The frame systems, at their places in the client's schedule.
inline constexpr const char* spawn_arena_name = "arena::spawn_arena";
inline constexpr const char* sync_floor_opacity_name = "arena::sync_floor_opacity";
void spawn_arena(engine::World& world);
void sync_floor_opacity(engine::World& world);

}  // namespace client::arena
