// The match set-ups and spawn placement, and the determinism of whole matches.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "sim/dummy.hpp"
#include "sim/match.hpp"
#include "sim/math.hpp"

using namespace sim;

namespace {

// Heading 0 faces +z and a quarter turn faces +x, so riders on the −x side carry +half_pi and
// riders on the +x side −half_pi to look towards the middle.
constexpr float half_pi = math::pi / 2.0f;

// Positions may be off by a millimetre of rounding, but the heading is compared exactly, so an
// expected heading must come from the same float expression and not from a rounded decimal.
void expect_at(const Bike& b, float x, float z, float heading) {
    EXPECT_NEAR(b.motion.pos.x, x, 1e-3f) << "id " << b.id;
    EXPECT_NEAR(b.motion.pos.z, z, 1e-3f) << "id " << b.id;
    EXPECT_EQ(b.motion.heading, heading) << "id " << b.id;
}

// The request holds seed, player count, team count and size code, in that order. With size code 0
// the extent follows the clamped rider count: 20 players become 12 riders on 315, the same as a
// request for 12.
TEST(SimHosted, RiderCountIsClampedToOneThroughTwelve) {
    const struct {
        std::uint32_t players;
        std::size_t riders;
        float extent;
    } cases[] = {
        {0, 1, 126.0f}, {1, 1, 126.0f}, {5, 5, 210.0f}, {12, 12, 315.0f}, {20, 12, 315.0f}};
    for (const auto& c : cases) {
        const Sim sim = Sim::hosted({3, c.players, 0, 0});
        ASSERT_EQ(sim.bikes.size(), c.riders) << c.players;
        EXPECT_EQ(sim.arena.extent, c.extent) << c.players;
        for (std::size_t i = 0; i < sim.bikes.size(); ++i) {
            // Id equals slot in a hosted match; instant_match_on_team below shifts the ids against
            // the slots.
            EXPECT_EQ(sim.bikes[i].id, i);
        }
        EXPECT_TRUE(sim.elimination);
        EXPECT_EQ(sim.teams, 0);
        EXPECT_EQ(sim.tick, 0u);
        EXPECT_EQ(sim.go_tick, 0u);
        EXPECT_TRUE(sim.arena.field.has_value());
        EXPECT_EQ(sim.arena.seed, 3u);
        EXPECT_EQ(sim.arena.ramp_half_width, 0.0f);
    }
}

// The player count stays at 4, so only size code and team mode move the extent. A free-for-all
// gets 0.7 of the team extent of the same size: 0.7 × 180 = 126 and 0.7 × 660 = 462.
TEST(SimHosted, ExtentBySizeAndMode) {
    const struct {
        std::uint8_t arena;
        std::uint8_t teams;
        float extent;
    } cases[] = {{1, 0, 126.0f}, {2, 0, 210.0f}, {3, 0, 315.0f}, {4, 0, 462.0f},
                 {1, 2, 180.0f}, {2, 2, 300.0f}, {3, 3, 450.0f}, {4, 4, 660.0f}};
    for (const auto& c : cases) {
        const Sim sim = Sim::hosted({11, 4, c.teams, c.arena});
        EXPECT_EQ(sim.arena.extent, c.extent) << int(c.arena) << " teams " << int(c.teams);
        EXPECT_EQ(sim.teams, c.teams);
    }
}

TEST(SimHosted, TeamCountsFromTheWireAreTakenSafely) {
    // One team is a free-for-all; more than four teams are taken as four.
    const Sim one = Sim::hosted({5, 4, 1, 1});
    EXPECT_EQ(one.teams, 0);
    // The state words are compared as well as the count, so a request for one team must also place
    // its riders as a free-for-all does.
    EXPECT_EQ(state_bits(one), state_bits(Sim::hosted({5, 4, 0, 1})));
    const Sim many = Sim::hosted({5, 8, 200, 1});
    EXPECT_EQ(many.teams, 4);
    EXPECT_EQ(state_bits(many), state_bits(Sim::hosted({5, 8, 4, 1})));
    // An unknown size code is auto.
    EXPECT_EQ(state_bits(Sim::hosted({5, 4, 0, 99})), state_bits(Sim::hosted({5, 4, 0, 0})));
}

// Riders are dealt to teams by id modulo the team count, and the homes come in the order −x, +x,
// −z, +z. Ids 0 and 1 therefore face each other and the homes of teams 2 and 3 stay empty.
TEST(SimHosted, TwoRidersOfFourTeamsTakeTheFirstTwoHomes) {
    const Sim sim = Sim::hosted({9, 2, 4, 0});
    const float far = sim.arena.extent - 22.0f;
    ASSERT_EQ(sim.bikes.size(), 2u);
    expect_at(sim.bikes[0], -far, 0.0f, half_pi);
    expect_at(sim.bikes[1], far, 0.0f, -half_pi);
}

TEST(SimHosted, TeamRowsStandBehindTheirLeaders) {
    const Sim sim = Sim::hosted({9, 6, 2, 2});
    const float far = 300.0f - 22.0f;
    ASSERT_EQ(sim.bikes.size(), 6u);
    expect_at(sim.bikes[0], -far, 0.0f, half_pi);
    // A row stands 12 m behind its leader and 6.5 m to each side along (cos h, −sin h), the
    // negative side first. For h = half_pi that axis is −z, so id 2 gets z = +6.5; team 1 faces
    // the other way, so its first follower, id 3, gets −6.5.
    expect_at(sim.bikes[2], -far - 12.0f, 6.5f, half_pi);
    expect_at(sim.bikes[4], -far - 12.0f, -6.5f, half_pi);
    expect_at(sim.bikes[1], far, 0.0f, -half_pi);
    expect_at(sim.bikes[3], far + 12.0f, -6.5f, -half_pi);
    expect_at(sim.bikes[5], far + 12.0f, 6.5f, -half_pi);
}

TEST(SpreadSpots, TeamHomesAndRows) {
    // Spot i belongs to team i % 4, so spots 2, 6 and 10 are team 2 and spot 3 leads team 3. Team
    // homes depend on the extent alone here, which is why no field is passed.
    const auto spots = sim::spread_spots(std::nullopt, 0, 12, 200.0f, 4);
    ASSERT_EQ(spots.size(), 12u);
    const float far = 178.0f;
    EXPECT_EQ(spots[2], (field::SpawnSpot{0.0f, -far, 0.0f}));
    EXPECT_EQ(spots[3], (field::SpawnSpot{0.0f, far, math::pi}));
    // Team 2 faces +z: its row is 12 m behind (−z), first to the −x side (cos 0, −sin 0).
    EXPECT_EQ(spots[6], (field::SpawnSpot{-6.5f, -far - 12.0f, 0.0f}));
    EXPECT_EQ(spots[10], (field::SpawnSpot{6.5f, -far - 12.0f, 0.0f}));
    // No riders gives an empty list even when teams are asked for.
    EXPECT_TRUE(sim::spread_spots(std::nullopt, 0, 0, 200.0f, 2).empty());
}

TEST(SpreadSpots, WithoutAFieldRidersLineUpAlongTheWestWall) {
    // The line lies 18 m inside the wall and runs from z = −82 to 82, so three riders stand 164 /
    // 2 = 82 m apart.
    const auto three = sim::spread_spots(std::nullopt, 0, 3, 100.0f, 0);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0], (field::SpawnSpot{-82.0f, -82.0f, half_pi}));
    EXPECT_EQ(three[1], (field::SpawnSpot{-82.0f, 0.0f, half_pi}));
    EXPECT_EQ(three[2], (field::SpawnSpot{-82.0f, 82.0f, half_pi}));
    // A single rider has no gap to share out and stands in the middle of the line, not at its
    // first end.
    const auto one = sim::spread_spots(std::nullopt, 0, 1, 100.0f, 0);
    EXPECT_EQ(one, (std::vector<field::SpawnSpot>{{-82.0f, 0.0f, half_pi}}));
}

