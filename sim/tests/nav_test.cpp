#include "sim/nav.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

#include "sim/dummy.hpp"
#include "sim/match.hpp"
#include "sim/math.hpp"

using namespace sim;

namespace {

// The flat course's grid (25 × 25 cells from −100), blocked nowhere.
NavGrid flat_grid(float extent = 100.0f) {
    Arena arena;
    arena.extent = extent;
    NavGrid grid;
    grid.ensure(arena);
    return grid;
}

// A grid of c × c cells on three layers from (−4c, −4c) with every edge closed; corridors are
// opened by hand.
NavGrid closed_grid(std::uint32_t c) {
    NavGrid grid;
    grid.cells_per_side = c;
    grid.corner = -4.0f * static_cast<float>(c);
    const std::size_t count = 3u * c * c;
    grid.open_edges.assign(count, 0);
    grid.z_blocks.assign(count, 0);
    grid.x_blocks.assign(count, 0);
    grid.scratch.stamps.assign(count, 0);
    return grid;
}

std::uint32_t cell(const NavGrid& g, std::uint32_t x, std::uint32_t z, std::uint32_t layer = 0) {
    return (layer * g.cells_per_side + z) * g.cells_per_side + x;
}

// Opens a straight corridor of `length` cells leading from (x, z) in direction d (0 to 3).
void open_corridor(NavGrid& g, std::uint32_t x, std::uint32_t z, std::uint8_t d,
                   std::uint32_t length) {
    const int dx[4] = {0, 1, 0, -1};
    const int dz[4] = {1, 0, -1, 0};
    auto cx = static_cast<int>(x);
    auto cz = static_cast<int>(z);
    for (std::uint32_t i = 0; i < length; ++i) {
        const int nx = cx + dx[d];
        const int nz = cz + dz[d];
        const auto lo_x = static_cast<std::uint32_t>(std::min(cx, nx));
        const auto lo_z = static_cast<std::uint32_t>(std::min(cz, nz));
        g.open_edges[cell(g, lo_x, lo_z)] |= (dx[d] != 0) ? nav::open_px : nav::open_pz;
        cx = nx;
        cz = nz;
    }
}

Vec3 centre(const NavGrid& g, std::uint32_t x, std::uint32_t z, float y = 0.0f) {
    return {g.corner + 8.0f * static_cast<float>(x) + 4.0f, y,
            g.corner + 8.0f * static_cast<float>(z) + 4.0f};
}

std::vector<std::uint32_t> keys_of(const NavGrid& g, Vec3 a, Vec3 b) {
    std::vector<std::uint32_t> keys;
    NavGrid::collect_segment(g.corner, g.cells_per_side, a, b, keys);
    return keys;
}

std::uint32_t key(std::uint32_t cell, std::uint32_t axis) {
    return cell * 2 + axis;
}

TEST(NavGridBuild, CellsPerSideFollowTheExtent) {
    EXPECT_EQ(flat_grid(126.0f).cells_per_side, 32u);
    EXPECT_EQ(flat_grid(462.0f).cells_per_side, 116u);
    const NavGrid flat = flat_grid();
    EXPECT_EQ(flat.cells_per_side, 25u);
    EXPECT_EQ(flat.corner, -100.0f);
    EXPECT_EQ(flat.open_edges.size(), 3u * 25 * 25);
}

TEST(NavGridBuild, FlatCourseOpensOnlyTheGroundLayer) {
    const NavGrid g = flat_grid();
    const std::uint32_t c = g.cells_per_side;
    for (std::uint32_t layer = 0; layer < 3; ++layer) {
        for (std::uint32_t z = 0; z < c; ++z) {
            for (std::uint32_t x = 0; x < c; ++x) {
                const std::uint8_t bits = g.open_edges[cell(g, x, z, layer)];
                if (layer > 0) {
                    ASSERT_EQ(bits, 0) << x << "," << z << " layer " << layer;
                    continue;
                }
                EXPECT_EQ((bits & nav::open_px) != 0, x + 1 < c);
                EXPECT_EQ((bits & nav::open_pz) != 0, z + 1 < c);
                EXPECT_EQ(bits & (nav::ramp_up | nav::ramp_down), 0);
            }
        }
    }
    EXPECT_FALSE(g.step(cell(g, 3, 3, 1), 0).passable);
    EXPECT_FALSE(g.step(cell(g, 3, 3, 0), 4).passable);
    EXPECT_FALSE(g.step(cell(g, 24, 3, 0), 1).passable);  // the grid's edge
    EXPECT_FALSE(g.step(cell(g, 0, 3, 0), 3).passable);
}

TEST(NavGridBuild, StepsAndOutOfRangeIndices) {
    const NavGrid g = flat_grid();
    const std::uint32_t i = cell(g, 5, 5);
    const struct {
        std::uint8_t d;
        std::uint32_t next;
    } moves[] = {{0, cell(g, 5, 6)}, {1, cell(g, 6, 5)}, {2, cell(g, 5, 4)}, {3, cell(g, 4, 5)}};
    for (const auto& m : moves) {
        const NavStep s = g.step(i, m.d);
        EXPECT_TRUE(s.passable) << int(m.d);
        EXPECT_EQ(s.next, m.next) << int(m.d);
    }
    const auto beyond = static_cast<std::uint32_t>(g.open_edges.size());
    EXPECT_FALSE(g.step(beyond, 0).passable);
    EXPECT_EQ(g.step(beyond, 0).next, beyond);
    EXPECT_FALSE(g.step(i, 6).passable);
}

// A 40 m field: a deck everywhere and, in field cell (4, 4), a ramp from the tunnel plate up to
// the deck. The 8 m grid cell (2, 2) covers it.
Arena ramp_field() {
    HeightField field;
    field.size = 10;
    field.origin = -20.0f;
    field.cells.resize(100);
    for (Cell& c : field.cells) {
        c.deck = true;
    }
    Cell& ramp = field.cells[4 + 4 * 10];
    ramp.slope = Slope{field::axis_z, field::profile_linear, 0.0f, 3.2f};
    ramp.deck = false;
    field.cells[4 + 3 * 10].tunnel_plate = true;
    Arena arena;
    arena.extent = 20.0f;
    arena.ramp_half_width = 0.0f;
    arena.field = field;
    return arena;
}

TEST(NavGridBuild, RampsLinkLayersAndRibbonsNeverBlockThem) {
    const Arena arena = ramp_field();
    NavGrid g;
    g.ensure(arena);
    ASSERT_EQ(g.cells_per_side, 5u);
    const std::uint32_t foot = cell(g, 2, 2, 0);
    EXPECT_TRUE(g.open_edges[foot] & nav::ramp_up);
    EXPECT_TRUE(g.open_edges[cell(g, 2, 2, 1)] & nav::ramp_down);
    EXPECT_FALSE(g.open_edges[cell(g, 1, 1, 0)] & nav::ramp_up);
    // Deck cells all join up; the tunnel level is open only around the ramp's foot.
    EXPECT_TRUE(g.open_edges[cell(g, 0, 0, 1)] & nav::open_px);
    EXPECT_FALSE(g.open_edges[cell(g, 0, 0, 0)] & nav::open_px);
    for (std::uint32_t i = 0; i < g.cell_count(); ++i) {
        g.z_blocks[i] = 1;
        g.x_blocks[i] = 1;
    }
    const NavStep up = g.step(foot, 4);
    EXPECT_TRUE(up.passable);
    EXPECT_EQ(up.next, cell(g, 2, 2, 1));
    EXPECT_EQ(g.step(up.next, 5).next, foot);
    EXPECT_FALSE(g.step(foot, 0).passable);
}

TEST(NavGridBuild, RebuildsOnlyForAnotherArena) {
    NavGrid g = flat_grid();
    g.add_barrier(0.0f, Vec3{-50.0f, 0.0f, 0.0f}, Vec3{50.0f, 0.0f, 0.0f});
    const NavGrid before = g;
    g.ensure(Arena{});
    EXPECT_EQ(g, before);
    Arena wider;
    wider.extent = 120.0f;
    g.ensure(wider);
    EXPECT_EQ(g.cells_per_side, 30u);
    EXPECT_TRUE(g.barriers.empty());
    EXPECT_EQ(g.checksum(), 0u);
}

TEST(NavGridBuild, AnAbsurdExtentIsBoundedAndStillNamesTheArena) {
    const struct {
        float extent;
        std::uint32_t cells;
    } cases[] = {
        {std::numeric_limits<float>::infinity(), 500}, {1e30f, 500}, {field::max_extent, 500},
        {std::numeric_limits<float>::quiet_NaN(), 1},  {-50.0f, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extent);
        Arena arena;
        arena.extent = c.extent;
        NavGrid g;
        g.ensure(arena);
        EXPECT_EQ(g.cells_per_side, c.cells);
        EXPECT_EQ(g.cell_count(), 3u * c.cells * c.cells);
        // The same arena again keeps the grid (and its barriers): no rebuild every tick.
        g.add_barrier(0.0f, Vec3{-3.0f, 0.0f, 2.0f}, Vec3{9.0f, 0.0f, 2.0f});
        const NavGrid before = g;
        g.ensure(arena);
        EXPECT_EQ(g.barriers, before.barriers);
        EXPECT_EQ(g.z_blocks, before.z_blocks);
        EXPECT_EQ(g.checksum(), before.checksum());
    }
}

TEST(NavGridSegments, CrossingACentreLineCutsTheMoveAcrossIt) {
    // Cell x = 12 spans −4 … 4 with its centre at 0; the centre lines lie at …, −8, 0, 8, ….
    const NavGrid g = flat_grid();
    const std::uint32_t home = cell(g, 12, 12);
    const struct {
        const char* name;
        Vec3 a;
        Vec3 b;
        std::vector<std::uint32_t> keys;
    } cases[] = {
        // Over x = 0 between the rows' centres z = 0 and 8: the move (12, 12)–(12, 13).
        {"west to east", {-1.0f, 0.0f, 2.0f}, {1.0f, 0.0f, 2.0f}, {key(home, 0)}},
        {"east to west", {1.0f, 0.0f, 2.0f}, {-1.0f, 0.0f, 2.0f}, {key(home, 0)}},
        {"below the row's centre",
         {-1.0f, 0.0f, -2.0f},
         {1.0f, 0.0f, -2.0f},
         {key(cell(g, 12, 11), 0)}},
        {"south to north", {2.0f, 0.0f, -1.0f}, {2.0f, 0.0f, 1.0f}, {key(home, 1)}},
        {"north to south", {2.0f, 0.0f, 1.0f}, {2.0f, 0.0f, -1.0f}, {key(home, 1)}},
        // A cell border between two centre lines is no move's path.
        {"over a cell border only", {3.0f, 0.0f, 2.0f}, {5.0f, 0.0f, 2.0f}, {}},
        {"between four centres", {1.0f, 0.0f, 1.0f}, {7.0f, 0.0f, 7.0f}, {}},
        {"through a centre: x first",
         {-1.0f, 0.0f, -1.0f},
         {1.0f, 0.0f, 1.0f},
         {key(cell(g, 12, 11), 0), key(home, 1)}},
        {"deck height", {-1.0f, 3.2f, 2.0f}, {1.0f, 3.2f, 2.0f}, {key(cell(g, 12, 12, 1), 0)}},
        {"two layers",
         {-1.0f, 0.5f, 2.0f},
         {1.0f, 4.0f, 2.0f},
         {key(home, 0), key(cell(g, 12, 12, 1), 0)}},
        {"three centre lines east",
         {-9.0f, 0.0f, 2.0f},
         {9.0f, 0.0f, 2.0f},
         {key(cell(g, 11, 12), 0), key(home, 0), key(cell(g, 13, 12), 0)}},
        {"off the grid", {-105.0f, 0.0f, 0.0f}, {-99.0f, 0.0f, 0.0f}, {}},
        // Beside the first row's centre (z = −96) there is no row to move to.
        {"outside the first row's centre", {-97.0f, 0.0f, -99.0f}, {-95.0f, 0.0f, -99.0f}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keys_of(g, c.a, c.b), c.keys) << c.name;
    }
}

TEST(NavGridSegments, TheLastCentreLineStaysInsideTheWalls) {
    // Extent 126: 32 cells from −126, the last one reaching 4 m past the wall at 126. Its
    // square's centre lies on the wall, where no ribbon reaches; the middle of its floor, 124,
    // takes its place.
    const NavGrid g = flat_grid(126.0f);
    ASSERT_EQ(g.cells_per_side, 32u);
    // z = 0 lies between the centres of rows 15 (−2) and 16 (6).
    EXPECT_EQ(keys_of(g, {123.0f, 0.0f, 0.0f}, {125.0f, 0.0f, 0.0f}),
              (std::vector<std::uint32_t>{key(cell(g, 31, 15), 0)}));
    EXPECT_EQ(keys_of(g, {117.0f, 0.0f, 0.0f}, {123.0f, 0.0f, 0.0f}),
              (std::vector<std::uint32_t>{key(cell(g, 30, 15), 0)}));
    EXPECT_EQ(keys_of(g, {0.0f, 0.0f, 123.0f}, {0.0f, 0.0f, 125.0f}),
              (std::vector<std::uint32_t>{key(cell(g, 15, 31), 1)}));
}

TEST(NavGridSegments, LongSegmentsStopAfter64Crossings) {
    const NavGrid g = flat_grid(1000.0f);
    EXPECT_EQ(keys_of(g, {-990.0f, 0.0f, 0.0f}, {990.0f, 0.0f, 0.0f}).size(), 64u);
}

TEST(NavGridChecksum, CountsBlocksByIndex) {
    NavGrid g = flat_grid();
    EXPECT_EQ(g.checksum(), 0u);
    g.z_blocks[5] = 1;
    EXPECT_EQ(g.checksum(), 6u);
    g.z_blocks[5] = 0;
    g.x_blocks[5] = 1;
    EXPECT_EQ(g.checksum(), 11u);
}

// A rider at the end of a ribbon laid along the polyline `points`, a sample every `spacing`.
Bike rider_along(std::uint32_t id, const std::vector<Vec3>& points, float spacing = 0.5f) {
    Bike b = Bike::at(id, points.back(), 0.0f);
    const Vec3 up{0.0f, 1.0f, 0.0f};
    b.ribbon.seed(points.front(), normalize_or_zero(points[1] - points[0]), up, 0.0f);
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const Vec3 from = points[i];
        const Vec3 forward = normalize_or_zero(points[i + 1] - from);
        const float run = length(points[i + 1] - from);
        // Each corner is stored too, so the ribbon bends where the polyline does.
        for (float d = spacing; d + ribbon::sample_spacing <= run; d += spacing) {
            b.ribbon.track(from + d * forward, forward, up, 0.0f);
        }
        b.ribbon.track(points[i + 1], forward, up, 0.0f);
    }
    return b;
}

