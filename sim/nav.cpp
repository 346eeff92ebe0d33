#include "sim/nav.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "sim/collide.hpp"

namespace sim {

namespace {

constexpr float layer_heights[3] = {0.0f, 3.2f, 6.4f};
constexpr std::uint16_t max_blocks = std::numeric_limits<std::uint16_t>::max();
// The axis unit vectors (x, z) and headings of directions 0 to 3.
constexpr std::array<std::array<float, 2>, 4> direction_units = {
    {{0, 1}, {1, 0}, {0, -1}, {-1, 0}}};
constexpr std::array<float, 4> direction_headings = {0.0f, math::pi / 2.0f, math::pi,
                                                     -math::pi / 2.0f};

// floor((v − corner) / 8) as the grid's integer coordinate; a NaN gives 0.
std::int32_t grid_coord(float v, float corner) {
    return math::saturate_cast<std::int32_t>(std::floor((v - corner) * 0.125f));
}

// A segment's walk stops after this many crossings: ribbon segments are short, and a segment
// from far outside the arena must not run for ever.
constexpr std::size_t max_segment_steps = 64;

// The centre line of column (or row) k, the middle of the cell's floor inside the walls, which
// stand at ±extent = ∓corner. That is the square's centre for every cell but the last one, whose
// square sticks out past the wall when the side is no multiple of 8 m: its square's centre may lie
// on or behind the wall where no ribbon reaches, and a path along the wall would stay open.
float centre_line(float corner, std::uint32_t c, std::int32_t k) {
    if (c > 0 && std::int64_t{k} == std::int64_t{c} - 1) {
        const float low_side = corner + nav::cell_metres * static_cast<float>(k);
        const float wall = -corner;
        return 0.5f * (low_side + wall);
    }
    return corner + nav::cell_metres * static_cast<float>(k) + 0.5f * nav::cell_metres;
}

// The square of the grid of cell centres that holds v: square k lies between the centre lines of
// columns k and k + 1 (−1 before the first line); a NaN gives 0.
std::int32_t centre_coord(float v, float corner, std::uint32_t c) {
    const std::int32_t k = math::saturate_cast<std::int32_t>(
        std::floor((v - corner - 0.5f * nav::cell_metres) * 0.125f));
    // The last centre line may lie nearer than the others' spacing.
    if (c >= 2 && std::int64_t{k} == std::int64_t{c} - 2 &&
        v >= centre_line(corner, c, static_cast<std::int32_t>(c) - 1)) {
        return k + 1;
    }
    return k;
}

// The field cell under a world point, none outside the field (no edge rule: cells are probed at
// their centres only).
const Cell* field_cell_at(const HeightField& field, float x, float z) {
    const auto col =
        math::saturate_cast<std::int32_t>(std::floor((x - field.origin) / field.cell_size));
    const auto row =
        math::saturate_cast<std::int32_t>(std::floor((z - field.origin) / field.cell_size));
    if (!field.in_grid(col, row)) {
        return nullptr;
    }
    return &field.cell(col, row);
}

bool ramp_spans(const Slope& slope, float height) {
    return height >= std::min(slope.h0, slope.h1) - 1.7f &&
           height <= std::max(slope.h0, slope.h1) + 1.7f;
}

bool floor_at(const Cell& cell, float height) {
    if (cell.tunnel_plate && std::fabs(height) < 0.2f) {
        return true;
    }
    if (cell.deck && std::fabs(height - field::deck_top) < 0.2f) {
        return true;
    }
    if (cell.viaduct_plate && std::fabs(height - field::viaduct_top) < 0.2f) {
        return true;
    }
    return cell.slope.axis != field::axis_none && ramp_spans(cell.slope, height);
}

// The centres of the four 4 m field cells an 8 m cell covers, in the order they are tried.
std::array<std::array<float, 2>, 4> sample_spots(float corner, std::uint32_t x, std::uint32_t z) {
    const float x0 = corner + nav::cell_metres * static_cast<float>(x);
    const float z0 = corner + nav::cell_metres * static_cast<float>(z);
    return {{{x0 + 2.0f, z0 + 2.0f},
             {x0 + 6.0f, z0 + 2.0f},
             {x0 + 2.0f, z0 + 6.0f},
             {x0 + 6.0f, z0 + 6.0f}}};
}

std::uint32_t edge_key(std::uint32_t cell, std::uint32_t axis) {
    return cell * 2u + axis;
}

bool enemies(const Bike& a, const Bike& b, std::uint8_t teams) {
    if (a.id == b.id) {
        return false;
    }
    return teams < 2 || a.id % teams != b.id % teams;
}

float horizontal_distance(Vec3 a, Vec3 b) {
    const float dx = b.x - a.x;
    const float dz = b.z - a.z;
    return std::sqrt(dx * dx + dz * dz);
}

}  // namespace

namespace nav {

std::uint32_t layer_of(float y) {
    if (y < 1.6f) {
        return 0;
    }
    return y < 4.8f ? 1 : 2;
}

bool gap_under(const Arena& arena, const RibbonSample& a, const RibbonSample& b) {
    const Vec3 pa = a.rear;
    const Vec3 pb = b.rear;
    const float dx = pb.x - pa.x;
    const float dz = pb.z - pa.z;
    const float run = std::sqrt(dx * dx + dz * dz);
    if (run < 1e-4f) {
        return false;
    }
    const float floor_a = arena.sample_near(pa.x, pa.z, pa.y).height;
    if (pa.y - floor_a < 1.0f) {
        return false;
    }
    const float floor_b = arena.sample_near(pb.x, pb.z, pb.y).height;
    if (pb.y - floor_b < 1.0f) {
        return false;
    }
    // A full-height wall along the segment, owned by nobody who rides, so no probe skips it.
    constexpr std::uint32_t wall_owner = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint32_t prober = wall_owner - 1;
    const collide::OwnedSegments wall{
        wall_owner,
        {RibbonSegment{pa, pb, a.up, b.up, ribbon::full_height, ribbon::full_height,
                       std::numeric_limits<float>::max()}}};
    const Vec3 across{dz / run, 0.0f, -dx / run};
    const float mid_x = (pa.x + pb.x) * 0.5f;
    const float mid_z = (pa.z + pb.z) * 0.5f;
    const float floor_mid = arena.sample_near(mid_x, mid_z, (pa.y + pb.y) * 0.5f).height;
    const std::array<Vec3, 3> probes = {Vec3{pa.x, floor_a, pa.z}, Vec3{mid_x, floor_mid, mid_z},
                                        Vec3{pb.x, floor_b, pb.z}};
    for (const Vec3 p : probes) {
        if (collide::ribbon_contact(prober, p - 3.0f * across, p + 3.0f * across,
                                    std::span<const collide::OwnedSegments>(&wall, 1))) {
            return false;
        }
    }
    return true;
}

void aim_all(std::span<Bike> bikes) {
    for (Bike& b : bikes) {
        b.bot.aim = Vec3{};
        if (!b.books.alive || b.bot.target == -1) {
            continue;
        }
        const auto target = std::find_if(bikes.begin(), bikes.end(), [&](const Bike& t) {
            return t.books.alive && static_cast<std::int64_t>(t.id) == b.bot.target;
        });
        if (target == bikes.end()) {
            continue;
        }
        const float d = horizontal_distance(b.motion.pos, target->motion.pos);
        const float f = std::clamp(d / std::max(b.motion.speed, 18.0f), 0.35f, 1.8f);
        const float lead = std::max(target->motion.speed, 12.0f) * f + 6.0f;
        b.bot.aim = Vec3{target->motion.pos.x + math::sin(target->motion.heading) * lead,
                         target->motion.pos.y,
                         target->motion.pos.z + math::cos(target->motion.heading) * lead};
    }
}

}  // namespace nav

// --- Cells and edges ---------------------------------------------------------------------------

void NavGrid::ensure(const Arena& arena) {
    const std::uint32_t field_size = arena.field ? arena.field->size : 0;
    const std::uint32_t field_origin =
        arena.field ? std::bit_cast<std::uint32_t>(arena.field->origin) : 0;
    if (cells_per_side > 0 &&
        std::bit_cast<std::uint32_t>(built_extent) == std::bit_cast<std::uint32_t>(arena.extent) &&
        built_field_size == field_size && built_field_origin == field_origin) {
        return;
    }
    // The arena's own extent names what the grid was built for; its cells cover the bounded one
    // (an absurd extent would ask for more cells than memory holds).
    const float extent = field::bounded_extent(arena.extent);
    const std::uint32_t c =
        std::max(1u, math::saturate_cast<std::uint32_t>(std::ceil(extent * 2.0f * 0.125f)));
    const std::size_t count = 3u * static_cast<std::size_t>(c) * c;
    corner = -extent;
    cells_per_side = c;
    open_edges.assign(count, 0);
    z_blocks.assign(count, 0);
    x_blocks.assign(count, 0);
    scratch.stamps.assign(count, 0);
    trails.clear();
    barriers.clear();
    scratch.generation = 1;
    built_extent = arena.extent;
    built_field_size = field_size;
    built_field_origin = field_origin;

    if (!arena.field) {
        // The flat course: one open layer at ground level.
        for (std::uint32_t z = 0; z < c; ++z) {
            for (std::uint32_t x = 0; x < c; ++x) {
                std::uint8_t bits = 0;
                if (x + 1 < c) {
                    bits |= nav::open_px;
                }
                if (z + 1 < c) {
                    bits |= nav::open_pz;
                }
                open_edges[z * c + x] = bits;
            }
        }
        return;
    }

    const std::size_t plane = static_cast<std::size_t>(c) * c;
    std::vector<bool> standable(count, false);
    for (std::uint32_t layer = 0; layer < 3; ++layer) {
        for (std::uint32_t z = 0; z < c; ++z) {
            for (std::uint32_t x = 0; x < c; ++x) {
                standable[layer * plane + z * c + x] =
                    cell_standable(corner, arena, x, z, layer_heights[layer]);
            }
        }
    }
    const HeightField& field = *arena.field;
    for (std::uint32_t layer = 0; layer < 3; ++layer) {
        const std::size_t base = layer * plane;
        for (std::uint32_t z = 0; z < c; ++z) {
            for (std::uint32_t x = 0; x < c; ++x) {
                const std::size_t i = base + z * c + x;
                if (!standable[i]) {
                    continue;
                }
                if (x + 1 < c && standable[i + 1]) {
                    open_edges[i] |= nav::open_px;
                }
                if (z + 1 < c && standable[i + c]) {
                    open_edges[i] |= nav::open_pz;
                }
                if (layer == 2 || !standable[i + plane]) {
                    continue;
                }
                const float low = layer_heights[layer];
                const float high = layer_heights[layer + 1];
                for (const auto& spot : sample_spots(corner, x, z)) {
                    const Cell* cell = field_cell_at(field, spot[0], spot[1]);
                    if (cell != nullptr && cell->slope.axis != field::axis_none &&
                        ramp_spans(cell->slope, low) && ramp_spans(cell->slope, high)) {
                        open_edges[i] |= nav::ramp_up;
                        open_edges[i + plane] |= nav::ramp_down;
                        break;
                    }
                }
            }
        }
    }
}

bool NavGrid::cell_standable(float corner, const Arena& arena, std::uint32_t x, std::uint32_t z,
                             float height) {
    if (!arena.field) {
        return false;
    }
    for (const auto& spot : sample_spots(corner, x, z)) {
        const Cell* cell = field_cell_at(*arena.field, spot[0], spot[1]);
        if (cell != nullptr && floor_at(*cell, height)) {
            return true;
        }
    }
    return false;
}

NavStep NavGrid::step(std::uint32_t i, std::uint8_t direction) const {
    const std::uint32_t c = cells_per_side;
    if (i >= open_edges.size() || c == 0) {
        return {false, i};
    }
    const std::uint32_t plane = c * c;
    const std::uint32_t flat = i % plane;
    const std::uint32_t z = flat / c;
    const std::uint32_t x = flat % c;
    switch (direction) {
        case 0:
            if (z + 1 < c && (open_edges[i] & nav::open_pz) && z_blocks[i] == 0) {
                return {true, i + c};
            }
            break;
        case 1:
            if (x + 1 < c && (open_edges[i] & nav::open_px) && x_blocks[i] == 0) {
                return {true, i + 1};
            }
            break;
        case 2:
            if (z > 0 && (open_edges[i - c] & nav::open_pz) && z_blocks[i - c] == 0) {
                return {true, i - c};
            }
            break;
        case 3:
            if (x > 0 && (open_edges[i - 1] & nav::open_px) && x_blocks[i - 1] == 0) {
                return {true, i - 1};
            }
            break;
        case 4:
            if (open_edges[i] & nav::ramp_up) {
                return {true, i + plane};
            }
            break;
        case 5:
            if (open_edges[i] & nav::ramp_down) {
                return {true, i - plane};
            }
            break;
        default:
            break;
    }
    return {false, i};
}

void NavGrid::collect_segment(float corner, std::uint32_t c, Vec3 a, Vec3 b,
                              std::vector<std::uint32_t>& out) {
    // A move between two neighbouring cells runs along the segment joining their centres, and a
    // ribbon blocks it where it cuts that segment. So the walk goes over the grid of cell
    // centres: its squares lie between four centres, and stepping over the centre line of
    // column k inside the row of squares j cuts the move (k, j)–(k, j + 1), the +z edge of
    // (k, j); over the centre line of row m inside the column of squares i it cuts the move
    // (i, m)–(i + 1, m), the +x edge of (i, m). A wall laid across the arena thus cuts every
    // path from one side to the other.
    const std::int32_t ax = centre_coord(a.x, corner, c);
    const std::int32_t az = centre_coord(a.z, corner, c);
    const std::int32_t bx = centre_coord(b.x, corner, c);
    const std::int32_t bz = centre_coord(b.z, corner, c);
    if (ax == bx && az == bz) {
        return;
    }
    // The steps follow the squares, so the walk ends on b's square whatever the rounding of the
    // crossing times; those only order the x and z crossings (x first on a tie: through a centre).
    const std::int32_t sx = bx > ax ? 1 : (bx < ax ? -1 : 0);
    const std::int32_t sz = bz > az ? 1 : (bz < az ? -1 : 0);
    const float dx = b.x - a.x;
    const float dz = b.z - a.z;
    const auto crossing = [&](std::int32_t square, std::int32_t s, float from, float d) {
        const std::int32_t line = s > 0 ? square + 1 : square;
        return std::max((centre_line(corner, c, line) - from) / d, 0.0f);
    };
    const auto in_grid = [c](std::int64_t v) { return v >= 0 && v < std::int64_t{c}; };
    // The moves cut, as keys on layer 0; the same moves on the layers above lie 2c² further on.
    std::array<std::uint32_t, max_segment_steps> cut{};
    std::size_t cuts = 0;
    std::int32_t x = ax;
    std::int32_t z = az;
    float tx = sx != 0 ? crossing(x, sx, a.x, dx) : 0.0f;
    float tz = sz != 0 ? crossing(z, sz, a.z, dz) : 0.0f;
    for (std::size_t steps = 0; steps < max_segment_steps && (x != bx || z != bz); ++steps) {
        if (z == bz || (x != bx && tx <= tz)) {
            const std::int64_t column = sx > 0 ? std::int64_t{x} + 1 : x;
            if (in_grid(column) && in_grid(z) && in_grid(std::int64_t{z} + 1)) {
                cut[cuts++] = edge_key(
                    static_cast<std::uint32_t>(z) * c + static_cast<std::uint32_t>(column), 0);
            }
            x += sx;
            if (x != bx) {
                tx = crossing(x, sx, a.x, dx);
            }
        } else {
            const std::int64_t row = sz > 0 ? std::int64_t{z} + 1 : z;
            if (in_grid(row) && in_grid(x) && in_grid(std::int64_t{x} + 1)) {
                cut[cuts++] = edge_key(
                    static_cast<std::uint32_t>(row) * c + static_cast<std::uint32_t>(x), 1);
            }
            z += sz;
            if (z != bz) {
                tz = crossing(z, sz, a.z, dz);
            }
        }
    }
    const std::uint32_t la = nav::layer_of(a.y);
    const std::uint32_t lb = nav::layer_of(b.y);
    for (std::uint32_t layer = std::min(la, lb); layer <= std::max(la, lb); ++layer) {
        const std::uint32_t offset = 2u * layer * c * c;
        for (std::size_t i = 0; i < cuts; ++i) {
            out.push_back(cut[i] + offset);
        }
    }
}

std::optional<std::uint32_t> NavGrid::cell_of(Vec3 p) const {
    const std::uint32_t c = cells_per_side;
    const std::int32_t x = grid_coord(p.x, corner);
    const std::int32_t z = grid_coord(p.z, corner);
    if (c == 0 || x < 0 || z < 0 || static_cast<std::uint32_t>(x) >= c ||
        static_cast<std::uint32_t>(z) >= c) {
        return std::nullopt;
    }
    return (nav::layer_of(p.y) * c + static_cast<std::uint32_t>(z)) * c +
           static_cast<std::uint32_t>(x);
}

// --- Ribbon state ------------------------------------------------------------------------------

void NavGrid::add_block(std::uint32_t key) {
    std::uint16_t& count = (key & 1u) ? x_blocks[key / 2] : z_blocks[key / 2];
    if (count < max_blocks) {
        ++count;
    }
}

void NavGrid::remove_block(std::uint32_t key) {
    std::uint16_t& count = (key & 1u) ? x_blocks[key / 2] : z_blocks[key / 2];
    if (count > 0) {
        --count;
    }
}

void NavGrid::insert_keys(std::size_t index, const std::vector<std::uint32_t>& keys) {
    std::vector<std::uint32_t>& own = trails[index].keys;
    for (const std::uint32_t key : keys) {
        const auto at = std::lower_bound(own.begin(), own.end(), key);
        if (at != own.end() && *at == key) {
            continue;
        }
        own.insert(at, key);
        add_block(key);
    }
}

void NavGrid::follow(const Arena& arena, std::span<const Bike> bikes) {
    ensure(arena);
    if (cells_per_side == 0) {
        return;
    }
    // A bike list that shrank takes its trails' blocks with it, so the counts stay exact.
    for (std::size_t k = bikes.size(); k < trails.size(); ++k) {
        forget(k);
    }
    trails.resize(bikes.size());
    std::vector<std::uint32_t> keys;
    for (std::size_t k = 0; k < bikes.size(); ++k) {
        const Ribbon& ribbon = bikes[k].ribbon;
        const std::vector<RibbonSample>& samples = ribbon.samples();
        const std::size_t n = samples.size();
        if (ribbon.collapse_start() || n < 2 || ribbon.scale() <= 0.0f) {
            forget(k);
            continue;
        }
        Trail& trail = trails[k];
        const bool same_start = std::bit_cast<std::uint32_t>(samples.front().rear.x) ==
                                    std::bit_cast<std::uint32_t>(trail.first_x) &&
                                std::bit_cast<std::uint32_t>(samples.front().rear.z) ==
                                    std::bit_cast<std::uint32_t>(trail.first_z);
        keys.clear();
        std::size_t from = 0;
        if (trail.seen != 0 && n >= trail.seen && same_start) {
            from = trail.seen - 1;
        } else {
            forget(k);
        }
        for (std::size_t j = from; j + 1 < n; ++j) {
            if (!nav::gap_under(arena, samples[j], samples[j + 1])) {
                collect_segment(corner, cells_per_side, samples[j].rear, samples[j + 1].rear, keys);
            }
        }
        if (from == 0) {
            std::sort(keys.begin(), keys.end());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        }
        insert_keys(k, keys);
        trails[k].seen = static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX));
        trails[k].first_x = samples.front().rear.x;
        trails[k].first_z = samples.front().rear.z;
    }
}