TEST(SpreadSpots, WithAFieldTheFreeForAllSpotsOfTheField) {
    const HeightField field = HeightField::generate(12345, 180.0f, false);
    // With no teams the placement is left to the field, and the order of the spots counts too,
    // because a rider is matched to its spot by id.
    EXPECT_EQ(sim::spread_spots(field, 12345, 6, 180.0f, 0), field.ffa_spots(12345, 6, 180.0f));
}

// The size alone fixes the number of riders here. Automatic means medium in an instant match,
// whereas a hosted match sizes itself by its players and an exhibition takes small.
TEST(SimInstantMatch, RidersTeamsAndExtentBySize) {
    const struct {
        ArenaSize size;
        bool team_mode;
        std::size_t riders;
        std::uint8_t teams;
        float extent;
    } cases[] = {
        {ArenaSize::small, false, 2, 0, 126.0f},     {ArenaSize::medium, false, 3, 0, 210.0f},
        {ArenaSize::automatic, false, 3, 0, 210.0f}, {ArenaSize::large, false, 4, 0, 315.0f},
        {ArenaSize::huge, false, 6, 0, 462.0f},      {ArenaSize::small, true, 4, 2, 180.0f},
        {ArenaSize::medium, true, 6, 2, 300.0f},     {ArenaSize::large, true, 9, 3, 450.0f},
    };
    for (const auto& c : cases) {
        const Sim sim = Sim::instant_match(21, c.size, c.team_mode);
        SCOPED_TRACE(static_cast<int>(c.size));
        EXPECT_EQ(sim.bikes.size(), c.riders);
        EXPECT_EQ(sim.teams, c.teams);
        EXPECT_EQ(sim.arena.extent, c.extent);
        EXPECT_TRUE(sim.elimination);
    }
}