Bike rider_with_trail(std::uint32_t id, Vec3 from, Vec3 to) {
    return rider_along(id, {from, to});
}

TEST(NavGridTrails, CrossingRibbonsCountTwiceAndCollapseRemovesOne) {
    const Arena arena;
    std::vector<Bike> bikes = {rider_with_trail(0, {0.0f, 0.0f, -20.0f}, {0.0f, 0.0f, 20.0f}),
                               rider_with_trail(1, {1.0f, 0.0f, -20.0f}, {1.0f, 0.0f, 20.0f})};
    NavGrid g;
    g.follow(arena, bikes);
    // Both lie between the centres x = 0 and 8 of columns 12 and 13, and cut the moves between.
    const std::uint32_t edge = cell(g, 12, 12);
    EXPECT_EQ(g.x_blocks[edge], 2);
    EXPECT_EQ(g.trails[0].keys, g.trails[1].keys);
    bikes[1].ribbon.begin_collapse(10);
    g.follow(arena, bikes);
    EXPECT_EQ(g.x_blocks[edge], 1);
    EXPECT_TRUE(g.trails[1].keys.empty());
    EXPECT_EQ(g.trails[1].seen, 0u);
    // A rider dropped from the list takes its blocks along.
    bikes.pop_back();
    bikes.pop_back();
    g.follow(arena, bikes);
    EXPECT_EQ(g.checksum(), 0u);
}

