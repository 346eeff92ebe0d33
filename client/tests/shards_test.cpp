/*
 * Exercises the debris pool, the bursts that fill it and the physics that moves it. A push writes
 * a ring slot, marks it dirty and, if the piece moves, lists it as active; a step drops settled
 * pieces from that list but leaves them visible. Bike records go through watch_bikes, which
 * remembers what it has reported, and events of that kind go to push_events, which fills the pool.
 * Slots and active list point at each other, so both sides are checked after changes. The physics
 * tests mostly use start values whose result after one step can be worked out by hand.
 */
#include "client/shards.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "client/sim_driver.hpp"
#include "engine/world.hpp"
#include "sim/bike.hpp"
#include "sim/match.hpp"

namespace {

namespace shards = client::shards;
using shards::ShardPool;
using shards::ShardSpawn;
using sim::Vec3;

constexpr float dt = 1.0f / 60.0f;

// Fields not set here keep the defaults of ShardSpawn. The velocity decides whether push lists the
// piece as active, so tests that need a flying piece must pass a speed that is not close to zero.
ShardSpawn moving(Vec3 position, Vec3 velocity, std::uint32_t seed = 7) {
    ShardSpawn s;
    s.position = position;
    s.velocity = velocity;
    s.seed = seed;
    return s;
}

// Every active entry names a slot that points back at it, and no other slot claims a place.
void expect_consistent(const ShardPool& pool) {
    // Two slots cannot share a place, since active[k] names just one slot. So if the number of
    // claims equals the list's length, every entry is claimed exactly once and no stale entry is
    // left over.
    std::size_t claimed = 0;
    for (std::size_t i = 0; i < pool.capacity(); ++i) {
        const std::uint32_t k = pool.slots[i].active_index;
        if (k != shards::not_active) {
            ++claimed;
            // Must stop the helper on failure, because the next check indexes active with k.
            ASSERT_LT(k, pool.active.size());
            EXPECT_EQ(pool.active[k], i);
            EXPECT_TRUE(pool.slots[i].visible);
        }
    }
    EXPECT_EQ(claimed, pool.active.size());
}

TEST(ShardPool, RingWrapsOverwritingTheOldestAndKeepsTheActiveListUnique) {
    ShardPool pool = ShardPool::with_limit(3);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pool.push(moving({}, {1.0f, 0.0f, 0.0f}, i)), i);
    }
    // Three pushes into three slots bring the cursor from 2 back to 0, so the fourth push reuses
    // slot 0. That slot was still active and keeps a single entry in the list; a second one would
    // step the piece twice per step.
    EXPECT_EQ(pool.cursor, 0u);
    EXPECT_EQ(pool.push(moving({}, {1.0f, 0.0f, 0.0f}, 99)), 0u);
    EXPECT_EQ(pool.live, 3u);
    EXPECT_EQ(pool.active.size(), 3u);
    EXPECT_EQ(pool.slots[0].seed, 99u);
    expect_consistent(pool);
    // Dirty slots are recorded in push order and may repeat, as slot 0 does here. Code that reads
    // the list has to cope with duplicates.
    EXPECT_EQ(pool.dirty, (std::vector<std::uint32_t>{0, 1, 2, 0}));
}

TEST(ShardPool, MotionlessPieceRestsAtOnceAndIsStillDirty) {
    ShardPool pool = ShardPool::with_limit(4);
    // A speed of 1e-5 counts as motionless. Such a piece never enters the active list, so no step
    // will mark it later; the push itself has to make it dirty.
    const std::size_t slot = pool.push(moving({1.0f, 2.0f, 3.0f}, {1e-5f, 0.0f, 0.0f}));
    const shards::ShardSlot& s = pool.slots[slot];
    EXPECT_TRUE(s.visible);
    EXPECT_TRUE(s.resting);
    EXPECT_EQ(s.active_index, shards::not_active);
    EXPECT_TRUE(pool.active.empty());
    EXPECT_EQ(pool.dirty, (std::vector<std::uint32_t>{0}));
}

