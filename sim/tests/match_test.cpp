/*
 * Builds small matches by hand, steps them tick by tick and checks what one step does to the
 * riders, their ribbons, the navigation grid and the round. A test sets a rider's books directly,
 * for example by clearing alive or setting hit_by, and lets the next step turn that into a booked
 * death, a credit or a decided round. Times are entry ticks, the value of sim.tick before a step;
 * the step then raises it by one, so a step entered at 5 leaves 6. The round rules are also
 * checked without stepping, on matches whose deaths are filled in beforehand.
 */
#include "sim/match.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "sim/dummy.hpp"

using namespace sim;

namespace {

// A practice course with only the riders given, each at (x, 0, z) with its heading.
struct Rider {
    std::uint32_t id;
    float x;
    float z;
    float heading;
};

// A default Sim is the practice match, so its three bikes are removed first and its flat course
// kept. Ids are free and need not match the slots, which the team tests use. The riders are
// swapped before the first step, while the grid is still unbuilt.
Sim flat_match(std::initializer_list<Rider> riders, bool elimination = false,
               std::uint8_t teams = 0) {
    Sim sim;
    sim.bikes.clear();
    for (const Rider& r : riders) {
        sim.bikes.push_back(Bike::at(r.id, Vec3{r.x, 0.0f, r.z}, r.heading));
    }
    sim.elimination = elimination;
    sim.teams = teams;
    return sim;
}

// The same inputs are repeated on all ticks; the empty default stands for zero inputs.
void run(Sim& sim, std::uint64_t ticks, std::vector<TickInput> inputs = {}) {
    for (std::uint64_t i = 0; i < ticks; ++i) {
        sim.step(inputs);
    }
}

// Steps until the tick on entry to the next step is `tick`.
void run_to(Sim& sim, std::uint64_t tick, std::vector<TickInput> inputs = {}) {
    // Does nothing when the tick is already reached. The last step it runs is entered at tick − 1,
    // so the caller's next step is the one entered at the given tick.
    while (sim.tick < tick) {
        sim.step(inputs);
    }
}

TEST(SimDefaults, PracticeMatchHasThreeRespawningRidersOnTheFlatCourse) {
    const Sim sim;
    ASSERT_EQ(sim.bikes.size(), 3u);
    EXPECT_FALSE(sim.arena.field.has_value());
    EXPECT_EQ(sim.arena.extent, 100.0f);
    EXPECT_FALSE(sim.elimination);
    EXPECT_EQ(sim.teams, 0);
    EXPECT_EQ(sim.tick, 0u);
    EXPECT_EQ(sim.go_tick, 0u);
    EXPECT_FALSE(sim.round_over_at.has_value());
    EXPECT_EQ(sim.bikes[1].motion.pos, (Vec3{-32.0f, 0.0f, -18.0f}));
    EXPECT_EQ(sim.bikes[1].motion.heading, 1.15f);
    EXPECT_EQ(sim.bikes[2].motion.pos, (Vec3{36.0f, 0.0f, -40.0f}));
    EXPECT_EQ(sim.bikes[2].motion.heading, -0.7f);
    EXPECT_EQ(state_bits(sim), state_bits(Sim::practice()));
}

TEST(SimStep, CountdownOnlyZeroesSpeedsAndCountsTicks) {
    Sim sim;
    sim.go_tick = 3;
    const Vec3 start = sim.bikes[0].motion.pos;
    const std::size_t samples = sim.bikes[0].ribbon.samples().size();
    // Boost and full steer are held during the countdown, so the zero speed and steer below show
    // that the inputs are not used until go_tick.
    const std::vector<TickInput> boost(3, TickInput{true, false, 1});
    for (std::uint64_t t = 0; t < 3; ++t) {
        sim.step(boost);
        EXPECT_EQ(sim.tick, t + 1);
        EXPECT_EQ(sim.bikes[0].motion.speed, 0.0f);
        EXPECT_EQ(sim.bikes[0].motion.pos, start);
        EXPECT_EQ(sim.bikes[0].motion.steer, 0.0f);
        EXPECT_EQ(sim.bikes[0].ribbon.samples().size(), samples);
    }
    // No navigation work during the countdown: the grid is still unbuilt.
    EXPECT_EQ(sim.nav.cells_per_side, 0u);
    sim.step(boost);  // entry tick = go_tick: the first that moves
    EXPECT_GT(sim.bikes[0].motion.speed, 0.0f);
    EXPECT_NE(sim.bikes[0].motion.pos, start);
    EXPECT_EQ(sim.nav.cells_per_side, 25u);
}

TEST(SimStep, MissingInputsAreZeroInputsAndSurplusIsIgnored) {
    Sim short_list;
    Sim explicit_zero;
    const TickInput turn{true, false, 1};
    for (int i = 0; i < 120; ++i) {
        short_list.step(std::vector<TickInput>{turn});
        // Five inputs for three bikes: the last two have no rider, and the two empty ones spell
        // out what the short list leaves unsaid.
        explicit_zero.step(std::vector<TickInput>{turn, {}, {}, turn, turn});
    }
    EXPECT_EQ(state_bits(short_list), state_bits(explicit_zero));
    // Bike 1 rode at cruise speed, straight on.
    EXPECT_EQ(short_list.bikes[1].motion.speed, short_list.tuning.cruise_speed);
    EXPECT_EQ(short_list.bikes[1].motion.heading, 1.15f);
}

TEST(SimStep, PhasesRunInOrderWithinOneTick) {
    Sim sim = flat_match({{0, 50.0f, 0.0f, 0.0f}});
    sim.step({});
    const Bike& b = sim.bikes[0];
    // Motion, then the ribbon laid at the moved bike's rear point, then the grid follows it.
    EXPECT_GT(b.motion.pos.z, 0.0f);
    // The rear point is computed from the bike after its move, so the two agree only if the ribbon
    // is laid after the motion.
    EXPECT_EQ(b.ribbon.head().rear, bike::rear_position(b));
    EXPECT_EQ(sim.nav.trails.size(), 1u);
    // The grid has seen as many samples as the ribbon holds, including any laid in this step, so
    // it must run last.
    EXPECT_EQ(sim.nav.trails[0].seen, b.ribbon.samples().size());
}

TEST(SimStep, DeathIsBookedAtTheEntryTickAndRespawnComes180TicksLater) {
    Sim sim = flat_match({{0, 50.0f, 80.0f, 0.0f}});
    sim.bikes[0].motion.speed = 48.0f;
    std::optional<std::uint64_t> died;
    while (!died && sim.tick < 200) {
        // The tick is saved before the step because the step raises it, and a death is booked
        // under the entry tick. The limit of 200 in the loop ends the search if the rider never
        // hits the wall.
        const std::uint64_t t = sim.tick;
        sim.step({});
        if (!sim.bikes[0].books.alive) {
            died = t;
        }
    }
    ASSERT_TRUE(died.has_value());
    const Bike& dead = sim.bikes[0];
    EXPECT_EQ(dead.books.died_at, died);
    EXPECT_EQ(dead.books.death_cause, death::impact);
    EXPECT_EQ(dead.books.killer, -1);
    EXPECT_EQ(dead.ribbon.collapse_start(), died);
    // The collapse takes 60 steps, entered at D to D + 59. This call stops after the one entered
    // at D + 58, when some ribbon must still be left.
    run_to(sim, *died + 59);
    EXPECT_FALSE(sim.bikes[0].ribbon.samples().empty());
    sim.step({});  // entry tick D + 59
    EXPECT_TRUE(sim.bikes[0].ribbon.samples().empty());
    EXPECT_EQ(sim.bikes[0].ribbon.scale(), 0.0f);
    // The last step run here is entered at D + 179, so the rider is still dead; the next one
    // brings it back.
    run_to(sim, *died + 180);
    EXPECT_FALSE(sim.bikes[0].books.alive);
    EXPECT_TRUE(sim.bikes[0].ribbon.samples().empty());
    sim.step({});  // entry tick D + 180: rebuilt, then it rides on
    EXPECT_TRUE(sim.bikes[0].books.alive);
    EXPECT_EQ(sim.bikes[0].motion.pos.x, 50.0f);
    // The start was at z = 80, so a larger z shows that the rider is rebuilt and moved within the
    // same step.
    EXPECT_GT(sim.bikes[0].motion.pos.z, 80.0f);
    EXPECT_FALSE(sim.bikes[0].books.died_at.has_value());
}

TEST(SimStep, EliminationNeverRespawns) {
    Sim sim = flat_match({{0, 50.0f, 80.0f, 0.0f}, {1, -50.0f, 0.0f, 0.0f}}, true);
    sim.bikes[0].books.alive = false;
    // 400 ticks is well past the 180 after which a rider would return without elimination.
    run(sim, 400);
    EXPECT_FALSE(sim.bikes[0].books.alive);
}

// A rider marked dead before a step dies "during" it: the step books it like any other death.
struct CreditCase {
    const char* name;
    // −1 means no ribbon was involved. The rider's own id, 0, means its own ribbon, which gives no
    // credit and also shuts out the recent toucher.
    std::int32_t pending_killer;
    std::int32_t toucher;      // bounced off this rider's ribbon at tick 10, −1 none
    std::uint64_t death_tick;  // entry tick of the step in which it dies
    std::int32_t expected;
};

TEST(SimStep, KillCreditFollowsTheFatalRibbonOrTheRecentToucher) {
    // The last toucher gets the credit for up to 180 ticks, the limit included. The bounce is
    // booked at tick 10, so a death at 190 is 180 ticks later and counts, while one at 191 does
    // not.
    const CreditCase cases[] = {
        {"own ribbon", 0, -1, 20, -1},
        {"rival ribbon", 4, -1, 20, 4},
        {"fatal ribbon beats toucher", 4, 3, 20, 4},
        {"own fatal ribbon, no fallback", 0, 3, 20, -1},
        {"wall 180 ticks after a bounce", -1, 3, 190, 3},
        {"wall 181 ticks after a bounce", -1, 3, 191, -1},
        {"wall with no bounce", -1, -1, 20, -1},
    };
    for (const CreditCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sim sim = flat_match({{0, 0.0f, -60.0f, 1.5707964f}});
        sim.bikes[0].motion.speed = 1.0f;
        std::vector<TickInput> brake{TickInput{false, true, 0}};
        run_to(sim, 10, brake);
        if (c.toucher != -1) {
            // hit_by is only a message to the next step, which moves it into last_toucher and
            // touched_at and sets it back to −1. That step is entered at tick 10.
            sim.bikes[0].books.hit_by = c.toucher;
        }
        sim.step(brake);
        if (c.toucher != -1) {
            EXPECT_EQ(sim.bikes[0].books.last_toucher, c.toucher);
            EXPECT_EQ(sim.bikes[0].books.touched_at, 10u);
        }
        EXPECT_EQ(sim.bikes[0].books.hit_by, -1);
        run_to(sim, c.death_tick, brake);
        // The killer is set together with alive, just before the step that books the death. That
        // step uses it up, so it is −1 again afterwards and cannot count for a later death.
        sim.bikes[0].books.pending_killer = c.pending_killer;
        sim.bikes[0].books.alive = false;
        sim.step(brake);
        EXPECT_EQ(sim.bikes[0].books.died_at, c.death_tick);
        EXPECT_EQ(sim.bikes[0].books.killer, c.expected);
        EXPECT_EQ(sim.bikes[0].books.pending_killer, -1);
    }
}

TEST(SimStep, OwnRibbonBounceIsNoTouch) {
    Sim sim = flat_match({{0, 0.0f, -60.0f, 0.0f}});
    // The rider's own id is cleared like any other but is not booked as a toucher, so touching
    // your own ribbon earns nobody a kill.
    sim.bikes[0].books.hit_by = 0;
    sim.step({});
    EXPECT_EQ(sim.bikes[0].books.last_toucher, -1);
    EXPECT_EQ(sim.bikes[0].books.hit_by, -1);
}

TEST(SimStep, WindDownCollapsesRibbonsAndRollsBikesToAStop) {
    // Bike 1 falls at once; the survivor brakes down a long empty lane beside the ramp.
    Sim sim = flat_match({{0, 50.0f, -95.0f, 0.0f}, {1, -60.0f, -60.0f, 0.0f}}, true);
    const std::vector<TickInput> brake{TickInput{false, true, 0}};
    sim.bikes[1].books.alive = false;
    sim.step(brake);
    ASSERT_EQ(sim.round_over_at, 1u);
    EXPECT_TRUE(sim.round_over());
    EXPECT_EQ(sim.winner(), 0u);
    const std::uint64_t r = 1;
    // The reference stays valid because steps change the bikes in place and the list keeps its
    // size; each check below reads the state after the latest step.
    const Bike& b = sim.bikes[0];

    run_to(sim, r + 240, brake);  // R … R + 239 ride and lay ribbon as usual
    EXPECT_FALSE(b.ribbon.collapse_start().has_value());
    EXPECT_FALSE(b.books.finish.has_value());
    // The count is taken just before the collapse begins, so an equal count after the next step
    // shows that no sample was added in it.
    const std::size_t laid = b.ribbon.samples().size();
    sim.step(brake);
    EXPECT_EQ(b.ribbon.collapse_start(), r + 240);
    EXPECT_EQ(b.ribbon.samples().size(), laid);  // nothing laid any more
    EXPECT_FALSE(b.books.finish.has_value());

    // The ribbon again lasts 60 steps, entered at R + 240 to R + 299. The brake still works
    // normally through all of them.
    run_to(sim, r + 299, brake);
    EXPECT_FALSE(b.ribbon.samples().empty());
    sim.step(brake);
    EXPECT_TRUE(b.ribbon.samples().empty());
    EXPECT_EQ(b.motion.speed, sim.tuning.brake_speed);

    sim.step(brake);  // R + 300: the roll-out's first step
    EXPECT_EQ(b.books.finish, 240u);
    EXPECT_EQ(b.motion.speed, sim.tuning.brake_speed * 239.0f / 240.0f);
    // The roll-out has 240 steps, entered at R + 300 to R + 539. This call ends with the one
    // before the last, so a little speed must remain.
    run_to(sim, r + 539, brake);
    EXPECT_GT(b.motion.speed, 0.0f);
    sim.step(brake);
    EXPECT_EQ(b.motion.speed, 0.0f);
    const Vec3 stopped = b.motion.pos;
    run_to(sim, r + 700, brake);
    EXPECT_EQ(b.motion.speed, 0.0f);
    EXPECT_EQ(b.motion.pos, stopped);
    // A finished roll-out leaves 0, which differs from the empty value held before it began.
    EXPECT_EQ(b.books.finish, 0u);
    EXPECT_TRUE(b.books.alive);
    EXPECT_EQ(sim.round_over_at, r);
}

struct Fate {
    std::uint32_t id;
    bool alive;
    // Read only for fallen riders, so the 0 given to living ones has no effect. An empty value is
    // a fall that no step has booked yet.
    std::optional<std::uint64_t> died_at;
};

struct RoundCase {
    const char* name;
    std::uint8_t teams;
    std::vector<Fate> riders;
    bool over;
    // A rider's id in a free-for-all but a team number in a team match: riders 2 and 5 of three
    // teams give winner 2, since 5 % 3 = 2.
    std::optional<std::uint32_t> winner;
};

Sim decided(const RoundCase& c) {
    Sim sim;
    sim.bikes.clear();
    for (const Fate& f : c.riders) {
        Bike b = Bike::at(f.id, Vec3{}, 0.0f);
        b.books.alive = f.alive;
        if (!f.alive) {
            b.books.died_at = f.died_at;
        }
        sim.bikes.push_back(b);
    }
    sim.elimination = true;
    sim.teams = c.teams;
    // Any tick above 0 will do; at tick 0 no round is decided, whatever the riders' state.
    sim.tick = 1000;
    return sim;
}

TEST(SimRound, RoundOverAndWinner) {
    // With nobody left, the latest booked death decides, and a tie has no winner. A team counts by
    // its last rider to fall: falls at 8 and 8 against 7 and 9 give 8 against 9, so team 1 wins.
    const RoundCase cases[] = {
        {"two riders left", 0, {{0, true, 0}, {1, true, 0}, {2, false, 5}}, false, std::nullopt},
        {"last rider standing", 0, {{0, false, 5}, {1, true, 0}, {2, false, 9}}, true, 1u},
        {"last to fall wins", 0, {{0, false, 12}, {1, false, 30}, {2, false, 9}}, true, 1u},
        {"last two fall together",
         0,
         {{0, false, 30}, {1, false, 30}, {2, false, 9}},
         true,
         std::nullopt},
        {"no riders", 0, {}, true, std::nullopt},
        {"one rider", 0, {{7, true, 0}}, true, 7u},
        {"teammates 0 and 2 left",
         2,
         {{0, true, 0}, {1, false, 3}, {2, true, 0}, {3, false, 4}},
         true,
         0u},
        {"two teams left", 2, {{0, true, 0}, {1, true, 0}, {2, false, 3}}, false, std::nullopt},
        {"team whose last fell last wins",
         2,
         {{0, false, 8}, {1, false, 7}, {2, false, 8}, {3, false, 9}},
         true,
         1u},
        {"two teams fall together",
         2,
         {{0, false, 9}, {1, false, 9}, {2, false, 3}},
         true,
         std::nullopt},
        {"a fall not yet booked is no death",
         2,
         {{0, false, std::nullopt}, {1, false, 0}},
         true,
         1u},
        {"three teams, one left",
         3,
         {{0, false, 2}, {1, false, 2}, {2, true, 0}, {3, false, 2}, {5, true, 0}},
         true,
         2u},
        // Teams beyond the fourth are not counted at all.
        {"teams past four are ignored", 6, {{4, true, 0}, {5, true, 0}, {0, false, 3}}, true, 0u},
    };
    for (const RoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Sim sim = decided(c);
        EXPECT_EQ(sim.round_over(), c.over);
        EXPECT_EQ(sim.winner(), c.winner);
    }
}

TEST(SimRound, NothingIsDecidedWithoutEliminationOrBeforeTheFirstTick) {
    // Rider 1 would win this round at tick 1000, so the empty results below come only from the
    // tick or the elimination flag.
    RoundCase c{"", 0, {{0, false, 0}, {1, true, 0}}, true, 1u};
    Sim sim = decided(c);
    sim.tick = 0;
    EXPECT_FALSE(sim.round_over());
    EXPECT_FALSE(sim.winner().has_value());
    sim.tick = 5;
    sim.elimination = false;
    EXPECT_FALSE(sim.round_over());
    EXPECT_FALSE(sim.winner().has_value());
}

TEST(SimRound, RoundOverAtIsTheTickAfterTheDecidingStep) {
    Sim sim = flat_match({{0, 50.0f, -60.0f, 0.0f}, {1, -50.0f, -60.0f, 0.0f}}, true);
    // These steps are entered at 0 to 4, so the deciding one is entered at 5: the death is booked
    // at 5 and the round at 6.
    run(sim, 5);
    EXPECT_FALSE(sim.round_over_at.has_value());
    sim.bikes[1].books.alive = false;
    sim.step({});
    EXPECT_EQ(sim.round_over_at, 6u);
    EXPECT_EQ(sim.bikes[1].books.died_at, 5u);
}

TEST(SimRound, AMatchOfOneIsOverOnTheFirstStepAfterTheCountdown) {
    Sim sim = flat_match({{0, 50.0f, -60.0f, 0.0f}}, true);
    sim.go_tick = 2;
    // Both steps belong to the countdown, which does not look for a decided round. The step
    // entered at 2 does, and books 3.
    run(sim, 2);
    EXPECT_FALSE(sim.round_over_at.has_value());
    sim.step({});
    EXPECT_EQ(sim.round_over_at, 3u);
    EXPECT_EQ(sim.winner(), 0u);
}

TEST(SimRound, TeamCountAboveFourDoesNotBreakTheStep) {
    // Rider 5 is on team 5, which the round rules do not count: team 0 stands alone.
    Sim sim = flat_match({{0, 50.0f, -60.0f, 0.0f}, {5, -50.0f, -60.0f, 0.0f}}, true, 9);
    run(sim, 40);
    // Both riders are still alive although the round was decided in the first step: 5 % 9 = 5 is a
    // team that is left out of the count, not removed from the match.
    EXPECT_EQ(sim.alive_count(), 2u);
    EXPECT_EQ(sim.round_over_at, 1u);
    EXPECT_EQ(sim.winner(), 0u);
}

}  // namespace
