/*
 * Translates between message structs and the datagrams that client and server exchange. Encoders
 * write a four-byte header and append the fields, numbers low byte first; decoders check length
 * and header, then read the fields in the same order and return an empty optional when they
 * refuse. The take functions for numbers test no bounds, so a decoder must secure the length
 * beforehand: a minimum size covers the fixed part, room_for whatever follows a variable one.
 * Names are filtered both when written and when read. No state is kept between calls.
 */
#include "sim/snapshot.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace sim {

namespace snapshot {
namespace {

constexpr std::uint8_t magic_0 = 0x5A;  // 'Z'
constexpr std::uint8_t magic_1 = 0x56;  // 'V'
// has_header compares this for equality, so two builds with different numbers refuse each other's
// messages altogether. Raise it when a field is added, moved or resized, since the fields carry no
// tags by which a reader could notice the change.
constexpr std::uint8_t version = 4;

// Minimum lengths, header included.
constexpr std::size_t hello_min = 5;
// The size with no seat entries: header 4, seed 4, four single bytes and the round number 4.
constexpr std::size_t welcome_min = 16;
// The size with no bikes: header 4, tick 8, three single bytes, round 4, seed 4 and arena 1.
constexpr std::size_t snapshot_min = 24;
constexpr std::size_t input_size = 16;
constexpr std::size_t ack_size = 12;
constexpr std::size_t resend_size = 16;
constexpr std::size_t round_seat_size = 9;
constexpr std::size_t team_choice_size = 5;

// Only 1 counts as set; 2 to 255 read as false and do not refuse the message.
bool read_flag(std::uint8_t byte) {
    return byte == 1;
}
std::uint8_t write_flag(bool flag) {
    return flag ? 1 : 0;
}

// Subtracts instead of adding cursor and width, so no sum can wrap; the first test keeps the
// subtraction from going below zero. With 20 bytes and the cursor at 18, a width of 2 fits and a
// width of 4 does not.
bool room_for(ByteView bytes, std::size_t cursor, std::size_t width) {
    return cursor <= bytes.size() && bytes.size() - cursor >= width;
}

// The size is only a reservation that spares reallocations. A wrong estimate does not change the
// bytes sent.
Bytes with_header(MessageKind kind, std::size_t total_size) {
    Bytes out;
    out.reserve(total_size);
    push_header(out, kind);
    return out;
}

// Headcounts go on the wire only in a team game: one byte per team.
void push_headcounts(Bytes& out, std::uint8_t teams, std::span<const std::uint8_t> headcounts) {
    // take_headcounts has the same threshold; the two must stay equal, because no count byte tells
    // the reader whether headcounts follow.
    if (teams < 2) {
        return;
    }
    for (std::size_t team = 0; team < teams; ++team) {
        // Writes exactly one byte per team: missing headcounts go out as 0 and surplus ones are
        // left off.
        push_u8(out, team < headcounts.size() ? headcounts[team] : 0);
    }
}

// Reads up to one byte per team from what remains; fewer when the datagram ends first.
std::vector<std::uint8_t> take_headcounts(ByteView bytes, std::size_t cursor, std::uint8_t teams) {
    // A short tail is no error: with four teams and two bytes left, two headcounts come back. The
    // result can therefore be shorter than the team count, and callers must go by its size.
    if (teams < 2 || cursor >= bytes.size()) {
        return {};
    }
    const std::size_t count = std::min<std::size_t>(teams, bytes.size() - cursor);
    return {bytes.begin() + static_cast<std::ptrdiff_t>(cursor),
            bytes.begin() + static_cast<std::ptrdiff_t>(cursor + count)};
}

}  // namespace

void push_header(Bytes& out, MessageKind kind) {
    out.push_back(magic_0);
    out.push_back(magic_1);
    out.push_back(version);
    out.push_back(static_cast<std::uint8_t>(kind));
}

// The size test stands first so that the four index reads are within bounds. Bytes after the
// header are not looked at.
bool has_header(ByteView bytes, MessageKind kind) {
    return bytes.size() >= header_size && bytes[0] == magic_0 && bytes[1] == magic_1 &&
           bytes[2] == version && bytes[3] == static_cast<std::uint8_t>(kind);
}

void push_u8(Bytes& out, std::uint8_t value) {
    out.push_back(value);
}

// Low byte first, whatever the machine's own order: 0x1234 goes out as 34 12.
void push_u16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void push_u32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void push_u64(Bytes& out, std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Sends the bit pattern rather than a converted number, so the receiver gets back the very same
// float; 1.0f goes out as 00 00 80 3F.
void push_f32(Bytes& out, float value) {
    push_u32(out, std::bit_cast<std::uint32_t>(value));
}

std::uint8_t take_u8(ByteView bytes, std::size_t& cursor) {
    return bytes[cursor++];
}

std::uint16_t take_u16(ByteView bytes, std::size_t& cursor) {
    // The bytes are promoted to int before the shift, so the high byte is not lost; the cast then
    // narrows the result back.
    const auto value = static_cast<std::uint16_t>(bytes[cursor] | (bytes[cursor + 1] << 8));
    cursor += 2;
    return value;
}

std::uint32_t take_u32(ByteView bytes, std::size_t& cursor) {
    std::uint32_t value = 0;
    // Runs from the highest byte down, each shift making room for the next: 78 56 34 12 becomes
    // 0x12345678.
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | bytes[cursor + static_cast<std::size_t>(i)];
    }
    cursor += 4;
    return value;
}

std::uint64_t take_u64(ByteView bytes, std::size_t& cursor) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[cursor + static_cast<std::size_t>(i)];
    }
    cursor += 8;
    return value;
}

