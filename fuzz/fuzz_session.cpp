// The server session fed datagrams from several peers, with steps, round restarts and the
// local host player's packets in between, in an order the fuzzer picks: raw bytes, and
// well-framed Hellos, Inputs, Acks, Resends and team choices with fuzzed fields. After every
// event the session must keep its bounds and its seating and log consistent, and everything
// it sends must be a well-formed message.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/session.hpp"
#include "server/tests/session_access.hpp"
#include "sim/ribbon_net.hpp"
#include "sim/snapshot.hpp"

namespace {

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// Reads the fuzzer's bytes as values; runs dry into zeros.
struct Reader {
    sim::ByteView bytes;
    std::size_t at = 0;

    bool done() const { return at >= bytes.size(); }
    std::uint8_t u8() { return done() ? 0 : bytes[at++]; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
    std::uint32_t u32() { return u16() | (static_cast<std::uint32_t>(u16()) << 16); }
    std::uint32_t small(std::uint32_t limit) { return u16() % limit; }
};

// More peers than the session keeps, so that places change hands.
constexpr std::uint32_t peers = server::session::max_remotes + 8;
// Steps are the costly part; a run of a few hundred covers countdowns and round ends.
constexpr int max_steps = 400;

void check(const server::Session& session) {
    const std::size_t seats = session.sim().bikes.size();
    require(seats >= 1 && seats <= 12);
    require(session.remotes().size() <= server::session::max_remotes);
    std::vector<bool> taken(seats, false);
    if (session.host_present() && session.host_seat() != sim::no_seat) {
        require(session.host_seat() < seats);
        taken[session.host_seat()] = true;
    }
    for (const server::Remote& remote : session.remotes()) {
        if (remote.seat) {
            require(*remote.seat < seats && !taken[*remote.seat]);
            taken[*remote.seat] = true;
        }
    }
    const auto& log = session.segment_log();
    for (std::size_t k = 0; k < log.size(); ++k) {
        require(log[k].id == k + 1);
    }
    require(session.seat_names().size() == seats && session.seat_colors().size() == seats);
}

void check_reply(const std::optional<sim::Bytes>& reply) {
    if (reply) {
        require(sim::snapshot::decode_welcome(sim::ByteView(*reply)).has_value());
    }
}

// What a loop sends after a step: every datagram must be one the clients can read.
void step_and_check(server::Session& session) {
    session.step();
    const sim::Bytes snap = session.snapshot().to_bytes();
    require(sim::Snapshot::from_bytes(sim::ByteView(snap)).has_value());
    for (const server::Outgoing& out : session.take_outbox()) {
        require(sim::snapshot::decode_round_seat(sim::ByteView(out.bytes)).has_value());
    }
    if (const auto host = session.take_host_packet()) {
        require(sim::snapshot::decode_round_seat(sim::ByteView(*host)).has_value());
    }
    for (const server::RibbonPacket& packet : session.ribbon_packets()) {
        require(packet.bytes.size() <= sim::ribbon_net::max_packet_size);
        sim::RibbonIngress probe;
        require(probe.handle(sim::ByteView(packet.bytes)));
    }
    const auto active = session.active_peers();
    require(active.size() <= session.remotes().size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{sim::ByteView(data, size)};
    constexpr std::uint8_t team_counts[] = {0, 2, 3, 4};
    const sim::HostedConfig config{in.u32(), in.small(14), team_counts[in.u8() % 4],
                                   static_cast<std::uint8_t>(in.u8() % 2)};
    server::Session session(config);
    if (in.u8() % 2 == 0) {
        session.seat_local_human(in.u8(), "Host");
    }
    if (in.u8() % 2 == 0) {
        session.mark_started();
    }
    int steps = 0;
    while (!in.done()) {
        const transport::PeerId peer = 1 + in.small(peers);
        const std::uint32_t round = in.u8() % 4 == 0 ? in.u8() % 4 : session.round();
        switch (in.u8() % 11) {
            case 0:
            case 1:
                if (steps < max_steps) {
                    ++steps;
                    step_and_check(session);
                }
                break;
            case 2: {
                sim::Bytes datagram;
                const std::size_t length = in.small(64);
                for (std::size_t i = 0; i < length && !in.done(); ++i) {
                    datagram.push_back(in.u8());
                }
                check_reply(session.handle(peer, sim::ByteView(datagram)));
                break;
            }
            case 3: {
                const std::string name(in.small(20), static_cast<char>(in.u8()));
                check_reply(session.handle(peer, sim::snapshot::encode_hello(in.u8(), name)));
                break;
            }
            case 4: {
                const sim::TickInput input{in.u8() % 2 == 0, in.u8() % 2 == 0,
                                           static_cast<std::int8_t>(in.u8())};
                const auto seat = static_cast<std::uint8_t>(in.u8() % 14);
                check_reply(
                    session.handle(peer, sim::snapshot::encode_input(in.u32(), seat, input)));
                break;
            }
            case 5: {
                const auto logged = static_cast<std::uint32_t>(session.segment_log().size());
                const std::uint32_t id = in.u8() % 2 == 0 ? logged : in.small(logged + 20);
                check_reply(session.handle(peer, sim::snapshot::encode_ack(round, id)));
                break;
            }
            case 6: {
                const std::uint32_t first = in.small(400);
                check_reply(session.handle(
                    peer, sim::snapshot::encode_resend(round, first, first + in.small(400))));
                break;
            }
            case 7:
                check_reply(session.handle(peer, sim::snapshot::encode_team_choice(in.u8() % 6)));
                break;
            case 8: {
                const std::uint8_t kind = in.u8() % 3;
                const sim::Bytes packet =
                    kind == 0   ? sim::snapshot::encode_team_choice(in.u8() % 6)
                    : kind == 1 ? sim::snapshot::encode_ack(round, in.small(500))
                                : sim::snapshot::encode_resend(round, in.small(500), in.small(500));
                session.handle_host_packet(sim::ByteView(packet));
                session.set_host_input(
                    {in.u8() % 2 == 0, false, static_cast<std::int8_t>(in.u8())});
                break;
            }
            case 9:
                session.start_next_round();
                break;
            default: {
                // The countdown over and riders down or at full speed, so that walls are laid
                // and rounds end within the steps a run has.
                sim::Sim& match = server::SessionAccess::sim(session);
                match.go_tick = 0;
                for (sim::Bike& bike : match.bikes) {
                    bike.motion.speed = 30.0f;
                    bike.books.alive = bike.books.alive && in.u8() % 4 != 0;
                }
                break;
            }
        }
        check(session);
    }
    return 0;
}
