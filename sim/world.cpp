#include "sim/world.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

namespace sim {

namespace {

constexpr Vec3 up{0.0f, 1.0f, 0.0f};
// How far a point may lie outside a wall plane and still count as on it.
constexpr float wall_tolerance = 0.001f;
// A bike this close to the ramp's top rides on it and is never stopped by its sides.
constexpr float ramp_ride_band = 0.6f;
// Faces are probed this far inside the ramp, so the probe reads the top, not the ground beside.
constexpr float ramp_probe_inset = 0.05f;

Vec3 normal_or_up(Vec3 raw) {
    const Vec3 n = normalize_or_zero(raw);
    return length_squared(n) < 1e-8f ? up : n;
}

// Fraction along a move at which a signed inside distance goes from d0 to d1 crosses zero.
float crossing_fraction(float d0, float d1) {
    const float span = d0 - d1;
    return std::fabs(span) < 1e-8f ? 0.0f : std::clamp(d0 / span, 0.0f, 1.0f);
}

// The best obstacle so far; a later one replaces it only when strictly earlier, so the order of
// the tests breaks ties.
struct Earliest {
    std::optional<float> t;
    WallContact contact;

    void offer(float at, const WallContact& candidate) {
        if (!t || at < *t) {
            t = at;
            contact = candidate;
        }
    }
};

// The flat course's ramp as an obstacle: its sides and its kicker's end face, and a push-out for a
// bike caught inside its body. A face the bike can climb is never an obstacle, and a bike riding on
// top is never stopped by the sides.
void meet_test_ramp(const Arena& arena, Vec3 from, float x1, float z1, Earliest& best) {
    const float w = arena.ramp_half_width;
    const float start = arena.ramp_rise_start;
    const float end = arena.ramp_kick_end;
    const float x0 = from.x;
    const float y0 = from.y;
    const float z0 = from.z;
    const auto top = [&](float x, float z) {
        return arena.field ? arena.field->pick(x, z, FLT_MAX).height
                           : arena.sample_course(x, z).height;
    };
    const float climb = y0 + field::climb_height;

    if (std::fabs(x0) <= w && z0 >= start && z0 <= end) {
        const float here = top(x0, z0);
        if (std::fabs(y0 - here) <= ramp_ride_band) {
            return;
        }
        if (here > climb) {
            struct Exit {
                float distance;
                Vec3 normal, point;
            };
            const std::array<Exit, 4> exits{{
                {w - x0, {1.0f, 0.0f, 0.0f}, {w, y0, z0}},
                {x0 + w, {-1.0f, 0.0f, 0.0f}, {-w, y0, z0}},
                {z0 - start, {0.0f, 0.0f, -1.0f}, {x0, y0, start}},
                {end - z0, {0.0f, 0.0f, 1.0f}, {x0, y0, end}},
            }};
            const Exit* nearest = nullptr;
            for (const Exit& exit : exits) {
                if (exit.distance >= 0.0f && (!nearest || exit.distance < nearest->distance)) {
                    nearest = &exit;
                }
            }
            if (nearest) {
                best.offer(0.0f, WallContact{std::nullopt, nearest->normal, nearest->point, false});
            }
        }
    }

    // Inside distances are measured outward from the ramp, so a crossing goes from ≥ 0 to < 0.
    const auto crossed = [](float d0, float d1) {
        return d0 >= -wall_tolerance && d1 < -wall_tolerance;
    };
    const auto side = [&](float d0, float d1, float probe_x, Vec3 normal) {
        if (!crossed(d0, d1)) {
            return;
        }
        const float t = crossing_fraction(d0, d1);
        const float zc = z0 + t * (z1 - z0);
        if (zc >= start && zc <= end && top(probe_x, zc) > climb) {
            best.offer(t, WallContact{std::nullopt, normal, {x0 + t * (x1 - x0), y0, zc}, true});
        }
    };
    side(x0 - w, x1 - w, w - ramp_probe_inset, {1.0f, 0.0f, 0.0f});
    side(-(x0 + w), -(x1 + w), ramp_probe_inset - w, {-1.0f, 0.0f, 0.0f});
    // The rising start has no face: a bike rides up it.
    if (crossed(z0 - end, z1 - end)) {
        const float t = crossing_fraction(z0 - end, z1 - end);
        const float xc = x0 + t * (x1 - x0);
        if (std::fabs(xc) <= w && top(xc, end - ramp_probe_inset) > climb) {
            best.offer(
                t,
                WallContact{std::nullopt, {0.0f, 0.0f, 1.0f}, {xc, y0, z0 + t * (z1 - z0)}, true});
        }
    }
}

}  // namespace

Arena Arena::with_field(HeightField field, float extent, std::uint32_t seed) {
    Arena arena;
    arena.field = std::move(field);
    arena.extent = field::bounded_extent(extent);
    arena.wall_height = 8.0f;
    arena.ramp_half_width = 0.0f;
    arena.ramp_rise_start = 1.0f;
    arena.ramp_rise_end = 0.0f;
    arena.ramp_kick_start = 0.0f;
    arena.ramp_kick_end = 0.0f;
    arena.ramp_height = 0.0f;
    arena.ramp_kick_height = 0.0f;
    arena.seed = seed;
    return arena;
}

float world::generated_extent(ArenaSize size, std::uint32_t players) {
    switch (size) {
        case ArenaSize::small:
            return 180.0f;
        case ArenaSize::medium:
            return 300.0f;
        case ArenaSize::large:
            return 450.0f;
        case ArenaSize::huge:
            return 660.0f;
        case ArenaSize::automatic:
            break;
    }
    if (players <= 4) {
        return 180.0f;
    }
    if (players <= 8) {
        return 300.0f;
    }
    return players <= 12 ? 450.0f : 660.0f;
}

Arena Arena::generate(std::uint32_t seed, ArenaSize size, std::uint32_t players, bool mirrored) {
    return generate_with_scale(seed, size, players, mirrored, 1.0f);
}

Arena Arena::generate_with_scale(std::uint32_t seed, ArenaSize size, std::uint32_t players,
                                 bool mirrored, float scale) {
    const float extent = world::generated_extent(size, players) * scale;
    return with_field(HeightField::generate(seed, extent, mirrored), extent, seed);
}

Surface Arena::sample_course(float x, float z) const {
    const bool over_ramp = ramp_half_width > 0.0f && std::fabs(x) <= ramp_half_width &&
                           z >= ramp_rise_start && z <= ramp_kick_end;
    if (!over_ramp) {
        return Surface{};
    }
    const float rise = ramp_height;
    const float kick = ramp_kick_height - ramp_height;
    if (z < ramp_rise_end) {
        const float run = ramp_rise_end - ramp_rise_start;
        return Surface{(z - ramp_rise_start) / run * rise, normal_or_up({0.0f, 1.0f, -rise / run})};
    }
    if (z < ramp_kick_start) {
        return Surface{ramp_height, up};
    }
    const float run = ramp_kick_end - ramp_kick_start;
    return Surface{ramp_height + (z - ramp_kick_start) / run * kick,
                   normal_or_up({0.0f, 1.0f, -kick / run})};
}

Surface Arena::sample_near(float x, float z, float y) const {
    return field ? field->pick(x, z, y + field::climb_height) : sample_course(x, z);
}

Surface Arena::sample(float x, float z) const {
    return field ? field->pick(x, z, FLT_MAX) : sample_course(x, z);
}

Surface Arena::ride_surface(float x, float z, float y, float reach) const {
    return field ? field->ride_surface(x, z, y, reach) : sample_course(x, z);
}

bool Arena::sight_blocked(Vec3 a, Vec3 b) const {
    return field && field->blocks_sight(a, b);
}

std::optional<float> Arena::overhead_underside(float x, float z, float y) const {
    return field ? field->overhead_underside(x, z, y) : std::nullopt;
}

std::optional<WallContact> Arena::obstructing_wall(Vec3 from, float x1, float z1) const {
    const float x0 = from.x;
    const float y0 = from.y;
    const float z0 = from.z;
    const Vec3 move{x1 - x0, 0.0f, z1 - z0};
    const Vec3 to{x1, y0, z1};
    Earliest best;

    // A bike above the walls is not held in.
    if (y0 < wall_height) {
        struct Wall {
            float d0, d1;
            Vec3 normal;
        };
        const std::array<Wall, 4> boundary{{
            {extent - x0, extent - x1, {-1.0f, 0.0f, 0.0f}},
            {x0 + extent, x1 + extent, {1.0f, 0.0f, 0.0f}},
            {extent - z0, extent - z1, {0.0f, 0.0f, -1.0f}},
            {z0 + extent, z1 + extent, {0.0f, 0.0f, 1.0f}},
        }};
        for (const Wall& wall : boundary) {
            if (wall.d0 < -wall_tolerance) {
                best.offer(0.0f, WallContact{std::nullopt, wall.normal, from, false});
            } else if (wall.d1 < -wall_tolerance) {
                const float t = crossing_fraction(wall.d0, wall.d1);
                best.offer(t, WallContact{std::nullopt, wall.normal, from + move * t, true});
            }
        }
    }

    if (field) {
        const FaceHit hit = field->blocking_face(from, to);
        if (hit.found) {
            best.offer(hit.t, WallContact{std::nullopt, hit.normal, hit.point, true});
        }
    }

    if (ramp_half_width > 0.0f) {
        meet_test_ramp(*this, from, x1, z1, best);
    }

    if (!best.t) {
        return std::nullopt;
    }
    return best.contact;
}

namespace world {

std::optional<ArenaSize> parse_arena_size(std::string_view text) {
    struct Name {
        std::string_view lower, capital;
        ArenaSize size;
    };
    static constexpr std::array<Name, 5> names{{
        {"auto", "Auto", ArenaSize::automatic},
        {"small", "Small", ArenaSize::small},
        {"medium", "Medium", ArenaSize::medium},
        {"large", "Large", ArenaSize::large},
        {"huge", "Huge", ArenaSize::huge},
    }};
    for (const Name& name : names) {
        if (text == name.lower || text == name.capital) {
            return name.size;
        }
    }
    return std::nullopt;
}

}  // namespace world

}  // namespace sim
