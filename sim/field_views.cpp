// Camera poses for the feature shots: each search scans the field for one kind of feature, mostly
// preferring the one nearest the arena centre, and frames it from a fixed offset that is kept
// inside the walls.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/field.hpp"

namespace sim {

namespace {

using field::CellCoord;
using field::RampSpan;
using field::View;

// A point or direction on the ground plane; height is kept apart and put back by at_height.
struct Flat {
    float x = 0.0f;
    float z = 0.0f;
};

Flat operator+(Flat a, Flat b) {
    return {a.x + b.x, a.z + b.z};
}
Flat operator-(Flat a, Flat b) {
    return {a.x - b.x, a.z - b.z};
}
Flat operator*(float s, Flat a) {
    return {s * a.x, s * a.z};
}

// The perpendicular to the left of d.
Flat perpendicular(Flat d) {
    // Keeps the length of d, so a unit direction times a distance gives an offset in metres.
    return {-d.z, d.x};
}

// Unit direction from a to b, or `fallback` when they coincide.
Flat direction(Flat a, Flat b, Flat fallback) {
    const float dx = b.x - a.x;
    const float dz = b.z - a.z;
    const float len = std::sqrt(dx * dx + dz * dz);
    // Written as a negation so that a NaN length also takes the fallback instead of being divided
    // by.
    if (!(len > 0.0f)) {
        return fallback;
    }
    return {dx / len, dz / len};
}

Flat midpoint(Flat a, Flat b) {
    return {(a.x + b.x) * 0.5f, (a.z + b.z) * 0.5f};
}

float half_size(const HeightField& field) {
    // The grid starts at origin on both axes and is centred on the world's zero point, so the
    // negated origin is the distance from the centre to a wall.
    return -field.origin;
}

float centre_of(const HeightField& field, std::uint32_t index) {
    return (static_cast<float>(index) + 0.5f) * field.cell_size + field.origin;
}

Flat cell_centre(const HeightField& field, std::uint32_t col, std::uint32_t row) {
    return {centre_of(field, col), centre_of(field, row)};
}

// The height in the middle of a cell; a cell without a ramp counts as deck.
float centre_height(const Cell& cell) {
    // An eased half climbs unevenly: halfway along, ease-in has covered a quarter of the height
    // and ease-out three quarters. From 0 to 0.8 m the middle is at 0.2 m for ease-in, 0.6 m for
    // ease-out and 0.4 m for linear.
    const Slope& s = cell.slope;
    if (s.axis == field::axis_none) {
        return field::deck_top;
    }
    if (s.profile == field::profile_ease_in) {
        return s.h0 + (s.h1 - s.h0) / 4.0f;
    }
    if (s.profile == field::profile_ease_out) {
        return s.h1 + (s.h0 - s.h1) / 4.0f;
    }
    return (s.h0 + s.h1) / 2.0f;
}

// Has no bounds check, so callers must keep col and row below field.size.
const Cell& cell_at(const HeightField& field, std::uint32_t col, std::uint32_t row) {
    return field.cells[std::size_t{col} + std::size_t{row} * field.size];
}

// The limit must not be negative, or the two bounds would cross; callers floor it at zero for very
// small arenas.
float clamp_to(float v, float limit) {
    return std::min(limit, std::max(-limit, v));
}

// The preferred eye spot, or the one on the other side when the first comes within `margin` of a
// wall; then kept within `keep` of the walls either way.
Flat eye_inside(Flat preferred, Flat other, float extent, float margin, float keep) {
    // With extent 80, margin 4 and keep 3, a preferred eye at x = 78 lies beyond 76, so the other
    // side is taken. That one is not tested against the margin; it is just clamped to ±77 like any
    // eye.
    Flat eye = preferred;
    if (std::fabs(eye.x) > extent - margin || std::fabs(eye.z) > extent - margin) {
        eye = other;
    }
    const float limit = std::max(extent - keep, 0.0f);
    return {clamp_to(eye.x, limit), clamp_to(eye.z, limit)};
}

Vec3 at_height(Flat p, float y) {
    return {p.x, y, p.z};
}
Flat flat(Vec3 p) {
    return {p.x, p.z};
}

bool has_layer_plate(const Cell& cell, bool tunnel) {
    return tunnel ? cell.tunnel_plate : cell.viaduct_plate;
}

int arm_count(std::uint8_t mask) {
    return ((mask & 1u) != 0) + ((mask & 2u) != 0) + ((mask & 4u) != 0) + ((mask & 8u) != 0);
}

// A high look down from one side, used for viaduct plates and every bend.
View high_frame(Flat point, float plate_height, float extent, bool wide) {
    // The eye stands s to one side and u back, and the fallback mirrors both offsets through the
    // point, so the view keeps its distance and slant from the other side.
    const float s = wide ? 16.0f : 6.0f;
    const float u = wide ? 18.0f : 7.5f;
    const Flat eye =
        eye_inside({point.x + s, point.z - u}, {point.x - s, point.z + u}, extent, 4.0f, 3.0f);
    const float rise = wide ? 30.0f : 12.0f;
    return {at_height(eye, rise + plate_height), at_height(point, plate_height)};
}

// A low look along the tunnel floor.
View tunnel_frame(Flat centre, float extent, bool wide) {
    // The eye backs off equally along x and z and looks diagonally across the tile to a spot 1.5 m
    // past its centre on both axes. Near a wall it is clamped without trying the other side. The
    // heights are world heights, not offsets from the plate.
    const float p = wide ? 9.2f : 8.0f;
    const float limit = std::max(extent - 1.2f, 0.0f);
    const Vec3 eye{clamp_to(centre.x - p, limit), 1.7f, clamp_to(centre.z - p, limit)};
    return {eye, {centre.x + 1.5f, 0.08f, centre.z + 1.5f}};
}

// The score is the squared distance from the arena centre plus any penalties, so lower is better.
// The layer is kept because plate_view frames the two differently.
struct PlateHit {
    float score = 0.0f;
    Flat point;
    bool tunnel = false;
};

enum class PlateKind { straight, tee, cross, bend };

// The qualifying plate tile (or bend point) with the lowest score. Tiles tz then tx, and in each
// the viaduct layer before the tunnel layer, which pays 100000 for being harder to see.
std::optional<PlateHit> search_plates(const HeightField& field, PlateKind kind) {
    if (field.size < 5) {
        return std::nullopt;
    }
    // Whole tiles only; cells left over at the far edges are not searched.
    const std::int32_t tiles = static_cast<std::int32_t>(field.size / 5);
    std::optional<PlateHit> best;
    for (std::int32_t tz = 0; tz < tiles; ++tz) {
        for (std::int32_t tx = 0; tx < tiles; ++tx) {
            // Tile corners at 20 m per tile, which agrees with centre_of as long as cells are 4 m
            // wide.
            const float x0 = static_cast<float>(20 * tx) + field.origin;
            const float z0 = static_cast<float>(20 * tz) + field.origin;
            const Flat centre{x0 + 10.0f, z0 + 10.0f};
            // One cell can speak for the tile: straights and corners both put their plate on the
            // middle cell, while a mouth sets its plate flag in other cells and makes this one a
            // ramp.
            const Cell& middle = field.cell(5 * tx + 2, 5 * tz + 2);
            for (const bool tunnel : {false, true}) {
                if (!has_layer_plate(middle, tunnel)) {
                    continue;
                }
                const std::uint8_t mask = field.layer_arms(tx, tz, tunnel);
                Flat point = centre;
                float score = 0.0f;
                switch (kind) {
                    case PlateKind::straight: {
                        // Masks 5 (1 + 4) and 10 (2 + 8) hold two opposite arms, a road running
                        // straight through the tile.
                        const bool through = mask == 5 || mask == 10;
                        const bool single = arm_count(mask) == 1;
                        if (!through && !single) {
                            // Inside the switch, continue acts on the loop over layers, so a
                            // rejected layer moves on to the next one without being scored.
                            continue;
                        }
                        score = centre.x * centre.x + centre.z * centre.z;
                        if (single) {
                            // A dead end is a last resort, and its penalty outweighs the one for
                            // tunnels: a through tunnel centred at (10, 10) scores 100200, a
                            // single-armed viaduct there 1000200.
                            score += 1000000.0f;
                        }
                        break;
                    }
                    case PlateKind::tee:
                    case PlateKind::cross: {
                        if (arm_count(mask) != (kind == PlateKind::tee ? 3 : 4)) {
                            continue;
                        }
                        score = centre.x * centre.x + centre.z * centre.z;
                        break;
                    }
                    case PlateKind::bend: {
                        if (!field::is_bend_mask(mask)) {
                            continue;
                        }
                        // 45° round the bend on the plate's centre line, radius 10 from the
                        // corner where the two arms meet.
                        constexpr float inset = 7.0710678f;
                        // Each arm picks the side of the tile that the bend's corner lies on. For
                        // arms toward +x and +z the corner is (x0 + 20, z0 + 20), and 10 × cos 45°
                        // = 7.07 puts the point at 12.93 m from the tile's low edges.
                        const bool plus_x = (mask & field::arm_bit(1)) != 0;
                        const bool plus_z = (mask & field::arm_bit(0)) != 0;
                        point = {plus_x ? x0 + 20.0f - inset : x0 + inset,
                                 plus_z ? z0 + 20.0f - inset : z0 + inset};
                        // The computed point must lie in the grid and on solid plate, or the
                        // camera would be aimed at a gap; such a bend is passed over.
                        const auto spot = field.locate(point.x, point.z);
                        if (!spot || !field.plate_point_solid(spot->col, spot->row, tunnel, point.x,
                                                              point.z)) {
                            continue;
                        }
                        score = point.x * point.x + point.z * point.z;
                        break;
                    }
                }
                if (tunnel) {
                    score += 100000.0f;
                }
                // Strictly lower, so on equal scores the tile and layer scanned first win.
                if (!best || score < best->score) {
                    best = PlateHit{score, point, tunnel};
                }
            }
        }
    }
    return best;
}

// Searches for the plate first and then picks a frame by layer. A bend is looked at from above at
// its own plate's height in both layers; straights, tees and crosses in a tunnel get the low frame
// instead.
std::optional<View> plate_view(const HeightField& field, PlateKind kind, bool wide) {
    const auto hit = search_plates(field, kind);
    if (!hit) {
        return std::nullopt;
    }
    const float extent = half_size(field);
    if (kind == PlateKind::bend) {
        return high_frame(hit->point, hit->tunnel ? field::tunnel_top : field::viaduct_top, extent,
                          wide);
    }
    return hit->tunnel ? tunnel_frame(hit->point, extent, wide)
                       : high_frame(hit->point, field::viaduct_top, extent, wide);
}

// The kicker nearest the centre, framed from behind and to one side of its rise.
std::optional<View> kicker_view(const HeightField& field, bool wide) {
    // Starts from the kicker cell nearest the centre; `nearest` has no meaning until a seed is
    // set, so the seed is tested first.
    std::optional<CellCoord> seed;
    float nearest = 0.0f;
    for (std::uint32_t row = 0; row < field.size; ++row) {
        for (std::uint32_t col = 0; col < field.size; ++col) {
            if (!field::is_kicker_cell(cell_at(field, col, row))) {
                continue;
            }
            const Flat c = cell_centre(field, col, row);
            const float d2 = c.x * c.x + c.z * c.z;
            if (!seed || d2 < nearest) {
                seed = CellCoord{col, row};
                nearest = d2;
            }
        }
    }
    if (!seed) {
        return std::nullopt;
    }
    // Grows the seed to the whole kicker, so the frame is built on its full shape. The front()
    // calls below and the division by the count rely on the result holding at least one cell.
    const std::vector<CellCoord> cells = field.flood_kickers({*seed});
    Flat sum;
    float height_sum = 0.0f;
    CellCoord rise = cells.front();
    CellCoord low = cells.front();
    float rise_h = centre_height(cell_at(field, rise.x, rise.z));
    float low_h = rise_h;
    // Gathers the sums for the mean and finds the highest and lowest cells; equal heights keep the
    // earlier cell. A stamped kicker has five cells centred 0.3 m and five 0.9 m above the deck,
    // so its mean height is 0.6 m above it.
    for (const CellCoord& at : cells) {
        const float h = centre_height(cell_at(field, at.x, at.z));
        sum = sum + cell_centre(field, at.x, at.z);
        height_sum += h;
        if (h > rise_h) {
            rise = at;
            rise_h = h;
        }
        if (h < low_h) {
            low = at;
            low_h = h;
        }
    }
    const float n = static_cast<float>(cells.size());
    const Flat mean{sum.x / n, sum.z / n};
    const float mh = height_sum / n;
    // Points uphill from the lowest cell to the highest. If all heights are equal both are the
    // same cell, and +z is used.
    const Flat d = direction(cell_centre(field, low.x, low.z), cell_centre(field, rise.x, rise.z),
                             {0.0f, 1.0f});
    const float back_by = wide ? 18.0f : 8.0f;
    const float aside = wide ? 14.0f : 5.0f;
    // Steps back down the slope from the mean, then to either side of it, which gives eye_inside
    // two spots mirrored across the line of travel.
    const Flat back = mean - back_by * d;
    const Flat eye = eye_inside(back + aside * perpendicular(d), back - aside * perpendicular(d),
                                half_size(field), 4.0f, 3.0f);
    const float rise_by = wide ? 16.0f : 6.5f;
    return View{at_height(eye, mh + rise_by),
                {mean.x + 1.2f * d.x, mh + 0.2f, mean.z + 1.2f * d.z}};
}

// A mouth ramp seen from its low end and one side, looking uphill.
std::optional<View> ramp_view(const HeightField& field, bool wide) {
    // A tunnel ramp is preferred; a viaduct ramp is taken only when the arena has no tunnel ramp
    // that qualifies.
    auto span = field.ramp_span(true);
    if (!span) {
        span = field.ramp_span(false);
    }
    if (!span) {
        return std::nullopt;
    }
    // Uphill in both classes, since ramp_span names its ends by height and not by direction of
    // travel. Stepping back along d therefore puts the eye toward the low end.
    const Flat d = direction(flat(span->bottom), flat(span->top), {1.0f, 0.0f});
    const Flat m = midpoint(flat(span->bottom), flat(span->top));
    const float mh = (span->top.y + span->bottom.y) / 2.0f;
    const float back_by = wide ? 22.0f : 11.0f;
    const float aside = wide ? 16.0f : 6.5f;
    const Flat back = m - back_by * d;
    const Flat eye = eye_inside(back + aside * perpendicular(d), back - aside * perpendicular(d),
                                half_size(field), 4.0f, 3.0f);
    const float rise_by = wide ? 18.0f : 7.0f;
    const Flat target = m + 1.5f * d;
    return View{at_height(eye, mh + rise_by), at_height(target, mh + 0.35f)};
}

}  // namespace

// Finds the largest connected group of ramp cells of one class, with ties going to the one whose
// middle is nearest the arena centre, and returns the centres of its highest and lowest cells.
// Returns nothing when no group has at least eight cells.
std::optional<RampSpan> HeightField::ramp_span(bool tunnel) const {
    const auto in_class = tunnel ? field::is_tunnel_ramp : field::is_viaduct_ramp;
    // Shared by all the groups, so each ramp cell is flooded once and belongs to a single group.
    std::vector<bool> visited(cells.size(), false);
    std::optional<RampSpan> best;
    std::size_t best_cells = 0;
    float best_score = 0.0f;
    std::vector<CellCoord> group;
    for (std::uint32_t row = 0; row < size; ++row) {
        for (std::uint32_t col = 0; col < size; ++col) {
            const std::size_t index = std::size_t{col} + std::size_t{row} * size;
            if (visited[index] || !in_class(cells[index])) {
                continue;
            }
            visited[index] = true;
            group.assign(1, CellCoord{col, row});
            // The group doubles as the queue of the flood. It grows while it is walked, so the
            // loop uses an index and copies x and z out; push_back may move the storage and leave
            // iterators or references dangling.
            for (std::size_t i = 0; i < group.size(); ++i) {
                const std::int64_t x = group[i].x;
                const std::int64_t z = group[i].z;
                // Signed, so that the step left of column 0 is -1 and fails the range test instead
                // of wrapping to a huge index.
                const std::int64_t around[4][2] = {{x + 1, z}, {x - 1, z}, {x, z + 1}, {x, z - 1}};
                for (const auto& n : around) {
                    if (n[0] < 0 || n[1] < 0 || n[0] >= size || n[1] >= size) {
                        continue;
                    }
                    const std::size_t k = static_cast<std::size_t>(n[0] + n[1] * size);
                    if (!visited[k] && in_class(cells[k])) {
                        // Marked when queued, not when reached, so a cell that borders several
                        // queued ones is added once.
                        visited[k] = true;
                        group.push_back(
                            {static_cast<std::uint32_t>(n[0]), static_cast<std::uint32_t>(n[1])});
                    }
                }
            }
            // Stray cells that happen to fall in the class window are not a ramp.
            if (group.size() <= 7) {
                // For scale, a full mouth stamp writes 4 × 3 = 12 ramp cells.
                continue;
            }
            CellCoord top = group.front();
            CellCoord bottom = group.front();
            float top_h = centre_height(cell_at(*this, top.x, top.z));
            float bottom_h = top_h;
            // Strict comparisons keep the first cell among equals, so across a level row the end
            // is the one the flood reached earliest, not the row's middle.
            for (const CellCoord& at : group) {
                const float h = centre_height(cell_at(*this, at.x, at.z));
                if (h > top_h) {
                    top = at;
                    top_h = h;
                }
                if (h < bottom_h) {
                    bottom = at;
                    bottom_h = h;
                }
            }
            const Flat top_c = cell_centre(*this, top.x, top.z);
            const Flat bottom_c = cell_centre(*this, bottom.x, bottom.z);
            const Flat mid = midpoint(top_c, bottom_c);
            const float score = mid.x * mid.x + mid.z * mid.z;
            // Size comes before distance, so a smaller group near the centre does not displace a
            // larger one farther out.
            if (!best || group.size() > best_cells ||
                (group.size() == best_cells && score < best_score)) {
                best = RampSpan{at_height(top_c, top_h), at_height(bottom_c, bottom_h)};
                best_cells = group.size();
                best_score = score;
            }
        }
    }
    return best;
}

// Tries each covered tunnel cell as an eye and looks along the four axis directions, keeping the
// pose with the best score. Covered means tunnel plate below, deck above and no ramp in the cell.
// The first pose found wins ties.
std::optional<View> HeightField::tunnel_view() const {
    const auto covered = [](const Cell& c) {
        return c.tunnel_plate && c.deck && c.slope.axis == field::axis_none;
    };
    static constexpr std::int64_t dirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    std::optional<View> best;
    int best_total = 0;
    // Signed, so that n - 2 goes negative in a tiny grid and the loops don't run. Their bounds
    // leave out the outermost ring of cells as eye positions.
    const std::int64_t n = size;
    for (std::int64_t z = 1; z <= n - 2; ++z) {
        for (std::int64_t x = 1; x <= n - 2; ++x) {
            if (!covered(cells[static_cast<std::size_t>(x + z * n)])) {
                continue;
            }
            for (const auto& d : dirs) {
                int total = 0;
                bool any = false;
                for (std::int64_t k = 1; k <= 14; ++k) {
                    const std::int64_t cx = x + d[0] * k;
                    const std::int64_t cz = z + d[1] * k;
                    if (cx < 0 || cz < 0 || cx >= n || cz >= n) {
                        break;
                    }
                    const Cell& c = cells[static_cast<std::size_t>(cx + cz * n)];
                    // The view ends where the tunnel floor does, so plates beyond a gap add
                    // nothing.
                    if (!c.tunnel_plate) {
                        break;
                    }
                    any = true;
                    // Covered cells earn 3 and cells open to the sky 1, which favours long roofed
                    // stretches: ten covered cells followed by four open ones score 34, and
                    // fourteen covered ones reach the top score of 42.
                    total += covered(c) ? 3 : 0;
                    total += c.deck ? 0 : 1;
                }
                // At least one plate cell must lie ahead, so an eye is not set facing straight
                // into the tunnel's end.
                if (!any || (best && total <= best_total)) {
                    continue;
                }
                const Flat eye = cell_centre(*this, static_cast<std::uint32_t>(x),
                                             static_cast<std::uint32_t>(z));
                // The target is 14 m ahead, not the 14 cells scanned. Rising from 1.15 m to 2.5 m
                // over that distance tilts the view up by about 5°.
                const Flat ahead{eye.x + 14.0f * static_cast<float>(d[0]),
                                 eye.z + 14.0f * static_cast<float>(d[1])};
                best = View{at_height(eye, 1.15f), at_height(ahead, 2.5f)};
                best_total = total;
            }
        }
    }
    return best;
}

// A side-on view of a viaduct ramp: the eye stands 16 m to one side of its middle and looks at a
// spot 8 m further uphill, at the ramp's mean height, so that the deck beyond the top comes into
// the frame.
std::optional<View> HeightField::viaduct_view() const {
    const auto span = ramp_span(false);
    if (!span) {
        return std::nullopt;
    }
    const float extent = half_size(*this);
    const Flat d = direction(flat(span->bottom), flat(span->top), {1.0f, 0.0f});
    const Flat m = midpoint(flat(span->bottom), flat(span->top));
    const Flat eye =
        eye_inside(m + 16.0f * perpendicular(d), m - 16.0f * perpendicular(d), extent, 8.0f, 5.0f);
    const Flat target = m + 8.0f * d;
    return View{at_height(eye, 18.4f), at_height(target, (span->top.y + span->bottom.y) / 2.0f)};
}

std::optional<View> HeightField::down_ramp_view() const {
    const auto span = ramp_span(true);
    if (!span) {
        return std::nullopt;
    }
    const float extent = half_size(*this);
    // Runs downhill here, from top to bottom, the reverse of the other ramp views, so the target
    // below moves on past the foot of the ramp.
    const Flat d = direction(flat(span->top), flat(span->bottom), {1.0f, 0.0f});
    const Flat m = midpoint(flat(span->bottom), flat(span->top));
    // Both candidates also stand 3 m back toward the top, so taking the other side leaves the view
    // facing down the ramp.
    const Flat eye = eye_inside(m + 18.0f * perpendicular(d) - 3.0f * d,
                                m - 18.0f * perpendicular(d) - 3.0f * d, extent, 6.0f, 5.0f);
    const Flat target = flat(span->bottom) + 9.0f * d;
    return View{at_height(eye, 8.0f), at_height(target, 1.15f)};
}

// Each feature kind leads to its own search. The result is empty both for an unknown kind and when
// the arena has no such feature, so callers must handle a missing view either way.
std::optional<View> HeightField::feature_view(std::uint8_t kind, bool wide) const {
    switch (kind) {
        case field::feature_ramp:
            return ramp_view(*this, wide);
        case field::feature_straight:
            return plate_view(*this, PlateKind::straight, wide);
        case field::feature_kicker:
            return kicker_view(*this, wide);
        case field::feature_tee:
            return frame_junction(3, wide);
        case field::feature_cross:
            return frame_junction(4, wide);
        case field::feature_bend:
            return plate_view(*this, PlateKind::bend, wide);
        default:
            return std::nullopt;
    }
}

// The parameter hides the free function arm_count within this method. Counts other than 3 and 4
// are not junctions and give no view.
std::optional<View> HeightField::frame_junction(std::uint8_t arm_count, bool wide) const {
    if (arm_count == 3) {
        return plate_view(*this, PlateKind::tee, wide);
    }
    if (arm_count == 4) {
        return plate_view(*this, PlateKind::cross, wide);
    }
    return std::nullopt;
}

}  // namespace sim
