#pragma once
// The ground the bikes ride on and the walls that close it.
//
// Every surface and wall query of the simulation goes through Arena, which answers from the
// generated field when there is one and from the flat test course otherwise: level ground at 0
// with one test ramp and kicker across |x| ≤ ramp_half_width.

#include <cstdint>
#include <optional>
#include <string_view>

#include "sim/field.hpp"
#include "sim/math.hpp"
#include "sim/walls.hpp"

namespace sim {

// The size choice of menus, command lines and the wire (one byte).
enum class ArenaSize : std::uint8_t {
    automatic = 0,  // the rider count chooses
    small = 1,
    medium = 2,
    large = 3,
    huge = 4,
};

// The defaults are the flat test course of the practice match.
struct Arena {
    std::optional<HeightField> field;
    float extent = 100.0f;  // boundary walls at ±extent in x and z
    float wall_height = 8.0f;
    // The test ramp rises along +z from 0 at ramp_rise_start to ramp_height at ramp_rise_end,
    // stays flat to ramp_kick_start, climbs as a kicker to ramp_kick_height at ramp_kick_end and
    // ends there in a vertical face. A zero half-width means no ramp.
    float ramp_half_width = 14.0f;
    float ramp_rise_start = 18.0f;
    float ramp_rise_end = 40.0f;
    float ramp_kick_start = 54.0f;
    float ramp_kick_end = 60.0f;
    float ramp_height = 3.4f;
    float ramp_kick_height = 4.6f;
    std::uint32_t seed = 0;

    // A generated arena around `field`: walls 8 high at ±extent (bounded by
    // field::bounded_extent), no test ramp.
    [[nodiscard]] static Arena with_field(HeightField field, float extent, std::uint32_t seed);
    // A generated arena: extent 180, 300, 450 or 660 by size, auto choosing by the rider count;
    // the field from (seed, extent, mirrored).
    [[nodiscard]] static Arena generate(std::uint32_t seed, ArenaSize size, std::uint32_t players,
                                        bool mirrored);
    // generate with the extent multiplied by `scale`.
    [[nodiscard]] static Arena generate_with_scale(std::uint32_t seed, ArenaSize size,
                                                   std::uint32_t players, bool mirrored,
                                                   float scale);

    // The flat course's surface, whether or not there is a field.
    [[nodiscard]] Surface sample_course(float x, float z) const;
    // The ground under a bike at height y: the highest surface at most 0.45 above y.
    [[nodiscard]] Surface sample_near(float x, float z, float y) const;
    // The highest surface at (x, z).
    [[nodiscard]] Surface sample(float x, float z) const;
    // The surface nearest to height y (a ramp within reach of y).
    [[nodiscard]] Surface ride_surface(float x, float z, float y, float reach) const;
    // Whether the floor cuts the line of sight from a to b; never on the flat course.
    [[nodiscard]] bool sight_blocked(Vec3 a, Vec3 b) const;
    // The underside of the plate over a point at height y; none on the flat course.
    [[nodiscard]] std::optional<float> overhead_underside(float x, float z, float y) const;
    // The first obstacle crossed moving from `from` horizontally to (x1, from.y, z1): boundary
    // walls, field faces, the test ramp's sides and end. Contacts never have an owner.
    [[nodiscard]] std::optional<WallContact> obstructing_wall(Vec3 from, float x1, float z1) const;

    friend bool operator==(const Arena&, const Arena&) = default;
};

namespace world {

// "auto", "small", "medium", "large" or "huge", each also with a capital first letter.
[[nodiscard]] std::optional<ArenaSize> parse_arena_size(std::string_view text);

// A generated arena's half side in metres: 180, 300, 450 or 660 by size; auto lets the rider
// count choose (up to 4 small, 8 medium, 12 large, more huge).
[[nodiscard]] float generated_extent(ArenaSize size, std::uint32_t players);

}  // namespace world

}  // namespace sim
