/*
 * Exercises the UDP pipe over real loopback sockets, then checks address parsing and receive-error
 * classification as plain functions. Servers bind port 0 so the system picks a free port, and
 * clients learn it from local_addr and route it as peer 1. A typical test sends from its clients,
 * collects with poll_for and compares bytes and peer numbers. Those numbers depend on arrival
 * order: a fresh server hands out 1, 2, 3 to new senders, so the order of the send calls is part
 * of the expectation.
 */
#include "transport/udp.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace transport {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Aborts on failure because there is no pipe to return; recording the failure alone would run on
// into std::get, which throws when the variant holds an error.
UdpPipe bind_or_die(std::string_view address, AdmitFn admit = udp::admit_any) {
    auto bound = UdpPipe::bind(address, admit);
    if (auto* error = std::get_if<IoError>(&bound)) {
        ADD_FAILURE() << "bind " << address << ": " << error->message;
        std::abort();
    }
    return std::move(std::get<UdpPipe>(bound));
}

SocketAddr local_of(const UdpPipe& pipe) {
    return std::get<SocketAddr>(pipe.local_addr());
}

// A loopback pipe that can send to `target` as PeerId 1.
UdpPipe sender_to(const UdpPipe& target) {
    // admit_none limits this pipe to datagrams from the target, whose address is put in the table
    // by the route below.
    UdpPipe pipe = bind_or_die("127.0.0.1:0", udp::admit_none);
    pipe.route(1, local_of(target));
    return pipe;
}

// Loopback delivery is immediate on the platforms we know, but a test must not hang or flake
// if it is not: poll for a bounded time until `count` datagrams are in.
std::vector<Incoming> poll_for(UdpPipe& pipe, std::size_t count) {
    // The result can hold more than count, since one poll drains whatever is waiting, or fewer
    // after the two seconds, so callers that index it assert the size first.
    std::vector<Incoming> all;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (all.size() < count && std::chrono::steady_clock::now() < give_up) {
        for (auto& in : pipe.poll()) {
            all.push_back(std::move(in));
        }
        if (all.size() < count) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return all;
}

TEST(UdpPipe, PollWithNothingWaitingIsEmpty) {
    UdpPipe pipe = bind_or_die("127.0.0.1:0");
    EXPECT_TRUE(pipe.poll().empty());
}

TEST(UdpPipe, SendersAreNumberedInOrderAndKeepTheirNumber) {
    UdpPipe server = bind_or_die("127.0.0.1:0");
    UdpPipe first = sender_to(server);
    UdpPipe second = sender_to(server);  // same IP, another port: another peer

    first.send(1, Bytes{1});
    first.send(1, Bytes{2});
    second.send(1, Bytes{3});
    const auto got = poll_for(server, 3);

    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (Incoming{{1}, 1}));
    EXPECT_EQ(got[1], (Incoming{{2}, 1}));
    EXPECT_EQ(got[2], (Incoming{{3}, 2}));
    EXPECT_EQ(server.address_of(1), local_of(first));
    EXPECT_EQ(server.address_of(2), local_of(second));
}

TEST(UdpPipe, EmptyDatagramArrivesEmpty) {
    UdpPipe server = bind_or_die("127.0.0.1:0");
    UdpPipe client = sender_to(server);
    // A zero-length datagram makes recvfrom return 0, which must count as a datagram and not as an
    // empty socket.
    client.send(1, Bytes{});
    const auto got = poll_for(server, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].bytes.empty());
    EXPECT_EQ(got[0].peer, 1u);
}

TEST(UdpPipe, RoutedIdIsNeverReissued) {
    UdpPipe server = bind_or_die("127.0.0.1:0");
    UdpPipe known = sender_to(server);
    UdpPipe stranger = sender_to(server);
    // Routing 1 moves the server's next free id to 2.
    server.route(1, local_of(known));

    // The stranger speaks first: without the reserved id it would be given 1, the number of the
    // known peer.
    stranger.send(1, Bytes{7});
    known.send(1, Bytes{8});
    const auto got = poll_for(server, 2);

    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].peer, 2u);
    EXPECT_EQ(got[1].peer, 1u);
}

