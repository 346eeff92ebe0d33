/*
 * Covers the path of a snapshot from server to client: from_sim records a simulation, write_into
 * overwrites a client with that record, and reconcile does the same and then replays stored inputs
 * to catch up. The tests edit single fields of an otherwise valid snapshot, so a result can be
 * traced to that field. Much of the care goes into deaths, where the alive flag, died_at, the
 * death velocity and the collapsing ribbon have to change together. The last test checks what
 * is_playable refuses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sim/match.hpp"
#include "sim/snapshot.hpp"

using namespace sim;

namespace {

// Three bikes ride 90 ticks without input, long enough to lay a ribbon of more than one sample,
// which the fade test needs in order to see it emptied. Tests index bikes 0 to 2 and build three
// inputs per tick, so the bike count must stay at three.
Sim riding_match() {
    Sim sim = Sim::hosted({11, 3, 0, 1});
    for (int i = 0; i < 90; ++i) {
        sim.step({});
    }
    return sim;
}

Snapshot snapshot_of(const Sim& sim) {
    return Snapshot::from_sim(sim, 0, {}, {}, 1, 11, 1, {});
}

TEST(SnapshotFromSim, NamesColoursAndKillerFollowTheSeatLists) {
    Sim sim = riding_match();
    sim.bikes[2].books.alive = false;
    sim.bikes[2].books.killer = 300;
    sim.bikes[2].books.died_at = 77;
    const std::vector<std::string> names = {"Ada", ""};
    const std::vector<std::uint8_t> colors = {9};
    // The lists are shorter than the three bikes. The empty second name and the absent third fall
    // back to the bot name for that seat, and seat 1, which has no colour entry, takes its own
    // index.
    const Snapshot snap = Snapshot::from_sim(sim, 2, names, colors, 4, 5, 3, {1, 0});
    ASSERT_EQ(snap.bikes.size(), 3u);
    EXPECT_EQ(snap.bikes[0].name, "Ada");
    EXPECT_EQ(snap.bikes[1].name, "Nyx");
    EXPECT_EQ(snap.bikes[2].name, snapshot::bot_name(2));
    EXPECT_EQ(snap.bikes[0].color, 9);
    EXPECT_EQ(snap.bikes[1].color, 1);
    EXPECT_EQ(snap.bikes[0].killer, no_seat);
    // Killer 300 does not fit in a byte and is capped at 255; plain narrowing would give 300 - 256
    // = 44, a different seat number.
    EXPECT_EQ(snap.bikes[2].killer, 255);
    EXPECT_EQ(snap.bikes[2].death_tick, 77u);
    EXPECT_EQ(snap.bikes[0].death_tick, 0u);
    EXPECT_EQ(snap.tick, sim.tick);
    EXPECT_EQ(snap.round, 4u);
    EXPECT_EQ(snap.headcounts, (std::vector<std::uint8_t>{1, 0}));
}

TEST(SnapshotWriteInto, ADeathSeenFirstInASnapshotKeepsTheLocalMotionAndFadesFromItsTick) {
    Sim client = riding_match();
    // Copied before write_into, which replaces the motion the expected death velocity is computed
    // from.
    const Bike before = client.bikes[1];
    Snapshot snap = snapshot_of(client);
    snap.tick = client.tick + 5;
    snap.bikes[1].alive = false;
    snap.bikes[1].death_tick = client.tick - 10;
    snap.bikes[1].killer = 2;
    // Zero speed tells the two sources apart: a death velocity computed after the snapshot's
    // motion is stored would be zero, so it has to be taken from the client's own heading and
    // speed first.
    snap.bikes[1].speed = 0.0f;
    snap.write_into(client);
    const Bike& bike = client.bikes[1];
    EXPECT_FALSE(bike.books.alive);
    EXPECT_EQ(bike.books.killer, 2);
    EXPECT_EQ(bike.books.died_at, snap.bikes[1].death_tick);
    EXPECT_EQ(bike.ribbon.collapse_start(), snap.bikes[1].death_tick);
    EXPECT_FLOAT_EQ(bike.books.death_velocity.x,
                    math::sin(before.motion.heading) * before.motion.speed);
    EXPECT_FLOAT_EQ(bike.books.death_velocity.z,
                    math::cos(before.motion.heading) * before.motion.speed);
    EXPECT_EQ(bike.motion.speed, 0.0f);
    EXPECT_EQ(client.tick, snap.tick);
}

TEST(SnapshotWriteInto, TheFadeEmptiesTheRibbonFiftyNineTicksAfterTheDeath) {
    struct Case {
        std::uint64_t since_death;
        float scale;
        bool emptied;
    };
    // Age is counted on the snapshot's tick: a death at 942 seen at 1000 is 58 ticks old, with
    // 1/30 of the scale left and the samples kept. One tick more brings the scale to 0 and drops
    // them. A death on the snapshot's own tick leaves the ribbon at full scale.
    for (const Case c :
         {Case{58, 1.0f / 30.0f, false}, Case{59, 0.0f, true}, Case{0, 1.0f, false}}) {
        Sim client = riding_match();
        ASSERT_GT(client.bikes[0].ribbon.samples().size(), 1u);
        Snapshot snap = snapshot_of(client);
        snap.tick = 1000;
        snap.bikes[0].alive = false;
        snap.bikes[0].death_tick = 1000 - c.since_death;
        snap.write_into(client);
        EXPECT_NEAR(client.bikes[0].ribbon.scale(), c.scale, 1e-5f) << c.since_death;
        EXPECT_EQ(client.bikes[0].ribbon.samples().empty(), c.emptied) << c.since_death;
    }
}

TEST(SnapshotWriteInto, ADeadRecordWithoutDeathTickDiesAtTheSnapshotTick) {
    Sim client = riding_match();
    Snapshot snap = snapshot_of(client);
    snap.tick = 0;
    snap.bikes[0].alive = false;
    // A death tick of 0 is also what from_sim writes for a living bike. Even with the snapshot at
    // tick 0, died_at becomes 1, so the stored death stays distinct from that marker.
    snap.bikes[0].death_tick = 0;
    snap.write_into(client);
    EXPECT_EQ(client.bikes[0].books.died_at, 1u);
}

TEST(SnapshotWriteInto, ABikeReportedAliveAgainStandsItsRibbonBackUp) {
    Sim client = riding_match();
    const std::size_t samples = client.bikes[0].ribbon.samples().size();
    client.bikes[0].books.alive = false;
    client.bikes[0].books.died_at = client.tick;
    client.bikes[0].ribbon.begin_collapse(client.tick);
    // Twenty ticks into the collapse the samples still exist, so the ribbon can be restored whole;
    // after 59 ticks there would be nothing left to stand up.
    client.bikes[0].ribbon.update_collapse(client.tick + 20);
    snapshot_of(riding_match()).write_into(client);
    EXPECT_TRUE(client.bikes[0].books.alive);
    EXPECT_FALSE(client.bikes[0].books.died_at.has_value());
    EXPECT_FALSE(client.bikes[0].ribbon.collapsing());
    EXPECT_EQ(client.bikes[0].ribbon.scale(), 1.0f);
    EXPECT_EQ(client.bikes[0].ribbon.samples().size(), samples);
}

TEST(SnapshotWriteInto, SurplusBikesOnEitherSideAreLeftAlone) {
    Sim client = riding_match();
    Snapshot snap = snapshot_of(client);
    const Vec3 untouched = client.bikes[2].motion.pos;
    // The snapshot now has two bikes against the client's three, so the third must keep its
    // position. The second half reverses this: a fourth record must not add a bike to the client.
    snap.bikes.resize(2);
    snap.bikes[0].position = Vec3{1.0f, 2.0f, 3.0f};
    snap.write_into(client);
    EXPECT_EQ(client.bikes[0].motion.pos, (Vec3{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(client.bikes[2].motion.pos, untouched);

    Snapshot bigger = snapshot_of(client);
    bigger.bikes.push_back(bigger.bikes[0]);
    bigger.write_into(client);
    EXPECT_EQ(client.bikes.size(), 3u);
}

TEST(SnapshotReconcile, ReplaysConsecutiveEntriesFromTheSnapshotTick) {
    struct Case {
        std::vector<std::uint64_t> ticks;
        std::uint64_t ends_at;
    };
    // An entry's tick is the one its inputs are stepped from. With 100, 101, 103 the replay runs
    // 100 to 101 to 102 and stops at the gap; without an entry for 100 it cannot start. Entries
    // older than the snapshot are passed over.
    for (const Case& c : {Case{{100, 101, 103}, 102}, Case{{101, 102}, 100},
                          Case{{98, 99, 100, 101}, 102}, Case{{}, 100}}) {
        Sim client = riding_match();
        Snapshot snap = snapshot_of(client);
        snap.tick = 100;
        std::vector<HistoryEntry> history;
        for (const std::uint64_t tick : c.ticks) {
            history.push_back({tick, std::vector<TickInput>(3)});
        }
        snapshot::reconcile(client, snap, history);
        EXPECT_EQ(client.tick, c.ends_at);
    }
}

TEST(SnapshotReconcile, AClientThatPredictedRightStaysCloseToWhereItWas) {
    // The client knew every input: applying the server's snapshot of a few ticks ago (the
    // latency of a nearby server) and replaying lands next to the state it predicted. Not on
    // it: the smoothed steer and roll are kept from the client's newer tick, and ribbons are
    // not rewound.
    Sim server = riding_match();
    const Snapshot snap = snapshot_of(server);
    std::vector<HistoryEntry> history;
    for (int i = 0; i < 3; ++i) {
        const std::vector<TickInput> inputs = {{true, false, 1}, {}, {false, true, -1}};
        // Recorded before the step, because replay looks an entry up by the tick it starts from;
        // recording afterwards would shift every input by one tick.
        history.push_back({server.tick, inputs});
        server.step(inputs);
    }
    Sim client = server;
    snapshot::reconcile(client, snap, history);
    EXPECT_EQ(client.tick, server.tick);
    for (std::size_t i = 0; i < server.bikes.size(); ++i) {
        EXPECT_LT(length(client.bikes[i].motion.pos - server.bikes[i].motion.pos), 0.2f) << i;
        EXPECT_NEAR(client.bikes[i].motion.heading, server.bikes[i].motion.heading, 0.05f) << i;
        EXPECT_EQ(client.bikes[i].books.alive, server.bikes[i].books.alive) << i;
    }
}

TEST(SnapshotChecks, ClientsRefuseImpossibleSnapshotsAndWelcomes) {
    const Snapshot good = snapshot_of(riding_match());
    EXPECT_TRUE(snapshot::is_playable(good));
    Snapshot many = good;
    // The added bikes are copies of a valid one, leaving the count of 13 as the only reason to
    // refuse.
    many.bikes.resize(13, good.bikes[0]);
    EXPECT_FALSE(snapshot::is_playable(many));
    Snapshot teams = good;
    teams.teams = 5;
    EXPECT_FALSE(snapshot::is_playable(teams));
    for (const float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        // Starts again from the good snapshot for each field, so one non-finite value alone must
        // cause the refusal.
        Snapshot nan = good;
        nan.bikes[1].speed = bad;
        EXPECT_FALSE(snapshot::is_playable(nan));
        nan = good;
        nan.bikes[2].position.y = bad;
        EXPECT_FALSE(snapshot::is_playable(nan));
    }

    Welcome welcome;
    welcome.seat_colors = {1, 2};
    welcome.seat_names = {"A", "B"};
    welcome.seat_teams = {0, 0};
    welcome.seat = 1;
    EXPECT_TRUE(snapshot::is_playable(welcome));
    welcome.seat = no_seat;
    EXPECT_TRUE(snapshot::is_playable(welcome));
    // Two seats are listed, so the valid indices are 0 and 1; no_seat above is the accepted
    // exception.
    welcome.seat = 2;
    EXPECT_FALSE(snapshot::is_playable(welcome));
    welcome.seat = 0;
    welcome.teams = 5;
    EXPECT_FALSE(snapshot::is_playable(welcome));
    welcome.teams = 0;
    // All three lists grow together and teams is back at 0, so the refusal comes from the 13 seats
    // and not from lists of unequal length.
    welcome.seat_colors.assign(13, 0);
    welcome.seat_names.assign(13, "A");
    welcome.seat_teams.assign(13, 0);
    EXPECT_FALSE(snapshot::is_playable(welcome));
}

}  // namespace
