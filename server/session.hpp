#pragma once
// The server's whole match: the current round's Sim, who sits in which seat (a local host
// player, remote players, bots in every other seat), the answers to client messages, the
// per-step advance, the round's ribbon segment log with one replication stream per player, and
// round restarts. The session does no I/O and reads no clock: a loop feeds it datagrams,
// steps it every 16 ms and sends what it produced (server/loops.hpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/match.hpp"
#include "sim/ribbon_net.hpp"
#include "sim/snapshot.hpp"
#include "transport/transport.hpp"

namespace server {

// One remote player, known from its first Hello.
struct Remote {
    std::string name;  // sanitized
    sim::PeerRibbon ribbon;
    transport::PeerId peer = 0;
    std::optional<std::uint8_t> seat;         // none while it watches
    std::optional<std::uint8_t> team_choice;  // asked for, or the team of its last seat
    std::uint8_t color = sim::no_seat;        // palette index, or 0xFF for none
    std::uint64_t last_heard = 0;             // the session's step count at its last message
    std::uint64_t last_hello = 0;             // the session's step count at its last Hello
    // It has sent more than Hellos: an Input for its seat, an Ack that covers its join, or a
    // team choice. A source address proves nothing on UDP, so until then the remote may be a
    // forged address, and the session sends it little (see `session::hello_only_steps`).
    bool confirmed = false;
};

// A message for a remote player.
struct Outgoing {
    transport::PeerId peer = 0;
    sim::Bytes bytes;
};

// A ribbon packet: for a remote, or (no peer) for the local host player.
struct RibbonPacket {
    std::optional<transport::PeerId> peer;
    sim::Bytes bytes;
};

namespace session {

inline constexpr std::uint32_t restart_steps = 600;
// A remote that has sent nothing for this many steps (30 s of 16 ms) is quiet: it gets no
// snapshots or ribbon packets and is not seated at the next restart; within a round its bike
// rides on with the zero input. Any message from it makes it active again.
inline constexpr std::uint64_t quiet_steps = 1875;
// The most remotes the session keeps, so that spoofed Hellos cannot grow it without bound.
// Past this many, a new sender takes the place of one that has sent only Hellos (the oldest
// Hello first), else of the unseated one quiet the longest; only a table of seated players
// turns it away.
inline constexpr std::size_t max_remotes = 64;
// A remote that has sent only Hellos gets its Welcome, its join once, and snapshots for this
// many steps (2 s) after its last Hello or while its join goes out, so that a forged address
// cannot turn a 9-byte Hello into a long stream for someone else. A real client speaks within
// that time: it acknowledges its join, or sends its Input.
inline constexpr std::uint64_t hello_only_steps = 125;

// The seed of the round after `seed` that is numbered `round`; never 0.
[[nodiscard]] std::uint32_t next_seed(std::uint32_t seed, std::uint32_t round);
// 4294967295 is followed by 1: 0 never names a round.
[[nodiscard]] std::uint32_t next_round(std::uint32_t round);

}  // namespace session

class Session {
  public:
    explicit Session(sim::HostedConfig config);

    // Seats the local host player of a hosting client (colour 0xFF kept, else & 15).
    void seat_local_human(std::uint8_t color, std::string_view name);

    // Answers one datagram from `peer`: the reply for the sender, if any.
    [[nodiscard]] std::optional<sim::Bytes> handle(transport::PeerId peer, sim::ByteView bytes);
    // A TeamChoice, Ack or Resend from the local host player.
    void handle_host_packet(sim::ByteView bytes);
    // The local host player's input for the next step.
    void set_host_input(sim::TickInput input);

    void step();
    [[nodiscard]] sim::Snapshot snapshot() const;
    [[nodiscard]] std::vector<RibbonPacket> ribbon_packets();
    [[nodiscard]] sim::Bytes welcome_for(std::uint8_t seat) const;
    void assign_human_seats();
    void start_next_round();
    [[nodiscard]] std::vector<std::uint8_t> team_table() const;

