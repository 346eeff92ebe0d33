// The bot's probes: how far it can ride, how far the floor reaches, and who is in its way.

#include <algorithm>
#include <cmath>

#include "sim/bot.hpp"
#include "sim/bot_detail.hpp"
#include "sim/collide.hpp"

namespace sim {

namespace bot {

using detail::Dir;

namespace detail {

// y is the height ridden at so far. Walks pass the surface found here back in as the next y, so a
// climb is judged step by step: three rises of 1 m pass, a single one of 1.4 m breaks.
FloorProbe probe_floor(const Arena& arena, float x, float z, float y, float dx, float dz,
                       float step) {
    // Written as "not inside" so that a NaN coordinate counts as outside.
    if (!(std::fabs(x) <= arena.extent) || !(std::fabs(z) <= arena.extent)) {
        return {true, y};
    }
    const float s = ride_height(arena, x, z, y);
    if (s < -3.0f || std::fabs(s - y) > ride_reach) {
        return {true, s};
    }
    if (!arena.field) {
        return {false, s};
    }
    const std::uint8_t here = slope_axis_at(arena, x, z);
    // Looks back about half a step to see whether a ramp edge was crossed: 0.44 m for a step of
    // 0.8, 2.2 m for 4, and the cap of 2.4 m for 8.
    const float back = std::clamp(0.55f * step, 0.35f, 2.4f);
    const std::uint8_t prev = slope_axis_at(arena, x - dx * back, z - dz * back);
    if (here == prev) {
        return {false, s};
    }
    const Dir d{dx, dz};
    // Entering or leaving a ramp breaks the floor when done from the side. Riding along x onto an
    // axis_z ramp has no component along its axis and breaks; onto an axis_x ramp it passes.
    const bool breaks = (here != field::axis_none && side_on(d, here)) ||
                        (prev != field::axis_none && side_on(d, prev));
    return {breaks, s};
}

}  // namespace detail

bool floor_breaks(const Arena& arena, float x, float z, float y, float dx, float dz, float step) {
    return detail::probe_floor(arena, x, z, y, dx, dz, step).breaks;
}

// Needs a unit direction for the result to be in metres. It returns the last probe that held, so a
// break at the third one, 2.4 m out, gives 1.6 and a break at the first gives 0. Twelve good
// probes reach 9.6 m and are reported as 10.
float edge_distance(Vec3 point, float dx, float dz, const Arena& arena) {
    constexpr float probe = 0.8f;
    float height = detail::ride_height(arena, point.x, point.z, point.y);
    // The distance is accumulated, not multiplied, so results carry the f32 sums' rounding.
    float d = 0.0f;
    for (int k = 1; k <= 12; ++k) {
        d += probe;
        const float qx = point.x + d * dx;
        const float qz = point.z + d * dz;
        const detail::FloorProbe floor = detail::probe_floor(arena, qx, qz, height, dx, dz, probe);
        if (floor.breaks) {
            return d - probe;
        }
        height = floor.surface;
    }
    return 10.0f;
}

// The result is 0 or the last good probe at 8, 12, 16, 20 or 24 m. Nothing is sampled in the first
// 8 m, so the first probe compares its surface directly with y.
float arm_run(const Arena& arena, float x, float z, float y, float dx, float dz) {
    float height = y;
    float run = 0.0f;
    for (float d = 8.0f; d <= 24.0f; d += 4.0f) {
        const float qx = x + d * dx;
        const float qz = z + d * dz;
        const detail::FloorProbe floor =
            detail::probe_floor(arena, qx, qz, height, dx, dz, d == 8.0f ? 8.0f : 4.0f);
        if (floor.breaks) {
            return run;
        }
        height = floor.surface;
        run = d;
    }
    return run;
}

namespace {

// A wall contact that is really the foot of a ramp the bike can ride up onto.
bool rideable_face(const Arena& arena, Vec3 contact, Dir d, float ground) {
    // Contacts within 1.5 m of the arena's extent stay walls whatever the slope there. The negated
    // comparisons also turn away NaN.
    const float band = arena.extent - 1.5f;
    if (!(std::fabs(contact.x) < band) || !(std::fabs(contact.z) < band)) {
        return false;
    }
    // The contact lies on the face itself, so the slope is read 0.6 m further on, inside the cell
    // behind it.
    const float qx = contact.x + 0.6f * d.x;
    const float qz = contact.z + 0.6f * d.z;
    const std::uint8_t axis = detail::slope_axis_at(arena, qx, qz);
    if (axis == field::axis_none || std::fabs(detail::along_axis(d, axis)) < 0.5f) {
        return false;
    }
    const float s = detail::ride_height(arena, qx, qz, ground);
    return s >= -3.0f && std::fabs(s - ground) <= detail::ride_reach;
}

// Where the floor walk along d stops short of `range`, as the shortened range.
float floor_walk(const Arena& arena, Vec3 p, float a, Dir d, float ground, float range) {
    // Three lanes are probed, the centre and 1.15 m to either side, so a floor too narrow for the
    // bike also stops the walk. The centre lane alone carries the height forward.
    const Dir right{-1.15f * math::cos(a), 1.15f * math::sin(a)};
    float height = ground;
    for (float dist = 4.0f; dist < range; dist += 4.0f) {
        const float x = p.x + dist * d.x;
        const float z = p.z + dist * d.z;
        if (std::fabs(x) > arena.extent || std::fabs(z) > arena.extent) {
            return std::max(dist - 6.0f, 0.4f);
        }
        const detail::FloorProbe floor = detail::probe_floor(arena, x, z, height, d.x, d.z, 4.0f);
        const bool stops = floor.breaks ||
                           floor_breaks(arena, x + right.x, z + right.z, height, d.x, d.z, 4.0f) ||
                           floor_breaks(arena, x - right.x, z - right.z, height, d.x, d.z, 4.0f);
        // Stops 6 m before the failing probe but never below 0.4: a break at 12 m gives 6, one at
        // 4 m gives 0.4.
        if (stops) {
            return std::max(dist - 6.0f, 0.4f);
        }
        height = floor.surface;
    }
    return range;
}

// Teammates count as rivals here, and cuts_teammate relies on that before it compares teams.
bool is_rival(const Bike& other, const Bike& bike) {
    return other.id != bike.id && other.books.alive;
}

}  // namespace

// Walls, floor, bikes and ribbons are checked in turn. Each can only shorten r, and the later
// checks look no further than the r left by the earlier ones.
float clearance(const Bike& bike, float a, float range, const Arena& arena,
                std::span<const Bike> bikes) {
    const Vec3 p = bike.motion.pos;
    const Dir d = detail::fwd(a);
    const float ground = detail::ride_height(arena, p.x, p.z, p.y);
    float r = range;

    const Vec3 end = detail::along(p, d, r);
    if (const std::optional<WallContact> wall = arena.obstructing_wall(p, end.x, end.z)) {
        if (!rideable_face(arena, wall->point, d, ground)) {
            r = std::min(r, detail::horizontal_distance(p, wall->point));
        }
    }

    // The walk's first probe is at 4 m, so a shorter range would come back unchanged.
    if (r > 4.0f) {
        r = floor_walk(arena, p, a, d, ground, r);
    }

    for (const Bike& other : bikes) {
        if (!is_rival(other, bike)) {
            continue;
        }
        const detail::Bearing b = detail::bearing(p, d, other.motion.pos);
        // A bike blocks a lane 2.1 m to either side of the ray, and the range then ends at its
        // position.
        if (b.ahead > 0.5f && b.ahead < r && b.lateral < 2.1f) {
            r = b.ahead;
        }
    }

    if (const std::optional<WallContact> hit =
            collide::ribbon_contact_bikes(bike.id, p, detail::along(p, d, r), bikes)) {
        r = std::min(r, std::max(detail::horizontal_distance(p, hit->point), 0.4f));
    }
    return r;
}

// Picks the nearest living bike that is at least 4 m ahead, within 170 m and 9 m of the heading
// line, and heading against this one. The dot below -0.25 means the headings differ by more than
// about 104°.
Closing closing_bike(const Bike& bike, std::span<const Bike> bikes) {
    const Dir f = detail::fwd(bike.motion.heading);
    Closing best;
    for (const Bike& other : bikes) {
        if (!is_rival(other, bike)) {
            continue;
        }
        const detail::Bearing b = detail::bearing(bike.motion.pos, f, other.motion.pos);
        const float distance = detail::horizontal_distance(bike.motion.pos, other.motion.pos);
        const bool head_on = detail::dot(detail::fwd(other.motion.heading), f) < -0.25f;
        if (b.ahead < 4.0f || distance > 170.0f || b.lateral > 9.0f || !head_on) {
            continue;
        }
        if (!best.found || distance < best.distance) {
            best = {true, distance, b.side};
        }
    }
    return best;
}

// teams must not be zero, as it is used as a divisor.
bool cuts_teammate(const Bike& bike, float a, std::span<const Bike> bikes, std::uint8_t teams) {
    const std::uint32_t team = bike.id % teams;
    const Dir e0 = detail::fwd(a);
    const Dir e{34.0f * e0.x, 34.0f * e0.z};
    for (const Bike& other : bikes) {
        if (!is_rival(other, bike) || other.id % teams != team) {
            continue;
        }
        if (detail::bearing(bike.motion.pos, e0, other.motion.pos).ahead < -8.0f) {
            continue;
        }
        const Dir f0 = detail::fwd(other.motion.heading);
        const Dir f{40.0f * f0.x, 40.0f * f0.z};
        const Dir d{other.motion.pos.x - bike.motion.pos.x, other.motion.pos.z - bike.motion.pos.z};
        const float denom = e.x * f.z - e.z * f.x;
        if (std::fabs(denom) < 0.0001f) {
            continue;  // parallel paths never cross
        }
        // Solves t·e = d + u·f for the crossing of a 34 m path and the teammate's 40 m path. With
        // e = (0, 34), f = (40, 0) and d = (-10, 17), denom is -1360, t is 0.5 and u is 0.25, so
        // the paths cut.
        const float t = (d.x * f.z - d.z * f.x) / denom;
        const float u = (d.x * e.z - d.z * e.x) / denom;
        if (t > 0.05f && t < 0.98f && u > 0.08f && u < 0.95f) {
            return true;
        }
    }
    return false;
}

}  // namespace bot

}  // namespace sim
