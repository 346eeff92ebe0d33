/*
 * Pins the little-endian wire format of the simulation's datagrams, along with name cleaning and
 * the order of round numbers. Golden tests fix exact bytes, since a round trip alone would still
 * pass if encoder and decoder changed together. The refusal tests take valid messages, cut or
 * alter them, and feed them to a table of decoders matched to the messages by index. Their
 * hard-coded offsets rest on the layouts in the golden tests, so a layout change must be carried
 * through both.
 */
#include "sim/snapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace sim;

namespace {

using namespace snapshot;

// The view borrows the bytes. Passing a temporary, as in view(encode_ack(3, 4)), works because the
// temporary lives until the end of the full expression; a view kept for a later statement would
// dangle.
ByteView view(const Bytes& bytes) {
    return {bytes.data(), bytes.size()};
}

// Headcounts are filled only from two teams up, because the decoder gives back an empty list for 0
// or 1 and the round trip compares the whole struct. With teams = 4 the list is {1, 1, 1, 1}.
Welcome sample_welcome(std::uint8_t teams) {
    Welcome w;
    w.seat_teams = {0, 1, 0};
    w.seat_colors = {3, 7, 12};
    w.seat_names = {"Ann", "Nyx", "Bo b"};
    w.headcounts = teams >= 2 ? std::vector<std::uint8_t>(teams, 1) : std::vector<std::uint8_t>{};
    w.seed = 0xDEADBEEF;
    w.round = 7;
    w.teams = teams;
    w.arena = 3;
    w.seat = 1;
    return w;
}

// Derives the flags from the id so that a run of bikes mixes the states: id 0 is alive and
// airborne, 1 dead and grounded, 2 alive and grounded, 3 dead and airborne. Only dead bikes get a
// killer, seat 4.
BikeSnap sample_bike(std::uint32_t id) {
    BikeSnap b;
    b.name = "Rider" + std::to_string(id);
    b.death_tick = id * 1000ull;
    b.id = id;
    b.position = {1.5f, -2.25f, 1e30f};
    b.heading = 3.0f;
    b.pitch = -0.125f;
    b.speed = 42.0f;
    b.lean = 0.5f;
    b.vertical_speed = -9.5f;
    b.alive = id % 2 == 0;
    b.airborne = id % 3 == 0;
    b.color = static_cast<std::uint8_t>(id & 15);
    b.killer = b.alive ? no_seat : 4;
    return b;
}

Snapshot sample_snapshot(std::uint8_t teams, std::size_t bikes) {
    Snapshot s;
    for (std::size_t i = 0; i < bikes; ++i) {
        s.bikes.push_back(sample_bike(static_cast<std::uint32_t>(i)));
    }
    s.headcounts = teams >= 2 ? std::vector<std::uint8_t>(teams, 2) : std::vector<std::uint8_t>{};
    s.tick = 0x0102030405060708ull;
    s.round = 4000000000u;
    s.seed = 99;
    s.elimination = true;
    s.teams = teams;
    s.arena = 2;
    return s;
}

// ---- Golden bytes ----

TEST(WireGolden, Hello) {
    EXPECT_EQ(encode_hello(3, "Ann"),
              (Bytes{0x5A, 0x56, 0x04, 0x01, 0x03, 0x03, 0x41, 0x6E, 0x6E}));
}

TEST(WireGolden, Input) {
    const TickInput input{.boost = true, .brake = false, .steer = -1};
    // Tick 258 is 0x102, so its eight bytes start 02 01. Seat 2 follows, then steer -1 as the byte
    // 0xFF, then boost and brake.
    EXPECT_EQ(encode_input(258, 2, input), (Bytes{0x5A, 0x56, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00,
                                                  0x00, 0x00, 0x00, 0x00, 0x02, 0xFF, 0x01, 0x00}));
}

TEST(WireGolden, RoundSeat) {
    EXPECT_EQ(encode_round_seat(7, no_seat),
              (Bytes{0x5A, 0x56, 0x04, 0x09, 0x07, 0x00, 0x00, 0x00, 0xFF}));
}

TEST(WireGolden, AckResendTeamChoice) {
    EXPECT_EQ(encode_ack(0x01020304, 5),
              (Bytes{0x5A, 0x56, 0x04, 0x06, 0x04, 0x03, 0x02, 0x01, 0x05, 0x00, 0x00, 0x00}));
    EXPECT_EQ(encode_resend(1, 2, 0x100),
              (Bytes{0x5A, 0x56, 0x04, 0x07, 1, 0, 0, 0, 2, 0, 0, 0, 0x00, 0x01, 0, 0}));
    EXPECT_EQ(encode_team_choice(2), (Bytes{0x5A, 0x56, 0x04, 0x0A, 0x02}));
}

TEST(WireGolden, WelcomeLayout) {
    Welcome w;
    w.seat_teams = {1};
    w.seat_colors = {5};
    w.seat_names = {"Al"};
    w.headcounts = {0, 1};
    w.seed = 0x11223344;
    w.round = 2;
    w.teams = 2;
    w.arena = 4;
    w.seat = no_seat;
    // After the seed come teams, arena, seat and the seat count 1; the entry is team, colour, name
    // length and name. The round follows the seats and the headcounts come last, so a shortened
    // datagram loses those first.
    EXPECT_EQ(encode_welcome(w),
              (Bytes{0x5A, 0x56, 0x04, 0x02, 0x44, 0x33, 0x22, 0x11, 2, 4, 0xFF, 1,
                     1,    5,    2,    'A',  'l',  2,    0,    0,    0, 0, 1}));
}

TEST(WireGolden, SnapshotLayout) {
    Snapshot s;
    s.tick = 300;
    s.round = 1;
    s.seed = 2;
    s.teams = 0;
    s.arena = 1;
    BikeSnap b;
    b.name = "Ion";
    b.id = 0x0A;
    b.position = {1.0f, 0.0f, -2.0f};
    b.speed = 0.5f;
    b.alive = true;
    b.color = 9;
    s.bikes = {b};
    // The fixed part is 4 + 8 + 3 + 9 = 24 bytes, so the first bike record starts at offset 24. A
    // record is 48 bytes: id 4, alive 1, position 12, five floats 20, airborne 1, colour 1, death
    // tick 8, killer 1. The killer is not set above, so 0xFF is its default.
    const Bytes expected =
        {
            0x5A, 0x56, 0x04, 0x04,                 // header
            0x2C, 0x01, 0,    0,    0, 0, 0, 0,     // tick 300
            0,    0,    1,                          // elimination, teams, B
            1,    0,    0,    0,    2, 0, 0, 0, 1,  // round, seed, arena
            0x0A, 0,    0,    0,    1,              // id, alive
            0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0,     // x 1.0, y 0.0
            0x00, 0x00, 0x00, 0xC0,                 // z -2.0
            0,    0,    0,    0,    0, 0, 0, 0, 0x00,
            0x00, 0x00, 0x3F,                    // heading, pitch, speed 0.5
            0,    0,    0,    0,    0, 0, 0, 0,  // lean, vertical speed
            0,    9,    0,    0,    0, 0, 0, 0, 0,
            0,    0xFF,  // airborne, colour, death tick, killer
            3,    'I',  'o',  'n',
        };
    EXPECT_EQ(s.to_bytes(), expected);
}

// ---- Round trips ----

TEST(WireRoundTrip, EveryKind) {
    EXPECT_EQ(decode_hello(view(encode_hello(0xFF, "Zed"))), (Hello{0xFF, "Zed"}));
    const TickInput input{.boost = false, .brake = true, .steer = 127};
    // ~0ull sets every bit of the tick, so a tick narrowed on the way would not compare equal.
    EXPECT_EQ(decode_input(view(encode_input(~0ull, 11, input))), (SeatInput{~0ull, 11, input}));
    EXPECT_EQ(decode_ack(view(encode_ack(3, 4))), (Ack{3, 4}));
    EXPECT_EQ(decode_resend(view(encode_resend(3, 4, 9))), (Resend{3, 4, 9}));
    EXPECT_EQ(decode_round_seat(view(encode_round_seat(8, 2))), (RoundSeat{8, 2}));
    EXPECT_EQ(decode_team_choice(view(encode_team_choice(3))), 3);
    for (std::uint8_t teams : {0, 1, 2, 4}) {
        const Welcome w = sample_welcome(teams);
        EXPECT_EQ(decode_welcome(view(encode_welcome(w))), w) << int(teams);
        const Snapshot s = sample_snapshot(teams, 12);
        EXPECT_EQ(Snapshot::from_bytes(view(s.to_bytes())), s) << int(teams);
    }
}

TEST(WireRoundTrip, FloatsTravelBitForBit) {
    Snapshot s = sample_snapshot(0, 1);
    s.bikes[0].heading = std::numeric_limits<float>::quiet_NaN();
    s.bikes[0].speed = -0.0f;
    s.bikes[0].lean = std::numeric_limits<float>::infinity();
    s.bikes[0].pitch = std::numeric_limits<float>::denorm_min();
    const auto back = Snapshot::from_bytes(view(s.to_bytes()));
    ASSERT_TRUE(back);
    // NaN differs from itself and -0.0 equals 0.0, so equality could not judge these two; isnan
    // and signbit can.
    EXPECT_TRUE(std::isnan(back->bikes[0].heading));
    EXPECT_TRUE(std::signbit(back->bikes[0].speed));
    EXPECT_EQ(back->bikes[0].lean, s.bikes[0].lean);
    EXPECT_EQ(back->bikes[0].pitch, s.bikes[0].pitch);
}

TEST(WireRoundTrip, NamesAreSanitizedOnTheWay) {
    Welcome w = sample_welcome(0);
    w.seat_names = {"  Ann  ", "\x01", "ABCDEFGHIJKLMNOPQRST"};
    const auto back = decode_welcome(view(encode_welcome(w)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->seat_names, (std::vector<std::string>{"Ann", "Player", "ABCDEFGHIJKLMNOP"}));
}

TEST(WireRoundTrip, WelcomeSendsTheShortestSeatList) {
    Welcome w = sample_welcome(0);
    w.seat_names.pop_back();
    const auto back = decode_welcome(view(encode_welcome(w)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->seat_colors, (std::vector<std::uint8_t>{3, 7}));
    EXPECT_EQ(back->seat_teams.size(), 2u);
}

// ---- Every decoder refuses what is not its own, well-formed message ----

struct Decoder {
    const char* name;
    std::function<bool(ByteView)> accepts;
};

const std::vector<Decoder>& decoders() {
    // The position in this list is the link to valid_messages: a new decoder needs its message at
    // the same index there.
    static const std::vector<Decoder> all = {
        {"hello", [](ByteView b) { return decode_hello(b).has_value(); }},
        {"welcome", [](ByteView b) { return decode_welcome(b).has_value(); }},
        {"snapshot", [](ByteView b) { return Snapshot::from_bytes(b).has_value(); }},
        {"input", [](ByteView b) { return decode_input(b).has_value(); }},
        {"ack", [](ByteView b) { return decode_ack(b).has_value(); }},
        {"resend", [](ByteView b) { return decode_resend(b).has_value(); }},
        {"round_seat", [](ByteView b) { return decode_round_seat(b).has_value(); }},
        {"team_choice", [](ByteView b) { return decode_team_choice(b).has_value(); }},
    };
    return all;
}

// One valid message per decoder, in the same order.
std::vector<Bytes> valid_messages() {
    // Zero teams keeps headcounts off the end of the Welcome and the Snapshot. Missing headcounts
    // are tolerated, so with three teams a cut message would still be accepted and
    // ShortDatagramsAreRefused would fail.
    return {encode_hello(1, "Ann"),
            encode_welcome(sample_welcome(0)),
            sample_snapshot(0, 3).to_bytes(),
            encode_input(5, 1, TickInput{}),
            encode_ack(1, 2),
            encode_resend(1, 2, 3),
            encode_round_seat(1, 2),
            encode_team_choice(1)};
}

TEST(WireRefusal, AtMostOneDecoderAcceptsAMessage) {
    const auto messages = valid_messages();
    for (std::size_t m = 0; m < messages.size(); ++m) {
        for (std::size_t d = 0; d < decoders().size(); ++d) {
            EXPECT_EQ(decoders()[d].accepts(view(messages[m])), m == d)
                << decoders()[d].name << " on message " << decoders()[m].name;
        }
    }
}

TEST(WireRefusal, BadHeaderIsRefusedByEveryDecoder) {
    const auto messages = valid_messages();
    // Each pair is an offset and the value put there: the two leading bytes, then 3 and 5 on
    // either side of the expected 4, then a kind below the lowest in the golden tests (1) and one
    // above the highest (10).
    const std::vector<std::pair<std::size_t, std::uint8_t>> corruptions = {
        {0, 'z'}, {1, 'W'}, {2, 3}, {2, 5}, {3, 0}, {3, 11},
    };
    for (std::size_t m = 0; m < messages.size(); ++m) {
        for (const auto& [offset, value] : corruptions) {
            Bytes bad = messages[m];
            bad[offset] = value;
            EXPECT_FALSE(decoders()[m].accepts(view(bad)))
                << decoders()[m].name << " byte " << offset << " = " << int(value);
        }
    }
}

TEST(WireRefusal, ShortDatagramsAreRefused) {
    const auto messages = valid_messages();
    for (std::size_t m = 0; m < messages.size(); ++m) {
        // A Hello keeps its header and colour byte; its name falls back to "Player" instead.
        const std::size_t shortest_accepted = m == 0 ? 5 : messages[m].size();
        for (std::size_t length = 0; length < shortest_accepted; ++length) {
            EXPECT_FALSE(decoders()[m].accepts(view(messages[m]).first(length)))
                << decoders()[m].name << " cut to " << length;
        }
    }
}

TEST(WireRefusal, TrailingBytesAreIgnoredExceptByTeamChoice) {
    const auto messages = valid_messages();
    for (std::size_t m = 0; m < messages.size(); ++m) {
        Bytes longer = messages[m];
        longer.push_back(0x77);
        // A team choice is exactly five bytes and its decoder holds to that size, so a sixth byte
        // refuses it.
        const bool team_choice = std::string(decoders()[m].name) == "team_choice";
        EXPECT_EQ(decoders()[m].accepts(view(longer)), !team_choice) << decoders()[m].name;
    }
}

TEST(WireRefusal, InputFlagsReadTrueOnlyForOne) {
    Bytes bytes = encode_input(1, 0, TickInput{.boost = true, .brake = true, .steer = 0});
    // Offset 14 is boost: 4 header bytes, 8 of tick, 1 of seat and 1 of steer. The odd value does
    // not refuse the message; the flag just reads as false.
    bytes[14] = 2;
    const auto got = decode_input(view(bytes));
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->input.boost);
    EXPECT_TRUE(got->input.brake);
}

TEST(WireRefusal, ClientMessagesAreTheOnesAServerAdmits) {
    const auto messages = valid_messages();
    for (std::size_t m = 0; m < messages.size(); ++m) {
        const std::string kind = decoders()[m].name;
        const bool from_client = kind == "hello" || kind == "input" || kind == "ack" ||
                                 kind == "resend" || kind == "team_choice";
        EXPECT_EQ(is_client_message(view(messages[m])), from_client) << kind;
    }
    EXPECT_FALSE(is_client_message(ByteView{}));
}

TEST(Rounds, NewerRoundsFollowTheWrap) {
    struct Case {
        std::uint32_t candidate, current;
        bool newer;
    };
    // The results fit the sign of candidate - current taken modulo 2^32: 1 - 4294967295 wraps to
    // 2, so round 1 is newer, while 4294967295 - 1 is -2 as a signed number, so it is older. An
    // equal round is not newer.
    const Case cases[] = {
        {2, 1, true},           {1, 2, false},           {7, 7, false},
        {1, 4294967295u, true}, {4294967295u, 1, false}, {3, 4294967294u, true},
        {0, 5, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_newer_round(c.candidate, c.current), c.newer)
            << c.candidate << " vs " << c.current;
    }
}

TEST(WireRefusal, HelloNameNeverRefuses) {
    const Bytes header = {0x5A, 0x56, 0x04, 0x01, 0x03};
    // Braces make a byte list here, so {17, 'A'} is the length 17 and one letter, not 17 letters.
    const std::vector<Bytes> name_fields = {
        {},               // no name field at all
        {17, 'A'},        // longer than 16
        {5, 'A', 'n'},    // runs past the end
        {2, 0xC3, 0x28},  // invalid UTF-8
    };
    for (const Bytes& field : name_fields) {
        Bytes hello = header;
        hello.insert(hello.end(), field.begin(), field.end());
        const auto got = decode_hello(view(hello));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->name, "Player");
        EXPECT_EQ(got->color, 3);
    }
}

TEST(WireRefusal, WelcomeWithANameRunningPastTheEndIsRefusedWhole) {
    Bytes bytes = encode_welcome(sample_welcome(0));
    // Third entry: team, colour, then "Bo b" (length 4); cut inside it.
    const auto cut = bytes.size() - 4 /*round*/ - 2;
    // The message has 35 bytes: 12 fixed, 19 of seats and 4 of round. The cut leaves 29, so the
    // last name holds "Bo" where its length says 4.
    EXPECT_FALSE(decode_welcome(view(bytes).first(cut)));
    // A name with invalid UTF-8 refuses the whole Welcome, too.
    bytes[12 + 2 + 1] = 0xFF;  // first byte of "Ann"
    EXPECT_FALSE(decode_welcome(view(bytes)));
}

TEST(WireRefusal, SnapshotFlagBytes) {
    const Bytes good = sample_snapshot(0, 1).to_bytes();
    Bytes bad = good;
    bad[12] = 2;  // elimination
    EXPECT_FALSE(Snapshot::from_bytes(view(bad)));
    Bytes odd = good;
    // Bike 0 was sent alive and airborne, so the false flags below can only come from the altered
    // bytes. Within the record, 37 is 4 of id, 1 of alive, 12 of position and 20 of floats.
    odd[24 + 4] = 2;   // alive byte 2 reads as dead
    odd[24 + 37] = 7;  // airborne byte 7 reads as grounded
    const auto got = Snapshot::from_bytes(view(odd));
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->bikes[0].alive);
    EXPECT_FALSE(got->bikes[0].airborne);
}

