#pragma once
// Small geometry shared by the bot driver's sources (bot.cpp, bot_probes.cpp, bot_jump.cpp);
// not part of the module's contract.

#include <cmath>
#include <cstdint>

#include "sim/bike.hpp"
#include "sim/field.hpp"
#include "sim/math.hpp"
#include "sim/world.hpp"

namespace sim {

namespace bot::detail {

// The reach within which a riding bike follows a surface up or down.
inline constexpr float ride_reach = 1.35f;

// A horizontal direction as (x, z).
struct Dir {
    float x = 0.0f;
    float z = 0.0f;
};

inline Dir fwd(float a) {
    return {math::sin(a), math::cos(a)};
}
inline Dir left_of(float a) {
    return {math::cos(a), -math::sin(a)};
}
inline Dir right_of(float a) {
    return {-math::cos(a), math::sin(a)};
}
inline float dot(Dir a, Dir b) {
    return a.x * b.x + a.z * b.z;
}
inline Vec3 along(Vec3 p, Dir d, float distance) {
    return {p.x + distance * d.x, p.y, p.z + distance * d.z};
}
inline float horizontal_length(float dx, float dz) {
    return std::sqrt(dx * dx + dz * dz);
}
inline float horizontal_distance(Vec3 a, Vec3 b) {
    return horizontal_length(b.x - a.x, b.z - a.z);
}

// Where a point q lies as seen from a bike at p.
struct Bearing {
    float ahead = 0.0f;    // signed distance along the heading
    float lateral = 0.0f;  // unsigned distance from the heading line
    std::int8_t side = 1;  // +1 left of the line or on it, −1 right
};

// As seen along the forward direction f = fwd(h), whose left (cos h, −sin h) is (f.z, −f.x).
inline Bearing bearing(Vec3 p, Dir f, Vec3 q) {
    const float dx = q.x - p.x;
    const float dz = q.z - p.z;
    Bearing b;
    b.ahead = dx * f.x + dz * f.z;
    b.lateral = std::sqrt(std::fmax(dx * dx + dz * dz - b.ahead * b.ahead, 0.0f));
    b.side = dx * f.z + dz * -f.x >= 0.0f ? 1 : -1;
    return b;
}

// The height a bike riding at y follows at (x, z); the course surface on the flat course.
inline float ride_height(const Arena& arena, float x, float z, float y) {
    return arena.ride_surface(x, z, y, ride_reach).height;
}

// One axis of the field's cell lookup: floor((coordinate − origin) / cell size), lowered by one
// for a point on a cell boundary at a positive coordinate; −1 beside the grid (NaN included).
// The probes look up cells thousands of times a tick, so this is kept inline here; it follows
// HeightField::locate's rule exactly.
inline std::int32_t cell_index(float coordinate, const HeightField& f) {
    const float q = (coordinate - f.origin) / f.cell_size;
    const float fl = std::floor(q);
    if (!(fl >= 0.0f) || !(fl < static_cast<float>(f.size) + 1.0f)) {
        return -1;
    }
    auto index = static_cast<std::int32_t>(fl);
    if (coordinate > 0.0f && index > 0 && q - fl <= 1e-4f) {
        --index;
    }
    return static_cast<std::uint32_t>(index) < f.size ? index : -1;
}

// The field cell under (x, z); none beside the grid or on the flat course.
inline const Cell* cell_at(const Arena& arena, float x, float z) {
    if (!arena.field) {
        return nullptr;
    }
    const HeightField& f = *arena.field;
    const std::int32_t col = cell_index(x, f);
    const std::int32_t row = cell_index(z, f);
    if (col < 0 || row < 0) {
        return nullptr;
    }
    return &f.cells[static_cast<std::size_t>(col) +
                    static_cast<std::size_t>(row) * static_cast<std::size_t>(f.size)];
}

inline std::uint8_t slope_axis_at(const Arena& arena, float x, float z) {
    const Cell* cell = cell_at(arena, x, z);
    return cell ? cell->slope.axis : field::axis_none;
}

// The component of a horizontal direction along a slope axis (x or z).
inline float along_axis(Dir d, std::uint8_t axis) {
    return axis == field::axis_x ? d.x : d.z;
}

// Riding along (dx, dz) crosses a ramp of `axis` more than 60° off its line.
inline bool side_on(Dir d, std::uint8_t axis) {
    const float len = horizontal_length(d.x, d.z);
    return len < 0.0001f || std::fabs(along_axis(d, axis)) / len < 0.5f;
}

// A linear lip of one step (0.45 to 0.7 m per cell) on the deck: what throws a bike into the air.
inline bool kicker_step(const Slope& s) {
    const float lo = std::fmin(s.h0, s.h1);
    const float hi = std::fmax(s.h0, s.h1);
    const float rise = std::fabs(s.h1 - s.h0);
    return s.axis != field::axis_none && s.profile == field::profile_linear && hi <= 4.55f &&
           lo >= 3.15f && rise > 0.45f && rise < 0.7f;
}

// floor_breaks with the ride surface it found, which the probe walks ride on to the next probe.
struct FloorProbe {
    bool breaks = false;
    float surface = 0.0f;  // the ride surface at the point; meaningless beyond the extent
};
[[nodiscard]] FloorProbe probe_floor(const Arena& arena, float x, float z, float y, float dx,
                                     float dz, float step);

}  // namespace bot::detail

}  // namespace sim
