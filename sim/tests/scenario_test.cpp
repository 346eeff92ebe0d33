/*
 * Builds the prepared scenes and runs them with empty input, checking first the exact starting
 * state and then the event each run should produce: a survived bounce, a fatal impact with
 * respawn, or a take-off. Starting positions and speeds are compared without tolerance, and whole
 * simulations through state_bits. The stepping loops are bounded by ticks or steps, so a scene
 * that misses its event fails an expectation instead of hanging.
 */
#include "sim/scenario.hpp"

#include <gtest/gtest.h>

#include "sim/showcase.hpp"

using namespace sim;

namespace {

TEST(ScenarioSim, KindsAndTheBounceFallback) {
    const Sim bounce = scenario::scenario_sim(scenario::bounce);
    // Kinds 7 and 255 match no scene of their own and must yield the bounce scene, not an error.
    EXPECT_EQ(state_bits(scenario::scenario_sim(7)), state_bits(bounce));
    EXPECT_EQ(state_bits(scenario::scenario_sim(255)), state_bits(bounce));
    ASSERT_EQ(bounce.bikes.size(), 1u);
    EXPECT_EQ(bounce.bikes[0].motion.pos, (Vec3{0.0f, 0.0f, 84.0f}));
    EXPECT_EQ(bounce.bikes[0].motion.heading, 0.95f);
    EXPECT_EQ(bounce.bikes[0].motion.speed, 15.0f);

    const Sim head_on = scenario::scenario_sim(scenario::head_on);
    ASSERT_EQ(head_on.bikes.size(), 1u);
    EXPECT_EQ(head_on.bikes[0].motion.pos, (Vec3{0.0f, 0.0f, 72.0f}));
    EXPECT_EQ(head_on.bikes[0].motion.speed, 48.0f);
    EXPECT_EQ(state_bits(head_on), state_bits(scenario::approach_wall(true)));

    const Sim ramp = scenario::scenario_sim(scenario::ramp_jump);
    ASSERT_EQ(ramp.bikes.size(), 1u);
    EXPECT_EQ(ramp.bikes[0].motion.pos, Vec3{});
    EXPECT_EQ(ramp.bikes[0].motion.speed, 32.0f);

    EXPECT_EQ(state_bits(scenario::scenario_sim(scenario::ribbons)),
              state_bits(showcase::ribbon_crash_sim()));
    for (const Sim& s : {bounce, head_on, ramp}) {
        EXPECT_FALSE(s.elimination);
    }
}

TEST(ScenarioSim, BounceSceneSurvivesItsFirstWallContact) {
    Sim sim = scenario::scenario_sim(scenario::bounce);
    // If no wall is hit within 600 ticks the loop ends with bounces still 0, and the check after
    // it fails.
    while (sim.bikes[0].books.bounces == 0 && sim.tick < 600) {
        sim.step({});
        ASSERT_TRUE(sim.bikes[0].books.alive) << "tick " << sim.tick;
    }
    EXPECT_EQ(sim.bikes[0].books.bounces, 1u);
}

TEST(ScenarioSim, HeadOnSceneDiesAndRespawnsAtItsStart) {
    Sim sim = scenario::scenario_sim(scenario::head_on);
    while (sim.bikes[0].books.alive && sim.tick < 600) {
        sim.step({});
    }
    ASSERT_FALSE(sim.bikes[0].books.alive);
    EXPECT_EQ(sim.bikes[0].books.death_cause, death::impact);
    const std::uint64_t died = *sim.bikes[0].books.died_at;
    while (sim.tick < died + 180) {
        sim.step({});
        ASSERT_FALSE(sim.bikes[0].books.alive);
    }
    // The bike is still dead when the tick reads died + 180; the step taken from there is the one
    // that revives it.
    sim.step({});
    EXPECT_TRUE(sim.bikes[0].books.alive);
    EXPECT_EQ(sim.bikes[0].books.spawn_pos, (Vec3{0.0f, 0.0f, 72.0f}));
    EXPECT_EQ(sim.bikes[0].motion.heading, 0.0f);
}

TEST(ScenarioSim, RampJumpTakesOff) {
    Sim sim = scenario::scenario_sim(scenario::ramp_jump);
    bool flew = false;
    // Stops at the first airborne tick, so the alive check below covers the take-off and not the
    // landing.
    for (int i = 0; i < 240 && !flew; ++i) {
        sim.step({});
        flew = sim.bikes[0].motion.airborne;
    }
    EXPECT_TRUE(flew);
    EXPECT_TRUE(sim.bikes[0].books.alive);
}

TEST(Showcase, RibbonLaidInAdvanceEndsBehindItsRider) {
    const Sim sim = showcase::ribbon_crash_sim();
    ASSERT_EQ(sim.bikes.size(), 3u);
    const Ribbon& ribbon = sim.bikes[2].ribbon;
    // 102 samples leave 101 gaps over the 50.5 units from x = -12 to 38.5, which is 0.5 per gap on
    // average.
    ASSERT_EQ(ribbon.samples().size(), 102u);
    EXPECT_EQ(ribbon.samples().front().rear, (Vec3{-12.0f, 0.0f, 68.0f}));
    EXPECT_EQ(ribbon.samples().back().rear, (Vec3{38.5f, 0.0f, 68.0f}));
    EXPECT_EQ(ribbon.owner(), 2u);
    EXPECT_EQ(sim.bikes[0].motion.pos, (Vec3{0.0f, 0.0f, 92.0f}));
    EXPECT_EQ(sim.bikes[1].motion.pos, (Vec3{-6.0f, 0.0f, 62.0f}));
    for (const Bike& b : sim.bikes) {
        EXPECT_EQ(b.motion.speed, 15.0f);
    }
}

}  // namespace
