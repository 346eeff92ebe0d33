/*
 * Checks how bikes move, jump, fall and hit walls, by stepping them in fixed ticks and comparing
 * the state with hand-computed numbers. The motion tests build a bike and an arena, hold an input
 * through step_motion and read the result from the bike's motion and books. Most of the wall tests
 * skip the arena's detection and hand a made-up contact straight to apply_wall; the last one joins
 * both halves. Heading 0 points along +z and a quarter turn along +x, which many of the start
 * positions rely on. Bikes are built afresh in each test, so the tests share nothing but
 * constants.
 */
#include "sim/bike.hpp"

#include <gtest/gtest.h>

using namespace sim;

namespace {

// The expected values assume this tick: a rate of 12 m/s² appears in the tables as 0.2 m/s.
constexpr float dt = 1.0f / 60.0f;
// The defaults are under test too: limits such as 0.68 are written out as literals below, so
// retuning a default means updating those expectations.
const Tuning tuning{};

// Level ground at 0 inside walls at ±100, with no test ramp.
Arena flat_arena() {
    Arena arena;
    arena.ramp_half_width = 0.0f;
    return arena;
}

// The flat test course: its ramp rises from z = 18 to 3.4 m at z = 40, runs flat to 54 and
// kicks up to 4.6 m at 60.
Arena course() {
    return Arena{};
}

// A field of 4 m cells from −50 to 50: a deck for x < 2, nothing beyond.
Arena deck_with_hole() {
    HeightField field;
    field.size = 25;
    field.origin = -50.0f;
    field.cells.resize(25 * 25);
    for (std::uint32_t r = 0; r < 25; ++r) {
        for (std::uint32_t c = 0; c < 25; ++c) {
            // Columns 0 to 12 are deck. Thirteen cells of 4 m from −50 put the edge at x = 2.
            field.cells[c + r * 25].deck = c < 13;
        }
    }
    Arena arena;
    arena.field = field;
    arena.ramp_half_width = 0.0f;
    return arena;
}

// The speed is set afterwards because Bike::at starts a bike at 32 m/s.
Bike bike_at(Vec3 pos, float heading, float speed) {
    Bike b = Bike::at(0, pos, heading);
    b.motion.speed = speed;
    return b;
}

// Holds one input for the whole run. It doesn't stop when the bike dies, so callers check `alive`
// themselves.
void ride(Bike& b, const Arena& arena, int ticks, TickInput input = {}) {
    for (int i = 0; i < ticks; ++i) {
        bike::step_motion(b, input, tuning, arena, dt);
    }
}

TEST(BikeTest, AFreshBikeStartsAtItsSpawnWithOneRibbonSample) {
    const Bike b = Bike::at(4, {10, 0, -5}, 1.5707964f);
    EXPECT_EQ(b.id, 4u);
    EXPECT_EQ(b.books.spawn_pos, (Vec3{10, 0, -5}));
    EXPECT_EQ(b.books.last_ground, b.motion.pos);
    EXPECT_EQ(b.motion.speed, 32.0f);
    EXPECT_TRUE(b.books.alive);
    ASSERT_EQ(b.ribbon.samples().size(), 1u);
    EXPECT_EQ(b.ribbon.owner(), 4u);
    // Heading a quarter turn faces +x, so the rear sits 1.02 m behind the spawn, at x = 8.98.
    EXPECT_NEAR(b.ribbon.samples()[0].rear.x, 10.0f - 1.02f, 1e-5f);
    EXPECT_EQ(b.ribbon.head(), b.ribbon.samples()[0]);

    // Works on a copy, so that b remains the untouched reference for the respawned bike.
    Bike moved = b;
    moved.motion.pos = {0, 0, 0};
    moved.books.bounces = 9;
    moved.respawn();
    EXPECT_EQ(moved.motion.pos, b.motion.pos);
    EXPECT_EQ(moved.books.bounces, 0u);
}

TEST(BikeTest, TheInputPicksTheTargetSpeedAndItsRate) {
    struct Case {
        const char* name;
        TickInput input;
        float from;
        float after_one_tick;
    };
    // Per tick, boosting adds 0.2, braking takes 0.4 and coasting moves 0.1 toward 32. From 47.9 a
    // full boost step would reach 48.1, so the speed stops at the target of 48.
    const Case cases[] = {
        {"coasting at cruise speed", {}, 32.0f, 32.0f},
        {"boosting", {true, false, 0}, 32.0f, 32.2f},
        {"braking", {false, true, 0}, 32.0f, 31.6f},
        {"boost and brake coast toward cruise", {true, true, 0}, 40.0f, 39.9f},
        {"close enough to snap onto the target", {true, false, 0}, 47.9f, 48.0f},
        {"a slow bike coasts back up", {}, 10.0f, 10.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bike b = bike_at({0, 0, -50}, 0.0f, c.from);
        bike::step_motion(b, c.input, tuning, flat_arena(), dt);
        EXPECT_NEAR(b.motion.speed, c.after_one_tick, 1e-4f);
        // The bike moves by the speed it has after the update. Using the old speed while boosting
        // would be off by 0.0033 m, well outside the tolerance.
        EXPECT_NEAR(b.motion.pos.z, -50.0f + b.motion.speed * dt, 1e-4f);
    }
}

TEST(BikeTest, BrakingSettlesAtBrakeSpeedAndNeverStops) {
    Bike b = bike_at({0, 0, -90}, 0.0f, 32.0f);
    // Losing 17 m/s at 0.4 a tick takes 43 ticks; the rest of the run shows that the speed then
    // holds. Starting at −90 leaves room to stay clear of the far wall.
    ride(b, flat_arena(), 120, {false, true, 0});
    EXPECT_EQ(b.motion.speed, 15.0f);
    EXPECT_TRUE(b.books.alive);
}

TEST(BikeTest, SteeringTurnsRightAndLeansIntoTheTurn) {
    Bike b = bike_at({0, 0, 0}, 0.0f, 32.0f);
    // The oversized steer here and below counts as full lock.
    ride(b, flat_arena(), 30, {false, false, 5});
    EXPECT_LT(b.motion.heading, 0.0f);  // right lowers the heading
    EXPECT_GT(b.motion.steer, 0.0f);
    EXPECT_LT(b.motion.lean, 0.0f);
    // The steer approaches its target exponentially, covering about 5.5 % of the gap in the first
    // tick. Without clamping, an input of −100 would end far beyond this.
    const float steer_after_one = 1.0f - std::exp(-3.4f * dt);
    Bike one = bike_at({0, 0, 0}, 0.0f, 32.0f);
    ride(one, flat_arena(), 1, {false, false, -100});
    EXPECT_NEAR(one.motion.steer, -steer_after_one, 1e-6f);
}

TEST(BikeTest, TheWindDownRollsTheBikeToAStandstill) {
    Bike b = bike_at({0, 0, -90}, 0.0f, 30.0f);
    for (std::uint64_t left = 240; left > 0; --left) {
        // The test runs the countdown itself. Each step scales the speed by (left − 1) / left, so
        // 30 becomes 30 · 239 / 240 = 29.875, the loss stays even, and the last step multiplies by
        // zero. The held boost has no effect.
        b.books.finish = left;
        bike::step_motion(b, {true, false, 1}, tuning, flat_arena(), dt);
        if (left == 240) {
            EXPECT_FLOAT_EQ(b.motion.speed, 29.875f);
        }
    }
    EXPECT_EQ(b.motion.speed, 0.0f);
    b.books.finish = 0;
    const Vec3 stopped = b.motion.pos;
    // With the countdown spent, boost and steer don't set the standing bike moving again.
    ride(b, flat_arena(), 10, {true, false, 1});
    EXPECT_EQ(b.motion.speed, 0.0f);
    EXPECT_EQ(b.motion.pos, stopped);

    // Each count is converted to f32 by itself: just past 2^24 both round to the same value and
    // the step keeps the speed exactly.
    Bike long_wind = bike_at({0, 0, -90}, 0.0f, 30.0f);
    long_wind.books.finish = 16777217;
    bike::step_motion(long_wind, {}, tuning, flat_arena(), dt);
    EXPECT_EQ(long_wind.motion.speed, 30.0f);
}

TEST(BikeTest, ClimbingSlowsTheBikeAndCoastingRecoversCruiseSpeed) {
    // Up the course's ramp at cruise speed: gravity takes g · sin · cos of the pitch a tick.
    Bike b = bike_at({0, 0, 10}, 0.0f, 32.0f);
    // Thirty ticks at 32 m/s cover about 16 m, which puts the bike near z = 26, past the foot of
    // the ramp at 18.
    ride(b, course(), 30);  // onto the slope
    ASSERT_FALSE(b.motion.airborne);
    ASSERT_GT(b.motion.pitch, 0.1f);
    // Pitch and speed are saved before the tick because the expected change is worked out from the
    // state the tick starts with.
    const float pitch = b.motion.pitch;
    const float before = b.motion.speed;
    ride(b, course(), 1);
    // Coasting adds at most 0.1 m/s and never passes 32. The slope takes about 0.05 a tick, so the
    // climb settles about 0.05 below cruise speed.
    const float coast = std::min(6.0f * dt, 32.0f - before);
    EXPECT_NEAR(b.motion.speed, before + coast - 20.0f * std::sin(pitch) * std::cos(pitch) * dt,
                1e-4f);
    EXPECT_LT(b.motion.speed, 32.0f);
    // The ramp's straight line, 3.4 m over 22 m from z = 18, plus the suspension's current offset,
    // which is part of the height.
    EXPECT_NEAR(b.motion.pos.y, (b.motion.pos.z - 18.0f) / 22.0f * 3.4f + b.motion.susp_offset,
                1e-3f);

    while (b.motion.pos.z < 50.0f) {  // over the crest, which throws it briefly, and along the top
        ride(b, course(), 1);
    }
    // The top is at 3.4 m; the margin leaves room for a suspension compressed by up to 0.12 m.
    EXPECT_GT(b.motion.pos.y, 3.2f);
    EXPECT_GT(b.motion.speed, before);
}

TEST(BikeTest, AStepUpToTheClimbHeightIsRiddenAndAHigherOneIsAWall) {
    // Toward −x across the ramp's side at ground level, where the ramp's surface is just under
    // or just over the climb height above the bike's base.
    struct Case {
        const char* name;
        float ramp_surface;
        float suspension;
        bool climbs;
    };
    const Case cases[] = {
        {"a low edge is climbed", 0.40f, 0.0f, true},
        // Not high enough for the arena to call it a face, yet over 0.45 above the base.
        {"a high edge at the new point stops the bike", 0.48f, 0.06f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Inverts the ramp's line to find where its surface has the wanted height: 0.40 m lies at
        // z ≈ 20.59.
        const float z = 18.0f + c.ramp_surface / 3.4f * 22.0f;
        // Heading −x, one tick covers 0.53 m and carries the bike from x = 14.3 to about 13.77,
        // across the ramp's side.
        Bike b = bike_at({14.3f, c.suspension, z}, -1.5707964f, 32.0f);
        // The offset is already in pos.y, so the base is at 0. The 0.48 m edge is then above the
        // 0.45 limit, although it is just 0.42 above pos.y; measuring from pos.y would let the
        // bike climb.
        b.motion.susp_offset = c.suspension;
        bike::step_motion(b, {}, tuning, course(), dt);
        if (c.climbs) {
            EXPECT_TRUE(b.books.alive);
            EXPECT_NEAR(b.motion.pos.y, c.ramp_surface + b.motion.susp_offset, 1e-3f);
            EXPECT_LT(b.motion.pos.x, 14.0f);
        } else {
            // Head-on at 32 m/s: the step's contact, pointing back along the motion, kills.
            EXPECT_FALSE(b.books.alive);
            EXPECT_EQ(b.books.death_cause, death::impact);
            EXPECT_NEAR(b.books.push_normal.x, 1.0f, 1e-5f);
            EXPECT_NEAR(b.books.push_normal.z, 0.0f, 1e-5f);
        }
    }
}

TEST(BikeTest, TheKickerLaunchesABikeThatFliesStraightAndLandsOnItsSuspension) {
    // Starts on the flat top, between the climb and the kicker at z = 54, and faster than cruise.
    Bike b = bike_at({0, 3.4f, 45}, 0.0f, 40.0f);
    int ticks = 0;
    // The tick limits turn a missed launch or landing into a failed assertion instead of an
    // endless loop. Both loops draw on the same count.
    while (!b.motion.airborne && ticks < 200) {
        ride(b, course(), 1);
        ++ticks;
    }
    ASSERT_TRUE(b.motion.airborne);
    EXPECT_GT(b.motion.vy, 0.0f);
    const float heading = b.motion.heading;
    float vy_before = b.motion.vy;
    while (b.motion.airborne && ticks < 400) {
        // Landing clears vy, so the value from before each tick is kept; after the loop it belongs
        // to the landing tick.
        vy_before = b.motion.vy;
        ride(b, course(), 1, {false, false, 1});
        ++ticks;
        EXPECT_EQ(b.motion.heading, heading);  // no turning in the air
    }
    ASSERT_FALSE(b.motion.airborne);
    EXPECT_GT(b.motion.steer, 0.0f);  // but the steer follows the input
    EXPECT_LT(b.motion.lean, 0.0f);   // and the bike leans
    EXPECT_GT(b.motion.pos.z, 60.0f);
    EXPECT_EQ(b.motion.pos.y, 0.0f);
    EXPECT_EQ(b.motion.vy, 0.0f);
    EXPECT_EQ(b.motion.susp_offset, 0.0f);
    // The impact speed includes that tick's gravity, and 0.16 of it passes to the suspension. On
    // landing the offset itself is still zero and begins to move on the next tick.
    EXPECT_FLOAT_EQ(b.motion.susp_vel, (vy_before - 20.0f * dt) * 0.16f);
    EXPECT_EQ(b.books.last_ground, b.motion.pos);
    for (int i = 0; i < 30; ++i) {
        ride(b, course(), 1);
        EXPECT_GE(b.motion.susp_offset, -0.12f);
        EXPECT_LE(b.motion.susp_offset, 0.06f);
        // The ground here is at 0, so the height is the suspension offset alone.
        EXPECT_EQ(b.motion.pos.y, b.motion.susp_offset);
    }
}

TEST(BikeTest, AHardLandingCompressesTheSuspensionInProportion) {
    // From 0.1 m up, a fall of 10 m/s covers 0.167 m in a tick, enough to land at once.
    Bike b = bike_at({0, 0.1f, -50}, 0.0f, 32.0f);
    b.motion.airborne = true;
    // Gravity is applied before the landing, so adding one tick of it here leaves exactly −10 at
    // impact, and 0.16 of that is −1.6.
    b.motion.vy = -10.0f + 20.0f * dt;  // −10 m/s on the landing tick
    ride(b, flat_arena(), 1);
    ASSERT_FALSE(b.motion.airborne);
    EXPECT_FLOAT_EQ(b.motion.susp_vel, -1.6f);
}

TEST(BikeTest, ABikeThatFallsBelowTheArenaDies) {
    struct Case {
        const char* name;
        Vec3 pos;
        bool airborne;
        float vy;
    };
    // The first bike is already past the deck's edge at x = 2 and drops from −3.9 to about −4.006
    // in one tick, just below the limit. The second has to ride off the edge and fall the whole
    // way.
    const Case cases[] = {
        {"dropping while airborne", {8, -3.9f, 0}, true, -6.0f},
        {"riding off a deck into a hole", {-3, 3.2f, 0}, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bike b = bike_at(c.pos, 1.5707964f, 32.0f);
        b.motion.airborne = c.airborne;
        b.motion.vy = c.vy;
        int ticks = 0;
        while (b.books.alive && ticks < 300) {
            ride(b, deck_with_hole(), 1);
            ++ticks;
        }
        ASSERT_FALSE(b.books.alive);
        EXPECT_EQ(b.books.death_cause, death::fall);
        EXPECT_LT(b.motion.pos.y, -4.0f);
        EXPECT_EQ(b.motion.speed, 0.0f);
        EXPECT_LT(b.books.death_velocity.y, 0.0f);
        // The velocity at death is recorded before the speed is zeroed, so it keeps the forward
        // motion as well as the fall.
        EXPECT_NEAR(b.books.death_velocity.x, 32.0f, 0.5f);
        if (!c.airborne) {
            // last_ground stays at the final spot on the deck and doesn't follow the fall.
            EXPECT_LT(b.books.last_ground.x, 2.0f);
            EXPECT_EQ(b.books.last_ground.y, 3.2f);
        }
        const Bike dead = b;
        ride(b, deck_with_hole(), 5);
        EXPECT_EQ(b.motion.pos, dead.motion.pos);  // the dead are left alone
    }
}

TEST(BikeTest, AxesAndSurfaceAnglesFollowTheConventions) {
    const bike::Axes level = bike::bike_axes(0, 0, 0);
    EXPECT_EQ(level.forward, (Vec3{0, 0, 1}));
    EXPECT_EQ(level.up, (Vec3{0, 1, 0}));
    EXPECT_EQ(level.side, (Vec3{1, 0, 0}));

    const bike::Axes rolled = bike::bike_axes(0, 0, 0.3f);
    EXPECT_GT(rolled.up.x, 0.0f);  // a positive roll tilts up toward +side
    const bike::Axes east = bike::bike_axes(1.5707964f, 0, 0);
    EXPECT_NEAR(east.forward.x, 1.0f, 1e-6f);

    const bike::Angles flat = bike::angles_on_surface(0.7f, {0, 1, 0});
    EXPECT_EQ(flat.pitch, 0.0f);
    EXPECT_EQ(flat.roll, 0.0f);
    const float phi = 0.2f;
    // At heading 0 the side axis is +x, so a normal leaning toward +x is pure roll with no pitch.
    const bike::Angles side_slope =
        bike::angles_on_surface(0.0f, {std::sin(phi), std::cos(phi), 0.0f});
    EXPECT_NEAR(side_slope.roll, phi, 1e-5f);
    EXPECT_NEAR(side_slope.pitch, 0.0f, 1e-6f);
    // A normal leaning back toward −z means ground that rises ahead, which is a positive pitch.
    const bike::Angles uphill =
        bike::angles_on_surface(0.0f, {0.0f, std::cos(phi), -std::sin(phi)});
    EXPECT_NEAR(uphill.pitch, phi, 1e-5f);
}

TEST(BikeTest, TurnAndLeanRatesBlendWithSpeed) {
    struct Case {
        float speed;
        float yaw;
        float bank;
    };
    // Below 15 and above 48 m/s the rates are held at their end values. 31.5 is halfway between
    // the two and gives the mean of both ends.
    for (const Case c : {Case{0.0f, 2.35f, 0.95f}, Case{15.0f, 2.35f, 0.95f},
                         Case{31.5f, (2.35f + 1.435f) / 2, (0.95f + 0.3f) / 2},
                         Case{48.0f, 1.435f, 0.3f}, Case{90.0f, 1.435f, 0.3f}}) {
        SCOPED_TRACE(c.speed);
        EXPECT_NEAR(bike::yaw_rate_for_speed(c.speed, tuning), c.yaw, 1e-5f);
        EXPECT_NEAR(bike::bank_for_speed(c.speed, tuning), c.bank, 1e-5f);
        // The largest turn is the yaw rate held for 0.36 s, about 0.85 rad at low speed. The fatal
        // angle, in contrast, is the same at every speed tried.
        EXPECT_NEAR(bike::max_turn_angle(c.speed, tuning), 0.36f * c.yaw, 1e-5f);
        EXPECT_EQ(bike::fatal_angle(c.speed, tuning), 0.68f);
    }
}

// ---- Wall impacts: a wall facing −x at x = 10, met by bikes riding toward +x.

const WallContact wall_ahead{std::nullopt, {-1, 0, 0}, {10, 0, 0}, true};

TEST(ApplyWallTest, TheImpactAngleAndSpeedDecideBetweenDeathAndBounce) {
    struct Case {
        const char* name;
        float angle;  // off the wall's surface: the heading, for this wall
        float speed;
        bool dies;
        float speed_after;
        float strength;
    };
    // Death needs both an angle past 0.68 and a speed above 4; exactly 4 survives. A bounce keeps
    // 92 % of the speed, so 48 becomes 44.16, but never leaves less than 15: 3 m/s would give 2.76
    // and is raised. The strength is angle / 0.68 in the fast case and speed / 16 in the slow
    // head-on ones.
    const Case cases[] = {
        {"steep and fast", 0.7f, 48.0f, true, 0.0f, 0.0f},
        {"shallow enough", 0.6f, 48.0f, false, 44.16f, 0.6f / 0.68f},
        {"head-on but slow", 1.5707964f, 3.0f, false, 15.0f, 3.0f / 16.0f},
        {"head-on at exactly the fatal speed", 1.5707964f, 4.0f, false, 15.0f, 0.25f},
        {"grazing", 0.0f, 32.0f, false, 29.44f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bike b = bike_at({9.8f, 0, 0}, c.angle, c.speed);
        bike::apply_wall(b, wall_ahead, tuning, flat_arena());
        EXPECT_EQ(b.books.alive, !c.dies);
        EXPECT_NEAR(b.motion.pos.x, 9.6f, 1e-5f);  // pushed out 0.4 m, fatal or not
        if (c.dies) {
            EXPECT_EQ(b.books.death_cause, death::impact);
            EXPECT_EQ(b.books.push_normal, (Vec3{-1, 0, 0}));
            EXPECT_EQ(b.books.contact_point, wall_ahead.point);
            // Taken from the speed before death zeroes it. Headings are measured from +z, so the x
            // part is the sine.
            EXPECT_NEAR(b.books.death_velocity.x, c.speed * std::sin(c.angle), 1e-4f);
            EXPECT_EQ(b.books.bounces, 0u);
            EXPECT_EQ(b.motion.speed, 0.0f);
            // The checks below describe a bounce, which a fatal hit doesn't perform.
            continue;
        }
        EXPECT_NEAR(b.motion.speed, c.speed_after, 1e-4f);
        EXPECT_NEAR(b.motion.heading, -c.angle, 1e-6f);  // mirrored about the wall's normal
        EXPECT_NEAR(b.books.bounce_strength, c.strength, 1e-5f);
        EXPECT_EQ(b.books.bounces, 1u);
        EXPECT_EQ(b.books.contact_normal, wall_ahead.normal);
        EXPECT_EQ(b.books.hit_by, -1);  // walls have no owner
    }
}

TEST(ApplyWallTest, RibbonOwnersAreRecordedForTheCredit) {
    struct Case {
        std::uint32_t owner;
        float angle;
        std::int32_t pending_killer;
        std::int32_t hit_by;
    };
    // An angle of 1.2 is fatal and names the ribbon's owner as pending killer, even when that is
    // the rider; 0.3 bounces and names the owner in hit_by. The bike has id 0, so the last case is
    // a bounce off its own ribbon, which records nobody.
    for (const Case c : {Case{3, 1.2f, 3, -1}, Case{0, 1.2f, 0, -1}, Case{3, 0.3f, -1, 3},
                         Case{0, 0.3f, -1, -1}}) {
        SCOPED_TRACE(c.owner);
        Bike b = bike_at({9.8f, 0, 0}, c.angle, 40.0f);
        WallContact ribbon = wall_ahead;
        ribbon.owner = c.owner;
        bike::apply_wall(b, ribbon, tuning, flat_arena());
        EXPECT_EQ(b.books.pending_killer, c.pending_killer);
        EXPECT_EQ(b.books.hit_by, c.hit_by);
    }
}

TEST(ApplyWallTest, APushOutOnlyMovesAndReseatsTheBike) {
    // Inside the wall and heading back out of it (a steep heading into it would be fatal).
    Bike b = bike_at({10.3f, 0.2f, 0}, -1.0f, 40.0f);
    b.motion.pitch = 0.3f;
    WallContact inside = wall_ahead;
    // A contact that isn't solid skips the judgement of angle and speed: the bike is set 0.4 m
    // from the contact point along the normal, here from 10.3 to 9.9, and keeps its heading and
    // speed.
    inside.solid = false;
    inside.point = b.motion.pos;
    bike::apply_wall(b, inside, tuning, flat_arena());
    EXPECT_TRUE(b.books.alive);
    EXPECT_NEAR(b.motion.pos.x, 9.9f, 1e-5f);
    EXPECT_EQ(b.motion.heading, -1.0f);
    EXPECT_EQ(b.motion.speed, 40.0f);
    EXPECT_EQ(b.books.bounces, 0u);
    EXPECT_EQ(b.motion.pos.y, 0.0f);  // re-seated on the ground
    EXPECT_EQ(b.motion.pitch, 0.0f);
}

TEST(ApplyWallTest, AirborneBouncesStayInTheAirAndFarGroundIsNotReseated) {
    struct Case {
        const char* name;
        bool airborne;
        float y;
        float y_after;
        bool airborne_after;
    };
    // Re-seating puts a grounded bike back on ground 0.3 m below but not on ground 1 m below. In
    // that last case apply_wall leaves the height and the airborne flag as they were.
    const Case cases[] = {
        {"airborne", true, 2.0f, 2.0f, true},
        {"grounded, ground within reach", false, 0.3f, 0.0f, false},
        {"grounded, ground far below", false, 1.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bike b = bike_at({9.8f, c.y, 0}, 0.4f, 40.0f);
        b.motion.airborne = c.airborne;
        bike::apply_wall(b, wall_ahead, tuning, flat_arena());
        EXPECT_TRUE(b.books.alive);
        EXPECT_NEAR(b.motion.heading, -0.4f, 1e-6f);
        // The usual 92 % of 40, the same in the air as on the ground.
        EXPECT_NEAR(b.motion.speed, 36.8f, 1e-4f);
        EXPECT_EQ(b.motion.airborne, c.airborne_after);
        EXPECT_EQ(b.motion.pos.y, c.y_after);
    }
}

TEST(ApplyWallTest, ABoundaryWallBouncesARiderThatMeetsItAtAShallowAngle) {
    // Through step_motion: the arena reports the crossing and apply_wall judges it.
    Bike b = bike_at({99.9f, 0, 0}, 0.5f, 32.0f);
    bike::step_motion(b, {}, tuning, flat_arena(), dt);
    EXPECT_TRUE(b.books.alive);
    EXPECT_EQ(b.books.bounces, 1u);
    EXPECT_LT(b.motion.heading, 0.0f);
    EXPECT_LT(b.motion.pos.x, 100.0f);

    // The same start and speed at 1.2, past the fatal angle, so the angle alone changes the
    // outcome.
    Bike steep = bike_at({99.9f, 0, 0}, 1.2f, 32.0f);
    bike::step_motion(steep, {}, tuning, flat_arena(), dt);
    EXPECT_FALSE(steep.books.alive);
    EXPECT_EQ(steep.books.death_cause, death::impact);
}

}  // namespace