TEST(ShardPool, DeactivateSwapsTheLastEntryInAndIgnoresInactiveSlots) {
    ShardPool pool = ShardPool::with_limit(8);
    for (int i = 0; i < 4; ++i) {
        (void)pool.push(moving({}, {0.0f, 1.0f, 0.0f}));
    }
    // Removal moves the last entry into the gap instead of shifting the rest: {0, 1, 2, 3} becomes
    // {0, 3, 2}. Slot 3 must then learn its new place, 1, which expect_consistent verifies. The
    // order of the active list is therefore not the order of the pushes.
    pool.deactivate(1);
    EXPECT_EQ(pool.active, (std::vector<std::uint32_t>{0, 3, 2}));
    expect_consistent(pool);
    pool.deactivate(1);  // already inactive
    EXPECT_EQ(pool.active.size(), 3u);
    pool.deactivate(2);  // the last entry
    EXPECT_EQ(pool.active, (std::vector<std::uint32_t>{0, 3}));
    expect_consistent(pool);
    // Leaving the active list only ends the stepping; the piece goes on being shown.
    EXPECT_TRUE(pool.slots[1].visible);
}

TEST(ShardPool, ClearStartsOverAtSlotZeroWithANewGeneration) {
    ShardPool pool = ShardPool::with_limit(5);
    for (int i = 0; i < 3; ++i) {
        (void)pool.push(moving({}, {0.0f, 1.0f, 0.0f}));
    }
    pool.clear();
    // Clearing hides every slot yet leaves dirty empty, so the dirty list alone does not tell a
    // reader that the slots changed. The generation does, going from 0 to 1.
    EXPECT_EQ(pool.generation, 1u);
    EXPECT_TRUE(pool.active.empty() && pool.dirty.empty());
    for (const shards::ShardSlot& s : pool.slots) {
        EXPECT_FALSE(s.visible);
        EXPECT_EQ(s.active_index, shards::not_active);
    }
    EXPECT_EQ(pool.push(moving({}, {0.0f, 1.0f, 0.0f})), 0u);
    EXPECT_EQ(pool.live, 1u);
}

TEST(ShardPool, FillRestingLaysTheSpiralAndWrapsTheCursorWhenFull) {
    ShardPool pool = ShardPool::with_limit(10);
    pool.fill_resting(4);
    EXPECT_EQ(pool.live, 4u);
    EXPECT_EQ(pool.cursor, 4u);
    EXPECT_EQ(pool.dirty.size(), 4u);
    EXPECT_TRUE(pool.active.empty());
    const shards::ShardSlot& s = pool.slots[2];
    // Slot 2 lies at angle 0.74 rad and radius √3.4. Its quaternion holds the sine of half that
    // angle, 0.37, so the piece is also turned about y by 0.74.
    EXPECT_FLOAT_EQ(s.position.x, std::sqrt(3.4f) * std::cos(0.74f));
    EXPECT_FLOAT_EQ(s.position.y, 0.2f);
    EXPECT_FLOAT_EQ(s.rotation[1], std::sin(0.37f));
    EXPECT_EQ(s.seed, 2u);
    EXPECT_TRUE(s.resting && s.visible);
    // A request beyond the capacity is cut to it: 25 becomes 10, and the cursor after slot 9 wraps
    // to 0.
    pool.fill_resting(25);
    EXPECT_EQ(pool.live, 10u);
    EXPECT_EQ(pool.cursor, 0u);
    pool.fill_resting(0);
    EXPECT_EQ(pool.live, 0u);
    EXPECT_TRUE(pool.dirty.empty());
    // Each of the three fills raised the generation by one, including the fill with 0 pieces,
    // which acts as a plain clear.
    EXPECT_EQ(pool.generation, 3u);
}

TEST(ShardPool, LimitZeroGivesOneSlotAndTheDefaultHoldsAMillion) {
    // Even a limit of 0 must leave one slot, since push always needs a place to write to.
    EXPECT_EQ(ShardPool::with_limit(0).capacity(), 1u);
    EXPECT_EQ(ShardPool{}.capacity(), 1'000'000u);
}

