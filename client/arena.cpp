/*
 * Turns a height field into floor geometry and feeds it to the world over several frames. step
 * compares the arena's key with the job's and, on a change, begin_round hides the old floor and
 * opens a new build. near_pass emits the cells round a fixed focus at once, then far_slice emits
 * the rest in batches; both go through emit_cell, which appends to nine mesh slots. queue_floor
 * cuts each filled slot into chunks paired with a material, and step spawns them from the pending
 * queue. Both passes must see the same focus, or cells would be doubled or lost.
 */
#include "client/arena.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>

#include "engine/hierarchy.hpp"
#include "engine/render_app.hpp"

namespace client::arena {

namespace {

constexpr float plate_drop = 0.4f;  // plates are 0.4 m thick; walls are as high
// Indexed by level: 0 is the tunnel plate, 1 the deck, 2 the viaduct plate. ramp chooses its slot
// with thresholds set around the 3.2 m entry, so a change here has to be carried over there.
constexpr float level_height[3] = {0.0f, 3.2f, 6.4f};
// A bend is the ring between these two radii. clip_outer and cut_inner compare squared distances
// with literals close to 16 * 16 and 4 * 4, so those literals must follow any change to the radii.
constexpr float bend_inner = 4.0f;
constexpr float bend_outer = 16.0f;
constexpr glm::vec3 up{0.0f, 1.0f, 0.0f};

// floor(v) as an i32, saturating, NaN as 0.
std::int32_t floor_i32(float v) {
    // NaN has to be caught first: it fails both range tests below, and casting it to an integer is
    // undefined.
    if (std::isnan(v))
        return 0;
    const float f = std::floor(v);
    if (f <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    // As a float this literal rounds up to 2147483648, so whatever passes the test is at most
    // 2147483520 and fits the cast.
    if (f >= 2147483647.0f)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(f);
}

// Ceiling by way of the floor of the negated value: 2.1 becomes -2.1, floors to -3 and comes back
// as 3.
std::int32_t ceil_i32(float v) {
    return -floor_i32(-v);
}

sim::Cell cell_or_default(const sim::HeightField& field, std::int32_t col, std::int32_t row) {
    if (field.in_grid(col, row))
        return field.cell(col, row);
    // A cell off the grid is treated as having a deck, so emit_cell gives it a deck plate instead
    // of leaving a hole.
    sim::Cell c;
    c.deck = true;
    return c;
}

// A level other than 0 or 1 reads the viaduct flag, so callers must keep to 0, 1 and 2.
bool has_level(const sim::Cell& c, int level) {
    return level == 0 ? c.tunnel_plate : level == 1 ? c.deck : c.viaduct_plate;
}

// A side is open when the neighbour is off the grid or lacks this level's plate.
bool side_open(const sim::HeightField& field, std::int32_t col, std::int32_t row, int level) {
    return !field.in_grid(col, row) || !has_level(field.cell(col, row), level);
}

// Puts two small integers into one float for the second UV set: arms 3 with kind 5 gives 3 * 256 +
// 5 = 773. A float holds whole numbers exactly up to 2^24, so the pair survives as long as the sum
// stays below that.
glm::vec2 packed(const sim::PaintUv& p) {
    return {static_cast<float>(static_cast<std::uint32_t>(p.arms) * 256u + p.kind), p.run};
}

// Takes a and b on the top edge of a plate and hangs the wall down from them by the plate
// thickness. Two glow strips follow the same edge: the wide one is lifted 0.02 and the narrow one
// 0.045, so the narrow strip lies above the wide one and the two do not share a plane with each
// other or with the plate.
void push_wall(FloorMeshes& slots, glm::vec3 a, glm::vec3 b, glm::vec3 normal) {
    const glm::vec3 drop{0.0f, plate_drop, 0.0f};
    slots[6].push_quad({a - drop, b - drop, b, a}, normal, 0.0f);
    slots[7].push_glow(a, b, 0.1f, 0.045f);
    slots[8].push_glow(a, b, 0.22f, 0.02f);
}

// Grid position of a cell together with its world rectangle; x1 and z1 are the far edges, one cell
// size beyond x0 and z0.
struct CellFrame {
    std::int32_t col;
    std::int32_t row;
    float x0, z0, x1, z1;
};

// Step in columns and rows to the neighbour across an edge, with the outward normal of the wall
// that may stand there.
struct Side {
    std::int32_t dc;
    std::int32_t dr;
    glm::vec3 normal;
};

// Underside and the four sides of a square plate of `level` at height h.
void plate_sides(const sim::HeightField& field, const CellFrame& f, int level, float h,
                 FloorMeshes& slots) {
    const float hb = h - plate_drop;
    // The corners run in the opposite order to those of the top face in square_plate, because this
    // face looks down.
    slots[5].push_quad({glm::vec3{f.x0, hb, f.z0}, glm::vec3{f.x0, hb, f.z1},
                        glm::vec3{f.x1, hb, f.z1}, glm::vec3{f.x1, hb, f.z0}},
                       -up, 0.0f);
    struct Edge {
        Side side;
        glm::vec3 a;
        glm::vec3 b;
    };
    const std::array<Edge, 4> edges = {
        Edge{{1, 0, {1, 0, 0}}, {f.x1, h, f.z0}, {f.x1, h, f.z1}},
        Edge{{-1, 0, {-1, 0, 0}}, {f.x0, h, f.z1}, {f.x0, h, f.z0}},
        Edge{{0, 1, {0, 0, 1}}, {f.x0, h, f.z1}, {f.x1, h, f.z1}},
        Edge{{0, -1, {0, 0, -1}}, {f.x1, h, f.z0}, {f.x0, h, f.z0}},
    };
    // Where the neighbour carries the same level the two plates meet, so a wall there would stand
    // inside the floor; walls are left for the open rim.
    for (const Edge& e : edges)
        if (side_open(field, f.col + e.side.dc, f.row + e.side.dr, level))
            push_wall(slots, e.a, e.b, e.side.normal);
}

// Draws an unclipped tunnel or viaduct plate; the deck does not come through here. Each corner
// takes its own UV from the road paint, and a corner without paint falls back to a 0 to 4 square.
void square_plate(const sim::HeightField& field, const CellFrame& f, int level,
                  FloorMeshes& slots) {
    const float h = level_height[level];
    const auto lvl = static_cast<std::uint8_t>(level);
    const std::array<glm::vec2, 4> fractions = {glm::vec2{0, 0}, glm::vec2{1, 0}, glm::vec2{1, 1},
                                                glm::vec2{0, 1}};
    const std::array<glm::vec2, 4> fallback = {glm::vec2{0, 0}, glm::vec2{4, 0}, glm::vec2{4, 4},
                                               glm::vec2{0, 4}};
    std::array<glm::vec2, 4> uvs{};
    sim::PaintUv last;
    for (std::size_t k = 0; k < 4; ++k) {
        last = field.road_uv(f.col, f.row, lvl, fractions[k].x, fractions[k].y);
        uvs[k] = last.kind == 0 ? fallback[k] : glm::vec2{last.uv[0], last.uv[1]};
    }
    // The second UV set is constant over the quad and comes from the last corner sampled, at
    // fractions (0, 1). Without paint its first part is 1, which in the form made by packed means
    // arms 0 and kind 1.
    const glm::vec2 uv1v = last.kind == 0 ? glm::vec2{1.0f, 20.0f} : packed(last);
    slots[level == 0 ? 0 : 2].push_marked({glm::vec3{f.x0, h, f.z0}, glm::vec3{f.x1, h, f.z0},
                                           glm::vec3{f.x1, h, f.z1}, glm::vec3{f.x0, h, f.z1}},
                                          up, uvs, uv1v);
    plate_sides(field, f, level, h, slots);
}

float dist2(glm::vec2 a, glm::vec2 b) {
    const glm::vec2 d = a - b;
    return d.x * d.x + d.y * d.y;
}

// The cell square clipped to the disc of radius 16 (the outer boundary a chord).
std::vector<glm::vec2> clip_outer(const std::array<glm::vec2, 4>& square, glm::vec2 c) {
    // The limit is a little over 16 squared, so a corner lying exactly on the circle still counts
    // as inside despite rounding.
    const auto inside = [&](glm::vec2 p) { return dist2(p, c) <= 256.001f; };
    std::vector<glm::vec2> out;
    for (std::size_t k = 0; k < 4; ++k) {
        const glm::vec2 cur = square[k];
        const glm::vec2 next = square[(k + 1) % 4];
        const bool ci = inside(cur);
        const bool ni = inside(next);
        // Walks the edges and emits what each contributes at its far end: an edge staying inside
        // gives its end point, one leaving gives the crossing, one entering gives the crossing and
        // then its end point.
        if (ci && ni) {
            out.push_back(next);
        } else if (ci) {
            const std::vector<glm::vec2> hits = circle_hits(cur, next, c, bend_outer);
            if (!hits.empty())
                out.push_back(hits.front());
        } else if (ni) {
            const std::vector<glm::vec2> hits = circle_hits(cur, next, c, bend_outer);
            if (!hits.empty())
                out.push_back(hits.front());
            out.push_back(next);
        } else {
            // Both ends can lie outside while the middle of the edge dips into the disc, so both
            // crossings are kept. Without this case, a cell that the circle enters and leaves
            // through one side would lose that part.
            for (const glm::vec2 hit : circle_hits(cur, next, c, bend_outer))
                out.push_back(hit);
        }
    }
    return dedup_poly(out);
}

// Brings an angle into the range above -pi up to and including pi, so that a difference of two
// atan2 results means the shorter way round. From 3.0 to -3.0 the raw difference is -6.0, which
// becomes about 0.28.
float wrap_angle(float a) {
    constexpr float pi = std::numbers::pi_v<float>;
    while (a > pi)
        a -= 2.0f * pi;
    while (a <= -pi)
        a += 2.0f * pi;
    return a;
}

// The polygon with the disc of radius 4 taken out, the cut following the circle.
std::vector<glm::vec2> cut_inner(std::vector<glm::vec2> pts, glm::vec2 c) {
    // The limit is slightly under 4 squared, so points on the circle count as outside and are
    // kept.
    const auto outside = [&](glm::vec2 p) { return dist2(p, c) >= 15.98f; };
    const std::size_t n = pts.size();
    if (n < 3)
        return pts;
    const auto first_out = std::find_if(pts.begin(), pts.end(), outside);
    if (std::all_of(pts.begin(), pts.end(), outside))
        return pts;
    if (first_out == pts.end())
        return {};
    // Starting from an outside point means that a run of inside points cannot straddle the start
    // of the list; each run is then met at the edge that goes into the disc.
    std::rotate(pts.begin(), first_out, pts.end());
    // Gives the first crossing of the edge with the inner circle, or the edge's end point when
    // rounding leaves no crossing, so the outline stays connected.
    const auto first_hit = [&](glm::vec2 a, glm::vec2 b) {
        const std::vector<glm::vec2> hits = circle_hits(a, b, c, bend_inner);
        return hits.empty() ? b : hits.front();
    };
    std::vector<glm::vec2> out;
    std::size_t i = 0;
    std::size_t edges = 0;
    // An upper bound on edges visited, shared by the outer and inner loops, so that inconsistent
    // inside and outside tests cannot make the walk run forever.
    const std::size_t max_edges = n + 4;
    while (i < n && edges < max_edges) {
        const glm::vec2 cur = pts[i];
        const glm::vec2 next = pts[(i + 1) % n];
        ++edges;
        if (outside(cur))
            out.push_back(cur);
        if (outside(cur) && !outside(next)) {
            const glm::vec2 exit = first_hit(cur, next);
            out.push_back(exit);
            std::size_t j = i + 1;
            // Skips the points inside the disc until edge j to j + 1 leads out again. Indices wrap
            // with the modulo, since the way out may be the closing edge back to point 0.
            while (edges < max_edges && !(!outside(pts[j % n]) && outside(pts[(j + 1) % n]))) {
                ++j;
                ++edges;
            }
            ++edges;
            const glm::vec2 entry = first_hit(pts[j % n], pts[(j + 1) % n]);
            const float a0 = std::atan2(exit.y - c.y, exit.x - c.x);
            const float a1 = std::atan2(entry.y - c.y, entry.x - c.x);
            const float delta = wrap_angle(a1 - a0);
            // One arc step covers at most 0.35 rad until the cap of 12 is reached. A quarter
            // circle of 1.571 rad gives 4.49, rounded up to 5 steps, hence 4 points between the
            // two crossings. The minimum of 1 keeps the division below valid when the crossings
            // coincide.
            const std::int32_t steps = std::clamp(ceil_i32(std::fabs(delta) / 0.35f), 1, 12);
            for (std::int32_t k = 1; k < steps; ++k) {
                const float a = a0 + static_cast<float>(k) * delta / static_cast<float>(steps);
                out.push_back(c + bend_inner * glm::vec2{std::cos(a), std::sin(a)});
            }
            out.push_back(entry);
            // Resumes at the first outside point after the disc. If j + 1 equals n the loop ends,
            // and point 0 is not repeated because it was added at the start.
            i = j + 1;
        } else if (!outside(cur) && outside(next)) {
            out.push_back(first_hit(cur, next));
            ++i;
        } else {
            ++i;
        }
    }
    return dedup_poly(out);
}

// Builds the part of a plate that lies within a bend's ring: the cell square is clipped to the
// outer disc, the inner disc is cut out, and the resulting polygon becomes a top, an underside and
// walls. In the 2D points, y stands for world z.
void bend_plate(const sim::HeightField& field, const CellFrame& f, int level,
                const sim::PaintUv& centre, FloorMeshes& slots) {
    const float h = level_height[level];
    const float tile = static_cast<float>(sim::field::tile_cells) * field.cell_size;
    // Integer division finds the paint tile holding the cell, and the bend's centre is one of that
    // tile's corners. Bit 2 of arms moves it to the far x side and bit 1 to the far z side, so
    // arms 3 gives the corner far in both.
    const glm::vec2 corner{
        field.origin + tile * static_cast<float>(f.col / sim::field::tile_cells),
        field.origin + tile * static_cast<float>(f.row / sim::field::tile_cells)};
    const glm::vec2 c = corner + glm::vec2{(centre.arms & 2) != 0 ? tile : 0.0f,
                                           (centre.arms & 1) != 0 ? tile : 0.0f};
    const std::vector<glm::vec2> poly =
        cut_inner(clip_outer({glm::vec2{f.x0, f.z0}, glm::vec2{f.x1, f.z0}, glm::vec2{f.x1, f.z1},
                              glm::vec2{f.x0, f.z1}},
                             c),
                  c);
    // The cell lies wholly beyond the outer circle or within the inner one, so there is nothing to
    // draw.
    if (poly.size() < 3)
        return;
    MeshBuilder& top = slots[level == 0 ? 0 : 2];
    MeshBuilder& under = slots[5];
    const auto lvl = static_cast<std::uint8_t>(level);
    // Every vertex carries the arms and run sampled at the cell centre, so the marking data does
    // not change across the cell.
    const glm::vec2 uv1v{static_cast<float>(static_cast<std::uint32_t>(centre.arms) * 256u + 5u),
                         centre.run};
    const float size = f.x1 - f.x0;
    // Cut points can land a hair outside the cell through rounding, hence the clamp. A sample
    // without paint borrows the UV of the cell centre.
    const auto uv_at = [&](glm::vec2 p) {
        const sim::PaintUv at =
            field.road_uv(f.col, f.row, lvl, std::clamp((p.x - f.x0) / size, 0.0f, 1.0f),
                          std::clamp((p.y - f.z0) / size, 0.0f, 1.0f));
        const sim::PaintUv& use = at.kind == 0 ? centre : at;
        return glm::vec2{use.uv[0], use.uv[1]};
    };
    const float hb = h - plate_drop;
    for (const std::array<glm::vec2, 3>& t : triangulate_polygon(poly)) {
        // Vertices are not shared between triangles. Positions, normals and both UV sets must grow
        // together here, because finish drops the whole second set if its length differs from that
        // of the positions.
        auto base = static_cast<std::uint32_t>(top.positions.size());
        for (const glm::vec2 p : t) {
            top.positions.push_back({p.x, h, p.y});
            top.normals.push_back(up);
            top.uv0.push_back(uv_at(p));
            top.uv1.push_back(uv1v);
        }
        top.indices.insert(top.indices.end(), {base, base + 1, base + 2});
        base = static_cast<std::uint32_t>(under.positions.size());
        // Swapping the last two points reverses the winding for the downward face. The UV follows
        // the height-based mapping that push_quad uses for a scale of 0.
        for (const glm::vec2 p : {t[0], t[2], t[1]}) {
            under.positions.push_back({p.x, hb, p.y});
            under.normals.push_back(-up);
            under.uv0.push_back({0.0f, hb * 0.125f});
        }
        under.indices.insert(under.indices.end(), {base, base + 1, base + 2});
    }
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const glm::vec2 a = poly[(i + poly.size() - 1) % poly.size()];
        const glm::vec2 b = poly[i];
        // Edges shorter than 4 cm (0.04 squared is 0.0016) get no wall.
        if (dist2(a, b) < 0.0016f)
            continue;
        const float ra = std::sqrt(dist2(a, c));
        const float rb = std::sqrt(dist2(b, c));
        const glm::vec2 mid = (a + b) * 0.5f;
        std::optional<glm::vec3> normal;
        // An edge with both ends on the inner circle is part of the cut, and its wall faces the
        // centre; on the outer circle the wall faces away. The normals are left unnormalised
        // because push_quad scales them.
        if (std::fabs(ra - bend_inner) <= 0.12f && std::fabs(rb - bend_inner) <= 0.12f) {
            normal = glm::vec3{c.x - mid.x, 0.0f, c.y - mid.y};
        } else if (std::fabs(ra - bend_outer) <= 0.12f && std::fabs(rb - bend_outer) <= 0.12f) {
            normal = glm::vec3{mid.x - c.x, 0.0f, mid.y - c.y};
        } else {
            // Any other edge should lie along a border of the cell. It gets a wall under the same
            // open-neighbour rule as a square plate, which keeps seams between neighbouring cells
            // free of walls.
            const auto near = [](float v, float edge) { return std::fabs(v - edge) <= 0.03f; };
            std::optional<Side> side;
            if (near(a.x, f.x0) && near(b.x, f.x0))
                side = Side{-1, 0, {-1, 0, 0}};
            else if (near(a.x, f.x1) && near(b.x, f.x1))
                side = Side{1, 0, {1, 0, 0}};
            else if (near(a.y, f.z0) && near(b.y, f.z0))
                side = Side{0, -1, {0, 0, -1}};
            else if (near(a.y, f.z1) && near(b.y, f.z1))
                side = Side{0, 1, {0, 0, 1}};
            if (side && side_open(field, f.col + side->dc, f.row + side->dr, level))
                normal = side->normal;
        }
        if (normal)
            push_wall(slots, {a.x, h, a.y}, {b.x, h, b.y}, *normal);
    }
}

// Builds a sloping cell from strips along its axis, each with a top, an underside lowered by the
// plate thickness, and walls where needed.
void ramp(const sim::HeightField& field, const CellFrame& f, const sim::Slope& slope,
          FloorMeshes& slots) {
    const bool along_x = slope.axis == sim::field::axis_x;
    // A slope that starts near deck height or above and climbs past 3.6 goes to slot 4, the others
    // to slot 3. For example 3.2 to 6.4 uses slot 4, while 0 to 3.2 uses slot 3 because its lower
    // end is below 3.15.
    MeshBuilder& top =
        slots[std::min(slope.h0, slope.h1) >= 3.15f && std::max(slope.h0, slope.h1) > 3.6f ? 4 : 3];
    // A linear profile is flat and needs one quad; other profiles are approximated by four strips,
    // at t = 0, 0.25, 0.5, 0.75 and 1.
    const int segs = slope.profile == sim::field::profile_linear ? 1 : 4;
    const float size = f.x1 - f.x0;
    const glm::vec3 drop{0.0f, plate_drop, 0.0f};
    for (int i = 0; i < segs; ++i) {
        const float t0 = static_cast<float>(i) / static_cast<float>(segs);
        const float t1 = static_cast<float>(i + 1) / static_cast<float>(segs);
        const auto height = [&](float t, float fallback) {
            const std::optional<float> y =
                along_x ? slope.height_at(t, 0.5f) : slope.height_at(0.5f, t);
            return y.value_or(fallback);
        };
        const float y0 = height(t0, slope.h0);
        const float y1 = height(t1, slope.h1);
        // The normal is taken halfway along the strip and used for all four corners, so each strip
        // is shaded flat.
        const float tm = (t0 + t1) * 0.5f;
        const sim::Vec3 n = along_x ? slope.normal_at(field.cell_size, tm, 0.5f)
                                    : slope.normal_at(field.cell_size, 0.5f, tm);
        const glm::vec3 normal{n.x, n.y, n.z};
        std::array<glm::vec3, 4> c{};
        std::array<glm::vec2, 4> fr{};
        if (along_x) {
            c = {glm::vec3{f.x0 + size * t0, y0, f.z0}, glm::vec3{f.x0 + size * t1, y1, f.z0},
                 glm::vec3{f.x0 + size * t1, y1, f.z1}, glm::vec3{f.x0 + size * t0, y0, f.z1}};
            fr = {glm::vec2{t0, 0}, glm::vec2{t1, 0}, glm::vec2{t1, 1}, glm::vec2{t0, 1}};
        } else {
            c = {glm::vec3{f.x0, y0, f.z0 + size * t0}, glm::vec3{f.x1, y0, f.z0 + size * t0},
                 glm::vec3{f.x1, y1, f.z0 + size * t1}, glm::vec3{f.x0, y1, f.z0 + size * t1}};
            fr = {glm::vec2{0, t0}, glm::vec2{1, t0}, glm::vec2{1, t1}, glm::vec2{0, t1}};
        }
        std::array<glm::vec2, 4> uvs{};
        sim::PaintUv last;
        for (std::size_t k = 0; k < 4; ++k) {
            last = field.slope_uv(f.col, f.row, fr[k].x, fr[k].y);
            uvs[k] = {last.uv[0], last.uv[1]};
        }
        top.push_marked(c, normal, uvs, packed(last));
        slots[5].push_quad({c[0] - drop, c[3] - drop, c[2] - drop, c[1] - drop}, -normal, 0.0f);

        struct Candidate {
            bool use;
            glm::vec3 a;
            glm::vec3 b;
            Side side;
        };
        // The two long sides belong to every strip, but the end edges exist only on the first and
        // last strip; elsewhere they would put a wall across the slope.
        const bool first = i == 0;
        const bool last_seg = i == segs - 1;
        std::array<Candidate, 4> sides{};
        if (along_x) {
            sides = {Candidate{true, c[0], c[1], {0, -1, {0, 0, -1}}},
                     Candidate{true, c[3], c[2], {0, 1, {0, 0, 1}}},
                     Candidate{first, c[0], c[3], {-1, 0, {-1, 0, 0}}},
                     Candidate{last_seg, c[1], c[2], {1, 0, {1, 0, 0}}}};
        } else {
            sides = {Candidate{first, c[0], c[1], {0, -1, {0, 0, -1}}},
                     Candidate{last_seg, c[3], c[2], {0, 1, {0, 0, 1}}},
                     Candidate{true, c[0], c[3], {-1, 0, {-1, 0, 0}}},
                     Candidate{true, c[1], c[2], {1, 0, {1, 0, 0}}}};
        }
        for (const Candidate& s : sides) {
            // Passes the edge's own end heights, since on a slope they differ, and skips edges
            // that the field reports as flush with the neighbour.
            if (!s.use || field.edge_flush(f.col, f.row, s.side.dc, s.side.dr, s.a.y, s.b.y))
                continue;
            push_wall(slots, s.a, s.b, s.side.normal);
        }
    }
}

}  // namespace

// ---- MeshBuilder ----

void MeshBuilder::push_quad(const std::array<glm::vec3, 4>& corners, glm::vec3 normal,
                            float uv_scale) {
    const auto base = static_cast<std::uint32_t>(positions.size());
    const float len2 = glm::dot(normal, normal);
    // A normal too short to divide by becomes straight up, which keeps NaN out of the mesh.
    const glm::vec3 n = len2 < 1e-8f ? up : normal / std::sqrt(len2);
    for (const glm::vec3& c : corners) {
        positions.push_back(c);
        normals.push_back(n);
        // A positive scale maps the quad by world x and z, so the pattern runs on from cell to
        // cell. A scale of 0 uses height alone, which suits walls and undersides.
        uv0.push_back(uv_scale > 0.0f ? glm::vec2{c.x / uv_scale, c.z / uv_scale}
                                      : glm::vec2{0.0f, c.y * 0.125f});
    }
    indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

// Adds a quad with caller-supplied UVs. A slot filled this way must not also receive plain
// push_quad calls: these add no second UV, the lengths would differ, and finish would discard the
// second set for the whole slot.
void MeshBuilder::push_marked(const std::array<glm::vec3, 4>& corners, glm::vec3 normal,
                              const std::array<glm::vec2, 4>& uv0s, glm::vec2 uv1v) {
    const std::size_t first = uv0.size();
    // The UVs written by this call are placeholders, overwritten from index first on the next
    // line.
    push_quad(corners, normal, 1.0f);
    std::copy(uv0s.begin(), uv0s.end(), uv0.begin() + static_cast<std::ptrdiff_t>(first));
    uv1.insert(uv1.end(), 4, uv1v);
}

void MeshBuilder::push_glow(glm::vec3 a, glm::vec3 b, float half_width, float lift) {
    const glm::vec3 lifted{0.0f, lift, 0.0f};
    const glm::vec3 pa = a + lifted;
    const glm::vec3 pb = b + lifted;
    const glm::vec3 d = pb - pa;
    const glm::vec3 across{-d.z, 0.0f, d.x};
    const float len = std::sqrt(glm::dot(across, across));
    const float inv = 1.0f / len;
    // The strip widens sideways in the horizontal plane, so an edge with no horizontal extent has
    // no direction to widen in. Its inverse length is infinite, v stays zero and the strip is
    // dropped.
    const glm::vec3 v = std::isfinite(inv) ? across * (inv * half_width) : glm::vec3{0.0f};
    if (glm::dot(v, v) < 1e-8f)
        return;
    // Counter-clockwise seen from above whichever way a→b runs: (−d.z, d.x) lies to the left.
    push_quad({pa - v, pa + v, pb + v, pb - v}, up, 8.0f);
}

// Moves the arrays out, so the builder is spent afterwards and must be replaced before it is
// filled again.
engine::Mesh MeshBuilder::finish() && {
    engine::Mesh m;
    m.topology = engine::Topology::triangle_list;
    const bool second = !uv1.empty() && uv1.size() == positions.size();
    m.positions = std::move(positions);
    m.normals = std::move(normals);
    m.uvs = std::move(uv0);
    if (second)
        m.uvs1 = std::move(uv1);
    m.indices = engine::Indices32(std::move(indices));
    return m;
}

// ---- cells ----

void emit_cell(const sim::HeightField& field, std::uint32_t col, std::uint32_t row,
               FloorMeshes& slots) {
    // Clamping before the cast keeps huge unsigned values from turning into negative grid
    // positions.
    const auto c = static_cast<std::int32_t>(std::min<std::uint32_t>(col, INT32_MAX));
    const auto r = static_cast<std::int32_t>(std::min<std::uint32_t>(row, INT32_MAX));
    const sim::Cell cell = cell_or_default(field, c, r);
    const float x0 = field.origin + field.cell_size * static_cast<float>(col);
    const float z0 = field.origin + field.cell_size * static_cast<float>(row);
    const CellFrame f{c, r, x0, z0, x0 + field.cell_size, z0 + field.cell_size};
    for (int level = 0; level < 3; ++level) {
        if (!has_level(cell, level))
            continue;
        // The deck always uses the plain slot and skips the road paint that the other two levels
        // look up.
        if (level == 1) {
            const float h = level_height[1];
            slots[1].push_quad({glm::vec3{f.x0, h, f.z0}, glm::vec3{f.x1, h, f.z0},
                                glm::vec3{f.x1, h, f.z1}, glm::vec3{f.x0, h, f.z1}},
                               up, 8.0f);
            plate_sides(field, f, 1, h, slots);
            continue;
        }
        const sim::PaintUv centre =
            field.road_uv(c, r, static_cast<std::uint8_t>(level), 0.5f, 0.5f);
        if (centre.kind == sim::field::paint_bend && sim::field::is_bend_mask(centre.arms))
            bend_plate(field, f, level, centre, slots);
        else
            square_plate(field, f, level, slots);
    }
    // A slope is added on top of whatever plates the cell has, not in place of them.
    if (cell.slope.axis == sim::field::axis_x || cell.slope.axis == sim::field::axis_z)
        ramp(field, f, cell.slope, slots);
}

// Drops a point lying within 1 mm of the last one kept (0.001 squared is 1e-6), then also the last
// point if it repeats the first. Only neighbours are compared, so an outline that returns to an
// earlier point keeps it.
std::vector<glm::vec2> dedup_poly(const std::vector<glm::vec2>& points) {
    std::vector<glm::vec2> out;
    for (const glm::vec2 p : points)
        if (out.empty() || dist2(p, out.back()) >= 1e-6f)
            out.push_back(p);
    if (out.size() > 1 && dist2(out.back(), out.front()) < 1e-6f)
        out.pop_back();
    return out;
}

// Solves for t in p0 + t * d on the circle and keeps the roots from 0 to 1, end points included.
// From (2, 0) to (6, 0) with radius 4 about the origin, the roots are -1.5 and 0.5, leaving the
// single hit (4, 0). A tangent gives the same point twice.
std::vector<glm::vec2> circle_hits(glm::vec2 p0, glm::vec2 p1, glm::vec2 centre, float radius) {
    const glm::vec2 d = p1 - p0;
    const float m = glm::dot(d, d);
    if (m < 1e-8f)
        return {};
    const glm::vec2 f = p0 - centre;
    const float b = 2.0f * glm::dot(d, f);
    const float disc = b * b - 4.0f * m * (glm::dot(f, f) - radius * radius);
    if (disc < 0.0f)
        return {};
    const float root = std::sqrt(disc);
    std::vector<glm::vec2> out;
    for (const float t : {(-b - root) / (2.0f * m), (-b + root) / (2.0f * m)})
        if (t >= 0.0f && t <= 1.0f)
            out.push_back(p0 + t * d);
    return out;  // already ordered: the first root is the smaller
}

// Clips ears one at a time, since the inner arc makes bend polygons concave and a plain fan would
// cover the hole. Fewer than three points give no triangles.
std::vector<std::array<glm::vec2, 3>> triangulate_polygon(std::vector<glm::vec2> points) {
    std::vector<std::array<glm::vec2, 3>> tris;
    if (points.size() < 3)
        return tris;
    float area = 0.0f;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const glm::vec2 a = points[i];
        const glm::vec2 b = points[(i + 1) % points.size()];
        area += a.x * b.y - b.x * a.y;
    }
    // The signed area fixes the turning direction, so that a positive cross product below always
    // means a convex corner.
    if (area * 0.5f < 0.0f)
        std::reverse(points.begin(), points.end());
    const auto cross = [](glm::vec2 a, glm::vec2 b, glm::vec2 c) {
        return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    };
    std::vector<std::size_t> rest(points.size());
    for (std::size_t i = 0; i < rest.size(); ++i)
        rest[i] = i;
    int clipped = 0;
    // Stops at three points, at the cap of 96 ears, or when a full pass finds none.
    while (rest.size() > 3 && clipped < 96) {
        bool found = false;
        for (std::size_t j = 0; j < rest.size(); ++j) {
            const std::size_t k = rest.size();
            const glm::vec2 a = points[rest[(j + k - 1) % k]];
            const glm::vec2 b = points[rest[j]];
            const glm::vec2 c = points[rest[(j + 1) % k]];
            if (cross(a, b, c) <= 1e-6f)
                continue;
            bool blocked = false;
            for (std::size_t q = 0; q < k && !blocked; ++q) {
                if (q == j || q == (j + k - 1) % k || q == (j + 1) % k)
                    continue;
                const glm::vec2 p = points[rest[q]];
                // A point blocks the ear only if it is clearly inside; one on an edge, within the
                // tolerance, does not, or nearly straight outlines could stall the clipping.
                blocked =
                    cross(a, b, p) > 1e-4f && cross(b, c, p) > 1e-4f && cross(c, a, p) > 1e-4f;
            }
            if (blocked)
                continue;
            tris.push_back({a, b, c});
            rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(j));
            ++clipped;
            found = true;
            break;
        }
        if (!found)
            break;
    }
    // Normally this emits the final triangle. If the clipping stopped early, it fans the remaining
    // points so that the area is still filled.
    for (std::size_t k = 2; k < rest.size(); ++k)
        tris.push_back({points[rest[0]], points[rest[k - 1]], points[rest[k]]});
    std::erase_if(tris, [&](const std::array<glm::vec2, 3>& t) {
        // Removes slivers, measured by twice their area. Writing the test as a negated comparison
        // also removes triangles with NaN coordinates.
        return !(std::fabs(cross(t[0], t[1], t[2])) > 1e-4f);
    });
    return tris;
}

