/*
 * Tests collision at three levels, from bare geometry up to the outcome of a whole tick. At the
 * bottom, sweep_sphere_quad is compared with slow reference distances sampled along the same path,
 * and with times and normals worked out by hand. Above it, ribbon_contact chooses among walls by
 * time, owner, arc and normal. At the top, resolve takes bikes that already stand at the end of
 * their move, with `previous` holding where they started, and writes the outcome into their motion
 * and books.
 */
#include "sim/collide.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace sim;

namespace {

constexpr Vec3 up_y{0.0f, 1.0f, 0.0f};

// A wall of full height from a to b, standing at `arc` behind its ribbon's head.
RibbonSegment wall(Vec3 a, Vec3 b, float arc = 100.0f, float height = 1.2f) {
    // The default arc of 100 lies far beyond the stretch behind the head that an owner is forgiven
    // (4.5 passes, 4.6 does not), so tests that leave it alone get a wall that is solid for its
    // owner too.
    return {a, b, up_y, up_y, height, height, arc};
}

// ---- Brute-force reference for the swept sphere: distances, sampled densely along the sweep.

float distance_to_segment(Vec3 p, Vec3 a, Vec3 b) {
    const Vec3 ab = b - a;
    const float len_sq = length_squared(ab);
    // Clamping t keeps the nearest point between a and b. A segment without length takes t = 0,
    // which measures to a and avoids dividing by zero.
    const float t = len_sq > 0.0f ? std::clamp(dot(p - a, ab) / len_sq, 0.0f, 1.0f) : 0.0f;
    return length(p - (a + ab * t));
}

// Distance from p to a triangle, by projection onto its plane and, outside it, its edges.
float distance_to_triangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c) {
    // The normal is left unnormalized, so the projection divides by its squared length. A triangle
    // without area would divide by zero here; distance_to_quad leaves those out before calling.
    const Vec3 n = cross(b - a, c - a);
    const float n_sq = length_squared(n);
    const Vec3 projected = p - n * (dot(p - a, n) / n_sq);
    // The projected point is inside when it lies on the inner side of all three edges. The normal
    // comes from the same corner order, so the signs hold for either winding.
    const bool inside = dot(cross(b - a, projected - a), n) >= 0.0f &&
                        dot(cross(c - b, projected - b), n) >= 0.0f &&
                        dot(cross(a - c, projected - c), n) >= 0.0f;
    if (inside) {
        return std::fabs(dot(p - a, n)) / std::sqrt(n_sq);
    }
    return std::min(
        {distance_to_segment(p, a, b), distance_to_segment(p, b, c), distance_to_segment(p, c, a)});
}

// Distance to the quad's non-degenerate triangles (a degenerate one is no wall); infinity if
// both are degenerate.
float distance_to_quad(Vec3 p, const RibbonSegment& s) {
    // The quad is split along the diagonal from the bottom of the start to the top of the end.
    // When the two ends lean differently the four corners are not in one plane, and the choice of
    // diagonal then changes the surface being measured.
    const Vec3 a = s.start;
    const Vec3 b = s.end;
    const Vec3 bt = s.end + s.end_up * s.end_height;
    const Vec3 at = s.start + s.start_up * s.start_height;
    float best = INFINITY;
    // The cross product's length is twice the triangle's area. With a start height of 0, `at`
    // falls on `a`, so the second triangle drops out and this one remains.
    if (length(cross(b - a, bt - a)) >= 1e-8f) {
        best = std::min(best, distance_to_triangle(p, a, b, bt));
    }
    if (length(cross(bt - a, at - a)) >= 1e-8f) {
        best = std::min(best, distance_to_triangle(p, a, bt, at));
    }
    return best;
}

struct SweepCase {
    Vec3 start;
    Vec3 end;
    float radius;
    RibbonSegment segment;
};

