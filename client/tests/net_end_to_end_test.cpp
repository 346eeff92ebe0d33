// Servers and clients over 127.0.0.1: the session driven by its loop's own steps with a real
// UDP socket, three joined clients, and the real zarvo-server program.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include "client/net.hpp"
#include "server/loops.hpp"
#include "server/tests/server_process.hpp"
#include "server/tests/session_access.hpp"

namespace client {

namespace {

bool admit_client(std::span<const std::uint8_t> bytes) {
    return sim::snapshot::is_client_message(bytes);
}

struct Player {
    sim::Sim sim;
    NetPlay play;
    std::size_t snapshots = 0;
};

// The input script of a player: a weave whose phase differs per player.
sim::TickInput scripted(std::size_t player, std::uint64_t tick) {
    const bool left = ((tick / 40) + player) % 2 == 0;
    return sim::TickInput{tick % 90 < 45, false, static_cast<std::int8_t>(left ? -1 : 1)};
}

struct Match {
    transport::UdpPipe server =
        std::get<transport::UdpPipe>(transport::UdpPipe::bind("127.0.0.1:0", admit_client));
    server::Session session{sim::HostedConfig{21, 2, 0, 1}};
    std::vector<Player> players;

    Match() { session.mark_started(); }

    void join(std::size_t count) {
        const transport::SocketAddr address = std::get<transport::SocketAddr>(server.local_addr());
        for (std::size_t i = 0; i < count; ++i) {
            transport::UdpPipe pipe = std::get<transport::UdpPipe>(
                transport::UdpPipe::bind("127.0.0.1:0", transport::udp::admit_none));
            pipe.route(net::server_peer, address);
            std::optional<sim::Welcome> welcome;
            const sim::Bytes hello =
                sim::snapshot::encode_hello(0xFF, "Rider " + std::to_string(i));
            for (int attempt = 0; attempt < 200 && !welcome; ++attempt) {
                pipe.send(net::server_peer, hello);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                server::loops::answer_datagrams(server, session);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                for (const transport::Incoming& in : pipe.poll()) {
                    if (auto w = sim::snapshot::decode_welcome(in.bytes)) {
                        welcome = w;
                    }
                }
            }
            ASSERT_TRUE(welcome.has_value());
            auto started = net::joined_from_welcome(std::move(pipe), *welcome);
            ASSERT_TRUE(std::holds_alternative<net::Started>(started));
            auto& s = std::get<net::Started>(started);
            players.push_back({std::move(s.sim), std::move(s.play)});
        }
    }

