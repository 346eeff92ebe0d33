#pragma once
// The wire protocol's messages and the lobby rules that cast a round.
//
// Every message is one UDP datagram: a four-byte header, then fixed-width little-endian
// fields; the datagram length is the message length. Encoders return a new byte vector
// holding exactly one message. Decoders take the whole datagram and return nothing on any
// mismatch (length, header, a field); the caller drops the datagram without a word.
//
// Header, at the start of every message:
//   offset 0  2  magic "ZV" (0x5A 0x56)
//   offset 2  1  protocol version, always 4
//   offset 3  1  message kind, 1..10 (`MessageKind`)
//
// Field rules: integers unsigned little-endian unless signed; f32 copied bit for bit (NaN
// passes); flags are written 0 or 1 and read true only when the byte is exactly 1; seat, bike
// and colour bytes use 0xFF for none; round numbers start at 1, 0 never names a round.
// Name field: a length byte L (at most 16) and L bytes of UTF-8 text, always passed through
// `sanitize_name`.
//
// The layouts of each message stand above its codec in snapshot.cpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/input.hpp"
#include "sim/math.hpp"

namespace sim {

struct Sim;

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

enum class MessageKind : std::uint8_t {
    hello = 1,
    welcome = 2,
    input = 3,
    snapshot = 4,
    delta = 5,
    ack = 6,
    resend = 7,
    snapshot_chunk = 8,
    round_seat = 9,
    team_choice = 10,
};

// The byte that means "no seat", "no bike", "no colour preference" or "nobody credited".
inline constexpr std::uint8_t no_seat = 0xFF;

// What the joining client sends until it is welcomed.
struct Hello {
    std::uint8_t color = no_seat;  // palette index 0..15, or 0xFF for no preference
    std::string name;              // sanitized; "Player" when the field was unusable

    friend bool operator==(const Hello&, const Hello&) = default;
};

// The join answer: the round the receiver enters and who sits where.
struct Welcome {
    std::vector<std::uint8_t> seat_teams;   // per seat, 0..3
    std::vector<std::uint8_t> seat_colors;  // per seat, palette index
    std::vector<std::string> seat_names;    // per seat, bots included
    std::vector<std::uint8_t> headcounts;   // seated humans per team; empty below 2 teams
    std::uint32_t seed = 0;
    std::uint32_t round = 1;
    std::uint8_t teams = 0;       // 0 or 1: free-for-all
    std::uint8_t arena = 0;       // arena size code
    std::uint8_t seat = no_seat;  // the receiver's seat; 0xFF: it watches

    friend bool operator==(const Welcome&, const Welcome&) = default;
};

// One bike as the server describes it after a step.
struct BikeSnap {
    std::string name;
    std::uint64_t death_tick = 0;  // 0: not dead
    std::uint32_t id = 0;
    Vec3 position;
    float heading = 0.0f;
    float pitch = 0.0f;
    float speed = 0.0f;
    float lean = 0.0f;
    float vertical_speed = 0.0f;
    bool alive = true;
    bool airborne = false;
    std::uint8_t color = 0;
    std::uint8_t killer = no_seat;  // 255 when alive or nobody credited, else min(id, 255)

    friend bool operator==(const BikeSnap&, const BikeSnap&) = default;
};

// The server's whole match state after one step.
struct Snapshot {
    std::vector<BikeSnap> bikes;           // in bike order; at most 255 go on the wire
    std::vector<std::uint8_t> headcounts;  // seated humans per team; empty below 2 teams
    std::uint64_t tick = 0;
    std::uint32_t round = 1;
    std::uint32_t seed = 0;
    bool elimination = false;
    std::uint8_t teams = 0;
    std::uint8_t arena = 0;

    [[nodiscard]] Bytes to_bytes() const;
    [[nodiscard]] static std::optional<Snapshot> from_bytes(ByteView bytes);