// ---- chunks ----

std::vector<engine::Mesh> chunk_floor(const engine::Mesh& mesh) {
    // Splits a mesh into square chunks by the first vertex of each triangle. Vertices are copied
    // per triangle, so a chunk does not depend on the source mesh. A mesh without positions or
    // indices gives no chunks.
    std::vector<engine::Mesh> out;
    if (mesh.positions.empty() || std::holds_alternative<std::monostate>(mesh.indices))
        return out;
    std::vector<std::uint32_t> idx;
    if (const auto* i16 = std::get_if<engine::Indices16>(&mesh.indices))
        idx.assign(i16->begin(), i16->end());
    else
        idx = std::get<engine::Indices32>(mesh.indices);
    const bool second = !mesh.uvs1.empty();
    struct Chunk {
        engine::Mesh mesh;
        std::vector<std::uint32_t> indices;
    };
    std::map<std::pair<std::int32_t, std::int32_t>, Chunk> chunks;
    const std::size_t n = mesh.positions.size();
    for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
        // A bad first index leaves no position to bin by, so the triangle is skipped; a bad second
        // or third index is replaced with defaults further down.
        if (idx[t] >= n)
            continue;
        const glm::vec3 p0 = mesh.positions[idx[t]];
        // Flooring rather than truncating keeps the squares equal around zero: x = -1 falls in
        // square -1, not in square 0.
        Chunk& ch = chunks[{floor_i32(p0.x / chunk_size), floor_i32(p0.z / chunk_size)}];
        const auto base = static_cast<std::uint32_t>(ch.mesh.positions.size());
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t v = idx[t + k];
            ch.mesh.positions.push_back(v < n ? mesh.positions[v] : glm::vec3{0.0f});
            ch.mesh.normals.push_back(v < mesh.normals.size() ? mesh.normals[v] : up);
            ch.mesh.uvs.push_back(v < mesh.uvs.size() ? mesh.uvs[v] : glm::vec2{0.0f});
            if (second)
                ch.mesh.uvs1.push_back(v < mesh.uvs1.size() ? mesh.uvs1[v] : glm::vec2{0.0f});
        }
        ch.indices.insert(ch.indices.end(), {base, base + 1, base + 2});
    }
    for (auto& [key, ch] : chunks) {
        if (ch.indices.empty())
            continue;
        ch.mesh.indices = engine::Indices32(std::move(ch.indices));
        out.push_back(std::move(ch.mesh));
    }
    return out;
}