TEST(UdpPipe, RoutingAKnownAddressRelabelsIt) {
    UdpPipe server = bind_or_die("127.0.0.1:0");
    UdpPipe client = sender_to(server);
    client.send(1, Bytes{1});
    ASSERT_EQ(poll_for(server, 1).size(), 1u);

    // The client's entry exists already as 1, so only its id changes; the table neither grows nor
    // keeps the old number.
    server.route(9, local_of(client));
    EXPECT_EQ(server.peer_count(), 1u);
    EXPECT_FALSE(server.address_of(1));

    client.send(1, Bytes{2});
    const auto got = poll_for(server, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].peer, 9u);

    // Ids stay unique: routing id 9 to a second address takes it from the first.
    server.route(9, *udp::parse_numeric("127.0.0.1:9"));
    // The new address is added and the client's entry, which also held 9, is erased, so the count
    // goes from 1 to 2 and back to 1.
    EXPECT_EQ(server.peer_count(), 1u);
    EXPECT_EQ(server.address_of(9), udp::parse_numeric("127.0.0.1:9"));
}

TEST(UdpPipe, SendToUnknownPeerDoesNothing) {
    UdpPipe server = bind_or_die("127.0.0.1:0");
    UdpPipe client = sender_to(server);
    // The client's table knows only id 1, so this never leaves it, and the first datagram to
    // arrive must be the second one sent.
    client.send(2, Bytes{1});
    client.send(1, Bytes{2});
    const auto got = poll_for(server, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, Bytes{2});
}

TEST(UdpPipe, RepliesReachTheSender) {
    UdpPipe server = bind_or_die("127.0.0.1:0");
    UdpPipe client = sender_to(server);
    client.send(1, Bytes{1});
    const auto got = poll_for(server, 1);
    ASSERT_EQ(got.size(), 1u);
    // The client admits no strangers, but the reply comes from the address it routed as 1, so it
    // gets through under that number.
    server.send(got[0].peer, Bytes{4, 5});
    const auto reply = poll_for(client, 1);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0], (Incoming{{4, 5}, 1}));
}

bool starts_with_z(std::span<const std::uint8_t> bytes) {
    return !bytes.empty() && bytes[0] == 'Z';
}

TEST(UdpPipe, StrangersEnterOnlyWithAnAdmittedDatagram) {
    UdpPipe server = bind_or_die("127.0.0.1:0", starts_with_z);
    UdpPipe client = sender_to(server);

    // Refused while the client is unknown: it uses up no id, so the admitted datagram after it
    // still gets 1.
    client.send(1, Bytes{'x'});
    client.send(1, Bytes{'Z'});
    client.send(1, Bytes{'y'});  // a known peer's datagrams all pass: the caller decodes them
    const auto got = poll_for(server, 2);

    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (Incoming{{'Z'}, 1}));
    EXPECT_EQ(got[1], (Incoming{{'y'}, 1}));
    EXPECT_EQ(server.peer_count(), 1u);
}

TEST(UdpPipe, JunkFromStrangersLeavesNoTrace) {
    UdpPipe server = bind_or_die("127.0.0.1:0", udp::admit_none);
    UdpPipe client = sender_to(server);
    client.send(1, Bytes{'Z'});
    // poll_for would spend its full two seconds waiting for a datagram that must not come, so wait
    // briefly and poll once.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(server.poll().empty());
    EXPECT_EQ(server.peer_count(), 0u);
}

