/*
 * Starts a session as host or as joiner and keeps the client's side of it in step. Both ways in
 * end in a `Started`: a freshly built match and a `NetPlay` whose role holds either the channels
 * to the host thread or the pipe to a server. From then on `poll_snapshot` drains what the role
 * received, passes other packets to `take_packet` and returns a snapshot, which `apply_snapshot`
 * reconciles with the match and the remembered inputs. `NetPlay::round` ties these together:
 * snapshots and seat notes are compared with it, and `note_round` moves it on together with the
 * ribbon intake.
 */
#include "client/net.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

namespace client {

namespace net {

std::string unreachable_text(std::string_view address) {
    return "Could not reach " + std::string(address) +
           ". Check the address and that a host is running.";
}

std::string port_in_use_text(std::uint16_t port) {
    return "Port " + std::to_string(port) +
           " is already in use. Stop the other host or server and try again.";
}

namespace {

// One to five decimal digits up to 65535.
std::optional<std::uint16_t> read_port(std::string_view text) {
    // The length limit keeps the sum below from overflowing: the largest text that passes is
    // 99999, which fits in 32 bits and is then refused as above 65535. Leading zeros are accepted
    // here, unlike in the address parts, so "00080" reads as 80.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// The dotted quad alone: exactly four parts of one to three digits, no leading zero, each at
// most 255. inet_pton would do as much, but its strictness is the C library's to keep.
std::optional<std::array<std::uint8_t, 4>> read_ipv4(std::string_view text) {
    std::array<std::uint8_t, 4> parts{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The first three parts end at a dot, the last one at the end of the text. A fifth part
        // therefore stays inside the fourth and is refused there: "1.2.3.4.5" leaves "4.5", whose
        // dot is not a digit.
        const std::size_t dot = i + 1 < parts.size() ? text.find('.') : text.size();
        if (dot == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view part = text.substr(0, dot);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        int value = 0;
        for (const char c : part) {
            value = value * 10 + (c - '0');
        }
        if (value > 255) {
            return std::nullopt;
        }
        parts[i] = static_cast<std::uint8_t>(value);
        // Drops the part and its dot. After the last part `dot + 1` is one more than the text
        // holds, and `remove_prefix` must not be given more than the size, hence the `min`.
        text.remove_prefix(std::min(text.size(), dot + 1));
    }
    return parts;
}

}  // namespace

std::optional<transport::SocketAddr> read_socket_address(std::string_view text) {
    transport::SocketAddr address;
    std::string_view port;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        // The size test has to come before the index after it: for "[::1]" the bracket is the last
        // character and there is nothing behind it to read.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return std::nullopt;
        }
        // `inet_pton` needs a terminated string, which a view does not promise. "[]:27500" gives
        // an empty host here and is refused by the parse.
        const std::string host(text.substr(1, close - 1));
        // The brackets hold a plain address: no zone ("%eth0"), which the menu cannot type.
        in6_addr native{};
        if (host.find('%') != std::string::npos ||
            ::inet_pton(AF_INET6, host.c_str(), &native) != 1) {
            return std::nullopt;
        }
        address.family = transport::SocketAddr::Family::v6;
        std::memcpy(address.ip.data(), &native, sizeof native);
        port = text.substr(close + 2);
    } else {
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        const auto ip = read_ipv4(text.substr(0, colon));
        if (!ip) {
            return std::nullopt;
        }
        // An IPv4 address fills just the first four bytes of `ip`; the family is not set on this
        // path and keeps the value a new `SocketAddr` has.
        std::copy(ip->begin(), ip->end(), address.ip.begin());
        port = text.substr(colon + 1);
    }
    const auto number = read_port(port);
    if (!number) {
        return std::nullopt;
    }
    address.port = *number;
    return address;
}

std::optional<transport::SocketAddr> parse_join_address(std::string_view text) {
    if (auto address = read_socket_address(text)) {
        return address;
    }
    // The default port is added to texts without a colon only. Without this test "[::1]" would
    // become "[::1]:27500" and be accepted, although an address without a port is meant to be
    // IPv4.
    if (text.find(':') != std::string_view::npos) {
        return std::nullopt;
    }
    return read_socket_address(std::string(text) + ":" + std::to_string(default_port));
}

std::uint32_t host_seed() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // A clock at or before the epoch gives 1, as do low bits that happen to be zero, so the result
    // is never 0.
    if (nanos <= 0) {
        return 1;
    }
    // Keeps the low 32 bits of the nanoseconds, which come round again about every 4.3 seconds.
    const auto seed = static_cast<std::uint32_t>(static_cast<std::uint64_t>(nanos));
    return seed == 0 ? 1 : seed;
}

// Hosting, joining and the snapshot of a new round all build their match here, so the same seed,
// seats, teams and arena lead to the same start whichever way a client came in.
sim::Sim round_sim(std::uint32_t seed, std::size_t seats, std::uint8_t teams, std::uint8_t arena) {
    const sim::HostedConfig config{seed, static_cast<std::uint32_t>(seats), teams,
                                   arena >= 5 ? std::uint8_t{0} : arena};
    sim::Sim sim = sim::Sim::hosted(config);
    sim.go_tick = 300;
    for (sim::Bike& bike : sim.bikes) {
        bike.motion.speed = 0.0f;
    }
    return sim;
}

namespace {

// Turns the index of the menu's choice into a number of teams: index 1 gives 2 teams, index 3
// gives 4. Index 0 and anything past the table give 0, a free-for-all.
constexpr std::uint8_t team_count(std::uint8_t teams_index) {
    constexpr std::uint8_t table[] = {0, 2, 3, 4};
    return teams_index < 4 ? table[teams_index] : 0;
}

// Folds a colour into 0 to 15, so 18 becomes 2. `no_seat` is tested first so that it keeps its own
// meaning and is not folded in among the colours.
std::uint8_t color_preference(std::uint8_t color) {
    return color == sim::no_seat ? sim::no_seat : static_cast<std::uint8_t>(color & 15);
}

bool admit_none(std::span<const std::uint8_t> bytes) {
    return transport::udp::admit_none(bytes);
}

}  // namespace

// The port is bound and its address read before a thread exists, so a failure up to there has
// nothing to stop. The host thread then takes over the pipe and one end of each channel; the other
// ends go into the role.
Start host_match(const HostOptions& options, std::uint8_t color, std::string_view name,
                 std::uint16_t port) {
    const sim::HostedConfig config{host_seed(), options.min_players,
                                   team_count(options.teams_index), options.arena};
    auto bound = transport::UdpPipe::bind("0.0.0.0:" + std::to_string(port),
                                          [](std::span<const std::uint8_t> bytes) {
                                              return sim::snapshot::is_client_message(bytes);
                                          });
    if (!std::holds_alternative<transport::UdpPipe>(bound)) {
        return port_in_use_text(port);
    }
    transport::UdpPipe& pipe = std::get<transport::UdpPipe>(bound);
    if (!std::holds_alternative<transport::SocketAddr>(pipe.local_addr())) {
        return std::string(host_port_text);
    }
    // The same match as the host thread's first round, countdown included.
    sim::Sim sim = round_sim(config.seed, config.players, config.teams, config.arena);
    auto [to_server, from_client] = server::channel::open<server::ClientToServer>();
    auto [to_client, from_server] = server::channel::open<server::ServerToHost>();
    // Cleaned once, so that the host thread and the roster built below are given the same name.
    const std::string clean = sim::snapshot::sanitize_name(name);
    const std::uint8_t preference = color_preference(color);
    auto thread = server::loops::host_on(std::move(pipe), config, preference, clean,
                                         std::move(from_client), std::move(to_client));
    if (!thread) {
        return std::string(host_start_text);
    }
    NetPlay play;
    // The host sits in seat 0 from the start and fills its roster at once instead of waiting for a
    // first snapshot: `cast_round` gets the round's seed and the host as the only human.
    const sim::snapshot::HumanEntry host{clean, 0, preference};
    const sim::snapshot::Cast cast =
        sim::snapshot::cast_round(sim.bikes.size(), config.seed, std::span(&host, 1));
    play.seat_names = cast.names;
    play.seat_colors = cast.colors;
    if (config.teams >= 2) {
        // The host's seat 0 belongs to team 0, so three teams start as 1, 0, 0. In a free-for-all
        // the list stays empty.
        play.team_headcounts.assign(config.teams, 0);
        play.team_headcounts[0] = 1;
    }
    // The ribbon intake and `round` must start on the same number: `note_round` resets the intake
    // only when its round differs from the new one.
    play.ribbon.reset(1);
    play.round = 1;
    play.local_seat = 0;
    play.teams = config.teams;
    NetPlay::Hosting hosting;
    hosting.to_server = std::move(to_server);
    hosting.from_server = std::move(from_server);
    hosting.thread = std::move(*thread);
    play.role = std::move(hosting);
    return Started{std::move(sim), std::move(play)};
}

// The pipe is taken by value, so a refused Welcome also ends the pipe when this returns. The
// length of the Welcome's colour list sets the number of bikes.
Start joined_from_welcome(transport::UdpPipe pipe, const sim::Welcome& welcome) {
    if (!sim::snapshot::is_playable(welcome)) {
        return std::string(no_seat_text);
    }
    const std::size_t seats = welcome.seat_colors.size();
    sim::Sim sim = round_sim(welcome.seed, seats, welcome.teams, welcome.arena);
    NetPlay play;
    play.seat_colors = welcome.seat_colors;
    play.seat_names = welcome.seat_names;
    play.team_headcounts = welcome.headcounts;
    play.ribbon.reset(welcome.round);
    play.role = NetPlay::Joined{std::move(pipe), server_peer};
    play.round = welcome.round;
    play.local_seat = welcome.seat;
    play.teams = welcome.teams;
    return Started{std::move(sim), std::move(play)};
}

Start join_match(std::string_view address, std::uint8_t color, std::string_view name) {
    const auto server = parse_join_address(address);
    if (!server) {
        return std::string(bad_address_text);
    }
    // An IPv4 socket cannot send to an IPv6 server: the local port follows the server's family.
    const bool v6 = server->family == transport::SocketAddr::Family::v6;
    // Port 0 lets the system pick a free local port.
    auto bound = transport::UdpPipe::bind(v6 ? "[::]:0" : "0.0.0.0:0", admit_none);
    if (!std::holds_alternative<transport::UdpPipe>(bound)) {
        return std::string(local_port_text);
    }
    transport::UdpPipe& pipe = std::get<transport::UdpPipe>(bound);
    // Must come before the handshake, which sends to `server_peer` and ignores every other peer:
    // the id has to stand for the server's address by then.
    pipe.route(server_peer, *server);
    const sim::Bytes hello = sim::snapshot::encode_hello(color_preference(color), name);
    server::SteadyClock clock;
    const auto welcome = handshake(pipe, clock, hello);
    if (!welcome) {
        return unreachable_text(address);
    }
    return joined_from_welcome(std::move(pipe), *welcome);
}

bool apply_snapshot(sim::Sim& sim, NetPlay& play, const sim::Snapshot& snap) {
    if (snap.round != play.round) {
        if (!sim::snapshot::is_newer_round(snap.round, play.round)) {
            return false;
        }
        sim = round_sim(snap.seed, snap.bikes.size(), snap.teams, snap.arena);
        play.note_round(snap.round);
        // Inputs of the finished round must not be replayed into the newly built match.
        play.input_history.clear();
        // A note for another round leaves `local_seat` as it was. A seat outside the snapshot's
        // list, such as 5 with four bikes, becomes `no_seat`, and `send_input` then sends nothing.
        if (play.pending_round_seat && play.pending_round_seat->round == snap.round) {
            const std::uint8_t seat = play.pending_round_seat->seat;
            play.local_seat = seat < snap.bikes.size() ? seat : sim::no_seat;
        }
    }
    // The roster follows every snapshot (a seat changes hands mid-round when a player joins or
    // leaves); a snapshot without headcounts leaves the last known ones.
    play.teams = snap.teams;
    play.seat_colors.clear();
    play.seat_names.clear();
    for (const sim::BikeSnap& bike : snap.bikes) {
        play.seat_colors.push_back(bike.color);
        play.seat_names.push_back(bike.name);
    }
    if (!snap.headcounts.empty()) {
        play.team_headcounts = snap.headcounts;
    }
    // The history is handed over before it is trimmed below. Trimming drops strictly older
    // entries: after a snapshot of tick 100, entry 99 goes and entry 100 stays.
    const std::vector<sim::HistoryEntry> history(play.input_history.begin(),
                                                 play.input_history.end());
    sim::snapshot::reconcile(sim, snap, history);
    play.last_snapshot_tick = snap.tick;
    play.forget_before(snap.tick);
    return true;
}

}  // namespace net