// ---- the driver ----

SlotMat slot_material(const FloorMats& mats, std::size_t slot) {
    // The slots filled with a second UV set, 0, 2, 3 and 4, take the road materials; the others
    // take the plain ones. Changing which slot emit_cell writes to means changing this table too.
    switch (slot) {
        case 0:
            return mats.road[0];
        case 1:
            return mats.plain[0];
        case 2:
            return mats.road[1];
        case 3:
            return mats.road[2];
        case 4:
            return mats.road[3];
        case 5:
            return mats.plain[1];
        case 6:
            return mats.plain[2];
        case 7:
            return mats.plain[3];
        default:
            return mats.plain[4];
    }
}

ArenaKey key_of(const sim::Arena& arena) {
    std::uint32_t bits = 0;
    static_assert(sizeof(bits) == sizeof(arena.extent));
    // Compares the extent by its bits, so a NaN extent equals itself and does not start a new
    // round every frame.
    std::memcpy(&bits, &arena.extent, sizeof(bits));
    return {arena.seed, bits};
}

glm::vec3 rebuild_focus(const ArenaInput& in) {
    glm::vec3 focus = in.first_bike.value_or(glm::vec3{0.0f});
    // For this demo kind the focus is what the camera looks at, so the ground in view is built
    // first. When no view is found, the bike position or the origin stands.
    if (in.demo.kind == launch::kind_mark_shot && in.arena && in.arena->field) {
        if (const std::optional<sim::field::View> view =
                in.arena->field->feature_view(in.demo.arg, in.demo.wide))
            focus = {view->target.x, view->target.y, view->target.z};
    }
    return focus;
}