    // The server's description of its match after a step. A seat without a name entry (or
    // with an empty one) is named after the bot table; without a colour entry it takes i & 15.
    [[nodiscard]] static Snapshot from_sim(const Sim& sim, std::uint8_t teams,
                                           std::span<const std::string> seat_names,
                                           std::span<const std::uint8_t> seat_colors,
                                           std::uint32_t round, std::uint32_t seed,
                                           std::uint8_t arena,
                                           std::vector<std::uint8_t> headcounts);
    // Overwrites the replicated fields of the client's bikes (surplus bikes on either side are
    // left alone), fades a dead bike's ribbon and rebuilds the navigation grid. Everything the
    // server does not send (roll, steer, suspension, bot state, countdown, teams, arena) stays.
    void write_into(Sim& sim) const;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// One predicted step of the client: the match tick before it and the inputs it used.
struct HistoryEntry {
    std::uint64_t tick = 0;
    std::vector<TickInput> inputs;  // one per bike
};

// One rider's control for one tick, as a client sends it.
struct SeatInput {
    std::uint64_t tick = 0;
    std::uint8_t seat = no_seat;
    TickInput input;

    friend bool operator==(const SeatInput&, const SeatInput&) = default;
};

struct Ack {
    std::uint32_t round = 0;
    std::uint32_t acked = 0;  // highest segment id received without a gap; 0: none

    friend bool operator==(const Ack&, const Ack&) = default;
};

// A missing range of segment ids, both ends included.
struct Resend {
    std::uint32_t round = 0;
    std::uint32_t first = 0;
    std::uint32_t last = 0;

    friend bool operator==(const Resend&, const Resend&) = default;
};

struct RoundSeat {
    std::uint32_t round = 0;
    std::uint8_t seat = no_seat;