    // One server step with every client predicting, sending and reconciling around it.
    void pass() {
        for (std::size_t i = 0; i < players.size(); ++i) {
            Player& p = players[i];
            std::vector<sim::TickInput> inputs(p.sim.bikes.size());
            if (p.play.local_seat < inputs.size()) {
                inputs[p.play.local_seat] = scripted(i, p.sim.tick);
                p.play.send_input(p.sim.tick, inputs[p.play.local_seat]);
            }
            p.play.remember(p.sim.tick, inputs);
            p.sim.step(inputs);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        server::loops::answer_datagrams(server, session);
        (void)server::loops::step_and_send(server, session);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        for (Player& p : players) {
            if (const auto snap = p.play.poll_snapshot()) {
                ASSERT_TRUE(net::apply_snapshot(p.sim, p.play, *snap));
                ++p.snapshots;
                check_agrees(p, *snap);
            }
        }
    }

    // The client's match at the snapshot's tick holds the server's bikes, and its replay of
    // the inputs since lands where the server will be once it has them.
    void check_agrees(const Player& p, const sim::Snapshot& snap) const {
        if (snap.tick != session.sim().tick) {
            return;  // an older snapshot, delivered late
        }
        ASSERT_EQ(p.sim.bikes.size(), session.sim().bikes.size());
        for (std::size_t b = 0; b < p.sim.bikes.size(); ++b) {
            EXPECT_EQ(p.sim.bikes[b].motion.pos, session.sim().bikes[b].motion.pos);
            EXPECT_EQ(p.sim.bikes[b].books.alive, session.sim().bikes[b].books.alive);
        }
    }
};

TEST(EndToEnd, ThreeClientsJoinReconcileFollowTheRestartAndHoldTheRibbonLog) {
    Match match;
    match.join(3);
    for (const Player& p : match.players) {
        EXPECT_EQ(p.play.local_seat, sim::no_seat);  // joined during a round: watching
    }
    // End the round; 600 steps later the next one seats every human.
    for (std::size_t i = 1; i < match.session.sim().bikes.size(); ++i) {
        server::SessionAccess::sim(match.session).bikes[i].books.alive = false;
    }
    for (std::uint32_t i = 0; i < server::session::restart_steps; ++i) {
        match.pass();
    }
    ASSERT_EQ(match.session.round(), 2u);
    ASSERT_EQ(match.session.sim().bikes.size(), 3u);
    for (int i = 0; i < 5; ++i) {
        match.pass();
    }
    std::vector<bool> taken(3, false);
    for (const Player& p : match.players) {
        EXPECT_EQ(p.play.round, 2u);
        ASSERT_LT(p.play.local_seat, 3);
        EXPECT_FALSE(taken[p.play.local_seat]);
        taken[p.play.local_seat] = true;
        EXPECT_EQ(p.sim.bikes.size(), 3u);
    }
    // Ride through the countdown and on: the clients steer their bikes by their scripts.
    for (int i = 0; i < 420; ++i) {
        match.pass();
    }
    ASSERT_FALSE(match.session.segment_log().empty());
    for (const Player& p : match.players) {
        EXPECT_GT(p.snapshots, 1000u);
        EXPECT_EQ(p.play.ribbon.segments, match.session.segment_log());
    }
}

TEST(EndToEnd, AClientJoinsTheRealServerAndWatchesItsRound) {
    const std::string port = "27745";
    const server::testproc::ServingServer server =
        server::testproc::serve_for_a_while(port, "--min-players 3 --arena small --seed 5");
    ASSERT_NE(server.pipe, nullptr);
    ASSERT_FALSE(server.listening.empty());
    auto started = net::join_match("127.0.0.1:" + port, 4, "Ada");
    ASSERT_TRUE(std::holds_alternative<net::Started>(started)) << std::get<std::string>(started);
    auto& [sim, play] = std::get<net::Started>(started);
    EXPECT_EQ(play.local_seat, sim::no_seat);
    EXPECT_EQ(play.round, 1u);
    EXPECT_EQ(sim.bikes.size(), 3u);
    EXPECT_EQ(sim.go_tick, 300u);  // built as the server built its round, countdown included
    std::optional<sim::Snapshot> snap;
    for (int i = 0; i < 200 && !snap; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        snap = play.poll_snapshot();
    }
    ASSERT_TRUE(snap.has_value());
    EXPECT_EQ(snap->seed, 5u);
    EXPECT_EQ(snap->bikes.size(), 3u);
    EXPECT_TRUE(net::apply_snapshot(sim, play, *snap));
    EXPECT_EQ(sim.tick, snap->tick);
    pclose(server.pipe);
}

// A UDP port on 127.0.0.1 that was free a moment ago.
std::string free_port() {
    const auto probe = transport::UdpPipe::bind("127.0.0.1:0", transport::udp::admit_none);
    const auto& pipe = std::get<transport::UdpPipe>(probe);
    return std::to_string(std::get<transport::SocketAddr>(pipe.local_addr()).port);
}

// Sockets that each send a few datagrams to one address and then only listen.
struct Crowd {
    std::vector<transport::UdpPipe> pipes;
    std::vector<std::size_t> received;

