/*
 * Checks the plane tests against one wall through the origin, where a point's signed distance is
 * simply its x. The crossing cases run through a table that compares the fraction, the contact's
 * flags and its point. The last test covers the angle between a heading and a wall.
 */
#include "sim/walls.hpp"

#include <gtest/gtest.h>

using namespace sim;

namespace {

// A wall through the origin facing +x: the front is x > 0.
const WallPlane wall{{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};

struct CrossCase {
    const char* name;
    Vec3 from;
    Vec3 to;
    bool hit;
    float t;
    bool solid;
};

TEST(WallsTest, CrossInfiniteJudgesEveryKindOfMove) {
    // An end at -0.001 equals the tolerance and still counts as in front, while a start at -0.002
    // is behind and gives an unsolid push-out at t = 0, wherever the move goes. A start at -0.0005
    // counts as in front, so moving on to -1 is a solid hit at once.
    const CrossCase cases[] = {
        {"crossing halfway", {1, 0, 0}, {-1, 0, 0}, true, 0.5f, true},
        {"ends exactly on the plane", {1, 0, 0}, {0, 0, 0}, false, 0, false},
        {"ends within the tolerance", {1, 0, 0}, {-0.001f, 0, 0}, false, 0, false},
        {"starts behind the plane", {-0.002f, 0, 0}, {1, 0, 0}, true, 0, false},
        {"starts within the tolerance", {-0.0005f, 0, 0}, {-1, 0, 0}, true, 0, true},
        {"moves along the front", {1, 0, 0}, {1, 0, 5}, false, 0, false},
        {"above the wall's top", {1, 8, 0}, {-1, 8, 0}, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto hit = walls::cross_infinite(c.from, c.to, wall, 8.0f);
        ASSERT_EQ(hit.has_value(), c.hit);
        if (!hit) {
            continue;
        }
        EXPECT_FLOAT_EQ(hit->t, c.t);
        EXPECT_EQ(hit->contact.solid, c.solid);
        EXPECT_FALSE(hit->contact.owner.has_value());
        EXPECT_EQ(hit->contact.normal, wall.normal);
        const Vec3 expected_point = c.from + hit->t * (c.to - c.from);
        EXPECT_FLOAT_EQ(hit->contact.point.x, expected_point.x);
    }
}

TEST(WallsTest, EnteringOnlyReportsMovesFromTheFront) {
    const auto in = walls::entering({2, 1, 3}, {-2, 1, 3}, wall);
    ASSERT_TRUE(in.has_value());
    EXPECT_FLOAT_EQ(in->t, 0.5f);
    EXPECT_EQ(in->point, (Vec3{0, 1, 3}));

    EXPECT_FALSE(walls::entering({-1, 0, 0}, {-2, 0, 0}, wall).has_value());
    EXPECT_FALSE(walls::entering({-1, 0, 0}, {2, 0, 0}, wall).has_value());
    EXPECT_FALSE(walls::entering({1, 0, 0}, {0, 0, 0}, wall).has_value());
}

TEST(WallsTest, ImpactAngleRunsFromGrazingToHeadOn) {
    const Vec3 normal{-1, 0, 0};  // a wall facing a bike that rides toward +x
    struct Case {
        Vec3 forward;
        float angle;
    };
    const float diagonal = 0.70710678f;
    // The angle is the arcsine of -dot(forward, normal): 0.7071 gives π/4, and riding away gives
    // -1, which is clamped to 0.
    for (const Case c : {Case{{1, 0, 0}, 1.5707964f}, Case{{0, 0, 1}, 0.0f}, Case{{-1, 0, 0}, 0.0f},
                         Case{{diagonal, 0, diagonal}, 0.7853982f}}) {
        EXPECT_NEAR(walls::impact_angle(c.forward, normal), c.angle, 1e-6f);
    }
}

}  // namespace
