/*
 * Answers where a bike can ride, what hangs above it, what cuts a line of sight and which faces
 * stop a move, all from the cell grid. Point queries first resolve a position with locate, then
 * test the plates and the ramp of that one cell. Tunnel and viaduct plates go through
 * plate_point_solid, which derives a bend's rounded shape from the flags on the tile's edges, so
 * changing a flag can reshape the whole tile. Moves go through blocking_face, which walks the grid
 * lines of each axis and keeps the earliest hit in one shared FaceHit. No query caches anything.
 */
#include "sim/field.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace sim {

namespace {

constexpr Vec3 up{0.0f, 1.0f, 0.0f};

// Bend plates follow a quarter ring around the tile corner between their two arms, so that the
// 12 m road keeps its width through the turn: radius 3.98 to 16.02 m, squared.
constexpr float bend_inner_r2 = 15.8404f;
// The ring reaches 0.02 m past the 4 m and 16 m edges of the three middle cells, so points right
// on the road's edge still count. Both radii are in metres for 4 m cells and do not scale with
// cell_size.
constexpr float bend_outer_r2 = 256.6404f;

// The allowance by which a surface may lie above a height limit and still be found.
constexpr float pick_allowance = 1e-4f;
// A point this close above a grid line at positive coordinates belongs to the lower cell.
constexpr float edge_snap = 1e-4f;

// A bike's height above its base: a face whose slab reaches into it blocks the bike.
constexpr float bike_height = 1.25f;
// With 4 m cells this covers about 256 m along one axis. It also keeps a walk short when an index
// has saturated; lines past the limit are not tested.
constexpr std::int32_t max_walk_lines = 64;

// Floor of a float as an integer index, saturating at the int32 range; none for NaN.
std::optional<std::int32_t> floor_index(float q) {
    const float f = std::floor(q);
    if (std::isnan(f)) {
        return std::nullopt;
    }
    // Converting an out-of-range float to an integer is undefined, so the range is tested first.
    // The bound is 2^31 because INT32_MAX has no exact float; −2^31 has one and passes through to
    // the cast.
    if (f >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (f < -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(f);
}

float clamp01(float s) {
    return std::clamp(s, 0.0f, 1.0f);
}

bool layer_flag(const Cell& cell, bool lower) {
    return lower ? cell.tunnel_plate : cell.viaduct_plate;
}

bool within(float a, float b, float tolerance) {
    return std::fabs(a - b) <= tolerance;
}

}  // namespace

// --- Slope -----------------------------------------------------------------------------------

std::optional<float> Slope::height_at(float u, float v) const {
    if (axis == field::axis_none) {
        return std::nullopt;
    }
    const float s = axis == field::axis_x ? clamp01(u) : clamp01(v);
    // Ease-in is level at the low edge and ease-out at the high edge, which lets cells join a flat
    // plate without a crease. Halfway from 0 to 3.2, ease-in gives 0.8, linear 1.6 and ease-out
    // 2.4. An unknown profile code counts as linear.
    switch (profile) {
        case field::profile_ease_in:
            return h0 + (h1 - h0) * (s * s);
        case field::profile_ease_out: {
            const float rest = 1.0f - s;
            return h1 + (h0 - h1) * (rest * rest);
        }
        default:
            return h0 + (h1 - h0) * s;
    }
}

// The derivative of height_at, divided by the cell size because s spans one cell; a change to a
// profile must be made in both. With a rise of 3.2 over 4 m at s = 0.25, ease-in gives 3.2 × 0.5 /
// 4 = 0.4 and ease-out 1.2.
float Slope::grade_at(float cell_size, float u, float v) const {
    if (cell_size <= 1e-6f || axis == field::axis_none) {
        return 0.0f;
    }
    const float s = axis == field::axis_x ? clamp01(u) : clamp01(v);
    float rise = h1 - h0;
    if (profile == field::profile_ease_in) {
        rise = rise * (2.0f * s);
    } else if (profile == field::profile_ease_out) {
        rise = rise * (2.0f * (1.0f - s));
    }
    return rise / cell_size;
}

Vec3 Slope::normal_at(float cell_size, float u, float v) const {
    if (axis == field::axis_none) {
        return up;
    }
    const float g = grade_at(cell_size, u, v);
    // For a height changing along one axis with grade g, (−g, 1) is perpendicular to the surface,
    // so the normal leans toward the downhill side.
    const Vec3 raw = axis == field::axis_x ? Vec3{-g, 1.0f, 0.0f} : Vec3{0.0f, 1.0f, -g};
    const float len = length(raw);
    // Written as a negated comparison so that a NaN length also falls back to straight up.
    if (!(len > 1e-8f)) {
        return up;
    }
    const Vec3 n = raw / len;
    return length_squared(n) < 1e-8f ? up : n;
}

// --- Paint helpers -----------------------------------------------------------------------------

namespace field {

bool kicker_like(const Slope& slope) {
    // Taking the lower and higher end makes the test independent of the ramp's direction. A cell
    // from 3.2 to 3.8 passes with a rise of 0.6; one that climbs 1.28 from the deck fails on its
    // rise.
    const float low = std::min(slope.h0, slope.h1);
    const float high = std::max(slope.h0, slope.h1);
    const float rise = high - low;
    return low >= 3.15f && high <= 4.55f && rise > 0.45f && rise < 0.7f;
}

bool height_near(const Cell& cell, float u, float v, float h) {
    constexpr float tolerance = 0.3f;
    if (cell.tunnel_plate && within(tunnel_top, h, tolerance)) {
        return true;
    }
    if (cell.deck && within(deck_top, h, tolerance)) {
        return true;
    }
    if (cell.viaduct_plate && within(viaduct_top, h, tolerance)) {
        return true;
    }
    const std::optional<float> ramp = cell.slope.height_at(u, v);
    return ramp && within(*ramp, h, tolerance);
}

}  // namespace field

// --- Cells and tiles -------------------------------------------------------------------------

bool HeightField::in_grid(std::int32_t col, std::int32_t row) const {
    return col >= 0 && row >= 0 && static_cast<std::uint32_t>(col) < size &&
           static_cast<std::uint32_t>(row) < size;
}

const Cell& HeightField::cell(std::int32_t col, std::int32_t row) const {
    return cells[static_cast<std::size_t>(col) +
                 static_cast<std::size_t>(row) * static_cast<std::size_t>(size)];
}

Cell& HeightField::cell(std::int32_t col, std::int32_t row) {
    return cells[static_cast<std::size_t>(col) +
                 static_cast<std::size_t>(row) * static_cast<std::size_t>(size)];
}

namespace {

// A position along one axis: the cell's index and the place inside it, 0 at the low edge and 1 at
// the high edge.
struct AxisSpot {
    std::int32_t index = 0;
    float fraction = 0.0f;
};

std::optional<AxisSpot> locate_axis(float coordinate, float origin, float cell_size,
                                    std::uint32_t size) {
    const float q = (coordinate - origin) / cell_size;
    const std::optional<std::int32_t> index = floor_index(q);
    if (!index) {
        return std::nullopt;
    }
    AxisSpot spot{*index, q - std::floor(q)};
    // Grid lines at positive coordinates go to the cell below, to mirror the negative side. With
    // origin −20, 4 m cells and size 10, x = −8 falls in cell 3 and x = 8 moves from cell 7 to
    // cell 6, its mirror. This must precede the range check: x = 20 gives index 10 and is in the
    // grid only after moving to 9. The snap distance is a fraction of a cell, not metres.
    if (coordinate > 0.0f && spot.index > 0 && spot.fraction <= edge_snap) {
        spot = {spot.index - 1, 1.0f};
    }
    if (spot.index < 0 || static_cast<std::uint32_t>(spot.index) >= size) {
        return std::nullopt;
    }
    return spot;
}

}  // namespace

std::optional<field::CellSpot> HeightField::locate(float x, float z) const {
    const std::optional<AxisSpot> col = locate_axis(x, origin, cell_size, size);
    const std::optional<AxisSpot> row = locate_axis(z, origin, cell_size, size);
    if (!col || !row) {
        return std::nullopt;
    }
    return field::CellSpot{col->index, row->index, col->fraction, row->fraction};
}

bool HeightField::layer_socket(std::int32_t tx, std::int32_t tz, std::uint8_t side,
                               bool lower) const {
    if (tx < 0 || tz < 0 || side > 3) {
        return false;
    }
    const std::int32_t x0 = tx * field::tile_cells;
    const std::int32_t z0 = tz * field::tile_cells;
    const std::int32_t last = field::tile_cells - 1;
    // An arm is the three middle cells of the tile's edge, without the corners, and all three need
    // the plate. Side 1 of tile (1, 0) reads cells (9, 1), (9, 2) and (9, 3). Tiles beyond the
    // high border are rejected by in_grid below.
    for (std::int32_t k = 1; k <= 3; ++k) {
        std::int32_t col = 0;
        std::int32_t row = 0;
        switch (side) {
            case 0:
                col = x0 + k, row = z0 + last;
                break;
            case 1:
                col = x0 + last, row = z0 + k;
                break;
            case 2:
                col = x0 + k, row = z0;
                break;
            default:
                col = x0, row = z0 + k;
                break;
        }
        if (!in_grid(col, row) || !layer_flag(cell(col, row), lower)) {
            return false;
        }
    }
    return true;
}

std::uint8_t HeightField::layer_arms(std::int32_t tx, std::int32_t tz, bool lower) const {
    std::uint8_t mask = 0;
    for (std::uint8_t side = 0; side < 4; ++side) {
        if (layer_socket(tx, tz, side, lower)) {
            mask = static_cast<std::uint8_t>(mask | field::arm_bit(side));
        }
    }
    return mask;
}

bool HeightField::plate_point_solid(std::int32_t col, std::int32_t row, bool lower, float x,
                                    float z) const {
    if (!in_grid(col, row) || !layer_flag(cell(col, row), lower)) {
        return false;
    }
    const std::int32_t tx = col / field::tile_cells;
    const std::int32_t tz = row / field::tile_cells;
    const std::uint8_t mask = layer_arms(tx, tz, lower);
    // Anything but a bend fills its flagged cells completely, so x and z matter only for bends.
    if (!field::is_bend_mask(mask)) {
        return true;
    }
    // The ring is centred on the tile corner shared by the two arms. For tile (0, 0) with arms 0
    // and 1, origin −20 and 4 m cells, that corner is (0, 0): the tile's centre (−10, −10) has r2
    // = 200 and is solid, while (−2, −2) with r2 = 8 is cut away even if its cell is flagged.
    const bool east = (mask & field::arm_bit(1)) != 0;
    const bool north = (mask & field::arm_bit(0)) != 0;
    const float corner_x =
        origin + static_cast<float>((tx + (east ? 1 : 0)) * field::tile_cells) * cell_size;
    const float corner_z =
        origin + static_cast<float>((tz + (north ? 1 : 0)) * field::tile_cells) * cell_size;
    const float dx = x - corner_x;
    const float dz = z - corner_z;
    const float r2 = dx * dx + dz * dz;
    return r2 >= bend_inner_r2 && r2 <= bend_outer_r2;
}

// --- Surfaces --------------------------------------------------------------------------------

Surface HeightField::pick(float x, float z, float max_y) const {
    const std::optional<field::CellSpot> spot = locate(x, z);
    // Outside the grid the default surface stands for open ground at height 0, unlike a hole
    // inside it, which gives hole_height.
    if (!spot) {
        return Surface{};
    }
    const Cell& c = cell(spot->col, spot->row);
    const float limit = max_y + pick_allowance;
    std::optional<float> plate;
    // Plates are tried from the top down, so the first one that is solid and within the limit is
    // the highest.
    if (limit >= field::viaduct_top && plate_point_solid(spot->col, spot->row, false, x, z)) {
        plate = field::viaduct_top;
    } else if (c.deck && limit >= field::deck_top) {
        plate = field::deck_top;
    } else if (limit >= field::tunnel_top && plate_point_solid(spot->col, spot->row, true, x, z)) {
        plate = field::tunnel_top;
    }
    const std::optional<float> ramp = c.slope.height_at(spot->u, spot->v);
    if (ramp && *ramp <= limit) {
        // At equal height the plate wins over the ramp, so the normal there is straight up.
        if (plate && *plate >= *ramp) {
            return Surface{*plate, up};
        }
        return Surface{*ramp, c.slope.normal_at(cell_size, spot->u, spot->v)};
    }
    if (plate) {
        return Surface{*plate, up};
    }
    return Surface{field::hole_height, up};
}

Surface HeightField::sample(float x, float z) const {
    return pick(x, z, FLT_MAX);
}

Surface HeightField::sample_near(float x, float z, float y) const {
    // The same climb_height decides in face_blocks, so a step low enough to be found here does not
    // count as a face there. Change the two together.
    return pick(x, z, y + field::climb_height);
}

Surface HeightField::ride_surface(float x, float z, float y, float reach) const {
    const std::optional<field::CellSpot> spot = locate(x, z);
    if (!spot) {
        return Surface{};
    }
    const Cell& c = cell(spot->col, spot->row);
    const Slope& slope = c.slope;
    const std::optional<float> ramp = slope.height_at(spot->u, spot->v);
    const auto ramp_surface = [&] {
        return Surface{*ramp, slope.normal_at(cell_size, spot->u, spot->v)};
    };
    // A ramp takes precedence while y lies within its height range, give or take 0.2, even if a
    // plate is nearer; this keeps a bike on the ramp where it meets a plate. The reach applies to
    // this test alone: below, the nearest surface is returned however far away it is.
    if (ramp && y >= std::min(slope.h0, slope.h1) - 0.2f &&
        y <= std::max(slope.h0, slope.h1) + 0.2f && std::fabs(*ramp - y) <= reach) {
        return ramp_surface();
    }

    // Ties between plates go to the higher one.
    constexpr float tie = 1e-4f;
    std::optional<float> plate;
    float plate_distance = 0.0f;
    const auto consider = [&](float top) {
        const float distance = std::fabs(y - top);
        // A tie replaces the earlier plate, so the calls below must go from the lowest plate to
        // the highest. At y = 1.6 the tunnel and the deck are both 1.6 away and the deck is
        // chosen.
        if (!plate || plate_distance - distance > tie || within(distance, plate_distance, tie)) {
            plate = top;
            plate_distance = distance;
        }
    };
    if (plate_point_solid(spot->col, spot->row, true, x, z)) {
        consider(field::tunnel_top);
    }
    if (c.deck) {
        consider(field::deck_top);
    }
    if (plate_point_solid(spot->col, spot->row, false, x, z)) {
        consider(field::viaduct_top);
    }

    // The ramp replaces the plate when it is clearly nearer, or when tied and higher.
    if (ramp) {
        const float ramp_distance = std::fabs(*ramp - y);
        if (!plate || plate_distance - ramp_distance > tie ||
            (within(ramp_distance, plate_distance, tie) && *plate < *ramp)) {
            return ramp_surface();
        }
    }
    if (plate) {
        return Surface{*plate, up};
    }
    return Surface{field::hole_height, up};
}

std::optional<float> HeightField::overhead_underside(float x, float z, float y) const {
    const std::optional<field::CellSpot> spot = locate(x, z);
    if (!spot) {
        return std::nullopt;
    }
    // Measured to the plate's top, so the returned underside is more than 0.5 above y. At y = 2
    // the deck counts and gives 2.8; at y = 2.5 its top is only 0.7 away, and a viaduct plate
    // gives 6.0.
    constexpr float clearance = 0.9f;
    const auto overhead = [&](float top) { return top - y > clearance; };
    // Tops in ascending order: the first one overhead is the lowest.
    if (plate_point_solid(spot->col, spot->row, true, x, z) && overhead(field::tunnel_top)) {
        return field::tunnel_top - field::plate_thickness;
    }
    if (cell(spot->col, spot->row).deck && overhead(field::deck_top)) {
        return field::deck_top - field::plate_thickness;
    }
    if (plate_point_solid(spot->col, spot->row, false, x, z) && overhead(field::viaduct_top)) {
        return field::viaduct_top - field::plate_thickness;
    }
    return std::nullopt;
}

bool HeightField::blocks_sight(Vec3 a, Vec3 b) const {
    // The ends are skipped: a rider's own deck and the far rider's deck would always "block".
    constexpr int samples = 40;
    // Samples run from 5 % to 90 % of the line, 1/40 apart. On an 80 m line that is every 2 m from
    // 4 m to 72 m, and a slab crossed between two samples goes unnoticed.
    constexpr int first = 2;
    constexpr int last = 36;
    const Vec3 span = b - a;
    for (int i = first; i <= last; ++i) {
        const Vec3 p = a + span * (static_cast<float>(i) / static_cast<float>(samples));
        const std::optional<field::CellSpot> spot = locate(p.x, p.z);
        if (!spot) {
            continue;
        }
        const Cell& c = cell(spot->col, spot->row);
        // A sample is cut when it lies inside the slab or up to 0.05 above its top. Ramps are
        // treated as slabs of plate thickness.
        const auto cuts = [&](float top) {
            return top - field::plate_thickness <= p.y && p.y <= top + 0.05f;
        };
        if (plate_point_solid(spot->col, spot->row, true, p.x, p.z) && cuts(field::tunnel_top)) {
            return true;
        }
        if (c.deck && cuts(field::deck_top)) {
            return true;
        }
        if (plate_point_solid(spot->col, spot->row, false, p.x, p.z) && cuts(field::viaduct_top)) {
            return true;
        }
        const std::optional<float> ramp = c.slope.height_at(spot->u, spot->v);
        if (ramp && cuts(*ramp)) {
            return true;
        }
    }
    return false;
}

Slope HeightField::slope_at(float x, float z) const {
    const std::optional<field::CellSpot> spot = locate(x, z);
    return spot ? cell(spot->col, spot->row).slope : Slope{};
}

float HeightField::bottom_fraction() const {
    if (cells.empty()) {
        return 0.0f;
    }
    const auto with_plate =
        std::count_if(cells.begin(), cells.end(), [](const Cell& c) { return c.tunnel_plate; });
    return static_cast<float>(with_plate) / static_cast<float>(cells.size());
}

// --- Faces -----------------------------------------------------------------------------------

void HeightField::walk_axis(Vec3 from, Vec3 to, bool along_x, FaceHit& hit) const {
    const float start = along_x ? from.x : from.z;
    const float end = along_x ? to.x : to.z;
    // A move this short along the axis is ignored, which also keeps the division by end − start
    // below well defined.
    if (std::fabs(end - start) < 1e-6f) {
        return;
    }
    const std::optional<std::int32_t> k0 = floor_index((start - origin) / cell_size);
    const std::optional<std::int32_t> k1 = floor_index((end - origin) / cell_size);
    if (!k0 || !k1 || *k0 == *k1) {
        return;
    }
    const std::int32_t step = *k0 < *k1 ? 1 : -1;
    // The normal points back against the direction of travel along this axis.
    const Vec3 normal = along_x ? Vec3{static_cast<float>(-step), 0.0f, 0.0f}
                                : Vec3{0.0f, 0.0f, static_cast<float>(-step)};
    // Moving up the axis enters a cell at its low edge, fraction 0; moving down enters at its high
    // edge, fraction 1.
    const float entry = step > 0 ? 0.0f : 1.0f;
    // 64-bit so that a walk from a saturated index cannot overflow.
    std::int64_t k = *k0;
    for (std::int32_t lines = 0; k != *k1 && lines < max_walk_lines; ++lines) {
        // Going up, the next line is the far edge of cell k; going down, it is the cell's own low
        // edge. With origin −20 and 4 m cells, a move from x = −1 to 5 goes from cell 4 to cell 6
        // and crosses x = 0 at f = 1/6 and x = 4 at f = 5/6. The index advances before the skips
        // below, or the loop would repeat the same line.
        const float line = origin + static_cast<float>(step > 0 ? k + 1 : k) * cell_size;
        k += step;
        const float f = (line - start) / (end - start);
        // A line at the very start of the move is skipped, so a bike already standing on it is not
        // stopped by that face again.
        if (f < 1e-4f || f > 1.0f) {
            continue;
        }
        const Vec3 point = from + (to - from) * f;
        const float across = along_x ? point.z : point.x;
        const float q = (across - origin) / cell_size;
        const std::optional<std::int32_t> other = floor_index(q);
        if (!other) {
            continue;
        }
        const float fraction = clamp01(q - std::floor(q));
        const auto entered = static_cast<std::int32_t>(k);
        const bool blocks = along_x ? face_blocks(entered, *other, entry, fraction, point)
                                    : face_blocks(*other, entered, fraction, entry, point);
        // The hit may already hold a result from the other axis, so an earlier crossing replaces
        // it; on an exact tie the first stays, which in blocking_face is the one along x.
        if (blocks && (!hit.found || f < hit.t)) {
            hit = FaceHit{true, f, point, normal};
        }
    }
}

FaceHit HeightField::blocking_face(Vec3 from, Vec3 to) const {
    FaceHit hit;
    walk_axis(from, to, true, hit);
    walk_axis(from, to, false, hit);
    return hit;
}

bool HeightField::face_blocks(std::int32_t col, std::int32_t row, float u, float v,
                              Vec3 point) const {
    // The walk can leave the grid and cell() does no range check, so this test must come first.
    if (!in_grid(col, row)) {
        return false;
    }
    const Cell& c = cell(col, row);
    const float y = point.y;
    // A slab blocks when its top is too high to climb and its underside is below the bike's top.
    // For the deck, a bike at y = 0 passes beneath (2.8 is above 1.25), one at y = 2 is blocked,
    // and one at y = 2.8 rides up.
    const auto blocks = [&](float top) {
        return y + field::climb_height < top && top - field::plate_thickness < y + bike_height;
    };
    if (plate_point_solid(col, row, true, point.x, point.z) && blocks(field::tunnel_top)) {
        return true;
    }
    if (c.deck && blocks(field::deck_top)) {
        return true;
    }
    if (plate_point_solid(col, row, false, point.x, point.z) && blocks(field::viaduct_top)) {
        return true;
    }
    // One of u and v is the entry edge, so a ramp running along the move is judged by its height
    // at that edge: its low end can be ridden onto while its high end may block.
    const std::optional<float> ramp = c.slope.height_at(u, v);
    return ramp && blocks(*ramp);
}

}  // namespace sim
