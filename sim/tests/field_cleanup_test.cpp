/*
 * Exercises the HeightField operations that run on a finished field: removal of structures under a
 * disc or corridor, flood search, checksum, coverage and the choice of spawn spots. The removal
 * tests stamp a small field by hand, keep an untouched copy, run one call and compare the cells
 * with that copy, so an unwanted change elsewhere fails as surely as a missed one. The spawn tests
 * run on generated fields instead, checking exact reference values, general rules and the fallback
 * line used when a field is too small. Tile coordinates become cell coordinates by a factor of
 * five, and cells are 4 m wide.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "sim/field.hpp"
#include "sim/math.hpp"
#include "sim/tests/field_gen_fixture.hpp"

using namespace sim;

namespace {

using field::CellCoord;
using field::Piece;
using field_fixture::at;
using field_fixture::deck_field;
using field_fixture::gen_state;
using field_fixture::is_plain;

// The slope runs along x from h0 to h1. The deck flag is off unless asked for, so coverage has to
// judge such a cell by its heights alone.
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
    // Height range, rise and profile together decide the class. Tunnel ramps stay between 0 and
    // 3.2 and viaduct ramps start at 3.2, both in steps of 0.533 (eased) or 1.067 (linear). A
    // kicker cell rises 0.6 with profile 0; nearly the same rise with profile 1 counts as a
    // viaduct ramp.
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
    // A plate has no slope, so the layer test must accept the flag by itself, and for its own
    // layer only.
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
    // One function serves both axes because the grid is square and centred. With 40 cells the
    // origin is −80, so cell 5 has its centre at 5.5 × 4 − 80 = −58.
    return (static_cast<float>(k) + 0.5f) * f.cell_size + f.origin;
}

TEST(FieldCleanupTest, DiscOnATrenchRemovesTheWholeTunnelOnly) {
    const HeightField before = networks();
    HeightField f = before;
    // A trench cell beside the first mouth's ramp: column 5, row 10.
    ASSERT_TRUE(at(f, 5, 10).tunnel_plate);
    // The missing deck is what makes this cell count: the trench is open to the surface, unlike
    // the covered stretch in the next test.
    ASSERT_FALSE(at(f, 5, 10).deck);
    // A radius of 1 m stays inside this single 4 m cell, so everything else that disappears does
    // so through its connection to it.
    f.clear_disc(centre(f, 5), centre(f, 10), 1.0f);
    for (std::uint32_t z = 0; z < f.size; ++z) {
        for (std::uint32_t x = 0; x < f.size; ++x) {
            const Cell& was = at(before, x, z);
            const Cell& now = at(f, x, z);
            // The class is read from the copy taken before the call, since a cleared cell no
            // longer shows what it was.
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
    // Both flags on one cell mean a tunnel running under intact deck. A disc works on the surface,
    // so this plate must not start a removal.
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
        // The same predicate checks the starting cell and then selects the cells expected to
        // become plain, so each case describes one whole structure.
        bool (*in_class)(const Cell&);
    };
    const Case cases[] = {
        {"kicker", 32, 10, field::is_kicker_cell},
        {"viaduct ramp", 6, 27, field::in_viaduct_layer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy; otherwise the kicker removed first would show up as
        // a difference in the viaduct case.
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
    // The field ends at ±80 and the disc comes no nearer than 950 on either axis, so no cell lies
    // under it.
    f.clear_disc(1000.0f, -1000.0f, 50.0f);
    EXPECT_EQ(f, before);
}

TEST(FieldCleanupTest, FloodListsSeedsFirstThenNeighbours) {
    const HeightField f = networks();
    // The kicker fills rows 10 and 11 of tile column 6: ten cells.
    const std::vector<CellCoord> kicker = f.flood_kickers({{32, 10}, {0, 0}, {32, 10}, {99, 99}});
    // Only the first seed adds a cell of its own: (0, 0) is plain deck, the third repeats the
    // first, and (99, 99) is outside the 40 × 40 grid. Bad seeds are skipped without ending the
    // search.
    ASSERT_EQ(kicker.size(), 10u);
    // The order is part of the contract: the seed, then its neighbours at +x, −x and +z. The −z
    // neighbour in row 9 is not a kicker cell and is left out.
    EXPECT_EQ(kicker[0], (CellCoord{32, 10}));
    EXPECT_EQ(kicker[1], (CellCoord{33, 10}));
    EXPECT_EQ(kicker[2], (CellCoord{31, 10}));
    EXPECT_EQ(kicker[3], (CellCoord{32, 11}));
    // The flag picks the layer, true for tunnels and false for viaducts. A kicker belongs to
    // neither, so its cell yields an empty list.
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
    // A pinned value, so a change to the hash itself is noticed even if it still tells fields
    // apart.
    EXPECT_EQ(one.checksum(), 60543u);
    // Any one field of any one cell changes it.
    const HeightField base = networks();
    const auto differs = [&base](auto change) {
        HeightField f = base;
        // Index 123 is column 3, row 3 of the 40-cell grid, a plain deck cell outside every
        // stamped structure.
        change(f.cells[123]);
        return f.checksum() != base.checksum();
    };
    EXPECT_TRUE(differs([](Cell& c) { c.tunnel_plate = !c.tunnel_plate; }));
    EXPECT_TRUE(differs([](Cell& c) { c.viaduct_plate = !c.viaduct_plate; }));
    EXPECT_TRUE(differs([](Cell& c) { c.deck = !c.deck; }));
    EXPECT_TRUE(differs([](Cell& c) { c.slope = Slope{field::axis_z, 0, 3.2f, 3.8f}; }));
    // These fields are compared with each other, not with the base: equal heights leave the axis,
    // and then the profile, as the only difference that can change the sum.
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
    // A field without cells counts as fully covered, which also avoids dividing by zero.
    EXPECT_EQ(HeightField{}.coverage(), 1.0f);
    HeightField f = deck_field(1);
    EXPECT_EQ(f.coverage(), 1.0f);
    f.cells[0] = slope_cell(3.2f, 0.0f, 0);  // dips below the deck
    f.cells[1] = slope_cell(3.2f, 4.4f, 0);  // on or above it
    f.cells[2] = slope_cell(std::numeric_limits<float>::quiet_NaN(), 4.0f, 0);
    f.cells[3] = slope_cell(4.0f, std::numeric_limits<float>::quiet_NaN(), 0);
    f.cells[4].deck = false;  // a hole
    // The 20 untouched cells and cells[1] make 21, so 22 requires exactly one of the two cells
    // with a NaN height to count. The result therefore depends on which end holds the NaN.
    EXPECT_FLOAT_EQ(f.coverage(), 22.0f / 25.0f);
}

TEST(FieldSpotsTest, ReferenceFieldGivesTheReferenceSpots) {
    const HeightField f = HeightField::generate(12345, 180.0f, false);
    const std::vector<field::SpawnSpot> spots = f.ffa_spots(12345, 6, 180.0f);
    ASSERT_EQ(spots.size(), 6u);
    // Fixed results for one seed: a change in generation or in the search that moves these spots
    // fails here, even if the new spots obey the rules tested below.
    EXPECT_NEAR(spots[0].x, 116.6947f, 1e-3f);
    EXPECT_NEAR(spots[0].z, 122.9037f, 1e-3f);
    EXPECT_NEAR(spots[0].heading, -1.41425f, 1e-5f);
    EXPECT_NEAR(spots[1].x, 123.5156f, 1e-3f);
    EXPECT_NEAR(spots[1].z, -40.5753f, 1e-3f);
    EXPECT_NEAR(spots[1].heading, -2.47333f, 1e-5f);
}

// Recognises riders placed by the fallback, 18 m inside the west wall and facing +x. They skip the
// search, so the runway and distance rules do not apply to them.
bool on_fallback_line(const field::SpawnSpot& s, float extent) {
    return s.x == 18.0f - extent && s.heading == 1.5707964f;
}

// Every searched spot starts on plain deck with 110 m to the walls ahead and keeps its distance;
// the checks are the rules riders rely on, for arenas of every size.
TEST(FieldSpotsTest, SearchedSpotsHaveRunwaysAndRoom) {
    struct Case {
        std::uint32_t seed;
        float extent;
        std::uint32_t count;
    };
    const Case cases[] = {{1, 126, 2}, {2, 210, 3}, {3, 315, 4}, {4, 462, 6}, {12345, 180, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        const HeightField f = HeightField::generate(c.seed, c.extent, false);
        const std::vector<field::SpawnSpot> spots = f.ffa_spots(c.seed, c.count, c.extent);
        ASSERT_EQ(spots.size(), c.count);
        std::vector<field::SpawnSpot> searched;
        for (const field::SpawnSpot& s : spots) {
            if (on_fallback_line(s, c.extent)) {
                continue;
            }
            searched.push_back(s);
            EXPECT_LE(std::fabs(s.x), c.extent - 16.0f);
            EXPECT_LE(std::fabs(s.z), c.extent - 16.0f);
            EXPECT_GT(s.heading, -3.1415927f);
            EXPECT_LE(s.heading, 3.1415927f);
            // Heading 0 faces +z, so the sine gives the x part and the cosine the z part.
            const float sx = math::sin(s.heading);
            const float sz = math::cos(s.heading);
            for (const float ahead : {0.0f, 8.0f, 16.0f, 28.0f}) {
                const auto spot = f.locate(s.x + ahead * sx, s.z + ahead * sz);
                ASSERT_TRUE(spot);
                const Cell& cell = f.cell(spot->col, spot->row);
                // Tunnel plates are not ruled out: a covered tunnel under the runway is
                // acceptable, a slope or a hole is not.
                EXPECT_TRUE(cell.deck && cell.slope.axis == field::axis_none);
            }
            // One metre short of 110 leaves room for rounding. The arena is a square, so if both
            // ends of the straight run are inside, everything between them is too.
            const Vec3 end{s.x + 109.0f * sx, 0.0f, s.z + 109.0f * sz};
            EXPECT_LT(std::fabs(end.x), c.extent);
            EXPECT_LT(std::fabs(end.z), c.extent);
        }
        // Without this, a search that found nothing would pass, as every spot would have been
        // skipped above.
        EXPECT_FALSE(searched.empty());
        for (std::size_t i = 0; i < searched.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                const float dx = searched[i].x - searched[j].x;
                const float dz = searched[i].z - searched[j].z;
                // 484 is 22 squared: spots are at least 22 m apart, compared without a square
                // root.
                EXPECT_GE(dx * dx + dz * dz, 484.0f);
            }
        }
        EXPECT_EQ(f.ffa_spots(c.seed, c.count, c.extent), spots);
    }
}

// Below extent 47 no 110 m runway fits inside the walls, not even along a diagonal.
TEST(FieldSpotsTest, SmallArenasLineRidersUpAlongTheWestWall) {
    // With starts kept 16 m from the walls, the longest diagonal here is (30 + 46) × √2, about
    // 107.5 m, while extent 47 gives about 110.3 m.
    const HeightField f = HeightField::generate(8, 46.0f, false);
    EXPECT_TRUE(f.ffa_spots(8, 0, 46.0f).empty());
    const std::vector<field::SpawnSpot> one = f.ffa_spots(8, 1, 46.0f);
    ASSERT_EQ(one.size(), 1u);
    // A single rider stands in the middle; several spread evenly between z = −28 and 28, which is
    // 46 − 18.
    EXPECT_EQ(one[0], (field::SpawnSpot{-28.0f, 0.0f, 1.5707964f}));
    const std::vector<field::SpawnSpot> three = f.ffa_spots(8, 3, 46.0f);
    const std::vector<field::SpawnSpot> line = {
        {-28.0f, -28.0f, 1.5707964f}, {-28.0f, 0.0f, 1.5707964f}, {-28.0f, 28.0f, 1.5707964f}};
    EXPECT_EQ(three, line);
}

TEST(FieldSpotsTest, CorridorClearsAlongTheHeadingUpToTheWalls) {
    // Half side 80: a viaduct across tile row 3 (x −60 … 0, z −20 … 0) and, beyond x = 50, a
    // kicker rising toward −x.
    HeightField base = deck_field(8);
    field::GenState gen = gen_state(8, 1);
    base.commit_link({{1, 3, 1, 1}, {2, 3, 1, 1}, {3, 3, 1, 1}}, field::layer_viaduct, gen, false);
    base.stamp_kicker(6, 3, 3);
    ASSERT_TRUE(field::is_viaduct_ramp(at(base, 16, 17)));
    ASSERT_TRUE(field::is_kicker_cell(at(base, 33, 17)));  // centre x = 54

    HeightField f = base;
    // Walls at ±50: discs every 4 m from x = −40 up to x = 44, the last before 50 − 6.
    f.clear_corridor(-40.0f, -10.0f, 1.5707964f, 1000.0f, 3.0f, 50.0f);
    // Columns 5 to 8 lie behind the starting point and under no disc. They are cleared because the
    // viaduct is removed as a whole.
    for (std::uint32_t x = 5; x < 20; ++x) {
        EXPECT_TRUE(field_fixture::is_plain(at(f, x, 17))) << x;
    }
    // The last disc reaches x = 47, so this kicker cell, which begins at 52, survives although the
    // requested length would run far past it.
    EXPECT_EQ(at(f, 33, 17), at(base, 33, 17));
    // A negative or NaN length cancels the call completely, including the disc at the start that
    // length 0 still clears.
    for (const float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        HeightField g = base;
        g.clear_corridor(-40.0f, -10.0f, 1.5707964f, bad, 3.0f, 50.0f);
        EXPECT_EQ(g, base);
    }
    // Length 0 clears the disc at the start only: on a ramp cell, or beside one.
    HeightField g = base;
    g.clear_corridor(-54.0f, -10.0f, 1.5707964f, 0.0f, 3.0f, 80.0f);
    EXPECT_TRUE(field_fixture::is_plain(at(g, 12, 17)));
    HeightField h = base;
    // The disc spans x −45 to −39 and overlaps the ramp in column 8 by 1 m, but that cell's centre
    // at −46 is 4 m away, beyond the radius, and the viaduct stays.
    h.clear_corridor(-42.0f, -10.0f, 1.5707964f, 0.0f, 3.0f, 80.0f);
    EXPECT_EQ(h, base);
}

}  // namespace
