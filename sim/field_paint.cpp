// The questions the arena view asks of the field to build its meshes and road markings; the
// simulation never asks them.

#include <algorithm>
#include <cmath>

#include "sim/field.hpp"

namespace sim {

namespace {

// Paint coordinates count cells as 4 m whatever the grid's cell size, so markings keep their
// scale.
constexpr float paint_cell = 4.0f;
// The run reported for flat plates: five paint cells of 4 m, the length of one tile.
constexpr float tile_run = 20.0f;
// Limits how far count_grade walks from a cell, so slope_uv reports a run of at most (8 + 1 + 8) ×
// 4 = 68 m.
constexpr std::uint8_t max_grade_run = 8;

float clamp01(float s) {
    return std::clamp(s, 0.0f, 1.0f);
}

bool layer_flag(const Cell& cell, bool lower) {
    return lower ? cell.tunnel_plate : cell.viaduct_plate;
}

int arm_count(std::uint8_t mask) {
    int n = 0;
    for (std::uint8_t side = 0; side < 4; ++side) {
        n += (mask & field::arm_bit(side)) != 0 ? 1 : 0;
    }
    return n;
}

// Both tests must hold, so an eased cell is not a kicker here whatever its heights are.
bool linear_kicker(const Slope& slope) {
    return slope.profile == field::profile_linear && field::kicker_like(slope);
}

}  // namespace

// Tells whether the neighbour at offset (dx, dz) meets the shared edge at the given heights. h_low
// belongs to the edge end with the smaller u or v, h_high to the other end. A diagonal or zero
// offset, or a neighbour outside the grid, counts as not flush.
bool HeightField::edge_flush(std::int32_t col, std::int32_t row, std::int32_t dx, std::int32_t dz,
                             float h_low, float h_high) const {
    // The edge ends in the neighbour's own cell coordinates, so the side flips: the neighbour at
    // dx = -1 touches this cell with its u = 1 side.
    struct Ends {
        float u0, v0, u1, v1;
    };
    Ends ends{};
    if (dx == -1 && dz == 0) {
        ends = {1.0f, 0.0f, 1.0f, 1.0f};
    } else if (dx == 1 && dz == 0) {
        ends = {0.0f, 0.0f, 0.0f, 1.0f};
    } else if (dx == 0 && dz == -1) {
        ends = {0.0f, 1.0f, 1.0f, 1.0f};
    } else if (dx == 0 && dz == 1) {
        ends = {0.0f, 0.0f, 1.0f, 0.0f};
    } else {
        return false;
    }
    if (!in_grid(col + dx, row + dz)) {
        return false;
    }
    const Cell& neighbour = cell(col + dx, row + dz);
    return field::height_near(neighbour, ends.u0, ends.v0, h_low) &&
           field::height_near(neighbour, ends.u1, ends.v1, h_high);
}

// Counts the cells that carry the same grade on from (col, row) in steps of (dx, dz). The start
// cell is not counted, and the walk ends at the grid's border, at the first cell that does not
// match or at the cap.
std::uint8_t HeightField::count_grade(std::int32_t col, std::int32_t row, std::int32_t dx,
                                      std::int32_t dz, const Slope& slope) const {
    if (slope.axis == field::axis_none) {
        return 0;
    }
    const bool run_kicker = linear_kicker(slope);
    const float run_rise = slope.h1 - slope.h0;
    std::uint8_t count = 0;
    for (std::int32_t c = col + dx, r = row + dz; in_grid(c, r); c += dx, r += dz) {
        const Slope& next = cell(c, r).slope;
        const bool next_linear_ramp =
            next.axis != field::axis_none && next.profile == field::profile_linear;
        // A linear ramp must agree with the start cell on being a kicker. Eased cells break a
        // kicker run but not a ramp run, so the eased ends of a mouth join its linear middle. Flat
        // cells that pass here fail the axis test next.
        if (next_linear_ramp ? field::kicker_like(next) != run_kicker : run_kicker) {
            break;
        }
        if (next.axis != slope.axis) {
            break;
        }
        const float rise = next.h1 - next.h0;
        const bool same_way = run_rise * rise > 0.0f;
        // A rise of zero makes the product above zero as well, so near-level ramps need this test
        // of their own to join up.
        const bool both_flat = std::fabs(run_rise) < 0.05f && std::fabs(rise) < 0.05f;
        if (!same_way && !both_flat) {
            break;
        }
        if (++count == max_grade_run) {
            break;
        }
    }
    return count;
}

// Arms 0 and 2 run along z, arms 1 and 3 along x. If the arms don't settle on one axis,
// neighbouring plates of the same layer decide, with z asked first; a plate with no neighbours
// counts as running along z.
bool HeightField::straight_along_z(std::int32_t col, std::int32_t row, bool lower,
                                   std::uint8_t arms) const {
    const bool z_arm = (arms & (field::arm_bit(0) | field::arm_bit(2))) != 0;
    const bool x_arm = (arms & (field::arm_bit(1) | field::arm_bit(3))) != 0;
    if (z_arm != x_arm) {
        return z_arm;
    }
    const auto has_plate = [&](std::int32_t c, std::int32_t r) {
        return in_grid(c, r) && layer_flag(cell(c, r), lower);
    };
    if (has_plate(col, row - 1) || has_plate(col, row + 1)) {
        return true;
    }
    return !has_plate(col - 1, row) && !has_plate(col + 1, row);
}

// Level 0 is the tunnel layer and level 2 the viaduct. Any other level, a cell outside the grid, a
// cell without that plate and a ramp cell get a default PaintUv; ramps are painted through
// slope_uv.
PaintUv HeightField::road_uv(std::int32_t col, std::int32_t row, std::uint8_t level, float u,
                             float v) const {
    if (level != 0 && level != 2) {
        return PaintUv{};
    }
    const bool lower = level == 0;
    if (!in_grid(col, row)) {
        return PaintUv{};
    }
    const Cell& c = cell(col, row);
    if (!layer_flag(c, lower) || c.slope.axis != field::axis_none) {
        return PaintUv{};
    }
    const std::uint8_t mask = layer_arms(col / field::tile_cells, row / field::tile_cells, lower);
    const float su = clamp01(u);
    const float sv = clamp01(v);
    const auto cx = static_cast<float>(col % field::tile_cells);
    const auto cz = static_cast<float>(row % field::tile_cells);
    PaintUv paint;
    paint.run = tile_run;
    // Junctions and bends are painted as whole tiles: uv runs from 0 to 20 m over the tile on both
    // axes, and the arm mask goes along to tell which sides are open.
    if (arm_count(mask) >= 3 || field::is_bend_mask(mask)) {
        paint.kind = arm_count(mask) >= 3 ? field::paint_junction : field::paint_bend;
        paint.arms = mask;
        paint.uv = {(cx + su) * paint_cell, (cz + sv) * paint_cell};
        return paint;
    }
    paint.kind = field::paint_straight;
    // Across runs over the road's three middle cells, 0 to 12 m.
    if (straight_along_z(col, row, lower, mask)) {
        // Across comes first, then along. The road starts at the tile's second cell, hence the -
        // 1: cx = 2 with su = 0.5 gives (2 - 1 + 0.5) × 4 = 6 m, the middle of the road.
        paint.uv = {(cx - 1.0f + su) * paint_cell, (cz + sv) * paint_cell};
    } else {
        paint.uv = {(cz - 1.0f + sv) * paint_cell, (cx + su) * paint_cell};
    }
    return paint;
}

// Places a ramp point within the whole run of matching cells, so that markings carry on from cell
// to cell. In the second cell of a four-cell rise, back is 1 and ahead is 2, so su = 0.5 lies 6 m
// along a run of 16 m.
PaintUv HeightField::slope_uv(std::int32_t col, std::int32_t row, float u, float v) const {
    if (!in_grid(col, row)) {
        return PaintUv{};
    }
    const Slope& slope = cell(col, row).slope;
    if (slope.axis == field::axis_none) {
        return PaintUv{};
    }
    const float su = clamp01(u);
    const float sv = clamp01(v);
    const bool rising = slope.h1 >= slope.h0;
    const auto count = [&](std::int32_t dx, std::int32_t dz) {
        return static_cast<float>(count_grade(col, row, dx, dz, slope));
    };
    // Along measures from the run's low end; across is mirrored so it reads the same way for
    // every rider looking uphill.
    float back = 0.0f;
    float ahead = 0.0f;
    std::array<float, 2> cells_uv{};
    if (slope.axis == field::axis_x) {
        back = count(-1, 0);
        ahead = count(1, 0);
        cells_uv = rising ? std::array{1.0f - sv + count(0, 1), su + back}
                          : std::array{sv + count(0, -1), 1.0f - su + ahead};
    } else {
        back = count(0, -1);
        ahead = count(0, 1);
        cells_uv = rising ? std::array{su + count(-1, 0), sv + back}
                          : std::array{1.0f - su + count(1, 0), 1.0f - sv + ahead};
    }
    PaintUv paint;
    paint.kind = linear_kicker(slope) ? field::paint_kicker : field::paint_ramp;
    paint.uv = {cells_uv[0] * paint_cell, cells_uv[1] * paint_cell};
    paint.run = (back + ahead + 1.0f) * paint_cell;
    return paint;
}

}  // namespace sim
