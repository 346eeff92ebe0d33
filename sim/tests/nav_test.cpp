#include "sim/nav.hpp"

#include <gtest/gtest.h>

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

TEST(NavGridSegments, CrossingsBlockTheEdgeOfTheWesternOrSouthernCell) {
    const NavGrid g = flat_grid();  // cell x = 12 spans −4 … 4
    const std::uint32_t west = cell(g, 12, 12);
    const struct {
        const char* name;
        Vec3 a;
        Vec3 b;
        std::vector<std::uint32_t> keys;
    } cases[] = {
        {"west to east", {3.0f, 0.0f, 0.0f}, {5.0f, 0.0f, 0.0f}, {key(west, 1)}},
        {"east to west", {5.0f, 0.0f, 0.0f}, {3.0f, 0.0f, 0.0f}, {key(west, 1)}},
        {"south to north", {0.0f, 0.0f, 3.0f}, {0.0f, 0.0f, 5.0f}, {key(west, 0)}},
        {"north to south", {0.0f, 0.0f, 5.0f}, {0.0f, 0.0f, 3.0f}, {key(west, 0)}},
        {"inside one cell", {-3.0f, 0.0f, -3.0f}, {3.0f, 0.0f, 3.0f}, {}},
        {"through a corner: x first",
         {3.0f, 0.0f, 3.0f},
         {5.0f, 0.0f, 5.0f},
         {key(west, 1), key(cell(g, 13, 12), 0)}},
        {"deck height", {3.0f, 3.2f, 0.0f}, {5.0f, 3.2f, 0.0f}, {key(cell(g, 12, 12, 1), 1)}},
        {"two layers",
         {3.0f, 0.5f, 0.0f},
         {5.0f, 4.0f, 0.0f},
         {key(west, 1), key(cell(g, 12, 12, 1), 1)}},
        {"three cells east",
         {-5.0f, 0.0f, 0.0f},
         {13.0f, 0.0f, 0.0f},
         {key(cell(g, 11, 12), 1), key(west, 1), key(cell(g, 13, 12), 1)}},
        {"off the grid", {-105.0f, 0.0f, 0.0f}, {-99.0f, 0.0f, 0.0f}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keys_of(g, c.a, c.b), c.keys) << c.name;
    }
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

// Riders on the flat course with ribbons laid along the given straight lines.
Bike rider_with_trail(std::uint32_t id, Vec3 from, Vec3 to, float spacing = 0.5f) {
    Bike b = Bike::at(id, to, 0.0f);
    const Vec3 forward = normalize_or_zero(to - from);
    const Vec3 up{0.0f, 1.0f, 0.0f};
    b.ribbon.seed(from, forward, up, 0.0f);
    const float run = length(to - from);
    for (float d = spacing; d <= run; d += spacing) {
        b.ribbon.track(from + d * forward, forward, up, 0.0f);
    }
    return b;
}

TEST(NavGridTrails, CrossingRibbonsCountTwiceAndCollapseRemovesOne) {
    const Arena arena;
    std::vector<Bike> bikes = {rider_with_trail(0, {0.0f, 0.0f, -20.0f}, {0.0f, 0.0f, 20.0f}),
                               rider_with_trail(1, {1.0f, 0.0f, -20.0f}, {1.0f, 0.0f, 20.0f})};
    NavGrid g;
    g.follow(arena, bikes);
    const std::uint32_t edge = cell(g, 12, 12);  // z = −4 … 4 to z = 4 … 12
    EXPECT_EQ(g.z_blocks[edge], 2);
    EXPECT_EQ(g.trails[0].keys, g.trails[1].keys);
    bikes[1].ribbon.begin_collapse(10);
    g.follow(arena, bikes);
    EXPECT_EQ(g.z_blocks[edge], 1);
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
    // Bike 1 is 9 cells west of bike 0, bike 2 is 7 cells east.
    std::vector<Bike> bikes = {Bike::at(0, Vec3{0.0f, 0.0f, 4.0f}, 0.0f),
                               Bike::at(1, Vec3{-72.0f, 0.0f, 4.0f}, 0.0f),
                               Bike::at(2, Vec3{60.0f, 0.0f, 4.0f}, 0.0f)};
    g.assign(bikes, 0);
    EXPECT_EQ(bikes[0].bot.target, 2);
    // Wall bike 2 into its cell. Bike 0's search now gives up after 219 cells and estimates
    // 220 + 7 for it, which loses to bike 1's searched 9 (at the second assignment, for the
    // hysteresis); bike 2's own searches run dry.
    const std::uint32_t walled = *g.cell_of(bikes[2].motion.pos);
    g.z_blocks[walled] = 1;
    g.x_blocks[walled] = 1;
    g.z_blocks[walled - g.cells_per_side] = 1;
    g.x_blocks[walled - 1] = 1;
    g.assign(bikes, 0);
    EXPECT_EQ(bikes[0].bot.target, 2);
    EXPECT_EQ(bikes[0].bot.target_link, 1);
    g.assign(bikes, 0);
    EXPECT_EQ(bikes[0].bot.target, 1);
    EXPECT_EQ(bikes[2].bot.target, -1);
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
