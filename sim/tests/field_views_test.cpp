#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/field.hpp"
#include "sim/tests/field_gen_fixture.hpp"

using namespace sim;

namespace {

using field::Piece;
using field::View;
using field_fixture::deck_field;
using field_fixture::gen_state;

void expect_near(Vec3 got, Vec3 want) {
    EXPECT_NEAR(got.x, want.x, 1e-4f);
    EXPECT_NEAR(got.y, want.y, 1e-4f);
    EXPECT_NEAR(got.z, want.z, 1e-4f);
}

// An 8 × 8 tile field (half side 80) with a straight link of one layer along x in tile row tz.
HeightField with_link(std::uint8_t layer, std::uint32_t tz, std::uint32_t from = 1,
                      std::uint32_t to = 6) {
    HeightField f = deck_field(8);
    field::GenState gen = gen_state(8, 0);
    std::vector<Piece> route;
    for (std::uint32_t tx = from; tx <= to; ++tx) {
        route.push_back({tx, tz, 1, 1});
    }
    f.commit_link(route, layer, gen, false);
    return f;
}

TEST(FieldViewsTest, PlainDeckHasNoFeatureToShow) {
    const HeightField f = deck_field(6);
    EXPECT_FALSE(f.tunnel_view());
    EXPECT_FALSE(f.viaduct_view());
    EXPECT_FALSE(f.down_ramp_view());
    for (std::uint8_t kind = 0; kind < 8; ++kind) {
        EXPECT_FALSE(f.feature_view(kind, false)) << int{kind};
    }
    EXPECT_FALSE(f.frame_junction(2, false));
}

TEST(FieldViewsTest, ViaductStraightIsFramedFromAboveNearestTheCentre) {
    const HeightField f = with_link(field::layer_viaduct, 3);
    // Straights at tile centres x = −30, −10, 10, 30 and z = −10: −10 and 10 tie, the first wins.
    const auto view = f.feature_view(field::feature_straight, false);
    ASSERT_TRUE(view);
    expect_near(view->target, {-10.0f, 6.4f, -10.0f});
    expect_near(view->eye, {-4.0f, 18.4f, -17.5f});
    const auto wide = f.feature_view(field::feature_straight, true);
    ASSERT_TRUE(wide);
    expect_near(wide->eye, {6.0f, 36.4f, -28.0f});
}

TEST(FieldViewsTest, TunnelStraightIsFramedAlongItsFloor) {
    const HeightField f = with_link(field::layer_tunnel, 3);
    const auto view = f.feature_view(field::feature_straight, false);
    ASSERT_TRUE(view);
    expect_near(view->eye, {-18.0f, 1.7f, -18.0f});
    expect_near(view->target, {-8.5f, 0.08f, -8.5f});
}

// The tunnel layer pays 100000: a viaduct farther out still wins while a² < b² + 100000.
TEST(FieldViewsTest, ViaductWinsOverANearerTunnel) {
    HeightField f = with_link(field::layer_tunnel, 3);
    field::GenState gen = gen_state(8, 0);
    f.commit_link({{1, 7, 1, 1}, {2, 7, 1, 1}, {3, 7, 1, 1}}, field::layer_viaduct, gen, false);
    const auto view = f.feature_view(field::feature_straight, false);
    ASSERT_TRUE(view);
    expect_near(view->target, {-30.0f, 6.4f, 70.0f});
}

TEST(FieldViewsTest, EyeNearAWallMovesToTheOtherSideAndStaysInside) {
    const HeightField f = with_link(field::layer_viaduct, 0, 2, 5);
    const auto view = f.feature_view(field::feature_straight, false);
    ASSERT_TRUE(view);
    // The straight at (−10, −70) would put the eye at z = −77.5, past E − 4 = 76.
    expect_near(view->target, {-10.0f, 6.4f, -70.0f});
    expect_near(view->eye, {-16.0f, 18.4f, -62.5f});
    const auto wide = f.feature_view(field::feature_straight, true);
    ASSERT_TRUE(wide);
    EXPECT_LE(std::fabs(wide->eye.x), 77.0f);
    EXPECT_LE(std::fabs(wide->eye.z), 77.0f);
}

TEST(FieldViewsTest, RampSpanCountsGroupsOfMoreThanSevenCells) {
    for (const std::uint32_t length : {7u, 8u}) {
        SCOPED_TRACE(length);
        HeightField f = deck_field(4);
        for (std::uint32_t x = 2; x < 2 + length; ++x) {
            Cell& c = f.cells[x + 5 * f.size];
            c.slope =
                Slope{field::axis_x, field::profile_linear, 3.2f - 0.1f * static_cast<float>(x),
                      2.6f - 0.1f * static_cast<float>(x)};
            c.deck = false;
        }
        EXPECT_EQ(f.ramp_span(true).has_value(), length == 8);
        EXPECT_FALSE(f.ramp_span(false));
    }
}

TEST(FieldViewsTest, RampSpanRunsFromTheDeckEndOfAMouth) {
    const HeightField f = with_link(field::layer_tunnel, 3);
    const auto span = f.ramp_span(true);
    ASSERT_TRUE(span);
    // The middle heights of the eased cells at the deck end and at the plate end.
    EXPECT_NEAR(span->top.y, 3.0666667f, 1e-4f);
    EXPECT_NEAR(span->bottom.y, 0.1333333f, 1e-4f);
    EXPECT_EQ(span->top.z, span->bottom.z);
    // The two mouths are equally far from the centre (x ±50), so the first found, at x < 0, wins.
    EXPECT_LT(span->top.x, span->bottom.x);
    EXPECT_LT(span->top.x, 0.0f);
}

TEST(FieldViewsTest, RampShotFallsBackToAViaductRamp) {
    const HeightField f = with_link(field::layer_viaduct, 3);
    ASSERT_FALSE(f.ramp_span(true));
    const auto span = f.ramp_span(false);
    ASSERT_TRUE(span);
    const auto view = f.feature_view(field::feature_ramp, false);
    ASSERT_TRUE(view);
    // Looking uphill from below and beside the ramp.
    EXPECT_NEAR(view->target.y, (span->top.y + span->bottom.y) / 2.0f + 0.35f, 1e-4f);
    EXPECT_NEAR(view->eye.y, (span->top.y + span->bottom.y) / 2.0f + 7.0f, 1e-4f);
    EXPECT_TRUE(f.viaduct_view());
    EXPECT_FALSE(f.down_ramp_view());
}

TEST(FieldViewsTest, TunnelViewLooksAlongTheCoveredTunnel) {
    const HeightField f = with_link(field::layer_tunnel, 3);
    const auto view = f.tunnel_view();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->eye.y, 1.15f);
    EXPECT_EQ(view->target.y, 2.5f);
    EXPECT_EQ(view->eye.z, view->target.z);
    EXPECT_NEAR(std::fabs(view->target.x - view->eye.x), 14.0f, 1e-4f);
    const auto spot = f.locate(view->eye.x, view->eye.z);
    ASSERT_TRUE(spot);
    const Cell& c = f.cell(spot->col, spot->row);
    EXPECT_TRUE(c.tunnel_plate && c.deck);
    EXPECT_TRUE(f.down_ramp_view());
}