void NavGrid::forget(std::size_t index) {
    if (index >= trails.size()) {
        return;
    }
    Trail& trail = trails[index];
    for (const std::uint32_t key : trail.keys) {
        remove_block(key);
    }
    trail.keys.clear();
    trail.seen = 0;
}

void NavGrid::add_barrier(float height, Vec3 from, Vec3 to) {
    if (cells_per_side == 0) {
        return;
    }
    std::vector<std::uint32_t> keys;
    collect_segment(corner, cells_per_side, Vec3{from.x, height, from.z}, Vec3{to.x, height, to.z},
                    keys);
    for (const std::uint32_t key : keys) {
        const auto at = std::lower_bound(barriers.begin(), barriers.end(), key);
        if (at != barriers.end() && *at == key) {
            continue;
        }
        barriers.insert(at, key);
        add_block(key);
    }
}

std::uint64_t NavGrid::checksum() const {
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < z_blocks.size(); ++i) {
        if (z_blocks[i] != 0) {
            h = h * 131u + i + z_blocks[i];
        }
    }
    for (std::size_t i = 0; i < x_blocks.size(); ++i) {
        if (x_blocks[i] != 0) {
            h = h * 137u + 2u * i + x_blocks[i];
        }
    }
    return h;
}

// --- Bot guidance ------------------------------------------------------------------------------

