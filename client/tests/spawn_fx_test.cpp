#include "client/spawn_fx.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "client/bike_view.hpp"
#include "client/net.hpp"
#include "client/sim_driver.hpp"
#include "engine/hierarchy.hpp"
#include "engine/time.hpp"

namespace fx = client::spawn_fx;

namespace {

TEST(SpawnFreeze, WholeStringDecimalOnly) {
    struct Case {
        const char* text;
        std::optional<float> want;
    };
    const Case cases[] = {
        {"2.5", 2.5f}, {"0", 0.0f},  {"+1.25", 1.25f}, {"-1", -1.0f}, {"4e0", 4.0f}, {"", {}},
        {" 2.5", {}},  {"2.5 ", {}}, {"2.5s", {}},     {"0x1p1", {}}, {"0x10", {}},  {"inf", {}},
        {"nan", {}},   {"+", {}},    {"++1", {}},      {"+-1", {}},   {"1,5", {}},   {"\t1", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fx::parse_freeze(c.text), c.want) << '"' << c.text << '"';
    }
}

TEST(SpawnTimeline, SweepLinesAndGlowAtTheirMarks) {
    // The solid front: hidden to 2.1 s, whole from 3.1 s; half way at the 2.5 s freeze.
    EXPECT_FLOAT_EQ(fx::sweep_high(0.0f), -0.04f);
    EXPECT_FLOAT_EQ(fx::sweep_high(2.1f), -0.04f);
    EXPECT_NEAR(fx::sweep_high(2.5f), 0.456f, 1e-5f);
    EXPECT_FLOAT_EQ(fx::sweep_high(3.1f), 1.2f);
    EXPECT_FLOAT_EQ(fx::sweep_high(9.0f), 1.2f);
    // The long edges lead the short by 0.55 s; each set is erased one second after drawn.
    const fx::LineHeights long_at = fx::line_heights(2.5f, true);
    EXPECT_FLOAT_EQ(long_at.high, 1.2f);
    EXPECT_FLOAT_EQ(long_at.low, -0.04f);
    const fx::LineHeights short_at = fx::line_heights(2.5f, false);
    EXPECT_NEAR(short_at.high, 0.95f * 1.24f - 0.04f, 1e-5f);
    EXPECT_FLOAT_EQ(fx::line_heights(4.2f, false).low, 1.2f);
    EXPECT_FLOAT_EQ(fx::line_heights(0.5f, true).high, -0.04f);

    struct Glow {
        float e;
        float want;
    };
    const Glow glow[] = {{0.0f, 0.0f},  {4.49f, 0.0f}, {4.55f, 1.0f}, {4.62f, 0.0f}, {4.7f, 1.0f},
                         {4.77f, 0.0f}, {4.9f, 0.5f},  {5.0f, 1.0f},  {6.0f, 1.0f}};
    for (const Glow& g : glow) {
        EXPECT_NEAR(fx::glow_gain(g.e), g.want, 1e-4f) << g.e;
    }
}

TEST(SpawnTimeline, EffectiveTimeFrozenAndReversed) {
    struct Case {
        float t;
        std::optional<float> freeze;
        bool reverse;
        float want;
    };
    const Case cases[] = {
        {1.0f, {}, false, 1.0f},  {1.0f, 2.5f, false, 2.5f}, {0.0f, {}, true, 5.0f},
        {3.0f, {}, true, 2.0f},   {4.5f, {}, true, 1.0f},    {-1.0f, {}, true, 5.0f},
        {0.0f, 2.5f, true, 2.5f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(fx::effective_time(c.t, c.freeze, c.reverse), c.want) << c.t;
    }
}

// The watcher over a run of frames: each row is one frame's match and what the root's clock
// must be afterwards (none: no effect).
TEST(SpawnWatcher, FramesByTable) {
    struct Frame {
        const char* what;
        fx::Seen seen;
        bool alive;
        std::optional<fx::Clock> want;
    };
    const std::optional<std::uint64_t> none;
    const Frame frames[] = {
        {"countdown seen at tick 120 joins at 2 s",
         {1, 120, 300, none, 0},
         true,
         fx::Clock{2.0f, false, false, false}},
        {"still counting down: no restart",
         {1, 130, 300, none, 0},
         true,
         fx::Clock{2.0f, false, false, false}},
        {"dies after go", {1, 400, 300, none, 0}, false, fx::Clock{2.0f, false, false, false}},
        {"respawn after go starts at 0",
         {1, 500, 300, none, 0},
         true,
         fx::Clock{0.0f, false, false, false}},
        {"round over, window not yet open",
         {1, 600, 300, 590, 0},
         true,
         fx::Clock{0.0f, false, false, false}},
        {"window opens 300 ticks before restart",
         {1, 890, 300, 590, 0},
         true,
         fx::Clock{0.0f, true, false, false}},
        {"reverse keeps its clock",
         {1, 950, 300, 590, 0},
         true,
         fx::Clock{0.0f, true, false, false}},
        {"round over cleared by other means: clock to 5",
         {1, 960, 300, none, 0},
         true,
         fx::Clock{5.0f, false, false, false}},
        {"new round's countdown: fresh at its clock",
         {1, 30, 300, none, 0},
         true,
         fx::Clock{0.5f, false, false, false}},
    };
    fx::SpawnWatch watch;
    std::optional<fx::Clock> clock;
    for (const Frame& f : frames) {
        const float start = fx::observe(watch, f.seen);
        const bool fresh = f.alive && watch.alive[0] == 0;
        watch.alive[0] = f.alive ? 1 : 0;
        clock = fx::watch_root(clock, fresh, f.alive, start, f.seen);
        ASSERT_EQ(clock.has_value(), f.want.has_value()) << f.what;
        if (clock) {
            // The runner advances the clock; here it stands still, so the rows read the watcher.
            EXPECT_FLOAT_EQ(clock->t, f.want->t) << f.what;
            EXPECT_EQ(clock->reverse, f.want->reverse) << f.what;
        }
    }
}

TEST(SpawnWatcher, ReverseWindowAndRespawnDuringAnEffect) {
    const fx::Seen over{1, 1000, 0, 500, 0};  // 100 ticks to the automatic restart
    // A living bike joins the reverse play where the window stands; a dead one does not.
    const auto joined = fx::watch_root(std::nullopt, false, true, 0.0f, over);
    ASSERT_TRUE(joined);
    EXPECT_TRUE(joined->reverse);
    EXPECT_FLOAT_EQ(joined->t, 200.0f / 60.0f);
    EXPECT_FLOAT_EQ(fx::effective_time(joined->t, {}, true), 5.0f - 200.0f / 60.0f);
    EXPECT_FALSE(fx::watch_root(std::nullopt, false, false, 0.0f, over));
    // Past the restart tick the window stays open with nothing left.
    const auto late = fx::watch_root(std::nullopt, false, true, 0.0f, {1, 2000, 0, 500, 0});
    ASSERT_TRUE(late);
    EXPECT_FLOAT_EQ(late->t, 5.0f);

    // A window that closes ends the reverse effect at the next update.
    const auto closed =
        fx::watch_root(fx::Clock{1.0f, true, true, true}, false, true, 0.0f, {1, 5, 0, {}, 0});
    ASSERT_TRUE(closed);
    EXPECT_FALSE(closed->reverse);
    EXPECT_FLOAT_EQ(closed->t, 5.0f);

    // A respawn mid-effect restarts the clock and keeps a started effect that swapped parts...
    const fx::Seen running{1, 900, 300, {}, 0};
    const auto kept = fx::watch_root(fx::Clock{3.0f, false, true, true}, true, true, 0.0f, running);
    ASSERT_TRUE(kept);
    EXPECT_FLOAT_EQ(kept->t, 0.0f);
    EXPECT_TRUE(kept->started);
    // ...but one with nothing swapped starts again.
    const auto again =
        fx::watch_root(fx::Clock{3.0f, true, true, false}, true, true, 0.0f, running);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->started);
    EXPECT_FALSE(again->reverse);
}

TEST(SpawnWatcher, ResetsOnNewRoundBikeCountBackwardTickAndCountdown) {
    fx::SpawnWatch watch;
    fx::observe(watch, {2, 400, 300, {}, 1});
    watch.alive = {1, 1};
    struct Case {
        const char* what;
        fx::Seen seen;
        bool reset;
    };
    const Case cases[] = {
        {"next tick", {2, 401, 300, {}, 1}, false},
        {"new network round", {2, 402, 300, {}, 2}, true},
        {"bike count changed", {3, 403, 300, {}, 2}, true},
        {"tick went back", {3, 100, 0, {}, 2}, true},
        {"countdown begins", {3, 101, 300, {}, 2}, true},
        {"countdown goes on", {3, 102, 300, {}, 2}, false},
    };
    for (const Case& c : cases) {
        watch.alive.assign(watch.alive.size(), 1);
        fx::observe(watch, c.seen);
        ASSERT_EQ(watch.alive.size(), c.seen.bike_count) << c.what;
        EXPECT_EQ(watch.alive[0] == 0, c.reset) << c.what;
    }
}

// The systems on a bike root: an effect starts with the round, feeds the glow gain and ends.
TEST(SpawnSystems, EffectRunsAndFeedsTheGlow) {
    engine::World world;
    client::sim_driver::ClientSim cs;
    cs.sim.go_tick = 0;
    world.insert_resource(std::move(cs));
    world.insert_resource(client::NetPlay{});
    world.insert_resource(fx::SpawnGlow{});
    world.insert_resource(fx::SpawnFreeze{});
    engine::Time time;
    time.delta = 0.25f;  // clamped to 0.1 s
    world.insert_resource(time);
    const std::uint32_t slot = world.resource<client::sim_driver::ClientSim>().sim.bikes[0].id;
    const engine::Entity root =
        world.spawn_with(client::bike_view::BikeRoot{slot}, client::bike_view::GlowInstanced{});
    const engine::Entity part = world.spawn_with(engine::MeshRef{}, engine::MaterialRef{});
    ASSERT_TRUE(engine::hierarchy::set_parent(world, part, root));

    engine::SystemState start_state, run_state;
    const auto frame = [&] {
        world.run_system(start_state, fx::start_spawn_fx);
        world.run_system(run_state, fx::run_spawn_fx);
    };
    frame();  // inserted, started and advanced in the same frame
    ASSERT_NE(world.get<fx::SpawnFx>(root), nullptr);
    EXPECT_NEAR(world.get<fx::SpawnFx>(root)->t, 0.1f, 1e-6f);
    ASSERT_TRUE(world.resource<fx::SpawnGlow>().gain.contains(slot));
    EXPECT_FLOAT_EQ(world.resource<fx::SpawnGlow>().of(slot), 0.0f);
    for (int i = 0; i < 60 && world.get<fx::SpawnFx>(root) != nullptr; ++i) {
        frame();
    }
    EXPECT_EQ(world.get<fx::SpawnFx>(root), nullptr);
    EXPECT_FALSE(world.resource<fx::SpawnGlow>().gain.contains(slot));
    EXPECT_FLOAT_EQ(world.resource<fx::SpawnGlow>().of(slot), 1.0f);
    // The bike is no longer fresh: no second effect.
    frame();
    EXPECT_EQ(world.get<fx::SpawnFx>(root), nullptr);
}

TEST(SpawnSystems, FrozenEffectNeverFinishes) {
    engine::World world;
    world.insert_resource(client::sim_driver::ClientSim{});
    world.insert_resource(fx::SpawnFreeze{4.7f});
    engine::Time time;
    time.delta = 0.1f;
    world.insert_resource(time);
    const std::uint32_t slot = world.resource<client::sim_driver::ClientSim>().sim.bikes[0].id;
    const engine::Entity root =
        world.spawn_with(client::bike_view::BikeRoot{slot}, client::bike_view::GlowInstanced{});
    const engine::Entity part = world.spawn_with(engine::MeshRef{}, engine::MaterialRef{});
    ASSERT_TRUE(engine::hierarchy::set_parent(world, part, root));
    engine::SystemState start_state, run_state;
    for (int i = 0; i < 120; ++i) {
        world.run_system(start_state, fx::start_spawn_fx);
        world.run_system(run_state, fx::run_spawn_fx);
    }
    ASSERT_NE(world.get<fx::SpawnFx>(root), nullptr);
    EXPECT_FLOAT_EQ(world.resource<fx::SpawnGlow>().of(slot), 1.0f);  // second flash at 4.7 s
}

}  // namespace