float take_f32(ByteView bytes, std::size_t& cursor) {
    return std::bit_cast<float>(take_u32(bytes, cursor));
}

// ---- Names ----

std::string sanitize_name(std::string_view text) {
    // Only printable ASCII survives, so walking bytes keeps exactly what walking characters
    // would: every byte of a multi-byte character is 0x80 or above and is dropped with it.
    std::string kept;
    for (const char c : text) {
        // The limit counts kept bytes, not input bytes, so dropped characters do not use up the
        // name's length.
        if (kept.size() == max_name_bytes) {
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        // A space is kept only once something precedes it, which trims leading blanks in the same
        // pass.
        if ((byte >= 0x21 && byte <= 0x7E) || (byte == 0x20 && !kept.empty())) {
            kept.push_back(c);
        }
    }
    // Must come after the loop, since the length limit can cut a name just behind a space.
    while (!kept.empty() && kept.back() == ' ') {
        kept.pop_back();
    }
    return kept.empty() ? std::string("Player") : kept;
}

// Checks whole sequences by their lead byte. Empty input is valid. For example, E2 82 AC passes as
// one three-byte character, while E0 80 80 fails because its second byte lies below A0.
bool is_valid_utf8(ByteView bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80;   // bounds of the second byte: they rule out overlong forms,
        std::uint8_t high = 0xBF;  // surrogates and code points above U+10FFFF
        // Leads C0 and C1 are left out because they could only encode ASCII in two bytes; 80 to BF
        // are continuation bytes and cannot start a character. Both end in the refusal below.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // The length test must stay first: it keeps the read of the second byte, and those in the
        // loop below, inside the buffer when a character is cut off at the end.
        if (bytes.size() - i < length || bytes[i + 1] < low || bytes[i + 1] > high) {
            return false;
        }
        for (std::size_t k = 2; k < length; ++k) {
            // The second byte has been tested against its bounds; the third and fourth only need
            // the top bits 10.
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

void push_name(Bytes& out, std::string_view text) {
    const std::string name = sanitize_name(text);
    // The filter caps what it keeps but not its fallback name, so the length is bounded once more
    // before it becomes the length byte.
    const std::size_t length = std::min(name.size(), max_name_bytes);
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length));
}

// Reads a length byte and that many bytes of text. A length above the limit refuses the field
// instead of shortening it. On refusal the cursor may already have moved, so callers must not go
// on reading from it. A length of 0 is accepted and yields the fallback name.
std::optional<std::string> take_name(ByteView bytes, std::size_t& cursor) {
    if (!room_for(bytes, cursor, 1)) {
        return std::nullopt;
    }
    const std::size_t length = take_u8(bytes, cursor);
    if (length > max_name_bytes || !room_for(bytes, cursor, length)) {
        return std::nullopt;
    }
    const ByteView text = bytes.subspan(cursor, length);
    cursor += length;
    // Has to precede the filter, which drops bytes of 0x80 and above and would turn broken text
    // into an acceptable name.
    if (!is_valid_utf8(text)) {
        return std::nullopt;
    }
    return sanitize_name(std::string_view(reinterpret_cast<const char*>(text.data()), length));
}

// ---- Hello (kind 1), 5 + 1 + L bytes ----
//   4  1      colour preference (0..15, or 0xFF none)
//   5  1 + L  player name

Bytes encode_hello(std::uint8_t color, std::string_view name) {
    Bytes out = with_header(MessageKind::hello, hello_min + 1 + max_name_bytes);
    push_u8(out, color);
    push_name(out, name);
    return out;
}

std::optional<Hello> decode_hello(ByteView bytes) {
    if (bytes.size() < hello_min || !has_header(bytes, MessageKind::hello)) {
        return std::nullopt;
    }
    std::size_t cursor = header_size;
    Hello hello;
    hello.color = take_u8(bytes, cursor);
    // Unlike the other messages with names, a Hello survives a missing or malformed name: five
    // bytes are enough, and the sender is then called Player.
    hello.name = take_name(bytes, cursor).value_or("Player");
    return hello;
}

// ---- Welcome (kind 2) ----
//   4   4  match seed
//   8   1  team count
//   9   1  arena size code
//   10  1  the receiver's seat (0xFF: it watches)
//   11  1  N, seat entries
//   12  ...  N entries: team (1), colour index (1), name field
//   then 4  round number
//   then T  headcount per team, only when T >= 2 (no count byte)

Bytes encode_welcome(const Welcome& welcome) {
    // Cuts to the shortest of the three lists so that one index is valid in each, and to 255
    // because the count is a single byte. Lists of 4, 4 and 3 give 3 entries.
    const std::size_t entries = std::min({welcome.seat_teams.size(), welcome.seat_colors.size(),
                                          welcome.seat_names.size(), std::size_t{255}});
    // The 3 stands for an entry's team, colour and name length bytes.
    Bytes out = with_header(MessageKind::welcome,
                            welcome_min + entries * (3 + max_name_bytes) + welcome.teams);
    push_u32(out, welcome.seed);
    push_u8(out, welcome.teams);
    push_u8(out, welcome.arena);
    push_u8(out, welcome.seat);
    push_u8(out, static_cast<std::uint8_t>(entries));
    for (std::size_t i = 0; i < entries; ++i) {
        push_u8(out, welcome.seat_teams[i]);
        push_u8(out, welcome.seat_colors[i]);
        push_name(out, welcome.seat_names[i]);
    }
    push_u32(out, welcome.round);
    push_headcounts(out, welcome.teams, welcome.headcounts);
    return out;
}

std::optional<Welcome> decode_welcome(ByteView bytes) {
    if (bytes.size() < welcome_min || !has_header(bytes, MessageKind::welcome)) {
        return std::nullopt;
    }
    std::size_t cursor = header_size;
    Welcome welcome;
    welcome.seed = take_u32(bytes, cursor);
    welcome.teams = take_u8(bytes, cursor);
    welcome.arena = take_u8(bytes, cursor);
    welcome.seat = take_u8(bytes, cursor);
    const std::size_t entries = take_u8(bytes, cursor);
    for (std::size_t i = 0; i < entries; ++i) {
        // Covers the team and colour bytes only; take_name does its own checking. One bad entry
        // refuses the whole message.
        if (!room_for(bytes, cursor, 2)) {
            return std::nullopt;
        }
        const std::uint8_t team = take_u8(bytes, cursor);
        const std::uint8_t color = take_u8(bytes, cursor);
        auto name = take_name(bytes, cursor);
        if (!name) {
            return std::nullopt;
        }
        welcome.seat_teams.push_back(team);
        welcome.seat_colors.push_back(color);
        welcome.seat_names.push_back(std::move(*name));
    }
    // The minimum size vouches for the round number only when there are no entries. Once names of
    // varying length have been read, the room must be checked again.
    if (!room_for(bytes, cursor, 4)) {
        return std::nullopt;
    }
    welcome.round = take_u32(bytes, cursor);
    welcome.headcounts = take_headcounts(bytes, cursor, welcome.teams);
    return welcome;
}

// ---- Snapshot (kind 4) ----
//   4   8  simulation tick
//   12  1  elimination flag (0 or 1; 2 and above refuse the message)
//   13  1  team count
//   14  1  B, bike records
//   15  4  round number
//   19  4  match seed
//   23  1  arena size code
//   24  ...  B bike records
//   then T  headcount per team, only when T >= 2
//
// Bike record, 48 bytes and a name field:
//   0  4  id            17  4  heading        37  1  airborne flag
//   4  1  alive flag    21  4  pitch          38  1  colour index
//   5  4  position x    25  4  speed          39  8  death tick (0: not dead)
//   9  4  position y    29  4  lean           47  1  credited killer (0xFF: none)
//   13 4  position z    33  4  vertical speed 48  1+L rider name

}  // namespace snapshot