TEST(WireRefusal, SnapshotWithABadNameIsRefused) {
    Bytes bytes = sample_snapshot(0, 2).to_bytes();
    const std::size_t first_name = 24 + bike_record_size;
    // A name sits directly after its own record, not after all of them, so this is its length
    // byte; 17 is one above the limit.
    bytes[first_name] = 17;
    EXPECT_FALSE(Snapshot::from_bytes(view(bytes)));
}

TEST(WireRefusal, HeadcountsStopWhereTheDatagramDoes) {
    const Bytes snap = sample_snapshot(3, 2).to_bytes();
    // Three headcounts end the message and the cut takes the last. The two that arrived are kept
    // instead of the whole snapshot being refused.
    const auto short_snap = Snapshot::from_bytes(view(snap).first(snap.size() - 1));
    ASSERT_TRUE(short_snap);
    EXPECT_EQ(short_snap->headcounts.size(), 2u);

    const Bytes welcome = encode_welcome(sample_welcome(3));
    const auto short_welcome = decode_welcome(view(welcome).first(welcome.size() - 1));
    ASSERT_TRUE(short_welcome);
    EXPECT_EQ(short_welcome->headcounts.size(), 2u);
}

// ---- Names ----

TEST(Names, Sanitize) {
    // The cut to 16 comes before the trailing trim: 15 letters and a space fill the 16, P is
    // dropped, and trimming the space leaves 15. Inner spaces stay, and control or non-ASCII bytes
    // are removed rather than replaced.
    const std::pair<const char*, const char*> cases[] = {
        {"", "Player"},
        {"    ", "Player"},
        {"\xC3\xA9\xC3\xA8", "Player"},  // only non-ASCII letters
        {"  Ann  Lee  ", "Ann  Lee"},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP"},
        {"ABCDEFGHIJKLMNO P", "ABCDEFGHIJKLMNO"},  // the 16th kept character is a space
        {"A\tB\nC", "ABC"},
        {"J\xC3\xB6rg", "Jrg"},
        {"~!x", "~!x"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(sanitize_name(in), out) << in;
    }
}

TEST(Names, TakeNameRefusals) {
    // The 17-byte entry really carries 17 letters, so the length limit alone can refuse it.
    const std::vector<Bytes> refused = {
        {},
        {17, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q'},
        {3, 'a', 'b'},
        {2, 0xC0, 0x80},              // overlong
        {3, 0xED, 0xA0, 0x80},        // surrogate
        {4, 0xF4, 0x90, 0x80, 0x80},  // above U+10FFFF
        {1, 0x80},                    // lone continuation
        {2, 0xE2, 0x82},              // cut short
    };
    for (const Bytes& field : refused) {
        std::size_t cursor = 0;
        EXPECT_FALSE(take_name(view(field), cursor)) << field.size();
    }
    // Six raw bytes: B, the three-byte euro sign, o and a space. Cleaning leaves "Bo", but the
    // cursor passes the length byte and all six, reaching 7, so that the next field starts at the
    // 9.
    const Bytes ok = {6, 'B', 0xE2, 0x82, 0xAC, 'o', ' ', 9};
    std::size_t cursor = 0;
    EXPECT_EQ(take_name(view(ok), cursor), "Bo");
    EXPECT_EQ(cursor, 7u);
}

}  // namespace