TEST(UdpPipe, FullTableDropsTheQuietestPeer) {
    UdpPipe server = bind_or_die("127.0.0.1:0");
    std::vector<UdpPipe> clients;
    // Once polled, peers 1 to 256 have last_heard 1 to 256, in the order their clients sent.
    for (std::size_t i = 0; i < UdpPipe::max_peers; ++i) {
        clients.push_back(sender_to(server));
        clients.back().send(1, Bytes{1});
    }
    ASSERT_EQ(poll_for(server, UdpPipe::max_peers).size(), UdpPipe::max_peers);
    clients[0].send(1, Bytes{2});  // peer 1 speaks again: peer 2 is now the quietest
    ASSERT_EQ(poll_for(server, 1).size(), 1u);

    UdpPipe late = sender_to(server);
    late.send(1, Bytes{3});
    const auto got = poll_for(server, 1);

    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].peer, UdpPipe::max_peers + 1);
    EXPECT_EQ(server.peer_count(), UdpPipe::max_peers);
    EXPECT_TRUE(server.address_of(1));
    EXPECT_FALSE(server.address_of(2));
    EXPECT_TRUE(server.address_of(3));
}

TEST(UdpPipe, HeldPeersOutlastAFloodAndAFullTableOfThemAdmitsNoStranger) {
    UdpPipe server = bind_or_die("127.0.0.1:0");
    std::vector<UdpPipe> players;
    for (int i = 0; i < 2; ++i) {
        players.push_back(sender_to(server));
        players.back().send(1, Bytes{1});
    }
    ASSERT_EQ(poll_for(server, 2).size(), 2u);
    const std::vector<PeerId> held{1, 2};
    server.hold(held);
    // Strangers, more than the table holds, each speaking after the players last did.
    std::vector<UdpPipe> strangers;
    // With two players in a table of 256, 296 strangers compete for 254 places, so 42 of them must
    // push out an earlier stranger.
    for (std::size_t i = 0; i < UdpPipe::max_peers + 40; ++i) {
        strangers.push_back(sender_to(server));
        strangers.back().send(1, Bytes{2});
        // Drain every 64 datagrams so the server's socket buffer does not overflow and lose some;
        // 296 leaves 40 for the last poll.
        if (i % 64 == 63) {
            (void)poll_for(server, 64);
        }
    }
    (void)poll_for(server, (UdpPipe::max_peers + 40) % 64);
    EXPECT_EQ(server.peer_count(), UdpPipe::max_peers);
    EXPECT_EQ(server.address_of(1), local_of(players[0]));
    EXPECT_EQ(server.address_of(2), local_of(players[1]));
    players[1].send(1, Bytes{3});
    const auto got = poll_for(server, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].peer, 2u);  // its number, not a new one

    // Every entry held: a newcomer is not let in, and nobody is dropped for it.
    std::vector<PeerId> everyone;
    // Two players and 296 strangers used ids up to 298, so 1000 covers each id in the table.
    for (PeerId id = 1; id < 1000; ++id) {
        if (server.address_of(id)) {
            everyone.push_back(id);
        }
    }
    server.hold(everyone);
    UdpPipe late = sender_to(server);
    late.send(1, Bytes{4});
    players[0].send(1, Bytes{5});
    const auto after = poll_for(server, 1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0], (Incoming{{5}, 1}));
    EXPECT_EQ(server.peer_count(), UdpPipe::max_peers);
}