TEST(NavGridTrails, RibbonsHighOverTheFloorBlockNothing) {
    const Arena arena;
    const std::vector<Bike> bikes = {
        rider_with_trail(0, {-70.0f, 2.0f, -20.0f}, {-70.0f, 2.0f, 20.0f}),
        rider_with_trail(1, {-60.0f, 0.9f, -20.0f}, {-60.0f, 0.9f, 20.0f})};
    NavGrid g;
    g.follow(arena, bikes);
    EXPECT_TRUE(g.trails[0].keys.empty());
    EXPECT_FALSE(g.trails[1].keys.empty());
    const std::vector<RibbonSample>& high = bikes[0].ribbon.samples();
    EXPECT_TRUE(nav::gap_under(arena, high[0], high[5]));
    EXPECT_FALSE(nav::gap_under(arena, high[0], high[0]));
    const std::vector<RibbonSample>& low = bikes[1].ribbon.samples();
    EXPECT_FALSE(nav::gap_under(arena, low[0], low[5]));
}

// Which cells a search moving as the bots' do reaches from `start`.
std::vector<bool> reachable_from(const NavGrid& g, std::uint32_t start) {
    std::vector<bool> seen(g.cell_count(), false);
    std::vector<std::uint32_t> queue{start};
    seen[start] = true;
    for (std::size_t head = 0; head < queue.size(); ++head) {
        for (std::uint8_t d = 0; d < 6; ++d) {
            const NavStep s = g.step(queue[head], d);
            if (s.passable && !seen[s.next]) {
                seen[s.next] = true;
                queue.push_back(s.next);
            }
        }
    }
    return seen;
}

