/*
 * Runs the server's loops against the in-memory hub and the virtual clock, and checks the order
 * and pace of what they send. Most of the control sits in `on_sleep`, which the clock calls before
 * it moves time: a datagram sent in the hook is met by the next pass, and replies of the current
 * pass can already be read there. Comparisons such as `now == 16 * ms` need the loop to sleep at
 * exactly that time. The host tests swap the socket client for two channels, and the bind test
 * uses real loopback sockets.
 */
#include "server/loops.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <stop_token>

#include "memory_net.hpp"
#include "session_access.hpp"

namespace server {

namespace {

using testnet::Endpoint;
using testnet::Hub;
using testnet::VirtualClock;

constexpr testnet::Address server_address = 1;
constexpr Nanos ms{1'000'000};

struct Net {
    // Must stay above `server`: members are initialised in declaration order, and the endpoint
    // takes this hub.
    std::shared_ptr<Hub> hub = std::make_shared<Hub>();
    Endpoint server{hub, server_address};

    // Peer id 1 is bound to the server up front, so a test can send to 1 before anything has
    // arrived from there.
    Endpoint client(testnet::Address address) {
        Endpoint endpoint(hub, address);
        endpoint.route(1, server_address);
        return endpoint;
    }
};

enum class Kind { welcome, snapshot, round_seat, ribbon, other };

// Tries the decoders in turn and falls back to the type byte at index 3; the size test keeps that
// read in range.
Kind kind_of(const sim::Bytes& bytes) {
    if (sim::snapshot::decode_welcome(bytes)) {
        return Kind::welcome;
    }
    if (sim::Snapshot::from_bytes(bytes)) {
        return Kind::snapshot;
    }
    if (sim::snapshot::decode_round_seat(bytes)) {
        return Kind::round_seat;
    }
    return bytes.size() > 3 && (bytes[3] == 5 || bytes[3] == 8) ? Kind::ribbon : Kind::other;
}

// Drains the endpoint's queue, so a second call reports just what arrived since the first.
std::vector<Kind> kinds(Endpoint& endpoint) {
    std::vector<Kind> out;
    for (const transport::Incoming& in : endpoint.poll()) {
        out.push_back(kind_of(in.bytes));
    }
    return out;
}

// Leaves the round one step short of its restart: the count starts at 1, so `restart_steps - 1`
// steps run here and the caller's next step opens the new round.
void bring_round_to_its_end(Session& session) {
    for (std::size_t i = 1; i < session.sim().bikes.size(); ++i) {
        SessionAccess::sim(session).bikes[i].books.alive = false;
    }
    for (std::uint32_t i = 1; i < session::restart_steps; ++i) {
        session.step();
    }
}

TEST(ServerLoop, ADatagramIsAnsweredInItsPassBeforeThatPassesStep) {
    Net net;
    Endpoint client = net.client(2);
    Session session({3, 2, 0, 1});
    VirtualClock clock;
    std::vector<std::vector<Kind>> seen;
    clock.on_sleep = [&](Nanos now) {
        // Sent after the 15 ms pass has done its work, so the pass at 16 ms, where a step is also
        // due, is the first to see it.
        if (now == 15 * ms) {
            client.send(1, sim::snapshot::encode_hello(0xFF, "Ada"));
        }
        if (now == 16 * ms) {
            seen.push_back(kinds(client));
        }
    };
    loops::serve_until(net.server, session, clock, 20 * ms);
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_GE(seen[0].size(), 2u);
    // A Welcome ahead of the snapshot shows that the datagram was answered before the step of the
    // same pass.
    EXPECT_EQ(seen[0][0], Kind::welcome);
    EXPECT_EQ(seen[0][1], Kind::snapshot);
    EXPECT_EQ(session.sim().tick, 2u);  // steps at 0 and 16 ms
}

TEST(ServerLoop, AfterAStallItStepsOncePerPassUntilItIsAheadAgain) {
    Net net;
    Session session({3, 2, 0, 1});
    VirtualClock clock;
    std::vector<std::uint64_t> ticks;
    clock.on_sleep = [&](Nanos now) {
        ticks.push_back(session.sim().tick);
        if (now == 40 * ms) {
            clock.time += 100 * ms;  // the process was not scheduled for 100 ms
        }
    };
    loops::serve_until(net.server, session, clock, 200 * ms);
    // Steps at 0, 16, 32 ms; then the stall; then one per pass to catch up.
    std::size_t catch_up = 0;
    // With passes 1 ms apart, pass 41 wakes at 141 ms and takes the step due at 48 ms. Counting
    // from pass 42 leaves the steps due at 64, 80, 96, 112, 128 and 144 ms, which is six.
    for (std::size_t pass = 42; pass < ticks.size() && ticks[pass] > ticks[pass - 1]; ++pass) {
        ++catch_up;
    }
    EXPECT_GE(catch_up, 6u);
    EXPECT_LE(catch_up, 7u);
    // Every step happened: nothing merged or skipped over the whole run.
    EXPECT_EQ(session.sim().tick, 200 / 16 + 1);
}

TEST(ServerLoop, ANewRoundsSnapshotGoesOutBeforeItsRoundSeat) {
    Net net;
    Endpoint client = net.client(2);
    Session session({3, 2, 0, 1});
    session.mark_started();
    client.send(1, sim::snapshot::encode_hello(0xFF, "Ada"));
    // Handles the Hello without a step; the poll after it throws the Welcome away, so that it
    // cannot be taken for output of the restart.
    loops::answer_datagrams(net.server, session);
    (void)client.poll();
    bring_round_to_its_end(session);
    (void)loops::step_and_send(net.server, session);
    const std::vector<transport::Incoming> got = client.poll();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(sim::Snapshot::from_bytes(got[0].bytes)->round, 2u);
    EXPECT_EQ(sim::snapshot::decode_round_seat(got[1].bytes)->round, 2u);
}

TEST(HostLoop, TheHostGetsItsSnapshotThenItsRoundSeatAndEndsWhenTheClientGoes) {
    Net net;
    Session session({3, 2, 0, 1});
    session.seat_local_human(0xFF, "Host");
    auto [to_server, from_client] = channel::open<ClientToServer>();
    auto [to_client, from_server] = channel::open<ServerToHost>();
    VirtualClock clock;
    int passes = 0;
    clock.on_sleep = [&](Nanos) {
        if (++passes == 3) {
            // Moving the sender into a local destroys it at the end of this block, which closes
            // the channel and is how the loop learns that its client has gone.
            channel::Sender<ClientToServer> gone = std::move(to_server);
        }
    };
    loops::serve_host_loop(net.server, session, clock, from_client, to_client);
    EXPECT_EQ(passes, 3);  // ended in the pass after the channel went
    ServerToHost message;
    // The receiver outlives the loop, so what was sent can be read afterwards in order.
    ASSERT_EQ(from_server.try_recv(message), channel::TryRecv::message);
    EXPECT_TRUE(std::holds_alternative<ServerToHost::Snap>(message.message));
    ASSERT_EQ(from_server.try_recv(message), channel::TryRecv::message);
    ASSERT_TRUE(std::holds_alternative<ServerToHost::Packet>(message.message));
    const auto seat =
        sim::snapshot::decode_round_seat(std::get<ServerToHost::Packet>(message.message).bytes);
    ASSERT_TRUE(seat.has_value());
    EXPECT_EQ(seat->seat, 0);
}

TEST(HostLoop, TheHostInputRidesTheNextStepAndATeamChoiceInFreeForAllIsIgnored) {
    Net net;
    Session session({3, 2, 0, 1});
    session.seat_local_human(0xFF, "Host");
    // Skips the countdown and gives the bikes speed; standing bikes would not show whether the
    // steering was applied.
    SessionAccess::sim(session).go_tick = 0;
    for (sim::Bike& bike : SessionAccess::sim(session).bikes) {
        bike.motion.speed = 30.0f;
    }
    auto [to_server, from_client] = channel::open<ClientToServer>();
    auto [to_client, from_server] = channel::open<ServerToHost>();
    const sim::TickInput steer{false, false, 1};
    std::vector<float> headings;
    // A copy taken before the loop starts. It is stepped by hand beside the session, so both must
    // receive the same inputs in the same steps.
    sim::Sim reference = session.sim();
    VirtualClock clock;
    clock.on_sleep = [&, &to_server = to_server](Nanos now) {
        if (now == 0 * ms) {
            reference.step(std::vector<sim::TickInput>{});  // the first step had no input
            (void)to_server.send({ClientToServer::Input{steer}});
            (void)to_server.send({ClientToServer::Packet{sim::snapshot::encode_team_choice(1)}});
        }
        // The input was sent after the step at 0 ms and must wait for the step at 16 ms, which has
        // just run when this hook is called.
        if (now == 16 * ms) {
            reference.step(std::vector<sim::TickInput>{steer});
            headings.push_back(session.sim().bikes[0].motion.heading);
            channel::Sender<ClientToServer> gone = std::move(to_server);
        }
    };
    loops::serve_host_loop(net.server, session, clock, from_client, to_client);
    ASSERT_EQ(headings.size(), 1u);
    // Exact float equality is intended: both sims ran the same steps from the same state.
    EXPECT_EQ(headings[0], reference.bikes[0].motion.heading);
    EXPECT_EQ(session.host_seat(), 0);
}

TEST(HostLoop, AStopEndsTheLoopAndAnErrorReachesTheClientAsItsLastMessage) {
    Net net;
    Session session({3, 2, 0, 1});
    session.seat_local_human(0xFF, "Host");
    auto [to_server, from_client] = channel::open<ClientToServer>();
    auto [to_client, from_server] = channel::open<ServerToHost>();
    std::stop_source stop;
    VirtualClock clock;
    int passes = 0;
    clock.on_sleep = [&](Nanos) {
        if (++passes == 3) {
            stop.request_stop();
        }
    };
    loops::serve_host_loop(net.server, session, clock, from_client, to_client, stop.get_token());
    EXPECT_EQ(passes, 3);

    // Offers the two calls the loop makes on a pipe, with a `poll` that throws.
    struct Broken {
        std::vector<transport::Incoming> poll() { throw std::runtime_error("socket gone"); }
        void send(transport::PeerId, std::span<const std::uint8_t>) {}
    };
    Broken broken;
    // The client's channel is still open and no stop token is passed, so neither of the earlier
    // ways to end applies; the exception from `poll` does it.
    loops::reporting_failure(
        to_client, [&] { loops::serve_host_loop(broken, session, clock, from_client, to_client); });
    ServerToHost message;
    ServerToHost last;
    // The first loop's messages are still queued, so the queue is drained to reach the newest one.
    while (from_server.try_recv(message) == channel::TryRecv::message) {
        last = std::move(message);
    }
    ASSERT_TRUE(std::holds_alternative<ServerToHost::Failed>(last.message));
    EXPECT_EQ(std::get<ServerToHost::Failed>(last.message).reason, "socket gone");
}

TEST(ServerLoop, RunUntilReportsABindFailureAndReturnsAtItsDeadline) {
    auto taken = transport::UdpPipe::bind("127.0.0.1:0", transport::udp::admit_any);
    ASSERT_TRUE(std::holds_alternative<transport::UdpPipe>(taken));
    const auto address =
        std::get<transport::SocketAddr>(std::get<transport::UdpPipe>(taken).local_addr());
    // `taken` still holds the port, so this bind has to fail. The zero deadline keeps the call
    // short if it should succeed.
    const auto error = loops::run_until(transport::udp::to_string(address), {1, 2, 0, 1}, Nanos{0});
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->message.empty());
    // Port 0 lets the system choose a free port; an empty result means that the run reached its
    // deadline without an error.
    EXPECT_FALSE(loops::run_until("127.0.0.1:0", {1, 2, 0, 1}, 20 * ms).has_value());
}

}  // namespace

