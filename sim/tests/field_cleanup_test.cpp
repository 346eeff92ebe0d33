#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "sim/field.hpp"
#include "sim/tests/field_gen_fixture.hpp"

namespace {

using field::CellCoord;
using field::Piece;
using field_fixture::at;
using field_fixture::deck_field;
using field_fixture::gen_state;
using field_fixture::is_plain;

Cell slope_cell(float h0, float h1, std::uint8_t profile, bool deck = false) {
    Cell c;
    c.slope = Slope{field::axis_x, profile, h0, h1};
    c.deck = deck;
    return c;
}

TEST(FieldCleanupTest, CellClassesRecogniseWhatTheStampsWrite) {
    struct Case {
        const char* name;
        Cell cell;
        bool tunnel_ramp;
        bool viaduct_ramp;
        bool kicker;
    };
    const Case cases[] = {
        {"tunnel mouth top", slope_cell(3.2f, 2.6666667f, 1), true, false, false},
        {"tunnel mouth middle", slope_cell(2.6666667f, 1.6f, 0), true, false, false},
        {"tunnel mouth bottom", slope_cell(0.53333336f, 0.0f, 2), true, false, false},
        {"viaduct mouth foot, eased", slope_cell(3.2f, 3.7333333f, 1), false, true, false},
        {"viaduct mouth middle, linear", slope_cell(3.7333333f, 4.8f, 0), false, true, false},
        {"kicker lower row", slope_cell(3.2f, 3.8000002f, 0), false, false, true},
        {"kicker upper row", slope_cell(3.8000002f, 4.4f, 0), false, false, true},
        {"eased lip is no kicker", slope_cell(3.2f, 3.8f, 1), false, true, false},
        {"too steep for any", slope_cell(0.0f, 3.2f, 0), false, false, false},
        {"flat cell", Cell{}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(field::is_tunnel_ramp(c.cell), c.tunnel_ramp);
        EXPECT_EQ(field::is_viaduct_ramp(c.cell), c.viaduct_ramp);
        EXPECT_EQ(field::is_kicker_cell(c.cell), c.kicker);
    }
    Cell plate;
    plate.tunnel_plate = true;
    EXPECT_TRUE(field::in_tunnel_layer(plate));
    EXPECT_FALSE(field::in_viaduct_layer(plate));
}

// A field of 8 × 8 tiles with a tunnel link along x in tile row 2 joined by a branch to a second
// tunnel, a viaduct link in tile row 5 and a kicker in tile (6, 2).
HeightField networks() {
    HeightField f = deck_field(8);
    field::GenState gen = gen_state(8, 1);
    f.commit_link({{1, 2, 1, 1}, {2, 2, 1, 1}, {3, 2, 1, 1}}, field::layer_tunnel, gen, false);
    f.commit_link({{1, 5, 1, 1}, {2, 5, 1, 1}, {3, 5, 1, 1}}, field::layer_viaduct, gen, false);
    f.stamp_kicker(6, 2, 0);
    return f;
}

// World centre of cell (x, z).
float centre(const HeightField& f, std::uint32_t k) {
    return (static_cast<float>(k) + 0.5f) * f.cell_size + f.origin;
}

TEST(FieldCleanupTest, DiscOnATrenchRemovesTheWholeTunnelOnly) {
    const HeightField before = networks();
    HeightField f = before;
    // A trench cell beside the first mouth's ramp: column 5, row 10.
    ASSERT_TRUE(at(f, 5, 10).tunnel_plate);
    ASSERT_FALSE(at(f, 5, 10).deck);
    f.clear_disc(centre(f, 5), centre(f, 10), 1.0f);
    for (std::uint32_t z = 0; z < f.size; ++z) {
        for (std::uint32_t x = 0; x < f.size; ++x) {
            const Cell& was = at(before, x, z);
            const Cell& now = at(f, x, z);
            if (field::in_tunnel_layer(was)) {
                EXPECT_TRUE(is_plain(now)) << x << "," << z;
            } else {
                EXPECT_EQ(now, was) << x << "," << z;
            }
        }
    }
}

TEST(FieldCleanupTest, DiscOverCoveredTunnelLeavesItInPlace) {
    HeightField f = deck_field(8);
    field::GenState gen = gen_state(8, 1);
    f.commit_link({{1, 2, 1, 1}, {2, 2, 1, 1}, {3, 2, 1, 1}}, field::layer_tunnel, gen, false);
    // Tile (2, 2) is a middle straight; unopened, its deck covers the tunnel.
    ASSERT_TRUE(at(f, 12, 12).tunnel_plate);
    ASSERT_TRUE(at(f, 12, 12).deck);
    const HeightField before = f;
    f.clear_disc(centre(f, 12), centre(f, 12), 2.0f);
    EXPECT_EQ(f, before);
}

TEST(FieldCleanupTest, DiscTouchingAKickerOrViaductRemovesJustThat) {
    const HeightField before = networks();
    struct Case {
        const char* name;
        std::uint32_t x;
        std::uint32_t z;
        bool (*in_class)(const Cell&);
    };
    const Case cases[] = {
        {"kicker", 32, 10, field::is_kicker_cell},
        {"viaduct ramp", 6, 27, field::in_viaduct_layer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeightField f = before;
        ASSERT_TRUE(c.in_class(at(f, c.x, c.z)));
        f.clear_disc(centre(f, c.x), centre(f, c.z), 3.0f);
        for (std::uint32_t z = 0; z < f.size; ++z) {
            for (std::uint32_t x = 0; x < f.size; ++x) {
                const Cell& was = at(before, x, z);
                if (c.in_class(was)) {
                    EXPECT_TRUE(is_plain(at(f, x, z))) << x << "," << z;
                } else {
                    EXPECT_EQ(at(f, x, z), was) << x << "," << z;
                }
            }
        }
    }
}

TEST(FieldCleanupTest, DiscOutsideTheGridTouchesNothing) {
    const HeightField before = networks();
    HeightField f = before;
    f.clear_disc(1000.0f, -1000.0f, 50.0f);
    EXPECT_EQ(f, before);
}

TEST(FieldCleanupTest, FloodListsSeedsFirstThenNeighbours) {
    const HeightField f = networks();
    // The kicker fills rows 10 and 11 of tile column 6: ten cells.
    const std::vector<CellCoord> kicker = f.flood_kickers({{32, 10}, {0, 0}, {32, 10}, {99, 99}});
    ASSERT_EQ(kicker.size(), 10u);
    EXPECT_EQ(kicker[0], (CellCoord{32, 10}));
    EXPECT_EQ(kicker[1], (CellCoord{33, 10}));
    EXPECT_EQ(kicker[2], (CellCoord{31, 10}));
    EXPECT_EQ(kicker[3], (CellCoord{32, 11}));
    EXPECT_TRUE(f.flood_layer({{32, 10}}, true).empty());
    const std::vector<CellCoord> viaduct = f.flood_layer({{6, 27}}, false);
    // Two mouths of 12 ramp cells and three plate cells each, one straight of 15.
    EXPECT_EQ(viaduct.size(), 45u);
}

TEST(FieldCleanupTest, ChecksumHashesEveryCell) {
    HeightField empty;
    EXPECT_EQ(empty.checksum(), 0u);
    HeightField one;
    one.size = 1;
    one.cells.resize(1);
    one.cells[0].deck = true;
    EXPECT_EQ(one.checksum(), 60543u);
    // Any one field of any one cell changes it.
    const HeightField base = networks();
    const auto differs = [&base](auto change) {
        HeightField f = base;
        change(f.cells[123]);
        return f.checksum() != base.checksum();
    };
    EXPECT_TRUE(differs([](Cell& c) { c.tunnel_plate = !c.tunnel_plate; }));
    EXPECT_TRUE(differs([](Cell& c) { c.viaduct_plate = !c.viaduct_plate; }));
    EXPECT_TRUE(differs([](Cell& c) { c.deck = !c.deck; }));
    EXPECT_TRUE(differs([](Cell& c) { c.slope = Slope{field::axis_z, 0, 3.2f, 3.8f}; }));
    HeightField x = base;
    x.cells[123].slope = Slope{field::axis_x, 0, 3.2f, 3.8f};
    HeightField z = base;
    z.cells[123].slope = Slope{field::axis_z, 0, 3.2f, 3.8f};
    HeightField eased = z;
    eased.cells[123].slope.profile = 1;
    EXPECT_NE(x.checksum(), z.checksum());
    EXPECT_NE(z.checksum(), eased.checksum());
}

TEST(FieldCleanupTest, CoverageCountsDeckAndRaisedSlopes) {
    EXPECT_EQ(HeightField{}.coverage(), 1.0f);
    HeightField f = deck_field(1);
    EXPECT_EQ(f.coverage(), 1.0f);
    f.cells[0] = slope_cell(3.2f, 0.0f, 0);  // dips below the deck
    f.cells[1] = slope_cell(3.2f, 4.4f, 0);  // on or above it
    f.cells[2] = slope_cell(std::numeric_limits<float>::quiet_NaN(), 4.0f, 0);
    f.cells[3] = slope_cell(4.0f, std::numeric_limits<float>::quiet_NaN(), 0);
    f.cells[4].deck = false;  // a hole
    EXPECT_FLOAT_EQ(f.coverage(), 22.0f / 25.0f);
}

}  // namespace