// The ASSERTs in here only leave this function, so a failing case does not stop the caller's loop;
// the trace index tells which case failed.
void check_against_reference(const SweepCase& c, int index) {
    SCOPED_TRACE(index);
    constexpr int steps = 1000;
    constexpr float tolerance = 2e-3f;
    const auto hit = collide::sweep_sphere_quad(c.start, c.end, c.radius, c.segment);
    const auto at = [&](float t) { return c.start + (c.end - c.start) * t; };

    // Sampling can only overestimate the closest distance, so a correct miss cannot fail because
    // the steps are too coarse. A missed touch that goes less than the tolerance deep is let
    // through.
    float closest = INFINITY;
    for (int i = 0; i <= steps; ++i) {
        closest = std::min(closest, distance_to_quad(at(static_cast<float>(i) / steps), c.segment));
    }
    // For a wall with no area `closest` stays infinite, so a miss is the only answer that passes:
    // a reported hit would fail the distance comparison below.
    if (!hit) {
        EXPECT_GT(closest, c.radius - tolerance) << "a touch was missed";
        return;
    }
    ASSERT_GE(hit->t, 0.0f);
    ASSERT_LE(hit->t, 1.0f);
    EXPECT_NEAR(length(hit->normal), 1.0f, 1e-4f);
    const float at_hit = distance_to_quad(at(hit->t), c.segment);
    // A sphere that starts clear of the wall is exactly one radius away when it first touches. At
    // t = 0 it may already overlap, so its distance has only an upper limit.
    if (hit->t > 0.0f) {
        EXPECT_NEAR(at_hit, c.radius, tolerance) << "the reported time is no touch";
    } else {
        EXPECT_LE(at_hit, c.radius + tolerance);
    }
    // The last thousandth before the hit, one sampling step, is left out because the distance
    // there is already close to the radius. With t = 0 the loop does not run.
    for (int i = 0; static_cast<float>(i) / steps < hit->t - 1e-3f; ++i) {
        ASSERT_GT(distance_to_quad(at(static_cast<float>(i) / steps), c.segment),
                  c.radius - tolerance)
            << "an earlier touch was missed at t = " << static_cast<float>(i) / steps;
    }
}

