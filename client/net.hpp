#pragma once
// The client's network role, the part that needs no window: hosting (a host thread serving
// the session, reached through two channels), or joined (a UDP pipe to a server elsewhere).
// The client's frame calls `NetPlay::poll_snapshot` every frame and `NetPlay::send_input`
// every simulation tick; `net::host_match` and `net::join_match` start a role.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "server/loops.hpp"
#include "sim/match.hpp"
#include "sim/ribbon_net.hpp"
#include "sim/snapshot.hpp"
#include "transport/udp.hpp"

namespace client {

namespace net {

inline constexpr transport::PeerId server_peer = 1;
inline constexpr std::size_t history_ticks = 180;
inline constexpr server::Nanos handshake_time{800'000'000};
inline constexpr server::Nanos hello_interval{10'000'000};

// The menu hosts on this port; tests pass ports of their own.
inline constexpr std::uint16_t default_port = 27500;

// "Port 27500 is already in use. Stop the other host or server and try again." with the port
// the host asked for.
[[nodiscard]] std::string port_in_use_text(std::uint16_t port);
inline constexpr std::string_view host_port_text = "Could not read the host port.";
inline constexpr std::string_view host_start_text = "Could not start the host.";
inline constexpr std::string_view bad_address_text = "Enter an address like 127.0.0.1:27500.";
inline constexpr std::string_view local_port_text = "Could not open a local port.";
inline constexpr std::string_view no_seat_text = "The server has no free seat.";
// "Could not reach {}. Check the address and that a host is running." with the text as typed.
[[nodiscard]] std::string unreachable_text(std::string_view address);

// A socket address read strictly: four decimal parts 0..255 without leading zeros and a port
// ("127.0.0.1:27500"), or an IPv6 address in brackets and a port ("[::1]:27500"). The C
// library's shorthands ("127.1", "1.2.3", octal "010.0.0.1", hex parts) are refused: they
// name other hosts than the one the player meant.
[[nodiscard]] std::optional<transport::SocketAddr> read_socket_address(std::string_view text);
// The address as typed: `read_socket_address`, or an IPv4 address alone (port 27500). Host
// names are not looked up.
[[nodiscard]] std::optional<transport::SocketAddr> parse_join_address(std::string_view text);

// Sends the hello every 10 ms until a Welcome from the server arrives or 800 ms have passed;
// datagrams from any other peer are ignored. The last Welcome of a poll wins.
template <transport::Transport T, server::LoopClock C>
[[nodiscard]] std::optional<sim::Welcome> handshake(T& pipe, C& clock, const sim::Bytes& hello) {
    const server::Nanos start = clock.now();
    std::optional<sim::Welcome> welcome;
    while (clock.now() - start < handshake_time && !welcome) {
        pipe.send(server_peer, hello);
        for (const transport::Incoming& in : pipe.poll()) {
            if (in.peer != server_peer) {
                continue;
            }
            if (auto decoded = sim::snapshot::decode_welcome(in.bytes)) {
                welcome = std::move(decoded);
            }
        }
        if (!welcome) {
            clock.sleep(hello_interval);
        }
    }
    return welcome;
}

}  // namespace net

struct NetPlay {
    struct Idle {};
    struct Hosting {
        server::channel::Sender<server::ClientToServer> to_server;
        // Behind a mutex so that the resource can be shared between threads as the engine
        // requires; only the frame's systems ever lock it.
        std::unique_ptr<std::mutex> lock = std::make_unique<std::mutex>();
        server::channel::Receiver<server::ServerToHost> from_server;
        // Last, so that it goes first: ending the role asks the host loop to stop and waits
        // for it, so the port is free again as soon as the role is gone.
        std::jthread thread;
    };
    struct Joined {
        transport::UdpPipe pipe;
        transport::PeerId server = net::server_peer;
    };
    using Role = std::variant<Idle, Hosting, Joined>;

    struct RoundSeatNote {
        std::uint32_t round = 0;
        std::uint8_t seat = sim::no_seat;
    };

    std::vector<std::uint8_t> seat_colors;
    std::vector<std::string> seat_names;
    std::vector<std::uint8_t> team_headcounts;
    std::deque<sim::HistoryEntry> input_history;
    sim::RibbonIngress ribbon;
    Role role;
    std::uint64_t last_snapshot_tick = 0;
    std::optional<RoundSeatNote> pending_round_seat;
    std::uint32_t round = 0;
    std::uint32_t last_ack = 0;
    std::uint8_t local_seat = sim::no_seat;
    std::uint8_t teams = 0;
    // Why the host thread stopped, when it failed; it sends nothing more.
    std::optional<std::string> host_failure;

    [[nodiscard]] bool idle() const { return std::holds_alternative<Idle>(role); }
    void send_input(std::uint64_t tick, sim::TickInput input);
    // The newest playable snapshot received since the last call; older ones of the same call
    // and snapshots of an earlier round are dropped. Handles RoundSeats and ribbon packets
    // on the way, answering the latter with Acks and Resends.
    [[nodiscard]] std::optional<sim::Snapshot> poll_snapshot();
    void send_team_choice(std::uint8_t team);
    void send_raw(sim::ByteView bytes);
    void note_round(std::uint32_t new_round);
    // Keeps one predicted step for replay, dropping the oldest past 180.
    void remember(std::uint64_t tick, std::vector<sim::TickInput> inputs);
    // Drops history entries older than an applied snapshot.
    void forget_before(std::uint64_t tick);

  private:
    void take_packet(const sim::Bytes& bytes);
};

namespace net {

struct Started {
    sim::Sim sim;
    NetPlay play;
};
// A match and its role, or the text the menu shows.
using Start = std::variant<Started, std::string>;

// The Host screen's choices.
struct HostOptions {
    std::uint32_t min_players = 2;
    std::uint8_t arena = 0;
    std::uint8_t teams_index = 0;  // 0..3: free-for-all, 2, 3 or 4 teams
};

// The hosting client's seed: wall-clock nanoseconds since the epoch modulo 2^32; 0 gives 1.
[[nodiscard]] std::uint32_t host_seed();
// Hosts on UDP `port` of every local address (the menu passes `default_port`).
[[nodiscard]] Start host_match(const HostOptions& options, std::uint8_t color,
                               std::string_view name, std::uint16_t port);
// Blocks for the handshake, at most 800 ms (and one 10 ms pause) when nobody answers.
[[nodiscard]] Start join_match(std::string_view address, std::uint8_t color, std::string_view name);
// The joined role and match a Welcome describes; the no-free-seat text when it has no usable
// seat list. The pipe must be routed to the server as PeerId 1.
[[nodiscard]] Start joined_from_welcome(transport::UdpPipe pipe, const sim::Welcome& welcome);

// A hosted match as a client rebuilds it for a round: arena codes of 5 or more count as auto,
// a 300-tick countdown, every bike standing.
[[nodiscard]] sim::Sim round_sim(std::uint32_t seed, std::size_t seats, std::uint8_t teams,
                                 std::uint8_t arena);

// Applies a polled snapshot the way the client's step does: a snapshot of a newer round
// rebuilds the match, resets the ribbon intake and history and takes the pending seat of that
// round; one of an older round is ignored (false). Then the roster (team count, seat names and
// colours, headcounts when it carries any) is taken from it, the snapshot is reconciled with the
// input history and the history older than it is dropped.
bool apply_snapshot(sim::Sim& sim, NetPlay& play, const sim::Snapshot& snap);

}  // namespace net

}  // namespace client