TEST(FieldViewsTest, KickerIsSeenFromBehindItsRise) {
    HeightField f = deck_field(8);
    f.stamp_kicker(5, 2, 0);  // rises toward +z over rows 10 and 11, x 20 … 40
    const auto view = f.feature_view(field::feature_kicker, false);
    ASSERT_TRUE(view);
    const float mh = (3.5f + 4.1f) / 2.0f;
    expect_near(view->target, {30.0f, mh + 0.2f, -36.0f + 1.2f});
    expect_near(view->eye, {25.0f, mh + 6.5f, -44.0f});
}

TEST(FieldViewsTest, BendIsFramedAtItsMiddle) {
    HeightField f = deck_field(8);
    field::GenState gen = gen_state(8, 0);
    f.commit_link({{2, 2, 0, 0}, {2, 3, 0, 1}, {3, 3, 1, 1}}, field::layer_viaduct, gen, false);
    const auto view = f.feature_view(field::feature_bend, false);
    ASSERT_TRUE(view);
    // Arms on −z and +x: the corner is the tile's (+x, −z) corner at (−20, −20).
    const float j = 7.0710678f;
    expect_near(view->target, {-20.0f - j, 6.4f, -20.0f + j});
    expect_near(view->eye, {-20.0f - j + 6.0f, 18.4f, -20.0f + j - 7.5f});
}

TEST(FieldViewsTest, JunctionsNeedTheirArmCount) {
    HeightField f = with_link(field::layer_viaduct, 3);
    EXPECT_FALSE(f.frame_junction(3, false));
    f.stamp_side_socket(4, 3, 0, field::layer_viaduct);
    const auto tee = f.feature_view(field::feature_tee, false);
    ASSERT_TRUE(tee);
    expect_near(tee->target, {10.0f, 6.4f, -10.0f});
    EXPECT_FALSE(f.feature_view(field::feature_cross, false));
    f.stamp_side_socket(4, 3, 2, field::layer_viaduct);
    EXPECT_TRUE(f.feature_view(field::feature_cross, false));
}

// On a mirrored field every feature has four copies at equal distance; the first visited, with
// the lowest z and then the lowest x, is the one framed.
TEST(FieldViewsTest, MirroredFieldsShowTheLowCopy) {
    for (const std::uint32_t seed : {1u, 5u, 9u}) {
        SCOPED_TRACE(seed);
        const HeightField f = HeightField::generate(seed, 300.0f, true);
        for (const std::uint8_t kind : {field::feature_straight, field::feature_kicker}) {
            const auto view = f.feature_view(kind, false);
            ASSERT_TRUE(view) << int{kind};
            EXPECT_LE(view->target.z, 0.0f);
        }
    }
}

}  // namespace