TEST(ShardPool, InstanceRecordIsLittleEndianAndHidesInvisibleSlots) {
    ShardPool pool = ShardPool::with_limit(2);
    ShardSpawn spawn = moving({1.0f, 2.0f, 3.0f}, {0.0f, 1.0f, 0.0f});
    spawn.scale = 1.7f;
    spawn.color = {4.0f, 0.5f, 0.25f, 1.0f};
    (void)pool.push(spawn);
    // Rebuilds a float from four bytes, lowest first, so the check gives the same answer on a
    // machine of either byte order. The top byte is widened to unsigned before its shift, because
    // shifting it as an int could reach the sign bit.
    auto f32_at = [](const std::array<std::uint8_t, 48>& b, std::size_t at) {
        const std::uint32_t bits = static_cast<std::uint32_t>(b[at]) | (b[at + 1] << 8) |
                                   (b[at + 2] << 16) |
                                   (static_cast<std::uint32_t>(b[at + 3]) << 24);
        float v = 0.0f;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    };
    const auto bytes = pool.slots[0].instance_bytes();
    // The 48 bytes hold position at 0, scale at 12, rotation at 16 and colour at 32. Reading the
    // first or last float of a group catches a shifted or reordered field.
    EXPECT_EQ(f32_at(bytes, 0), 1.0f);
    EXPECT_EQ(f32_at(bytes, 8), 3.0f);
    EXPECT_EQ(f32_at(bytes, 12), 1.7f);
    EXPECT_EQ(f32_at(bytes, 28), 1.0f);  // rotation w
    EXPECT_EQ(f32_at(bytes, 32), 4.0f);
    EXPECT_EQ(f32_at(bytes, 44), 1.0f);
    pool.clear();
    // A hidden slot still produces a full record, but with scale 0 in place of its own, so the
    // slots after it keep their offsets.
    EXPECT_EQ(f32_at(pool.slots[0].instance_bytes(), 12), 0.0f);
}

// Bursts.

sim::Bike dead_bike(std::uint64_t tick, Vec3 push_normal = {}) {
    // The death velocity (10, 0, 20) gives the bursts a backward direction of −(1, 0, 2)/√5. The
    // default push normal is zero, which makes the burst fall back to that direction. The id is 3
    // on purpose different from the places such bikes take in the lists below.
    sim::Bike bike = sim::Bike::at(3, {4.0f, 0.5f, 3.0f}, 0.4f);
    bike.books.alive = false;
    bike.books.died_at = tick;
    bike.books.death_cause = 1;
    bike.books.death_velocity = {10.0f, 0.0f, 20.0f};
    bike.books.push_normal = push_normal;
    bike.books.contact_point = {5.0f, 0.5f, 3.0f};
    return bike;
}

TEST(Bursts, WatcherBurstsEachDeathOnceAndEachNewBounceCountOnce) {
    shards::Shattered seen;
    std::vector<sim::Bike> bikes = {sim::Bike::at(0, {}, 0.0f), dead_bike(100)};
    bikes[0].books.bounces = 2;
    auto events = shards::watch_bikes(seen, bikes);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, shards::Shatter::Kind::bounce);
    EXPECT_EQ(events[0].count, 2u);
    EXPECT_EQ(events[1].kind, shards::Shatter::Kind::death);
    // The event carries the bike's index in the list, 1, not its id, 3.
    EXPECT_EQ(events[1].bike, 1u);
    EXPECT_TRUE(shards::watch_bikes(seen, bikes).empty());  // still dead, same count

    bikes[0].books.bounces = 4;  // two bounces between frames: one set of sparks
    events = shards::watch_bikes(seen, bikes);
    // The memory holds the last count seen, not a number of sparks owed, so going from 2 to 4
    // yields one event that carries the new count.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].count, 4u);

    bikes[0].books.bounces = 0;    // a respawn: a count of 0 never sparks
    bikes[1].books.died_at = 900;  // died again after a respawn
    events = shards::watch_bikes(seen, bikes);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, shards::Shatter::Kind::death);
}

TEST(Bursts, DeathPushesThreeHundredFourAndABounceTwentyTwoAllDirty) {
    ShardPool pool = ShardPool::with_limit(1000);
    std::vector<sim::Bike> bikes = {dead_bike(50), sim::Bike::at(1, {}, 0.0f)};
    bikes[1].books.bounces = 1;
    bikes[1].books.contact_normal = {1.0f, 0.0f, 0.0f};
    const std::vector<shards::Shatter> events = {{shards::Shatter::Kind::death, 0, 0},
                                                 {shards::Shatter::Kind::bounce, 1, 1}};
    // Colours are looked up by the bike's list index, so there must be one for each bike an event
    // names. The death takes slots 0 to 303 and the sparks 304 to 325, which is why slot 310 is a
    // spark with the larger scale 1.7. The limit of 1000 keeps the ring from wrapping.
    shards::push_events(pool, bikes, events, {{0.5f, 0.25f, 1.0f}, {1.0f, 0.0f, 0.0f}});
    EXPECT_EQ(pool.live, 326u);
    EXPECT_EQ(pool.dirty.size(), 326u);
    EXPECT_FLOAT_EQ(pool.slots[0].color[0], 2.1f);
    EXPECT_EQ(pool.slots[0].scale, 1.0f);
    EXPECT_FLOAT_EQ(pool.slots[310].color[0], 6.0f);
    EXPECT_EQ(pool.slots[310].scale, 1.7f);
}

