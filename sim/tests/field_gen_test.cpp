#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "sim/field.hpp"
#include "sim/match.hpp"
#include "sim/tests/field_gen_fixture.hpp"
#include "sim/world.hpp"

using namespace sim;

namespace {

using field_fixture::at;
using field_fixture::is_plain;
using field_fixture::reflected;

// Fields that client and server must build identically. A changed checksum means a changed
// arena format: both programs and every recorded match depend on these values.
TEST(FieldGenTest, ReferenceFieldsMatchTheirChecksums) {
    struct Case {
        std::uint32_t seed;
        float extent;
        bool mirrored;
        std::uint32_t size;
        std::uint32_t checksum;
    };
    const Case cases[] = {
        {12345, 180.0f, false, 90, 0xBF17F1B0u},
        {5, 300.0f, true, 150, 0xC036BAFCu},
        {1, 180.0f, true, 90, 0x6C7BDAFCu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        const HeightField f = HeightField::generate(c.seed, c.extent, c.mirrored);
        EXPECT_EQ(f.size, c.size);
        EXPECT_EQ(f.cells.size(), std::size_t{c.size} * c.size);
        EXPECT_EQ(f.cell_size, 4.0f);
        EXPECT_EQ(f.origin, -c.extent);
        EXPECT_EQ(f.checksum(), c.checksum);
        EXPECT_EQ(HeightField::generate(c.seed, c.extent, c.mirrored), f);
    }
}

// Pinned from this generator for the rare mirrored fields whose first passes lay an axis straight
// to the centre line (the opening standalone attempt failed), which the reference fields above
// never reach. Renew only on a deliberate change
// to the generator, knowing that it changes every team arena.
TEST(FieldGenTest, AxisPathFieldsStayAsPinned) {
    struct Case {
        std::uint32_t seed;
        float extent;
        std::uint32_t checksum;
    };
    const Case cases[] = {
        {109, 180.0f, 0x5535963Cu},
        {181, 180.0f, 0x3D8C11C8u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        EXPECT_EQ(HeightField::generate(c.seed, c.extent, true).checksum(), c.checksum);
    }
}

TEST(FieldGenTest, FiguresFollowTheExtent) {
    struct Case {
        float extent;
        bool mirrored;
        std::uint32_t size;
        std::uint32_t padded;
        std::uint32_t lo;
        std::uint32_t hi;
        std::uint32_t span;
        std::uint32_t kickers;
        bool axis_paths;
    };
    const Case cases[] = {
        {126, false, 60, 63, 2, 4, 4, 5, false},
        {180, false, 90, 90, 4, 9, 7, 11, false},
        {180, true, 90, 90, 1, 2, 3, 3, true},
        {210, false, 105, 105, 6, 14, 8, 15, false},
        {300, false, 150, 150, 12, 28, 11, 30, false},
        {300, true, 150, 150, 2, 7, 6, 8, true},
        {315, false, 155, 158, 13, 30, 11, 32, false},
        {450, false, 225, 225, 27, 63, 17, 68, false},
        {450, true, 225, 225, 7, 15, 8, 17, false},
        {462, false, 230, 231, 28, 65, 17, 71, false},
        {660, false, 330, 330, 59, 135, 24, 145, false},
        {660, true, 330, 330, 14, 33, 12, 37, true},
        // Too small for tiles inside the border: one link of each layer aimed for, none drawn.
        {100, true, 50, 50, 1, 0, 2, 1, true},
        {10, false, 5, 5, 1, 0, 2, 1, false},
        {0, false, 5, 5, 1, 0, 2, 1, false},
        {-50, false, 5, 5, 1, 0, 2, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.extent << (c.mirrored ? " mirrored" : ""));
        const field::GenFigures g = field::gen_figures(c.extent, c.mirrored);
        EXPECT_EQ(g.size, c.size);
        EXPECT_EQ(g.padded_size, c.padded);
        EXPECT_EQ(g.links_lo, c.lo);
        EXPECT_EQ(g.links_hi, c.hi);
        EXPECT_EQ(g.span, c.span);
        EXPECT_EQ(g.kickers_max, c.kickers);
        EXPECT_EQ(g.axis_paths, c.axis_paths);
    }
}

TEST(FieldGenTest, NanExtentGivesTheSmallestGrid) {
    const field::GenFigures g = field::gen_figures(std::numeric_limits<float>::quiet_NaN(), false);
    EXPECT_EQ(g.size, 5u);
    EXPECT_EQ(g.padded_size, 5u);
}

// Padding adds plain deck along +x and +z and keeps the generated cells where they were.
TEST(FieldGenTest, PaddingAddsPlainDeckOnTheHighSides) {
    for (const float extent : {126.0f, 315.0f}) {
        SCOPED_TRACE(extent);
        const field::GenFigures g = field::gen_figures(extent, false);
        const HeightField f = HeightField::generate(99, extent, false);
        ASSERT_EQ(f.size, g.padded_size);
        for (std::uint32_t z = 0; z < f.size; ++z) {
            for (std::uint32_t x = 0; x < f.size; ++x) {
                if (x >= g.size || z >= g.size) {
                    ASSERT_TRUE(is_plain(at(f, x, z))) << x << "," << z;
                }
            }
        }
        // The field still reaches the +x and +z walls.
        EXPECT_GE(f.origin + static_cast<float>(f.size) * f.cell_size, extent - 4.0f);
    }
}

// An extent from outside (infinite, absurd, not a number) is bounded where it enters: the field
// and the arena around it agree on the bounded half side, and a match on them steps.
TEST(FieldGenTest, AbsurdExtentsAreBoundedWhereTheyEnter) {
    const struct {
        float wanted;
        float bounded;
    } cases[] = {
        {std::numeric_limits<float>::infinity(), field::max_extent},
        {1e30f, field::max_extent},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {-std::numeric_limits<float>::infinity(), 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        EXPECT_EQ(field::bounded_extent(c.wanted), c.bounded);
        EXPECT_EQ(Arena::with_field(HeightField{}, c.wanted, 11).extent, c.bounded);
    }
    EXPECT_EQ(field::bounded_extent(462.0f), 462.0f);
    const HeightField nan_field = HeightField::generate(11, std::nanf(""), false);
    EXPECT_EQ(nan_field.size, 5u);
    EXPECT_EQ(nan_field.origin, 0.0f);

    const float infinite = std::numeric_limits<float>::infinity();
    HeightField f = HeightField::generate(11, infinite, false);
    EXPECT_EQ(f.size, field::gen_figures(field::max_extent, false).padded_size);
    EXPECT_EQ(f.origin, -field::max_extent);
    Sim sim;
    sim.arena = Arena::with_field(std::move(f), infinite, 11);
    sim.step({});
    EXPECT_EQ(sim.nav.cells_per_side, 500u);
}

TEST(FieldGenTest, TinyArenasAreOneTileOfPlainDeck) {
    for (const float extent : {0.0f, 10.0f, 18.9f}) {
        SCOPED_TRACE(extent);
        EXPECT_EQ(field::gen_figures(extent, false).size, 5u);
        const HeightField f = HeightField::generate(3, extent, false);
        ASSERT_EQ(f.size, field::gen_figures(extent, false).padded_size);
        for (const Cell& c : f.cells) {
            EXPECT_TRUE(is_plain(c));
        }
    }
}

// Every cell the generator writes comes from a stamp; these hold for any seed and catch a stamp
// or a route that lands where it should not.
TEST(FieldGenTest, GeneratedFieldsKeepTheirStructure) {
    struct Case {
        float extent;
        bool mirrored;
    };
    const Case cases[] = {{126, false}, {180, false}, {180, true}, {300, true}, {450, true}};
    const std::uint32_t seeds[] = {0, 1, 2, 12345, 0xA5A51234u, 0xFFFFFFFFu};
    for (const Case& c : cases) {
        for (const std::uint32_t seed : seeds) {
            SCOPED_TRACE(testing::Message() << "extent " << c.extent << " mirrored " << c.mirrored
                                            << " seed " << seed);
            const HeightField f = HeightField::generate(seed, c.extent, c.mirrored);
            const std::uint32_t tiles = field::gen_figures(c.extent, c.mirrored).size / 5;
            bool any_tunnel = false;
            bool any_viaduct = false;
            for (std::uint32_t tz = 0; tz < tiles; ++tz) {
                for (std::uint32_t tx = 0; tx < tiles; ++tx) {
                    const bool border = tx == 0 || tz == 0 || tx == tiles - 1 || tz == tiles - 1;
                    bool tunnel = false;
                    bool viaduct = false;
                    for (std::uint32_t z = 5 * tz; z < 5 * tz + 5; ++z) {
                        for (std::uint32_t x = 5 * tx; x < 5 * tx + 5; ++x) {
                            const Cell& cell = at(f, x, z);
                            if (border) {
                                ASSERT_TRUE(is_plain(cell)) << "border cell " << x << "," << z;
                            }
                            if (cell.slope.axis != field::axis_none) {
                                ASSERT_TRUE(field::is_tunnel_ramp(cell) ||
                                            field::is_viaduct_ramp(cell) ||
                                            field::is_kicker_cell(cell))
                                    << "stray slope at " << x << "," << z;
                            }
                            // No hole to fall through: a missing deck has a tunnel plate, a
                            // tunnel ramp or a kicker in its place.
                            if (!cell.deck) {
                                ASSERT_TRUE(cell.tunnel_plate || field::is_tunnel_ramp(cell) ||
                                            field::is_kicker_cell(cell))
                                    << "hole at " << x << "," << z;
                            }
                            tunnel = tunnel || field::in_tunnel_layer(cell);
                            viaduct = viaduct || field::in_viaduct_layer(cell);
                        }
                    }
                    ASSERT_FALSE(tunnel && viaduct) << "tile " << tx << "," << tz;
                    any_tunnel = any_tunnel || tunnel;
                    any_viaduct = any_viaduct || viaduct;
                }
            }
            EXPECT_TRUE(any_tunnel);
            EXPECT_TRUE(any_viaduct);
        }
    }
}

// Team arenas must be fair: each quadrant is the reflection of the low one, cell for cell.
TEST(FieldGenTest, MirroredFieldsAreSymmetricUnderBothReflections) {
    const float extents[] = {180.0f, 300.0f, 450.0f, 660.0f};
    for (const float extent : extents) {
        for (const std::uint32_t seed : {1u, 5u, 7u, 4242u}) {
            SCOPED_TRACE(testing::Message() << "extent " << extent << " seed " << seed);
            const HeightField f = HeightField::generate(seed, extent, true);
            const std::uint32_t n = field::gen_figures(extent, true).size;
            std::uint32_t slopes = 0;
            for (std::uint32_t z = 0; z < n; ++z) {
                for (std::uint32_t x = 0; x < n; ++x) {
                    const Cell& c = at(f, x, z);
                    ASSERT_EQ(at(f, n - 1 - x, z), reflected(c, true, false)) << x << "," << z;
                    ASSERT_EQ(at(f, x, n - 1 - z), reflected(c, false, true)) << x << "," << z;
                    slopes += c.slope.axis != field::axis_none ? 1u : 0u;
                }
            }
            EXPECT_GT(slopes, 0u);
            EXPECT_EQ(slopes % 4, 0u);
            if (n % 2 == 1) {
                // No quadrant tile reaches the middle row and column of an odd grid.
                for (std::uint32_t k = 0; k < n; ++k) {
                    ASSERT_TRUE(is_plain(at(f, n / 2, k)));
                    ASSERT_TRUE(is_plain(at(f, k, n / 2)));
                }
            }
        }
    }
}

// The salt makes this seed start from state 0, which is as good a start as any.
TEST(FieldGenTest, SeedThatCancelsTheSaltIsOrdinary) {
    const HeightField zero = HeightField::generate(0xA5A51234u, 180.0f, false);
    const HeightField other = HeightField::generate(0, 180.0f, false);
    EXPECT_NE(zero.checksum(), other.checksum());
    std::uint32_t slopes = 0;
    for (const Cell& c : zero.cells) {
        slopes += c.slope.axis != field::axis_none ? 1u : 0u;
    }
    EXPECT_GE(slopes, 24u);  // at least the four mouths of one tunnel and one viaduct
}

TEST(FieldGenTest, InteriorTilesSkipTheBorderAndKeepToTheQuadrant) {
    struct Case {
        std::uint32_t size;
        bool mirrored;
        std::vector<field::TileCoord> tiles;
    };
    const Case cases[] = {
        {14, false, {}},
        {15, false, {{1, 1}}},
        {20, false, {{1, 1}, {2, 1}, {1, 2}, {2, 2}}},
        // h = 9: only tiles ending at cell 9 or below.
        {20, true, {{1, 1}}},
        {25, true, {{1, 1}}},
        {30, true, {{1, 1}, {2, 1}, {1, 2}, {2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.mirrored ? " mirrored" : ""));
        EXPECT_EQ(HeightField::interior_tiles(c.size, c.mirrored), c.tiles);
    }
}

TEST(FieldGenTest, PureDeckTileSeesEveryKindOfChange) {
    const HeightField plain = field_fixture::deck_field(3);
    EXPECT_TRUE(plain.tile_is_pure_deck(1, 1));
    // A tile past the grid has no cell that could be anything but plain.
    EXPECT_TRUE(plain.tile_is_pure_deck(7, 7));
    const auto changed = [&plain](auto change) {
        HeightField f = plain;
        change(f.cells[std::size_t{5 + 4} + std::size_t{5 + 4} * f.size]);
        return f.tile_is_pure_deck(1, 1);
    };
    EXPECT_FALSE(changed([](Cell& c) { c.slope.axis = field::axis_x; }));
    EXPECT_FALSE(changed([](Cell& c) { c.tunnel_plate = true; }));
    EXPECT_FALSE(changed([](Cell& c) { c.deck = false; }));
    EXPECT_FALSE(changed([](Cell& c) { c.viaduct_plate = true; }));
}

TEST(ArenaGenerateTest, ExtentFollowsSizeOrRiders) {
    struct Case {
        ArenaSize size;
        std::uint32_t players;
        float extent;
    };
    const Case cases[] = {
        {ArenaSize::small, 12, 180},     {ArenaSize::medium, 1, 300},
        {ArenaSize::large, 0, 450},      {ArenaSize::huge, 2, 660},
        {ArenaSize::automatic, 0, 180},  {ArenaSize::automatic, 4, 180},
        {ArenaSize::automatic, 5, 300},  {ArenaSize::automatic, 8, 300},
        {ArenaSize::automatic, 9, 450},  {ArenaSize::automatic, 12, 450},
        {ArenaSize::automatic, 13, 660},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.size) << " " << c.players);
        const Arena arena = Arena::generate(77, c.size, c.players, false);
        EXPECT_EQ(arena.extent, c.extent);
        ASSERT_TRUE(arena.field.has_value());
        EXPECT_EQ(*arena.field, HeightField::generate(77, c.extent, false));
    }
}

TEST(ArenaGenerateTest, GeneratedArenaHasWallsAndNoTestRamp) {
    const Arena arena = Arena::generate_with_scale(9, ArenaSize::small, 2, true, 0.7f);
    EXPECT_EQ(arena.extent, 180.0f * 0.7f);
    EXPECT_EQ(arena.seed, 9u);
    EXPECT_EQ(arena.wall_height, 8.0f);
    EXPECT_EQ(arena.ramp_half_width, 0.0f);
    ASSERT_TRUE(arena.field.has_value());
    EXPECT_EQ(*arena.field, HeightField::generate(9, 180.0f * 0.7f, true));
}

}  // namespace