Bytes Snapshot::to_bytes() const {
    // The record count is one byte, so bikes past the first 255 are not sent; the loop and the
    // count byte both use this clipped number.
    const std::size_t records = std::min<std::size_t>(bikes.size(), 255);
    using namespace snapshot;
    Bytes out = with_header(MessageKind::snapshot, 32 + 64 * records);
    push_u64(out, tick);
    push_u8(out, write_flag(elimination));
    push_u8(out, teams);
    push_u8(out, static_cast<std::uint8_t>(records));
    push_u32(out, round);
    push_u32(out, seed);
    push_u8(out, arena);
    for (std::size_t i = 0; i < records; ++i) {
        const BikeSnap& bike = bikes[i];
        push_u32(out, bike.id);
        push_u8(out, write_flag(bike.alive));
        push_f32(out, bike.position.x);
        push_f32(out, bike.position.y);
        push_f32(out, bike.position.z);
        push_f32(out, bike.heading);
        push_f32(out, bike.pitch);
        push_f32(out, bike.speed);
        push_f32(out, bike.lean);
        push_f32(out, bike.vertical_speed);
        push_u8(out, write_flag(bike.airborne));
        push_u8(out, bike.color);
        push_u64(out, bike.death_tick);
        push_u8(out, bike.killer);
        push_name(out, bike.name);
    }
    push_headcounts(out, teams, headcounts);
    return out;
}

