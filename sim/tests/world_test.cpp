/*
 * Checks the arena's two forms: the built-in flat course with one ramp, and an arena backed by a
 * height field, which then answers the surface queries instead. Sampled heights and normals are
 * compared with values worked out from the ramp's shape. The wall tests send moves through
 * obstructing_wall, which has to choose one contact among boundary walls, ramp sides and field
 * faces. A solid contact marks a crossing, an unsolid one pushes out a bike that is already
 * inside.
 */
#include "sim/world.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

using namespace sim;

namespace {

constexpr Vec3 up{0.0f, 1.0f, 0.0f};

// The tolerance is absolute and tight: near 100, neighbouring floats already lie about 7.6e-6
// apart, so a result there may be off by a single step at most.
void expect_vec(Vec3 got, Vec3 want) {
    EXPECT_NEAR(got.x, want.x, 1e-5f);
    EXPECT_NEAR(got.y, want.y, 1e-5f);
    EXPECT_NEAR(got.z, want.z, 1e-5f);
}

// A failed ASSERT_TRUE returns from this helper only, so the calling test goes on to its next
// check. The early return also keeps an empty optional from being dereferenced.
void expect_contact(const std::optional<WallContact>& c, Vec3 normal, Vec3 point, bool solid) {
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->owner);
    expect_vec(c->normal, normal);
    expect_vec(c->point, point);
    EXPECT_EQ(c->solid, solid);
}

// 10 × 10 cells of plain deck from −20 to 20.
HeightField small_deck() {
    // Ten cells span 40 units, so each is 4 wide: cell (5, 5) covers 0 to 4 on both axes, and
    // column 8 starts at x = 12.
    HeightField f;
    f.size = 10;
    f.origin = -20.0f;
    Cell plain;
    plain.deck = true;
    f.cells.assign(100, plain);
    return f;
}