namespace {

// Measures from the cell centre, and a cell exactly at the radius counts as near. near_pass takes
// the cells where this is false and far_slice those where it is true, so with one focus each grid
// cell is emitted once.
bool beyond_near(const sim::HeightField& field, std::uint32_t col, std::uint32_t row,
                 glm::vec3 focus) {
    const float cx = field.origin + (static_cast<float>(col) + 0.5f) * field.cell_size;
    const float cz = field.origin + (static_cast<float>(row) + 0.5f) * field.cell_size;
    const float dx = cx - focus.x;
    const float dz = cz - focus.z;
    return dx * dx + dz * dz > near_radius * near_radius;
}

std::uint32_t cells_of(const sim::HeightField& field) {
    // The product is formed in 64 bits and capped: a size of 65536 would give 2^32, which wraps to
    // 0 in 32 bits.
    const std::uint64_t n = static_cast<std::uint64_t>(field.size) * field.size;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX));
}

// The box a chunk is culled and sorted with: its 128 m square widened by two cells (a
// triangle binned by its first vertex reaches at most one cell past it) and the height its
// geometry spans, so every slot of one square sorts by the same horizontal centre. The order of
// the floor's see-through layers is not left to this sort: one chunk may hold layers on both
// sides of another (the undersides of all three levels share a slot), and the camera resolves
// them per fragment.
engine::Aabb sort_bounds(const engine::Mesh& mesh) {
    glm::vec3 lo{std::numeric_limits<float>::max()};
    glm::vec3 hi{std::numeric_limits<float>::lowest()};
    for (const glm::vec3& p : mesh.positions) {
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    if (mesh.positions.empty())
        return {};
    const glm::vec3 centre = (lo + hi) * 0.5f;
    // The chunk's square is not handed over with the mesh, so it is found again from the middle of
    // the geometry.
    const float x0 = static_cast<float>(floor_i32(centre.x / chunk_size)) * chunk_size;
    const float z0 = static_cast<float>(floor_i32(centre.z / chunk_size)) * chunk_size;
    constexpr float margin = 8.0f;
    return {
        {std::min(lo.x, x0 - margin), lo.y, std::min(lo.z, z0 - margin)},
        {std::max(hi.x, x0 + chunk_size + margin), hi.y, std::max(hi.z, z0 + chunk_size + margin)}};
}

}  // namespace

