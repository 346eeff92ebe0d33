#include "sim/dummy.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace sim;

namespace {

// Level ground inside walls at ±100, no ramp.
Arena open_course() {
    Arena arena;
    arena.ramp_half_width = 0.0f;
    return arena;
}

TEST(DummyInput, WallCloseAheadBrakesAndSteersByParity) {
    const Arena arena = open_course();
    // The +z wall 10 m ahead: the 16 m probe ahead meets it, the 11 m side probes do not.
    std::vector<Bike> bikes = {Bike::at(4, Vec3{50.0f, 0.0f, 90.0f}, 0.0f),
                               Bike::at(5, Vec3{-50.0f, 0.0f, 90.0f}, 0.0f)};
    for (const std::uint64_t tick : {100u, 101u}) {
        const TickInput a = dummy::dummy_input(bikes[0], arena, bikes, tick);
        const TickInput b = dummy::dummy_input(bikes[1], arena, bikes, tick);
        EXPECT_TRUE(a.brake);
        EXPECT_FALSE(a.boost);
        EXPECT_EQ(a.steer, (tick + 4) % 2 == 0 ? 1 : -1);
        EXPECT_EQ(b.steer, -a.steer);  // ids one apart turn opposite ways
    }
}

TEST(DummyInput, WallFarAheadRidesOnWandering) {
    const Arena arena = open_course();
    const std::vector<Bike> bikes = {Bike::at(0, Vec3{50.0f, 0.0f, 80.0f}, 0.0f)};
    // d = (tick / 45 + 11 id) mod 10: 0 steers left, 1 right, anything else straight.
    const struct {
        std::uint64_t tick;
        std::int8_t steer;
    } cases[] = {{0, -1}, {44, -1}, {45, 1}, {90, 0}, {449, 0}, {450, -1}};
    for (const auto& c : cases) {
        const TickInput in = dummy::dummy_input(bikes[0], arena, bikes, c.tick);
        EXPECT_FALSE(in.brake) << c.tick;
        EXPECT_EQ(in.steer, c.steer) << c.tick;
    }
    Bike other = Bike::at(3, Vec3{50.0f, 0.0f, 80.0f}, 0.0f);  // (0 + 33) mod 10 = 3: straight
    EXPECT_EQ(dummy::dummy_input(other, arena, bikes, 0).steer, 0);
}

TEST(DummyInput, SwervesFromTheBlockedSideAndDeadBikesRest) {
    const Arena arena = open_course();
    // The +x wall on the left (heading 0 faces +z, +x is on its left).
    const std::vector<Bike> left = {Bike::at(0, Vec3{95.0f, 0.0f, 0.0f}, 0.0f)};
    EXPECT_EQ(dummy::dummy_input(left[0], arena, left, 0).steer, 1);
    const std::vector<Bike> right = {Bike::at(0, Vec3{-95.0f, 0.0f, 0.0f}, 0.0f)};
    EXPECT_EQ(dummy::dummy_input(right[0], arena, right, 0).steer, -1);
    Bike dead = left[0];
    dead.books.alive = false;
    EXPECT_EQ(dummy::dummy_input(dead, arena, left, 0), TickInput{});
}

TEST(DummyBlockedRay, RidersAndRibbonsAhead) {
    const Arena arena = open_course();
    const Bike rider = Bike::at(0, Vec3{0.0f, 0.0f, 0.0f}, 0.0f);
    const struct {
        const char* name;
        Vec3 other;
        bool alive;
        bool blocked;
    } riders[] = {
        // Only a rider about 2.6 m ahead or closer counts.
        {"2 m ahead", {0.0f, 0.0f, 2.0f}, true, true},
        {"2 m ahead, 1 m aside", {1.0f, 0.0f, 2.0f}, true, true},
        {"5 m ahead", {0.0f, 0.0f, 5.0f}, true, false},
        {"1 m ahead, 3 m aside", {3.0f, 0.0f, 1.0f}, true, false},
        {"behind", {0.0f, 0.0f, -5.0f}, true, false},
        {"beyond the probe", {0.0f, 0.0f, 12.0f}, true, false},
        {"2 m ahead but dead", {0.0f, 0.0f, 2.0f}, false, false},
        // On the cone's edge the squared reach is rounded before it is scaled by 0.15: these
        // two lie one rounding step outside and inside that bound.
        {"just outside the cone", {2.35529399f, 0.0f, 0.500105858f}, true, false},
        {"just inside the cone", {2.35528779f, 0.0f, 0.500140786f}, true, true},
    };
    for (const auto& c : riders) {
        Bike other = Bike::at(1, c.other, 0.0f);
        other.books.alive = c.alive;
        // Its ribbon lies behind it, off the probe's line except when it stands in front.
        other.ribbon.seed(c.other + Vec3{30.0f, 0.0f, 0.0f}, Vec3{0.0f, 0.0f, 1.0f},
                          Vec3{0.0f, 1.0f, 0.0f}, 0.0f);
        const std::vector<Bike> bikes = {rider, other};
        EXPECT_EQ(dummy::blocked_ray(rider, 0.0f, 11.0f, arena, bikes), c.blocked) << c.name;
    }
    // A ribbon wall across the probe's line, 8 m ahead.
    Bike layer = Bike::at(2, Vec3{20.0f, 0.0f, 8.0f}, 1.5707964f);
    layer.ribbon.seed(Vec3{-10.0f, 0.0f, 8.0f}, Vec3{1.0f, 0.0f, 0.0f}, Vec3{0.0f, 1.0f, 0.0f},
                      0.0f);
    for (int k = 1; k <= 40; ++k) {
        layer.ribbon.track(Vec3{-10.0f + 0.5f * static_cast<float>(k), 0.0f, 8.0f},
                           Vec3{1.0f, 0.0f, 0.0f}, Vec3{0.0f, 1.0f, 0.0f}, 0.0f);
    }
    const std::vector<Bike> walled = {rider, layer};
    EXPECT_TRUE(dummy::blocked_ray(rider, 0.0f, 11.0f, arena, walled));
    EXPECT_FALSE(dummy::blocked_ray(rider, 0.0f, 6.0f, arena, walled));
}

}  // namespace