TEST(ArenaSize, ParsesLowerCaseAndCapitalisedNamesOnly) {
    struct Case {
        std::string_view text;
        std::optional<ArenaSize> size;
    };
    // The match is on the whole text: no trimming, no abbreviations, no numbers, and a capital
    // only as the first letter.
    const Case cases[] = {
        {"auto", ArenaSize::automatic},
        {"Auto", ArenaSize::automatic},
        {"small", ArenaSize::small},
        {"Small", ArenaSize::small},
        {"medium", ArenaSize::medium},
        {"Medium", ArenaSize::medium},
        {"large", ArenaSize::large},
        {"Large", ArenaSize::large},
        {"huge", ArenaSize::huge},
        {"Huge", ArenaSize::huge},
        {"HUGE", std::nullopt},
        {" huge", std::nullopt},
        {"huge ", std::nullopt},
        {"hUge", std::nullopt},
        {"", std::nullopt},
        {"tiny", std::nullopt},
        {"med", std::nullopt},
        {"2", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(world::parse_arena_size(c.text), c.size) << '"' << c.text << '"';
    }
    EXPECT_EQ(static_cast<int>(ArenaSize::huge), 4);
}

TEST(FlatCourse, RampRisesHoldsKicksAndEndsInAFace) {
    const Arena arena;
    const Vec3 rise_normal = normalize_or_zero({0.0f, 1.0f, -3.4f / 22.0f});
    const Vec3 kick_normal = normalize_or_zero({0.0f, 1.0f, -1.2f / 6.0f});
    struct Case {
        float x, z, height;
        Vec3 normal;
    };
    // The ramp rises 3.4 over z 18 to 40, stays level to 54, then kicks up 1.2 more by 60. At z =
    // 29 that is 11 / 22 × 3.4 = 1.7, and at 57 it is 3.4 + 3 / 6 × 1.2 = 4.0. The edges x = ±14,
    // z = 18 and z = 60 still belong to the ramp.
    const Case cases[] = {
        {0.0f, 17.9f, 0.0f, up},
        {0.0f, 18.0f, 0.0f, rise_normal},
        {0.0f, 29.0f, 1.7f, rise_normal},
        {14.0f, 29.0f, 1.7f, rise_normal},
        {-14.0f, 29.0f, 1.7f, rise_normal},
        {14.01f, 29.0f, 0.0f, up},
        {0.0f, 40.0f, 3.4f, up},
        {0.0f, 53.9f, 3.4f, up},
        {0.0f, 57.0f, 4.0f, kick_normal},
        {0.0f, 60.0f, 4.6f, kick_normal},
        {0.0f, 60.01f, 0.0f, up},
        {50.0f, -50.0f, 0.0f, up},
    };
    for (const Case& c : cases) {
        const Surface s = arena.sample_course(c.x, c.z);
        EXPECT_NEAR(s.height, c.height, 1e-5f) << c.x << ", " << c.z;
        expect_vec(s.normal, c.normal);
    }
    // Every query falls back to the course without a field.
    EXPECT_FLOAT_EQ(arena.sample(0.0f, 29.0f).height, 1.7f);
    EXPECT_FLOAT_EQ(arena.sample_near(0.0f, 29.0f, 0.0f).height, 1.7f);
    EXPECT_FLOAT_EQ(arena.ride_surface(0.0f, 29.0f, 9.0f, 0.1f).height, 1.7f);
    EXPECT_FALSE(arena.sight_blocked({0.0f, -5.0f, 0.0f}, {0.0f, 5.0f, 30.0f}));
    EXPECT_FALSE(arena.overhead_underside(0.0f, 50.0f, 0.0f));

    Arena no_ramp;
    no_ramp.ramp_half_width = 0.0f;
    EXPECT_EQ(no_ramp.sample_course(0.0f, 29.0f), Surface{});
}

TEST(ArenaWalls, BoundaryCrossingsAndTolerance) {
    const Arena arena;
    struct Case {
        Vec3 from;
        float x1, z1;
        bool hit;
    };
    // The walls stand at ±100 and stop bikes below 8. The last case starts beyond a wall but above
    // its top, so it gets no push-out either.
    const Case cases[] = {
        {{90.0f, 0.0f, 0.0f}, 100.0f, 0.0f, false},     // ends on the plane
        {{90.0f, 0.0f, 0.0f}, 100.0009f, 0.0f, false},  // within the tolerance
        {{90.0f, 0.0f, 0.0f}, 100.01f, 0.0f, true},
        {{0.0f, 0.0f, -90.0f}, 0.0f, -100.01f, true},
        {{90.0f, 7.99f, 0.0f}, 110.0f, 0.0f, true},
        {{90.0f, 8.0f, 0.0f}, 110.0f, 0.0f, false},  // above the walls
        {{101.0f, 9.0f, 0.0f}, 102.0f, 0.0f, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(arena.obstructing_wall(c.from, c.x1, c.z1).has_value(), c.hit)
            << c.from.x << ", " << c.from.y << ", " << c.from.z << " → " << c.x1 << ", " << c.z1;
    }
    expect_contact(arena.obstructing_wall({96.0f, 1.0f, 0.0f}, 104.0f, 0.0f), {-1.0f, 0.0f, 0.0f},
                   {100.0f, 1.0f, 0.0f}, true);
    expect_contact(arena.obstructing_wall({-96.0f, 1.0f, 5.0f}, -104.0f, 5.0f), {1.0f, 0.0f, 0.0f},
                   {-100.0f, 1.0f, 5.0f}, true);
    expect_contact(arena.obstructing_wall({0.0f, 1.0f, -96.0f}, 0.0f, -104.0f), {0.0f, 0.0f, 1.0f},
                   {0.0f, 1.0f, -100.0f}, true);
}

TEST(ArenaWalls, CornerReportsTheWallCrossedFirstAndXOnATie) {
    // Both walls are crossed in one move and the smaller fraction wins. In the first case x takes
    // 5 / 10 and z takes 10 / 15, so the contact lies at z = 90 + 0.5 × 15 = 97.5.
    const Arena arena;
    // x crossed at t = 0.5, z at t = 2/3.
    expect_contact(arena.obstructing_wall({95.0f, 0.0f, 90.0f}, 105.0f, 105.0f),
                   {-1.0f, 0.0f, 0.0f}, {100.0f, 0.0f, 97.5f}, true);
    // z crossed at t = 3/8, x at t = 0.5.
    expect_contact(arena.obstructing_wall({95.0f, 0.0f, 97.0f}, 105.0f, 105.0f),
                   {0.0f, 0.0f, -1.0f}, {98.75f, 0.0f, 100.0f}, true);
    expect_contact(arena.obstructing_wall({95.0f, 0.0f, 95.0f}, 105.0f, 105.0f),
                   {-1.0f, 0.0f, 0.0f}, {100.0f, 0.0f, 100.0f}, true);
}

TEST(ArenaWalls, BikeBeyondAWallIsPushedOutFromWhereItIs) {
    const Arena arena;
    // A boundary push-out reports the bike's own position as its point, unlike the ramp's
    // push-outs, whose point lies on the ramp's side.
    expect_contact(arena.obstructing_wall({101.0f, 0.5f, 3.0f}, 101.5f, 3.0f), {-1.0f, 0.0f, 0.0f},
                   {101.0f, 0.5f, 3.0f}, false);
    // Moving back inside still starts outside: the push-out comes first.
    expect_contact(arena.obstructing_wall({0.0f, 0.5f, 100.5f}, 0.0f, 99.0f), {0.0f, 0.0f, -1.0f},
                   {0.0f, 0.5f, 100.5f}, false);
}

TEST(ArenaRamp, SidesStopBikesBelowTheTopButNotRidersOnIt) {
    const Arena arena;
    // At z = 30 the ramp stands 1.85 high.
    expect_contact(arena.obstructing_wall({16.0f, 0.0f, 30.0f}, 12.0f, 30.0f), {1.0f, 0.0f, 0.0f},
                   {14.0f, 0.0f, 30.0f}, true);
    expect_contact(arena.obstructing_wall({-16.0f, 0.0f, 30.0f}, -12.0f, 30.0f),
                   {-1.0f, 0.0f, 0.0f}, {-14.0f, 0.0f, 30.0f}, true);
    // Near the foot the side is low enough to climb.
    EXPECT_FALSE(arena.obstructing_wall({16.0f, 0.0f, 20.0f}, 12.0f, 20.0f));
    // Riding along the top, across its edge and back.
    EXPECT_FALSE(arena.obstructing_wall({13.0f, 3.4f, 45.0f}, 16.0f, 45.0f));
    EXPECT_FALSE(arena.obstructing_wall({13.9f, 3.4f, 45.0f}, 13.9f, 50.0f));
    // A bike a little below the top (within 0.6) still rides it; lower down it is inside the body.
    EXPECT_FALSE(arena.obstructing_wall({5.0f, 2.9f, 45.0f}, 5.0f, 46.0f));
    // The top is 3.4 here, so 2.9 is 0.5 below and rides, while 2.7 is 0.7 below and counts as
    // inside. The side at x = 14 is 9 away, nearer than the end at z = 60, which is 15 away.
    expect_contact(arena.obstructing_wall({5.0f, 2.7f, 45.0f}, 5.0f, 46.0f), {1.0f, 0.0f, 0.0f},
                   {14.0f, 2.7f, 45.0f}, false);
    // Up the rising start: no face there.
    EXPECT_FALSE(arena.obstructing_wall({0.0f, 0.0f, 10.0f}, 0.0f, 20.0f));
    // A flying bike far above crosses freely.
    EXPECT_FALSE(arena.obstructing_wall({16.0f, 6.0f, 30.0f}, 12.0f, 30.0f));
    Arena no_ramp;
    no_ramp.ramp_half_width = 0.0f;
    EXPECT_FALSE(no_ramp.obstructing_wall({16.0f, 0.0f, 30.0f}, 12.0f, 30.0f));
}

TEST(ArenaRamp, KickerEndIsFreeLeavingAndAFaceComingBack) {
    const Arena arena;
    // At z = 59 the kicker is 3.4 + 5 / 6 × 1.2 = 4.4 high, so this bike rides off its surface.
    EXPECT_FALSE(arena.obstructing_wall({0.0f, 4.4f, 59.0f}, 0.0f, 62.0f));
    expect_contact(arena.obstructing_wall({2.0f, 0.0f, 62.0f}, 2.0f, 58.0f), {0.0f, 0.0f, 1.0f},
                   {2.0f, 0.0f, 60.0f}, true);
    // Beside the ramp the end plane is no face.
    EXPECT_FALSE(arena.obstructing_wall({15.0f, 0.0f, 62.0f}, 15.0f, 58.0f));
}

TEST(ArenaRamp, BikeInsideTheBodyIsPushedOutOfTheNearestSide) {
    const Arena arena;
    struct Case {
        Vec3 from;
        Vec3 normal, point;
    };
    // At z = 59 the end is 1 away, and at z = 22 the foot is 4 away. There the ramp is 4 / 22 ×
    // 3.4 = 0.62 high, just over the 0.6 a bike may be below it. At z = 36 both sides are 14 away
    // and +x is taken.
    const Case cases[] = {
        {{13.5f, 0.0f, 50.0f}, {1.0f, 0.0f, 0.0f}, {14.0f, 0.0f, 50.0f}},
        {{-13.0f, 0.0f, 50.0f}, {-1.0f, 0.0f, 0.0f}, {-14.0f, 0.0f, 50.0f}},
        {{0.0f, 0.0f, 59.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 60.0f}},
        {{0.0f, 0.0f, 22.0f}, {0.0f, 0.0f, -1.0f}, {0.0f, 0.0f, 18.0f}},
        {{0.0f, 0.0f, 36.0f},
         {1.0f, 0.0f, 0.0f},
         {14.0f, 0.0f, 36.0f}},  // a tie: the first way out
    };
    for (const Case& c : cases) {
        expect_contact(arena.obstructing_wall(c.from, c.from.x, c.from.z + 0.5f), c.normal, c.point,
                       false);
    }
    // A boundary push-out found first keeps its place over the ramp's.
    Arena tight;
    // z = 50 now lies far beyond the boundary at 14.2, while x = 13.5 is still within it. The
    // ramp's side is only 0.5 away, yet the boundary contact stays.
    tight.extent = 14.2f;
    const std::optional<WallContact> c = tight.obstructing_wall({13.5f, 0.0f, 50.0f}, 13.5f, 50.5f);
    expect_contact(c, {0.0f, 0.0f, -1.0f}, {13.5f, 0.0f, 50.0f}, false);  // the +z wall's push-out
}

TEST(ArenaField, QueriesGoToTheFieldAndItsFacesBlock) {
    HeightField f = small_deck();
    f.cell(5, 5).viaduct_plate = true;
    f.cell(6, 5).tunnel_plate = true;
    f.cell(6, 5).deck = false;
    f.cell(8, 5).slope = Slope{field::axis_x, field::profile_linear, 4.0f, 4.0f};  // a block
    const Arena arena = Arena::with_field(f, 20.0f, 77);
    EXPECT_EQ(arena.seed, 77u);
    EXPECT_FLOAT_EQ(arena.ramp_half_width, 0.0f);
    EXPECT_FLOAT_EQ(arena.wall_height, 8.0f);

    const float z = 2.0f;  // row 5
    EXPECT_FLOAT_EQ(arena.sample(2.0f, z).height, 6.4f);
    // The height given picks the storey: 3.2 finds the deck under the plate, 6.0 the plate's top
    // at 6.4.
    EXPECT_FLOAT_EQ(arena.sample_near(2.0f, z, 3.2f).height, 3.2f);
    EXPECT_FLOAT_EQ(arena.sample_near(2.0f, z, 6.0f).height, 6.4f);
    EXPECT_FLOAT_EQ(arena.ride_surface(6.0f, z, 1.0f, 0.5f).height, 0.0f);
    EXPECT_FLOAT_EQ(*arena.overhead_underside(2.0f, z, 3.2f), 6.0f);
    EXPECT_TRUE(arena.sight_blocked({-10.0f, 3.0f, z}, {10.0f, 3.0f, z}));
    // Where the course would have its ramp the field answers.
    EXPECT_FLOAT_EQ(arena.sample(0.0f, 29.0f).height, 0.0f);  // outside the grid

    expect_contact(arena.obstructing_wall({9.0f, 3.2f, z}, 14.0f, z), {-1.0f, 0.0f, 0.0f},
                   {12.0f, 3.2f, z}, true);
    // A boundary wall crossed before the face wins.
    Arena walled = arena;
    walled.extent = 10.0f;
    // From x = 9 to 14, the wall at 10 is crossed at t = 0.2, before the block's face at 12 at t =
    // 0.6.
    expect_contact(walled.obstructing_wall({9.0f, 3.2f, z}, 14.0f, z), {-1.0f, 0.0f, 0.0f},
                   {10.0f, 3.2f, z}, true);
}

}  // namespace
