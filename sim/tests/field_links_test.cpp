#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim/field.hpp"
#include "sim/tests/field_gen_fixture.hpp"

using namespace sim;

namespace {

using field::Piece;
using field_fixture::at;
using field_fixture::deck_field;
using field_fixture::gen_state;

constexpr std::int64_t step_x[4] = {0, 1, 0, -1};
constexpr std::int64_t step_z[4] = {1, 0, -1, 0};

bool tile_has_slope(const HeightField& f, std::uint32_t tx, std::uint32_t tz) {
    for (std::uint32_t z = 5 * tz; z < 5 * tz + 5; ++z) {
        for (std::uint32_t x = 5 * tx; x < 5 * tx + 5; ++x) {
            if (at(f, x, z).slope.axis != field::axis_none) {
                return true;
            }
        }
    }
    return false;
}

TEST(FieldLinksTest, NoLinksAskedDrawsNothing) {
    HeightField f = deck_field(10);
    field::GenState gen = gen_state(10, 77);
    for (const bool extra : {false, true}) {
        EXPECT_EQ(f.place_links(gen, field::layer_tunnel, 0, 5, extra), 0u);
    }
    EXPECT_EQ(gen.random.state, 77u);
    EXPECT_EQ(f, deck_field(10));
}

// Routes from many random states on open deck: always connected, inside, turning at most once,
// never ending on the bend, and never longer than asked.
TEST(FieldLinksTest, PlannedWalksAreConnectedAndTurnAtMostOnce) {
    const HeightField f = deck_field(12);
    for (std::uint32_t seed = 0; seed < 300; ++seed) {
        SCOPED_TRACE(seed);
        field::GenState gen = gen_state(12, seed);
        const std::uint32_t max_len = 2 + seed % 7;
        const auto route = f.plan_walk(1 + seed % 10, 1 + (seed / 10) % 10, seed % 4, max_len, gen);
        ASSERT_FALSE(route.empty());
        EXPECT_LE(route.size(), max_len);
        EXPECT_EQ(route.back().entry, route.back().exit);
        int turns = 0;
        for (std::size_t i = 0; i < route.size(); ++i) {
            const Piece& p = route[i];
            EXPECT_GE(p.tx, 1u);
            EXPECT_LE(p.tx, 10u);
            EXPECT_GE(p.tz, 1u);
            EXPECT_LE(p.tz, 10u);
            turns += p.entry != p.exit ? 1 : 0;
            if (i > 0) {
                const Piece& q = route[i - 1];
                EXPECT_EQ(p.entry, q.exit);
                EXPECT_EQ(std::int64_t{p.tx}, std::int64_t{q.tx} + step_x[q.exit]);
                EXPECT_EQ(std::int64_t{p.tz}, std::int64_t{q.tz} + step_z[q.exit]);
            }
        }
        EXPECT_LE(turns, 1);
    }
}

TEST(FieldLinksTest, WalkFromATakenTileIsEmptyAndDrawsNothing) {
    HeightField f = deck_field(6);
    field::GenState gen = gen_state(6, 5);
    gen.occupancy[2 + 2 * 6] = 1;
    EXPECT_TRUE(f.plan_walk(2, 2, 0, 5, gen).empty());
    EXPECT_TRUE(f.plan_walk(0, 2, 0, 5, gen).empty());  // the border ring
    f.stamp_kicker(3, 3, 0);
    EXPECT_TRUE(f.plan_walk(3, 3, 0, 5, gen).empty());  // not pure deck
    EXPECT_EQ(gen.random.state, 5u);
    // On a mirrored field only the low quadrant is free: h = 14, tiles 1 and 2 per axis.
    field::GenState mirrored = gen_state(6, 5, true);
    EXPECT_TRUE(f.plan_walk(3, 1, 0, 5, mirrored).empty());
    EXPECT_FALSE(f.plan_walk(2, 1, 0, 5, mirrored).empty());
}

TEST(FieldLinksTest, ThreeSidesClearWantsRoomBesideAndBehind) {
    const HeightField f = deck_field(6);
    const std::vector<Piece> route = {{2, 2, 0, 0}, {2, 3, 0, 0}};
    const field::GenState gen = gen_state(6, 0);
    EXPECT_TRUE(f.three_sides_clear(2, 2, 0, gen, route));
    // Facing −z from (2, 3), the tile behind is (2, 4): fine; but facing +z from (2, 3) the tile
    // behind is the route's own (2, 2).
    EXPECT_TRUE(f.three_sides_clear(2, 3, 2, gen, route));
    EXPECT_FALSE(f.three_sides_clear(2, 3, 0, gen, route));
    EXPECT_FALSE(f.three_sides_clear(0, 2, 1, gen, route));  // behind lies off the grid
    field::GenState taken = gen;
    taken.occupancy[1 + 2 * 6] = 1;
    EXPECT_FALSE(f.three_sides_clear(2, 2, 0, taken, route));
    HeightField kicked = f;
    kicked.stamp_kicker(3, 2, 0);
    EXPECT_FALSE(kicked.three_sides_clear(2, 2, 0, gen, route));
    const field::GenState mirrored = gen_state(6, 0, true);
    EXPECT_FALSE(f.three_sides_clear(2, 2, 0, mirrored, route));  // (3, 2) is past the quadrant
    EXPECT_TRUE(f.mouths_clear(route, gen));
}

TEST(FieldLinksTest, ReserveThreeClaimsBesideAndBehindWithinTheGrid) {
    std::vector<std::uint8_t> occupancy(16, 0);
    HeightField::reserve_three(20, occupancy, 1, 1, 1);
    const std::vector<std::uint8_t> beside_behind = {0, 1, 0, 0, 1, 0, 0, 0,
                                                     0, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(occupancy, beside_behind);
    std::vector<std::uint8_t> corner(16, 0);
    HeightField::reserve_three(20, corner, 0, 0, 0);
    EXPECT_EQ(corner[1], 1);
    EXPECT_EQ(std::count(corner.begin(), corner.end(), 1), 1);
}

TEST(FieldLinksTest, CommittedLinkHasAMouthAtEachEnd) {
    HeightField f = deck_field(8);
    field::GenState gen = gen_state(8, 3);
    const std::vector<Piece> route = {{2, 2, 0, 0}, {2, 3, 0, 1}, {3, 3, 1, 1}};
    f.commit_link(route, field::layer_viaduct, gen, false);
    EXPECT_EQ(gen.random.state, 3u);  // viaduct pieces draw nothing
    EXPECT_EQ(gen.opened, 0u);
    EXPECT_TRUE(tile_has_slope(f, 2, 2));
    EXPECT_FALSE(tile_has_slope(f, 2, 3));
    EXPECT_TRUE(tile_has_slope(f, 3, 3));
    EXPECT_EQ(f.layer_arms(2, 3, false), field::arm_bit(2) | field::arm_bit(1));
    // The mouths face away from the route: the first entered along +z, the last along −x.
    EXPECT_EQ(f.layer_arms(2, 2, false), field::arm_bit(0));
    EXPECT_EQ(f.layer_arms(3, 3, false), field::arm_bit(3));
    std::vector<std::uint8_t> claimed(64, 0);
    // The route, then beside and behind each mouth.
    const int tiles[][2] = {{2, 2}, {2, 3}, {3, 3}, {1, 2}, {3, 2}, {2, 1}, {3, 4}, {4, 3}};
    for (const auto& t : tiles) {
        claimed[static_cast<std::size_t>(t[0] + 8 * t[1])] = 1;
    }
    EXPECT_EQ(gen.occupancy, claimed);
}

TEST(FieldLinksTest, TunnelLinkChargesItsMouthsAndOpenings) {
    HeightField f = deck_field(8);
    field::GenState gen = gen_state(8, 0);
    const std::vector<Piece> route = {{2, 2, 1, 1}, {3, 2, 1, 1}, {4, 2, 1, 1}, {5, 2, 1, 1}};
    f.commit_link(route, field::layer_tunnel, gen, false);
    std::uint32_t opened = 0;
    for (const Cell& c : f.cells) {
        opened += c.tunnel_plate && c.deck == false && c.slope.axis == field::axis_none;
    }
    // Two mouths of 20 plus whatever the two middle straights opened (16 trench cells are among
    // the cells counted above).
    EXPECT_EQ(gen.opened, 40u + (opened - 16u));
    EXPECT_NE(gen.random.state, 0u);  // two middle tunnel pieces drew
    field::GenState mirrored = gen_state(8, 0, true);
    HeightField g = deck_field(8);
    g.commit_link(route, field::layer_tunnel, mirrored, true);
    EXPECT_GE(mirrored.opened, 80u);
    EXPECT_FALSE(tile_has_slope(g, 5, 2));  // an open end has no mouth
}

TEST(FieldLinksTest, EdgeMasksAndStraightAxes) {
    HeightField f = deck_field(6);
    f.stamp_straight(Piece{1, 1, 0, 0}, field::layer_viaduct, false);
    f.stamp_straight(Piece{2, 1, 1, 1}, field::layer_viaduct, false);
    f.stamp_corner(Piece{3, 1, 0, 1}, field::layer_viaduct, false);
    f.stamp_mouth(Piece{4, 1, 0, 0}, field::layer_viaduct);
    f.stamp_straight(Piece{1, 3, 0, 0}, field::layer_viaduct, false);
    f.stamp_straight(Piece{1, 3, 1, 1}, field::layer_viaduct, false);
    EXPECT_EQ(f.edge_mask_layer(1, 1, 0, field::layer_viaduct), 14);
    EXPECT_EQ(f.edge_mask_layer(1, 1, 1, field::layer_viaduct), 0);
    EXPECT_EQ(f.edge_mask_layer(1, 1, 0, field::layer_tunnel), 0);
    EXPECT_EQ(f.edge_mask_layer(9, 1, 0, field::layer_viaduct), 0);
    struct Case {
        std::uint32_t tx;
        std::uint32_t tz;
        std::uint8_t axis;
    };
    const Case cases[] = {{1, 1, 0}, {2, 1, 1}, {3, 1, 255}, {4, 1, 255}, {1, 3, 255}, {2, 2, 255}};
    for (const Case& c : cases) {
        EXPECT_EQ(f.straight_axis(c.tx, c.tz, field::layer_viaduct), c.axis) << c.tx << "," << c.tz;
    }
    EXPECT_EQ(f.straight_axis(1, 1, field::layer_tunnel), 255);
}

TEST(FieldLinksTest, ExtraPassBranchesOffAnEarlierStraight) {
    HeightField f = deck_field(10);
    field::GenState gen = gen_state(10, 11);
    const std::vector<Piece> route = {{2, 5, 1, 1}, {3, 5, 1, 1}, {4, 5, 1, 1},
                                      {5, 5, 1, 1}, {6, 5, 1, 1}, {7, 5, 1, 1}};
    f.commit_link(route, field::layer_viaduct, gen, false);
    ASSERT_EQ(f.place_links(gen, field::layer_viaduct, 1, 3, true), 1u);
    int tees = 0;
    for (std::uint32_t tx = 3; tx <= 6; ++tx) {
        const std::uint8_t arms = f.layer_arms(static_cast<std::int32_t>(tx), 5, false);
        tees += arms == 11 || arms == 14 ? 1 : 0;
    }
    EXPECT_EQ(tees, 1);
}

// Between two parallel straights one free tile apart, a branch that heads for the other straight
// ends by joining it: both become tees and the branch has no mouth.
TEST(FieldLinksTest, BranchMeetingACrossingStraightJoinsIt) {
    int joins = 0;
    for (std::uint32_t seed = 0; seed < 40; ++seed) {
        HeightField f = deck_field(7);
        field::GenState gen = gen_state(7, seed);
        f.commit_link({{1, 1, 1, 1}, {2, 1, 1, 1}, {3, 1, 1, 1}, {4, 1, 1, 1}, {5, 1, 1, 1}},
                      field::layer_viaduct, gen, false);
        f.commit_link({{1, 3, 1, 1}, {2, 3, 1, 1}, {3, 3, 1, 1}, {4, 3, 1, 1}, {5, 3, 1, 1}},
                      field::layer_viaduct, gen, false);
        std::fill(gen.occupancy.begin(), gen.occupancy.end(), 0);
        if (f.place_links(gen, field::layer_viaduct, 1, 2, true) != 1) {
            continue;
        }
        for (std::uint32_t tx = 2; tx <= 4; ++tx) {
            const auto x = static_cast<std::int32_t>(tx);
            if (f.layer_arms(x, 2, false) != 5) {
                continue;
            }
            ++joins;
            EXPECT_FALSE(tile_has_slope(f, tx, 2));
            EXPECT_EQ(f.layer_arms(x, 1, false), 11);
            EXPECT_EQ(f.layer_arms(x, 3, false), 14);
        }
    }
    EXPECT_GT(joins, 0);
}

// On a 90 × 90 field (8100 cells, 7290 to keep) a standalone tunnel link needs 40 of the 810 cells
// that may open: at 770 opened it is still tried, at 771 every attempt fails without a draw of
// its own, and a budget long spent leaves the arithmetic below zero without wrapping.
TEST(FieldLinksTest, TunnelBudgetStopsStandaloneLinks) {
    struct Case {
        std::uint32_t opened;
        bool placed;
    };
    const Case cases[] = {{0, true}, {770, true}, {771, false}, {9000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opened);
        HeightField f = deck_field(18);
        field::GenState gen = gen_state(18, 99);
        gen.opened = c.opened;
        EXPECT_EQ(f.place_links(gen, field::layer_tunnel, 1, 7, false), c.placed ? 1u : 0u);
        if (!c.placed) {
            // One draw per attempt for its length, and nothing else.
            field::Lcg expected{99};
            for (int i = 0; i < 36 + 24; ++i) {
                expected.draw();
            }
            EXPECT_EQ(gen.random.state, expected.state);
            EXPECT_EQ(f, deck_field(18));
        }
    }
    // The viaduct layer has no budget.
    HeightField f = deck_field(18);
    field::GenState gen = gen_state(18, 99);
    gen.opened = 9000;
    EXPECT_EQ(f.place_links(gen, field::layer_viaduct, 1, 7, false), 1u);
}

}  // namespace