TEST(Bursts, SameDeathBurstsBitForBitAndAnotherTickDiffers) {
    const auto a = shards::death_burst(dead_bike(1234));
    const auto b = shards::death_burst(dead_bike(1234));
    const auto c = shards::death_burst(dead_bike(1235));
    ASSERT_EQ(a.size(), shards::death_pieces);
    ASSERT_EQ(c.size(), shards::death_pieces);
    // Compares raw bytes, so even a difference in the last bit of a float fails. Padding bytes, if
    // BurstPiece ever gained some, would be compared as well.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]), 0);
    EXPECT_NE(a[0].seed, c[0].seed);
    EXPECT_NE(a[0].velocity, c[0].velocity);
    for (const shards::BurstPiece& p : a) {
        // Spin is a function of the piece's seed alone, so it can be worked out again from the
        // seed.
        EXPECT_EQ(p.spin, shards::hash_spin(p.seed));
    }
    const auto sparks = shards::bounce_sparks(dead_bike(1), 5);
    EXPECT_EQ(sparks.pieces.size(), shards::spark_pieces);
    for (const shards::BurstPiece& p : sparks.pieces) {
        EXPECT_GE(p.velocity.y, 4.0f);  // the sparks always fly up
    }
}

TEST(Bursts, BurstPointFollowsThePushNormalOrFallsBackToThePosition) {
    struct Case {
        Vec3 push_normal;
        Vec3 contact;
        Vec3 spray_point;
    };
    // Spray point = burst point + 0.45·D + (0, 0.55, 0); the position is (4, 0.5, 3) and the
    // backward direction is −(1, 0, 2)/√5 from the death velocity.
    const float bx = -1.0f / std::sqrt(5.0f);
    const float bz = -2.0f / std::sqrt(5.0f);
    // In the first case a unit push normal is used with its contact point: 5 + 0.45 = 5.45. In the
    // second the normal's length of 0.5 is too short, so position and backward direction step in,
    // giving x ≈ 3.80 and z ≈ 2.60. In the third the normal holds but a contact so near the origin
    // is not used: the position gives z = 3 − 0.45 = 2.55.
    const Case cases[] = {
        {{1.0f, 0.0f, 0.0f}, {5.0f, 0.5f, 3.0f}, {5.45f, 1.05f, 3.0f}},
        {{0.5f, 0.0f, 0.0f}, {5.0f, 0.5f, 3.0f}, {4.0f + 0.45f * bx, 1.05f, 3.0f + 0.45f * bz}},
        {{0.0f, 0.0f, -1.0f}, {0.1f, 0.0f, 0.1f}, {4.0f, 1.05f, 2.55f}},
    };
    for (const Case& c : cases) {
        sim::Bike bike = dead_bike(7, c.push_normal);
        bike.books.contact_point = c.contact;
        const auto pieces = shards::death_burst(bike);
        // A burst lists its wreck pieces first and the spray after them.
        const Vec3 p = pieces[shards::wreck_pieces].position;  // the first spray piece
        EXPECT_NEAR(p.x, c.spray_point.x, 1e-5f);
        EXPECT_NEAR(p.y, c.spray_point.y, 1e-5f);
        EXPECT_NEAR(p.z, c.spray_point.z, 1e-5f);
    }
}

TEST(Bursts, NewRoundEmptiesTheMemoryAndClearsThePool) {
    engine::World world;
    // Memory of a death at tick 5 and of three bounces. Kept into the next round, a remembered
    // count equal to a new one would swallow that bike's sparks.
    world.insert_resource(shards::Shattered{{std::optional<std::uint64_t>(5)}, {3}});
    ShardPool pool = ShardPool::with_limit(8);
    (void)pool.push(moving({}, {0.0f, 1.0f, 0.0f}));
    world.insert_resource(std::move(pool));
    client::sim_driver::clear_debris(world);
    EXPECT_TRUE(world.resource<shards::Shattered>().died.empty());
    EXPECT_TRUE(world.resource<shards::Shattered>().bounces.empty());
    const ShardPool& cleared = world.resource<ShardPool>();
    EXPECT_EQ(cleared.generation, 1u);
    EXPECT_EQ(cleared.live, 0u);
    EXPECT_TRUE(cleared.active.empty());
}