    // The messages queued for remotes (RoundSeats), taken whole.
    [[nodiscard]] std::vector<Outgoing> take_outbox() { return std::exchange(outbox_, {}); }
    // The RoundSeat waiting for the local host player, taken.
    [[nodiscard]] std::optional<sim::Bytes> take_host_packet() {
        return std::exchange(host_packet_, {});
    }
    // The remotes a step's snapshot goes to: those not quiet, and of those that sent only
    // Hellos, the ones within 2 s of their last Hello or still receiving their join.
    [[nodiscard]] std::vector<transport::PeerId> active_peers() const;
    // Every remote's peer, in the order of the remotes: the addresses the transport must keep.
    [[nodiscard]] std::vector<transport::PeerId> held_peers() const;
    void mark_started() { started_ = true; }

    [[nodiscard]] const sim::Sim& sim() const { return sim_; }
    [[nodiscard]] const sim::HostedConfig& config() const { return config_; }
    [[nodiscard]] std::uint32_t round() const { return round_; }
    [[nodiscard]] std::uint32_t round_over_steps() const { return round_over_steps_; }
    [[nodiscard]] const std::vector<Remote>& remotes() const { return remotes_; }
    [[nodiscard]] const std::vector<sim::NetSegment>& segment_log() const { return log_; }
    [[nodiscard]] const std::vector<std::string>& seat_names() const { return seat_names_; }
    [[nodiscard]] const std::vector<std::uint8_t>& seat_colors() const { return seat_colors_; }
    [[nodiscard]] std::uint8_t host_seat() const { return host_seat_; }
    [[nodiscard]] bool host_present() const { return host_present_; }
    [[nodiscard]] const sim::PeerRibbon& host_ribbon() const { return host_ribbon_; }
    [[nodiscard]] std::uint64_t steps() const { return steps_; }

  private:
    // The tests' fixture, which puts a round in a given state (server/tests/session_access.hpp).
    friend struct SessionAccess;

    enum class WhoKind { host, remote };
    struct Who {
        WhoKind kind = WhoKind::host;
        std::size_t remote = 0;
    };

    [[nodiscard]] Remote* find_remote(transport::PeerId peer);
    [[nodiscard]] bool is_quiet(const Remote& remote) const;
    // Whether a step's snapshot goes to the remote (see `active_peers`).
    [[nodiscard]] bool is_served(const Remote& remote) const;
    // Whether a step's ribbon packets go to the remote: its join, and after that only to a
    // remote that has confirmed itself (or what a lost empty join needs, within the 2 s).
    [[nodiscard]] bool may_stream(const Remote& remote) const;
    // Whether the remote is listed for a seat: one that sent only Hellos is not, once the
    // session runs, so forged addresses cannot take real players' seats.
    [[nodiscard]] bool may_sit(const Remote& remote) const;
    [[nodiscard]] std::optional<sim::Bytes> handle_team_choice(transport::PeerId peer,
                                                               std::uint8_t team);
    [[nodiscard]] std::optional<sim::Bytes> handle_hello(transport::PeerId peer,
                                                         const sim::Hello& hello);
    // Makes room for one more remote; false when every remote is still in use.
    [[nodiscard]] bool make_room_for_remote();
    void handle_input(transport::PeerId peer, const sim::SeatInput& input);
    // True when the reply was an Ack that covers the stream's join.
    bool handle_ribbon_reply(sim::PeerRibbon& stream, sim::ByteView bytes);
    [[nodiscard]] bool is_human_seat(std::size_t seat) const;
    [[nodiscard]] std::vector<std::uint8_t> headcounts() const;
    void rebuild_sim();
    void log_segments();

    sim::Sim sim_;
    sim::HostedConfig config_;
    std::uint32_t min_players_ = 1;
    std::uint32_t round_ = 1;
    std::uint32_t round_over_steps_ = 0;
    std::uint64_t steps_ = 0;
    bool started_ = false;
    std::vector<sim::TickInput> pending_;
    std::vector<Remote> remotes_;
    std::vector<std::uint8_t> seat_colors_;
    std::vector<std::string> seat_names_;
    bool host_present_ = false;
    std::string host_name_ = "Player";
    std::uint8_t host_color_ = 0;
    std::uint8_t host_seat_ = 0;
    std::optional<std::uint8_t> host_team_choice_;
    sim::PeerRibbon host_ribbon_;
    std::optional<sim::Bytes> host_packet_;
    std::vector<sim::NetSegment> log_;
    // Per seat, the ribbon sample number (see Ribbon::dropped) the next logged pair starts at.
    std::vector<std::uint64_t> cursors_;
    std::vector<bool> dead_;
    std::vector<Outgoing> outbox_;
};

}  // namespace server