    Crowd(std::size_t count, const transport::SocketAddr& to) : received(count, 0) {
        for (std::size_t i = 0; i < count; ++i) {
            pipes.push_back(std::get<transport::UdpPipe>(
                transport::UdpPipe::bind("127.0.0.1:0", transport::udp::admit_none)));
            pipes.back().route(1, to);
        }
    }
    void send_each(const sim::Bytes& bytes) {
        for (transport::UdpPipe& pipe : pipes) {
            pipe.send(1, bytes);
        }
    }
    // Bytes each socket has received so far.
    void count() {
        for (std::size_t i = 0; i < pipes.size(); ++i) {
            for (const transport::Incoming& in : pipes[i].poll()) {
                received[i] += in.bytes.size();
            }
        }
    }
};

TEST(EndToEnd, AfterAFloodOfHellosARealClientIsWelcomedAtOnceAndKeptThroughAFloodOfInputs) {
    using Clock = std::chrono::steady_clock;
    const std::string port = free_port();
    std::FILE* server = popen(("timeout 5 " + std::string(ZARVO_SERVER_PATH) + " --port " + port +
                               " --min-players 3 --arena small --seed 5 2>&1")
                                  .c_str(),
                              "r");
    ASSERT_NE(server, nullptr);
    std::array<char, 256> line{};
    ASSERT_NE(std::fgets(line.data(), line.size(), server), nullptr);
    const auto address = transport::udp::parse_numeric("127.0.0.1:" + port);
    ASSERT_TRUE(address.has_value());

    // Valid Hellos from hundreds of ports that never say anything else, once the server
    // answers (it says where it listens before it binds).
    Crowd hellos(300, *address);
    const sim::Bytes hello = sim::snapshot::encode_hello(0xFF, "x");
    for (int i = 0; i < 500 && hellos.received[0] == 0; ++i) {
        hellos.pipes[0].send(1, hello);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        hellos.count();
    }
    ASSERT_GT(hellos.received[0], 0u);
    for (std::size_t i = 1; i < hellos.pipes.size(); ++i) {
        hellos.pipes[i].send(1, hello);
        if (i % 32 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // within the socket's queue
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hellos.count();
    EXPECT_GT(std::count_if(hellos.received.begin(), hellos.received.end(),
                            [](std::size_t bytes) { return bytes > 0; }),
              200);

    const auto asked = Clock::now();
    auto started = net::join_match("127.0.0.1:" + port, 4, "Ada");
    const auto welcomed = Clock::now();
    ASSERT_TRUE(std::holds_alternative<net::Started>(started)) << std::get<std::string>(started);
    EXPECT_LT(welcomed - asked, std::chrono::milliseconds(500));
    auto& [sim, play] = std::get<net::Started>(started);

    // Watch the round, as a player who joined during it does: poll, apply, acknowledge.
    std::size_t snapshots = 0;
    std::size_t late_snapshots = 0;
    bool flooded = false;
    std::optional<Crowd> inputs;
    while (Clock::now() - welcomed < std::chrono::milliseconds(3800)) {
        const auto since = Clock::now() - welcomed;
        if (!flooded && since > std::chrono::milliseconds(1000)) {
            // Valid Inputs from other ports, 2,000 in a second: more strangers than the
            // server's peer table holds.
            flooded = true;
            inputs.emplace(500, *address);
        }
        if (inputs && since < std::chrono::milliseconds(2000) && snapshots % 4 == 0) {
            inputs->send_each(sim::snapshot::encode_input(1, 0, sim::TickInput{}));
        }
        if (const auto snap = play.poll_snapshot()) {
            EXPECT_TRUE(net::apply_snapshot(sim, play, *snap));
            ++snapshots;
            late_snapshots += since > std::chrono::milliseconds(3000) ? 1 : 0;
        }
        hellos.count();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Kept well past the two seconds a Hello alone earns, and through the flood.
    EXPECT_TRUE(play.ribbon.joined);
    EXPECT_GT(late_snapshots, 20u);
    // No flooding port got more than its Welcome, its join and 2 s of snapshots.
    const std::size_t most = *std::max_element(hellos.received.begin(), hellos.received.end());
    EXPECT_LT(most, 130u * 400u);
    pclose(server);
}

}  // namespace

namespace {

TEST(HostThread, HostingServesTheHostThroughItsChannelsAndLeavingFreesThePort) {
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(free_port()));
    auto hosted = net::host_match({2, 1, 0}, 3, "  Host  ", port);
    ASSERT_TRUE(std::holds_alternative<net::Started>(hosted)) << std::get<std::string>(hosted);
    auto& [sim, play] = std::get<net::Started>(hosted);
    EXPECT_EQ(play.local_seat, 0);
    EXPECT_EQ(play.seat_names[0], "Host");
    EXPECT_EQ(std::get<std::string>(net::host_match({2, 1, 0}, 3, "Again", port)),
              net::port_in_use_text(port));
    EXPECT_EQ(net::port_in_use_text(net::default_port),
              "Port 27500 is already in use. Stop the other host or server and try again.");
    std::optional<sim::Snapshot> snap;
    for (int i = 0; i < 500 && !snap; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        snap = play.poll_snapshot();
    }
    ASSERT_TRUE(snap.has_value());
    EXPECT_EQ(snap->bikes[0].name, "Host");
    EXPECT_EQ(snap->bikes.size(), sim.bikes.size());
    EXPECT_EQ(play.local_seat, 0);  // the RoundSeat of round 1 confirmed it

    play = NetPlay{};  // leaving stops the host thread and waits for it: the port is free
    const auto again = net::host_match({2, 1, 0}, 3, "Again", port);
    EXPECT_TRUE(std::holds_alternative<net::Started>(again));
    EXPECT_FALSE(std::get<net::Started>(again).play.host_failure.has_value());
}

TEST(JoinMatch, AClosedPortGivesTheCouldNotReachTextAfterTheHandshakeAndNoLater) {
    using Clock = std::chrono::steady_clock;
    const std::string address = "127.0.0.1:" + free_port();
    const auto asked = Clock::now();
    const auto result = net::join_match(address, 0xFF, "Ada");
    const auto took = Clock::now() - asked;
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), net::unreachable_text(address));
    // The refusals that loopback answers with end nothing early and hold nothing up.
    EXPECT_GE(took, std::chrono::milliseconds(800));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
}

}  // namespace

}  // namespace client