// Physics.

struct Outcome {
    Vec3 position;
    Vec3 velocity;
    std::uint32_t bounces;
    bool resting;
    bool active;
};

// Runs a single piece through a fresh pool and copies its state out before the pool is gone. The
// resting flag is overwritten after the push, so a piece can start as a slider while it is still
// on the active list; a piece pushed without speed would not be stepped at all.
Outcome step_one(ShardSpawn spawn, bool resting, const shards::SegmentGrid& grid, int steps = 1,
                 const sim::Arena& arena = sim::Arena{}) {
    ShardPool pool = ShardPool::with_limit(4);
    const std::size_t slot = pool.push(spawn);
    pool.slots[slot].resting = resting;
    for (int i = 0; i < steps; ++i) {
        pool.step(dt, arena, grid);
    }
    const shards::ShardSlot& s = pool.slots[slot];
    return {s.position, s.velocity, s.bounces, s.resting, s.active_index != shards::not_active};
}

TEST(ShardPhysics, FloorBouncesSlidesOrLandsByImpactSpeed) {
    struct Case {
        float vy_after_gravity;
        float vy;
        float vx;
        std::uint32_t bounces;
        bool resting;
    };
    // Gravity takes 16 · dt from vy before the floor test, so the start speed adds it back and the
    // listed number is the impact speed. At 10 the piece rebounds with 0.38 of it, 3.8, and keeps
    // 0.72 of its sideways speed, 7.2. At 4 it counts a bounce but stays down. At 1.8 it counts
    // none and starts to slide, losing 5 · dt.
    const Case cases[] = {
        {-10.0f, 3.8f, 7.2f, 1, false},
        {-4.0f, 0.0f, 7.2f, 1, true},
        {-1.8f, 0.0f, 10.0f - 5.0f * dt, 0, true},
    };
    const shards::SegmentGrid none;
    for (const Case& c : cases) {
        const Outcome o =
            step_one(moving({50.0f, 0.05f, 0.0f}, {10.0f, c.vy_after_gravity + 16.0f * dt, 0.0f}),
                     false, none);
        EXPECT_NEAR(o.velocity.y, c.vy, 1e-4f) << c.vy_after_gravity;
        EXPECT_NEAR(o.velocity.x, c.vx, 1e-4f) << c.vy_after_gravity;
        EXPECT_EQ(o.bounces, c.bounces) << c.vy_after_gravity;
        EXPECT_EQ(o.resting, c.resting) << c.vy_after_gravity;
        EXPECT_FLOAT_EQ(o.position.y, 0.04f);
    }
}

TEST(ShardPhysics, SlidingPieceStopsBelowPointFourAndOtherwiseLosesFivePerSecond) {
    const shards::SegmentGrid none;
    // 0.39 is just under the stopping speed of 0.4, yet far above what push treats as motionless,
    // so it is the step that settles the piece.
    const Outcome slow = step_one(moving({50.0f, 0.04f, 0.0f}, {0.39f, 0.0f, 0.0f}), true, none);
    EXPECT_EQ(slow.velocity, Vec3{});
    EXPECT_FALSE(slow.active);  // settled and no longer stepped
    const Outcome fast = step_one(moving({50.0f, 0.04f, 0.0f}, {1.0f, 0.0f, 0.0f}), true, none);
    EXPECT_NEAR(fast.velocity.x, 1.0f - 5.0f * dt, 1e-5f);
    EXPECT_TRUE(fast.active);
    const Outcome later =
        step_one(moving({50.0f, 0.04f, 0.0f}, {1.0f, 0.0f, 0.0f}), true, none, 60);
    // Losing 5/60 ≈ 0.083 per step, the piece falls from 1.0 to below 0.4 after eight steps, long
    // before the sixtieth.
    EXPECT_FALSE(later.active);
    EXPECT_EQ(later.velocity, Vec3{});
}

