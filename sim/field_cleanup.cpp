// Clean-up of a finished field around spawn points and the two summaries of a field (checksum
// and coverage).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/field.hpp"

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
