/*
 * Stamps single road pieces onto a small field of plain deck and checks which cells change, how
 * high their slopes run and what the stamp returns. Directions count 0 to 3 as +z, +x, −z and −x,
 * and an expectation is written in rows along the travel. One helper turns such a row and column
 * into a grid cell, and another samples a slope in travel order, so one table of heights serves
 * all four directions. Most checks look at tile (1, 1), cells 5 to 9 on both axes. Where a test
 * stamps one field repeatedly, the order matters, because later results depend on the deck and
 * plates left before.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/field.hpp"
#include "sim/tests/field_gen_fixture.hpp"

using namespace sim;

namespace {

using field::Piece;
using field_fixture::at;
using field_fixture::deck_field;

struct Local {
    std::uint32_t x;
    std::uint32_t z;
};

// The cell `along` rows into tile (1, 1) from the edge that direction d enters through, and
// `across` columns over.
Local local(std::uint8_t d, std::uint32_t along, std::uint32_t across) {
    switch (d) {
        case 0:
            return {5 + across, 5 + along};
        case 1:
            return {5 + along, 5 + across};
        case 2:
            return {5 + across, 9 - along};
        default:
            return {9 - along, 5 + across};
    }
}

// Heights at the entry edge, the middle and the exit edge of a cell, seen in travel direction d.
struct Travel {
    float entry;
    float middle;
    float exit;
};

Travel travel_heights(const Slope& s, std::uint8_t d) {
    // A slope that gives no height reads as −99, far from any expected value, so the comparison
    // fails instead of reading an empty optional.
    const auto h = [&s](float u, float v) { return s.height_at(u, v).value_or(-99.0f); };
    switch (d) {
        case 0:
            return {h(0.5f, 0.0f), h(0.5f, 0.5f), h(0.5f, 1.0f)};
        case 1:
            return {h(0.0f, 0.5f), h(0.5f, 0.5f), h(1.0f, 0.5f)};
        case 2:
            return {h(0.5f, 1.0f), h(0.5f, 0.5f), h(0.5f, 0.0f)};
        default:
            return {h(1.0f, 0.5f), h(0.5f, 0.5f), h(0.0f, 0.5f)};
    }
}

TEST(FieldStampsTest, TunnelMouthDescendsEasedBetweenTrenches) {
    // Row a runs from k[a] to k[a + 1], from deck height 3.2 down to the tunnel floor at 0. The
    // outer rows drop about 0.533 and the two middle rows about 1.067, twice as much.
    const float k[5] = {3.2f, 2.6666667f, 1.6f, 0.53333336f, 0.0f};
    for (std::uint8_t d = 0; d < 4; ++d) {
        SCOPED_TRACE(static_cast<int>(d));
        HeightField f = deck_field(3);
        f.stamp_mouth(Piece{1, 1, d, d}, field::layer_tunnel);
        for (std::uint32_t a = 0; a < 4; ++a) {
            for (std::uint32_t c = 0; c < 5; ++c) {
                const Local p = local(d, a, c);
                const Cell& cell = at(f, p.x, p.z);
                EXPECT_FALSE(cell.deck);
                EXPECT_FALSE(cell.viaduct_plate);
                // The outer columns are trenches: open floor plate without slope or deck. With the
                // three ramp columns that makes 4 × 5 = 20 cells per mouth that lose their deck.
                if (c == 0 || c == 4) {
                    EXPECT_EQ(cell.slope.axis, field::axis_none);
                    EXPECT_TRUE(cell.tunnel_plate);
                    continue;
                }
                EXPECT_FALSE(cell.tunnel_plate);
                ASSERT_NE(cell.slope.axis, field::axis_none);
                EXPECT_EQ(cell.slope.axis, d % 2 == 0 ? field::axis_z : field::axis_x);
                const Travel t = travel_heights(cell.slope, d);
                EXPECT_FLOAT_EQ(t.entry, k[a]);
                EXPECT_FLOAT_EQ(t.exit, k[a + 1]);
                // Ease-in, linear, linear, ease-out along the way down.
                const float quarter = k[a] + (k[a + 1] - k[a]) * 0.25f;
                const float half = k[a] + (k[a + 1] - k[a]) * 0.5f;
                const float three_quarters = k[a] + (k[a + 1] - k[a]) * 0.75f;
                // Row 0 has dropped a quarter of its 0.533 by the middle, giving about 3.067; row
                // 3 has dropped three quarters, giving about 0.133. A linear profile in either row
                // would fail here, although its edge heights would still match.
                const float expected_middle = a == 0 ? quarter : a == 3 ? three_quarters : half;
                EXPECT_FLOAT_EQ(t.middle, expected_middle);
            }
        }
        // In the last row the deck closes over the tunnel again, and the plate narrows to the
        // three middle columns, where the next piece connects.
        for (std::uint32_t c = 0; c < 5; ++c) {
            const Local p = local(d, 4, c);
            const Cell& cell = at(f, p.x, p.z);
            EXPECT_TRUE(cell.deck);
            EXPECT_EQ(cell.tunnel_plate, c >= 1 && c <= 3);
            EXPECT_EQ(cell.slope.axis, field::axis_none);
        }
    }
}

TEST(FieldStampsTest, MouthProfilesAreStoredAlongTheCellAxis) {
    // Profiles 1 and 2 swap for directions 2 and 3 because a profile is stored along the growing
    // coordinate. Travelling against it, the first row's ease-in is an ease-out along the axis, so
    // row 0 stores 2.
    const std::uint8_t forward[4] = {1, 0, 0, 2};
    const std::uint8_t backward[4] = {2, 0, 0, 1};
    for (std::uint8_t d = 0; d < 4; ++d) {
        HeightField f = deck_field(3);
        f.stamp_mouth(Piece{1, 1, d, d}, field::layer_viaduct);
        for (std::uint32_t a = 0; a < 4; ++a) {
            const Local p = local(d, a, 2);
            EXPECT_EQ(at(f, p.x, p.z).slope.profile, d < 2 ? forward[a] : backward[a])
                << "d " << int{d} << " a " << a;
        }
    }
}

TEST(FieldStampsTest, ViaductMouthRisesOverTheDeckAndKeepsItsFlags) {
    const float k[5] = {3.2f, 3.7333333f, 4.8f, 5.8666668f, 6.4f};
    HeightField f = deck_field(3);
    f.stamp_mouth(Piece{1, 1, 3, 3}, field::layer_viaduct);
    std::uint32_t slopes = 0;
    for (std::uint32_t a = 0; a < 5; ++a) {
        for (std::uint32_t c = 0; c < 5; ++c) {
            const Local p = local(3, a, c);
            const Cell& cell = at(f, p.x, p.z);
            EXPECT_TRUE(cell.deck);
            EXPECT_FALSE(cell.tunnel_plate);
            EXPECT_EQ(cell.viaduct_plate, a == 4 && c >= 1 && c <= 3);
            if (cell.slope.axis != field::axis_none) {
                ++slopes;
                const Travel t = travel_heights(cell.slope, 3);
                EXPECT_FLOAT_EQ(t.entry, k[a]);
                EXPECT_FLOAT_EQ(t.exit, k[a + 1]);
            }
        }
    }
    // The height checks above skip cells without a slope, so this count proves that they ran: 4
    // rows × 3 columns = 12.
    EXPECT_EQ(slopes, 12u);
}

TEST(FieldStampsTest, StraightOpensOnlyTunnelDeckThatIsStillThere) {
    HeightField f = deck_field(3);
    EXPECT_EQ(f.stamp_straight(Piece{1, 1, 1, 1}, field::layer_viaduct, true), 0u);
    for (std::uint32_t x = 5; x < 10; ++x) {
        for (std::uint32_t z = 5; z < 10; ++z) {
            EXPECT_TRUE(at(f, x, z).deck);
            EXPECT_EQ(at(f, x, z).viaduct_plate, z >= 6 && z <= 8);
        }
    }
    HeightField t = deck_field(3);
    // The return value counts decks removed, not cells covered. Laying plate under closed deck
    // gives 0, opening it gives 3 × 5 = 15, and repeating that gives 0 because no deck is left to
    // remove.
    EXPECT_EQ(t.stamp_straight(Piece{1, 1, 0, 0}, field::layer_tunnel, false), 0u);
    EXPECT_EQ(t.stamp_straight(Piece{1, 1, 0, 0}, field::layer_tunnel, true), 15u);
    EXPECT_EQ(t.stamp_straight(Piece{1, 1, 0, 0}, field::layer_tunnel, true), 0u);
    for (std::uint32_t x = 5; x < 10; ++x) {
        for (std::uint32_t z = 5; z < 10; ++z) {
            const bool road = x >= 6 && x <= 8;
            EXPECT_EQ(at(t, x, z).tunnel_plate, road);
            EXPECT_EQ(at(t, x, z).deck, !road);
        }
    }
}

// Unlike `local`, this returns positions within the tile, 0 to 4, not grid cells.
std::vector<Local> plate_cells(const HeightField& f, bool tunnel) {
    std::vector<Local> out;
    for (std::uint32_t z = 5; z < 10; ++z) {
        for (std::uint32_t x = 5; x < 10; ++x) {
            if (tunnel ? at(f, x, z).tunnel_plate : at(f, x, z).viaduct_plate) {
                out.push_back({x - 5, z - 5});
            }
        }
    }
    return out;
}

TEST(FieldStampsTest, CornerCoversBothEdgesAndRoundsTheInside) {
    HeightField f = deck_field(3);
    EXPECT_EQ(f.stamp_corner(Piece{1, 1, 0, 1}, field::layer_tunnel, true), 15u);
    // Entering along +z through the −z edge and leaving through the +x edge.
    for (std::uint32_t z = 0; z < 5; ++z) {
        for (std::uint32_t x = 0; x < 5; ++x) {
            // Rows 0 to 2 cover four cells each and row 3 covers three, 15 in total. Cell (1, 3)
            // on the outside of the bend stays bare, and so does all of row 4.
            const bool covered = (z <= 2 && x >= 1) || (z == 3 && x >= 2);
            EXPECT_EQ(at(f, 5 + x, 5 + z).tunnel_plate, covered) << x << "," << z;
        }
    }
    // Every bend covers the three middle cells of the edges it enters and leaves through.
    for (std::uint8_t entry = 0; entry < 4; ++entry) {
        for (const std::uint8_t exit : {static_cast<std::uint8_t>((entry + 1) % 4),
                                        static_cast<std::uint8_t>((entry + 3) % 4)}) {
            SCOPED_TRACE(testing::Message() << int{entry} << "->" << int{exit});
            HeightField g = deck_field(3);
            g.stamp_corner(Piece{1, 1, entry, exit}, field::layer_viaduct, false);
            EXPECT_EQ(plate_cells(g, false).size(), 15u);
            // `entry` is a direction of travel, so the edge crossed lies on the opposite side:
            // entering along +z (0) uses the −z side (2).
            const std::uint8_t entry_side = static_cast<std::uint8_t>((entry + 2) % 4);
            EXPECT_EQ(g.layer_arms(1, 1, false), field::arm_bit(entry_side) | field::arm_bit(exit));
        }
    }
}

TEST(FieldStampsTest, SideSocketsMakeTeesAndCrosses) {
    HeightField f = deck_field(3);
    f.stamp_straight(Piece{1, 1, 0, 0}, field::layer_viaduct, false);
    const HeightField straight = f;
    f.stamp_side_socket(1, 1, 0, field::layer_viaduct);
    EXPECT_EQ(f, straight);  // along the straight's own axis: already plate
    f.stamp_side_socket(1, 1, 1, field::layer_viaduct);
    // The straight already has arms 0 and 2; adding arm 1 makes 7, and arm 3 makes 15. A tee still
    // has one axis running through, so its straight axis stays 0. A cross has two, so the answer
    // becomes 255.
    EXPECT_EQ(f.layer_arms(1, 1, false), 7);
    EXPECT_EQ(f.straight_axis(1, 1, field::layer_viaduct), 0);
    f.stamp_side_socket(1, 1, 3, field::layer_viaduct);
    EXPECT_EQ(f.layer_arms(1, 1, false), 15);
    EXPECT_EQ(f.straight_axis(1, 1, field::layer_viaduct), 255);
    for (std::uint32_t z = 5; z < 10; ++z) {
        for (std::uint32_t x = 5; x < 10; ++x) {
            EXPECT_TRUE(at(f, x, z).deck);
        }
    }
}

TEST(FieldStampsTest, KickerLiftsTwoRowsOverTheWholeTile) {
    HeightField f = deck_field(3);
    f.stamp_kicker(1, 1, 2);
    for (std::uint32_t a = 0; a < 5; ++a) {
        for (std::uint32_t c = 0; c < 5; ++c) {
            const Local p = local(2, a, c);
            const Cell& cell = at(f, p.x, p.z);
            if (a >= 2) {
                EXPECT_TRUE(field_fixture::is_plain(cell));
                continue;
            }
            EXPECT_FALSE(cell.deck);
            EXPECT_TRUE(field::is_kicker_cell(cell));
            const Travel t = travel_heights(cell.slope, 2);
            // The comparison is exact, so both rows must give the same float at their shared edge.
            // Each row rises 0.6, and the second ends at 4.4, 1.2 above the plain deck that
            // follows.
            EXPECT_EQ(t.entry, a == 0 ? 3.2f : 3.8000002f);
            EXPECT_EQ(t.exit, a == 0 ? 3.8000002f : 4.4f);
        }
    }
}

// A tile hanging over the grid's edge is stamped where it has cells and nowhere else.
TEST(FieldStampsTest, StampsSkipCellsOutsideTheGrid) {
    HeightField f = deck_field(1);
    // With seven cells per side, tile index 1 has just cells 5 and 6 on each axis.
    f.size = 7;
    f.cells.assign(49, f.cells.front());
    f.stamp_mouth(Piece{1, 1, 0, 0}, field::layer_tunnel);
    f.stamp_kicker(1, 0, 3);
    // Of road columns 6 to 8 only column 6 exists, so five decks open. The kicker before it took
    // none of them, since its two rows lie at x = 9 and 8. The corner below has its first two rows
    // on the grid, 2 × 4 = 8 cells.
    EXPECT_EQ(f.stamp_straight(Piece{1, 0, 0, 0}, field::layer_tunnel, true), 5u);
    EXPECT_EQ(f.stamp_corner(Piece{0, 1, 0, 1}, field::layer_tunnel, true), 8u);
    f.stamp_side_socket(1, 1, 0, field::layer_viaduct);
    EXPECT_EQ(f.cells.size(), 49u);
}

}  // namespace
