/*
 * Checks the painted road markings by computing them for single points. A point on a plate and a
 * packed description of that plate go in, and a coverage from 0 for bare glass to 1 for full paint
 * comes out. packed_mask unpacks the description and should agree with road_mask, which takes the
 * parts separately. The last test covers glow_fade, which dims the glow as the sampled area grows.
 * The functions keep no state between calls here, so the order of the cases is free.
 */
#include "client/road_paint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

namespace paint = client::road_paint;

// x runs across the plate and y along it. uv1_x packs the plate's kind and its arms, and uv1_y is
// the length of the run, from which marks near the far end are placed: the kicker's lip stroke is
// at 8 - 0.45 = 7.55.
struct Case {
    const char* what;
    float x;
    float y;
    float uv1_x;
    float uv1_y;
    float expected;  // 1 painted, 0 bare glass
};

TEST(RoadPaint, MaskByTable) {
    // The kind is the low part and the arms are a bit set times 256, with north 1, east 2, south 4
    // and west 8. A north-east bend is therefore 5 + (1 + 2) * 256 = 773, and north-south gives 1
    // + 4 = 5.
    constexpr float ne_bend = 5.0f + 3.0f * 256.0f;
    constexpr float all_arms = 4.0f + 15.0f * 256.0f;
    constexpr float ns_only = 4.0f + 5.0f * 256.0f;
    // The bend cases measure a radius from the corner (20, 20). Its road spans r 4 to 16, so the
    // lane line, 1.45 in from the outer side, lies at r 14.55.
    const std::vector<Case> cases = {
        {"plain plate: left edge line", 0.18f, 3.0f, 1.0f, 20.0f, 1.0f},
        {"plain plate: right edge line", 11.82f, 3.0f, 1.0f, 20.0f, 1.0f},
        {"plain plate: lane line in the solid stretch", 1.45f, 3.0f, 1.0f, 20.0f, 1.0f},
        {"plain plate: lane line in a dash gap", 1.45f, 6.5f, 1.0f, 20.0f, 0.0f},
        {"plain plate: lane line on a dash", 1.45f, 6.4f + 0.4f * 1.8f, 1.0f, 20.0f, 1.0f},
        {"plain plate: middle of the lane", 6.0f, 3.0f, 1.0f, 20.0f, 0.0f},
        {"plain plate: just outside the edge line", 0.18f + 0.2f, 3.0f, 1.0f, 20.0f, 0.0f},
        {"ramp: start box", 1.05f, 1.05f, 2.0f, 24.0f, 1.0f},
        {"ramp: chevron apex", 6.0f, 0.42f * 24.0f, 2.0f, 24.0f, 1.0f},
        {"ramp: stop line on a dash", 1.8f, 24.0f - 0.9f, 2.0f, 24.0f, 1.0f},
        {"ramp: stop line in a gap", 1.7f + 0.5f, 24.0f - 0.9f, 2.0f, 24.0f, 0.0f},
        {"ramp: lane line dash", 1.45f, 0.5f + 2.7f, 2.0f, 24.0f, 1.0f},
        {"ramp: lane line gap", 1.45f, 2.0f, 2.0f, 24.0f, 0.0f},
        {"kicker: lip stroke", 10.0f, 8.0f - 0.45f, 3.0f, 8.0f, 1.0f},
        {"kicker: side stroke", 0.45f, 3.0f, 3.0f, 8.0f, 1.0f},
        {"kicker: bare middle", 5.0f, 1.0f, 3.0f, 8.0f, 0.0f},
        {"bend NE: inner edge at r 4.18", 20.0f - 4.18f, 20.0f, ne_bend, 20.0f, 1.0f},
        {"bend NE: outer edge at r 15.82", 20.0f, 20.0f - 15.82f, ne_bend, 20.0f, 1.0f},
        {"bend NE: lane circle at the mouth", 20.0f - 14.55f, 20.0f, ne_bend, 20.0f, 1.0f},
        {"bend NE: road between the lines", 20.0f - 10.0f, 20.0f, ne_bend, 20.0f, 0.0f},
        {"bend NE: centre point", 20.0f, 20.0f, ne_bend, 20.0f, 0.0f},
        {"junction NESW: no straight edge at x 4, y 10", 4.0f, 10.0f, all_arms, 20.0f, 0.0f},
        {"junction NESW: corner arc", 13.4f + 2.6f * 0.7071f, 13.4f + 2.6f * 0.7071f, all_arms,
         20.0f, 1.0f},
        {"junction NESW: centre square", 11.15f, 10.0f, all_arms, 20.0f, 1.0f},
        {"junction NESW: north lane line", 5.5f, 17.0f, all_arms, 20.0f, 1.0f},
        {"junction NESW: first north dot", 5.5f, 13.15f + (11.55f - 13.15f) / 6.0f, all_arms, 20.0f,
         1.0f},
        {"junction NS: full edge line at x 4", 4.0f, 10.0f, ns_only, 20.0f, 1.0f},
        {"junction NS: full edge line at x 16", 16.0f, 2.0f, ns_only, 20.0f, 1.0f},
        {"junction NS: no y 4 edge", 10.0f, 4.0f, ns_only, 20.0f, 0.0f},
        {"kind 0 paints nothing", 0.18f, 3.0f, 0.0f, 20.0f, 0.0f},
        {"kind 6 paints nothing", 0.18f, 3.0f, 6.0f, 20.0f, 0.0f},
        {"negative description paints nothing", 0.18f, 3.0f, -7.0f, 20.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(paint::packed_mask(c.x, c.y, c.uv1_x, c.uv1_y), c.expected, 1e-4f) << c.what;
}

TEST(RoadPaint, EdgesAreSoftAndNeverNan) {
    // Halfway through the anti-aliasing band the line is half painted.
    EXPECT_NEAR(paint::road_mask(0.18f + 0.11f, 3.0f, 1, 0, 20.0f), 0.5f, 1e-3f);
    // NaN input must give a plain 0, since a NaN result would fail these exact comparisons. Both
    // the position and the description are tried.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(paint::road_mask(nan, 3.0f, 1, 0, 20.0f), 0.0f);
    EXPECT_EQ(paint::packed_mask(3.0f, 3.0f, nan, nan), 0.0f);
    // A run length below 1 is floored: the ramp's chevrons stay where a 1 m run puts them.
    EXPECT_EQ(paint::packed_mask(6.0f, 0.42f, 2.0f, 0.0f), paint::road_mask(6.0f, 0.42f, 2, 0, 1));
}

// 1/256 is the finest level, and each doubling multiplies the glow by 0.70. The levels stop at 12:
// 1000 would be nearly 18 doublings but still gives 0.70 to the power 12, about 0.014. Zero and
// NaN count as the finest level, so the glow stays full.
TEST(RoadPaint, GlowFadesPerMipLevel) {
    EXPECT_FLOAT_EQ(paint::glow_fade(1.0f / 256.0f), 1.0f);
    EXPECT_NEAR(paint::glow_fade(2.0f / 256.0f), 0.70f, 1e-5f);
    EXPECT_NEAR(paint::glow_fade(1000.0f), std::pow(0.70f, 12.0f), 1e-7f);
    EXPECT_FLOAT_EQ(paint::glow_fade(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(paint::glow_fade(std::numeric_limits<float>::quiet_NaN()), 1.0f);
}

}  // namespace