TEST(SimInstantMatch, TheLocalRiderJoinsTheChosenTeam) {
    const Sim sim = Sim::instant_match_on_team(21, ArenaSize::medium, true, 1);
    ASSERT_EQ(sim.bikes.size(), 6u);
    // Slot 0 gets an id whose remainder by the team count is the chosen team: 1 % 2 = 1. Id 0
    // moves to the last slot, so slot and id must not be mixed up in such a match.
    EXPECT_EQ(sim.bikes[0].id, 1u);
    EXPECT_EQ(sim.bikes[5].id, 0u);
    // Each rider stands at the spot of its id: id 1 leads team 1 on the +x side.
    expect_at(sim.bikes[0], 300.0f - 22.0f, 0.0f, -half_pi);
    // Team 3 does not exist in a match of two teams and gives the same match as team 1. Without
    // team mode the choice has no effect at all.
    EXPECT_EQ(state_bits(Sim::instant_match_on_team(21, ArenaSize::medium, true, 3)),
              state_bits(sim));
    EXPECT_EQ(state_bits(Sim::instant_match_on_team(21, ArenaSize::medium, false, 1)),
              state_bits(Sim::instant_match(21, ArenaSize::medium, false)));
}

TEST(SimExhibition, FourFreeForAllRidersAtTheFieldsSpots) {
    const struct {
        ArenaSize size;
        float extent;
    } cases[] = {
        {ArenaSize::automatic, 180.0f}, {ArenaSize::small, 180.0f}, {ArenaSize::medium, 300.0f}};
    for (const auto& c : cases) {
        // An exhibition is a free-for-all but uses the larger team extents, 180 for small where a
        // hosted free-for-all has 126.
        const Sim sim = Sim::exhibition(8, c.size);
        EXPECT_EQ(sim.arena.extent, c.extent);
        ASSERT_EQ(sim.bikes.size(), 4u);
        // The expected spots come from a second field built with the same seed and extent,
        // unmirrored. They agree only while generation is repeatable and the match passes on
        // exactly these arguments.
        const auto spots = HeightField::generate(8, c.extent, false).ffa_spots(8, 4, c.extent);
        for (std::uint32_t i = 0; i < 4; ++i) {
            EXPECT_EQ(sim.bikes[i].id, i);
            expect_at(sim.bikes[i], spots[i].x, spots[i].z, spots[i].heading);
        }
        EXPECT_EQ(sim.teams, 0);
        EXPECT_TRUE(sim.elimination);
    }
}

TEST(SimSetups, RidersStartOnClearedDeckAndRideAway) {
    const Sim matches[] = {Sim::hosted({77, 12, 0, 3}), Sim::hosted({77, 12, 4, 3}),
                           Sim::instant_match(77, ArenaSize::small, false),
                           Sim::instant_match(77, ArenaSize::large, true), Sim::exhibition(77, {})};
    for (const Sim& start : matches) {
        // The step changes the match, so a copy is ridden and the const array stays as it was set
        // up.
        Sim sim = start;
        for (const Bike& b : sim.bikes) {
            EXPECT_EQ(b.motion.pos.y, field::deck_top) << "id " << b.id;
            // The lookup is given the rider's own height because a field can have several surfaces
            // above one point. The surface found must be the deck the rider stands on.
            const Surface ground =
                sim.arena.sample_near(b.motion.pos.x, b.motion.pos.z, b.motion.pos.y);
            EXPECT_EQ(ground.height, field::deck_top) << "id " << b.id;
        }
        // An empty input list means neither boost, brake nor turn for anyone, so for 60 ticks all
        // riders go straight on at their own pace and none may die.
        for (int i = 0; i < 60; ++i) {
            sim.step({});
        }
        EXPECT_EQ(sim.alive_count(), sim.bikes.size());
    }
}

