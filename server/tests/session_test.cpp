/*
 * Drives a Session directly, with no loop or network: `handle` takes a peer id and a message and
 * may return a reply, `step` advances the match, and `start_next_round` forces a restart. The
 * checks cover who gets a seat, which inputs count, who stays in the table of remotes, and what
 * the segment log holds. `mark_started` is the dividing line for seating, since a Hello before it
 * sits at once and one after it watches. Where a test needs moving or dead bikes, it sets them
 * through SessionAccess.
 */
#include "server/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "session_access.hpp"

namespace server {

namespace {

// The seed 7 is relied on by the restart test, which expects `next_seed(7, 2)`. Zero teams means
// free-for-all.
sim::HostedConfig small_match(std::uint32_t players = 2, std::uint8_t teams = 0) {
    return sim::HostedConfig{7, players, teams, 1};
}

// Uses EXPECT because ASSERT needs a function that returns void. A reply that does not decode as a
// Welcome is recorded as a failure and yields a default one.
sim::Welcome welcome_of(const std::optional<sim::Bytes>& reply) {
    EXPECT_TRUE(reply.has_value());
    const auto welcome = sim::snapshot::decode_welcome(*reply);
    EXPECT_TRUE(welcome.has_value());
    return welcome.value_or(sim::Welcome{});
}

sim::Bytes hello(std::string_view name = "Rider") {
    return sim::snapshot::encode_hello(0xFF, name);
}

// Ends the round: every bike but the first is dead.
void end_round(Session& session) {
    // Changes nothing but the flags; the session notices on its next step and starts counting
    // over-steps there.
    auto& bikes = SessionAccess::sim(session).bikes;
    for (std::size_t i = 1; i < bikes.size(); ++i) {
        bikes[i].books.alive = false;
    }
}

TEST(SessionRounds, SeedAndRoundNumbersFollowTheirRules) {
    // Pins one exact output, so any change to how seeds are derived shows up here.
    EXPECT_EQ(session::next_seed(1, 2), 1337242668u);
    // The round number wraps from its maximum to 1 and skips 0.
    EXPECT_EQ(session::next_round(std::numeric_limits<std::uint32_t>::max()), 1u);
    EXPECT_EQ(session::next_round(1), 2u);
}

TEST(SessionRounds, PlayersAreClampedToOneToTwelve) {
    EXPECT_EQ(Session(small_match(0)).sim().bikes.size(), 1u);
    EXPECT_EQ(Session(small_match(40)).sim().bikes.size(), 12u);
    const Session session(small_match(3));
    // The countdown lasts 300 steps with the bikes at rest, which is why tests that need motion
    // set `go_tick` to 0 and a speed by hand.
    EXPECT_EQ(session.sim().go_tick, 300u);
    for (const sim::Bike& bike : session.sim().bikes) {
        EXPECT_EQ(bike.motion.speed, 0.0f);
    }
}

TEST(SessionHello, BeforeTheFirstStepSeatsAtOnceAfterItWatches) {
    Session fresh(small_match());
    EXPECT_EQ(welcome_of(fresh.handle(5, hello())).seat, 0);

    Session running(small_match());
    // From here on the round counts as running, so the same Hello that took seat 0 above now gets
    // `no_seat`.
    running.mark_started();
    const sim::Welcome first = welcome_of(running.handle(5, hello("Ada")));
    EXPECT_EQ(first.seat, sim::no_seat);
    EXPECT_EQ(first.round, 1u);
    EXPECT_EQ(first.seat_names.size(), 2u);
    ASSERT_EQ(running.remotes().size(), 1u);
    EXPECT_EQ(running.remotes()[0].name, "Ada");
}

TEST(SessionHello, ASecondHelloKeepsSeatAndNameAndRestartsTheRibbonStream) {
    Session session(small_match());
    EXPECT_EQ(welcome_of(session.handle(5, hello("Ada"))).seat, 0);
    session.step();
    const std::size_t logged = session.segment_log().size();
    // The repeated Hello carries another colour and name; both are ignored, and the first Hello's
    // values stay.
    EXPECT_EQ(welcome_of(session.handle(5, sim::snapshot::encode_hello(3, "Bob"))).seat, 0);
    ASSERT_EQ(session.remotes().size(), 1u);
    EXPECT_EQ(session.remotes()[0].name, "Ada");
    EXPECT_EQ(session.remotes()[0].color, 0xFF);
    EXPECT_TRUE(session.remotes()[0].ribbon.joining);
    // The restarted stream has to cover the whole log as it stands at this Hello, not just what is
    // added later.
    EXPECT_EQ(session.remotes()[0].ribbon.join_total, logged);
}

TEST(SessionInput, OnlyTheSeatHolderSteersTheLastInputWinsAndNoneMeansZero) {
    Session session(small_match());
    ASSERT_EQ(welcome_of(session.handle(5, hello())).seat, 0);
    SessionAccess::sim(session).go_tick = 0;
    for (sim::Bike& bike : SessionAccess::sim(session).bikes) {
        bike.motion.speed = 30.0f;
    }
    const sim::TickInput left{false, false, -1};
    const sim::TickInput right{true, false, 1};
    // Copies the sim before the session steps, steps the copy with the expected input for bike 0,
    // then compares the two. The copy must come first, or the reference would be one step ahead.
    const auto steered_like = [&](std::optional<sim::TickInput> applied) {
        sim::Sim reference = session.sim();
        reference.step(std::vector<sim::TickInput>{applied.value_or(sim::TickInput{})});
        session.step();
        return session.sim().bikes[0].motion.heading == reference.bikes[0].motion.heading &&
               session.sim().bikes[0].motion.speed == reference.bikes[0].motion.speed;
    };
    (void)session.handle(5, sim::snapshot::encode_input(999'999, 0, left));
    (void)session.handle(5, sim::snapshot::encode_input(1, 0, right));
    // `left` carries the far larger number 999'999 but arrived first, so arrival order decides and
    // not the number in the message.
    EXPECT_TRUE(steered_like(right));
    // Nothing was sent since the last step: an input serves one step and is not repeated.
    EXPECT_TRUE(steered_like(std::nullopt));
    (void)session.handle(6, sim::snapshot::encode_input(1, 0, right));  // not a remote
    (void)session.handle(5, sim::snapshot::encode_input(1, 1, right));  // not its seat
    EXPECT_TRUE(steered_like(std::nullopt));
}

TEST(SessionRounds, TheSixHundredthConsecutiveOverStepRestarts) {
    Session session(small_match());
    session.mark_started();
    end_round(session);
    for (int i = 0; i < 10; ++i) {
        session.step();
    }
    EXPECT_EQ(session.round_over_steps(), 10u);
    // Reviving the bikes interrupts the over state. The count must fall back to 0, so the ten
    // steps above do not shorten the wait that follows.
    for (sim::Bike& bike : SessionAccess::sim(session).bikes) {
        bike.books.alive = true;
    }
    session.step();
    EXPECT_EQ(session.round_over_steps(), 0u);
    end_round(session);
    // One step short of the restart: the round is still 1 after these 599, and the next step makes
    // it 2.
    for (int i = 0; i < 599; ++i) {
        session.step();
    }
    EXPECT_EQ(session.round(), 1u);
    session.step();
    EXPECT_EQ(session.round(), 2u);
    // The new seed comes from the old seed 7 and the new round number 2.
    EXPECT_EQ(session.config().seed, session::next_seed(7, 2));
    EXPECT_TRUE(session.segment_log().empty());
    EXPECT_EQ(session.sim().tick, 0u);
}

TEST(SessionRounds, ARestartSeatsEveryHumanItHasRoomFor) {
    struct Case {
        std::size_t remotes;
        std::size_t seats;
        std::size_t seated_remotes;
    };
    // The host takes a seat too. Three remotes need 4 seats; twenty are cut to the limit of 12,
    // leaving 11 for remotes; with none, the configured 2 seats remain.
    for (const Case c : {Case{3, 4, 3}, Case{20, 12, 11}, Case{0, 2, 0}}) {
        Session session(small_match(2));
        session.seat_local_human(0xFF, "Host");
        session.mark_started();
        // Each remote acknowledges its join, since one that has only said Hello gets no seat at
        // the restart.
        for (std::size_t i = 0; i < c.remotes; ++i) {
            (void)session.handle(10 + i, hello());
            (void)session.handle(10 + i, sim::snapshot::encode_ack(1, 0));  // holds the empty join
        }
        session.start_next_round();
        EXPECT_EQ(session.sim().bikes.size(), c.seats) << c.remotes;
        const auto outbox = session.take_outbox();
        // Remotes left without a seat are told so as well: there is one RoundSeat per remote, in
        // table order.
        ASSERT_EQ(outbox.size(), c.remotes);
        std::size_t seated = 0;
        for (std::size_t i = 0; i < outbox.size(); ++i) {
            EXPECT_EQ(outbox[i].peer, 10 + i);
            const auto seat = sim::snapshot::decode_round_seat(outbox[i].bytes);
            ASSERT_TRUE(seat.has_value());
            EXPECT_EQ(seat->round, 2u);
            seated += seat->seat != sim::no_seat ? 1 : 0;
        }
        EXPECT_EQ(seated, c.seated_remotes);
        // The host's RoundSeat does not go through the outbox and is fetched on its own.
        const auto host = session.take_host_packet();
        ASSERT_TRUE(host.has_value());
        EXPECT_EQ(sim::snapshot::decode_round_seat(*host)->round, 2u);
    }
}

TEST(SessionTeams, TeamChoiceIsIgnoredInFreeForAllAndAnsweredInTeamGames) {
    Session ffa(small_match());
    (void)ffa.handle(5, hello());
    EXPECT_FALSE(ffa.handle(5, sim::snapshot::encode_team_choice(1)).has_value());

    Session teams(small_match(4, 2));
    teams.mark_started();
    // Peer 9 has not said Hello, yet its choice is answered with a Welcome. The index checks below
    // expect peers 5 and 6 to be the first two remotes.
    EXPECT_EQ(welcome_of(teams.handle(9, sim::snapshot::encode_team_choice(1))).seat, sim::no_seat);
    (void)teams.handle(5, hello());
    (void)teams.handle(6, hello());
    EXPECT_EQ(welcome_of(teams.handle(5, sim::snapshot::encode_team_choice(1))).seat, sim::no_seat);
    teams.start_next_round();
    // The one that chose a team sits on it; the one that never chose keeps watching.
    ASSERT_TRUE(teams.remotes()[0].seat.has_value());
    // Seats alternate between teams, so with two teams the odd seats 1 and 3 belong to team 1.
    EXPECT_EQ(*teams.remotes()[0].seat % 2, 1);
    EXPECT_FALSE(teams.remotes()[1].seat.has_value());
}

TEST(SessionRemotes, AQuietRemoteLosesSnapshotsAndItsNextSeat) {
    Session session(small_match());
    (void)session.handle(5, hello());
    (void)session.handle(6, hello());
    ASSERT_TRUE(session.remotes()[0].seat.has_value());
    // Peer 6 speaks every 100 steps and stays active, while peer 5 is silent for exactly
    // `quiet_steps` steps, enough to count as quiet.
    for (std::uint64_t i = 0; i < session::quiet_steps; ++i) {
        if (i % 100 == 0) {
            (void)session.handle(6, sim::snapshot::encode_input(0, 1, sim::TickInput{}));
        }
        session.step();
    }
    EXPECT_EQ(session.active_peers(), std::vector<transport::PeerId>{6});
    session.start_next_round();
    // Being quiet does not take the seat away in the running round; the loss shows at the next
    // restart.
    EXPECT_FALSE(session.remotes()[0].seat.has_value());
    EXPECT_TRUE(session.remotes()[1].seat.has_value());
    // Speaking again makes it active once more.
    (void)session.handle(5, hello());
    EXPECT_EQ(session.active_peers().size(), 2u);
}

TEST(SessionRemotes, HelloOnlyRemotesGiveWayAndNeverKeepARealPlayerOut) {
    Session session(small_match());
    session.mark_started();
    // A real player, who has acknowledged its (empty) join.
    ASSERT_TRUE(session.handle(500, hello("Ada")).has_value());
    (void)session.handle(500, sim::snapshot::encode_ack(1, 0));
    ASSERT_TRUE(session.remotes()[0].confirmed);
    // Forged Hellos fill the table, and go on coming.
    for (transport::PeerId peer = 1; peer <= 2 * session::max_remotes; ++peer) {
        ASSERT_TRUE(session.handle(peer, hello()).has_value());
        // A step between Hellos gives each remote a different age, so that there is a clear
        // oldest.
        session.step();
    }
    EXPECT_EQ(session.remotes().size(), session::max_remotes);
    EXPECT_EQ(session.remotes()[0].peer, 500u);  // never the one that spoke
    // A newcomer is welcomed in the place of the oldest forged Hello.
    const auto oldest_forged = session.remotes()[1].peer;
    ASSERT_TRUE(session.handle(600, hello("Bob")).has_value());
    EXPECT_EQ(session.remotes().back().peer, 600u);
    EXPECT_TRUE(std::none_of(session.remotes().begin(), session.remotes().end(),
                             [&](const Remote& r) { return r.peer == oldest_forged; }));
    (void)session.handle(600, sim::snapshot::encode_ack(1, session.segment_log().size()));
    // At the restart the two that spoke sit; no forged address takes a seat.
    session.start_next_round();
    // Two confirmed remotes give two bikes; the many Hello-only remotes add none.
    EXPECT_EQ(session.sim().bikes.size(), 2u);
    for (const Remote& remote : session.remotes()) {
        EXPECT_EQ(remote.seat.has_value(), remote.peer == 500 || remote.peer == 600) << remote.peer;
    }
}

TEST(SessionRemotes, ATableOfPlayersGivesUpTheLongestQuietUnseatedOne) {
    Session session(small_match());
    session.mark_started();
    // The test needs `max_remotes` to be at least 20, as peer 20 plays a part below. Each peer
    // acknowledges its empty join, so none can be dropped as Hello-only.
    for (transport::PeerId peer = 1; peer <= session::max_remotes; ++peer) {
        ASSERT_TRUE(session.handle(peer, hello()).has_value());
        (void)session.handle(peer, sim::snapshot::encode_ack(1, 0));
    }
    session.start_next_round();  // peers 1 to 12 sit
    for (int i = 0; i < 10; ++i) {
        session.step();
    }
    // Everyone but peers 3 and 20 speaks again; 20 is the longest quiet of the unseated.
    for (transport::PeerId peer = 1; peer <= session::max_remotes; ++peer) {
        if (peer != 3 && peer != 20) {
            (void)session.handle(peer, sim::snapshot::encode_ack(2, 0));
        }
    }
    // Peers 3 and 20 have been quiet equally long. Peer 3 holds a seat and peer 20 does not, so
    // peer 20 makes room.
    ASSERT_TRUE(session.handle(1000, hello()).has_value());
    EXPECT_EQ(session.remotes().size(), session::max_remotes);
    EXPECT_TRUE(std::none_of(session.remotes().begin(), session.remotes().end(),
                             [](const Remote& r) { return r.peer == 20; }));
    EXPECT_TRUE(std::any_of(session.remotes().begin(), session.remotes().end(),
                            [](const Remote& r) { return r.peer == 3; }));
}

TEST(SessionRemotes, OnlyAnInputForItsSeatAJoinAckOrATeamChoiceConfirmsARemote) {
    // Builds a new session for each message, so one case cannot confirm the remote for another.
    const auto confirmed_after = [](sim::HostedConfig config, bool started,
                                    const sim::Bytes& message) {
        Session session(config);
        if (started) {
            session.mark_started();
        }
        (void)session.handle(5, hello());
        (void)session.handle(5, message);
        return session.remotes()[0].confirmed;
    };
    EXPECT_FALSE(confirmed_after(small_match(), true, hello()));
    // After the start the remote is a watcher, so an input for seat 0 is not for its own seat. In
    // the next case it joined before the start, holds seat 0, and the same input confirms it.
    EXPECT_FALSE(
        confirmed_after(small_match(), true, sim::snapshot::encode_input(1, 0, sim::TickInput{})));
    EXPECT_TRUE(
        confirmed_after(small_match(), false, sim::snapshot::encode_input(1, 0, sim::TickInput{})));
    // Round 2 is not the current round. The Ack below names round 1 and count 0, which covers an
    // empty join in full.
    EXPECT_FALSE(confirmed_after(small_match(), true, sim::snapshot::encode_ack(2, 0)));
    EXPECT_TRUE(confirmed_after(small_match(), true, sim::snapshot::encode_ack(1, 0)));
    EXPECT_FALSE(confirmed_after(small_match(), true, sim::snapshot::encode_resend(1, 1, 4)));
    EXPECT_FALSE(confirmed_after(small_match(), true, sim::snapshot::encode_team_choice(1)));
    EXPECT_TRUE(confirmed_after(small_match(4, 2), true, sim::snapshot::encode_team_choice(1)));
    // An Ack short of the join total does not show that the join is held.
    Session session(small_match());
    session.mark_started();
    SessionAccess::sim(session).go_tick = 0;
    for (sim::Bike& bike : SessionAccess::sim(session).bikes) {
        bike.motion.speed = 30.0f;
    }
    for (int i = 0; i < 30; ++i) {
        session.step();
    }
    // More than one segment is needed, or the Ack for 1 below would already cover the whole join.
    ASSERT_GT(session.segment_log().size(), 1u);
    (void)session.handle(5, hello());
    (void)session.handle(5, sim::snapshot::encode_ack(1, 1));
    EXPECT_FALSE(session.remotes()[0].confirmed);
    (void)session.handle(5, sim::snapshot::encode_ack(1, session.segment_log().size()));
    EXPECT_TRUE(session.remotes()[0].confirmed);
}

TEST(SessionRibbons, TheLogHoldsEverySamplePairOnceInIdOrder) {
    Session session(small_match(3));
    session.mark_started();
    SessionAccess::sim(session).go_tick = 0;
    for (sim::Bike& bike : SessionAccess::sim(session).bikes) {
        bike.motion.speed = 30.0f;
    }
    for (int i = 0; i < 60; ++i) {
        session.step();
    }
    const auto& log = session.segment_log();
    ASSERT_FALSE(log.empty());
    std::size_t pairs = 0;
    for (const sim::Bike& bike : session.sim().bikes) {
        // A ribbon of n samples gives n - 1 segments. The test for empty prevents the unsigned
        // subtraction from wrapping. The sum matches the log just as long as no ribbon has dropped
        // old samples.
        pairs += bike.ribbon.samples().empty() ? 0 : bike.ribbon.samples().size() - 1;
    }
    EXPECT_EQ(log.size(), pairs);
    for (std::size_t k = 0; k < log.size(); ++k) {
        // Ids start at 1, so the entry at index k has id k + 1.
        EXPECT_EQ(log[k].id, k + 1);
    }
    // A collapsing ribbon adds nothing.
    SessionAccess::sim(session).bikes[0].ribbon.begin_collapse(session.sim().tick);
    // `log` is a reference and grows with the step below, so the size is saved here.
    const std::size_t before = log.size();
    // Bike 0 is left out on purpose: the log may grow only by what the two other ribbons gain.
    const std::size_t others = session.sim().bikes[1].ribbon.samples().size() +
                               session.sim().bikes[2].ribbon.samples().size();
    session.step();
    const std::size_t grown = session.sim().bikes[1].ribbon.samples().size() +
                              session.sim().bikes[2].ribbon.samples().size() - others;
    EXPECT_EQ(session.segment_log().size(), before + grown);
}

TEST(SessionHost, AHostWithoutRoomInItsTeamWatchesInsteadOfSharingASeat) {
    // Two seats and three teams: team 2 has no seat at all.
    Session session(small_match(2, 3));
    session.seat_local_human(3, "Host");
    ASSERT_EQ(session.sim().bikes.size(), 2u);
    EXPECT_EQ(session.host_seat(), 0);
    session.handle_host_packet(sim::snapshot::encode_team_choice(2));
    // The host gives up seat 0 when its new team has no room, instead of keeping a seat of another
    // team.
    EXPECT_EQ(session.host_seat(), sim::no_seat);
    session.set_host_input(sim::TickInput{true, false, 1});  // no seat: steers nothing
    // The watching host is no one's headcount.
    const sim::Welcome welcome = welcome_of(session.handle(5, hello("Guest")));
    // One count for each of the three teams, all zero.
    const std::vector<std::uint8_t> nobody{0, 0, 0};
    EXPECT_EQ(welcome.headcounts, nobody);
}

TEST(SessionHost, HostPacketsRaiseItsStreamAndSetItsTeam) {
    Session session(small_match(4, 2));
    session.seat_local_human(3, "Host");
    EXPECT_EQ(session.host_seat(), 0);
    session.handle_host_packet(sim::snapshot::encode_team_choice(1));
    EXPECT_EQ(session.host_seat(), 1);  // not started yet: re-seated at once
    session.mark_started();
    session.handle_host_packet(sim::snapshot::encode_ack(2, 0));  // another round: ignored
    EXPECT_FALSE(session.host_ribbon().join_confirmed);
    // Right round, and a count of 0 that covers the empty join, so this Ack is accepted.
    session.handle_host_packet(sim::snapshot::encode_ack(1, 0));
    EXPECT_TRUE(session.host_ribbon().join_confirmed);
}

}  // namespace

namespace {

TEST(SessionRibbons, ARespawnedBikeIsLoggedFromItsNewRibbonsFirstPair) {
    Session session(small_match(2));
    session.mark_started();
    SessionAccess::sim(session).go_tick = 0;
    for (sim::Bike& bike : SessionAccess::sim(session).bikes) {
        bike.motion.speed = 30.0f;
    }
    for (int i = 0; i < 30; ++i) {
        session.step();
    }
    sim::Bike& bike = SessionAccess::sim(session).bikes[0];
    bike.books.alive = false;
    // This step lets the session see the bike dead before it is respawned.
    session.step();
    SessionAccess::sim(session).bikes[0].respawn();
    SessionAccess::sim(session).bikes[0].motion.speed = 30.0f;
    // Must be read right after the respawn, while the new ribbon's first sample is still at the
    // front.
    const sim::Vec3 first = session.sim().bikes[0].ribbon.samples().front().rear;
    const std::size_t before = session.segment_log().size();
    for (int i = 0; i < 10; ++i) {
        session.step();
    }
    const auto& log = session.segment_log();
    const auto owner = static_cast<std::uint8_t>(session.sim().bikes[0].id & 0xFF);
    // Starts at the entries added since the respawn, so segments of the old ribbon cannot match.
    const auto fresh = std::find_if(log.begin() + static_cast<std::ptrdiff_t>(before), log.end(),
                                    [owner](const sim::NetSegment& s) { return s.owner == owner; });
    ASSERT_NE(fresh, log.end());
    // If the session carried on from its position in the old ribbon, the first pairs of the new
    // one would be missing and this start would differ.
    EXPECT_EQ(fresh->start, first);
}

}  // namespace

namespace {

TEST(SessionRibbons, TheLogFollowsARibbonPastItsSampleCapWithoutAGap) {
    Session session(small_match(2));
    session.mark_started();  // in the countdown the bikes stand: only the samples below are laid
    sim::Vec3 at = session.sim().bikes[0].ribbon.samples().back().rear;
    // Enough samples to fill the ribbon and force at least three trims, with 100 to spare.
    const std::size_t wanted = sim::ribbon::max_samples + 3 * sim::ribbon::trim_count + 100;
    // Starts at 1 because the ribbon already holds the sample that `at` was read from.
    std::size_t laid = 1;
    while (laid < wanted) {
        sim::Ribbon& ribbon = SessionAccess::sim(session).bikes[0].ribbon;
        // Lays 100 samples per step, so the session must log many pairs at once and keep its place
        // while old samples are trimmed.
        for (int k = 0; k < 100; ++k, ++laid) {
            at.x += 0.5f;
            ribbon.track(at, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 0.0f);
        }
        session.step();
    }
    const sim::Ribbon& ribbon = session.sim().bikes[0].ribbon;
    // Confirms that the trims took place; without them the test would not reach the case it is
    // about.
    ASSERT_GE(ribbon.dropped(), 3 * sim::ribbon::trim_count);
    const auto owner = static_cast<std::uint8_t>(session.sim().bikes[0].id & 0xFF);
    std::vector<sim::NetSegment> mine;
    for (const sim::NetSegment& segment : session.segment_log()) {
        if (segment.owner == owner) {
            mine.push_back(segment);
        }
    }
    // One segment per pair of consecutive samples the ribbon ever held, each starting where
    // the one before ended, up to the newest sample.
    ASSERT_EQ(mine.size(), ribbon.dropped() + ribbon.samples().size() - 1);
    for (std::size_t k = 1; k < mine.size(); ++k) {
        ASSERT_EQ(mine[k].start, mine[k - 1].end) << "gap before segment " << k;
    }
    EXPECT_EQ(mine.back().end, ribbon.samples().back().rear);
}

}  // namespace

}  // namespace server
