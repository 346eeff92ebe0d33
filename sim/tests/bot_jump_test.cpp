#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/bot.hpp"
#include "sim/bot_detail.hpp"
#include "sim/match.hpp"
#include "sim/tests/bot_fixture.hpp"

using namespace sim;
using namespace sim::bot_fixture;

namespace {

// ---- Jumps ---------------------------------------------------------------------------------

// A deck with a kicker whose low edge is at z = 20 across x −10..10, a bot heading +z towards
// it from z = −10, and, when `ribbon`, a rival's ribbon across the landing track at z = 40.
struct JumpScene {
    Arena arena = deck_arena(60);
    std::vector<Bike> bikes;

    explicit JumpScene(bool ribbon, float heading = 0.0f, float z = -5.0f) {
        add_kicker(arena, 0.0f, 20.0f);
        bikes.push_back(rider(0, 0.0f, deck, z, heading));
        if (ribbon) {
            bikes.push_back(wall_bike(1, Vec3{-30.0f, deck, 40.0f}, Vec3{30.0f, deck, 40.0f}));
        }
    }
};

TEST(JumpRideOut, ClearsARibbonOnlyOffASquareKickerWithARibbonUnderTheFlight) {
    struct Case {
        const char* what;
        bool ribbon;
        float heading;
        bool clears;
    };
    const Case cases[] = {
        {"square on, ribbon beyond", true, 0.0f, true},
        {"square on, nothing to clear", false, 0.0f, false},
        {"25° off square", true, 0.436f, false},
    };
    for (const Case& c : cases) {
        JumpScene s(c.ribbon, c.heading);
        s.bikes[0].motion.speed = 48.0f;
        EXPECT_EQ(bot::jump_ride_out(s.bikes[0], s.arena, s.bikes, TickInput{}), c.clears)
            << c.what;
    }
}

TEST(JumpRideOut, OnlyALinearStepOfUnderSevenTenthsCountsAsAKicker) {
    // The kicker's two cells reshaped; a jump that would clear the ribbon is only tried when a
    // cell ahead qualifies. The second cell, rising from 3.8 m, qualifies on its own.
    struct Case {
        const char* what;
        Slope low;
        Slope high;
        bool tried;
    };
    const std::uint8_t axis = field::axis_z;
    const Case cases[] = {
        {"two linear steps",
         {axis, field::profile_linear, deck, deck + 0.6f},
         {axis, field::profile_linear, deck + 0.6f, deck + 1.2f},
         true},
        {"curved first step, linear second",
         {axis, field::profile_ease_in, deck, deck + 0.6f},
         {axis, field::profile_linear, deck + 0.6f, deck + 1.2f},
         true},
        {"both curved",
         {axis, field::profile_ease_in, deck, deck + 0.6f},
         {axis, field::profile_ease_out, deck + 0.6f, deck + 1.2f},
         false},
        {"steps of 0.7",
         {axis, field::profile_linear, deck, deck + 0.7f},
         {axis, field::profile_linear, deck + 0.7f, deck + 1.4f},
         false},
    };
    for (const Case& c : cases) {
        JumpScene s(true);
        s.bikes[0].motion.speed = 48.0f;
        for (float x = -10.0f; x <= 10.0f; x += 4.0f) {
            cell_under(s.arena, x, 22.0f).slope = c.low;
            cell_under(s.arena, x, 26.0f).slope = c.high;
        }
        EXPECT_EQ(bot::jump_ride_out(s.bikes[0], s.arena, s.bikes, TickInput{}), c.tried) << c.what;
    }
}

TEST(JumpRideOut, RefusesWithoutAKickerAheadUnsettledSteerOrOnTheFlatCourse) {
    JumpScene s(true);
    s.bikes[0].motion.speed = 48.0f;
    ASSERT_TRUE(bot::jump_ride_out(s.bikes[0], s.arena, s.bikes, TickInput{}));

    Bike far = s.bikes[0];
    far.motion.pos.z =
        -10.0f;  // the kicker starts 30 m ahead: its first cell lies beyond the probes
    EXPECT_FALSE(bot::jump_ride_out(far, s.arena, s.bikes, TickInput{}));

    Bike steering = s.bikes[0];
    steering.motion.steer = 0.2f;
    EXPECT_FALSE(bot::jump_ride_out(steering, s.arena, s.bikes, TickInput{}));

    Bike finishing = s.bikes[0];
    finishing.books.finish = 100;
    EXPECT_FALSE(bot::jump_ride_out(finishing, s.arena, s.bikes, TickInput{}));

    Bike dead = s.bikes[0];
    dead.books.alive = false;
    EXPECT_FALSE(bot::jump_ride_out(dead, s.arena, s.bikes, TickInput{}));

    const Arena course;
    EXPECT_FALSE(bot::jump_ride_out(s.bikes[0], course, s.bikes, TickInput{}));
}

TEST(JumpRideOut, ALandingOnAnotherLevelFails) {
    JumpScene s(true);
    s.bikes[0].motion.speed = 48.0f;
    cut_hole(s.arena, -200.0f, 200.0f, 29.0f, 200.0f);
    for (float z = 28.0f; z < 120.0f; z += 4.0f) {
        for (float x = -40.0f; x < 40.0f; x += 4.0f) {
            cell_under(s.arena, x + 2.0f, z + 2.0f).tunnel_plate = true;
        }
    }
    EXPECT_FALSE(bot::jump_ride_out(s.bikes[0], s.arena, s.bikes, TickInput{}));
}

TEST(JumpRideOut, NeedsTwelveMetresOfRunAfterTheLanding) {
    // The flight comes down near z = 59; a deck ending at z = 64 leaves too little run.
    JumpScene s(true);
    s.bikes[0].motion.speed = 48.0f;
    ASSERT_TRUE(bot::jump_ride_out(s.bikes[0], s.arena, s.bikes, TickInput{}));
    cut_hole(s.arena, -200.0f, 200.0f, 64.0f, 200.0f);
    EXPECT_FALSE(bot::jump_ride_out(s.bikes[0], s.arena, s.bikes, TickInput{}));
}

TEST(BotInput, RidesOutAJumpOverARibbon) {
    JumpScene s(true);
    s.bikes[0].motion.speed = 48.0f;
    const TickInput got = drive(s.bikes, s.arena);
    EXPECT_EQ(got, TickInput{}) << describe(got);
}

TEST(BotInput, AHeadOnRivalOverridesTheJump) {
    // The rival coming the other way makes the ribbon ahead a threat; met square on, it counts
    // on side pref (−1 for id 0), so the bot steers +1 and brakes instead of riding out the jump.
    JumpScene s(true);
    s.bikes[0].motion.speed = 48.0f;
    s.bikes.push_back(rider(2, 5.0f, deck, 80.0f, math::pi));
    const TickInput got = drive(s.bikes, s.arena);
    EXPECT_EQ(got, input(1, true, false)) << describe(got);
}

// ---- Kicker seeking ------------------------------------------------------------------------

// One kicker cell at x 0..4, its entry (the middle of its low edge) at (2, 20), and a ribbon
// across the strip beyond it when `ribbon`.
struct SeekScene {
    Arena arena = deck_arena(60);
    std::vector<Bike> bikes;

