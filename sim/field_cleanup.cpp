// Clean-up of a finished field around spawn points, the free-for-all spawn spots, and the two
// summaries of a field (checksum and coverage).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "sim/field.hpp"
#include "sim/math.hpp"

namespace sim {

namespace field {

namespace {

struct Range {
    float min = 0.0f;
    float max = 0.0f;
    float span = 0.0f;
};

Range range_of(const Slope& slope) {
    const float lo = std::min(slope.h0, slope.h1);
    const float hi = std::max(slope.h0, slope.h1);
    return {lo, hi, hi - lo};
}

bool has_slope(const Cell& cell) {
    return cell.slope.axis != axis_none;
}

}  // namespace

// The windows match what the stamps write: tunnel mouth cells span 0.53 or 1.07 m between 0 and
// 3.2, viaduct mouth cells the same between 3.2 and 6.4, kicker cells 0.6 m between 3.2 and 4.4.
bool is_tunnel_ramp(const Cell& cell) {
    if (!has_slope(cell)) {
        return false;
    }
    const Range r = range_of(cell.slope);
    return r.min < 3.0f && r.min >= -0.05f && r.max <= 3.25f && r.span > 0.45f && r.span < 1.25f;
}

bool is_viaduct_ramp(const Cell& cell) {
    if (!has_slope(cell)) {
        return false;
    }
    const Range r = range_of(cell.slope);
    return r.max > 3.55f && r.min >= 3.15f && r.max <= 6.45f && r.span > 0.4f && r.span < 1.25f &&
           (cell.slope.profile != profile_linear || r.span > 0.85f);
}

bool is_kicker_cell(const Cell& cell) {
    if (!has_slope(cell) || cell.slope.profile != profile_linear) {
        return false;
    }
    const Range r = range_of(cell.slope);
    return r.max <= 4.55f && r.min >= 3.15f && r.span > 0.45f && r.span < 0.7f;
}

bool in_tunnel_layer(const Cell& cell) {
    return cell.tunnel_plate || is_tunnel_ramp(cell);
}

bool in_viaduct_layer(const Cell& cell) {
    return cell.viaduct_plate || is_viaduct_ramp(cell);
}

}  // namespace field

namespace {

using field::CellCoord;
using field::SpawnSpot;

// Breadth-first over 4-connected cells of one class, seeds first in seed order.
template <typename InClass>
std::vector<CellCoord> flood(const HeightField& field, const std::vector<CellCoord>& seeds,
                             InClass in_class) {
    const std::uint32_t n = field.size;
    std::vector<bool> visited(std::size_t{n} * n, false);
    std::vector<CellCoord> result;
    const auto visit = [&](std::int64_t x, std::int64_t z) {
        if (x < 0 || z < 0 || x >= n || z >= n) {
            return;
        }
        const std::size_t index = static_cast<std::size_t>(x + z * n);
        if (visited[index] || !in_class(field.cells[index])) {
            return;
        }
        visited[index] = true;
        result.push_back({static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(z)});
    };
    for (const CellCoord& seed : seeds) {
        visit(seed.x, seed.z);
    }
    for (std::size_t i = 0; i < result.size(); ++i) {
        const std::int64_t x = result[i].x;
        const std::int64_t z = result[i].z;
        visit(x + 1, z);
        visit(x - 1, z);
        visit(x, z + 1);
        visit(x, z - 1);
    }
    return result;
}

Cell& cell_of(HeightField& field, const CellCoord& at) {
    return field.cells[std::size_t{at.x} + std::size_t{at.z} * field.size];
}

float cell_centre(const HeightField& field, std::uint32_t index) {
    return (static_cast<float>(index) + 0.5f) * field.cell_size + field.origin;
}

struct Point {
    float x = 0.0f;
    float z = 0.0f;
};

float segment_distance(Point p, Point a, Point b) {
    const float dx = b.x - a.x;
    const float dz = b.z - a.z;
    const float len2 = dx * dx + dz * dz;
    float t = len2 > 0.0f ? ((p.x - a.x) * dx + (p.z - a.z) * dz) / len2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    const float ex = p.x - (a.x + t * dx);
    const float ez = p.z - (a.z + t * dz);
    return std::sqrt(ex * ex + ez * ez);
}

constexpr float two_pi = 6.2831855f;
constexpr float runway_length = 110.0f;

// Distance along (s, 0) to the wall it faces; none along that axis when barely moving on it.
float runway_to_wall(float position, float s, float extent) {
    if (std::fabs(s) < 0.00001f) {
        return std::numeric_limits<float>::max();
    }
    const float wall = s > 0.0f ? extent : -extent;
    return std::max((wall - position) / s, 0.0f);
}

// Plain deck (plates under or over it allowed) under the runway's first 28 m.
bool runway_ground_clear(const HeightField& field, float x, float z, float sx, float sz) {
    struct Offset {
        float forward;
        float side;
    };
    static constexpr Offset probes[] = {{0, 0}, {0, 4},  {0, -4}, {4, 0}, {8, 0},
                                        {8, 4}, {8, -4}, {16, 0}, {28, 0}};
    // A rider's left; the probes come in mirrored pairs, so the side's sign does not matter.
    const float side_x = sz;
    const float side_z = -sx;
    for (const Offset& o : probes) {
        const float px = x + o.forward * sx + o.side * side_x;
        const float pz = z + o.forward * sz + o.side * side_z;
        const auto spot = field.locate(px, pz);
        if (!spot) {
            return false;
        }
        const Cell& cell = field.cell(spot->col, spot->row);
        if (cell.slope.axis != field::axis_none || !cell.deck) {
            return false;
        }
    }
    return true;
}

// Apart by 22 m, and neither runway passes within 10 m of the other spot's.
bool away_from(const SpawnSpot& spot, const SpawnSpot& other) {
    const float dx = spot.x - other.x;
    const float dz = spot.z - other.z;
    if (dx * dx + dz * dz < 484.0f) {
        return false;
    }
    const Point here{spot.x, spot.z};
    const Point there{other.x, other.z};
    const float sx = math::sin(spot.heading);
    const float sz = math::cos(spot.heading);
    const float ox = math::sin(other.heading);
    const float oz = math::cos(other.heading);
    const Point here_end{spot.x + runway_length * sx, spot.z + runway_length * sz};
    const Point there_end{other.x + runway_length * ox, other.z + runway_length * oz};
    for (int k = 0; k <= 14; ++k) {
        const float f = 8.0f * static_cast<float>(k);
        const Point ahead{spot.x + f * sx, spot.z + f * sz};
        const Point other_ahead{other.x + f * ox, other.z + f * oz};
        if (segment_distance(ahead, there, there_end) < 10.0f ||
            segment_distance(other_ahead, here, here_end) < 10.0f) {
            return false;
        }
    }
    return true;
}

}  // namespace

void HeightField::clear_disc(float x, float z, float radius) {
    std::vector<CellCoord> tunnel_seeds;
    std::vector<CellCoord> viaduct_seeds;
    std::vector<CellCoord> kicker_seeds;
    std::vector<CellCoord> reset;
    const float r2 = radius * radius;
    for (std::uint32_t row = 0; row < size; ++row) {
        const float dz = cell_centre(*this, row) - z;
        for (std::uint32_t col = 0; col < size; ++col) {
            const float dx = cell_centre(*this, col) - x;
            if (r2 < dx * dx + dz * dz) {
                continue;
            }
            const Cell& c = cell(static_cast<std::int32_t>(col), static_cast<std::int32_t>(row));
            // Plain-topped cells are left alone even with a plate under or over them.
            if (c.slope.axis == field::axis_none && c.deck) {
                continue;
            }
            const CellCoord at{col, row};
            if (field::in_tunnel_layer(c)) {
                tunnel_seeds.push_back(at);
            }
            if (field::in_viaduct_layer(c)) {
                viaduct_seeds.push_back(at);
            }
            if (field::is_kicker_cell(c)) {
                kicker_seeds.push_back(at);
            }
            reset.push_back(at);
        }
    }
    if (reset.empty()) {
        return;
    }
    // All three floods read the field as it was, before any cell changes.
    const std::vector<CellCoord> tunnel = flood_layer(tunnel_seeds, true);
    const std::vector<CellCoord> viaduct = flood_layer(viaduct_seeds, false);
    const std::vector<CellCoord> kickers = flood_kickers(kicker_seeds);

    for (const CellCoord& at : reset) {
        Cell& c = cell_of(*this, at);
        c.slope.axis = field::axis_none;
        c.tunnel_plate = false;
        c.deck = true;
        c.viaduct_plate = false;
    }
    for (const CellCoord& at : tunnel) {
        Cell& c = cell_of(*this, at);
        c.tunnel_plate = false;
        if (field::is_tunnel_ramp(c)) {
            c.slope.axis = field::axis_none;
        }
        if (!c.viaduct_plate && c.slope.axis == field::axis_none) {
            c.deck = true;
        }
    }
    for (const CellCoord& at : viaduct) {
        Cell& c = cell_of(*this, at);
        c.viaduct_plate = false;
        if (field::is_viaduct_ramp(c)) {
            c.slope.axis = field::axis_none;
        }
        if (!c.tunnel_plate && c.slope.axis == field::axis_none) {
            c.deck = true;
        }
    }
    for (const CellCoord& at : kickers) {
        Cell& c = cell_of(*this, at);
        if (!field::is_kicker_cell(c)) {
            continue;
        }
        c.slope.axis = field::axis_none;
        if (!c.tunnel_plate && !c.viaduct_plate) {
            c.deck = true;
        }
    }
}

std::vector<CellCoord> HeightField::flood_layer(const std::vector<CellCoord>& seeds,
                                                bool tunnel) const {
    return tunnel ? flood(*this, seeds, field::in_tunnel_layer)
                  : flood(*this, seeds, field::in_viaduct_layer);
}

std::vector<CellCoord> HeightField::flood_kickers(const std::vector<CellCoord>& seeds) const {
    return flood(*this, seeds, field::is_kicker_cell);
}

void HeightField::clear_corridor(float x, float z, float heading, float length, float radius,
                                 float extent) {
    if (!(length >= 0.0f)) {
        return;
    }
    const float sx = math::sin(heading);
    const float sz = math::cos(heading);
    float s = 0.0f;
    do {
        const float px = x + sx * s;
        const float pz = z + sz * s;
        if (std::fabs(px) > extent - 6.0f || std::fabs(pz) > extent - 6.0f) {
            return;
        }
        clear_disc(px, pz, radius);
        s += cell_size;
    } while (s <= length);
}

std::vector<SpawnSpot> HeightField::ffa_spots(std::uint32_t seed, std::uint32_t count,
                                              float extent) const {
    std::vector<SpawnSpot> spots;
    if (count == 0) {
        return spots;
    }
    const float lim = extent - 16.0f;
    const float reach = std::max(lim, 0.0f);
    field::Lcg random{seed ^ 0xF4A511C3u};
    // The top 24 bits as a fraction in [0, 1); exact in f32.
    const auto unit = [](std::uint32_t s) { return static_cast<float>(s >> 8) * 0x1p-24f; };

    for (std::uint32_t i = 0; i < count; ++i) {
        bool found = false;
        for (int attempt = 0; attempt < 128 && !found; ++attempt) {
            const std::uint32_t s1 = random.draw();
            const std::uint32_t s2 = random.draw();
            const std::uint32_t s3 = random.draw();
            const float x = unit(s1) * (2.0f * reach) - reach;
            const float z = unit(s2) * (2.0f * reach) - reach;
            float heading = std::fmod(unit(s3) * two_pi, two_pi);
            if (heading > 3.1415927f) {
                heading -= two_pi;
            }
            if (std::fabs(x) > lim || std::fabs(z) > lim) {
                continue;
            }
            const float sx = math::sin(heading);
            const float sz = math::cos(heading);
            if (std::min(runway_to_wall(x, sx, extent), runway_to_wall(z, sz, extent)) <
                runway_length) {
                continue;
            }
            if (!runway_ground_clear(*this, x, z, sx, sz)) {
                continue;
            }
            const SpawnSpot spot{x, z, heading};
            if (std::all_of(spots.begin(), spots.end(),
                            [&spot](const SpawnSpot& other) { return away_from(spot, other); })) {
                spots.push_back(spot);
                found = true;
            }
        }
        if (!found) {
            // A line along the −x wall, facing +x; nothing more is drawn for it.
            const float z = count == 1 ? 0.0f
                                       : (static_cast<float>(i) / static_cast<float>(count - 1)) *
                                                 2.0f * (extent - 18.0f) +
                                             (18.0f - extent);
            spots.push_back({18.0f - extent, z, 1.5707964f});
        }
    }
    return spots;
}

std::uint32_t HeightField::checksum() const {
    const auto bits = [](float value) {
        std::uint32_t out = 0;
        std::memcpy(&out, &value, sizeof out);
        return out;
    };
    std::uint32_t h = 0;
    for (const Cell& c : cells) {
        const std::uint32_t flags =
            (c.tunnel_plate ? 1u : 0u) + (c.deck ? 2u : 0u) + (c.viaduct_plate ? 4u : 0u);
        std::uint32_t kind = 1;
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        if (c.slope.axis != field::axis_none) {
            kind = c.slope.axis == field::axis_x ? 2u : 3u;
            a = bits(c.slope.h0);
            b = std::uint32_t{c.slope.profile} ^ bits(c.slope.h1);
        }
        h = (((h * 31u + flags) * 31u + kind) * 31u + a) * 31u + b;
    }
    return h;
}

float HeightField::coverage() const {
    if (cells.empty()) {
        return 1.0f;
    }
    std::uint32_t covered = 0;
    for (const Cell& c : cells) {
        bool rides = c.deck;
        if (!rides && c.slope.axis != field::axis_none) {
            float low = c.slope.h1 < c.slope.h0 ? c.slope.h1 : c.slope.h0;
            if (std::isnan(low)) {
                low = c.slope.h0;
            }
            rides = low >= 3.15f;
        }
        covered += rides ? 1u : 0u;
    }
    return static_cast<float>(covered) / static_cast<float>(cells.size());
}

}  // namespace sim
