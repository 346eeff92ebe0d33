#pragma once
// The bikes on screen: twelve slots, one per possible rider, each a bike root carrying the
// model's scene and a separate far entity that draws the coarse far mesh; the slots follow the
// simulated bikes' render poses, their glow and glass parts get materials of their own in the
// rider's colour, and bikes far from the camera switch to the far mesh.
//
// A slot is named by its number, which is the id of the bike it shows, never a place in the
// simulation's bike list. Part names are compared up to their first '.' (`model::part_name`).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "client/color.hpp"
#include "client/sim_driver.hpp"
#include "engine/assets.hpp"
#include "engine/world.hpp"

namespace client::bike_view {

inline constexpr std::uint32_t slot_count = 12;

// ---- components and resources ----

// On a bike root: its slot number.
struct BikeRoot {
    std::uint32_t slot = 0;
};

// On a bike root: the bike is drawn by its far mesh now.
struct BikeFar {
    bool far = false;
};

// On a far entity (a top-level entity, not a child of its root): its slot number.
struct BikeLod {
    std::uint32_t slot = 0;
};

// On a bike root whose "glow" and "glass" parts have material copies of their own.
struct GlowInstanced {};

// The far mesh once it is built (once per run); none before.
struct BikeLodReady {
    std::optional<engine::Handle<engine::Mesh>> mesh;
};

// One simulated bike as the slots need it: its id, alive flag and interpolated render pose
// (metres and radians).
struct BikePose {
    std::uint32_t id = 0;
    bool alive = false;
    glm::vec3 position{0.0f};
    float heading = 0.0f;
    float pitch = 0.0f;
    float roll = 0.0f;
    float lean = 0.0f;
};

// ---- slots and poses ----

// The simulated bikes of `ClientSim` in list order, each at its render pose (interpolated
// between the last two ticks).
[[nodiscard]] std::vector<BikePose> render_poses(const sim_driver::ClientSim& cs);

// The model's rotation for a heading (about +Y; heading h faces (sin h, 0, cos h)), a pitch
// (positive raises the nose) and a roll (positive tips the top toward (cos h, 0, -sin h)).
[[nodiscard]] glm::quat visual_rotation(float heading, float pitch, float roll);

// Start-up: requests the bike scene and spawns the twelve slots (hidden bike roots with the
// scene, and hidden far entities with the placeholder mesh and a far material each).
void spawn_bikes(engine::World& world);

// Puts each bike root on the first bike of `bikes` whose id is its slot, at the pose, shown
// while the bike lives; a slot with no such bike is hidden. The per-frame `sync_bikes` passes
// the simulation's bikes in list order.
void place_bikes(engine::World& world, std::span<const BikePose> bikes);

// Per frame: `place_bikes` with the `ClientSim` bikes' render poses.
void sync_bikes(engine::World& world);

// ---- materials ----

// Per frame until done for each root: gives the root's "glow" and "glass" parts copies of their
// materials and marks the root `GlowInstanced` (deferred). A root whose scene has no such part
// yet is looked at again next frame.
void instance_glow_materials(engine::World& world);

// The far material a slot starts with (white, unlit, double-sided, opaque); `tint_far` colours it.
[[nodiscard]] engine::StandardMaterial far_material();
void tint_far(engine::StandardMaterial& material, color::Rgb colour);

// The rider's colour on one part: "glow" shines in it, "glass" takes its hue, "body" gets the
// fixed dark clear-coated finish; any other part ("hub") is left alone.
void tint_part(engine::StandardMaterial& material, std::string_view part, color::Rgb colour);

// The canopy's base colour: the hue of `colour` (read from its sRGB-encoded value, as a colour
// picker shows it), full saturation, value 0.3, as an sRGB colour turned linear.
[[nodiscard]] glm::vec4 glass_colour(color::Rgb colour);

// The hue of an RGB colour in turns, 0 (red) up to 1; 0 for greys and for NaN.
[[nodiscard]] float hue_of(color::Rgb colour);

// Whether two colour lists are equal component by component; a NaN never equals anything, so a
// list holding one always counts as changed.
[[nodiscard]] bool same_colours(std::span<const color::Rgb> a, std::span<const color::Rgb> b);

// The tinting of `tint_bike_materials` for the simulated bikes with these ids (in list order):
// recolours every instanced root and far entity when the player's colour changed, any bike's
// colour changed or a root was instanced since the last run; does nothing otherwise. Reads
// `PlayerColor` and `NetPlay` (teams and seat colours); its last colours are the running
// system's local state.
void tint_bikes(engine::World& world, std::span<const std::uint32_t> bike_ids);

// Per frame, right after `sync_bikes`: `tint_bikes` for the `ClientSim` bikes' ids.
void tint_bike_materials(engine::World& world);

// ---- far level of detail ----

inline constexpr float lod_cell = 0.12f;
inline constexpr float lod_cell_inverse = 8.333334f;
inline constexpr float lod_largest_coordinate = 8.0f;
inline constexpr std::size_t lod_minimum_indices = 10000;
inline constexpr float far_on_distance = 480.0f;   // beyond: a near bike goes far
inline constexpr float far_off_distance = 360.0f;  // at or within: a far bike comes back

// Triangles gathered from a bike root's parts, in the root's frame.
struct Gathered {
    std::vector<glm::vec3> positions;
    std::vector<std::uint32_t> indices;
};

// Appends the triangle-list meshes under `e` (and `e` itself) moved by `inverse_root` times
// their world transforms. Meshes of another topology (the spawn effect's line meshes hang under
// the same roots) and far entities contribute nothing.
void gather_bike_mesh(const engine::World& world, engine::Entity e, const glm::mat4& inverse_root,
                      Gathered& out);

// A model fit for a far mesh: no coordinate beyond 8 m (NaN ignored), at least 10,000 indices.
[[nodiscard]] bool acceptable(const Gathered& gathered);

// The vertex-clustering step: positions merged per 12 cm cell (cluster centroid), triangles
// whose corners fall into three different cells kept in order.
[[nodiscard]] Gathered cluster_mesh(std::span<const glm::vec3> positions,
                                    std::span<const std::uint32_t> indices);

// The cell index of one coordinate: the single-precision product rounded half away from zero,
// saturated to 32 bits, NaN giving 0.
[[nodiscard]] std::int32_t cell_of(float coordinate);

// A triangle-list mesh with area-weighted smooth normals and 32-bit indices, kept on the CPU.
// Every index must be below the number of positions.
[[nodiscard]] engine::Mesh lod_shell(std::span<const glm::vec3> positions,
                                     std::span<const std::uint32_t> indices);

// Post-update, after transform propagation: builds the far mesh from the first root whose
// gathered model is acceptable and hands it to every far entity; nothing once built.
void build_bike_lod(engine::World& world);

// Whether a bike at `distance` from the camera is drawn far, given whether it was.
[[nodiscard]] bool far_after(bool was_far, float distance);

// Turns every explicitly visible entity under `e` (other than bike roots and far entities)
// into one that inherits its parent's visibility; returns how many were changed.
std::size_t inherit_scene(engine::World& world, engine::Entity e);

// The far-detail switch of `sync_bike_lod` for a camera at `camera` (none: skips the frame) and
// the simulated bikes: updates `BikeFar`, hides far roots, places and shows far entities.
// Returns the number of parts whose visibility `inherit_scene` changed this frame.
std::size_t switch_bike_lod(engine::World& world, std::optional<glm::vec3> camera,
                            std::span<const BikePose> bikes);

// Per frame, after the chase camera: `switch_bike_lod` from the one 3-D camera (the chase
// camera's entity) for the `ClientSim` bikes.
void sync_bike_lod(engine::World& world);

}  // namespace client::bike_view