void near_pass(const sim::HeightField* field, glm::vec3 focus, FloorMeshes& slots) {
    if (!field || field->size == 0)
        return;
    // The radius in whole cells, rounded up. The ranges below add one more cell on each side, and
    // beyond_near then makes the exact choice. With r = 10 and focus column 50, columns 39 to 61
    // are visited, cut to the grid.
    const std::int32_t r = ceil_i32(near_radius / field->cell_size);
    const std::int32_t fx = floor_i32((focus.x - field->origin) / field->cell_size);
    const std::int32_t fz = floor_i32((focus.z - field->origin) / field->cell_size);
    const auto n = static_cast<std::int64_t>(field->size);
    const auto lo = [&](std::int32_t f) {
        // The sums are done in 64 bits because the focus column may already be saturated at a
        // limit of the 32-bit range.
        return std::max<std::int64_t>(static_cast<std::int64_t>(f) - r - 1, 0);
    };
    const auto hi = [&](std::int32_t f) {
        return std::min<std::int64_t>(static_cast<std::int64_t>(f) + r + 2, n);
    };
    for (std::int64_t row = lo(fz); row < hi(fz); ++row)
        for (std::int64_t col = lo(fx); col < hi(fx); ++col) {
            const auto c = static_cast<std::uint32_t>(col);
            const auto w = static_cast<std::uint32_t>(row);
            if (!beyond_near(*field, c, w, focus))
                emit_cell(*field, c, w, slots);
        }
}