// A rider whose ribbon runs along the line p + t·u from 1 m off one wall to 1 m off another.
Bike wall_to_wall(float extent, Vec3 p, Vec3 u) {
    const float reach = extent - 1.0f;
    float t0 = -1e9f;
    float t1 = 1e9f;
    for (const auto& [from, along] : {std::pair{p.x, u.x}, std::pair{p.z, u.z}}) {
        if (along != 0.0f) {
            const float ta = (-reach - from) / along;
            const float tb = (reach - from) / along;
            t0 = std::max(t0, std::min(ta, tb));
            t1 = std::min(t1, std::max(ta, tb));
        }
    }
    return rider_with_trail(0, p + t0 * u, p + t1 * u);
}

TEST(NavGridTrails, AWallToWallRibbonSeparatesTheHalves) {
    // Straight ribbons across the arena through (0, offset) at many slopes (1 is 45°, through the
    // cell centres themselves when the offset is 0), on a course whose cells fit the walls
    // (extent 100) and on one whose last cells stick out past them (126). A search from either
    // side reaches no cell of the other and nine in ten of its own.
    const float slopes[] = {0.0f, 0.2f, 0.5f, 0.7f, 0.9f, 1.0f, 1.1f, 2.0f, -0.5f, -1.0f, 8.0f};
    for (const float extent : {100.0f, 126.0f}) {
        Arena arena;
        arena.extent = extent;
        arena.ramp_half_width = 0.0f;
        for (const float offset : {0.0f, 3.7f}) {
            for (const float slope : slopes) {
                SCOPED_TRACE(testing::Message() << "extent " << extent << ", offset " << offset
                                                << ", slope " << slope);
                const Vec3 p{0.0f, 0.0f, offset};
                const Vec3 u = normalize_or_zero(Vec3{1.0f, 0.0f, slope});
                NavGrid g;
                g.follow(arena, std::vector<Bike>{wall_to_wall(extent, p, u)});
                // Each cell's side of the line, by the middle of its floor inside the walls (where
                // the moves run); cells on the line belong to neither.
                const std::uint32_t c = g.cells_per_side;
                const auto middle = [&](std::uint32_t k) {
                    const float low = g.corner + 8.0f * static_cast<float>(k);
                    return std::min(low + 4.0f, 0.5f * (low + extent));
                };
                std::vector<int> side(c * c);
                std::uint32_t lowest = 0;
                std::uint32_t highest = 0;
                float low_across = 0.0f;
                float high_across = 0.0f;
                for (std::uint32_t i = 0; i < c * c; ++i) {
                    const Vec3 q = Vec3{middle(i % c), 0.0f, middle(i / c)} - p;
                    const float across = u.x * q.z - u.z * q.x;
                    side[i] = across > 0.01f ? 1 : (across < -0.01f ? -1 : 0);
                    if (across < low_across) {
                        low_across = across;
                        lowest = i;
                    }
                    if (across > high_across) {
                        high_across = across;
                        highest = i;
                    }
                }
                for (const std::uint32_t start : {lowest, highest}) {
                    const std::vector<bool> seen = reachable_from(g, start);
                    std::uint32_t own = 0;
                    std::uint32_t own_reached = 0;
                    for (std::uint32_t i = 0; i < c * c; ++i) {
                        if (side[i] == side[start]) {
                            ++own;
                            own_reached += seen[i] ? 1 : 0;
                        } else if (side[i] != 0) {
                            ASSERT_FALSE(seen[i]) << "reached " << i % c << "," << i / c << " from "
                                                  << start % c << "," << start / c;
                        }
                    }
                    EXPECT_GE(own_reached * 10, own * 9);
                }
            }
        }
    }
}