TEST(SimSetups, EveryRiderStartsOnAClearedLaneToTheWallItFaces) {
    const Sim matches[] = {Sim::hosted({5, 8, 0, 2}), Sim::hosted({5, 12, 3, 2}),
                           Sim::instant_match(5, ArenaSize::medium, false),
                           Sim::instant_match(5, ArenaSize::small, true)};
    for (const Sim& sim : matches) {
        const HeightField& field = *sim.arena.field;
        // The walk stops 12 m short of the wall, so the strip beside the wall is not part of the
        // cleared lane.
        const float limit = sim.arena.extent - 12.0f;
        for (const Bike& b : sim.bikes) {
            const Vec3 ahead = math::heading(b.motion.heading);
            // The loop has no bound of its own. It ends because d keeps growing along a fixed
            // direction, which carries x or z past the limit.
            for (float d = 0.0f;; d += 1.0f) {
                const float x = b.motion.pos.x + d * ahead.x;
                const float z = b.motion.pos.z + d * ahead.z;
                if (std::fabs(x) > limit || std::fabs(z) > limit) {
                    break;
                }
                // A cell without slope may still lie at another level, such as a tunnel floor, so
                // the height is checked as well. ASSERT leaves the test at the first bad metre
                // instead of reporting the rest of the lane.
                ASSERT_EQ(field.slope_at(x, z).axis, field::axis_none) << b.id << " at " << d;
                ASSERT_EQ(field.pick(x, z, 3.65f).height, field::deck_top) << b.id << " at " << d;
            }
        }
    }
}

// --- Determinism -------------------------------------------------------------------------------

// FNV-1a over 32-bit words.
struct Hasher {
    std::uint64_t h = 0xcbf29ce484222325ull;
    void add(std::uint32_t w) {
        for (int i = 0; i < 4; ++i) {
            // The bytes are taken by shifting, lowest first, so the hash does not depend on the
            // byte order of the machine.
            h = (h ^ ((w >> (8 * i)) & 0xffu)) * 0x100000001b3ull;
        }
    }
    void add(std::uint64_t w) {
        add(static_cast<std::uint32_t>(w));
        add(static_cast<std::uint32_t>(w >> 32));
    }
    // The bits are hashed, not the value: 0.0f and −0.0f compare equal but give different hashes.
    void add(float v) { add(std::bit_cast<std::uint32_t>(v)); }
    void add(std::int32_t v) { add(static_cast<std::uint32_t>(v)); }
    void add(bool v) { add(std::uint32_t{v}); }
    void add(Vec3 v) {
        add(v.x);
        add(v.y);
        add(v.z);
    }
    void add(std::optional<std::uint64_t> v) {
        // The flag goes in before the value to keep an empty optional apart from a stored 0: the
        // words are 0, 0, 0 for the first and 1, 0, 0 for the second.
        add(v.has_value());
        add(v.value_or(0));
    }
};

// Every field of the match, those state_bits leaves out included.
std::uint64_t full_hash(const Sim& sim) {
    // The order of the add calls is part of the result. Moving, adding or dropping one changes the
    // golden value below even when the match itself is unchanged.
    Hasher h;
    for (const std::uint32_t w : state_bits(sim)) {
        h.add(w);
    }
    h.add(sim.tick);  // all 64 bits
    h.add(sim.go_tick);
    h.add(sim.round_over_at);
    for (const Bike& b : sim.bikes) {
        h.add(b.books.finish);
        h.add(b.books.touched_at);
        h.add(b.books.died_at);
        h.add(b.id);
        h.add(b.books.spawn_pos);
        h.add(b.books.spawn_heading);
        h.add(b.books.bounces);
        h.add(b.books.contact_point);
        h.add(b.books.contact_normal);
        h.add(b.books.bounce_strength);
        h.add(b.books.death_velocity);
        h.add(b.books.push_normal);
        h.add(b.books.last_toucher);
        h.add(b.books.killer);
        h.add(b.books.hit_by);
        h.add(b.books.pending_killer);
        h.add(b.books.last_ground);
        h.add(std::uint32_t{b.books.death_cause});
        h.add(b.ribbon.owner());
        h.add(b.ribbon.head().forward);
        h.add(b.ribbon.head().up);
    }
    // The navigation grid goes in too, since it is carried from tick to tick and a difference
    // there could show in the bikes only much later.
    h.add(sim.nav.checksum());
    for (const Trail& t : sim.nav.trails) {
        h.add(t.seen);
        h.add(t.first_x);
        h.add(t.first_z);
        for (const std::uint32_t k : t.keys) {
            h.add(k);
        }
    }
    return h.h;
}