// Handles the next batch of cells in row order, adding to the build's slots across frames. Near
// cells are passed over but still count towards the batch.
void far_slice(const sim::HeightField* field, glm::vec3 focus, Build& build) {
    const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(build.next_cell) + far_slice_cells, build.cell_count));
    if (field && field->size > 0) {
        const std::uint32_t stop = std::min(cells_of(*field), end);
        for (std::uint32_t i = build.next_cell; i < stop; ++i) {
            const std::uint32_t col = i % field->size;
            const std::uint32_t row = i / field->size;
            if (beyond_near(*field, col, row, focus))
                emit_cell(*field, col, row, build.slots);
        }
    }
    // Advances even without a usable field, so the build always reaches its end and step can close
    // it.
    build.next_cell = end;
}

void push_pieces(std::deque<PendingChunk>& pending, engine::Mesh&& mesh, const SlotMat& material) {
    for (engine::Mesh& chunk : chunk_floor(mesh))
        pending.push_back({std::move(chunk), material});
}

void queue_floor(FloorMeshes&& slots, const FloorMats& mats, std::deque<PendingChunk>& pending) {
    for (std::size_t s = 0; s < slot_count; ++s)
        push_pieces(pending, std::move(slots[s]).finish(), slot_material(mats, s));
}

void begin_round(engine::World& world, const ArenaInput& in, const RoundSteps& steps, ArenaJob& job,
                 ArenaKey key) {
    // Generations are only compared for inequality, so wrapping round does no harm.
    job.rebuild_gen += 1;  // wraps
    job.arena_key = key;
    // Fixed for the whole round: if it followed the bike between frames, the near and far passes
    // would disagree about which cells are theirs.
    job.focus = rebuild_focus(in);
    // Drops whatever an unfinished round had built or queued, so chunks of the old arena cannot
    // appear under the new generation.
    job.build.reset();
    job.pending.clear();
    std::vector<engine::Entity> old;
    for (auto [e, gen] : world.query<const ArenaFloorGen>())
        if (gen.gen != job.rebuild_gen)
            old.push_back(e);
    // Hidden after the walk: inserting may grow the component pools the query reads.
    for (const engine::Entity e : old) {
        // The old floor disappears at once, while the costlier removal is spread over later frames
        // by step.
        world.insert(e, engine::Visibility::hidden);
        job.despawns.push_back(e);
    }
    if (steps.images)
        steps.images(world);
    // The shell depends on the extent as far as this check goes, so a new seed with the same
    // extent keeps the one already there.
    if (in.arena && job.shell_extent != key.extent_bits && steps.shell) {
        steps.shell(world, job, *in.arena);
        job.shell_extent = key.extent_bits;
    }
    // Materials are made once and kept for later rounds.
    if (!job.mats && steps.floor_mats)
        job.mats = steps.floor_mats(world);
    // A field starts an incremental build, while an arena without one gets its flat course at
    // once, tagged with the new generation so the next round clears it too.
    if (in.arena && in.arena->field) {
        job.build.emplace();
        job.build->cell_count = cells_of(*in.arena->field);
    } else if (in.arena && steps.flat_course) {
        steps.flat_course(world, *in.arena, job.rebuild_gen);
    }
}