TEST(SweepSphereQuadTest, AgreesWithABruteForceReference) {
    // The constant seed repeats the same cases on each run with one standard library. Another
    // library may turn the same random bits into different floats, so an exact hit count would not
    // carry over.
    std::mt19937 rng(20261218);
    std::uniform_real_distribution<float> coord(-3.0f, 3.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Heights run from -0.9 to 2.1, which covers paths below, through and above a wall standing
    // from 0 to 1.2.
    const auto point = [&] { return Vec3{coord(rng), coord(rng) * 0.5f + 0.6f, coord(rng)}; };
    int hits = 0;
    for (int i = 0; i < 600; ++i) {
        RibbonSegment s = wall(point(), point());
        s.start.y = s.end.y = 0.0f;
        // One draw picks the shape: 15% without length, 15% without height, 10% a single triangle,
        // 20% leaning with uneven heights, and the remaining 40% plain upright walls.
        const float kind = unit(rng);
        if (kind < 0.15f) {
            // Both ends share the same up vector and height, so the top corners coincide as well
            // and both triangles collapse.
            s.end = s.start;  // no length
        } else if (kind < 0.3f) {
            s.start_height = s.end_height = 0.0f;  // no height
        } else if (kind < 0.4f) {
            s.start_height = 0.0f;  // one triangle only
        } else if (kind < 0.6f) {
            // Each end gets its own lean, up to 0.9 sideways per axis for 1 up, so the quad is
            // usually twisted and its two triangles face different ways.
            s.start_up = normalize_or_zero(Vec3{coord(rng) * 0.3f, 1.0f, coord(rng) * 0.3f});
            s.end_up = normalize_or_zero(Vec3{coord(rng) * 0.3f, 1.0f, coord(rng) * 0.3f});
            s.start_height = 1.5f * unit(rng);
            s.end_height = 1.5f * unit(rng);
        }
        SweepCase c{point(), point(), 0.2f + unit(rng) * 0.6f, s};
        if (unit(rng) < 0.1f) {
            c.end = c.start;  // a resting sphere
        }
        check_against_reference(c, i);
        hits += collide::sweep_sphere_quad(c.start, c.end, c.radius, c.segment) ? 1 : 0;
    }
    // The cases must exercise both outcomes in earnest.
    EXPECT_GT(hits, 80);
    // Of 600 cases, more than 80 must hit and more than 80 must miss; otherwise one branch of the
    // reference comparison would hardly run.
    EXPECT_LT(hits, 520);
}

TEST(SweepSphereQuadTest, GrazingSweepsAreJudgedConsistently) {
    // Sweeps parallel to a wall in the plane x = 0, passing at distances around the radius,
    // and sweeps that just clip its top edge and its end.
    const RibbonSegment s = wall({0, 0, 0}, {0, 0, 4});
    int index = 0;
    // At gaps of 0.599, 0.6 and 0.601 the reference accepts a hit or a miss, since they lie within
    // its 2e-3 tolerance of the radius. What it demands there is that a reported hit has a
    // matching time and no earlier touch. Gaps of 0.5 and 0.7 have one right answer.
    for (const float gap : {0.5f, 0.599f, 0.6f, 0.601f, 0.7f}) {
        check_against_reference({{gap, 0.6f, -2}, {gap, 0.6f, 6}, 0.6f, s}, index++);
        check_against_reference({{-1, 1.2f + gap, 2}, {1, 1.2f + gap, 2}, 0.6f, s}, index++);
        check_against_reference({{-1, 0.6f, 4 + gap}, {1, 0.6f, 4 + gap}, 0.6f, s}, index++);
    }
    EXPECT_FALSE(collide::sweep_sphere_quad({0.7f, 0.6f, -2}, {0.7f, 0.6f, 6}, 0.6f, s));
    EXPECT_TRUE(collide::sweep_sphere_quad({0.5f, 0.6f, -2}, {0.5f, 0.6f, 6}, 0.6f, s));
}

TEST(SweepSphereQuadTest, FaceHitsReportTheTimeAndTheFacingNormal) {
    const RibbonSegment s = wall({0, 0, -5}, {0, 0, 5});
    struct Case {
        Vec3 start;
        Vec3 end;
        float t;
        Vec3 normal;
    };
    // The centre touches when it is 0.6 from the plane: from x = 2 to 0.6 is 1.4 of a 4 m path, so
    // t = 0.35. The normal points to the side the sphere came from. The resting sphere overlaps at
    // 0.3, giving t = 0.
    const Case cases[] = {
        {{2, 0.6f, 0}, {-2, 0.6f, 0}, 0.35f, {1, 0, 0}},
        {{-2, 0.6f, 0}, {2, 0.6f, 0}, 0.35f, {-1, 0, 0}},
        {{0.3f, 0.6f, 0}, {0.3f, 0.6f, 0}, 0.0f, {1, 0, 0}},  // resting against it
    };
    for (const Case& c : cases) {
        const auto hit = collide::sweep_sphere_quad(c.start, c.end, 0.6f, s);
        ASSERT_TRUE(hit.has_value());
        EXPECT_NEAR(hit->t, c.t, 1e-5f);
        EXPECT_NEAR(hit->normal.x, c.normal.x, 1e-5f);
        EXPECT_NEAR(hit->normal.z, c.normal.z, 1e-5f);
    }
}

// ---- Contacts over ribbons.

TEST(RibbonContactTest, JudgesSegmentsByOwnerTimeAndNormal) {
    // The farther wall is listed first, so an answer that followed list order instead of time
    // would name owner 3.
    const std::vector<collide::OwnedSegments> ribbons = {
        {3, {wall({5, 0, -5}, {5, 0, 5})}},
        {4, {wall({3, 0, -5}, {3, 0, 5})}},
    };
    // The base-point sweep along +x meets owner 4's wall (x = 3) before owner 3's (x = 5).
    const auto hit = collide::ribbon_contact(0, {0, 0, 0}, {10, 0, 0}, ribbons);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->owner, 4u);
    EXPECT_TRUE(hit->solid);
    EXPECT_EQ(hit->normal, (Vec3{-1, 0, 0}));
    // The point is the sphere's centre at the contact, not the spot touched on the wall: x is 3
    // less the radius 0.6, and y is the base point lifted by 0.65.
    EXPECT_NEAR(hit->point.x, 2.4f, 1e-4f);
    EXPECT_NEAR(hit->point.y, 0.65f, 1e-6f);

    // Ending at x = 2 leaves the centre 0.4 short of the 2.4 where it would touch.
    EXPECT_FALSE(collide::ribbon_contact(0, {0, 0, 0}, {2, 0, 0}, ribbons).has_value());
}