// Odd slots ride the dummy; even slots follow a fixed script of boosts, brakes and turns.
std::vector<TickInput> scripted_inputs(const Sim& sim) {
    std::vector<TickInput> inputs(sim.bikes.size());
    for (std::size_t i = 0; i < sim.bikes.size(); ++i) {
        if (i % 2 == 1) {
            inputs[i] = dummy::dummy_input(sim.bikes[i], sim.arena, sim.bikes, sim.tick);
            continue;
        }
        // A phase lasts 40 ticks and the script repeats after 7 × 40 = 280. Slot 2 starts at (0 +
        // 6) % 7 = 6, which does nothing, and reaches phase 1, a boost, at tick 80. Phase 4 holds
        // boost and brake together.
        const std::uint64_t phase = (sim.tick / 40 + i * 3) % 7;
        inputs[i].boost = phase == 1 || phase == 4;
        inputs[i].brake = phase == 3 || phase == 4;
        inputs[i].steer = static_cast<std::int8_t>(phase == 2 ? 1 : (phase == 5 ? -1 : 0));
    }
    return inputs;
}

TEST(SimDeterminism, EqualMatchesAndMidwayCopiesStayBitIdentical) {
    const Sim start = Sim::hosted({424242, 6, 2, 1});
    Sim a = start;
    Sim b = start;
    std::optional<Sim> copy;
    for (int t = 0; t < 600; ++t) {
        // The inputs are worked out once, from a, and given to all the matches, so a difference
        // can only come from the step or from state that a copy failed to carry over.
        const std::vector<TickInput> inputs = scripted_inputs(a);
        a.step(inputs);
        b.step(inputs);
        // Comparing after each step names the first tick that differs; the wider full_hash runs
        // only once, at the end.
        ASSERT_EQ(state_bits(a), state_bits(b)) << "tick " << t;
        if (copy) {
            copy->step(inputs);
            ASSERT_EQ(state_bits(*copy), state_bits(a)) << "tick " << t;
        }
        if (t == 200) {
            // The copy is taken after tick 200 has been stepped, so it joins in at t = 201 with
            // ribbons and grid already in use.
            copy = a;
        }
    }
    EXPECT_EQ(full_hash(a), full_hash(b));
    EXPECT_EQ(full_hash(*copy), full_hash(a));
}

TEST(SimDeterminism, GoldenMatch) {
    // A fixed 2,000-tick match: a hosted free-for-all of six on a small arena, seed 20261218,
    // ridden by scripted_inputs, with respawns so that riders crash, collapse and come back all
    // through it. It pins every rule of the step, the bikes, ribbons, collisions, the navigation
    // grid and the field generator. When a rule is changed on purpose, rerun this test, check
    // that the change explains the new values and paste them here.
    Sim sim = Sim::hosted({20261218, 6, 0, 1});
    sim.elimination = false;
    std::uint32_t deaths = 0;
    for (int t = 0; t < 2000; ++t) {
        const std::size_t alive = sim.alive_count();
        sim.step(scripted_inputs(sim));
        // The counts are unsigned, so the difference is taken only when it is positive; a respawn
        // can raise the count. A death and a respawn in the same tick cancel out, which makes this
        // the sum of net drops.
        deaths +=
            alive > sim.alive_count() ? static_cast<std::uint32_t>(alive - sim.alive_count()) : 0;
    }
    EXPECT_EQ(sim.tick, 2000u);
    EXPECT_EQ(deaths, 23u);
    // The message prints the new hash in hex, ready to be pasted here.
    EXPECT_EQ(full_hash(sim), 0x45a4431f5c576360ull) << std::hex << full_hash(sim);
    EXPECT_EQ(sim.alive_count(), 4u);
}

}  // namespace
