/*
 * Checks how a bike's trailing wall is turned into a list of points to draw, and how a pose
 * becomes one such point. The tests hand-build segments and a live sample, then read the points
 * from oldest to newest; a point carries its sample, its arc length to the wall's end and a height
 * that follows from that arc and the scale passed in. The final test covers the function that
 * makes a sample of the kind used as the live end.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sim/ribbon_net.hpp"

using namespace sim;

namespace {

using namespace ribbon_net;

// The two leans differ so that a test can tell which end of a segment a point was taken from.
NetSegment wall(Vec3 start, Vec3 end, std::uint8_t owner) {
    NetSegment s;
    s.start = start;
    s.end = end;
    s.start_up = {0.0f, 1.0f, 0.0f};
    s.end_up = {0.0f, 1.0f, 0.0f};
    s.start_lean = 0.1f;
    s.end_lean = 0.2f;
    s.owner = owner;
    return s;
}

RibbonSample live_at(Vec3 rear) {
    return RibbonSample{rear, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, 0.3f};
}

TEST(PresentedProfile, NoSegmentsGiveAShortStubBehindTheBike) {
    const auto points = presented_profile({}, 3, live_at({1.0f, 0.0f, 5.0f}), 0.5f);
    ASSERT_EQ(points.size(), 2u);
    // The stub runs 0.45 back along the live forward axis: 5.0 - 0.45 = 4.55.
    EXPECT_EQ(points[0].sample.rear, (Vec3{1.0f, 0.0f, 4.55f}));
    EXPECT_NEAR(points[0].arc, 0.45f, 1e-6f);
    EXPECT_EQ(points[1].sample, live_at({1.0f, 0.0f, 5.0f}));
    EXPECT_EQ(points[1].arc, 0.0f);
    EXPECT_FLOAT_EQ(points[1].height, 0.22f * 0.5f);
}

TEST(PresentedProfile, OwnSegmentsJoinIntoOneWallEndingAtTheLiveSample) {
    const std::vector<NetSegment> segments = {
        wall({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 3.0f}, 1),
        wall({9.0f, 0.0f, 0.0f}, {9.0f, 0.0f, 1.0f}, 2),  // another bike's
        wall({0.0f, 0.0f, 3.0f}, {0.0f, 0.0f, 4.0f}, 1),
    };
    const auto points = presented_profile(segments, 1, live_at({0.0f, 0.0f, 5.0f}), 1.0f);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[0].sample.rear, (Vec3{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(points[0].sample.forward, (Vec3{0.0f, 0.0f, 3.0f}));  // not normalised
    EXPECT_EQ(points[0].sample.lean, 0.1f);
    // Touching segments share one joint point, taken from the end of the earlier one: lean 0.2 and
    // forward 3, not the later segment's 0.1 and 1.
    EXPECT_EQ(points[1].sample.rear, (Vec3{0.0f, 0.0f, 3.0f}));
    EXPECT_EQ(points[1].sample.forward, (Vec3{0.0f, 0.0f, 3.0f}));
    EXPECT_EQ(points[1].sample.lean, 0.2f);
    EXPECT_EQ(points[2].sample.rear, (Vec3{0.0f, 0.0f, 4.0f}));
    EXPECT_EQ(points[2].sample.forward, (Vec3{0.0f, 0.0f, 1.0f}));

    // Arc is summed backwards from the live end: 0, then 1 to z = 4, 1 more to z = 3 and 3 more to
    // z = 0.
    const float arcs[] = {5.0f, 2.0f, 1.0f, 0.0f};
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_FLOAT_EQ(points[i].arc, arcs[i]) << i;
    }
    EXPECT_FLOAT_EQ(points[0].height, 1.2f);
    EXPECT_NEAR(points[2].height, 0.22f + 0.98f * (1.0f - std::pow(1.0f - 1.0f / 2.05f, 3.0f)),
                1e-5f);
    EXPECT_FLOAT_EQ(points[3].height, 0.22f);
}

TEST(PresentedProfile, LiveSampleTooNearOrTooFarEndsTheWallAtTheLastSegment) {
    const std::vector<NetSegment> segments = {wall({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 2.0f}, 0)};
    // A live sample 0.04 past the last segment adds no point, and one 7.0 past it is not bridged;
    // arc 0 then lies at z = 2.
    for (const float z : {2.04f, 9.0f}) {
        const auto points = presented_profile(segments, 0, live_at({0.0f, 0.0f, z}), 1.0f);
        ASSERT_EQ(points.size(), 2u) << z;
        EXPECT_EQ(points[1].sample.rear, (Vec3{0.0f, 0.0f, 2.0f})) << z;
        EXPECT_EQ(points[1].arc, 0.0f) << z;
    }
}

TEST(PresentedProfile, ZeroHeightScaleDrawsNothing) {
    const std::vector<NetSegment> segments = {wall({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 2.0f}, 0)};
    EXPECT_TRUE(presented_profile(segments, 0, live_at({0.0f, 0.0f, 3.0f}), 0.0f).empty());
    EXPECT_TRUE(presented_profile({}, 0, live_at({0.0f, 0.0f, 3.0f}), -1.0f).empty());
}

TEST(FreshSample, RearPointAndAxesOfThePose) {
    const RibbonSample level = fresh_sample({1.0f, 2.0f, 3.0f}, 0.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(level.rear, (Vec3{1.0f, 2.0f, 3.0f - 1.02f}));
    EXPECT_EQ(level.forward, (Vec3{0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(level.up, (Vec3{0.0f, 1.0f, 0.0f}));

    // Lean tilts the up axis like roll does, and travels with the sample.
    const RibbonSample leaning = fresh_sample({0.0f, 0.0f, 0.0f}, 0.0f, 0.0f, 0.1f, 0.2f);
    // Roll and lean count as one summed angle. In float 0.1 + 0.2 rounds to the same value as 0.3,
    // so exact equality can hold.
    const RibbonSample rolled = fresh_sample({0.0f, 0.0f, 0.0f}, 0.0f, 0.0f, 0.3f, 0.0f);
    EXPECT_EQ(leaning.up, rolled.up);
    EXPECT_GT(leaning.up.x, 0.0f);
    EXPECT_EQ(leaning.lean, 0.2f);
}

}  // namespace