// Meant to run once per frame. A changed key starts a round and continues into the near pass in
// the same call; with the key unchanged and no build, chunks or removals left, it returns early.
void step(engine::World& world, const ArenaInput& in, const RoundSteps& steps, ArenaJob& job) {
    if (!in.arena)
        return;
    const ArenaKey key = key_of(*in.arena);
    if (job.arena_key != key)
        begin_round(world, in, steps, job, key);
    else if (!job.build && job.pending.empty() && job.despawns.empty())
        return;

    for (std::size_t k = 0; k < despawns_per_frame && !job.despawns.empty(); ++k) {
        world.despawn(job.despawns.front());
        job.despawns.pop_front();
    }

    bool spawn_all = false;
    const sim::HeightField* field = in.arena->field ? &*in.arena->field : nullptr;
    if (job.build) {
        Build& b = *job.build;
        if (!b.near_done) {
            near_pass(field, job.focus, b.slots);
            if (job.mats) {
                queue_floor(std::move(b.slots), *job.mats, job.pending);
                // The builders were moved from, so the far pass needs fresh ones.
                b.slots = FloorMeshes{};
            }
            b.near_done = true;
            b.next_cell = 0;
            // The near ground is spawned whole in this frame, so the space left by the hidden
            // floor is filled at once; far chunks come later at a fixed number per frame.
            spawn_all = true;
        } else {
            far_slice(field, job.focus, b);
            // The far geometry is queued once, after the last batch, so each slot is split into
            // chunks with near cells left out. Resetting the build ends the passes, and the queue
            // drains over the following calls.
            if (b.next_cell >= b.cell_count) {
                if (job.mats)
                    queue_floor(std::move(b.slots), *job.mats, job.pending);
                job.build.reset();
            }
        }
    }

    const std::size_t spawns = spawn_all ? job.pending.size() : spawns_per_frame;
    auto& meshes = world.resource_mut<engine::Assets<engine::Mesh>>();
    for (std::size_t k = 0; k < spawns && !job.pending.empty(); ++k) {
        PendingChunk chunk = std::move(job.pending.front());
        job.pending.pop_front();
        // The bounds must be taken before the mesh is moved into the asset store below.
        const engine::RenderBounds bounds{sort_bounds(chunk.mesh)};
        const engine::Entity e = world.spawn_with(
            ArenaProp{}, ArenaFloorGen{job.rebuild_gen}, engine::Visibility::visible, bounds,
            engine::MeshRef{meshes.add(std::move(chunk.mesh))},
            // The vertices are in world coordinates; the renderer draws what has a placement,
            // so the chunk gets the identity.
            engine::Transform{}, engine::GlobalTransform{});
        // The two material kinds need different components, so the entity gets the one that
        // matches what slot_material returned.
        if (const auto* road =
                std::get_if<engine::Handle<engine::ExtendedMaterial>>(&chunk.material))
            world.insert(e, engine::ExtendedMaterialRef{*road});
        else
            world.insert(e, engine::MaterialRef{std::get<engine::Handle<engine::StandardMaterial>>(
                                chunk.material)});
    }
}

}  // namespace client::arena
