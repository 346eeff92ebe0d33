/*
 * Tests the layer that turns frame times into match ticks, from the bare step up to the three
 * systems run on a World. Each frame adds its capped time to an accumulator, runs whole ticks from
 * it and keeps the rest, from which alpha is set for blending prev_poses into poses. Input comes
 * from a script chosen by mode and tick, or from the keys where no script exists. In a networked
 * match the step also reads the host's messages: it rewrites the match from a snapshot and replays
 * remembered inputs over it. Host and client ends are joined by channels that the test feeds by
 * hand.
 */
#include "client/sim_driver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "client/launch.hpp"
#include "client/round.hpp"
#include "engine/input.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"
#include "server/channel.hpp"
#include "server/loops.hpp"
#include "sim/ribbon_net.hpp"

namespace client::sim_driver {

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// A practice ride with a fixed seed and the state that step_frame carries from frame to frame.
// Tests build a fresh one per case, since a leftover accumulator would shift the tick counts.
struct Driver {
    ClientSim cs = ClientSim::create(mode::demo, 0, true, 5, sim::ArenaSize::medium);
    NetPlay play;
    round::Watch watch;

    StepResult frame(float delta, bool slow = false) {
        Frame f;
        f.delta = delta;
        f.kind = mode::demo;
        f.slow_motion = slow;
        return step_frame(cs, play, watch, f);
    }
};

TEST(StepFrame, FrameTimesTurnIntoWholeTicksWithTheRestCarried) {
    struct Case {
        const char* what;
        float backlog;
        float delta;
        bool slow;
        int ticks;
        float remainder;
    };
    const float tick = tick_seconds;
    // The cap comes before slow motion: 0.5 s becomes 0.1 s, then a quarter of it, 0.025 s, which
    // is one tick with 0.0083 s over. Scaling first would give 0.125 s, cut to 0.1 s, and six
    // ticks. A backlog of 0.2 s is twelve ticks, of which eight run and four wait.
    for (const Case c : {
             Case{"one tick", 0.0f, tick, false, 1, 0.0f},
             Case{"short frame keeps its time", 0.0f, 0.01f, false, 0, 0.01f},
             Case{"0.1 s is six ticks", 0.0f, 0.1f, false, 6, 0.0f},
             Case{"a long frame counts as 0.1 s", 0.0f, 0.5f, false, 6, 0.0f},
             Case{"slow motion: a quarter", 0.0f, 0.5f, true, 1, 0.025f - tick},
             Case{"backlog runs at most 8 ticks", 0.2f, 0.0f, false, 8, 0.2f - 8 * tick},
             Case{"negative adds nothing", 0.01f, -1.0f, false, 0, 0.01f},
             Case{"NaN adds nothing", 0.01f, nan, false, 0, 0.01f},
             Case{"infinity is the cap", 0.0f, inf, false, 6, 0.0f},
             Case{"a suspended laptop is the cap", 0.0f, 3600.0f, false, 6, 0.0f},
         }) {
        Driver d;
        d.cs.accumulator = c.backlog;
        const std::uint64_t before = d.cs.sim.tick;
        EXPECT_EQ(d.frame(c.delta, c.slow).ticks, c.ticks) << c.what;
        // Checks the match itself too, so that a reported tick that was never stepped would show.
        EXPECT_EQ(d.cs.sim.tick - before, static_cast<std::uint64_t>(c.ticks)) << c.what;
        EXPECT_NEAR(d.cs.accumulator, c.remainder, 1e-5f) << c.what;
        // alpha is the carried time as a part of one tick. With four ticks still waiting it would
        // be 4, so it is held at 1 and the drawing never runs ahead of the newest pose.
        EXPECT_NEAR(d.cs.alpha, std::clamp(c.remainder / tick, 0.0f, 1.0f), 1e-3f) << c.what;
    }
}

TEST(StepFrame, BadFrameTimesNeverStallOrFloodTheStep) {
    Driver d;
    // A NaN frame must not poison the accumulator: the next good frame still steps.
    (void)d.frame(nan);
    EXPECT_TRUE(std::isfinite(d.cs.accumulator));
    EXPECT_EQ(d.frame(tick_seconds).ticks, 1);

    // A backlog drains at most 8 ticks a frame and never grows without bound.
    d.cs.accumulator = 1.0f;
    // An infinite frame counts as 0.1 s, or six ticks, while eight may run, so the backlog shrinks
    // by two ticks a frame. From 60 ticks it is down to 20 after 20 frames, which still leaves
    // alpha at 1.
    for (int i = 0; i < 20; ++i) {
        EXPECT_LE(d.frame(inf).ticks, max_ticks_per_frame);
        EXPECT_LT(d.cs.accumulator, 1.0f + max_frame_seconds);
    }
    EXPECT_EQ(d.cs.alpha, 1.0f);
}

TEST(StepFrame, TheMatchStandsStillOutsideTheGameAndInTheStillModes) {
    for (const std::uint8_t kind : {mode::mark_shot, mode::shard_bench, mode::shard_soak}) {
        Driver d;
        Frame f;
        f.delta = 0.1f;
        f.kind = kind;
        EXPECT_EQ(step_frame(d.cs, d.play, d.watch, f).ticks, 0) << int{kind};
        // Time spent standing still is not saved up. Otherwise the first frame back in the game
        // would run a burst of ticks.
        EXPECT_EQ(d.cs.accumulator, 0.0f);
    }
    Driver d;
    Frame menu;
    menu.delta = 0.1f;
    menu.in_game = false;
    EXPECT_EQ(step_frame(d.cs, d.play, d.watch, menu).ticks, 0);
    EXPECT_EQ(d.cs.accumulator, 0.0f);
}

TEST(StepFrame, APlacedBikeIsDrawnAtItsNewPlaceAtOnce) {
    Driver d;
    (void)d.frame(tick_seconds * 2);
    d.cs.sim.bikes[0].motion.pos.x += 10.0f;  // a re-placement between ticks
    (void)d.frame(tick_seconds);
    // Both poses are the new one, so the bike is not drawn sliding across the 10 m between its old
    // and new place.
    EXPECT_EQ(d.cs.prev_poses[0], d.cs.poses[0]);
    EXPECT_NE(d.cs.prev_poses[1].pos, d.cs.poses[1].pos);  // a riding bike still blends
}

TEST(RenderBike, BlendsBetweenTicksAlongTheShorterArc) {
    ClientSim cs;
    Pose from;
    from.heading = 3.1f;
    from.pos = {0.0f, 0.0f, 0.0f};
    Pose to = from;
    to.heading = -3.1f;
    to.pos = {2.0f, 4.0f, -2.0f};
    to.speed = 30.0f;
    cs.prev_poses = {from};
    cs.poses = {to};
    cs.alpha = 0.5f;
    const Pose mid = cs.render_bike(0);
    // From 3.1 to −3.1 the short way round is only 2π − 6.2 ≈ 0.083 rad, with its middle at π. A
    // plain average would give 0 and draw the bike facing backwards. The absolute value is
    // compared because π and −π are the same heading.
    EXPECT_NEAR(std::abs(mid.heading), 3.14159f, 1e-3f);  // through π, not through 0
    EXPECT_EQ(mid.pos, (sim::Vec3{1.0f, 2.0f, -1.0f}));
    // Speed is not blended but taken from the newer pose.
    EXPECT_EQ(mid.speed, 30.0f);

    // An alpha above 1 must not carry the bike past its latest pose.
    cs.alpha = 7.0f;  // clamped
    EXPECT_EQ(cs.render_bike(0).pos, to.pos);
    // Past the lists: the first bike's current pose.
    EXPECT_EQ(cs.render_bike(5).pos, to.pos);
}

TEST(Inputs, ScriptsDependOnlyOnTheTick) {
    struct Case {
        std::uint8_t kind;
        std::uint8_t arg;
        std::uint64_t tick;
        HeldInput want;
    };
    // The members are boost, brake and steering, where −1 steers left and 1 right.
    const HeldInput brake{false, true, 0};
    // The ticks sit on or beside the borders of the scripts' phases, where an off-by-one would
    // show. The demo starts over after 1320 ticks and the crash demo after 720, so those rows must
    // equal the ones for tick 0. Scenario is the mode here whose script also depends on the
    // argument.
    for (const Case c : {
             Case{mode::demo, 0, 0, {}},
             Case{mode::demo, 0, 300, {false, true, -1}},
             Case{mode::demo, 0, 540, {true, false, 0}},  // 9.0 s: boost only
             Case{mode::demo, 0, 700, {false, false, 1}},
             Case{mode::demo, 0, 1000, {true, false, 1}},
             Case{mode::demo, 0, 1200, {false, false, -1}},
             Case{mode::demo, 0, 1320, {}},  // the loop restarts
             Case{mode::crash_demo, 0, 0, brake},
             Case{mode::crash_demo, 0, 70, {true, false, 0}},
             Case{mode::crash_demo, 0, 80, {true, false, -1}},
             Case{mode::crash_demo, 0, 110, {true, false, 0}},
             Case{mode::crash_demo, 0, 720, brake},
             // The lean check's ranges end before their last number.
             Case{mode::lean_check, 0, 7, brake},
             Case{mode::lean_check, 0, 8, {false, true, -1}},
             Case{mode::lean_check, 0, 38, {false, true, -1}},
             Case{mode::lean_check, 0, 39, brake},
             Case{mode::lean_check, 0, 108, {false, true, -1}},
             Case{mode::lean_check, 0, 150, brake},
             Case{mode::lean_check, 0, 158, {false, true, 1}},
             Case{mode::lean_check, 0, 170, {false, true, 1}},
             Case{mode::lean_check, 0, 188, {false, true, 1}},
             Case{mode::lean_check, 0, 189, brake},
             Case{mode::scenario, 0, 500, brake},
             Case{mode::scenario, 1, 500, {true, false, 0}},
             Case{mode::scenario, 2, 500, {}},
             Case{mode::scenario, 3, 80, {true, false, -1}},
             Case{mode::overview, 0, 80, {}},
             Case{mode::mark_shot, 0, 80, {}},
         }) {
        EXPECT_EQ(scripted_input(c.kind, c.arg, c.tick), c.want)
            << "mode " << int{c.kind} << " arg " << int{c.arg} << " tick " << c.tick;
    }
    // No value means that the keys may drive. That differs from the empty input that overview and
    // mark_shot return, which is a script that holds nothing and keeps the keys out.
    for (const std::uint8_t kind :
         {mode::play, mode::bench, mode::shard_bench, mode::shard_soak, mode::win_shot}) {
        EXPECT_FALSE(scripted_input(kind, 0, 80).has_value()) << int{kind};
    }
}

TEST(Inputs, HeldKeysRideOnlyInGameAndOnlyWhereNoScriptDrives) {
    engine::Keyboard keys;
    // Left and right held together cancel to 0, while boost and brake may both be on. Once right
    // is released, only the left key counts and the steering becomes −1.
    engine::input::key_down(keys, engine::Key::a, false);
    engine::input::key_down(keys, engine::Key::right, false);
    engine::input::key_down(keys, engine::Key::w, false);
    engine::input::key_down(keys, engine::Key::s, false);
    EXPECT_EQ(frame_input(true, mode::play, 0, 0, keys), (HeldInput{true, true, 0}));
    EXPECT_EQ(frame_input(false, mode::play, 0, 0, keys), HeldInput{});
    // Overview has a script, though an empty one, so the held keys are ignored.
    EXPECT_EQ(frame_input(true, mode::overview, 0, 0, keys), HeldInput{});
    engine::input::key_up(keys, engine::Key::right);
    EXPECT_EQ(frame_input(true, mode::bench, 0, 0, keys), (HeldInput{true, true, -1}));
}

TEST(Inputs, EachSlotIsRoutedByMode) {
    const HeldInput held{true, false, 1};
    const sim::Sim practice = sim::Sim::practice();
    const auto crash = inputs_for(practice, mode::crash_demo, 0, held, 0);
    ASSERT_EQ(crash.size(), 3u);
    // Only slot 0 follows the held input in this mode; the other two bikes are given the brake,
    // whatever the player holds.
    EXPECT_EQ(crash[0], held.tick_input());
    EXPECT_EQ(crash[1], (sim::TickInput{false, true, 0}));
    EXPECT_EQ(crash[2], (sim::TickInput{false, true, 0}));
    // Networked, the held input goes to the local seat only.
    const auto predicted = predicted_inputs(practice, 2, held, 0);
    EXPECT_EQ(predicted[2], held.tick_input());
}

TEST(Modes, TheLeanCheckBikeReturnsEvery50Ticks) {
    Driver d;
    reset_sim(d.cs, mode::lean_check, 0);
    ASSERT_EQ(d.cs.sim.bikes.size(), 1u);
    Frame f;
    f.kind = mode::lean_check;
    f.delta = tick_seconds;
    for (int t = 0; t < 160; ++t) {
        // The value is taken without a check because this mode has a script for every tick. With a
        // delta of one tick, each pass through the loop steps the match once.
        f.held = *scripted_input(mode::lean_check, 0, d.cs.sim.tick);
        // Read before the step, because the bike is put back at the start of the tick that bears
        // this number.
        const std::uint64_t tick = d.cs.sim.tick;
        (void)step_frame(d.cs, d.play, d.watch, f);
        if (tick % lean_replace_ticks == 0) {
            const sim::Vec3 pos = d.cs.sim.bikes[0].motion.pos;
            EXPECT_NEAR(pos.x, 0.0f, 0.01f) << tick;
            // The bike is placed at z = −24 and then rides that same tick at 15 m/s, so it is seen
            // at −24 + 0.25 = −23.75.
            EXPECT_NEAR(pos.z, -24.0f + 15.0f / 60.0f, 0.01f) << tick;
            ASSERT_EQ(d.cs.poses.size(), 1u);
        }
    }
}

TEST(Modes, TheWinShotLeavesBikeZeroTheWinner) {
    ClientSim cs = ClientSim::create(mode::win_shot, 0, false, 0, sim::ArenaSize::medium);
    NetPlay play;
    round::Watch watch;
    EXPECT_EQ(cs.sim.go_tick, countdown_ticks);
    Frame f;
    f.kind = mode::win_shot;
    f.delta = 0.1f;
    // The condition includes the cull tick, so the loop ends only after that tick has been
    // stepped. A frame runs six ticks and may go a little past it.
    while (cs.sim.tick <= win_shot_cull_tick) {
        (void)step_frame(cs, play, watch, f);
    }
    EXPECT_TRUE(cs.sim.round_over());
    EXPECT_EQ(cs.sim.winner(), cs.sim.bikes[0].id);
    // Bike 0 is left out as the one survivor. A common death tick shows that the others fell to
    // the cull and not to an earlier crash.
    for (std::size_t i = 1; i < cs.sim.bikes.size(); ++i) {
        EXPECT_EQ(cs.sim.bikes[i].books.died_at, win_shot_cull_tick);
    }
}

TEST(Modes, EveryLaunchModeBuildsAMatchWithItsPosesInStep) {
    // Relies on win_shot being the highest mode number; a mode numbered above it would not be
    // covered.
    for (std::uint8_t kind = 0; kind <= mode::win_shot; ++kind) {
        if (kind == mode::bench) {
            continue;  // a huge arena and 360 ticks: the benchmark covers it
        }
        const ClientSim cs = ClientSim::create(kind, 3, true, 7, sim::ArenaSize::automatic);
        EXPECT_FALSE(cs.sim.bikes.empty()) << int{kind};
        EXPECT_EQ(cs.poses.size(), cs.sim.bikes.size()) << int{kind};
        // With both lists equal, a picture drawn before the first tick shows the bikes where they
        // stand.
        EXPECT_EQ(cs.prev_poses, cs.poses) << int{kind};
        EXPECT_EQ(cs.shot_arena, sim::ArenaSize::medium);
    }
    // The flag says whether a seed was given. The benchmark falls back to a fixed seed, which
    // keeps its runs comparable, while the demo comes up with one that is not 0.
    EXPECT_EQ(launch_seed(mode::bench, false, 0), bench_default_seed);
    EXPECT_EQ(launch_seed(mode::demo, true, 42), 42u);
    EXPECT_NE(launch_seed(mode::demo, false, 0), 0u);
}

TEST(InstantRound, RiderCountsAreClampedAndSlotZeroIsTheLocalTeam) {
    struct Case {
        std::optional<std::uint32_t> riders;
        bool teams;
        std::optional<std::uint8_t> pick;
        std::size_t bikes;
        std::uint8_t team_count;
        std::uint32_t slot0_id;
    };
    // Without a chosen count there are 2 riders, or 4 with teams; a chosen 20 is cut to 12 and 0
    // is raised to 1. A pick of 7 names no team, so the seed decides: 9 mod 2 = 1.
    for (const Case c : {
             Case{std::nullopt, false, std::nullopt, 2, 0, 0},
             Case{20u, false, std::nullopt, 12, 0, 0}, Case{0u, false, std::nullopt, 1, 0, 0},
             Case{std::nullopt, true, 1, 4, 2, 1},
             Case{3u, true, 1, 3, 2, 1},  // a chosen count: hosted, rotated to the local team
             Case{std::nullopt, true, 7, 4, 2, 9 % 2},  // a pick out of range: seed mod teams
         }) {
        ClientSim cs;
        cs.instant_size = sim::ArenaSize::small;
        cs.instant_teams = c.teams;
        cs.rider_count = c.riders;
        cs.team_pick = c.pick;
        NetPlay play;
        start_instant_round_seeded(cs, play, "Ada", 3, 9);
        ASSERT_EQ(cs.sim.bikes.size(), c.bikes);
        EXPECT_EQ(cs.sim.bikes[0].id, c.slot0_id);
        EXPECT_EQ(cs.sim.go_tick, countdown_ticks);
        // The remainder keeps the index valid in the one-rider case, where 1 % 1 is 0. A speed of
        // 0 means the bikes stand still until the countdown ends.
        EXPECT_EQ(cs.sim.bikes[1 % c.bikes].motion.speed, 0.0f);
        EXPECT_EQ(play.teams, c.team_count);
        EXPECT_EQ(play.local_seat, 0);
        ASSERT_EQ(play.seat_names.size(), c.bikes);
        // Names and colours are stored by bike id, not by place in the list. On team 1 the local
        // bike is in slot 0 but has id 1, so its name belongs at index 1.
        EXPECT_EQ(play.seat_names[c.slot0_id], "Ada");
        EXPECT_EQ(play.seat_colors[c.slot0_id], 3);
        EXPECT_EQ(cs.poses.size(), c.bikes);
    }
}

TEST(RespawnKey, PutsBikeZeroBackOnlyWhereRidersRespawn) {
    ClientSim cs = ClientSim::create(mode::demo, 0, true, 1, sim::ArenaSize::medium);
    cs.sim.bikes[0].motion.pos = {40.0f, 0.0f, 40.0f};
    cs.accumulator = 0.01f;
    ASSERT_TRUE(respawn_own(cs, 0));
    EXPECT_EQ(cs.sim.bikes[0].motion.pos, cs.sim.bikes[0].books.spawn_pos);
    // Both pose lists take the new place and the carried time is dropped, so the next picture
    // neither blends from the old place nor runs a leftover tick.
    EXPECT_EQ(cs.prev_poses[0].pos, cs.sim.bikes[0].books.spawn_pos);
    EXPECT_EQ(cs.poses[0].pos, cs.sim.bikes[0].books.spawn_pos);
    EXPECT_EQ(cs.accumulator, 0.0f);

    EXPECT_FALSE(respawn_own(cs, 2));  // a team match
    NetPlay play;
    start_instant_round_seeded(cs, play, "Ada", 0, 3);
    // Kept before the bike is moved by 5 m, so that a refused respawn can be told from one that
    // put it back.
    const sim::Vec3 standing = cs.sim.bikes[0].motion.pos;
    cs.sim.bikes[0].motion.pos.x += 5.0f;
    EXPECT_FALSE(respawn_own(cs, 0));  // one life
    EXPECT_NE(cs.sim.bikes[0].motion.pos, standing);
}

// A hosting role whose host thread is the test: snapshots and packets go in by hand.
struct HostWire {
    NetPlay play;
    server::channel::Sender<server::ServerToHost> to_client;
    server::channel::Receiver<server::ClientToServer> from_client;

