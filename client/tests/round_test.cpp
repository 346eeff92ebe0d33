/*
 * Checks how a round is watched and restarted: which bike the camera follows, what the spectator
 * line and round banner say, and when the next round begins. The tests build a small simulation by
 * hand, or play a seeded round, then run the round keys for one frame at a time and read back the
 * watch state. A `Player` bundles the simulation, network role and watch that the key handling
 * changes, so its camera and line are only meaningful after a `frame` call has brought the watch
 * up to date. Tests set ticks and deaths directly between frames, which lets them land exactly on
 * a deadline.
 */
#include "client/round.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "client/launch.hpp"
#include "client/settings.hpp"
#include "engine/world.hpp"

namespace client::round {

namespace {

using sim_driver::ClientSim;

// Riders with ids 0..n-1 in slot order; `dead` lists the fallen.
std::vector<sim::Bike> riders(std::uint32_t n, std::vector<std::uint32_t> dead = {}) {
    // Ids equal slot indices here, so expected values can be read as either. Entries in `dead`
    // must be below `n`, since they index the vector directly.
    std::vector<sim::Bike> bikes;
    for (std::uint32_t i = 0; i < n; ++i) {
        bikes.push_back(
            sim::Bike::at(i, sim::Vec3{static_cast<float>(i) * 10.0f, 0.0f, 0.0f}, 0.0f));
    }
    for (const std::uint32_t i : dead) {
        bikes[i].books.alive = false;
        bikes[i].books.died_at = 1;
    }
    return bikes;
}

// With two teams, even ids ride together and odd ids ride together. For own bike 0 fallen among
// four, the candidate order is therefore 2, 1, 3: the teammate, then the rest by index. A right
// step walks that list and a left step walks it backwards, both wrapping. With teams 0 the list is
// just the living bikes by index.
TEST(StepSpectate, OwnTeamFirstThenTheRestWrappingBothWays) {
    struct Case {
        const char* what;
        std::uint32_t n;
        std::vector<std::uint32_t> dead;
        std::uint8_t teams;
        std::uint64_t from;
        std::uint64_t own;
        int dir;
        std::uint64_t want;
    };
    // The rows that start on a dead bike show that it need not be in the list: with 1, 3 and 4
    // alive, stepping from 2 gives 3 to the right and 1 to the left. With nobody alive the result
    // is 0 although the step started from 1.
    for (const Case& c : std::vector<Case>{
             {"own just fell: the first teammate", 4, {0}, 2, 0, 0, +1, 2},
             {"teammate, then the others in order", 4, {0}, 2, 2, 0, +1, 1},
             {"on through the others", 4, {0}, 2, 1, 0, +1, 3},
             {"wraps to the teammate", 4, {0}, 2, 3, 0, +1, 2},
             {"left from the teammate wraps back", 4, {0}, 2, 2, 0, -1, 3},
             {"own just fell, left: the last candidate", 4, {0}, 2, 0, 0, -1, 3},
             {"free-for-all: next living index", 5, {0, 2}, 0, 1, 0, +1, 3},
             {"from a dead bike: the next one above", 5, {0, 2}, 0, 2, 4, +1, 3},
             {"from a dead bike, left: the one below", 5, {0, 2}, 0, 2, 4, -1, 1},
             {"past the last: the first", 5, {0, 4}, 0, 4, 1, +1, 1},
             {"nobody alive", 3, {0, 1, 2}, 0, 1, 0, +1, 0},
         }) {
        EXPECT_EQ(step_spectate(riders(c.n, c.dead), c.from, c.own, c.teams, c.dir), c.want)
            << c.what;
    }
}

// An elimination round of `n` riders at tick 900 without a field, as follow_index reads it.
sim::Sim round_of(std::uint32_t n, std::uint8_t teams = 0) {
    // Tick 900 is late enough that a test can set a death or a decision several hundred ticks in
    // the past.
    sim::Sim sim;
    sim.bikes = riders(n);
    sim.elimination = true;
    sim.teams = teams;
    sim.tick = 900;
    return sim;
}

TEST(FollowIndex, PracticeFollowsTheOwnSlotClampedToTheBikes) {
    sim::Sim practice = sim::Sim::practice();
    // The own bike is dead and the watched index is 2, yet practice stays on slot 0: neither a
    // death nor the watched value moves the camera there.
    practice.bikes[0].books.alive = false;
    EXPECT_EQ(follow_index(practice, 2, 0, false, 0, 0), 0u);
    // Own slot 7 lies past the three practice bikes, so it is clamped to the last index, 2.
    EXPECT_EQ(follow_index(practice, 0, 7, false, 0, 0), 2u);
    // Observing follows the watched bike while it lives, else the next living one.
    sim::Sim sim = round_of(3);
    EXPECT_EQ(follow_index(sim, 2, 0, true, 0, 0), 2u);
    sim.bikes[2].books.alive = false;
    // Bike 2 was the highest index, so the search for the next living bike wraps round to 0.
    EXPECT_EQ(follow_index(sim, 2, 0, true, 0, 0), 0u);
}

// A hosting role whose host thread never answers: a networked match that gets no snapshots.
struct SilentHost {
    // Both channels are held here because `role` hands out just one end of each. The receiving end
    // of `up` and the sending end of `down` stay in this struct, so a test must keep it in scope
    // for as long as the role is used.
    std::pair<server::channel::Sender<server::ClientToServer>,
              server::channel::Receiver<server::ClientToServer>>
        up = server::channel::open<server::ClientToServer>();
    std::pair<server::channel::Sender<server::ServerToHost>,
              server::channel::Receiver<server::ServerToHost>>
        down = server::channel::open<server::ServerToHost>();