TEST(NavGridTrails, BarriersStayThroughRefreshes) {
    const Arena arena;
    std::vector<Bike> bikes = {rider_with_trail(0, {0.0f, 0.0f, -20.0f}, {0.0f, 0.0f, 20.0f})};
    NavGrid g;
    g.follow(arena, bikes);
    const std::uint64_t ribbon_only = g.checksum();
    g.add_barrier(0.0f, Vec3{-20.0f, 5.0f, 30.0f}, Vec3{20.0f, 5.0f, 30.0f});
    g.add_barrier(0.0f, Vec3{-20.0f, 5.0f, 30.0f}, Vec3{20.0f, 5.0f, 30.0f});  // once only
    EXPECT_EQ(g.barriers.size(), 5u);
    const NavGrid with_barrier = g;
    g.refresh_all(arena, bikes);
    EXPECT_EQ(g.z_blocks, with_barrier.z_blocks);
    EXPECT_EQ(g.x_blocks, with_barrier.x_blocks);
    EXPECT_NE(g.checksum(), ribbon_only);
    EXPECT_EQ(g.trails[0].keys, with_barrier.trails[0].keys);
}

// The grid a fresh follow builds from the same bikes: what incremental upkeep must equal.
void expect_matches_rebuild(const NavGrid& kept, const Arena& arena, std::span<const Bike> bikes) {
    NavGrid fresh;
    fresh.follow(arena, bikes);
    ASSERT_EQ(kept.z_blocks, fresh.z_blocks);
    ASSERT_EQ(kept.x_blocks, fresh.x_blocks);
    ASSERT_EQ(kept.trails.size(), fresh.trails.size());
    for (std::size_t k = 0; k < kept.trails.size(); ++k) {
        ASSERT_EQ(kept.trails[k].keys, fresh.trails[k].keys) << "trail " << k;
    }
}

TEST(NavGridTrails, IncrementalUpkeepEqualsARebuildOverALongMatch) {
    // Dummies ride, crash, collapse and respawn for a minute: on the practice course,
    // and on a generated field with ramps, jumps and three layers.
    Sim generated = Sim::hosted({31337, 8, 0, 1});
    generated.elimination = false;
    for (Sim sim : {Sim::practice(), generated}) {
        SCOPED_TRACE(sim.arena.field ? "generated" : "practice");
        std::vector<TickInput> inputs(sim.bikes.size());
        std::size_t deaths = 0;
        for (int t = 0; t < 3600; ++t) {
            for (std::size_t i = 0; i < sim.bikes.size(); ++i) {
                inputs[i] = dummy::dummy_input(sim.bikes[i], sim.arena, sim.bikes, sim.tick);
            }
            const std::size_t alive = sim.alive_count();
            sim.step(inputs);
            deaths += alive > sim.alive_count() ? alive - sim.alive_count() : 0;
            if (t % 181 == 0) {
                expect_matches_rebuild(sim.nav, sim.arena, sim.bikes);
            }
        }
        expect_matches_rebuild(sim.nav, sim.arena, sim.bikes);
        EXPECT_GT(deaths, 0u);  // the run went through collapses and restarts
        EXPECT_NE(sim.nav.checksum(), 0u);
        // refresh_all lands on the same state too.
        NavGrid refreshed = sim.nav;
        refreshed.refresh_all(sim.arena, sim.bikes);
        EXPECT_EQ(refreshed.z_blocks, sim.nav.z_blocks);
        EXPECT_EQ(refreshed.x_blocks, sim.nav.x_blocks);
    }
}