    SeekScene(float x, float z, float heading, bool ribbon = true) {
        add_kicker(arena, 2.0f, 20.0f, 0);
        bikes.push_back(rider(0, x, deck, z, heading));
        if (ribbon) {
            bikes.push_back(wall_bike(1, Vec3{-30.0f, deck, 38.0f}, Vec3{30.0f, deck, 38.0f}));
        }
    }
};

TEST(SeekKicker, PicksAReachableKickerWithARibbonBeyond) {
    struct Case {
        const char* what;
        float x, z, heading;
        bool ribbon;
        bool found;
    };
    const Case cases[] = {
        {"40 m before, on the line", 2.0f, -20.0f, 0.0f, true, true},
        {"10 m before", 2.0f, 10.0f, 0.0f, true, false},
        {"71 m before", 2.0f, -51.0f, 0.0f, true, false},
        {"70 m before", 2.0f, -50.0f, 0.0f, true, true},
        {"40 m before, 30 m aside", 32.0f, -20.0f, -0.6f, true, true},
        {"40 m before, 33 m aside", 35.0f, -20.0f, -0.6f, true, false},
        {"heading away", 2.0f, -20.0f, math::pi, true, false},
        {"no ribbon beyond", 2.0f, -20.0f, 0.0f, false, false},
    };
    for (const Case& c : cases) {
        const SeekScene s(c.x, c.z, c.heading, c.ribbon);
        EXPECT_EQ(bot::seek_kicker(s.bikes[0], s.arena, s.bikes).has_value(), c.found) << c.what;
    }

    // Approached from its high end, a kicker is no use, nor is its second cell an entry.
    SeekScene reversed(2.0f, 60.0f, math::pi);
    cell_under(reversed.arena, 2.0f, 22.0f).slope = {field::axis_z, field::profile_linear,
                                                     deck + 1.2f, deck + 0.6f};
    cell_under(reversed.arena, 2.0f, 26.0f).slope = {field::axis_z, field::profile_linear,
                                                     deck + 0.6f, deck};
    reversed.bikes[1] = wall_bike(1, Vec3{-30.0f, deck, 0.0f}, Vec3{30.0f, deck, 0.0f});
    EXPECT_FALSE(bot::seek_kicker(reversed.bikes[0], reversed.arena, reversed.bikes));
}

TEST(SeekKicker, TheFirstOfEquallyScoredKickersWins) {
    // Two kickers side by side with entries at x = 2 and x = 10. From x = 6 both score alike and
    // the one in the lower column wins: its approach point lies to the right (steer +1), the
    // other's to the left.
    struct Case {
        float x;
        std::int8_t steer;
    };
    for (const Case c : {Case{5.99f, 1}, Case{6.0f, 1}, Case{6.01f, -1}}) {
        SeekScene s(c.x, -4.0f, 0.0f);
        add_kicker(s.arena, 10.0f, 20.0f, 0);
        const std::optional<TickInput> got = bot::seek_kicker(s.bikes[0], s.arena, s.bikes);
        ASSERT_TRUE(got) << c.x;
        EXPECT_EQ(got->steer, c.steer) << c.x;
    }
}

TEST(BotInput, AdvisedBotSeeksAKickerUnlessTheMatchWindsDown) {
    // Told to turn right, the bot would brake and steer right; with a kicker to jump, seeking
    // takes over and rides on for its approach point, except during the wind-down.
    SeekScene s(2.0f, -20.0f, 0.0f);
    s.bikes[0].bot.advice_valid = true;
    s.bikes[0].bot.advice_turn = 1;
    EXPECT_EQ(drive(s.bikes, s.arena), input(0, false, false));
    s.bikes[0].books.finish = 200;
    EXPECT_EQ(drive(s.bikes, s.arena), input(1, true, false));
}

TEST(SeekKicker, SteersForTheApproachPoint) {
    struct Case {
        const char* what;
        float x, z, heading;
        TickInput expected;
    };
    // The approach point lies halfway back along the line, 6 to 24 m before the entry.
    const Case cases[] = {
        {"on the line", 2.0f, -20.0f, 0.0f, input(0, false, false)},
        {"left of the line", 12.0f, -30.0f, 0.0f, input(1, false, false)},
        {"right of the line", -8.0f, -30.0f, 0.0f, input(-1, false, false)},
        {"far aside, heading across: brakes while it turns", 32.0f, -20.0f, 1.2f,
         input(1, true, false)},
    };
    for (const Case& c : cases) {
        const SeekScene s(c.x, c.z, c.heading);
        EXPECT_EQ(bot::seek_kicker(s.bikes[0], s.arena, s.bikes), c.expected) << c.what;
    }
}

}  // namespace