    HostWire() {
        // Opens one channel per direction. The role gets the sending end of the first and the
        // receiving end of the second, and the test keeps the two opposite ends, so it can play
        // the host without a thread.
        auto [to_server, from] = server::channel::open<server::ClientToServer>();
        auto [to, from_server] = server::channel::open<server::ServerToHost>();
        NetPlay::Hosting hosting;
        hosting.to_server = std::move(to_server);
        hosting.from_server = std::move(from_server);
        play.role = std::move(hosting);
        // Round and ribbon must both stand at 1, the round that the tests' first messages carry.
        play.round = 1;
        play.ribbon.reset(1);
        play.local_seat = 0;
        to_client = std::move(to);
        from_client = std::move(from);
    }

    void send(sim::Snapshot snap) { (void)to_client.send({server::ServerToHost::Snap{snap}}); }

    // Empties the channel while counting, so a second call sees only what was sent since. Messages
    // of other kinds are thrown away, and the loop ends as soon as no message is waiting.
    int inputs_sent() {
        int count = 0;
        server::ClientToServer message;
        while (from_client.try_recv(message) == server::channel::TryRecv::message) {
            count += std::holds_alternative<server::ClientToServer::Input>(message.message);
        }
        return count;
    }
};

sim::Snapshot snapshot_of(const sim::Sim& sim, std::uint32_t round, std::uint32_t seed) {
    return sim::Snapshot::from_sim(sim, sim.teams, {}, {}, round, seed, 1, {});
}

TEST(Networked, EachTickIsRememberedAndSentAndASnapshotIsReplayedOver) {
    HostWire wire;
    ClientSim cs;
    adopt_sim(cs, net::round_sim(21, 2, 0, 1));
    // Copied while both sides are at tick 0, before the client rides ahead.
    const sim::Sim server = cs.sim;
    round::Watch watch;
    Frame f;
    // Half a tick extra keeps rounding away from the border between two and three ticks.
    f.delta = 3.5f * tick_seconds;
    f.held = {true, false, 0};
    EXPECT_EQ(step_frame(cs, wire.play, watch, f).ticks, 3);
    EXPECT_EQ(wire.play.input_history.size(), 3u);
    // An entry is stored under the tick it was stepped from, so the first bears 0 and not 1.
    EXPECT_EQ(wire.play.input_history.front().tick, 0u);
    EXPECT_EQ(wire.inputs_sent(), 3);

    // The server's view of tick 1 arrives: the match is rewritten there and the two
    // remembered ticks since are stepped again.
    sim::Sim at_one = server;
    // The server uses the same inputs the client remembered for tick 0, as it would after
    // receiving them.
    at_one.step(wire.play.input_history[0].inputs);
    sim::Snapshot snap = snapshot_of(at_one, 1, 21);
    snap.headcounts = {};
    wire.play.team_headcounts = {1, 0};
    wire.send(snap);
    // A frame without time adds no tick of its own, so reaching tick 3 again comes from the replay
    // of ticks 1 and 2 over the snapshot.
    f.delta = 0.0f;
    EXPECT_FALSE(step_frame(cs, wire.play, watch, f).new_round);
    EXPECT_EQ(cs.sim.tick, 3u);
    EXPECT_EQ(wire.play.last_snapshot_tick, 1u);
    // The entry for tick 0 is gone because the snapshot already contains its effect; replaying it
    // would apply that input twice.
    EXPECT_EQ(wire.play.input_history.front().tick, 1u);
    EXPECT_EQ(wire.play.team_headcounts, (std::vector<std::uint8_t>{1, 0}));  // none sent: kept
    EXPECT_EQ(wire.play.seat_names.size(), 2u);
}

TEST(Networked, ANewRoundRebuildsTheMatchAndAnEarlierOneNeverReplacesIt) {
    HostWire wire;
    ClientSim cs;
    adopt_sim(cs, net::round_sim(21, 2, 0, 1));
    round::Watch watch;
    Frame f;
    f.delta = 0.1f;
    (void)step_frame(cs, wire.play, watch, f);
    ASSERT_FALSE(wire.play.input_history.empty());

    // Round 2 of four riders, where this player sits in seat 3 from the RoundSeat that the
    // server sends after the round's first snapshot.
    const sim::Sim next = net::round_sim(99, 4, 2, 1);
    wire.send(snapshot_of(next, 2, 99));
    (void)wire.to_client.send(
        {server::ServerToHost::Packet{sim::snapshot::encode_round_seat(2, 3)}});
    f.delta = 0.0f;
    EXPECT_TRUE(step_frame(cs, wire.play, watch, f).new_round);
    EXPECT_EQ(wire.play.round, 2u);
    EXPECT_EQ(cs.sim.bikes.size(), 4u);
    EXPECT_EQ(cs.sim.go_tick, countdown_ticks);
    // Inputs of the old round must not be replayed into the new match, whose ticks start again at
    // 0.
    EXPECT_TRUE(wire.play.input_history.empty());
    EXPECT_EQ(wire.play.teams, 2);
    EXPECT_EQ(wire.play.local_seat, 3);
    // The seat has been taken over and is no longer waiting. Both messages were queued before the
    // frame, so one frame is enough to rebuild the match and seat the player in it.
    EXPECT_FALSE(wire.play.pending_round_seat.has_value());
    EXPECT_EQ(watch.own, 3u);
    EXPECT_EQ(watch.watched, 3u);
    EXPECT_EQ(cs.poses.size(), 4u);

    // A late snapshot of round 1 changes nothing.
    const std::vector<std::uint32_t> before = sim::state_bits(cs.sim);
    wire.send(snapshot_of(net::round_sim(21, 2, 0, 1), 1, 21));
    EXPECT_FALSE(step_frame(cs, wire.play, watch, f).new_round);
    // Compares the whole match state bit for bit, since a late snapshot must not disturb even one
    // value.
    EXPECT_EQ(sim::state_bits(cs.sim), before);
    EXPECT_EQ(wire.play.round, 2u);
}

TEST(Networked, OffTheGameScreenTheRoleIsDrainedEveryFrameAndOnlyTheHeadcountsAreTaken) {
    HostWire wire;
    ClientSim cs;
    adopt_sim(cs, net::round_sim(21, 4, 2, 1));
    round::Watch watch;
    Frame f;
    f.delta = 0.1f;
    f.in_game = false;  // the Paused, Team or any menu screen
    // A paused host's frames: a second of the host thread's output each, read every frame.
    for (std::uint64_t frame = 1; frame <= 3; ++frame) {
        for (std::uint64_t step = 1; step <= 60; ++step) {
            sim::Snapshot snap = snapshot_of(cs.sim, 1, 21);
            // Every snapshot gets a higher tick than the last, with frame 1 covering 61 to 120.
            // Finding the final one recorded proves that the frame read all sixty and did not stop
            // at the first.
            snap.tick = frame * 60 + step;
            snap.headcounts = {1, static_cast<std::uint8_t>(frame)};
            wire.send(snap);
        }
        EXPECT_EQ(step_frame(cs, wire.play, watch, f).ticks, 0);
        EXPECT_EQ(wire.play.last_snapshot_tick, frame * 60 + 60);
        EXPECT_EQ(wire.play.team_headcounts,
                  (std::vector<std::uint8_t>{1, static_cast<std::uint8_t>(frame)}));
    }
    // The snapshots were read but not applied: the match keeps its own tick, and no time was saved
    // up for later.
    EXPECT_EQ(cs.sim.tick, 0u);
    EXPECT_EQ(cs.accumulator, 0.0f);

    // The packets of a paused frame are handled as in a ride: the round's seat at once, the
    // ribbon join taken, and acknowledged once it holds a segment.
    sim::NetSegment segment;
    segment.id = 1;
    (void)wire.to_client.send(
        {server::ServerToHost::Packet{sim::snapshot::encode_round_seat(1, 2)}});
    (void)wire.to_client.send({server::ServerToHost::Packet{
        sim::ribbon_net::encode_snapshot_chunk(1, 1, 0, 1, {&segment, 1})}});
    (void)step_frame(cs, wire.play, watch, f);
    EXPECT_EQ(wire.play.local_seat, 2);
    EXPECT_TRUE(wire.play.ribbon.joined);
    EXPECT_EQ(wire.play.ribbon.segments.size(), 1u);
    server::ClientToServer reply;
    // The acknowledgement must be the first message waiting. An input sent during the paused
    // frames would be ahead of it and fail the check below.
    ASSERT_EQ(wire.from_client.try_recv(reply), server::channel::TryRecv::message);
    const auto* packet = std::get_if<server::ClientToServer::Packet>(&reply.message);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(sim::snapshot::decode_ack(packet->bytes), (sim::Ack{1, 1}));
}

// The resources the three systems read, as the start-up inserts them.
void launch_into(engine::World& world, std::uint8_t kind) {
    world.insert_resource(launch::DemoKind{kind, 0, false, 0});
    world.insert_resource(ClientSim::create(kind, 0, true, 3, sim::ArenaSize::medium));
    world.insert_resource(HeldInput{});
    world.insert_resource(NetPlay{});
    world.insert_resource(round::Watch{});
    world.insert_resource(engine::Keyboard{});
    engine::Time time;
    // Each run_frame therefore runs six ticks until a test changes the delta.
    time.delta = 0.1f;
    world.insert_resource(time);
}

// Input is read first, from the tick the frame starts at, so that the ticks of this frame use it.
// The respawn comes before the step, so those ticks begin from the spawn.
void run_frame(engine::World& world) {
    read_input(world);
    respawn_on_key(world);
    step_sim(world);
}

TEST(Systems, ALaunchModeRidesFromTheFrameClockAndABareLaunchWaitsForTheMenu) {
    engine::World demo;
    launch_into(demo, mode::demo);
    run_frame(demo);
    EXPECT_EQ(demo.resource<ClientSim>().sim.tick, 6u);
    run_frame(demo);
    // The second frame chose its input at tick 6, where the first one ended, though the match has
    // since gone on.
    EXPECT_EQ(demo.resource<HeldInput>(), *scripted_input(mode::demo, 0, 6));

    // R on the practice course: bike 0 back at its spawn before the frame's ticks.
    engine::input::key_down(demo.resource_mut<engine::Keyboard>(), engine::Key::r, false);
    // Without frame time no tick follows the respawn, so the bike can be compared with its exact
    // spawn place.
    demo.resource_mut<engine::Time>().delta = 0.0f;
    run_frame(demo);
    const sim::Bike& bike = demo.resource<ClientSim>().sim.bikes[0];
    EXPECT_EQ(bike.motion.pos, bike.books.spawn_pos);

    engine::World bare;
    launch_into(bare, mode::play);
    // The boost key is held to show that it has no effect before the game has begun.
    engine::input::key_down(bare.resource_mut<engine::Keyboard>(), engine::Key::w, false);
    run_frame(bare);
    EXPECT_EQ(bare.resource<ClientSim>().sim.tick, 0u);
    EXPECT_EQ(bare.resource<HeldInput>(), HeldInput{});
}

}  // namespace

}  // namespace client::sim_driver