TEST(ShardPhysics, RibbonStopsAPieceOnlyWithinItsHeight) {
    shards::SegmentGrid grid;
    sim::RibbonSegment low;
    low.start = {40.0f, 0.0f, 0.0f};
    low.end = {60.0f, 0.0f, 0.0f};
    low.start_height = low.end_height = 1.2f;
    grid.add(low);
    sim::RibbonSegment raised = low;  // a ribbon on a deck 2 m up, farther along z
    // 20 m along z keeps the two ribbons apart, so each case below can meet only one of them.
    raised.start = {40.0f, 2.0f, 20.0f};
    raised.end = {60.0f, 2.0f, 20.0f};
    grid.add(raised);
    struct Case {
        Vec3 start;
        bool stopped;
    };
    const Case cases[] = {
        {{50.0f, 0.6f, 0.17f}, true},
        {{50.0f, 1.51f, 0.17f}, false},   // over the top edge by more than 0.2 m
        {{50.0f, 1.85f, 20.17f}, false},  // below the base by more than 0.08 m
    };
    for (const Case& c : cases) {
        const Outcome o = step_one(moving(c.start, {0.0f, 0.0f, -1.0f}), false, grid);
        if (c.stopped) {
            // One step moves the piece from z = 0.17 to about 0.153, which is within reach of the
            // ribbon. It is set back to 0.28 from the ribbon's line, and its speed of −1 returns
            // as +0.58.
            EXPECT_NEAR(o.position.z, 0.28f, 1e-4f);
            EXPECT_NEAR(o.velocity.z, 0.58f, 1e-5f);
            EXPECT_EQ(o.bounces, 1u);
        } else {
            EXPECT_NEAR(o.position.z, c.start.z - dt, 1e-5f) << c.start.y;
            EXPECT_EQ(o.bounces, 0u) << c.start.y;
        }
    }
}

// The grid built only where moving pieces can reach steps them exactly as the whole grid does:
// bursts flying into, along and away from a small match's ribbons, over many steps.
TEST(ShardPhysics, GridNearTheMovingPiecesStepsThemAsTheWholeGridDoes) {
    sim::Sim match = sim::Sim::instant_match_on_team(7, sim::ArenaSize::small, false, 0);
    const std::vector<sim::TickInput> ahead(match.bikes.size());
    // Riding ahead for 240 ticks gives the bikes ribbons long enough to throw pieces at.
    for (int tick = 0; tick < 240; ++tick) {
        match.step(ahead);
    }
    // Pieces thrown at the middle of a few segments of one ribbon from either side, and away.
    ShardPool whole = ShardPool::with_limit(4096);
    // Also serves as the stop flag: once a bike's ribbon has received pieces, seed is above 0 and
    // the remaining bikes are skipped.
    std::uint32_t seed = 0;
    for (const sim::Bike& bike : match.bikes) {
        if (!bike.books.alive || seed > 0) {
            continue;
        }
        const std::vector<sim::RibbonSegment> segments = bike.ribbon.segments();
        for (std::size_t k = 0; k < segments.size() && k < 40; k += 4) {
            const sim::RibbonSegment& g = segments[k];
            const Vec3 mid = (g.start + g.end) * 0.5f;
            const Vec3 along = g.end - g.start;
            const float len = std::sqrt(along.x * along.x + along.z * along.z);
            // The division by len below needs a real length; a very short segment has no
            // dependable sideways direction.
            if (len < 0.1f) {
                continue;
            }
            const Vec3 side{-along.z / len, 0.0f, along.x / len};
            for (const float toward : {6.0f, -6.0f}) {
                for (const float from : {1.5f, -1.5f}) {
                    // With toward at 6 the velocity points at the ribbon from whichever side the
                    // piece starts, and with −6 it points away. Each segment thus gets four
                    // pieces, so more than five segments must qualify for the count check below.
                    const Vec3 at = mid + side * from + Vec3{0.0f, 0.5f, 0.0f};
                    (void)whole.push(moving(at, side * (from > 0 ? -toward : toward), ++seed));
                }
            }
        }
    }
    ASSERT_GT(whole.live, 20u);
    ShardPool near = whole;
    ShardPool blind = whole;  // no ribbons at all: must end elsewhere, or the ribbons were missed
    const shards::SegmentGrid full = shards::build_grid(match.bikes);
    ASSERT_FALSE(full.cells.empty());
    std::size_t filed_near = 0;
    for (int step = 0; step < 90; ++step) {
        whole.step(dt, match.arena, full);
        blind.step(dt, match.arena, shards::SegmentGrid{});
        // The box has to be taken anew before every step, because it covers only where the moving
        // pieces can get within one dt. No box means that nothing moves, and an empty grid will
        // do.
        const std::optional<shards::XzBox> reach = shards::moving_reach(near, dt, full.cell);
        const shards::SegmentGrid some =
            reach ? shards::build_grid(match.bikes, reach) : shards::SegmentGrid{};
        filed_near = std::max(filed_near, some.cells.size());
        near.step(dt, match.arena, some);
    }
    EXPECT_LT(filed_near, full.cells.size());  // the pieces stay near their bikes
    // The order of the lists must match too, not just their members.
    ASSERT_EQ(near.active, whole.active);
    std::size_t off_ribbons = 0;
    for (std::size_t i = 0; i < whole.capacity(); ++i) {
        ASSERT_EQ(std::memcmp(&near.slots[i], &whole.slots[i], sizeof(shards::ShardSlot)), 0) << i;
        off_ribbons += whole.slots[i].position == blind.slots[i].position ? 0 : 1;
    }
    // Guards against an empty proof: if no piece had met a ribbon, the two pools would agree
    // whatever the grids held.
    EXPECT_GT(off_ribbons, 5u);
    // Once every piece lies still, nothing needs a grid.
    EXPECT_FALSE(shards::moving_reach(ShardPool::with_limit(8), dt, full.cell));
}

