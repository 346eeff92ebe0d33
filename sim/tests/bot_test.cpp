#include "sim/bot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sim/bot_detail.hpp"
#include "sim/match.hpp"
#include "sim/tests/bot_fixture.hpp"

using namespace sim;
using namespace sim::bot_fixture;

namespace {

// ---- Probes --------------------------------------------------------------------------------

TEST(CellLookup, AgreesWithTheFieldsOwnLookup) {
    // The probes' inline lookup must pick the cell HeightField::locate picks, on and around
    // every cell boundary, beside the grid and for NaN.
    const Arena a = deck_arena(10);
    const HeightField& f = *a.field;
    const float offsets[] = {-0.001f, -0.0001f, 0.0f, 0.00004f, 0.0001f, 0.0004f, 0.5f, 2.0f};
    std::vector<float> coords{NAN, -1e30f, 1e30f};
    for (int k = -2; k <= 12; ++k) {
        for (const float o : offsets) {
            coords.push_back(f.origin + 4.0f * static_cast<float>(k) + o);
        }
    }
    for (const float x : coords) {
        for (const float z : coords) {
            const std::optional<field::CellSpot> spot = f.locate(x, z);
            const Cell* expected = spot ? &f.cell(spot->col, spot->row) : nullptr;
            EXPECT_EQ(bot::detail::cell_at(a, x, z), expected) << x << ", " << z;
        }
    }
    EXPECT_EQ(bot::detail::cell_at(open_course(), 0.0f, 0.0f), nullptr);
}

TEST(EdgeDistance, CountsSafeFloorInAccumulatedProbes) {
    Arena a = deck_arena();
    cut_hole(a, 0.0f, 200.0f, -200.0f, 200.0f);  // every cell east of x = 0 is a hole
    const Vec3 p{-0.5f, deck, 0.0f};
    EXPECT_EQ(bot::edge_distance(p, 1.0f, 0.0f, a), 0.0f);   // first probe breaks
    EXPECT_EQ(bot::edge_distance(p, 0.0f, 1.0f, a), 10.0f);  // along the edge
    EXPECT_EQ(bot::edge_distance(Vec3{-2.1f, deck, 0.0f}, 1.0f, 0.0f, a), 1.6000001f);
    EXPECT_EQ(bot::edge_distance(Vec3{-0.9f, deck, 0.0f}, 1.0f, 0.0f, a), 0.8f);
}

TEST(ArmRun, ReportsTheLastSafeProbe) {
    struct Case {
        float hole_at;  // x of the first hole cell's low edge; the run starts at x = 0.5
        float run;
    };
    for (const Case c : {Case{4.0f, 0.0f}, Case{12.0f, 8.0f}, Case{16.0f, 12.0f},
                         Case{20.0f, 16.0f}, Case{24.0f, 20.0f}, Case{76.0f, 24.0f}}) {
        Arena a = deck_arena();
        cut_hole(a, c.hole_at, 200.0f, -200.0f, 200.0f);
        EXPECT_EQ(bot::arm_run(a, 0.5f, 2.0f, deck, 1.0f, 0.0f), c.run) << "hole at " << c.hole_at;
    }
}

TEST(FloorBreaks, JudgesExtentHeightsAndRampEntries) {
    Arena a = deck_arena();
    // An x-ramp cell at x 8..12 and a z-ramp cell right beside it at x 12..16, both kickers.
    cell_under(a, 10.0f, 2.0f) =
        Cell{Slope{field::axis_x, field::profile_linear, deck, deck + 0.6f}};
    cell_under(a, 14.0f, 2.0f) =
        Cell{Slope{field::axis_z, field::profile_linear, deck, deck + 0.6f}};
    const float c45 = std::sqrt(0.5f);
    const float c70 = math::cos(1.2217305f);
    const float s70 = math::sin(1.2217305f);
    struct Case {
        const char* what;
        float x, z, y, dx, dz;
        bool breaks;
    };
    const Case cases[] = {
        {"open deck", 0.0f, 0.0f, deck, 1.0f, 0.0f, false},
        {"beyond the extent", 80.5f, 0.0f, deck, 1.0f, 0.0f, true},
        {"NaN", NAN, 0.0f, deck, 1.0f, 0.0f, true},
        {"a step down the bike cannot ride", 0.0f, 0.0f, 6.4f, 1.0f, 0.0f, true},
        {"onto the x-ramp along its axis", 8.5f, 2.0f, deck, 1.0f, 0.0f, false},
        {"onto the x-ramp at 45°", 8.5f, 2.0f, deck, c45, c45, false},
        {"onto the x-ramp at 70°", 8.5f, 2.0f, deck, c70, s70, true},
        {"from the x-ramp into the z-ramp along x", 12.5f, 2.0f, deck + 0.6f, 1.0f, 0.0f, true},
        {"from the x-ramp into the z-ramp at 45°", 12.5f, 2.5f, deck + 0.6f, c45, c45, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bot::floor_breaks(a, c.x, c.z, c.y, c.dx, c.dz, 4.0f), c.breaks) << c.what;
    }

    // The flat course knows no ramps beyond its surface: only the extent and heights count.
    const Arena course;
    EXPECT_FALSE(bot::floor_breaks(course, 0.0f, 30.0f, 1.5f, 1.0f, 0.0f, 4.0f));
    EXPECT_TRUE(bot::floor_breaks(course, 0.0f, 100.5f, 0.0f, 0.0f, 1.0f, 4.0f));
    EXPECT_TRUE(bot::floor_breaks(course, 0.0f, 59.0f, 0.0f, 0.0f, 1.0f, 4.0f));  // kicker top
}

TEST(Clearance, StopsAtWallsFloorBikesAndRibbons) {
    const Arena course = open_course(100.0f);
    const Bike b = rider(0, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(bot::clearance(b, 0.0f, 150.0f, course, std::vector<Bike>{b}), 100.0f);
    EXPECT_EQ(bot::clearance(b, 0.0f, 60.0f, course, std::vector<Bike>{b}), 60.0f);

    // A bike in the lane shortens the range to its distance ahead; one beside the lane or
    // nearer than 0.5 m does not.
    const std::vector<Bike> lane{b, rider(1, 2.0f, 0.0f, 30.0f, 0.0f),
                                 rider(2, 2.2f, 0.0f, 20.0f, 0.0f),
                                 rider(3, 0.0f, 0.0f, 0.4f, 0.0f)};
    EXPECT_EQ(bot::clearance(b, 0.0f, 96.0f, course, lane), 30.0f);

    // A ribbon across the way stops it at the contact.
    const std::vector<Bike> walled{
        b, wall_bike(1, Vec3{-20.0f, 0.0f, 40.0f}, Vec3{20.0f, 0.0f, 40.0f})};
    const float to_ribbon = bot::clearance(b, 0.0f, 96.0f, course, walled);
    EXPECT_GT(to_ribbon, 38.0f);
    EXPECT_LT(to_ribbon, 40.0f);

    // On a field, the floor walk stops 6 m short of the first unsafe probe.
    Arena a = deck_arena();
    cut_hole(a, -200.0f, 200.0f, 24.0f, 200.0f);
    const Bike on_deck = rider(0, 0.0f, deck, 0.5f, 0.0f);
    EXPECT_EQ(bot::clearance(on_deck, 0.0f, 96.0f, a, std::vector<Bike>{on_deck}), 18.0f);
    // A range of 4 or less skips the floor walk, however close the hole.
    const Bike at_brink = rider(0, 0.0f, deck, 22.0f, 0.0f);
    EXPECT_EQ(bot::clearance(at_brink, 0.0f, 4.0f, a, std::vector<Bike>{at_brink}), 4.0f);
    EXPECT_EQ(bot::clearance(at_brink, 0.0f, 5.0f, a, std::vector<Bike>{at_brink}), 0.4f);
}

TEST(Clearance, IgnoresARampFaceItCanRideOnto) {
    // A ramp cell beginning 0.6 m above the deck at z = 20 shows a face to a bike on the deck:
    // riding up the ramp along its axis, the face is ridden onto; across the ramp it is a wall.
    struct Case {
        const char* what;
        std::uint8_t axis;
        float clearance;
    };
    for (const Case c : {Case{"along the ramp", field::axis_z, 40.0f},
                         Case{"across the ramp", field::axis_x, 20.0f}}) {
        Arena a = deck_arena();
        cell_under(a, 2.0f, 22.0f) =
            Cell{Slope{c.axis, field::profile_linear, deck + 0.6f, deck + 1.2f}};
        const Bike b = rider(0, 2.0f, deck, 0.0f, 0.0f);
        EXPECT_EQ(bot::clearance(b, 0.0f, 40.0f, a, std::vector<Bike>{b}), c.clearance) << c.what;
    }
}

TEST(ClosingBike, FindsTheNearestRivalRidingHeadOn) {
    const Bike b = rider(0, 0.0f, 0.0f, 0.0f, 0.0f);
    struct Case {
        const char* what;
        std::vector<Bike> rivals;
        bot::Closing expected;
    };
    const Case cases[] = {
        {"head-on on the left",
         {rider(1, 5.0f, 0.0f, 100.0f, math::pi)},
         {true, std::sqrt(10025.0f), 1}},
        {"head-on on the right",
         {rider(1, -5.0f, 0.0f, 100.0f, math::pi)},
         {true, std::sqrt(10025.0f), -1}},
        {"riding the same way", {rider(1, 0.0f, 0.0f, 50.0f, 1.8f)}, {}},
        {"3.9 m ahead", {rider(1, 0.0f, 0.0f, 3.9f, math::pi)}, {}},
        {"9.5 m off the line", {rider(1, 9.5f, 0.0f, 50.0f, math::pi)}, {}},
        {"beyond 170 m", {rider(1, 0.0f, 0.0f, 171.0f, math::pi)}, {}},
        {"equal distances: the earlier wins",
         {rider(1, -3.0f, 0.0f, 40.0f, math::pi), rider(2, 3.0f, 0.0f, 40.0f, math::pi)},
         {true, std::sqrt(1609.0f), -1}},
        {"the nearer wins",
         {rider(1, -3.0f, 0.0f, 40.0f, math::pi), rider(2, 3.0f, 0.0f, 30.0f, math::pi)},
         {true, std::sqrt(909.0f), 1}},
    };
    for (const Case& c : cases) {
        std::vector<Bike> bikes{b};
        bikes.insert(bikes.end(), c.rivals.begin(), c.rivals.end());
        EXPECT_EQ(bot::closing_bike(b, bikes), c.expected) << c.what;
    }
    std::vector<Bike> dead{b, rider(1, 0.0f, 0.0f, 50.0f, math::pi)};
    dead[1].books.alive = false;
    EXPECT_FALSE(bot::closing_bike(b, dead).found);
}

TEST(CutsTeammate, OnlyACrossingOfATeammatesPathCounts) {
    const Bike b = rider(0, 0.0f, 0.0f, 0.0f, 0.0f);
    struct Case {
        const char* what;
        Bike other;
        float heading;
        bool cuts;
    };
    const Case cases[] = {
        {"teammate crossing ahead", rider(2, -20.0f, 0.0f, 20.0f, half_pi), 0.0f, true},
        {"rival crossing ahead", rider(1, -20.0f, 0.0f, 20.0f, half_pi), 0.0f, false},
        {"teammate parallel beside", rider(2, 3.0f, 0.0f, 5.0f, 0.0f), 0.0f, false},
        {"teammate parallel far off", rider(2, 30.0f, 0.0f, -5.0f, 0.0f), 0.0f, false},
        {"teammate crossing beyond 34 m", rider(2, -20.0f, 0.0f, 40.0f, half_pi), 0.0f, false},
        {"teammate more than 8 m behind", rider(2, -20.0f, 0.0f, -9.0f, 0.4f), 0.0f, false},
        {"turning away from a crossing", rider(2, -20.0f, 0.0f, 20.0f, half_pi), -1.2f, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bot::cuts_teammate(b, c.heading, std::vector<Bike>{b, c.other}, 2), c.cuts)
            << c.what;
    }
}

// ---- The driver ----------------------------------------------------------------------------

TEST(BotInput, DeadBikeGetsTheZeroInput) {
    std::vector<Bike> bikes{rider(0, 0.0f, 0.0f, 0.0f, 0.0f),
                            rider(1, 5.0f, 0.0f, 60.0f, math::pi)};
    bikes[0].books.alive = false;
    bikes[0].bot.advice_valid = true;
    bikes[0].bot.advice_turn = 1;
    EXPECT_EQ(drive(bikes, open_course()), TickInput{});
}

TEST(BotInput, OpenRoadBoostsAndAdviceTakesOver) {
    const Arena course = open_course();
    std::vector<Bike> bikes{rider(0, 0.0f, 0.0f, 0.0f, 0.0f)};
    EXPECT_EQ(drive(bikes, course), input(0, false, true));
    bikes[0].bot.advice_valid = true;
    bikes[0].bot.advice_turn = 1;
    EXPECT_EQ(drive(bikes, course), input(1, true, false));
    bikes[0].bot.advice_turn = -1;
    EXPECT_EQ(drive(bikes, course), input(-1, true, false));
}

TEST(BotInput, DriftsToItsPreferredSideInItsPhase) {
    const Arena course = open_course();
    struct Case {
        std::uint32_t id;
        std::uint64_t tick;
        std::int8_t steer;
    };
    const Case cases[] = {{0, 0, -1},   {0, 49, -1}, {0, 50, 0},  {0, 449, 0}, {0, 450, -1},
                          {0, 499, -1}, {0, 500, 0}, {1, 249, 0}, {1, 250, 1}, {1, 299, 1},
                          {1, 300, 0},  {1, 700, 1}, {1, 749, 1}, {1, 750, 0}};
    for (const Case& c : cases) {
        const std::vector<Bike> bikes{rider(c.id, 0.0f, 0.0f, 0.0f, 0.0f)};
        EXPECT_EQ(drive(bikes, course, c.tick).steer, c.steer)
            << "id " << c.id << " tick " << c.tick;
    }
}

TEST(BotInput, TurnsTowardsAHeadOnRivalUnlessThatSideIsWalledIn) {
    // Two bots on parallel lines 5 m apart, 100 m from each other. The floor is a deck; a hole
    // opens 3 m to one side of the bot when `walled`.
    struct Case {
        const char* what;
        float rival_x;  // + is the bot's left while it heads +z
        bool walled;
        std::int8_t steer;
    };
    const Case cases[] = {
        {"rival on the left", 5.0f, false, -1},
        {"rival on the right", -5.0f, false, 1},
        {"rival on the left, hole 3 m left", 5.0f, true, 1},
        {"rival on the right, hole 3 m right", -5.0f, true, -1},
    };
    for (const Case& c : cases) {
        Arena a = deck_arena(60);
        // The bot rides the middle of a cell column, 2 m from each cell edge; the hole starts
        // at the next cell edge but one towards the rival, 2 + 1 m… so a 4 m column of deck
        // is kept under the bot and the hole begins 2 m beside it plus a 1 m margin cell.
        const float bot_x = 2.0f;
        if (c.walled) {
            if (c.rival_x > 0.0f) {
                cut_hole(a, 5.0f, 200.0f, -200.0f, 200.0f);
            } else {
                cut_hole(a, -200.0f, -1.0f, -200.0f, 200.0f);
            }
        }
        const std::vector<Bike> bikes{rider(0, bot_x, deck, -50.0f, 0.0f),
                                      rider(1, bot_x + c.rival_x, deck, 50.0f, math::pi)};
        const TickInput got = drive(bikes, a);
        EXPECT_EQ(got.steer, c.steer) << c.what << ": " << describe(got);
        EXPECT_TRUE(got.brake) << c.what;
        EXPECT_FALSE(got.boost) << c.what;
    }
}

TEST(BotInput, RecoversFromAFloorEdge) {
    struct Case {
        const char* what;
        float hole_from, hole_to;  // x range of removed cells (centres)
        float x;
        TickInput expected;
    };
    const Case cases[] = {
        {"edge 2.5 m to the left", 1.0f, 200.0f, -2.5f, input(1, true, false)},
        {"edge 2.5 m to the right", -200.0f, -1.0f, 2.5f, input(-1, true, false)},
    };
    for (const Case& c : cases) {
        Arena a = deck_arena(60);
        cut_hole(a, c.hole_from, c.hole_to, -200.0f, 200.0f);
        const std::vector<Bike> bikes{rider(0, c.x, deck, -60.0f, 0.0f)};
        EXPECT_EQ(drive(bikes, a), c.expected) << c.what << ": " << describe(drive(bikes, a));
    }

    // A lane one cell wide: both edges 2 m away, clear and centred, so no recovery: it keeps
    // straight without braking.
    Arena lane = deck_arena(60);
    cut_hole(lane, 4.0f, 200.0f, -200.0f, 200.0f);
    cut_hole(lane, -200.0f, -1.0f, -200.0f, 200.0f);
    const std::vector<Bike> bikes{rider(0, 2.0f, deck, -60.0f, 0.0f)};
    EXPECT_EQ(drive(bikes, lane), input(0, false, false));
}

TEST(BotInput, NarrowLaneEndingAheadBrakesThenTurnsIntoTheBranch) {
    // A one-cell lane along +z (x 0..4) ending at z = 40, with a branch to the right (−x) or
    // left (+x) along its last cell row (z 36..40).
    struct Case {
        const char* what;
        float bot_z;
        bool branch_left;
        bool branch_right;
        std::int8_t steer;
    };
    const Case cases[] = {
        {"end 26 m ahead: brake, keep straight", 14.0f, false, true, 0},
        {"end 14 m ahead: turn right into the branch", 26.0f, false, true, 1},
        {"end 14 m ahead: turn left into the branch", 26.0f, true, false, -1},
        {"branches both ways: the preferred side (left for id 0)", 26.0f, true, true, -1},
    };
    for (const Case& c : cases) {
        Arena a = deck_arena(60);
        cut_hole(a, -200.0f, 200.0f, -200.0f, 200.0f);
        for (float z = -100.0f; z < 40.0f; z += 4.0f) {
            cell_under(a, 2.0f, z + 2.0f).deck = true;
        }
        for (float x = -40.0f; x < 44.0f; x += 4.0f) {
            if ((x < 0.0f && c.branch_right) || (x >= 4.0f && c.branch_left)) {
                cell_under(a, x + 2.0f, 38.0f).deck = true;
            }
        }
        const std::vector<Bike> bikes{rider(0, 2.0f, deck, c.bot_z, 0.0f)};
        const TickInput got = drive(bikes, a);
        EXPECT_EQ(got, input(c.steer, true, false)) << c.what << ": " << describe(got);
    }
}

TEST(BotInput, KeepsFormationBehindItsLeaderOnlyEarlyInItsRide) {
    // Two teams: team 1 is ids 1 and 3, led by 1. The leader rides at the origin heading +z;
    // the slot of id 3 is 6.5 m to the leader's right (−x) and 12 m behind. Id 3 rides 3.5 m to
    // the left of it. Formation for id 3 lasts until tick 90 + 141 mod 120 = 111 of its ride.
    const Arena course = open_course();
    std::vector<Bike> bikes{rider(3, -3.0f, 0.0f, -12.0f, 0.0f), rider(1, 0.0f, 0.0f, 0.0f, 0.0f),
                            rider(0, 100.0f, 0.0f, -100.0f, 0.0f),
                            rider(2, -100.0f, 0.0f, -100.0f, 0.0f)};
    struct Case {
        std::uint64_t tick;
        std::uint64_t go_tick;
        bool formation;
    };
    const Case cases[] = {{100, 0, true},   {110, 0, true},   {111, 0, false},
                          {400, 300, true}, {410, 300, true}, {411, 300, false}};
    for (const Case& c : cases) {
        const TickInput got = drive(bikes, course, c.tick, 2, c.go_tick);
        if (c.formation) {
            // Right towards the slot; the bot is 12 m behind the leader, exactly in its slot's
            // row, so it does not brake.
            EXPECT_EQ(got, input(1, false, false)) << "tick " << c.tick << ": " << describe(got);
        } else {
            EXPECT_NE(got.steer, 1) << "tick " << c.tick << ": " << describe(got);
        }
    }
    // Ahead of its slot it brakes.
    bikes[0].motion.pos.z = -8.0f;
    EXPECT_TRUE(drive(bikes, course, 100, 2).brake);
}

TEST(BotInput, PursuesItsAimOnlyWithinReach) {
    const Arena a = deck_arena(60);
    struct Case {
        const char* what;
        Vec3 aim;
        TickInput expected;
    };
    const Case cases[] = {
        {"30 m ahead, 0.5 rad left",
         Vec3{30.0f * math::sin(0.5f), deck, -60.0f + 30.0f * math::cos(0.5f)},
         input(-1, true, false)},
        {"30 m ahead, 0.5 rad right",
         Vec3{-30.0f * math::sin(0.5f), deck, -60.0f + 30.0f * math::cos(0.5f)},
         input(1, true, false)},
        {"1.5 m away", Vec3{1.0f, deck, -58.9f}, input(0, false, true)},
        {"80 m away", Vec3{40.0f, deck, 9.0f}, input(0, false, true)},
        {"behind", Vec3{0.0f, deck, -90.0f}, input(0, false, true)},
    };
    for (const Case& c : cases) {
        std::vector<Bike> bikes{rider(0, 0.0f, deck, -60.0f, 0.0f)};
        bikes[0].bot.target = 1;
        bikes[0].bot.aim = c.aim;
        const TickInput got = drive(bikes, a);
        EXPECT_EQ(got, c.expected) << c.what << ": " << describe(got);
    }
}

TEST(BotInput, TurnsAwayFromATeammatesPath) {
    // At tick 0 the bot (id 0) drifts left, towards heading +0.55, which crosses the path of
    // teammate 2 riding −x ahead of it. If riding straight crosses it too, the bot turns the
    // other way; otherwise it rides straight. In free-for-all the rider is nobody's teammate.
    const Arena course = open_course();
    struct Case {
        const char* what;
        float teammate_x;
        std::uint8_t teams;
        std::int8_t steer;
    };
    const Case cases[] = {
        {"straight crosses too", 25.0f, 2, 1},
        {"straight passes", 40.0f, 2, 0},
        {"free-for-all", 25.0f, 0, -1},
    };
    for (const Case& c : cases) {
        const std::vector<Bike> bikes{rider(0, 0.0f, 0.0f, 0.0f, 0.0f),
                                      rider(2, c.teammate_x, 0.0f, 25.0f, -half_pi)};
        EXPECT_EQ(drive(bikes, course, 0, c.teams).steer, c.steer) << c.what;
    }
}

// ---- Matches of bots -----------------------------------------------------------------------

struct Outcome {
    std::uint64_t ended_at = 0;
    std::optional<std::uint32_t> winner;
    std::vector<std::uint32_t> state;
};

// Plays one round of bots with the usual 300-tick countdown until it ends.
Outcome play(Sim sim, std::uint64_t limit) {
    sim.go_tick = 300;
    while (!sim.round_over_at && sim.tick < limit) {
        sim.step(bot::match_inputs(sim));
    }
    return {sim.round_over_at.value_or(0), sim.winner(), state_bits(sim)};
}

TEST(BotMatch, RoundsOfBotsEndWithAWinnerOrADrawTheSameWayEveryRun) {
    // A few rounds across the sizes and both modes (zarvo-bot-match plays any other); the small
    // ones are played twice and must agree bit for bit. Sanitized builds play only those.
    struct Case {
        ArenaSize size;
        bool teams;
        std::uint32_t seed;
        bool replay;
    };
    const Case cases[] = {
        {ArenaSize::small, false, 11, true},  {ArenaSize::small, true, 12, true},
        {ArenaSize::medium, true, 14, false}, {ArenaSize::large, false, 15, false},
        {ArenaSize::huge, false, 17, false},
    };
    // Four minutes of riding is far beyond any round seen; a round still running then means the
    // bots circle without ever meeting.
    constexpr std::uint64_t limit = 300 + 60 * 60 * 4;
    for (const Case& c : cases) {
#ifdef ZARVO_SANITIZE_BUILD
        if (!c.replay) {
            continue;
        }
#endif
        const Sim sim = Sim::instant_match(c.seed, c.size, c.teams);
        const Outcome first = play(sim, limit);
        ASSERT_NE(first.ended_at, 0u) << "seed " << c.seed << " did not end";
        if (c.replay) {
            const Outcome second = play(sim, limit);
            EXPECT_EQ(first.ended_at, second.ended_at) << "seed " << c.seed;
            EXPECT_EQ(first.winner, second.winner) << "seed " << c.seed;
            EXPECT_EQ(first.state, second.state) << "seed " << c.seed;
        }
    }
}

TEST(SimFfa, PlacesTheFourFixedRidersOnClearedDiscs) {
    const Sim sim = Sim::ffa(5);
    ASSERT_EQ(sim.bikes.size(), 4u);
    EXPECT_EQ(sim.arena.extent, 210.0f);
    EXPECT_TRUE(sim.elimination);
    EXPECT_EQ(sim.teams, 0);
    const std::vector<Bike> fixed = bot::instant_action_bikes();
    for (std::size_t i = 0; i < fixed.size(); ++i) {
        const Bike& b = sim.bikes[i];
        EXPECT_EQ(b.id, fixed[i].id);
        EXPECT_EQ(b.motion.pos.x, fixed[i].motion.pos.x);
        EXPECT_EQ(b.motion.pos.z, fixed[i].motion.pos.z);
        EXPECT_EQ(b.motion.heading, fixed[i].motion.heading);
        EXPECT_EQ(b.motion.pos.y,
                  sim.arena.field->pick(b.motion.pos.x, b.motion.pos.z, 3.65f).height);
        EXPECT_EQ(sim.arena.sample(b.motion.pos.x, b.motion.pos.z).height, deck) << "rider " << i;
    }
    EXPECT_EQ(state_bits(Sim::instant_action()), state_bits(Sim::ffa(444358381)));
}

}  // namespace