std::uint32_t NavGrid::next_generation() {
    std::vector<std::uint32_t>& stamps = scratch.stamps;
    std::uint32_t& generation = scratch.generation;
    if (stamps.size() != cell_count()) {  // a copied grid: its scratch starts empty
        stamps.assign(cell_count(), 0);
        generation = 1;
    }
    ++generation;
    if (generation == 0) {
        std::fill(stamps.begin(), stamps.end(), 0u);
        generation = 1;
    }
    return generation;
}

std::uint32_t NavGrid::room_beyond(std::uint32_t home, std::uint32_t from) {
    const std::uint32_t g = next_generation();
    scratch.stamps[home] = g;
    scratch.stamps[from] = g;
    std::uint32_t count = 1;
    std::vector<std::uint32_t> queue{from};
    queue.reserve(nav::room_cap);
    for (std::size_t head = 0; head < queue.size() && count < nav::room_cap; ++head) {
        for (std::uint8_t d = 0; d < 6 && count < nav::room_cap; ++d) {
            const NavStep s = step(queue[head], d);
            if (s.passable && scratch.stamps[s.next] != g) {
                scratch.stamps[s.next] = g;
                queue.push_back(s.next);
                ++count;
            }
        }
    }
    return count;
}

NavAdvice NavGrid::advise(Vec3 position, float heading) {
    const std::optional<std::uint32_t> cell = cell_of(position);
    if (!cell) {
        return {};
    }
    std::array<std::uint32_t, 4> room{};
    for (std::uint8_t j = 0; j < 4; ++j) {
        const NavStep s = step(*cell, j);
        room[j] = s.passable ? room_beyond(*cell, s.next) : 0;
    }
    const float fx = math::sin(heading);
    const float fz = math::cos(heading);
    std::size_t ahead = 0;
    std::size_t best = 0;
    float ahead_dot = -std::numeric_limits<float>::infinity();
    for (std::size_t j = 0; j < 4; ++j) {
        const float d = direction_units[j][0] * fx + direction_units[j][1] * fz;
        if (d > ahead_dot) {
            ahead_dot = d;
            ahead = j;
        }
        if (room[j] > room[best]) {
            best = j;
        }
    }
    if (room[ahead] > 19 || room[best] < room[ahead] + 4) {
        return {};
    }
    const float delta = math::wrap_angle(direction_headings[best] - heading);
    std::int8_t turn = 0;
    if (delta > 0.35f) {
        turn = -1;
    } else if (delta < -0.35f) {
        turn = 1;
    }
    return {turn, true};
}