    // This moves the two ends out of the pairs, so it can be called once per host.
    NetPlay::Role role() {
        NetPlay::Hosting hosting;
        hosting.to_server = std::move(up.first);
        hosting.from_server = std::move(down.second);
        return hosting;
    }
};

// The frames of a round as the app runs them: the round keys see the match every frame.
struct Player {
    ClientSim cs;
    NetPlay play;
    Watch watch;
    color::PlayerColor color = color::PlayerColor::cyan();

    // The name, colour index and number callback are fixed, so a frame depends only on the
    // player's own state and the keys passed in. The two key flags are left and right.
    KeysResult frame(SpectateKeys keys = {}) {
        return keys_frame(
            cs, play, watch, keys, "Ada", 0, +[]() -> std::uint32_t { return 7; });
    }
    std::optional<std::string> line() const {
        return spectate_line(cs.sim, watch.watched, watch.own, color, play.teams, play.seat_colors,
                             watch.observing, watch.spectate_from);
    }
    // Team count comes from `play`, not from the simulation, so a team test has to set both.
    std::uint64_t camera() const {
        return follow_index(cs.sim, watch.watched, watch.own, watch.observing, watch.spectate_from,
                            play.teams);
    }
};

TEST(RoundKeys, AFallenPlayerWatchesTheWreckFiveSecondsThenTheOthers) {
    Player p;
    p.cs.sim = round_of(4);
    p.play.local_seat = 0;
    p.play.seat_colors = {0, 1, 2, 3};
    EXPECT_EQ(p.frame(), KeysResult::none);
    EXPECT_EQ(p.camera(), 0u);
    EXPECT_FALSE(p.line().has_value());

    p.cs.sim.tick = 1000;
    p.cs.sim.bikes[0].books.alive = false;
    p.cs.sim.bikes[0].books.died_at = 1000;
    (void)p.frame();
    // The wait is 300 ticks from the death, five seconds at 60 ticks a second: 1000 + 300 = 1300.
    EXPECT_EQ(p.watch.spectate_from, 1300u);
    // This is the last tick of the wait. The right press in this frame must neither move the
    // camera nor bring up the line.
    p.cs.sim.tick = 1299;
    (void)p.frame({false, true});  // no stepping through riders before the delay
    EXPECT_EQ(p.camera(), 0u);
    EXPECT_FALSE(p.line().has_value());

    p.cs.sim.tick = 1300;
    (void)p.frame();
    EXPECT_EQ(p.camera(), 1u);  // the lowest living index
    EXPECT_EQ(p.line(), "spectating orange    A/D cycles");
    (void)p.frame({false, true});
    EXPECT_EQ(p.watch.watched, 2u);
    (void)p.frame({true, true});  // both sides: no change
    EXPECT_EQ(p.watch.watched, 2u);
    (void)p.frame({true, false});
    (void)p.frame({true, false});
    // From 2 the first left step reaches 1, and the second passes the low end of the living bikes
    // 1, 2, 3 and lands on 3.
    EXPECT_EQ(p.watch.watched, 3u);  // left wraps from the first to the last

    // The watched rider falls: the camera moves on to the next living one by itself.
    p.cs.sim.bikes[3].books.alive = false;
    (void)p.frame();
    // Bikes 1 and 2 are left. Nothing lives above 3, so the search wraps to 1.
    EXPECT_EQ(p.camera(), 1u);
}

TEST(RoundKeys, OfflineThePlayerRidesSlotZeroEvenWithoutASeat) {
    Player p;  // the idle role as the start-up makes it: no seat
    p.cs.sim = sim::Sim::practice();
    p.cs.sim.bikes[0].books.alive = false;
    p.cs.sim.bikes[0].books.died_at = 1;
    (void)p.frame({false, true});
    // A missing seat makes an observer only in a networked match. Offline it still means slot 0,
    // and the right press does not step to another practice bike.
    EXPECT_FALSE(p.watch.observing);
    EXPECT_EQ(p.camera(), 0u);
    EXPECT_EQ(p.watch.watched, 0u);
}

TEST(RoundKeys, ATeamPlayerWatchesItsTeammateFirst) {
    Player p;
    p.cs.sim = round_of(4, 2);
    p.play.teams = 2;
    p.play.local_seat = 0;
    p.cs.sim.bikes[0].books.alive = false;
    // A death at tick 100 ends its wait at 400, long before the round's tick 900, so the very
    // first frame already moves to the teammate.
    p.cs.sim.bikes[0].books.died_at = 100;
    (void)p.frame();
    EXPECT_EQ(p.camera(), 2u);
    // The steps start from teammate 2, go through the other team's 1 and 3, and come back to 2.
    const std::vector<std::uint64_t> right_steps{1, 3, 2};
    for (const std::uint64_t want : right_steps) {
        (void)p.frame({false, true});
        EXPECT_EQ(p.watch.watched, want);
    }
}

TEST(RoundKeys, AnObserverCyclesAndIsToldItRidesNextRound) {
    Player p;
    SilentHost host;
    p.cs.sim = round_of(3);
    p.play.role = host.role();
    // No seat together with a hosting role is what turns on observing. An observer has no wreck to
    // wait for, so the line appears in the first frame.
    p.play.local_seat = sim::no_seat;
    p.play.seat_colors = {0, 5, 9};
    (void)p.frame();
    EXPECT_TRUE(p.watch.observing);
    EXPECT_EQ(p.line(), "observing cyan - you ride next round    A/D cycles");
    (void)p.frame({false, true});
    // The step goes from rider 0 to rider 1, whose colour index 5 is green.
    EXPECT_EQ(p.line(), "observing green - you ride next round    A/D cycles");
}

TEST(RoundTexts, HeadlinesAndTheCountdownBanner) {
    const color::PlayerColor random = *color::PlayerColor::from_name("random");
    sim::Sim sim = round_of(2);
    sim.bikes[1].books.alive = false;
    sim.bikes[1].books.died_at = 5000;
    sim.round_over_at = 5000;
    // With no seat colours the headline falls back to the player's own colour, here random. Once
    // seat colours are given they win: rider 0 has index 4, magenta.
    EXPECT_EQ(winner_headline(sim, random, 0, {}), "RANDOM WINS");
    const std::vector<std::uint8_t> seats{4, 1};
    EXPECT_EQ(winner_headline(sim, random, 0, seats), "MAGENTA WINS");

    struct Case {
        std::uint64_t tick;
        const char* banner;
    };
    // The countdown is the remaining ticks over 60, rounded up, with the deadline at 5000 + 600 =
    // 5600. At 5001 there are 599 ticks left, which still shows 10; at 5540 exactly 60 are left,
    // which shows 1; 0 appears only at the deadline.
    for (const Case c : {Case{5000, "ROUND OVER\nRANDOM WINS\nnext round in 10"},
                         Case{5001, "ROUND OVER\nRANDOM WINS\nnext round in 10"},
                         Case{5540, "ROUND OVER\nRANDOM WINS\nnext round in 1"},
                         Case{5600, "ROUND OVER\nRANDOM WINS\nnext round in 0"}}) {
        sim.tick = c.tick;
        EXPECT_EQ(round_banner(sim, random, 0, {}), c.banner) << c.tick;
    }

    // Both bikes now have the same death tick and nobody is alive, so there is no winner to name.
    sim.bikes[0].books.alive = false;
    sim.bikes[0].books.died_at = 5000;
    EXPECT_EQ(winner_headline(sim, random, 0, {}), "DRAW");

    sim::Sim teams = round_of(4, 2);
    // Bikes 1 and 3 survive. They are the odd team, which is named after palette colour 1, orange.
    teams.bikes[0].books.alive = false;
    teams.bikes[2].books.alive = false;
    EXPECT_EQ(winner_headline(teams, random, 2, {}), "ORANGE TEAM WINS");
    // A round that has no decision tick yet has no banner.
    EXPECT_FALSE(round_banner(round_of(3), random, 0, {}).has_value());
}

TEST(RoundKeys, AnOfflineRoundPlaysToItsEndAndTheNextStarts600TicksLater) {
    Player p;
    p.cs.instant_size = sim::ArenaSize::small;
    sim_driver::start_instant_round_seeded(p.cs, p.play, "Ada", 0, 12345);
    ASSERT_EQ(p.cs.sim.bikes.size(), 2u);
    sim_driver::Frame f;
    f.delta = sim_driver::tick_seconds;  // one tick a frame: the restart tick is exact
    f.held = {true, false, 0};           // the player boosts straight ahead into whatever is there
    std::optional<std::uint64_t> decided;
    // The limit is 18,000 frames, five minutes of play at one tick a frame, so a round that never
    // ends fails the test instead of hanging it.
    for (int frame = 0; frame < 60 * 60 * 5; ++frame) {
        // The keys run before the step, and the loop breaks as soon as they start a new round.
        // That is why the tick can be expected to be exactly 0 afterwards: the new match has not
        // been stepped yet.
        if (p.frame() == KeysResult::next_round) {
            break;
        }
        if (!decided && p.cs.sim.round_over_at) {
            decided = p.cs.sim.round_over_at;
            EXPECT_TRUE(round_banner(p.cs.sim, p.color, 0, p.play.seat_colors).has_value());
        }
        (void)sim_driver::step_frame(p.cs, p.play, p.watch, f);
        if (decided) {
            // The tick may reach the restart deadline but not pass it, because the following keys
            // frame has to replace the match.
            EXPECT_LE(p.cs.sim.tick, *decided + next_round_delay);
        }
    }
    ASSERT_TRUE(decided.has_value()) << "the round never ended";
    // The next round: a new match at its countdown, the player back in slot 0.
    EXPECT_EQ(p.cs.sim.tick, 0u);
    EXPECT_EQ(p.cs.sim.go_tick, sim_driver::countdown_ticks);
    EXPECT_FALSE(p.cs.sim.round_over_at.has_value());
    EXPECT_EQ(p.watch.own, 0u);
    EXPECT_EQ(p.watch.watched, 0u);
    // The poses must be rebuilt along with the match, one for each bike.
    EXPECT_EQ(p.cs.poses.size(), p.cs.sim.bikes.size());
    (void)p.frame();
    EXPECT_EQ(p.watch.spectate_from, 0u);  // cleared once the own bike rides again
    EXPECT_EQ(p.camera(), 0u);
}

TEST(RoundKeys, NoAutomaticRestartInANetworkedMatch) {
    Player p;
    p.cs.sim = round_of(2);
    p.cs.sim.round_over_at = 100;
    // The offline deadline would have been 100 + 600 = 700, so at 800 only the hosting role holds
    // the restart back.
    p.cs.sim.tick = 800;
    SilentHost host;
    p.play.role = host.role();
    EXPECT_EQ(p.frame(), KeysResult::none);
    EXPECT_EQ(p.cs.sim.tick, 800u);
}

TEST(RoundKeys, TheSystemStartsTheNextRoundUnderTheSettingsNameAndColour) {
    engine::World world;
    world.insert_resource(launch::DemoKind{sim_driver::mode::win_shot, 0, false, 0});
    settings::GameSettings chosen;
    chosen.name = "Ada";
    chosen.color = "green";
    world.insert_resource(chosen);
    ClientSim cs;
    cs.sim = round_of(2);
    cs.sim.bikes[1].books.alive = false;
    cs.sim.round_over_at = 300;
    // Exactly 600 ticks after the decision at 300, the first tick on which a restart is due.
    cs.sim.tick = 900;
    world.insert_resource(std::move(cs));
    NetPlay offline;
    offline.local_seat = 0;  // as the last offline round left it
    world.insert_resource(std::move(offline));
    // The leftover 3 and 1 are deliberately wrong for the new round, so the final comparison shows
    // that the watch was reset.
    world.insert_resource(Watch{3, 1, 0, false});

    round_keys(world);
    const ClientSim& next = world.resource<ClientSim>();
    EXPECT_EQ(next.sim.tick, 0u);
    EXPECT_EQ(next.sim.go_tick, sim_driver::countdown_ticks);
    const NetPlay& play = world.resource<NetPlay>();
    // Names and colours are looked up by the bike's id rather than its slot, so the id is taken
    // from slot 0 of the new match first.
    const std::uint32_t seat = next.sim.bikes[0].id;
    EXPECT_EQ(play.seat_names.at(seat), "Ada");
    EXPECT_EQ(play.seat_colors.at(seat), color::palette_index("green"));
    EXPECT_EQ(world.resource<Watch>(), (Watch{0, 0, 0, false}));
}

}  // namespace

}  // namespace client::round
