#include "sim/field.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

using namespace sim;

namespace {

constexpr Vec3 up{0.0f, 1.0f, 0.0f};

// A hand-built field: `tiles` × `tiles` tiles of plain deck, origin at −half the side, so the
// world origin sits on a cell corner whenever the tile count is even.
HeightField deck_field(std::int32_t tiles) {
    HeightField f;
    f.size = static_cast<std::uint32_t>(tiles * field::tile_cells);
    f.cell_size = 4.0f;
    f.origin = -0.5f * static_cast<float>(f.size) * f.cell_size;
    Cell plain;
    plain.deck = true;
    f.cells.assign(static_cast<std::size_t>(f.size) * f.size, plain);
    return f;
}

// World coordinate of a point at fraction s across cell index k.
float at_cell(const HeightField& f, std::int32_t k, float s = 0.5f) {
    return f.origin + (static_cast<float>(k) + s) * f.cell_size;
}

Slope ramp(std::uint8_t axis, float h0, float h1, std::uint8_t profile = field::profile_linear) {
    return Slope{axis, profile, h0, h1};
}

void set_layer(HeightField& f, std::int32_t col, std::int32_t row, bool lower) {
    (lower ? f.cell(col, row).tunnel_plate : f.cell(col, row).viaduct_plate) = true;
}

// Marks the three middle cells of a tile side (an arm) with the layer's plate.
void add_arm(HeightField& f, std::int32_t tx, std::int32_t tz, std::uint8_t side, bool lower) {
    const std::int32_t x0 = tx * field::tile_cells;
    const std::int32_t z0 = tz * field::tile_cells;
    for (std::int32_t k = 1; k <= 3; ++k) {
        switch (side) {
            case 0:
                set_layer(f, x0 + k, z0 + 4, lower);
                break;
            case 1:
                set_layer(f, x0 + 4, z0 + k, lower);
                break;
            case 2:
                set_layer(f, x0 + k, z0, lower);
                break;
            default:
                set_layer(f, x0, z0 + k, lower);
                break;
        }
    }
}

// A straight road through a whole tile: the three middle columns (along z) or rows (along x).
void add_straight(HeightField& f, std::int32_t tx, std::int32_t tz, bool along_z, bool lower) {
    for (std::int32_t a = 1; a <= 3; ++a) {
        for (std::int32_t b = 0; b < field::tile_cells; ++b) {
            const std::int32_t col = tx * field::tile_cells + (along_z ? a : b);
            const std::int32_t row = tz * field::tile_cells + (along_z ? b : a);
            set_layer(f, col, row, lower);
        }
    }
}

void expect_surface(const Surface& s, float height, Vec3 normal = up) {
    EXPECT_FLOAT_EQ(s.height, height);
    EXPECT_NEAR(s.normal.x, normal.x, 1e-6f);
    EXPECT_NEAR(s.normal.y, normal.y, 1e-6f);
    EXPECT_NEAR(s.normal.z, normal.z, 1e-6f);
}

TEST(Slope, HeightFollowsProfileAlongItsAxisWithClampedFractions) {
    struct Case {
        Slope slope;
        float u, v, height;
    };
    const Case cases[] = {
        {ramp(field::axis_x, 0.0f, 3.2f), 0.25f, 0.9f, 0.8f},
        {ramp(field::axis_z, 0.0f, 3.2f), 0.9f, 0.25f, 0.8f},
        {ramp(field::axis_z, 3.2f, 0.0f), 0.0f, 0.25f, 2.4f},
        {ramp(field::axis_x, 0.0f, 4.0f, field::profile_ease_in), 0.5f, 0.0f, 1.0f},
        {ramp(field::axis_x, 0.0f, 4.0f, field::profile_ease_out), 0.5f, 0.0f, 3.0f},
        {ramp(field::axis_x, 3.2f, 6.4f), -2.0f, 0.5f, 3.2f},
        {ramp(field::axis_x, 3.2f, 6.4f), 7.0f, 0.5f, 6.4f},
    };
    for (const Case& c : cases) {
        const std::optional<float> h = c.slope.height_at(c.u, c.v);
        ASSERT_TRUE(h);
        EXPECT_FLOAT_EQ(*h, c.height) << "axis " << int(c.slope.axis) << " profile "
                                      << int(c.slope.profile) << " at " << c.u << ", " << c.v;
    }
    EXPECT_FALSE(Slope{}.height_at(0.5f, 0.5f));
}

TEST(Slope, GradeAndNormalTiltAgainstTheRise) {
    const Slope linear = ramp(field::axis_z, 0.0f, 4.0f);
    EXPECT_FLOAT_EQ(linear.grade_at(4.0f, 0.0f, 0.3f), 1.0f);
    const Vec3 n = linear.normal_at(4.0f, 0.0f, 0.3f);
    EXPECT_NEAR(n.y, 1.0f / std::sqrt(2.0f), 1e-6f);
    EXPECT_NEAR(n.z, -1.0f / std::sqrt(2.0f), 1e-6f);
    EXPECT_FLOAT_EQ(n.x, 0.0f);

    const Slope eased = ramp(field::axis_x, 0.0f, 4.0f, field::profile_ease_in);
    EXPECT_FLOAT_EQ(eased.grade_at(4.0f, 0.0f, 0.0f), 0.0f);  // flat at the foot
    EXPECT_FLOAT_EQ(eased.grade_at(4.0f, 1.0f, 0.0f), 2.0f);
    const Slope out = ramp(field::axis_x, 0.0f, 4.0f, field::profile_ease_out);
    EXPECT_FLOAT_EQ(out.grade_at(4.0f, 1.0f, 0.0f), 0.0f);  // flat at the top
    EXPECT_LT(out.normal_at(4.0f, 0.0f, 0.0f).x, 0.0f);

    EXPECT_FLOAT_EQ(linear.grade_at(0.0f, 0.5f, 0.5f), 0.0f);
    EXPECT_EQ(linear.normal_at(0.0f, 0.5f, 0.5f), up);
    EXPECT_EQ(Slope{}.normal_at(4.0f, 0.5f, 0.5f), up);
}

TEST(HeightFieldLookup, PointOnAGridLineAtPositiveCoordinatesBelongsToTheLowerCell) {
    const HeightField f = deck_field(2);  // 10 × 10 cells from −20 to 20
    struct Case {
        float x;
        std::int32_t col;
        float u;
    };
    const Case cases[] = {
        {8.0f, 6, 1.0f},   // the cell that ends at 8
        {-8.0f, 3, 0.0f},  // the cell that starts at −8
        {0.0f, 5, 0.0f},  {9.0f, 7, 0.25f}, {20.0f, 9, 1.0f}, {-20.0f, 0, 0.0f},
    };
    for (const Case& c : cases) {
        const std::optional<field::CellSpot> spot = f.locate(c.x, 1.0f);
        ASSERT_TRUE(spot) << c.x;
        EXPECT_EQ(spot->col, c.col) << c.x;
        EXPECT_FLOAT_EQ(spot->u, c.u) << c.x;
        EXPECT_EQ(spot->row, 5);
    }
    EXPECT_FALSE(f.locate(-20.01f, 0.0f));
    EXPECT_FALSE(f.locate(0.0f, 20.01f));
    EXPECT_FALSE(f.locate(std::nanf(""), 0.0f));
    EXPECT_FALSE(f.locate(FLT_MAX, 0.0f));
    EXPECT_FALSE(HeightField{}.locate(0.0f, 0.0f));
}

TEST(HeightFieldPick, FindsTheHighestPlateUnderTheLimit) {
    HeightField f = deck_field(2);
    f.cell(2, 2).tunnel_plate = true;
    f.cell(3, 2).viaduct_plate = true;
    f.cell(4, 2).deck = false;  // a hole through every layer
    const float z = at_cell(f, 2);
    const float with_tunnel = at_cell(f, 2);
    const float deck_only = at_cell(f, 1);
    const float viaduct = at_cell(f, 3);

    struct Case {
        float x, max_y, height;
    };
    const Case cases[] = {
        {with_tunnel, 3.0f, 0.0f},
        {deck_only, 3.0f, field::hole_height},
        {deck_only, 3.2f - 0.00005f, 3.2f},  // within the allowance
        {with_tunnel, FLT_MAX, 3.2f},
        {viaduct, FLT_MAX, 6.4f},
        {viaduct, 6.0f, 3.2f},
        {at_cell(f, 4), FLT_MAX, field::hole_height},
        {-25.0f, -5.0f, 0.0f},  // outside the grid: open ground
    };
    for (const Case& c : cases) {
        expect_surface(f.pick(c.x, z, c.max_y), c.height);
    }
    expect_surface(f.sample(viaduct, z), 6.4f);
    expect_surface(f.sample_near(viaduct, z, 3.2f), 3.2f);
    expect_surface(f.sample_near(viaduct, z, 6.0f), 6.4f);
}

TEST(HeightFieldPick, RampAboveTheLimitGivesWayToThePlateBelow) {
    HeightField f = deck_field(2);
    // A kicker lip on the deck, rising along +z from 3.2 to 3.8.
    f.cell(2, 2).slope = ramp(field::axis_z, 3.2f, 3.8f);
    f.cell(2, 2).tunnel_plate = true;
    const float x = at_cell(f, 2);
    const float high_end = at_cell(f, 2, 0.999f);
    expect_surface(f.pick(x, high_end, 3.5f), 3.2f);
    expect_surface(f.pick(x, at_cell(f, 2, 0.25f), 3.5f), 3.35f,
                   f.cell(2, 2).slope.normal_at(4.0f, 0.5f, 0.25f));
    f.cell(2, 2).deck = false;
    expect_surface(f.pick(x, high_end, 3.5f), 0.0f);
    f.cell(2, 2).tunnel_plate = false;
    expect_surface(f.pick(x, high_end, 3.5f), field::hole_height);

    // A ramp dipping into the deck meets the deck at its top: the plate wins the tie.
    f.cell(3, 3).slope = ramp(field::axis_x, 0.0f, 3.2f);
    expect_surface(f.pick(at_cell(f, 3, 1.0f - 1e-6f), at_cell(f, 3), FLT_MAX), 3.2f);
    expect_surface(f.pick(at_cell(f, 3, 0.5f), at_cell(f, 3), FLT_MAX), 3.2f);
    f.cell(3, 3).deck = false;
    EXPECT_FLOAT_EQ(f.pick(at_cell(f, 3, 0.5f), at_cell(f, 3), FLT_MAX).height, 1.6f);
}

TEST(HeightFieldRide, ChoosesTheNearestSurfaceWithTiesGoingUp) {
    HeightField f = deck_field(2);
    f.cell(2, 2).tunnel_plate = true;
    f.cell(2, 2).viaduct_plate = true;
    const float x = at_cell(f, 2);
    const float z = at_cell(f, 2);
    struct Case {
        float y, height;
    };
    const Case cases[] = {
        {3.0f, 3.2f}, {1.6f, 3.2f}, {1.5f, 0.0f}, {-3.0f, 0.0f},
        {4.8f, 6.4f}, {4.7f, 3.2f}, {9.0f, 6.4f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(f.ride_surface(x, z, c.y, 0.5f).height, c.height) << "y " << c.y;
    }
    f.cell(2, 2) = Cell{};
    EXPECT_FLOAT_EQ(f.ride_surface(x, z, 3.2f, 0.5f).height, field::hole_height);
    EXPECT_FLOAT_EQ(f.ride_surface(-30.0f, z, 3.2f, 0.5f).height, 0.0f);
}

TEST(HeightFieldRide, RampWithinReachWinsAndOtherwiseCompetesOnDistance) {
    HeightField f = deck_field(2);
    Cell& c = f.cell(2, 2);
    c.slope = ramp(field::axis_z, 0.0f, 3.2f);  // a tunnel mouth: deck cut away
    c.deck = false;
    c.tunnel_plate = true;
    const float x = at_cell(f, 2);
    const float mid = at_cell(f, 2, 0.5f);
    const Surface on = f.ride_surface(x, mid, 1.7f, 0.5f);
    EXPECT_FLOAT_EQ(on.height, 1.6f);
    EXPECT_LT(on.normal.z, 0.0f);
    // Out of reach the ramp still wins when it is nearer than the tunnel plate ...
    EXPECT_FLOAT_EQ(f.ride_surface(x, mid, 2.5f, 0.1f).height, 1.6f);
    // ... and loses when the plate is nearer.
    EXPECT_FLOAT_EQ(f.ride_surface(x, mid, 0.3f, 0.1f).height, 0.0f);
    // Near the deck the deck is nearer than the ramp.
    c.deck = true;
    EXPECT_FLOAT_EQ(f.ride_surface(x, mid, 3.3f, 0.1f).height, 3.2f);
    // Exactly between ramp and plate the higher one wins: the deck over the ramp ...
    EXPECT_FLOAT_EQ(f.ride_surface(x, mid, 2.4f, 0.1f).height, 3.2f);
    // ... and the ramp over the tunnel plate.
    c.deck = false;
    EXPECT_FLOAT_EQ(f.ride_surface(x, mid, 0.8f, 0.1f).height, 1.6f);
}

TEST(HeightFieldPlates, BendPlateCoversOnlyTheQuarterRing) {
    HeightField f = deck_field(3);
    // Tile (1, 1) bends from its +z arm to its +x arm. Every cell but the −x and −z arms carries
    // the flag, so the ring, not the flag, decides.
    for (std::int32_t k = 0; k < 5; ++k) {
        for (std::int32_t j = 0; j < 5; ++j) {
            set_layer(f, 5 + k, 5 + j, false);
        }
    }
    for (std::int32_t k = 1; k <= 3; ++k) {
        f.cell(5 + k, 5).viaduct_plate = false;
        f.cell(5, 5 + k).viaduct_plate = false;
    }
    ASSERT_EQ(f.layer_arms(1, 1, false), 3);
    const float corner = f.origin + 10.0f * f.cell_size;  // the tile's +x, +z corner
    const float d2 = 2.0f / std::sqrt(2.0f);
    const float d10 = 10.0f / std::sqrt(2.0f);
    const auto col_of = [&](float x) { return f.locate(x, x)->col; };
    EXPECT_FALSE(f.plate_point_solid(col_of(corner - d2), col_of(corner - d2), false, corner - d2,
                                     corner - d2));
    EXPECT_TRUE(f.plate_point_solid(col_of(corner - d10), col_of(corner - d10), false, corner - d10,
                                    corner - d10));
    EXPECT_FLOAT_EQ(f.sample(corner - d2, corner - d2).height, 3.2f);
    EXPECT_FLOAT_EQ(f.sample(corner - d10, corner - d10).height, 6.4f);
    // No plate flag, no plate, whatever the shape; and the other layer is untouched.
    EXPECT_FALSE(f.plate_point_solid(1, 1, false, at_cell(f, 1), at_cell(f, 1)));
    EXPECT_FALSE(f.plate_point_solid(col_of(corner - d10), col_of(corner - d10), true, corner - d10,
                                     corner - d10));
    EXPECT_FALSE(f.plate_point_solid(-1, 0, false, 0.0f, 0.0f));
}

TEST(HeightFieldPlates, ArmsNeedTheThreeMiddleCellsOfAnEdge) {
    HeightField f = deck_field(2);
    add_arm(f, 0, 0, 1, true);
    add_arm(f, 0, 0, 2, true);
    f.cell(1, 0).tunnel_plate = false;  // break the −z arm
    f.cell(0, 0).tunnel_plate = true;   // a corner cell alone makes no arm
    f.cell(0, 4).tunnel_plate = true;
    EXPECT_TRUE(f.layer_socket(0, 0, 1, true));
    EXPECT_FALSE(f.layer_socket(0, 0, 2, true));
    EXPECT_FALSE(f.layer_socket(0, 0, 3, true));
    EXPECT_FALSE(f.layer_socket(0, 0, 1, false));
    EXPECT_EQ(f.layer_arms(0, 0, true), 2);
    EXPECT_FALSE(f.layer_socket(2, 0, 0, true));
    EXPECT_FALSE(f.layer_socket(-1, 0, 0, true));
    EXPECT_FALSE(f.layer_socket(0, 0, 4, true));
    // A straight keeps its full cells: one arm or two opposite ones are no bend.
    add_straight(f, 1, 1, true, false);
    EXPECT_EQ(f.layer_arms(1, 1, false), 5);
    EXPECT_TRUE(f.plate_point_solid(6, 5, false, at_cell(f, 6, 0.01f), at_cell(f, 5, 0.01f)));
}

TEST(HeightFieldOverhead, LowestPlateWellAboveTheRider) {
    HeightField f = deck_field(2);
    f.cell(2, 2).tunnel_plate = true;
    f.cell(2, 2).viaduct_plate = true;
    f.cell(2, 2).slope = ramp(field::axis_x, 3.2f, 6.4f);  // ignored
    const float x = at_cell(f, 2);
    struct Case {
        float y;
        std::optional<float> underside;
    };
    const Case cases[] = {
        {-1.0f, -0.4f}, {0.0f, 2.8f}, {2.2f, 2.8f},
        {2.4f, 6.0f},   {3.2f, 6.0f}, {5.6f, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<float> got = f.overhead_underside(x, x, c.y);
        ASSERT_EQ(got.has_value(), c.underside.has_value()) << "y " << c.y;
        if (got) {
            EXPECT_FLOAT_EQ(*got, *c.underside) << "y " << c.y;
        }
    }
    EXPECT_FALSE(f.overhead_underside(50.0f, 0.0f, -10.0f));
}

TEST(HeightFieldSight, OnlyAFloorSlabAcrossTheLineBlocksIt) {
    HeightField f = deck_field(4);  // 80 m square from −40 to 40
    EXPECT_FALSE(f.blocks_sight({-30.0f, 4.2f, 0.0f}, {30.0f, 4.2f, 0.0f}));
    EXPECT_TRUE(f.blocks_sight({-30.0f, 3.0f, 0.0f}, {30.0f, 3.0f, 0.0f}));
    // From under the deck to above it: the line passes through the slab.
    EXPECT_TRUE(f.blocks_sight({-30.0f, 1.0f, 0.0f}, {30.0f, 5.0f, 0.0f}));
    // The first and last stretches are not sampled: a line that leaves the slab's band right after
    // its start, or enters it only just before its end, is clear.
    EXPECT_FALSE(f.blocks_sight({-30.0f, 3.0f, 0.0f}, {30.0f, 13.0f, 0.0f}));
    EXPECT_FALSE(f.blocks_sight({-30.0f, 13.0f, 0.0f}, {30.0f, 3.0f, 0.0f}));
    // Outside the grid nothing blocks.
    EXPECT_FALSE(f.blocks_sight({100.0f, 3.0f, 0.0f}, {200.0f, 3.0f, 0.0f}));
    // A ramp surface blocks like a plate.
    HeightField open = deck_field(4);
    for (Cell& c : open.cells) {
        c.deck = false;
        c.slope = ramp(field::axis_x, 1.0f, 1.0f);
    }
    EXPECT_TRUE(open.blocks_sight({-30.0f, 0.8f, 0.0f}, {30.0f, 0.8f, 0.0f}));
    EXPECT_FALSE(open.blocks_sight({-30.0f, 1.1f, 0.0f}, {30.0f, 1.1f, 0.0f}));
}

TEST(HeightFieldFaces, RampEdgeTooHighToClimbBlocksAtTheGridLine) {
    HeightField f = deck_field(2);
    // Riding −x across col 3 into col 2 meets col 2's +x edge, where the ramp stands at 4.0.
    f.cell(2, 5).slope = ramp(field::axis_x, 3.2f, 4.0f);
    const Vec3 from{at_cell(f, 4), 3.2f, at_cell(f, 5)};
    const Vec3 to{at_cell(f, 1), 3.2f, at_cell(f, 5)};
    FaceHit hit = f.blocking_face(from, to);
    ASSERT_TRUE(hit.found);
    const float line = f.origin + 3.0f * f.cell_size;
    EXPECT_FLOAT_EQ(hit.t, (line - from.x) / (to.x - from.x));
    EXPECT_FLOAT_EQ(hit.point.x, line);
    EXPECT_FLOAT_EQ(hit.point.z, from.z);
    EXPECT_EQ(hit.normal, (Vec3{1.0f, 0.0f, 0.0f}));
    // From the other side the low edge (3.2) is climbed.
    EXPECT_FALSE(f.blocking_face(to, from).found);
    // A bike already on the ramp's top, or flying well above it, is not stopped.
    EXPECT_FALSE(f.blocking_face(from + Vec3{0.0f, 0.5f, 0.0f}, to + Vec3{0.0f, 0.5f, 0.0f}).found);
    // A bike in the tunnel level passes under the deck's slab.
    EXPECT_FALSE(f.blocking_face(from - Vec3{0.0f, 3.2f, 0.0f}, to - Vec3{0.0f, 3.2f, 0.0f}).found);
    // The same face along z.
    HeightField g = deck_field(2);
    g.cell(5, 2).slope = ramp(field::axis_z, 3.2f, 4.0f);
    const FaceHit z_hit =
        g.blocking_face({at_cell(g, 5), 3.2f, at_cell(g, 4)}, {at_cell(g, 5), 3.2f, at_cell(g, 1)});
    ASSERT_TRUE(z_hit.found);
    EXPECT_EQ(z_hit.normal, (Vec3{0.0f, 0.0f, 1.0f}));
    EXPECT_FLOAT_EQ(z_hit.point.z, g.origin + 3.0f * g.cell_size);
}

TEST(HeightFieldFaces, DeckEdgeBlocksABikeBelowItsTop) {
    HeightField f = deck_field(2);
    for (std::int32_t row = 0; row < 10; ++row) {
        f.cell(4, row).deck = false;  // a trench one cell wide
        f.cell(4, row).tunnel_plate = true;
    }
    const float z = at_cell(f, 3);
    // At the trench floor the deck's slab (2.8 to 3.2) is above a bike's 1.25 m: no face.
    EXPECT_FALSE(f.blocking_face({at_cell(f, 4), 0.0f, z}, {at_cell(f, 6), 0.0f, z}).found);
    // Half-way down (a falling bike) the slab is in the way.
    const FaceHit hit = f.blocking_face({at_cell(f, 4), 2.0f, z}, {at_cell(f, 6), 2.0f, z});
    ASSERT_TRUE(hit.found);
    EXPECT_FLOAT_EQ(hit.point.x, f.origin + 5.0f * f.cell_size);
    EXPECT_EQ(hit.normal, (Vec3{-1.0f, 0.0f, 0.0f}));
}

TEST(HeightFieldFaces, EarliestFaceWinsAndXWinsAnExactTie) {
    HeightField f = deck_field(2);
    for (Cell& c : f.cells) {
        c.deck = false;
        c.tunnel_plate = true;
    }
    f.cell(6, 5).deck = true;  // +x neighbour of (5, 5)
    f.cell(5, 6).deck = true;  // +z neighbour
    f.cell(6, 6).deck = true;
    const float y = 2.0f;
    const Vec3 from{at_cell(f, 5), y, at_cell(f, 5)};
    // Diagonal through the corner: both lines at the same fraction.
    const FaceHit tie = f.blocking_face(from, from + Vec3{4.0f, 0.0f, 4.0f});
    ASSERT_TRUE(tie.found);
    EXPECT_EQ(tie.normal, (Vec3{-1.0f, 0.0f, 0.0f}));
    // Steeper in z: the z line comes first.
    const FaceHit z_first = f.blocking_face(from, from + Vec3{3.0f, 0.0f, 4.0f});
    ASSERT_TRUE(z_first.found);
    EXPECT_EQ(z_first.normal, (Vec3{0.0f, 0.0f, -1.0f}));
    EXPECT_FLOAT_EQ(z_first.t, 0.5f);
}

TEST(HeightFieldFaces, WalkChecksEveryLineUpToSixtyFour) {
    HeightField f = deck_field(20);  // 100 cells, 400 m
    const std::int32_t row = 50;
    const float z = at_cell(f, row);
    const auto wall_at = [&](std::int32_t col) {
        f.cell(col, row).slope = ramp(field::axis_x, 4.0f, 4.0f);
    };
    // 96 m from mid-cell crosses 24 lines; the face is on the last.
    const float x0 = at_cell(f, 10);
    wall_at(34);
    FaceHit hit = f.blocking_face({x0, 3.2f, z}, {x0 + 96.0f, 3.2f, z});
    ASSERT_TRUE(hit.found);
    EXPECT_FLOAT_EQ(hit.point.x, f.origin + 34.0f * f.cell_size);
    // More than 256 m: only the first 64 lines are checked.
    f.cell(34, row).slope = Slope{};
    wall_at(75);
    EXPECT_FALSE(f.blocking_face({x0, 3.2f, z}, {x0 + 300.0f, 3.2f, z}).found);
    wall_at(74);
    EXPECT_TRUE(f.blocking_face({x0, 3.2f, z}, {x0 + 300.0f, 3.2f, z}).found);
    // A move that stays inside one column along x checks nothing along x.
    FaceHit none;
    f.walk_axis({x0, 3.2f, z}, {x0 + 1.0f, 3.2f, z}, true, none);
    EXPECT_FALSE(none.found);
}

TEST(HeightFieldFaces, WalkKeepsAnEarlierHitAndSkipsTheStartLine) {
    HeightField f = deck_field(2);
    f.cell(5, 5).slope = ramp(field::axis_x, 4.0f, 4.0f);
    const Vec3 from{f.origin + 6.0f * f.cell_size, 3.2f, at_cell(f, 5)};  // on the line itself
    EXPECT_FALSE(f.blocking_face(from, from - Vec3{6.0f, 0.0f, 0.0f}).found);
    EXPECT_TRUE(
        f.blocking_face(from + Vec3{1.0f, 0.0f, 0.0f}, from - Vec3{6.0f, 0.0f, 0.0f}).found);
    FaceHit earlier{true, 0.1f, {}, {0.0f, 0.0f, 1.0f}};
    f.walk_axis(from + Vec3{2.0f, 0.0f, 0.0f}, from - Vec3{2.0f, 0.0f, 0.0f}, true, earlier);
    EXPECT_FLOAT_EQ(earlier.t, 0.1f);
    EXPECT_EQ(earlier.normal, (Vec3{0.0f, 0.0f, 1.0f}));
    FaceHit later{true, 0.9f, {}, {0.0f, 0.0f, 1.0f}};
    f.walk_axis(from + Vec3{2.0f, 0.0f, 0.0f}, from - Vec3{2.0f, 0.0f, 0.0f}, true, later);
    EXPECT_FLOAT_EQ(later.t, 0.5f);
    EXPECT_EQ(later.normal, (Vec3{1.0f, 0.0f, 0.0f}));
    EXPECT_FALSE(f.face_blocks(-1, 5, 0.0f, 0.5f, from));
}

TEST(HeightFieldSummary, SlopeAtAndBottomFraction) {
    HeightField f = deck_field(2);
    EXPECT_FLOAT_EQ(f.bottom_fraction(), 0.0f);
    f.cell(0, 0).tunnel_plate = true;
    f.cell(9, 9).tunnel_plate = true;
    EXPECT_FLOAT_EQ(f.bottom_fraction(), 0.02f);
    EXPECT_FLOAT_EQ(HeightField{}.bottom_fraction(), 0.0f);
    f.cell(2, 3).slope = ramp(field::axis_z, 0.0f, 3.2f);
    EXPECT_EQ(f.slope_at(at_cell(f, 2), at_cell(f, 3)), f.cell(2, 3).slope);
    EXPECT_EQ(f.slope_at(99.0f, 0.0f).axis, field::axis_none);
}

TEST(FieldPaint, HeightNearReadsPlateFlagsAndTheRamp) {
    Cell c;
    c.tunnel_plate = true;
    c.slope = ramp(field::axis_x, 4.0f, 5.0f);
    EXPECT_TRUE(field::height_near(c, 0.0f, 0.0f, 0.3f));
    EXPECT_FALSE(field::height_near(c, 0.0f, 0.0f, 0.31f));
    EXPECT_FALSE(field::height_near(c, 0.0f, 0.0f, 3.2f));
    EXPECT_TRUE(field::height_near(c, 0.5f, 0.0f, 4.5f));
    EXPECT_TRUE(field::height_near(c, 9.0f, 0.0f, 5.0f));  // clamped to the far edge
    c.deck = true;
    c.viaduct_plate = true;
    EXPECT_TRUE(field::height_near(c, 0.0f, 0.0f, 3.2f));
    EXPECT_TRUE(field::height_near(c, 0.0f, 0.0f, 6.2f));
}

TEST(FieldPaint, EdgeFlushTestsTheSharedEdgeEndsInOrder) {
    HeightField f = deck_field(2);
    const auto open_cell = [&](std::int32_t col, std::int32_t row, Slope slope) {
        f.cell(col, row).deck = false;
        f.cell(col, row).slope = slope;
    };
    open_cell(4, 5, ramp(field::axis_z, 0.0f, 3.2f));
    open_cell(6, 5, ramp(field::axis_z, 0.0f, 3.2f));
    open_cell(5, 4, ramp(field::axis_x, 0.0f, 3.2f));
    open_cell(5, 6, ramp(field::axis_x, 3.2f, 0.0f));
    struct Case {
        std::int32_t dx, dz;
        float low, high;
        bool flush;
    };
    const Case cases[] = {
        {-1, 0, 0.0f, 3.2f, true},   {-1, 0, 3.2f, 0.0f, false}, {-1, 0, 0.29f, 3.0f, true},
        {-1, 0, 0.31f, 3.2f, false}, {1, 0, 0.0f, 3.2f, true},   {0, -1, 0.0f, 3.2f, true},
        {0, 1, 3.2f, 0.0f, true},    {0, 1, 0.0f, 3.2f, false},  {1, 1, 3.2f, 3.2f, false},
        {0, 0, 3.2f, 3.2f, false},   {2, 0, 3.2f, 3.2f, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.edge_flush(5, 5, c.dx, c.dz, c.low, c.high), c.flush)
            << c.dx << ", " << c.dz << ": " << c.low << " to " << c.high;
    }
    EXPECT_TRUE(f.edge_flush(8, 0, 1, 0, 3.2f, 3.2f));
    EXPECT_FALSE(f.edge_flush(9, 0, 1, 0, 3.2f, 3.2f));  // beyond the grid
    EXPECT_FALSE(f.edge_flush(0, 0, 0, -1, 3.2f, 3.2f));
}

TEST(FieldPaint, CountGradeFollowsOneRunUpToEight) {
    HeightField f = deck_field(3);
    const Slope long_ramp = ramp(field::axis_z, 3.2f, 4.0f);
    for (std::int32_t row = 0; row < 12; ++row) {
        f.cell(2, row).slope = long_ramp;
    }
    EXPECT_EQ(f.count_grade(2, 0, 0, 1, long_ramp), 8);
    EXPECT_EQ(f.count_grade(2, 9, 0, 1, long_ramp), 2);
    EXPECT_EQ(f.count_grade(2, 5, 0, -1, long_ramp), 5);
    EXPECT_EQ(f.count_grade(2, 5, 1, 0, long_ramp), 0);
    EXPECT_EQ(f.count_grade(2, 5, 0, 1, Slope{}), 0);
    // The other axis and the other direction end a run; a curved cell continues an ordinary one.
    EXPECT_EQ(f.count_grade(2, 5, 0, 1, ramp(field::axis_x, 3.2f, 4.0f)), 0);
    EXPECT_EQ(f.count_grade(2, 5, 0, 1, ramp(field::axis_z, 4.0f, 3.2f)), 0);
    f.cell(2, 8).slope.profile = field::profile_ease_in;
    EXPECT_EQ(f.count_grade(2, 5, 0, 1, long_ramp), 6);

    // A kicker lip next to a long ramp of the same axis and direction: neither continues the other.
    const Slope kicker = ramp(field::axis_z, 3.2f, 3.8f);
    const Slope climb = ramp(field::axis_z, 3.2f, 6.4f);
    f.cell(7, 5).slope = kicker;
    f.cell(7, 6).slope = climb;
    EXPECT_EQ(f.count_grade(7, 5, 0, 1, kicker), 0);
    EXPECT_EQ(f.count_grade(7, 6, 0, -1, climb), 0);
    f.cell(7, 6).slope = kicker;
    EXPECT_EQ(f.count_grade(7, 5, 0, 1, kicker), 1);
    f.cell(7, 6).slope.profile = field::profile_ease_out;  // a curved cell never continues a kicker
    EXPECT_EQ(f.count_grade(7, 5, 0, 1, kicker), 0);
    // Level cells continue each other.
    const Slope level = ramp(field::axis_x, 3.2f, 3.22f);
    f.cell(10, 10).slope = level;
    f.cell(11, 10).slope = ramp(field::axis_x, 3.2f, 3.17f);
    EXPECT_EQ(f.count_grade(10, 10, 1, 0, level), 1);
}

TEST(FieldPaint, StraightAlongZFromArmsOrNeighbours) {
    HeightField f = deck_field(2);
    f.cell(5, 5).tunnel_plate = true;
    struct Case {
        std::uint8_t arms;
        bool along_z;
    };
    // The arms decide when they are of one axis only.
    const Case by_arms[] = {{1, true}, {4, true}, {5, true}, {2, false}, {8, false}, {10, false}};
    for (const Case& c : by_arms) {
        EXPECT_EQ(f.straight_along_z(5, 5, true, c.arms), c.along_z) << int(c.arms);
    }
    // Otherwise the neighbours: a lone cell runs along z; an x neighbour turns it; a z neighbour
    // turns it back.
    EXPECT_TRUE(f.straight_along_z(5, 5, true, 0));
    f.cell(6, 5).tunnel_plate = true;
    EXPECT_FALSE(f.straight_along_z(5, 5, true, 0));
    EXPECT_FALSE(f.straight_along_z(5, 5, true, 15));
    EXPECT_TRUE(f.straight_along_z(5, 5, false, 0));  // the other layer has no neighbours
    f.cell(5, 4).tunnel_plate = true;
    EXPECT_TRUE(f.straight_along_z(5, 5, true, 0));
    EXPECT_TRUE(f.straight_along_z(0, 0, true, 0));
}

TEST(FieldPaint, RoadUvByTileShape) {
    HeightField f = deck_field(3);
    add_straight(f, 1, 1, false, true);  // tunnel straight along x in the middle tile
    add_straight(f, 0, 0, true, false);  // viaduct straight along z in the corner tile
    add_straight(f, 2, 2, false, true);
    add_arm(f, 2, 2, 0, true);  // a tee: arms on sides 0, 1 and 3
    // A bend in tile (0, 2): arms on sides 1 and 2.
    add_arm(f, 0, 2, 1, false);
    add_arm(f, 0, 2, 2, false);

    struct Case {
        std::int32_t col, row;
        std::uint8_t level;
        float u, v;
        PaintUv paint;
    };
    const Case cases[] = {
        // Straight along x: across over the three middle rows, along the tile.
        {7, 7, 0, 0.25f, 0.5f, {{6.0f, 9.0f}, 20.0f, 0, field::paint_straight}},
        {5, 6, 0, 0.0f, 0.0f, {{0.0f, 0.0f}, 20.0f, 0, field::paint_straight}},
        {9, 8, 0, 1.0f, 1.0f, {{12.0f, 20.0f}, 20.0f, 0, field::paint_straight}},
        {9, 8, 0, 3.0f, -1.0f, {{8.0f, 20.0f}, 20.0f, 0, field::paint_straight}},
        // Straight along z.
        {2, 3, 2, 0.5f, 0.25f, {{6.0f, 13.0f}, 20.0f, 0, field::paint_straight}},
        // The tee's cells are junction cells with the tee's mask.
        {12, 12, 0, 0.5f, 0.25f, {{10.0f, 9.0f}, 20.0f, 11, field::paint_junction}},
        {12, 14, 0, 0.5f, 0.5f, {{10.0f, 18.0f}, 20.0f, 11, field::paint_junction}},
        {4, 11, 2, 0.5f, 0.5f, {{18.0f, 6.0f}, 20.0f, 6, field::paint_bend}},
        // Wrong level, no plate, the deck, an unknown level.
        {7, 7, 2, 0.5f, 0.5f, {}},
        {7, 4, 0, 0.5f, 0.5f, {}},
        {7, 7, 1, 0.5f, 0.5f, {}},
        {7, 7, 3, 0.5f, 0.5f, {}},
        {-1, 7, 0, 0.5f, 0.5f, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.road_uv(c.col, c.row, c.level, c.u, c.v), c.paint)
            << "cell " << c.col << ", " << c.row << " level " << int(c.level);
    }
    f.cell(7, 7).slope = ramp(field::axis_x, 0.0f, 3.2f);
    EXPECT_EQ(f.road_uv(7, 7, 0, 0.5f, 0.5f).kind, field::paint_none);
}

TEST(FieldPaint, SlopeUvMeasuresFromTheRunsLowEnd) {
    HeightField f = deck_field(3);
    // Two cells wide, three long, rising along +z.
    for (std::int32_t col = 4; col <= 5; ++col) {
        f.cell(col, 5).slope = ramp(field::axis_z, 0.0f, 1.0f);
        f.cell(col, 6).slope = ramp(field::axis_z, 1.0f, 2.0f);
        f.cell(col, 7).slope = ramp(field::axis_z, 2.0f, 3.2f);
    }
    // One cell wide, three long, falling along +x.
    for (std::int32_t col = 9; col <= 11; ++col) {
        const float top = 6.4f - static_cast<float>(col - 9);
        f.cell(col, 12).slope = ramp(field::axis_x, top, top - 1.0f);
    }
    f.cell(2, 12).slope = ramp(field::axis_z, 3.2f, 3.8f);
    f.cell(3, 12).slope = ramp(field::axis_z, 3.2f, 3.8f, field::profile_ease_in);

    struct Case {
        std::int32_t col, row;
        float u, v;
        PaintUv paint;
    };
    const Case cases[] = {
        {5, 6, 0.25f, 0.5f, {{5.0f, 6.0f}, 12.0f, 0, field::paint_ramp}},
        {4, 6, 0.25f, 0.5f, {{1.0f, 6.0f}, 12.0f, 0, field::paint_ramp}},
        {4, 5, 0.0f, 0.0f, {{0.0f, 0.0f}, 12.0f, 0, field::paint_ramp}},
        {5, 7, 2.0f, 2.0f, {{8.0f, 12.0f}, 12.0f, 0, field::paint_ramp}},
        // Falling toward +x: along grows toward −x; across reads from the rider's left uphill.
        {11, 12, 0.0f, 0.25f, {{1.0f, 4.0f}, 12.0f, 0, field::paint_ramp}},
        {9, 12, 0.75f, 0.25f, {{1.0f, 9.0f}, 12.0f, 0, field::paint_ramp}},
        {2, 12, 0.5f, 0.5f, {{2.0f, 2.0f}, 4.0f, 0, field::paint_kicker}},
        {3, 12, 0.5f, 0.5f, {{2.0f, 2.0f}, 4.0f, 0, field::paint_ramp}},
        {0, 0, 0.5f, 0.5f, {}},
        {15, 0, 0.5f, 0.5f, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.slope_uv(c.col, c.row, c.u, c.v), c.paint) << "cell " << c.col << ", " << c.row;
    }
    // Falling along z and rising along x mirror across.
    HeightField g = deck_field(2);
    g.cell(3, 3).slope = ramp(field::axis_z, 3.2f, 0.0f);
    EXPECT_EQ(g.slope_uv(3, 3, 0.25f, 0.25f).uv, (std::array{3.0f, 3.0f}));
    g.cell(6, 6).slope = ramp(field::axis_x, 0.0f, 3.2f);
    EXPECT_EQ(g.slope_uv(6, 6, 0.25f, 0.75f).uv, (std::array{1.0f, 1.0f}));
}

}  // namespace