std::optional<std::uint32_t> NavGrid::grid_distance(Vec3 a, Vec3 b) {
    const std::optional<std::uint32_t> from = cell_of(a);
    const std::optional<std::uint32_t> to = cell_of(b);
    if (!from || !to) {
        return std::nullopt;
    }
    if (*from == *to) {
        return 0u;
    }
    const std::uint32_t g = next_generation();
    scratch.stamps[*from] = g;
    std::uint32_t discovered = 1;
    struct Entry {
        std::uint32_t cell;
        std::uint32_t depth;
    };
    std::vector<Entry> queue{{*from, 0}};
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const Entry e = queue[head];
        for (std::uint8_t d = 0; d < 6; ++d) {
            const NavStep s = step(e.cell, d);
            if (!s.passable || scratch.stamps[s.next] == g) {
                continue;
            }
            if (s.next == *to) {
                return e.depth + 1;
            }
            scratch.stamps[s.next] = g;
            queue.push_back({s.next, e.depth + 1});
            if (discovered == nav::search_cap) {
                // Beyond the search, a straight-line estimate that exceeds every searched depth.
                const float cells = std::floor(horizontal_distance(a, b) / nav::cell_metres);
                const std::uint32_t estimate = math::saturate_cast<std::uint32_t>(cells);
                return nav::search_cap + 1 + std::min(estimate, UINT32_MAX - 1 - nav::search_cap);
            }
            ++discovered;
        }
    }
    return std::nullopt;
}