// Mirrors to_bytes field by field, so any change to one needs the same change in the other. It
// yields a complete snapshot or none: a single record that is cut short or has a bad name refuses
// everything. Bytes left after the headcounts are ignored.
std::optional<Snapshot> Snapshot::from_bytes(ByteView bytes) {
    using namespace snapshot;
    if (bytes.size() < snapshot_min || !has_header(bytes, MessageKind::snapshot)) {
        return std::nullopt;
    }
    std::size_t cursor = header_size;
    Snapshot snap;
    snap.tick = take_u64(bytes, cursor);
    const std::uint8_t elimination = take_u8(bytes, cursor);
    if (elimination > 1) {
        return std::nullopt;
    }
    snap.elimination = elimination == 1;
    snap.teams = take_u8(bytes, cursor);
    const std::size_t records = take_u8(bytes, cursor);
    snap.round = take_u32(bytes, cursor);
    snap.seed = take_u32(bytes, cursor);
    snap.arena = take_u8(bytes, cursor);
    // The count comes from one byte, so a datagram can make this reserve at most 255 bikes before
    // its records are checked.
    snap.bikes.reserve(records);
    for (std::size_t i = 0; i < records; ++i) {
        // One check serves the run of fixed fields below; the name that ends the record is checked
        // by take_name. It must be repeated per record, as names make the records differ in
        // length.
        if (!room_for(bytes, cursor, bike_record_size)) {
            return std::nullopt;
        }
        BikeSnap bike;
        bike.id = take_u32(bytes, cursor);
        bike.alive = read_flag(take_u8(bytes, cursor));
        bike.position.x = take_f32(bytes, cursor);
        bike.position.y = take_f32(bytes, cursor);
        bike.position.z = take_f32(bytes, cursor);
        bike.heading = take_f32(bytes, cursor);
        bike.pitch = take_f32(bytes, cursor);
        bike.speed = take_f32(bytes, cursor);
        bike.lean = take_f32(bytes, cursor);
        bike.vertical_speed = take_f32(bytes, cursor);
        bike.airborne = read_flag(take_u8(bytes, cursor));
        bike.color = take_u8(bytes, cursor);
        bike.death_tick = take_u64(bytes, cursor);
        bike.killer = take_u8(bytes, cursor);
        auto name = take_name(bytes, cursor);
        if (!name) {
            return std::nullopt;
        }
        bike.name = std::move(*name);
        snap.bikes.push_back(std::move(bike));
    }
    snap.headcounts = take_headcounts(bytes, cursor, snap.teams);
    return snap;
}