TEST(RibbonContactTest, OwnFreshTrailIsForgivenButOlderWallIsNot) {
    struct Case {
        std::uint32_t mover;
        float arc;
        bool hit;
    };
    // Forgiveness depends on owner and arc together. Mover 1 passes its own wall up to arc 4.5,
    // while mover 2 hits that wall even at arc 0.
    for (const Case c :
         {Case{1, 4.5f, false}, Case{1, 4.6f, true}, Case{2, 0.0f, true}, Case{1, 0.0f, false}}) {
        SCOPED_TRACE(c.arc);
        const std::vector<collide::OwnedSegments> ribbons = {
            {1, {wall({2, 0, -5}, {2, 0, 5}, c.arc)}}};
        EXPECT_EQ(collide::ribbon_contact(c.mover, {0, 0, 0}, {4, 0, 0}, ribbons).has_value(),
                  c.hit);
    }
}

TEST(RibbonContactTest, PassingOverTheTopAndHeightlessWallsAreNoContact) {
    // The sphere's bottom grazes the wall's top edge from above: a vertical normal.
    const std::vector<collide::OwnedSegments> low = {{1, {wall({0, 0, -5}, {0, 0, 5})}}};
    // The centre rides at 1.15 + 0.65 = 1.8, so its lowest point is at 1.2, the wall's top. One
    // line further down, a base height of 0 puts the centre at 0.65 and it meets the face.
    EXPECT_FALSE(collide::ribbon_contact(0, {-3, 1.15f, 0}, {3, 1.15f, 0}, low).has_value());
    EXPECT_TRUE(collide::ribbon_contact(0, {-3, 0.0f, 0}, {3, 0.0f, 0}, low).has_value());

    // The line lies at 0.65, right in the path of the sphere's centre, so only its lack of height
    // can explain the missing contact.
    const std::vector<collide::OwnedSegments> flat = {
        {1, {wall({0, 0.65f, -5}, {0, 0.65f, 5}, 100.0f, 0.0f)}}};
    EXPECT_FALSE(collide::ribbon_contact(0, {-3, 0, 0}, {3, 0, 0}, flat).has_value());
}

TEST(RibbonContactTest, ARestingBikeTouchingAWallHasAContactAtTheStart) {
    const std::vector<collide::OwnedSegments> ribbons = {{5, {wall({0, 0, -5}, {0, 0, 5})}}};
    // Start and end are equal, so there is no direction of travel to judge by. The overlap alone
    // (0.5 against a radius of 0.6) makes the contact, and the reported point is the lifted start,
    // not moved out of the wall.
    const auto hit = collide::ribbon_contact(0, {0.5f, 0, 1}, {0.5f, 0, 1}, ribbons);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->point, (Vec3{0.5f, 0.65f, 1}));
    EXPECT_NEAR(hit->normal.x, 1.0f, 1e-6f);
    EXPECT_EQ(hit->normal.y, 0.0f);
    EXPECT_NEAR(hit->normal.z, 0.0f, 1e-5f);
}

// ---- Resolution of a tick: ribbons, then bike pairs.

const Tuning tuning{};

Arena open_arena() {
    Arena arena;
    // An extent of 500 keeps the wall layers, parked at (400, 400), inside the arena.
    arena.ramp_half_width = 0.0f;
    arena.extent = 500.0f;
    return arena;
}

// A bike whose ribbon is a straight wall from `from` to `to` (samples every 0.5 m), standing
// far away from everything.
Bike wall_layer(std::uint32_t id, Vec3 from, Vec3 to) {
    Bike b = Bike::at(id, {400, 0, 400}, 0.0f);
    const Vec3 dir = normalize_or_zero(to - from);
    b.ribbon = Ribbon(id, RibbonSample{from, dir, up_y, 0.0f});
    // The count is rounded down, so the ribbon reaches `to` only when the length is a multiple of
    // 0.5: 20 m gives 40 steps after the first sample. The last sample is the head, from which arc
    // is counted backwards.
    const int steps = static_cast<int>(length(to - from) / 0.5f);
    for (int i = 1; i <= steps; ++i) {
        b.ribbon.track(from + dir * (0.5f * static_cast<float>(i)), dir, up_y, 0.0f);
    }
    return b;
}