namespace {

constexpr Nanos second{1'000'000'000};

// A client that does what a joined client does with what arrives: it counts snapshots, feeds
// ribbon packets to its intake and answers them. It can lose its first SnapshotChunk.
struct Watcher {
    Endpoint pipe;
    sim::RibbonIngress ribbon;
    std::size_t bytes = 0;
    std::size_t snapshots = 0;
    bool lose_first_chunk = false;

    // Bytes are counted before a packet is looked at, so a chunk dropped on purpose is included.
    void take() {
        for (const transport::Incoming& in : pipe.poll()) {
            bytes += in.bytes.size();
            if (sim::Snapshot::from_bytes(in.bytes)) {
                ++snapshots;
                continue;
            }
            if (lose_first_chunk && in.bytes.size() > 3 && in.bytes[3] == 8) {
                // Clearing the flag limits the loss to one chunk and lets the test check that it
                // took place.
                lose_first_chunk = false;
                continue;
            }
            if (const auto welcome = sim::snapshot::decode_welcome(in.bytes)) {
                // The intake is set to the Welcome's round before the ribbon packets that follow
                // are handed to it.
                ribbon.reset(welcome->round);
            } else if (ribbon.handle(in.bytes)) {
                // These replies are what tells the server that the join is held; without them the
                // watcher would stay unconfirmed.
                for (const sim::Bytes& reply : ribbon.take_replies()) {
                    pipe.send(1, reply);
                }
            }
        }
    }
};

// A match with bikes that ride (the countdown is over) on a small arena.
Session riding_session() {
    Session session({11, 4, 0, 1});
    return session;
}

TEST(ServerLoop, AnAddressThatOnlySaidHelloGetsLittleAndNothingAfterTwoSeconds) {
    const auto hub = std::make_shared<Hub>();
    Endpoint server(hub, 1);
    Endpoint forged(hub, 2);
    forged.route(1, 1);
    Session session = riding_session();
    VirtualClock clock;
    // A new session's countdown is 300 steps, or 4.8 s at 16 ms each, so at 8 s the bikes have
    // been riding for about 3 s.
    const Nanos hello_at = 8 * second;  // mid-round: the log holds the walls laid so far
    std::size_t got = 0;
    std::size_t at_2_5 = 0;
    std::size_t at_5 = 0;
    std::size_t logged = 0;
    clock.on_sleep = [&](Nanos now) {
        if (now == hello_at) {
            forged.send(1, sim::snapshot::encode_hello(0xFF, "x"));
            logged = session.segment_log().size();
        }
        // Polled in each pass but never answered, which keeps this address at Hello-only.
        for (const transport::Incoming& in : forged.poll()) {
            got += in.bytes.size();
        }
        if (now == hello_at + 2500 * ms) {
            at_2_5 = got;
        }
        if (now == hello_at + 5 * second) {
            at_5 = got;
        }
    };
    loops::serve_until(server, session, clock, hello_at + 40 * second);
    // With an empty log the join would be tiny and the limits below would prove little.
    ASSERT_GT(logged, 0u);
    std::printf(
        "a Hello-only address, %zu segments logged: %zu B by +2.5 s, %zu B by +5 s, "
        "%zu B by +40 s\n",
        logged, at_2_5, at_5, got);
    // Its Welcome, its join once and 2 s of snapshots; later, at most what a round restart
    // sends everyone (its RoundSeat, its new round's empty join and the snapshot with it).
    const std::size_t snapshot_size = session.snapshot().to_bytes().size();
    // An upper estimate of one full packet per 12 segments plus one more: 30 segments give 30 / 12
    // + 1 = 3 packets.
    const std::size_t join = (logged / 12 + 1) * sim::ribbon_net::max_packet_size;
    EXPECT_LE(at_2_5, 200 + join + (session::hello_only_steps + 2) * snapshot_size);
    // Leaves room for four restarts in the remaining 37.5 s, and none for a steady stream of
    // snapshots.
    EXPECT_LE(got - at_2_5, 4 * (9 + 17 + snapshot_size));
}

TEST(ServerLoop, WatchersThatJoinMidRoundOrInTheCountdownGetTheJoinAndKeepTheSnapshots) {
    struct Case {
        Nanos hello_at;
        bool lose_first_chunk;
    };
    // 7 s falls after the 4.8 s countdown, when walls exist; 1 s falls inside it, and there the
    // first chunk is lost too, so the join has to be sent again.
    for (const Case c : {Case{7 * second, false}, Case{1 * second, true}}) {
        const auto hub = std::make_shared<Hub>();
        Endpoint server(hub, 1);
        Watcher watcher{Endpoint(hub, 2), {}, 0, 0, c.lose_first_chunk};
        watcher.pipe.route(1, 1);
        Session session = riding_session();
        VirtualClock clock;
        std::size_t snapshots_by_4_s = 0;
        clock.on_sleep = [&](Nanos now) {
            if (now == c.hello_at) {
                watcher.pipe.send(1, sim::snapshot::encode_hello(0xFF, "Ada"));
            }
            watcher.take();
            if (now == c.hello_at + 4 * second) {
                snapshots_by_4_s = watcher.snapshots;
            }
        };
        loops::serve_until(server, session, clock, c.hello_at + 5 * second);
        const auto label = ::testing::Message() << "Hello at " << c.hello_at.count() / 1'000'000;
        ASSERT_EQ(session.remotes().size(), 1u);
        EXPECT_FALSE(session.remotes()[0].seat.has_value()) << label;
        // Follows from the replies sent by `take`, and is why snapshots go on past the Hello-only
        // limit.
        EXPECT_TRUE(session.remotes()[0].confirmed) << label;
        EXPECT_FALSE(watcher.lose_first_chunk) << label;  // the loss did happen
        EXPECT_TRUE(watcher.ribbon.joined) << label;
        EXPECT_EQ(watcher.ribbon.segments.size(), session.segment_log().size()) << label;
        // A snapshot every step (62.5 a second) to the end, well past the first 2 s.
        EXPECT_GE(watcher.snapshots - snapshots_by_4_s, 60u) << label;
    }
}

TEST(ServerLoop, AfterALongStallTheLoopDropsTheBacklogAndKeepsItsPace) {
    const auto hub = std::make_shared<Hub>();
    Endpoint server(hub, 1);
    Session session({3, 2, 0, 1});
    VirtualClock clock;
    std::vector<std::uint64_t> ticks;
    clock.on_sleep = [&](Nanos now) {
        ticks.push_back(session.sim().tick);
        if (now == 40 * ms) {
            clock.time += 5 * second;  // the machine was suspended
        }
    };
    loops::serve_until(server, session, clock, 5 * second + 200 * ms);
    // Steps at 0, 16 and 32 ms, one as the loop wakes, then one every 16 ms again.
    std::size_t in_a_row = 0;
    // Pass 41 is the one that wakes at 5041 ms. A loop that kept its backlog would step in about
    // 300 passes in a row from here.
    for (std::size_t pass = 42; pass < ticks.size() && ticks[pass] > ticks[pass - 1]; ++pass) {
        ++in_a_row;
    }
    EXPECT_LE(in_a_row, 1u);
    // Three steps before the stall, one at 5041 ms and nine more by 5200 ms make 13, inside the
    // limits of 12 and 15.
    EXPECT_GE(session.sim().tick, 3u + 150 / 16);
    EXPECT_LE(session.sim().tick, 3u + 160 / 16 + 2);
}

}  // namespace
}  // namespace server