struct AdviceCase {
    const char* name;
    float heading;
    std::uint32_t room_ahead;  // corridor along +z
    std::uint8_t other;        // direction of the other corridor
    std::uint32_t room_other;
    NavAdvice expected;
};

TEST(NavAdvise, TurnsTowardRoomWhenThePocketAheadCloses) {
    const AdviceCase cases[] = {
        {"10 ahead, 14 right of it", 0.0f, 10, 1, 14, {-1, true}},
        {"10 ahead, 13 is not enough", 0.0f, 10, 1, 13, {0, false}},
        {"20 ahead never advises", 0.0f, 20, 1, 60, {0, false}},
        {"19 ahead still does", 0.0f, 19, 1, 23, {-1, true}},
        {"heading 0.3, +x roomiest", 0.3f, 5, 1, 40, {-1, true}},
        {"heading 0.3, -x roomiest", 0.3f, 5, 3, 40, {1, true}},
        {"walled in ahead, room behind", 0.0f, 0, 2, 4, {-1, true}},
    };
    for (const AdviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        NavGrid g = closed_grid(60);
        open_corridor(g, 30, 30, 0, c.room_ahead);
        open_corridor(g, 30, 30, c.other, c.room_other);
        EXPECT_EQ(g.advise(centre(g, 30, 30), c.heading), c.expected);
    }
}

TEST(NavAdvise, OpenGroundAndOffGridGiveNone) {
    NavGrid g = flat_grid();
    EXPECT_EQ(g.advise(Vec3{0.0f, 0.0f, 0.0f}, 0.0f), (NavAdvice{0, false}));
    EXPECT_EQ(g.advise(Vec3{500.0f, 0.0f, 0.0f}, 0.0f), (NavAdvice{0, false}));
    // A dead end ahead (−x) and a long corridor behind: turn around.
    NavGrid c = closed_grid(60);
    open_corridor(c, 2, 30, 1, 57);
    open_corridor(c, 2, 30, 3, 2);
    EXPECT_EQ(c.advise(centre(c, 2, 30), -math::pi / 2.0f), (NavAdvice{-1, true}));
}

TEST(NavAdvise, GenerationWrapClearsStamps) {
    NavGrid g = closed_grid(20);
    open_corridor(g, 10, 10, 0, 5);
    open_corridor(g, 10, 10, 1, 12);
    g.scratch.generation = UINT32_MAX - 1;
    std::fill(g.scratch.stamps.begin(), g.scratch.stamps.end(),
              1u);  // stale stamps of an old search
    EXPECT_EQ(g.advise(centre(g, 10, 10), 0.0f), (NavAdvice{-1, true}));
    EXPECT_LT(g.scratch.generation, 10u);
}

// The search scratch is working memory: a copy leaves it behind, compares equal to the original
// and, searching with fresh scratch, advises exactly as the original does.
TEST(NavAdvise, CopyLeavesScratchBehindAndAdvisesAlike) {
    NavGrid g = closed_grid(20);
    open_corridor(g, 10, 10, 0, 5);
    open_corridor(g, 10, 10, 1, 12);
    EXPECT_EQ(g.advise(centre(g, 10, 10), 0.0f), (NavAdvice{-1, true}));
    NavGrid copy = g;
    EXPECT_TRUE(copy.scratch.stamps.empty());
    EXPECT_EQ(copy, g);
    for (const float heading : {0.0f, math::pi / 2.0f, -math::pi / 2.0f, math::pi}) {
        SCOPED_TRACE(heading);
        EXPECT_EQ(copy.advise(centre(copy, 10, 10), heading), g.advise(centre(g, 10, 10), heading));
    }
    EXPECT_EQ(copy.scratch.stamps.size(), g.cell_count());
}

TEST(NavSteerDue, AdviceSlotsComeByIdEvery18Ticks) {
    NavGrid g = flat_grid();
    std::vector<Bike> bikes = {Bike::at(20, Vec3{-50.0f, 0.0f, 0.0f}, 0.0f),
                               Bike::at(70, Vec3{50.0f, 0.0f, 0.0f}, 0.0f)};
    std::vector<std::uint64_t> advised[2];
    for (std::uint64_t tick = 2; tick < 40; ++tick) {
        for (Bike& b : bikes) {
            b.bot.advice_valid = true;  // a stale advice the open course will clear when advised
        }
        g.steer_due(bikes, tick, 0);
        for (std::size_t i = 0; i < 2; ++i) {
            if (!bikes[i].bot.advice_valid) {
                advised[i].push_back(tick);
            }
        }
    }
    EXPECT_EQ(advised[0], (std::vector<std::uint64_t>{2, 20, 38}));
    EXPECT_EQ(advised[1], (std::vector<std::uint64_t>{6, 24}));
}