// `pos` is where the bike stands after its move; the start of the move goes into `previous` at the
// same index.
Bike rider(std::uint32_t id, Vec3 pos, float heading, float speed) {
    Bike b = Bike::at(id, pos, heading);
    b.motion.speed = speed;
    return b;
}

TEST(ResolveTest, EachBikeHitsTheRibbonItReachesFirst) {
    // Bikes 0 and 1 ride toward +x; walls of bikes 2 (x = 3) and 3 (x = 5) stand across both
    // paths, but bike 1 starts past wall 2.
    std::vector<Bike> bikes = {
        rider(0, {2.5f, 0, 0}, 1.5707964f, 30),
        rider(1, {4.5f, 0, 0}, 1.5707964f, 30),
        wall_layer(2, {3, 0, -10}, {3, 0, 10}),
        wall_layer(3, {5, 0, -10}, {5, 0, 10}),
    };
    // Bike 0 touches wall 2 at x = 2.4 and bike 1 touches wall 3 at x = 4.4, both within their
    // moves. Starting at 3.7, bike 1 is 0.7 past wall 2, more than the radius, so it does not
    // touch that one. The parked layers have no entry here.
    const std::vector<Vec3> previous = {{1.5f, 0, 0}, {3.7f, 0, 0}};
    collide::resolve(bikes, previous, tuning, open_arena());
    // Head-on hits are fatal; the ribbon's owner is recorded for the kill credit.
    EXPECT_FALSE(bikes[0].books.alive);
    EXPECT_EQ(bikes[0].books.pending_killer, 2);
    EXPECT_EQ(bikes[0].books.death_cause, death::impact);
    EXPECT_FALSE(bikes[1].books.alive);
    EXPECT_EQ(bikes[1].books.pending_killer, 3);
    // The contact is at 3.0 - 0.6 = 2.4, and the bike is then set a further 0.4 back from the
    // wall.
    EXPECT_NEAR(bikes[0].motion.pos.x, 3.0f - 0.6f - 0.4f, 1e-3f);
}

TEST(ResolveTest, AShallowRibbonHitBouncesAndNamesTheOwner) {
    // Along +x, 0.3 rad into a wall at z = 0.5, which the sphere reaches within this move.
    const float heading = 1.5707964f - 0.3f;
    std::vector<Bike> bikes = {
        rider(0, {0, 0, 0}, heading, 30),
        wall_layer(1, {-10, 0, 0.5f}, {10, 0, 0.5f}),
    };
    // The move starts 0.5 m back along the heading, at z = -0.148, and ends at z = 0. The sphere
    // touches once z reaches 0.5 - 0.6 = -0.1, about a third of the way.
    const std::vector<Vec3> previous = {Vec3{0, 0, 0} - 0.5f * math::heading(heading)};
    collide::resolve(bikes, previous, tuning, open_arena());
    ASSERT_TRUE(bikes[0].books.alive);
    EXPECT_EQ(bikes[0].books.hit_by, 1);
    EXPECT_EQ(bikes[0].books.bounces, 1u);
    EXPECT_EQ(bikes[0].books.contact_normal, (Vec3{0, 0, -1}));
    // The bounce leaves 92% of the speed: 30 * 0.92 = 27.6.
    EXPECT_FLOAT_EQ(bikes[0].motion.speed, 27.6f);
}