// A remote server is told the tick and the seat along with the input; the channel to the host
// thread carries the input alone. An idle role sends nothing.
void NetPlay::send_input(std::uint64_t tick, sim::TickInput input) {
    if (local_seat == sim::no_seat) {
        return;
    }
    if (auto* joined = std::get_if<Joined>(&role)) {
        joined->pipe.send(joined->server, sim::snapshot::encode_input(tick, local_seat, input));
    } else if (auto* hosting = std::get_if<Hosting>(&role)) {
        (void)hosting->to_server.send({server::ClientToServer::Input{input}});
    }
}

void NetPlay::send_raw(sim::ByteView bytes) {
    if (auto* joined = std::get_if<Joined>(&role)) {
        joined->pipe.send(joined->server, bytes);
    } else if (auto* hosting = std::get_if<Hosting>(&role)) {
        (void)hosting->to_server.send(
            {server::ClientToServer::Packet{sim::Bytes(bytes.begin(), bytes.end())}});
    }
}

void NetPlay::send_team_choice(std::uint8_t team) {
    send_raw(sim::snapshot::encode_team_choice(team));
}

void NetPlay::note_round(std::uint32_t new_round) {
    // `last_ack` belongs to the intake's round, so the two are reset together. When the intake is
    // already on this round, what it has gathered is kept.
    if (ribbon.round != new_round) {
        ribbon.reset(new_round);
        last_ack = 0;
    }
    round = new_round;
}

