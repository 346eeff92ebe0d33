#include "server/loops.hpp"

#include <gtest/gtest.h>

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
    std::shared_ptr<Hub> hub = std::make_shared<Hub>();
    Endpoint server{hub, server_address};

    Endpoint client(testnet::Address address) {
        Endpoint endpoint(hub, address);
        endpoint.route(1, server_address);
        return endpoint;
    }
};

enum class Kind { welcome, snapshot, round_seat, ribbon, other };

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

std::vector<Kind> kinds(Endpoint& endpoint) {
    std::vector<Kind> out;
    for (const transport::Incoming& in : endpoint.poll()) {
        out.push_back(kind_of(in.bytes));
    }
    return out;
}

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
            channel::Sender<ClientToServer> gone = std::move(to_server);
        }
    };
    loops::serve_host_loop(net.server, session, clock, from_client, to_client);
    EXPECT_EQ(passes, 3);  // ended in the pass after the channel went
    ServerToHost message;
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
    SessionAccess::sim(session).go_tick = 0;
    for (sim::Bike& bike : SessionAccess::sim(session).bikes) {
        bike.motion.speed = 30.0f;
    }
    auto [to_server, from_client] = channel::open<ClientToServer>();
    auto [to_client, from_server] = channel::open<ServerToHost>();
    const sim::TickInput steer{false, false, 1};
    std::vector<float> headings;
    sim::Sim reference = session.sim();
    VirtualClock clock;
    clock.on_sleep = [&, &to_server = to_server](Nanos now) {
        if (now == 0 * ms) {
            reference.step(std::vector<sim::TickInput>{});  // the first step had no input
            (void)to_server.send({ClientToServer::Input{steer}});
            (void)to_server.send({ClientToServer::Packet{sim::snapshot::encode_team_choice(1)}});
        }
        if (now == 16 * ms) {
            reference.step(std::vector<sim::TickInput>{steer});
            headings.push_back(session.sim().bikes[0].motion.heading);
            channel::Sender<ClientToServer> gone = std::move(to_server);
        }
    };
    loops::serve_host_loop(net.server, session, clock, from_client, to_client);
    ASSERT_EQ(headings.size(), 1u);
    EXPECT_EQ(headings[0], reference.bikes[0].motion.heading);
    EXPECT_EQ(session.host_seat(), 0);
}

TEST(ServerLoop, RunUntilReportsABindFailureAndReturnsAtItsDeadline) {
    auto taken = transport::UdpPipe::bind("127.0.0.1:0", transport::udp::admit_any);
    ASSERT_TRUE(std::holds_alternative<transport::UdpPipe>(taken));
    const auto address =
        std::get<transport::SocketAddr>(std::get<transport::UdpPipe>(taken).local_addr());
    const auto error = loops::run_until(transport::udp::to_string(address), {1, 2, 0, 1}, Nanos{0});
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->message.empty());
    EXPECT_FALSE(loops::run_until("127.0.0.1:0", {1, 2, 0, 1}, 20 * ms).has_value());
}

}  // namespace

}  // namespace server