TEST(NavSteerDue, DeadBikesLoseAdviceAndAimAtOnceAndTargetsAtTheNextAssignment) {
    NavGrid g = flat_grid();
    std::vector<Bike> bikes = {Bike::at(0, Vec3{-50.0f, 0.0f, 0.0f}, 0.0f),
                               Bike::at(1, Vec3{50.0f, 0.0f, 0.0f}, 0.0f)};
    g.steer_due(bikes, 1, 0);
    EXPECT_EQ(bikes[0].bot.target, 1);
    EXPECT_EQ(bikes[1].bot.target, 0);
    EXPECT_NE(bikes[0].bot.aim, Vec3{});
    bikes[0].books.alive = false;
    bikes[0].bot.advice_valid = true;
    bikes[0].bot.advice_turn = 1;
    g.steer_due(bikes, 2, 0);
    EXPECT_FALSE(bikes[0].bot.advice_valid);
    EXPECT_EQ(bikes[0].bot.advice_turn, 0);
    EXPECT_EQ(bikes[0].bot.aim, Vec3{});
    EXPECT_EQ(bikes[1].bot.aim, Vec3{});  // its target is gone
    EXPECT_EQ(bikes[0].bot.target, 1);    // kept until the next assignment
    g.steer_due(bikes, 30, 0);
    EXPECT_EQ(bikes[0].bot.target, -1);
    EXPECT_EQ(bikes[1].bot.target, -1);  // nobody left to hunt
}

TEST(NavSteerDue, NothingHappensWithoutCells) {
    NavGrid g;
    std::vector<Bike> bikes = {Bike::at(0, Vec3{}, 0.0f),
                               Bike::at(1, Vec3{9.0f, 0.0f, 0.0f}, 0.0f)};
    bikes[0].bot.target = 1;
    g.steer_due(bikes, 1, 0);
    EXPECT_EQ(bikes[0].bot.aim, Vec3{});
}

// Bikes on a flat 400 m course (50 × 50 cells, every edge open).
Arena wide_course() {
    Arena arena;
    arena.extent = 200.0f;
    arena.ramp_half_width = 0.0f;
    return arena;
}

TEST(NavAssign, FreeForAllHuntsTheNearestAndTeamsCapHunters) {
    NavGrid g;
    g.ensure(wide_course());
    // In a row 24 m apart: 0, 1, 2.
    std::vector<Bike> ffa = {Bike::at(0, Vec3{-24.0f, 0.0f, 4.0f}, 0.0f),
                             Bike::at(1, Vec3{0.0f, 0.0f, 4.0f}, 0.0f),
                             Bike::at(2, Vec3{24.0f, 0.0f, 4.0f}, 0.0f)};
    g.assign(ffa, 0);
    EXPECT_EQ(ffa[0].bot.target, 1);
    EXPECT_EQ(ffa[1].bot.target, 0);  // equal distances: the lower id
    EXPECT_EQ(ffa[2].bot.target, 1);  // two may hunt one in free-for-all

    // Two teams: 1, 3, 5 all nearest to 0, which takes only two hunters.
    std::vector<Bike> teams = {
        Bike::at(0, Vec3{0.0f, 0.0f, 4.0f}, 0.0f), Bike::at(1, Vec3{8.0f, 0.0f, 4.0f}, 0.0f),
        Bike::at(2, Vec3{60.0f, 0.0f, 4.0f}, 0.0f), Bike::at(3, Vec3{-8.0f, 0.0f, 4.0f}, 0.0f),
        Bike::at(5, Vec3{0.0f, 0.0f, 12.0f}, 0.0f)};
    g.assign(teams, 2);
    EXPECT_EQ(teams[1].bot.target, 0);
    EXPECT_EQ(teams[3].bot.target, 0);
    EXPECT_EQ(teams[4].bot.target, 2);  // the third hunter goes to the next enemy with room
    EXPECT_EQ(teams[0].bot.target, 1);
    EXPECT_EQ(teams[2].bot.target, 1);
}

TEST(NavAssign, ChallengerMustBeNearerTwiceInARow) {
    NavGrid g;
    g.ensure(wide_course());
    // The hunter's target is 30 cells away, the challenger 20.
    std::vector<Bike> bikes = {Bike::at(0, Vec3{-100.0f, 0.0f, 100.0f}, 0.0f),
                               Bike::at(1, Vec3{140.0f, 0.0f, 100.0f}, 0.0f),
                               Bike::at(2, Vec3{-100.0f, 0.0f, -60.0f}, 0.0f)};
    bikes[0].bot.target = 1;
    g.assign(bikes, 0);
    EXPECT_EQ(bikes[0].bot.target, 1);
    EXPECT_EQ(bikes[0].bot.target_link, 2);
    EXPECT_EQ(bikes[0].bot.target_rounds, 1);
    g.assign(bikes, 0);
    EXPECT_EQ(bikes[0].bot.target, 2);
    EXPECT_EQ(bikes[0].bot.target_link, -1);
    EXPECT_EQ(bikes[0].bot.target_rounds, 0);

    // A different challenger restarts the count; no challenger clears it.
    bikes[0].bot.target = 1;
    bikes[0].bot.target_link = 7;
    bikes[0].bot.target_rounds = 4;
    g.assign(bikes, 0);
    EXPECT_EQ(bikes[0].bot.target_link, 2);
    EXPECT_EQ(bikes[0].bot.target_rounds, 1);
    bikes[2].motion.pos = Vec3{140.0f, 0.0f, 92.0f};
    bikes[0].bot.target = 1;
    g.assign(bikes, 0);
    EXPECT_EQ(bikes[0].bot.target, 1);
    EXPECT_EQ(bikes[0].bot.target_link, -1);
    EXPECT_EQ(bikes[0].bot.target_rounds, 0);
}

