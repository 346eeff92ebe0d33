#pragma once
// What a bike runs into, and the small plane tests the obstacles are built from.
//
// Every obstacle (boundary wall, field face, too-high step, ribbon, another bike) reaches a bike
// as one WallContact; bike::apply_wall judges it.

#include <cstdint>
#include <optional>

#include "sim/math.hpp"

namespace sim {

struct WallContact {
    // The bike whose ribbon was hit; absent for walls, faces, steps and bike pushes.
    std::optional<std::uint32_t> owner;
    // Unit normal pointing to the side the bike comes from (horizontal for walls and faces).
    Vec3 normal;
    Vec3 point;
    // True for a real crossing (bounce or death), false for a push-out of a bike already inside.
    bool solid = false;

    friend bool operator==(const WallContact&, const WallContact&) = default;
};

// An unbounded vertical wall; the side the unit normal points to is the front.
struct WallPlane {
    Vec3 point;
    Vec3 normal;
};

namespace walls {

// Tolerance by which a point may lie behind a plane and still count as in front of it.
inline constexpr float plane_tolerance = 0.001f;

// Angle in [0, π/2] between a move and the wall's surface: 0 grazing or receding, π/2 head-on.
[[nodiscard]] float impact_angle(Vec3 forward, Vec3 normal);

struct Crossing {
    float t = 0.0f;  // fraction of the move, in [0, 1]
    WallContact contact;
};

// The wall crossed by the move from → to, for walls up to `height`: a solid contact where the move
// passes behind the plane, or an unsolid push-out at t = 0 when it starts behind it already.
[[nodiscard]] std::optional<Crossing> cross_infinite(Vec3 from, Vec3 to, const WallPlane& plane,
                                                     float height);

struct Entry {
    float t = 0.0f;
    Vec3 point;
};

// Where a move that starts in front of the plane passes behind it; none otherwise.
[[nodiscard]] std::optional<Entry> entering(Vec3 from, Vec3 to, const WallPlane& plane);

}  // namespace walls

}  // namespace sim