TEST(ResolveTest, OwnFreshTrailIsForgivenButItsOlderWallKills) {
    // Bike 0 laid a wall along +z from z = 0 to 20 (its head at 20) and now crosses it.
    struct Case {
        const char* name;
        float crossing_z;
        bool dies;
    };
    for (const Case c :
         {Case{"just behind the head", 18.0f, false}, Case{"well behind the head", 8.0f, true}}) {
        SCOPED_TRACE(c.name);
        Bike b = wall_layer(0, {0, 0, 0}, {0, 0, 20});
        // The body is moved here only after the ribbon has been laid, so the wall stays as built
        // with its head at z = 20. Crossing at z = 18 is about 2 m behind the head, within the
        // forgiven 4.5; crossing at z = 8 is about 12 m behind.
        b.motion.pos = {-0.5f, 0, c.crossing_z};
        b.motion.heading = 1.5707964f;
        b.motion.speed = 30.0f;
        std::vector<Bike> bikes = {b};
        const std::vector<Vec3> previous = {{-1.5f, 0, c.crossing_z}};
        collide::resolve(bikes, previous, tuning, open_arena());
        EXPECT_EQ(!bikes[0].books.alive, c.dies);
        if (c.dies) {
            EXPECT_EQ(bikes[0].books.pending_killer, 0);  // its own: nobody gets the credit
        }
    }
}