void NetPlay::remember(std::uint64_t tick, std::vector<sim::TickInput> inputs) {
    input_history.push_back({tick, std::move(inputs)});
    while (input_history.size() > net::history_ticks) {
        input_history.pop_front();
    }
}

void NetPlay::forget_before(std::uint64_t tick) {
    // Stops at the first entry that is not older, which relies on `remember` being called with
    // rising ticks.
    while (!input_history.empty() && input_history.front().tick < tick) {
        input_history.pop_front();
    }
}

void NetPlay::take_packet(const sim::Bytes& bytes) {
    if (const auto seat = sim::snapshot::decode_round_seat(bytes)) {
        // A seat no match can have is not one the server gave.
        if (seat->seat != sim::no_seat && seat->seat >= sim::snapshot::max_bikes) {
            return;
        }
        // The note is stored even for a round that has not begun here; it then waits until
        // `apply_snapshot` reaches that round.
        pending_round_seat = RoundSeatNote{seat->round, seat->seat};
        if (seat->round == round) {
            local_seat = seat->seat;
        }
        return;
    }
    if (!ribbon.handle(bytes)) {
        return;
    }
    for (const sim::Bytes& reply : ribbon.take_replies()) {
        // The intake's own replies are decoded again before they go out, because that is how the
        // number of the latest Ack becomes known here.
        if (const auto ack = sim::snapshot::decode_ack(reply)) {
            last_ack = ack->acked;
        }
        send_raw(reply);
    }
}