TEST(ShardPhysics, WallSetsThePieceOffItsFace) {
    const shards::SegmentGrid none;
    // 99.95 + 6/60 = 100.05 would lie past the wall at x = 100. The piece is put back to 99.88 and
    // leaves at −3.48. A height of 3 keeps the floor out of it.
    const Outcome o = step_one(moving({99.95f, 3.0f, 0.0f}, {6.0f, 0.0f, 0.0f}), false, none);
    EXPECT_NEAR(o.position.x, 100.0f - 0.12f, 1e-3f);
    EXPECT_NEAR(o.velocity.x, -0.58f * 6.0f, 1e-4f);
    EXPECT_EQ(o.bounces, 1u);
}

TEST(ShardPhysics, PieceFallingFarBelowTheArenaGoesToRest) {
    // A generated arena has no surface far below its plates; the flat course is ground everywhere.
    const sim::Arena arena = sim::Arena::generate(5, sim::ArenaSize::small, 2, false);
    const shards::SegmentGrid none;
    // At 30 per second one step covers half a metre, taking the piece from −199.9 to about −200.4
    // and past the limit.
    const Outcome o =
        step_one(moving({0.0f, -199.9f, 0.0f}, {0.0f, -30.0f, 0.0f}), false, none, 1, arena);
    EXPECT_LT(o.position.y, shards::lost_below);
    EXPECT_FALSE(o.active);
}

TEST(ShardPhysics, RestingPieceLiesFlatWhenSettled) {
    ShardPool pool = ShardPool::with_limit(2);
    (void)pool.push(moving({50.0f, 0.04f, 0.0f}, {0.1f, 0.0f, 0.0f}));
    pool.slots[0].resting = true;
    // A quaternion stores half the angle, hence 0.6 for a tilt of 1.2 rad. The piece's speed of
    // 0.1 is below the stopping speed, so the single step settles it and must level it as well.
    pool.slots[0].rotation = {std::sin(0.6f), 0.0f, 0.0f, std::cos(0.6f)};  // tipped 1.2 rad
    pool.step(dt, sim::Arena{}, shards::SegmentGrid{});
    const auto& q = pool.slots[0].rotation;
    // Lying on a face: the local up axis is along ±y, so there is no turn about x or z.
    EXPECT_NEAR(q[0], 0.0f, 1e-5f);
    EXPECT_NEAR(q[2], 0.0f, 1e-5f);
    EXPECT_TRUE(pool.active.empty());
}

TEST(ShardPhysics, CpuLineHasTheFixedDecimals) {
    EXPECT_EQ(shards::shard_cpu_line(5000, 1.5f, 0.25f),
              "SHARD_CPU count=5000 flying_ms_per_step=1.5000 resting_ms_per_step=0.250000\n");
}

}  // namespace