TEST(ResolveTest, BikePairsArePushedApartOrBothDestroyed) {
    // The from positions go into `previous` and the to positions into the bikes. Heading and speed
    // are given separately from the path, so they must be kept in step by hand: at 60 ticks a
    // second, speed 30 covers 0.5 m and speed 3 covers 0.05 m.
    struct Case {
        const char* name;
        Vec3 a_from, a_to;
        float a_heading, a_speed;
        Vec3 b_from, b_to;
        float b_heading, b_speed;
        bool a_alive, b_alive;
        std::uint8_t a_cause, b_cause;
    };
    const float pi = 3.14159265f;
    const Case cases[] = {
        {"head-on at speed: both destroyed",
         {0, 0, -1},
         {0, 0, -0.5f},
         0,
         30,
         {0, 0, 1},
         {0, 0, 0.5f},
         pi,
         30,
         false,
         false,
         death::collision,
         death::collision},
        // Pushed apart; each bike points straight into the push and takes it as a wall: the
        // fast one dies of the impact, the slow one bounces.
        {"head-on with one slow bike",
         {0, 0, -1},
         {0, 0, -0.5f},
         0,
         30,
         {0, 0, 0.55f},
         {0, 0, 0.5f},
         pi,
         3,
         false,
         true,
         death::impact,
         death::none},
        {"nearly parallel",
         {0, 0, 0},
         {0, 0, 0.5f},
         0,
         30,
         {1, 0, 0},
         {1, 0, 0.5f},
         0.3f,
         30,
         true,
         true,
         death::none,
         death::none},
        {"too far apart",
         {0, 0, 0},
         {0, 0, 0.5f},
         0,
         30,
         {1.3f, 0, 0},
         {1.3f, 0, 0.5f},
         pi,
         30,
         true,
         true,
         death::none,
         death::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bike> bikes = {rider(0, c.a_to, c.a_heading, c.a_speed),
                                   rider(1, c.b_to, c.b_heading, c.b_speed)};
        const std::vector<Vec3> previous = {c.a_from, c.b_from};
        collide::resolve(bikes, previous, tuning, open_arena());
        EXPECT_EQ(bikes[0].books.alive, c.a_alive);
        EXPECT_EQ(bikes[1].books.alive, c.b_alive);
        EXPECT_EQ(bikes[0].books.death_cause, c.a_cause);
        EXPECT_EQ(bikes[1].books.death_cause, c.b_cause);
    }
}

TEST(ResolveTest, AFatalCollisionStopsBothWhereTheyMet) {
    std::vector<Bike> bikes = {rider(0, {0, 0, -0.5f}, 0, 30),
                               rider(1, {0, 0, 0.5f}, 3.14159265f, 30)};
    const std::vector<Vec3> previous = {{0, 0, -1}, {0, 0, 1}};
    collide::resolve(bikes, previous, tuning, open_arena());
    // The gap shrinks from 2 m to 1 m during the tick, so the pair is closest at the end of the
    // move and stays there. Each push normal points away from the other bike.
    EXPECT_EQ(bikes[0].motion.pos, (Vec3{0, 0, -0.5f}));
    EXPECT_EQ(bikes[0].books.push_normal, (Vec3{0, 0, -1}));
    EXPECT_EQ(bikes[1].books.push_normal, (Vec3{0, 0, 1}));
    EXPECT_EQ(bikes[0].books.contact_point, bikes[0].motion.pos);
    // The velocity from before the crash is kept here, although the speed itself is set to 0.
    EXPECT_NEAR(bikes[0].books.death_velocity.z, 30.0f, 1e-4f);
    EXPECT_EQ(bikes[0].motion.speed, 0.0f);
    EXPECT_EQ(bikes[0].books.pending_killer, -1);  // the match step's credit rules decide
}

TEST(ResolveTest, APushApartSpreadsThePairAboutTheirMidpoint) {
    // Side by side, nearly parallel: no wall contact for either, just 1.6 m between them.
    std::vector<Bike> bikes = {rider(0, {0, 0.3f, 0.5f}, 0.0f, 30),
                               rider(1, {1, 0.1f, 0.5f}, 0.3f, 30)};
    // Both bikes make the same move, so the gap is the same throughout and the earliest moment
    // counts. Their midpoint is x = 0.5, and each ends 0.8 from it.
    collide::resolve(bikes, std::vector<Vec3>{{0, 0.3f, 0}, {1, 0.1f, 0}}, tuning, open_arena());
    EXPECT_NEAR(bikes[0].motion.pos.x, 0.5f - 0.8f, 1e-5f);
    EXPECT_NEAR(bikes[1].motion.pos.x, 0.5f + 0.8f, 1e-5f);
    EXPECT_EQ(bikes[0].motion.pos.y, 0.3f);  // each keeps its own height
    EXPECT_EQ(bikes[1].motion.pos.y, 0.1f);
    EXPECT_EQ(bikes[0].motion.pos.z, 0.0f);  // where they were closest: at the start of the tick
    // The push runs along x: bike 0 rides at right angles to it and bike 1 already heads slightly
    // away, so neither takes it as a wall.
    EXPECT_EQ(bikes[0].books.bounces + bikes[1].books.bounces, 0u);
}

TEST(ResolveTest, BikesOnTopOfEachOtherSplitAlongTheFirstRidersLeft) {
    const float h = 0.5f;
    std::vector<Bike> bikes = {rider(0, {5, 0, 5}, h, 30), rider(1, {5, 0, 5}, h, 30)};
    collide::resolve(bikes, std::vector<Vec3>{}, tuning, open_arena());
    // Equal positions give no direction to push along, so the first bike's heading supplies one.
    // With h = 0.5 left is about (0.878, 0, -0.479), which puts bike 0 near (4.298, 5.384) and
    // bike 1 opposite it.
    const Vec3 left{std::cos(h), 0, -std::sin(h)};
    EXPECT_NEAR(bikes[0].motion.pos.x, 5 - 0.8f * left.x, 1e-5f);
    EXPECT_NEAR(bikes[0].motion.pos.z, 5 - 0.8f * left.z, 1e-5f);
    EXPECT_NEAR(bikes[1].motion.pos.x, 5 + 0.8f * left.x, 1e-5f);
    EXPECT_NEAR(bikes[1].motion.pos.z, 5 + 0.8f * left.z, 1e-5f);
    EXPECT_TRUE(bikes[0].books.alive && bikes[1].books.alive);
    EXPECT_EQ(bikes[0].books.bounces + bikes[1].books.bounces, 0u);
}

TEST(ResolveTest, DeadBikesTakeNoPart) {
    std::vector<Bike> bikes = {rider(0, {0, 0, -0.5f}, 0, 30),
                               rider(1, {0, 0, 0.5f}, 3.14159265f, 30)};
    // This is the same head-on pair that destroys both riders when alive, so bike 0 surviving
    // shows that the dead bike was left out. Its position and its first cause of death must also
    // stay as they were.
    bike::destroy_bike(bikes[1], death::fall);
    const Vec3 where = bikes[1].motion.pos;
    collide::resolve(bikes, std::vector<Vec3>{{0, 0, -1}, {0, 0, 1}}, tuning, open_arena());
    EXPECT_TRUE(bikes[0].books.alive);
    EXPECT_EQ(bikes[1].motion.pos, where);
    EXPECT_EQ(bikes[1].books.death_cause, death::fall);
}

}  // namespace