void NavGrid::assign(std::span<Bike> bikes, std::uint8_t teams) {
    const std::size_t n = bikes.size();
    // Distances between every ordered pair of living enemies, searched once per assignment.
    std::vector<std::optional<std::uint32_t>> dist(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            if (i != j && bikes[i].books.alive && bikes[j].books.alive &&
                enemies(bikes[i], bikes[j], teams)) {
                dist[i * n + j] = grid_distance(bikes[i].motion.pos, bikes[j].motion.pos);
            }
        }
    }
    // Every move can be made both ways, so a search from j that ran dry without meeting i proves
    // that i cannot reach j either, even where i's own search gave up after search_cap cells and
    // estimated: a rider walled in by ribbons has no distance from anyone outside.
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            if (!dist[j * n + i]) {
                dist[i * n + j].reset();
            }
        }
    }
    const std::uint32_t limit = teams >= 2 ? 2u : UINT32_MAX;
    std::vector<std::uint32_t> hunters(n, 0);
    std::vector<std::int32_t> new_target(n, -1);
    std::vector<std::int32_t> new_link(n, -1);
    std::vector<std::uint8_t> new_rounds(n, 0);

    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < n; ++i) {
        if (bikes[i].books.alive) {
            order.push_back(i);
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return bikes[a].id < bikes[b].id; });

    // The nearest bike `i` has a distance to, lower id on ties, skipping `skip` and those for
    // which `eligible` says no.
    const auto nearest = [&](std::size_t i, std::size_t skip, auto eligible) {
        std::optional<std::size_t> best;
        for (std::size_t a = 0; a < n; ++a) {
            const auto& d = dist[i * n + a];
            if (a == skip || !d || !eligible(a)) {
                continue;
            }
            const auto& bd = best ? dist[i * n + *best] : std::optional<std::uint32_t>{};
            if (!best || *d < *bd || (*d == *bd && bikes[a].id < bikes[*best].id)) {
                best = a;
            }
        }
        return best;
    };

    for (const std::size_t i : order) {
        const Bike& bike = bikes[i];
        std::optional<std::size_t> m;
        for (std::size_t a = 0; a < n; ++a) {
            if (bikes[a].books.alive && static_cast<std::int64_t>(bikes[a].id) == bike.bot.target) {
                m = a;
                break;
            }
        }
        if (!m || !dist[i * n + *m]) {
            continue;
        }
        const std::uint32_t cur = *dist[i * n + *m];
        const std::optional<std::size_t> c = nearest(i, *m, [](std::size_t) { return true; });
        if (c && std::uint64_t{*dist[i * n + *c]} + 6 < cur) {
            const auto x = static_cast<std::int32_t>(bikes[*c].id);
            if (x == bike.bot.target_link && bike.bot.target_rounds != 0) {
                const auto rounds = static_cast<std::uint8_t>(
                    std::min<std::uint32_t>(bike.bot.target_rounds + 1u, 255u));
                if (hunters[*c] < limit) {
                    // Nearer twice in a row: let the second pass choose afresh.
                    new_link[i] = -1;
                    new_rounds[i] = 0;
                    continue;
                }
                new_link[i] = x;
                new_rounds[i] = rounds;
            } else {
                new_link[i] = x;
                new_rounds[i] = 1;
            }
        }
        if (hunters[*m] < limit) {
            new_target[i] = bike.bot.target;
            ++hunters[*m];
        }
    }

    for (const std::size_t i : order) {
        if (new_target[i] != -1) {
            continue;
        }
        const std::optional<std::size_t> a =
            nearest(i, n, [&](std::size_t k) { return hunters[k] < limit; });
        if (a) {
            new_target[i] = static_cast<std::int32_t>(bikes[*a].id);
            ++hunters[*a];
            new_link[i] = -1;
            new_rounds[i] = 0;
        }
    }

    for (std::size_t i = 0; i < n; ++i) {
        Bike& bike = bikes[i];
        if (bike.books.alive) {
            bike.bot.target = new_target[i];
            bike.bot.target_link = new_link[i];
            bike.bot.target_rounds = new_rounds[i];
        } else {
            bike.bot.target = -1;
            bike.bot.target_link = -1;
            bike.bot.target_rounds = 0;
        }
    }
}