TEST(NavAssign, SearchedEnemiesBeatEstimatesAndAWalledInRiderFindsNobody) {
    NavGrid g;
    g.ensure(wide_course());
    // Bike 1 is 9 cells west of bike 0, bike 2 is 12 cells east: beyond the 219 cells bike 0's
    // search discovers, so it gets the estimate 220 + 12, which loses to bike 1's searched 9 (at
    // the second assignment, for the hysteresis; a searched 12 would not be 6 cells farther).
    std::vector<Bike> bikes = {Bike::at(0, Vec3{0.0f, 0.0f, 4.0f}, 0.0f),
                               Bike::at(1, Vec3{-72.0f, 0.0f, 4.0f}, 0.0f),
                               Bike::at(2, Vec3{96.0f, 0.0f, 4.0f}, 0.0f)};
    bikes[0].bot.target = 2;
    g.assign(bikes, 0);
    EXPECT_EQ(bikes[0].bot.target, 2);
    EXPECT_EQ(bikes[0].bot.target_link, 1);
    g.assign(bikes, 0);
    EXPECT_EQ(bikes[0].bot.target, 1);
    // Walled into its cell, bike 2 finds nobody, and nobody has a distance to it: its own
    // searches ran dry, so bike 0 drops it at once although its search only estimated.
    const std::uint32_t walled = *g.cell_of(bikes[2].motion.pos);
    g.z_blocks[walled] = 1;
    g.x_blocks[walled] = 1;
    g.z_blocks[walled - g.cells_per_side] = 1;
    g.x_blocks[walled - 1] = 1;
    bikes[0].bot.target = 2;
    bikes[1].bot.target = 2;
    g.assign(bikes, 0);
    EXPECT_EQ(bikes[0].bot.target, 1);
    EXPECT_EQ(bikes[1].bot.target, 0);
    EXPECT_EQ(bikes[2].bot.target, -1);
}

TEST(NavAssign, AnEnemyWalledInByRibbonsIsNeverChosen) {
    const Arena arena = wide_course();
    // Bike 1 is 9 cells west of bike 0; bike 2, 7 cells east, sits inside a closed ribbon box
    // around the nine cells centred on its own.
    std::vector<Bike> bikes = {Bike::at(0, Vec3{0.0f, 0.0f, 4.0f}, 0.0f),
                               Bike::at(1, Vec3{-72.0f, 0.0f, 4.0f}, 0.0f),
                               rider_along(2, {{49.5f, 0.0f, -6.5f},
                                               {70.5f, 0.0f, -6.5f},
                                               {70.5f, 0.0f, 14.5f},
                                               {49.5f, 0.0f, 14.5f},
                                               {49.5f, 0.0f, -6.5f}})};
    bikes[2].motion.pos = Vec3{60.0f, 0.0f, 4.0f};
    bikes[0].bot.target = 2;  // even a target held from before is dropped
    NavGrid g;
    g.follow(arena, bikes);
    for (int round = 0; round < 3; ++round) {
        g.assign(bikes, 0);
        EXPECT_EQ(bikes[0].bot.target, 1);
        EXPECT_EQ(bikes[1].bot.target, 0);
        EXPECT_EQ(bikes[2].bot.target, -1);
    }
    // Inside, the box leaves the nine cells: bike 2's floods find no more room than that.
    const std::uint32_t home = *g.cell_of(bikes[2].motion.pos);
    std::uint32_t inside = 0;
    const std::vector<bool> seen = reachable_from(g, home);
    for (const bool s : seen) {
        inside += s ? 1 : 0;
    }
    EXPECT_EQ(inside, 9u);
}

TEST(NavAim, LeadsTheTargetByDistanceAndSpeed) {
    std::vector<Bike> bikes = {Bike::at(0, Vec3{0.0f, 3.2f, 0.0f}, 0.0f),
                               Bike::at(1, Vec3{0.0f, 3.2f, 40.0f}, 0.0f)};
    bikes[0].motion.speed = 32.0f;
    bikes[1].motion.speed = 30.0f;
    bikes[0].bot.target = 1;
    nav::aim_all(bikes);
    EXPECT_EQ(bikes[0].bot.aim, (Vec3{0.0f, 3.2f, 83.5f}));
    EXPECT_EQ(bikes[1].bot.aim, Vec3{});
    bikes[0].bot.target = 9;
    nav::aim_all(bikes);
    EXPECT_EQ(bikes[0].bot.aim, Vec3{});
}

}  // namespace
