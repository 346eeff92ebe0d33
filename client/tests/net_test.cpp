/*
 * Checks the joining side of network play, from the text a player types to a client that takes
 * snapshots and sends inputs. Address parsing is tested on plain strings, and the handshake on an
 * in-memory hub with a virtual clock, so its timing can be compared exactly. Whole joins and the
 * polling tests use real loopback sockets, which is why they sleep briefly before looking for
 * datagrams. Most polling tests go through Wire, whose constructor must first let the server pipe
 * hear from the client before anything can be sent back. No state is shared between tests.
 */
#include "client/net.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server/tests/memory_net.hpp"

namespace client {

namespace {

// One million nanoseconds, so that 800 * ms reads as a time on the virtual clock.
constexpr server::Nanos ms{1'000'000};

TEST(JoinAddress, NumericAddressesOnlyWithPort27500ByDefault) {
    struct Case {
        std::string_view text;
        std::optional<std::uint16_t> port;
    };
    // The default port is filled in only for a bare IPv4 address. A bracketed IPv6 address must
    // bring its own, so "[::1]" is refused while "[::1]:27500" passes.
    for (const Case c : {
             Case{"192.168.1.5", 27500},
             Case{"192.168.1.5:27600", 27600},
             Case{"0.0.0.0:0", 0},
             Case{"255.255.255.255:65535", 65535},
             Case{"[::1]:27500", 27500},
             Case{"[::ffff:10.0.0.1]:9", 9},
             Case{"localhost", std::nullopt},
             Case{"localhost:27500", std::nullopt},
             Case{"::1", std::nullopt},
             Case{"[::1]", std::nullopt},
             Case{"[::1]:", std::nullopt},
             Case{"[fe80::1%1]:27500", std::nullopt},
             Case{"", std::nullopt},
             Case{"1.2.3.4:", std::nullopt},
             Case{"1.2.3.4:99999", std::nullopt},
             Case{"1.2.3.4:+80", std::nullopt},
             Case{"1.2.3.4:27500:1", std::nullopt},
             // The C library's old shorthands name other hosts: 8.0.0.1, 1.2.0.3, 127.0.0.1.
             Case{"010.0.0.1", std::nullopt},
             Case{"1.2.3", std::nullopt},
             Case{"127.1", std::nullopt},
             Case{"127.1:27500", std::nullopt},
             Case{"0x7f.0.0.1", std::nullopt},
             Case{"2130706433", std::nullopt},
             Case{"1.2.3.4.", std::nullopt},
             Case{"1.2.3.256", std::nullopt},
             Case{"1..3.4", std::nullopt},
             Case{" 1.2.3.4", std::nullopt},
         }) {
        const auto address = net::parse_join_address(c.text);
        EXPECT_EQ(address.has_value(), c.port.has_value()) << c.text;
        // Both sides are checked before the dereference, so a wrong verdict fails the line above
        // and the loop still goes on to the remaining cases.
        if (address && c.port) {
            EXPECT_EQ(address->port, *c.port) << c.text;
        }
        if (!c.port) {
            // A refused text comes back from join_match as the string alternative of its result.
            // Had a join started instead, std::get would throw and fail the test.
            EXPECT_EQ(std::get<std::string>(net::join_match(c.text, 0xFF, "Ada")),
                      net::bad_address_text)
                << c.text;
        }
    }
    const auto lan = net::parse_join_address("192.168.1.5");
    ASSERT_TRUE(lan.has_value());
    // Formatting the parsed address shows the default port as part of the address itself, and the
    // IPv6 form gets its brackets back.
    EXPECT_EQ(transport::udp::to_string(*lan), "192.168.1.5:27500");
    EXPECT_EQ(transport::udp::to_string(*net::parse_join_address("[::1]:27500")), "[::1]:27500");
    EXPECT_EQ(net::unreachable_text("10.0.0.9"),
              "Could not reach 10.0.0.9. Check the address and that a host is running.");
}

TEST(JoinHandshake, HellosEveryTenMillisecondsUntilTheTimeOut) {
    auto hub = std::make_shared<server::testnet::Hub>();
    // Endpoints have hub numbers, here 2 for the client and 1 for the host. route maps a peer id
    // of the local side to such a number, so what the client sends to server_peer lands at
    // endpoint 1.
    server::testnet::Endpoint client(hub, 2);
    server::testnet::Endpoint silent(hub, 1);
    client.route(net::server_peer, 1);
    server::testnet::VirtualClock clock;
    const auto welcome = net::handshake(client, clock, sim::snapshot::encode_hello(0xFF, "Ada"));
    EXPECT_FALSE(welcome.has_value());
    // One hello per 10 ms over 800 ms makes 80 datagrams, which the silent endpoint still holds
    // because nothing polled it before. Changing either the interval or the time-out changes one
    // of these two numbers.
    EXPECT_EQ(clock.now(), 800 * ms);
    EXPECT_EQ(silent.poll().size(), 80u);
}

TEST(JoinHandshake, OnlyTheServersWelcomeCounts) {
    auto hub = std::make_shared<server::testnet::Hub>();
    server::testnet::Endpoint client(hub, 2);
    server::testnet::Endpoint server(hub, 1);
    server::testnet::Endpoint stranger(hub, 3);
    client.route(net::server_peer, 1);
    server.route(7, 2);
    // The stranger can reach the client just as the server can, but the client has no route to
    // endpoint 3. The sender is thus the only thing, apart from the seat name, that tells its
    // welcome from the real one.
    stranger.route(7, 2);
    sim::Welcome fake;
    fake.seat_colors = {1};
    fake.seat_names = {"Fake"};
    fake.seat_teams = {0};
    sim::Welcome real = fake;
    real.seat_names = {"Real"};
    server::testnet::VirtualClock clock;
    // The callback runs inside the handshake's own waiting, which lets a single thread play both
    // other parties. The fake goes out on each sleep, so it reaches the client well before the
    // real welcome does.
    clock.on_sleep = [&](server::Nanos now) {
        stranger.send(7, sim::snapshot::encode_welcome(fake));
        if (now == 50 * ms) {
            server.send(7, sim::snapshot::encode_welcome(real));
        }
    };
    const auto welcome = net::handshake(client, clock, sim::snapshot::encode_hello(0xFF, "Ada"));
    ASSERT_TRUE(welcome.has_value());
    EXPECT_EQ(welcome->seat_names, std::vector<std::string>{"Real"});
    // The real welcome is sent in the 50 ms callback and taken by the time the clock shows 60 ms,
    // one step of 10 ms later. An accepted fake would have ended the handshake earlier.
    EXPECT_EQ(clock.now(), 60 * ms);
}

TEST(JoinMatch, ReportsSilentHostsInTheMenusWords) {
    // A port of our own with nobody reading it: the hellos go unanswered.
    auto quiet = transport::UdpPipe::bind("127.0.0.1:0", transport::udp::admit_none);
    ASSERT_TRUE(std::holds_alternative<transport::UdpPipe>(quiet));
    // Binding to port 0 lets the system choose a free port, so the number has to be read back. The
    // pipe stays open during the join, which keeps the port taken.
    const auto port =
        std::get<transport::SocketAddr>(std::get<transport::UdpPipe>(quiet).local_addr()).port;
    const std::string address = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(std::get<std::string>(net::join_match(address, 0xFF, "Ada")),
              net::unreachable_text(address));
}

TEST(JoinMatch, AnIPv6ServerIsReachedFromAnIPv6Port) {
    auto bound = transport::UdpPipe::bind("[::1]:0", transport::udp::admit_any);
    // Not every machine has an IPv6 loopback, and a failed bind there says nothing about the
    // client, so the test is skipped.
    if (!std::holds_alternative<transport::UdpPipe>(bound)) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    transport::UdpPipe& server = std::get<transport::UdpPipe>(bound);
    const auto port = std::get<transport::SocketAddr>(server.local_addr()).port;
    sim::Welcome welcome;
    welcome.seed = 8;
    welcome.round = 1;
    welcome.seat = 0;
    welcome.seat_colors = {1, 2};
    welcome.seat_names = {"Ada", "Nyx"};
    welcome.seat_teams = {0, 0};
    // join_match blocks this thread, so the server's side needs one of its own. The jthread is
    // declared after the pipe and the welcome it captures by reference, so it is stopped and
    // joined before they are destroyed, also when an assertion returns early.
    std::jthread answer([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            for (const transport::Incoming& in : server.poll()) {
                if (sim::snapshot::decode_hello(in.bytes)) {
                    server.send(in.peer, sim::snapshot::encode_welcome(welcome));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto joined = net::join_match("[::1]:" + std::to_string(port), 0xFF, "Ada");
    // The message operand is evaluated only when the assertion fails, which is when the result
    // holds the error string. Evaluating it on success would throw.
    ASSERT_TRUE(std::holds_alternative<net::Started>(joined)) << std::get<std::string>(joined);
    EXPECT_EQ(std::get<net::Started>(joined).play.seat_names, welcome.seat_names);
}

// A joined client talking to a server pipe of the test's own over 127.0.0.1.
struct Wire {
    transport::UdpPipe server = std::get<transport::UdpPipe>(
        transport::UdpPipe::bind("127.0.0.1:0", transport::udp::admit_any));
    NetPlay play;

    Wire() {
        transport::UdpPipe client = std::get<transport::UdpPipe>(
            transport::UdpPipe::bind("127.0.0.1:0", transport::udp::admit_none));
        // The client can only address the server through this route, so it must be set before the
        // hello is sent.
        client.route(net::server_peer, std::get<transport::SocketAddr>(server.local_addr()));
        // Make the server know the client as peer 1 too.
        client.send(net::server_peer, sim::snapshot::encode_hello(0xFF, "x"));
        // Waits for the hello and takes it out of the queue, so that later polls of the server see
        // only what a test caused.
        wait_for_server();
        play.role = NetPlay::Joined{std::move(client), net::server_peer};
        // Round 1 is also the default of tiny_snapshot and the round of the ribbon packets below.
        // The ribbon state is reset to the same number, since both must agree for those packets to
        // count.
        play.round = 1;
        play.ribbon.reset(1);
        play.local_seat = 0;
    }

    // Returns the first poll that brings anything, after up to 500 tries with a pause of 1 ms
    // between them. An empty result means that nothing came in that time.
    std::vector<transport::Incoming> wait_for_server() {
        for (int i = 0; i < 500; ++i) {
            auto got = server.poll();
            if (!got.empty()) {
                return got;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return {};
    }

    // Sends datagrams from the server, lets loopback deliver them, and polls once.
    std::optional<sim::Snapshot> deliver(const std::vector<sim::Bytes>& datagrams) {
        for (const sim::Bytes& bytes : datagrams) {
            server.send(1, bytes);
        }
        // There is just one poll, so all the datagrams must have arrived by then for a test to see
        // how they are weighed against each other.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return play.poll_snapshot();
    }
};

sim::Snapshot tiny_snapshot(std::uint64_t tick, std::uint32_t round = 1) {
    sim::Snapshot snap =
        sim::Snapshot::from_sim(sim::Sim::hosted({1, 2, 0, 1}), 0, {}, {}, round, 1, 1, {});
    // The tick is overwritten after the snapshot is built, which lets a test number snapshots
    // freely without stepping a simulation.
    snap.tick = tick;
    return snap;
}

TEST(NetPlayPoll, TheNewestPlayableSnapshotOfAPollWins) {
    Wire wire;
    const auto newest = wire.deliver(
        {tiny_snapshot(1).to_bytes(), tiny_snapshot(2).to_bytes(), tiny_snapshot(3).to_bytes()});
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->tick, 3u);

    // Ticks 4, 5 and 6 are all later than the 3 taken above, so age cannot be why these are
    // refused. Each has one fault in its content: a heading that is not a number, thirteen bikes,
    // or a team count of 9.
    sim::Snapshot broken = tiny_snapshot(4);
    broken.bikes[0].heading = std::numeric_limits<float>::quiet_NaN();
    sim::Snapshot crowded = tiny_snapshot(5);
    crowded.bikes.resize(13, crowded.bikes[0]);
    sim::Snapshot teams = tiny_snapshot(6);
    teams.teams = 9;
    const auto none = wire.deliver({broken.to_bytes(), crowded.to_bytes(), teams.to_bytes()});
    EXPECT_FALSE(none.has_value());
}

TEST(NetPlayPoll, AHostThreadsFailureIsKeptAndWhatCameBeforeItStillCounts) {
    auto [to_server, from_client] = server::channel::open<server::ClientToServer>();
    auto [to_client, from_server] = server::channel::open<server::ServerToHost>();
    NetPlay play;
    play.round = 1;
    NetPlay::Hosting hosting;
    hosting.to_server = std::move(to_server);
    hosting.from_server = std::move(from_server);
    play.role = std::move(hosting);
    // The snapshot is queued ahead of the failure, and one poll reads both: it returns the
    // snapshot and leaves the failure's text in host_failure.
    ASSERT_TRUE(to_client.send({server::ServerToHost::Snap{tiny_snapshot(7)}}));
    ASSERT_TRUE(to_client.send({server::ServerToHost::Failed{"out of memory"}}));
    const auto snap = play.poll_snapshot();
    ASSERT_TRUE(snap.has_value());
    EXPECT_EQ(snap->tick, 7u);
    EXPECT_EQ(play.host_failure, "out of memory");
}

TEST(NetPlayPoll, ASnapshotOfAnOlderRoundIsIgnored) {
    Wire wire;
    wire.play.round = 5;
    EXPECT_FALSE(wire.deliver({tiny_snapshot(1, 4).to_bytes()}).has_value());
    sim::Sim sim = sim::Sim::hosted({1, 2, 0, 1});
    const sim::Sim before = sim;
    // apply_snapshot is called directly here, without a poll to filter for it, so it must refuse
    // the older round itself and leave every state bit as it was.
    EXPECT_FALSE(net::apply_snapshot(sim, wire.play, tiny_snapshot(1, 4)));
    EXPECT_EQ(sim::state_bits(sim), sim::state_bits(before));
    EXPECT_EQ(wire.deliver({tiny_snapshot(1, 6).to_bytes()})->round, 6u);
}

TEST(NetPlayPoll, RoundSeatsWaitForTheirRoundUnlessTheyAreOfTheCurrentOne) {
    Wire wire;
    (void)wire.deliver({sim::snapshot::encode_round_seat(2, 1)});
    // The message names round 2 while the client plays round 1, so the seat is set aside and the
    // current one stays.
    EXPECT_EQ(wire.play.local_seat, 0);
    ASSERT_TRUE(wire.play.pending_round_seat.has_value());
    EXPECT_EQ(wire.play.pending_round_seat->round, 2u);
    (void)wire.deliver({sim::snapshot::encode_round_seat(1, 1)});
    EXPECT_EQ(wire.play.local_seat, 1);
    // A seat no match can have is refused.
    (void)wire.deliver({sim::snapshot::encode_round_seat(1, 12)});
    EXPECT_EQ(wire.play.local_seat, 1);

    // The round switch takes the pending seat when the match has it.
    sim::Sim sim = sim::Sim::hosted({1, 2, 0, 1});
    (void)wire.deliver({sim::snapshot::encode_round_seat(2, 1)});
    // A snapshot of a later round makes the switch even at tick 0: the round, the seat and the
    // ribbon state move together.
    ASSERT_TRUE(net::apply_snapshot(sim, wire.play, tiny_snapshot(0, 2)));
    EXPECT_EQ(wire.play.round, 2u);
    EXPECT_EQ(wire.play.local_seat, 1);
    EXPECT_EQ(wire.play.ribbon.round, 2u);
}

TEST(NetPlayInput, AWatcherSendsNothingAndTheHistoryKeeps180Ticks) {
    Wire wire;
    wire.play.local_seat = sim::no_seat;
    wire.play.send_input(10, sim::TickInput{true, false, 1});
    // Gives a wrongly sent datagram time to arrive. Without the pause the empty poll would prove
    // nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(wire.server.poll().empty());
    wire.play.local_seat = 1;
    wire.play.send_input(10, sim::TickInput{true, false, 1});
    const auto got = wire.wait_for_server();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(sim::snapshot::decode_input(got[0].bytes),
              (sim::SeatInput{10, 1, sim::TickInput{true, false, 1}}));

    for (std::uint64_t tick = 0; tick < 200; ++tick) {
        wire.play.remember(tick, {});
    }
    ASSERT_EQ(wire.play.input_history.size(), net::history_ticks);
    // Ticks 0 to 199 went in and the newest 180 stay, so the oldest kept is 200 - 180 = 20.
    // Forgetting before 150 then drops 20 to 149 and keeps 150 itself.
    EXPECT_EQ(wire.play.input_history.front().tick, 20u);
    wire.play.forget_before(150);
    EXPECT_EQ(wire.play.input_history.front().tick, 150u);
}

TEST(NetPlayRibbons, AcksFollowTakenRibbonPacketsAndAGapAsksForAResend) {
    Wire wire;
    std::vector<sim::NetSegment> log(5);
    for (std::uint32_t k = 0; k < log.size(); ++k) {
        // Segment ids count from 1, one ahead of the index, so log[2] is the id 3 that goes
        // missing below.
        log[k].id = k + 1;
    }
    // Join: nothing in the log yet, then live deltas with id 3 missing.
    sim::PeerRibbon stream;
    stream.restart(0);
    std::vector<sim::Bytes> packets = stream.take_packets({}, 1);
    (void)wire.deliver(packets);
    (void)wire.wait_for_server();
    const std::vector<sim::NetSegment> first_two(log.begin(), log.begin() + 2);
    // Skips index 2 and so holds ids 4 and 5.
    const std::vector<sim::NetSegment> after_gap(log.begin() + 3, log.end());
    (void)wire.deliver({sim::ribbon_net::encode_delta(1, first_two)});
    auto replies = wire.wait_for_server();
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(sim::snapshot::decode_ack(replies.back().bytes), (sim::Ack{1, 2}));
    (void)wire.deliver({sim::ribbon_net::encode_delta(1, after_gap)});
    replies = wire.wait_for_server();
    // The ack stays at 2, the last id with no gap before it, although 4 and 5 have arrived. The
    // resend request follows it and names the missing range, from 3 to 3, in round 1.
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(sim::snapshot::decode_ack(replies[0].bytes), (sim::Ack{1, 2}));
    EXPECT_EQ(sim::snapshot::decode_resend(replies[1].bytes), (sim::Resend{1, 3, 3}));
    // A datagram that is no ribbon packet is not answered.
    (void)wire.deliver({sim::snapshot::encode_team_choice(1)});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(wire.server.poll().empty());
}

}  // namespace

}  // namespace client