namespace snapshot {

// ---- Input (kind 3), 16 bytes ----
//   4   8  tick
//   12  1  seat
//   13  1  steer (i8; only its sign matters)
//   14  1  boost flag
//   15  1  brake flag

Bytes encode_input(std::uint64_t tick, std::uint8_t seat, TickInput input) {
    Bytes out = with_header(MessageKind::input, input_size);
    push_u64(out, tick);
    push_u8(out, seat);
    // The cast keeps the sign in two's complement, so a steer of −1 travels as 0xFF.
    push_u8(out, static_cast<std::uint8_t>(input.steer));
    push_u8(out, write_flag(input.boost));
    push_u8(out, write_flag(input.brake));
    return out;
}

std::optional<SeatInput> decode_input(ByteView bytes) {
    // A longer datagram is accepted and its surplus ignored; only a shorter one is refused. The
    // size covers all fields, so the reads below need no further checks.
    if (bytes.size() < input_size || !has_header(bytes, MessageKind::input)) {
        return std::nullopt;
    }
    std::size_t cursor = header_size;
    SeatInput in;
    in.tick = take_u64(bytes, cursor);
    in.seat = take_u8(bytes, cursor);
    // Goes through a signed byte so that 0xFF is −1 again and not 255, which would steer the other
    // way.
    in.input.steer = static_cast<std::int8_t>(take_u8(bytes, cursor));
    in.input.boost = read_flag(take_u8(bytes, cursor));
    in.input.brake = read_flag(take_u8(bytes, cursor));
    return in;
}

// ---- Ack (kind 6), 12 bytes ----
//   4  4  round number
//   8  4  highest segment id received in order (0: none)

Bytes encode_ack(std::uint32_t round, std::uint32_t acked) {
    Bytes out = with_header(MessageKind::ack, ack_size);
    // Segment ids start again at 1 each round, so the number alone would be ambiguous: an Ack of
    // 40 left over from the last round would look like progress in this one.
    push_u32(out, round);
    push_u32(out, acked);
    return out;
}

std::optional<Ack> decode_ack(ByteView bytes) {
    if (bytes.size() < ack_size || !has_header(bytes, MessageKind::ack)) {
        return std::nullopt;
    }
    std::size_t cursor = header_size;
    Ack ack;
    ack.round = take_u32(bytes, cursor);
    ack.acked = take_u32(bytes, cursor);
    return ack;
}

// ---- Resend (kind 7), 16 bytes ----
//   4   4  round number
//   8   4  first missing id
//   12  4  last missing id (included)

Bytes encode_resend(std::uint32_t round, std::uint32_t first, std::uint32_t last) {
    Bytes out = with_header(MessageKind::resend, resend_size);
    push_u32(out, round);
    push_u32(out, first);
    push_u32(out, last);
    return out;
}

// Only the shape is checked here. A range with first 0 or first above last is decoded like any
// other; PeerRibbon::request_resend is where such ranges are ignored.
std::optional<Resend> decode_resend(ByteView bytes) {
    if (bytes.size() < resend_size || !has_header(bytes, MessageKind::resend)) {
        return std::nullopt;
    }
    std::size_t cursor = header_size;
    Resend resend;
    resend.round = take_u32(bytes, cursor);
    resend.first = take_u32(bytes, cursor);
    resend.last = take_u32(bytes, cursor);
    return resend;
}

// ---- RoundSeat (kind 9), 9 bytes ----
//   4  4  round number
//   8  1  the receiver's seat (0xFF: none)

Bytes encode_round_seat(std::uint32_t round, std::uint8_t seat) {
    Bytes out = with_header(MessageKind::round_seat, round_seat_size);
    push_u32(out, round);
    push_u8(out, seat);
    return out;
}

// The seat is passed on as received, so the caller has to treat 0xFF as no seat before using it as
// an index.
std::optional<RoundSeat> decode_round_seat(ByteView bytes) {
    if (bytes.size() < round_seat_size || !has_header(bytes, MessageKind::round_seat)) {
        return std::nullopt;
    }
    std::size_t cursor = header_size;
    RoundSeat round_seat;
    round_seat.round = take_u32(bytes, cursor);
    round_seat.seat = take_u8(bytes, cursor);
    return round_seat;
}

// ---- TeamChoice (kind 10), exactly 5 bytes ----
//   4  1  chosen team (0..3)

Bytes encode_team_choice(std::uint8_t team) {
    Bytes out = with_header(MessageKind::team_choice, team_choice_size);
    push_u8(out, team);
    return out;
}

std::optional<std::uint8_t> decode_team_choice(ByteView bytes) {
    // Compares for equality, so unlike the other decoders this one also refuses a datagram with
    // surplus bytes.
    if (bytes.size() != team_choice_size || !has_header(bytes, MessageKind::team_choice)) {
        return std::nullopt;
    }
    return bytes[header_size];
}

// Tries the full decoders, so a matching kind with too short a body does not count. A new message
// from the client has to be added here as well. The decoded values are thrown away, and the caller
// decodes again to use them.
bool is_client_message(ByteView bytes) {
    return decode_hello(bytes) || decode_input(bytes) || decode_ack(bytes) ||
           decode_resend(bytes) || decode_team_choice(bytes);
}

// Compares round numbers that may wrap around. The unsigned difference is read as signed, so a
// candidate up to half the number range ahead counts as newer: 5 against 3 gives 2, 3 against 5
// gives −3. After the wrap, 1 against 0xFFFFFFFF gives 2, less 1 for the skipped 0, hence 1 and
// newer. Equal rounds give 0 and are not newer.
bool is_newer_round(std::uint32_t candidate, std::uint32_t current) {
    // Round 0 names no round; the wrap skips it, so distances are counted without it.
    const auto distance = static_cast<std::int32_t>(candidate - current - (candidate < current));
    return candidate != 0 && distance > 0;
}

}  // namespace snapshot

}  // namespace sim