TEST(UdpPipe, APollTakesAtMostItsLimitAndLeavesTheRestForTheNext) {
    UdpPipe server = bind_or_die("127.0.0.1:0");
    UdpPipe client = sender_to(server);
    for (std::uint8_t i = 0; i < 150; ++i) {
        client.send(1, Bytes{i});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let loopback deliver
    const auto first = server.poll_at_most(100);
    ASSERT_EQ(first.size(), 100u);
    EXPECT_EQ(server.polls_left_waiting(), 1u);
    // These 50 are far under the default cap, so the poll ends on an empty socket and the counter
    // stays at 1.
    const auto rest = poll_for(server, 50);
    ASSERT_EQ(rest.size(), 50u);
    EXPECT_EQ(rest.front().bytes, Bytes{100});  // in order, nothing lost or repeated
    EXPECT_EQ(server.polls_left_waiting(), 1u);
}

TEST(UdpPipe, OversizedDatagramIsDroppedAndTheNextOneArrives) {
    UdpPipe server = bind_or_die("127.0.0.1:0");
    UdpPipe client = sender_to(server);
    // One byte over the buffer is dropped; a datagram of exactly the buffer size still fits.
    client.send(1, Bytes(UdpPipe::receive_buffer_size + 1, 0xAB));
    client.send(1, Bytes(UdpPipe::receive_buffer_size, 0xCD));
    const auto got = poll_for(server, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, Bytes(UdpPipe::receive_buffer_size, 0xCD));
}

TEST(UdpPipe, BindingAPortInUseFailsWithThePlatformError) {
    UdpPipe first = bind_or_die("127.0.0.1:0");
    const std::string taken = udp::to_string(local_of(first));
    const auto second = UdpPipe::bind(taken, udp::admit_any);
    ASSERT_TRUE(std::holds_alternative<IoError>(second));
    EXPECT_EQ(std::get<IoError>(second).code, EADDRINUSE);
}

TEST(UdpPipe, BindingTextWithoutAPortFails) {
    // split_host_port refuses each of these before any look-up: no colon, empty text, a port that
    // is not a number, nothing after the bracket.
    for (const char* text : {"127.0.0.1", "", "127.0.0.1:x", "[::1]"}) {
        EXPECT_TRUE(std::holds_alternative<IoError>(UdpPipe::bind(text, udp::admit_any))) << text;
    }
}

TEST(UdpPipe, BindsIpv6LoopbackWhereAvailable) {
    auto bound = UdpPipe::bind("[::1]:0", udp::admit_any);
    if (std::holds_alternative<IoError>(bound)) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    UdpPipe server = std::move(std::get<UdpPipe>(bound));
    UdpPipe client = bind_or_die("[::1]:0", udp::admit_none);
    client.route(1, local_of(server));
    client.send(1, Bytes{6});
    const auto got = poll_for(server, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(server.address_of(1)->family, SocketAddr::Family::v6);
}

TEST(UdpAddresses, ParseNumeric) {
    struct Case {
        const char* text;
        const char* expected;  // nullptr: refused
    };
    // The text ::1 splits at its last colon into host : and port 1, and is refused because an
    // unbracketed host holds a colon. 70000 does not fit in 16 bits, and localhost would need a
    // look-up.
    const Case cases[] = {
        {"127.0.0.1:27500", "127.0.0.1:27500"},
        {"192.168.1.5:27600", "192.168.1.5:27600"},
        {"[::1]:27500", "[::1]:27500"},
        {"localhost:27500", nullptr},
        {"::1", nullptr},
        {"::1:27500", nullptr},
        {"192.168.1.5", nullptr},
        {"192.168.1.5:70000", nullptr},
        {"192.168.1.5:", nullptr},
        {":27500", nullptr},
    };
    for (const Case& c : cases) {
        const auto parsed = udp::parse_numeric(c.text);
        if (c.expected == nullptr) {
            EXPECT_FALSE(parsed) << c.text;
        } else {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(udp::to_string(*parsed), c.expected);
        }
    }
}

TEST(UdpAddresses, ReceiveErrorsSkipTheDatagramOrEndThePoll) {
    using udp::ReceiveFault;
    // EAGAIN and EWOULDBLOCK are the same number on some platforms and may differ on others, so
    // both are listed.
    const std::pair<int, ReceiveFault> cases[] = {
        {EAGAIN, ReceiveFault::drained}, {EWOULDBLOCK, ReceiveFault::drained},
        {EMSGSIZE, ReceiveFault::skip},  {ECONNREFUSED, ReceiveFault::skip},
        {EINTR, ReceiveFault::skip},     {ECONNRESET, ReceiveFault::skip},
        {EBADF, ReceiveFault::stop},     {ENOTSOCK, ReceiveFault::stop},
    };
    for (const auto& [error, fault] : cases) {
        EXPECT_EQ(udp::classify_receive_error(error), fault) << error;
    }
}

}  // namespace

}  // namespace transport