std::optional<sim::Snapshot> NetPlay::poll_snapshot() {
    std::optional<sim::Snapshot> newest;
    std::vector<sim::Bytes> packets;
    // `round` does not change during a call: a snapshot of a newer round passes this test, but
    // only `apply_snapshot` moves the client on to it. Of those that pass, the last one offered is
    // kept.
    const auto offer = [&](sim::Snapshot snap) {
        if (sim::snapshot::is_playable(snap) &&
            (snap.round == round || sim::snapshot::is_newer_round(snap.round, round))) {
            newest = std::move(snap);
        }
    };
    if (auto* hosting = std::get_if<Hosting>(&role)) {
        const std::lock_guard lock(*hosting->lock);
        server::ServerToHost message;
        while (hosting->from_server.try_recv(message) == server::channel::TryRecv::message) {
            if (auto* snap = std::get_if<server::ServerToHost::Snap>(&message.message)) {
                offer(std::move(snap->snapshot));
            } else if (auto* packet = std::get_if<server::ServerToHost::Packet>(&message.message)) {
                packets.push_back(std::move(packet->bytes));
            } else {
                host_failure =
                    std::move(std::get<server::ServerToHost::Failed>(message.message).reason);
            }
        }
    } else if (auto* joined = std::get_if<Joined>(&role)) {
        for (transport::Incoming& in : joined->pipe.poll()) {
            if (in.peer != joined->server) {
                continue;
            }
            // Whatever does not decode as a snapshot is kept as a possible seat note or ribbon
            // packet; `take_packet` sorts these out.
            if (auto snap = sim::Snapshot::from_bytes(in.bytes)) {
                offer(std::move(*snap));
            } else {
                packets.push_back(std::move(in.bytes));
            }
        }
    }
    // Handled after the receiving loops, so replies are sent with the host role's lock already
    // released.
    for (const sim::Bytes& packet : packets) {
        take_packet(packet);
    }
    return newest;
}

}  // namespace client