void NavGrid::steer_due(std::span<Bike> bikes, std::uint64_t tick, std::uint8_t teams) {
    if (cells_per_side == 0) {
        return;
    }
    for (Bike& bike : bikes) {
        if (!bike.books.alive) {
            bike.bot.advice_valid = false;
            bike.bot.advice_turn = 0;
        } else if (tick % 18 == (bike.id % 64) % 18) {
            const NavAdvice advice = advise(bike.motion.pos, bike.motion.heading);
            bike.bot.advice_turn = advice.turn;
            bike.bot.advice_valid = advice.valid;
        }
    }
    if (tick == 1 || tick % 30 == 0) {
        assign(bikes, teams);
    }
    nav::aim_all(bikes);
}

void NavGrid::refresh_all(const Arena& arena, std::span<Bike> bikes) {
    ensure(arena);
    std::fill(z_blocks.begin(), z_blocks.end(), std::uint16_t{0});
    std::fill(x_blocks.begin(), x_blocks.end(), std::uint16_t{0});
    for (Trail& trail : trails) {
        trail.keys.clear();
        trail.seen = std::numeric_limits<std::uint32_t>::max();
        trail.first_x = 0.0f;
        trail.first_z = 0.0f;
    }
    for (const std::uint32_t key : barriers) {
        add_block(key);
    }
    follow(arena, bikes);
    for (Bike& bike : bikes) {
        if (bike.books.alive && cells_per_side > 0) {
            const NavAdvice advice = advise(bike.motion.pos, bike.motion.heading);
            bike.bot.advice_turn = advice.turn;
            bike.bot.advice_valid = advice.valid;
        } else {
            bike.bot.advice_turn = 0;
            bike.bot.advice_valid = false;
        }
    }
    nav::aim_all(bikes);
}

}  // namespace sim