    friend bool operator==(const RoundSeat&, const RoundSeat&) = default;
};

namespace snapshot {

// The most riders and teams a match has; a peer's message claiming more is not one of ours.
inline constexpr std::size_t max_bikes = 12;
inline constexpr std::uint8_t max_teams = 4;

// A snapshot a client may apply: at most 12 bikes and 4 teams, every float finite. The codec
// takes any well-formed bytes; this is the check for what a client lets into its match.
[[nodiscard]] bool is_playable(const Snapshot& snap);
// A Welcome a client may build its match from: 1..12 seats with every per-seat list of that
// length, at most 4 teams, and a seat below the seat count or 0xFF.
[[nodiscard]] bool is_playable(const Welcome& welcome);

// Applies the snapshot, then replays the history from the snapshot's tick on: an entry is
// stepped while its tick equals the match tick, so a gap or an older start ends the replay.
void reconcile(Sim& sim, const Snapshot& snap, std::span<const HistoryEntry> history);

// Message sizes that the codecs and their callers rely on.
inline constexpr std::size_t header_size = 4;
inline constexpr std::size_t max_name_bytes = 16;
inline constexpr std::size_t bike_record_size = 48;  // before the name field

// Byte-level helpers shared by this library's codecs. `take_*` read at a cursor that the
// caller has checked leaves room; they advance it.
void push_header(Bytes& out, MessageKind kind);
[[nodiscard]] bool has_header(ByteView bytes, MessageKind kind);
void push_u8(Bytes& out, std::uint8_t value);
void push_u16(Bytes& out, std::uint16_t value);
void push_u32(Bytes& out, std::uint32_t value);
void push_u64(Bytes& out, std::uint64_t value);
void push_f32(Bytes& out, float value);
[[nodiscard]] std::uint8_t take_u8(ByteView bytes, std::size_t& cursor);
[[nodiscard]] std::uint16_t take_u16(ByteView bytes, std::size_t& cursor);
[[nodiscard]] std::uint32_t take_u32(ByteView bytes, std::size_t& cursor);
[[nodiscard]] std::uint64_t take_u64(ByteView bytes, std::size_t& cursor);
[[nodiscard]] float take_f32(ByteView bytes, std::size_t& cursor);

// The one rule for every player name: printable ASCII, no leading or trailing space, at most
// 16 characters, "Player" when nothing is left.
[[nodiscard]] std::string sanitize_name(std::string_view text);
[[nodiscard]] bool is_valid_utf8(ByteView bytes);
// Appends a name field: the sanitized name, its length byte first.
void push_name(Bytes& out, std::string_view text);
// Reads a name field at the cursor: none when the length byte is missing or above 16, the
// text runs past the end or is not UTF-8. The cursor moves past what was read.
[[nodiscard]] std::optional<std::string> take_name(ByteView bytes, std::size_t& cursor);

[[nodiscard]] Bytes encode_hello(std::uint8_t color, std::string_view name);
// Never refuses because of the name: an unusable name field gives "Player".
[[nodiscard]] std::optional<Hello> decode_hello(ByteView bytes);

[[nodiscard]] Bytes encode_welcome(const Welcome& welcome);
[[nodiscard]] std::optional<Welcome> decode_welcome(ByteView bytes);

[[nodiscard]] Bytes encode_input(std::uint64_t tick, std::uint8_t seat, TickInput input);
[[nodiscard]] std::optional<SeatInput> decode_input(ByteView bytes);

[[nodiscard]] Bytes encode_ack(std::uint32_t round, std::uint32_t acked);
[[nodiscard]] std::optional<Ack> decode_ack(ByteView bytes);

[[nodiscard]] Bytes encode_resend(std::uint32_t round, std::uint32_t first, std::uint32_t last);
[[nodiscard]] std::optional<Resend> decode_resend(ByteView bytes);

[[nodiscard]] Bytes encode_round_seat(std::uint32_t round, std::uint8_t seat);
[[nodiscard]] std::optional<RoundSeat> decode_round_seat(ByteView bytes);

[[nodiscard]] Bytes encode_team_choice(std::uint8_t team);
// Exactly five bytes, or nothing.
[[nodiscard]] std::optional<std::uint8_t> decode_team_choice(ByteView bytes);

// True when some decoder of a client-to-server message (Hello, Input, Ack, Resend,
// TeamChoice) accepts the datagram: the server's test for admitting a new sender.
[[nodiscard]] bool is_client_message(ByteView bytes);

// Round numbers wrap from 4294967295 to 1: a round is newer when it lies less than half the
// number space ahead, so a late packet of an earlier round is never taken for a new one.
[[nodiscard]] bool is_newer_round(std::uint32_t candidate, std::uint32_t current);

// ---- Lobby: who rides in which seat, under which name and colour ----

// A human to seat in a round.
struct HumanEntry {
    std::string name;
    std::size_t seat = 0;
    std::uint8_t color = no_seat;  // palette index, or 0xFF for none
};

// A seat's colour wish.
struct ColorRequest {
    std::size_t seat = 0;
    std::uint8_t preference = no_seat;  // palette index, or 0xFF for none
};

struct Cast {
    std::vector<std::string> names;    // one per seat
    std::vector<std::uint8_t> colors;  // one per seat, palette index 0..15
};

// The bot name table entry at index modulo 12.
[[nodiscard]] std::string bot_name(std::size_t index);
// `count` bot names in an order shuffled by the seed; beyond twelve the order repeats.
[[nodiscard]] std::vector<std::string> pick_bots(std::uint32_t seed, std::size_t count);
// A bot name's favourite palette index; 0 for any other name.
[[nodiscard]] std::uint8_t bot_preferred_color(std::string_view name);
// Seats the humans (first claim of a seat wins), fills the rest with bots, colours everyone.
[[nodiscard]] Cast cast_round(std::size_t seats, std::uint32_t seed,
                              std::span<const HumanEntry> humans);
// One palette index per seat, distinct while at most sixteen seats compete.
[[nodiscard]] std::vector<std::uint8_t> seat_colors_seeded(std::size_t seats,
                                                           std::span<const ColorRequest> requests,
                                                           std::uint32_t seed);
[[nodiscard]] std::vector<std::uint8_t> seat_colors(std::size_t seats,
                                                    std::span<const ColorRequest> requests);
// One optional seat per human, in input order; with two or more teams each goes to its
// preferred team when that team is among the least filled.
[[nodiscard]] std::vector<std::optional<std::size_t>> assign_team_seats(
    std::size_t seats, std::uint8_t teams,
    std::span<const std::optional<std::uint8_t>> preferences);
// The teams a joining player may pick: those with the smallest headcount, in increasing order.
[[nodiscard]] std::vector<std::uint8_t> eligible_teams(std::span<const std::uint8_t> headcounts);

}  // namespace snapshot

}  // namespace sim
