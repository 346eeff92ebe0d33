/*
 * Tests the streaming of wall segments from a server-side PeerRibbon to a client-side
 * RibbonIngress, and the byte format between them. The sender first covers the log in numbered
 * snapshot chunks, then sends new segments as deltas, and repeats what is requested or stays
 * unacknowledged. The receiver collects chunks until the join is complete, keeps segments in id
 * order, parks those that arrive ahead of a gap, and answers with acknowledgements and resend
 * requests. Packets carry a round number so that those of an older stream can be told apart.
 * Helpers build logs with consecutive ids, so most checks compare plain id ranges.
 */
#include "sim/ribbon_net.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

using namespace sim;

namespace {

using namespace ribbon_net;

ByteView view(const Bytes& bytes) {
    return {bytes.data(), bytes.size()};
}

// Derives the fields from the id so that different records hold different positions. The up axes
// and leans differ between start and end, so a codec that swapped the two ends would fail the
// round trip.
NetSegment segment(std::uint32_t id) {
    const float f = static_cast<float>(id);
    NetSegment s;
    s.id = id;
    s.start = {f, 0.5f, -f};
    s.end = {f + 0.45f, 0.5f, -f};
    s.start_up = {0.0f, 1.0f, 0.0f};
    s.end_up = {0.0f, 0.0f, 1.0f};
    s.start_lean = 0.25f;
    s.end_lean = -0.25f;
    s.owner = static_cast<std::uint8_t>(id % 12);
    s.color = static_cast<std::uint8_t>(id % 16);
    return s;
}

// Ids run from `from` to from + length - 1, so log_of(3, 51) holds 51, 52 and 53. The default
// starts at 1 because segment ids count from 1: an intake that has joined on an empty log expects
// id 1 next.
std::vector<NetSegment> log_of(std::uint32_t length, std::uint32_t from = 1) {
    std::vector<NetSegment> log;
    for (std::uint32_t id = from; id < from + length; ++id) {
        log.push_back(segment(id));
    }
    return log;
}

std::vector<std::uint32_t> ids(std::span<const NetSegment> segments) {
    std::vector<std::uint32_t> out;
    for (const NetSegment& s : segments) {
        out.push_back(s.id);
    }
    return out;
}

// Both ends are included, unlike log_of, which takes a length. A first above last gives an empty
// list.
std::vector<std::uint32_t> range(std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t id = first; id <= last; ++id) {
        out.push_back(id);
    }
    return out;
}

struct Chunk {
    std::uint32_t round, total;
    std::uint16_t index, count;
    std::vector<std::uint32_t> ids;
};
struct Delta {
    std::uint32_t round;
    std::vector<std::uint32_t> ids;
};

// `from` is a private copy that decode_segment moves forward record by record. A record that fails
// to decode fails the test and leaves a 0 in the list, an id log_of does not produce by default,
// so the later comparison fails as well.
std::vector<std::uint32_t> record_ids(ByteView bytes, std::size_t from, std::size_t n) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < n; ++i) {
        auto s = decode_segment(bytes, from);
        EXPECT_TRUE(s);
        out.push_back(s ? s->id : 0);
    }
    return out;
}

std::optional<Chunk> as_chunk(const Bytes& b) {
    if (!snapshot::has_header(view(b), MessageKind::snapshot_chunk)) {
        return std::nullopt;
    }
    // The four bytes that has_header checks are skipped. The fields must then be taken in wire
    // order, since each take moves the cursor on.
    std::size_t c = 4;
    Chunk chunk;
    chunk.round = snapshot::take_u32(view(b), c);
    chunk.total = snapshot::take_u32(view(b), c);
    chunk.index = snapshot::take_u16(view(b), c);
    chunk.count = snapshot::take_u16(view(b), c);
    // The record count is the last header byte, at offset 16, and is read through the cursor; the
    // records themselves start at the fixed header size of 17.
    chunk.ids = record_ids(view(b), chunk_header_size, snapshot::take_u8(view(b), c));
    return chunk;
}

std::optional<Delta> as_delta(const Bytes& b) {
    if (!snapshot::has_header(view(b), MessageKind::delta)) {
        return std::nullopt;
    }
    std::size_t c = 4;
    Delta delta;
    delta.round = snapshot::take_u32(view(b), c);
    delta.ids = record_ids(view(b), delta_header_size, snapshot::take_u8(view(b), c));
    return delta;
}

using Runs = std::vector<std::vector<std::uint32_t>>;

Runs delta_ids(const std::vector<Bytes>& packets) {
    std::vector<std::vector<std::uint32_t>> out;
    for (const Bytes& p : packets) {
        const auto d = as_delta(p);
        EXPECT_TRUE(d) << "not a Delta";
        // A packet of another kind still adds an empty run, so the list keeps one entry per packet
        // and the comparison shows where the odd one was.
        out.push_back(d ? d->ids : std::vector<std::uint32_t>{});
    }
    return out;
}

Bytes chunk(std::uint32_t round, std::uint32_t total, std::uint16_t index, std::uint16_t count,
            const std::vector<NetSegment>& segments) {
    return encode_snapshot_chunk(round, total, index, count, segments);
}

// Writes `value` over the f32 at `at` in the wire's byte order, little-endian whatever the host's:
// a copy of the float's own bytes would be a different number on a big-endian machine.
void overwrite_f32(Bytes& bytes, std::size_t at, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

// A peer that has finished its join phase on an empty log and heard the client confirm it.
PeerRibbon live_peer() {
    PeerRibbon peer;
    peer.restart(0);
    (void)peer.take_packets({}, 1);
    // Without this confirmation the peer would go on repeating its empty join chunk, and those
    // chunks would turn up among the deltas that the tests expect.
    peer.acknowledge(0, 0);
    return peer;
}

// ---- Codec ----

TEST(SegmentCodec, RecordLayoutAndRoundTrip) {
    // Four different id bytes make the byte order visible: 0x01020304 must come out as 04 03 02
    // 01. Owner and color follow at offsets 4 and 5, then start at 6, end at 18, the up axes at 30
    // and 42, and the leans at 54 and 58, which makes 62 bytes.
    NetSegment s = segment(0x01020304);
    s.owner = 0xAB;
    s.color = 0x0C;
    Bytes out;
    encode_segment(out, s);
    ASSERT_EQ(out.size(), segment_record_size);
    EXPECT_EQ((Bytes{out.begin(), out.begin() + 6}), (Bytes{0x04, 0x03, 0x02, 0x01, 0xAB, 0x0C}));
    EXPECT_EQ((Bytes{out.begin() + 30, out.begin() + 34}), (Bytes{0, 0, 0, 0}));       // start up x
    EXPECT_EQ((Bytes{out.begin() + 58, out.end()}), (Bytes{0x00, 0x00, 0x80, 0xBE}));  // -0.25
    std::size_t cursor = 0;
    EXPECT_EQ(decode_segment(view(out), cursor), s);
    EXPECT_EQ(cursor, segment_record_size);
    // The cursor now stands at the end of the buffer, so a further decode has to fail rather than
    // read past it.
    EXPECT_FALSE(decode_segment(view(out), cursor));
    // Starting one byte in leaves 61 bytes, one short of a record.
    std::size_t short_cursor = 1;
    EXPECT_FALSE(decode_segment(view(out), short_cursor));
}

TEST(SegmentCodec, PacketHeadersAndTheRecordCap) {
    // The record count is a single byte, so a delta holds at most 255 records. Of the 300 given,
    // ids 1 to 255 are written and the other 45 are left out.
    const auto delta = encode_delta(7, log_of(300));
    EXPECT_EQ(delta.size(), delta_header_size + 255 * segment_record_size);
    EXPECT_EQ((Bytes{delta.begin(), delta.begin() + 9}),
              (Bytes{0x5A, 0x56, 0x04, 0x05, 7, 0, 0, 0, 255}));
    EXPECT_EQ(as_delta(delta)->ids, range(1, 255));

    // The values have unequal bytes so that a swapped field or byte order shows: index 0x0102 is
    // written as 02 01 and count 0x0A0B as 0B 0A.
    const auto c = chunk(2, 0x0305, 0x0102, 0x0A0B, log_of(1));
    EXPECT_EQ((Bytes{c.begin(), c.begin() + 17}), (Bytes{0x5A, 0x56, 0x04, 0x08, 2, 0, 0, 0, 0x05,
                                                         0x03, 0, 0, 0x02, 0x01, 0x0B, 0x0A, 1}));
}

TEST(RibbonIngressIntake, RefusesWhatIsNotAWellFormedRibbonPacket) {
    const std::vector<NetSegment> three = log_of(3);
    Bytes nan_delta = encode_delta(1, three);
    // The second record's start position x.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Corrupting the second record rather than the first means a valid record comes before the bad
    // one. The packet must be refused as a whole, with nothing parked from it.
    overwrite_f32(nan_delta, delta_header_size + segment_record_size + 6, nan);
    Bytes inf_chunk = chunk(1, 3, 0, 1, three);
    const float inf = std::numeric_limits<float>::infinity();
    overwrite_f32(inf_chunk, chunk_header_size + 58, inf);  // first record's end lean
    Bytes wrong_version = encode_delta(1, three);
    wrong_version[2] = 3;
    const Bytes cut_delta = encode_delta(1, three);
    const Bytes cut_chunk = chunk(1, 3, 0, 1, three);

    // The cut packets lose just their last byte, and the two header cases stop at 8 of 9 and 16 of
    // 17 bytes, so the length checks are tested right at their edges. The ack is well formed but
    // of a kind that this intake does not take.
    const std::vector<std::pair<const char*, Bytes>> refused = {
        {"non-finite delta", nan_delta},
        {"non-finite chunk", inf_chunk},
        {"wrong version", wrong_version},
        {"delta cut short", Bytes(cut_delta.begin(), cut_delta.end() - 1)},
        {"chunk cut short", Bytes(cut_chunk.begin(), cut_chunk.end() - 1)},
        {"delta header only", Bytes(cut_delta.begin(), cut_delta.begin() + 8)},
        {"chunk header only", Bytes(cut_chunk.begin(), cut_chunk.begin() + 16)},
        {"ack", snapshot::encode_ack(1, 1)},
        {"empty", Bytes{}},
    };
    // A fresh intake per case keeps one refusal from hiding another. A refused packet must leave
    // the state as it was, including the round.
    for (const auto& [what, bytes] : refused) {
        RibbonIngress in;
        in.reset(1);
        EXPECT_FALSE(in.handle(view(bytes))) << what;
        EXPECT_FALSE(in.joined) << what;
        EXPECT_TRUE(in.parked.empty()) << what;
        EXPECT_EQ(in.round, 1u) << what;
    }
}

// ---- Server side ----

TEST(PeerRibbonSending, EmptyLogJoinsWithOneEmptyChunk) {
    PeerRibbon peer;
    peer.restart(0);
    const auto packets = peer.take_packets({}, 3);
    // An empty log still needs one chunk, as the client can finish its join only on receiving one.
    // Count is therefore 1 while total is 0.
    ASSERT_EQ(packets.size(), 1u);
    const auto c = as_chunk(packets[0]);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->round, 3u);
    EXPECT_EQ(c->total, 0u);
    EXPECT_EQ(c->index, 0);
    EXPECT_EQ(c->count, 1);
    EXPECT_TRUE(c->ids.empty());
    EXPECT_FALSE(peer.joining);

    RibbonIngress in;
    in.reset(3);
    ASSERT_TRUE(in.handle(view(packets[0])));
    EXPECT_TRUE(in.joined);
    EXPECT_EQ(in.next, 1u);
}

TEST(PeerRibbonSending, JoinPhaseSendsFourChunksAStepThenGoesLive) {
    std::vector<NetSegment> log = log_of(50);
    PeerRibbon peer;
    // The restart fixes the join at 50 segments. At 12 per chunk that makes 5 chunks, four full
    // ones and one with ids 49 and 50, and at most four go out in a step.
    peer.restart(log.size());

    const auto first = peer.take_packets(log, 1);
    ASSERT_EQ(first.size(), 4u);
    for (std::uint16_t i = 0; i < 4; ++i) {
        const auto c = as_chunk(first[i]);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->index, i);
        EXPECT_EQ(c->count, 5);
        EXPECT_EQ(c->total, 50u);
        EXPECT_EQ(c->ids, range(i * 12u + 1, i * 12u + 12));
    }
    EXPECT_TRUE(peer.joining);

    for (const NetSegment& s : log_of(3, 51)) {
        log.push_back(s);  // logged after the restart
    }
    // The fifth chunk keeps to the fixed total of 50, although the log now holds 53. The three
    // later segments wait for the first delta after the join.
    const auto second = peer.take_packets(log, 1);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(as_chunk(second[0])->ids, range(49, 50));
    EXPECT_FALSE(peer.joining);
    EXPECT_EQ(peer.sent, 50u);

    EXPECT_EQ(delta_ids(peer.take_packets(log, 1)), (Runs{range(51, 53)}));
}

TEST(PeerRibbonSending, NewSegmentsGoOutTwelveAStep) {
    PeerRibbon peer = live_peer();
    const auto log = log_of(30);
    // At 12 per step the 30 segments take three calls: 12, 12 and 6. The calls also pass without
    // an acknowledgement, since steps that send something new are not quiet ones.
    EXPECT_EQ(delta_ids(peer.take_packets(log, 1)), (Runs{range(1, 12)}));
    EXPECT_EQ(delta_ids(peer.take_packets(log, 1)), (Runs{range(13, 24)}));
    EXPECT_EQ(delta_ids(peer.take_packets(log, 1)), (Runs{range(25, 30)}));
    EXPECT_EQ(peer.sent, 30u);
}

TEST(PeerRibbonSending, RequestedRangeGoesOutTwelveAStepClippedToTheLog) {
    PeerRibbon peer = live_peer();
    const auto log = log_of(30);
    for (int i = 0; i < 3; ++i) {
        (void)peer.take_packets(log, 1);
    }
    // Everything is acknowledged first, so the packets below can come only from the request and
    // not from a stall resend.
    peer.acknowledge(30, log.size());
    peer.request_resend(3, 40);
    // The request for 3 to 40 is cut to 3 to 30, which is 28 ids and goes out as 12, 12 and 4.
    // After that the request is used up and nothing more is sent.
    EXPECT_EQ(delta_ids(peer.take_packets(log, 1)), (Runs{range(3, 14)}));
    EXPECT_EQ(delta_ids(peer.take_packets(log, 1)), (Runs{range(15, 26)}));
    EXPECT_EQ(delta_ids(peer.take_packets(log, 1)), (Runs{range(27, 30)}));
    EXPECT_TRUE(peer.take_packets(log, 1).empty());
}

TEST(PeerRibbonSending, ResendRequestsAreCheckedAndClippedToWhatWasSent) {
    PeerRibbon peer = live_peer();
    const auto log = log_of(30);
    (void)peer.take_packets(log, 1);  // ids 1..12 out
    peer.acknowledge(12, log.size());

    // Refused are a range starting at 0, since ids begin at 1, one whose end lies before its
    // start, and one that starts past the 12 segments sent so far. Working on a copy keeps the
    // peer itself free of a pending request.
    for (const auto& [first, last] : {std::pair{0u, 5u}, {6u, 5u}, {13u, 20u}}) {
        PeerRibbon copy = peer;
        copy.request_resend(first, last);
        EXPECT_FALSE(copy.resend_pending) << first << ".." << last;
    }
    // Only the end is out of reach here, so the request is accepted and its end is pulled back to
    // 12, the last id sent.
    peer.request_resend(5, 4000000000u);
    EXPECT_TRUE(peer.resend_pending);
    EXPECT_EQ(peer.resend_last, 12u);
    peer.request_resend(2, 3);  // a second request widens the pending range
    EXPECT_EQ(peer.resend_first, 2u);
    // One step can carry both kinds of traffic, each with its own packet: the 11 requested ids
    // first, then the next 12 new ones.
    EXPECT_EQ(delta_ids(peer.take_packets(log, 1)), (Runs{range(2, 12), range(13, 24)}));
}

TEST(PeerRibbonSending, StallResendsWhatIsUnacknowledgedOnTheThirdQuietStep) {
    PeerRibbon peer = live_peer();
    const auto log = log_of(20);
    (void)peer.take_packets(log, 1);
    (void)peer.take_packets(log, 1);
    // Ids 11 to 20 are sent but unconfirmed, and the log has nothing new, so the steps that follow
    // are quiet. Two pass in silence and the third repeats those ten.
    peer.acknowledge(10, log.size());
    ASSERT_EQ(peer.sent, 20u);
    EXPECT_TRUE(peer.take_packets(log, 1).empty());
    EXPECT_TRUE(peer.take_packets(log, 1).empty());
    EXPECT_EQ(delta_ids(peer.take_packets(log, 1)), (Runs{range(11, 20)}));
    EXPECT_EQ(peer.stall_ticks, 0u);
    // The resend has set the stall count back to 0, so the wait starts over instead of repeating
    // the segments at each step.
    EXPECT_TRUE(peer.take_packets(log, 1).empty());
}

TEST(PeerRibbonSending, AcknowledgementsOnlyRiseAndStayWithinTheLog) {
    PeerRibbon peer = live_peer();
    peer.acknowledge(5, 10);
    // A lower count, such as a late packet would bring, must not undo the 5. The next call claims
    // 11 of a log of 10 and is ignored altogether rather than cut to 10.
    peer.acknowledge(3, 10);
    peer.acknowledge(11, 10);
    EXPECT_EQ(peer.acked, 5u);
}

TEST(PeerRibbonSending, LostJoinChunksAreSweptAgainUntilAcknowledged) {
    const auto log = log_of(30);
    PeerRibbon peer;
    peer.restart(log.size());
    const auto join = peer.take_packets(log, 1);
    // 30 segments make three chunks, which fit into a single step, so the join phase is over for
    // the sender even though the client has not confirmed it.
    ASSERT_EQ(join.size(), 3u);

    RibbonIngress in;
    in.reset(1);
    ASSERT_TRUE(in.handle(view(join[0])));
    ASSERT_TRUE(in.handle(view(join[2])));  // chunk 1 is lost
    EXPECT_FALSE(in.joined);

    std::vector<Bytes> sweep;
    for (std::uint32_t step = 0; step < rejoin_steps && sweep.empty(); ++step) {
        for (Bytes& p : peer.take_packets(log, 1)) {
            // Only chunks are collected, so a delta sent during the wait would not disturb the
            // count of the sweep.
            if (as_chunk(p)) {
                sweep.push_back(std::move(p));
            }
        }
    }
    // The sender cannot know which chunk was lost, so it repeats all three. The two that the
    // client already holds are accepted again without doubling their segments.
    ASSERT_EQ(sweep.size(), 3u);
    for (const Bytes& p : sweep) {
        ASSERT_TRUE(in.handle(view(p)));
    }
    ASSERT_TRUE(in.joined);
    EXPECT_EQ(ids(in.segments), range(1, 30));

    const auto replies = in.take_replies();
    ASSERT_EQ(replies.size(), 1u);
    const auto ack = snapshot::decode_ack(view(replies[0]));
    ASSERT_TRUE(ack);
    peer.acknowledge(ack->acked, log.size());
    // Three times the repeat interval must pass in silence, which rules out both a further sweep
    // and a stall resend once 30 is confirmed.
    for (std::uint32_t step = 0; step < 3 * rejoin_steps; ++step) {
        EXPECT_TRUE(peer.take_packets(log, 1).empty()) << step;
    }
}

TEST(PeerRibbonSending, AnAcknowledgedCountCoveringTheJoinStopsTheSweeps) {
    const auto log = log_of(30);
    PeerRibbon peer;
    peer.restart(log.size());
    (void)peer.take_packets(log, 1);
    // The field is set directly, without acknowledge(). The sweeps must therefore be stopped by
    // the count itself and not only by a flag that acknowledge() would set.
    peer.acked = 30;  // recorded by a caller that keeps the count itself
    for (std::uint32_t step = 0; step < 3 * rejoin_steps; ++step) {
        EXPECT_TRUE(peer.take_packets(log, 1).empty()) << step;
    }
}

TEST(PeerRibbonSending, EmptyJoinIsSweptAgainUntilTheClientAcknowledgesZero) {
    PeerRibbon peer;
    peer.restart(0);
    (void)peer.take_packets({}, 1);  // lost
    std::vector<Bytes> later;
    // With an empty log there is nothing to resend as a delta, so whatever comes out in these
    // steps belongs to the join. Exactly one repeat is expected within one interval.
    for (std::uint32_t step = 0; step < rejoin_steps; ++step) {
        for (Bytes& p : peer.take_packets({}, 1)) {
            later.push_back(std::move(p));
        }
    }
    ASSERT_EQ(later.size(), 1u);
    RibbonIngress in;
    in.reset(1);
    ASSERT_TRUE(in.handle(view(later[0])));
    ASSERT_TRUE(in.joined);
    const auto replies = in.take_replies();
    ASSERT_EQ(replies.size(), 1u);
    // Zero is a real acknowledgement here. It tells the sender that the join arrived, although no
    // segment did.
    EXPECT_EQ(snapshot::decode_ack(view(replies[0])), (Ack{1, 0}));
}

// ---- Client side ----

TEST(RibbonIngressIntake, ChunksAssembleInAnyOrderWithDuplicatesOnce) {
    RibbonIngress in;
    in.reset(1);
    auto first = log_of(12);
    auto second = log_of(12, 13);
    second.push_back(segment(12));  // an id that the first chunk holds too
    const auto third = log_of(6, 25);
    // The last chunk comes first and the middle one last. The join has to wait for all three, then
    // put the segments in id order and keep id 12 once.
    ASSERT_TRUE(in.handle(view(chunk(1, 30, 2, 3, third))));
    ASSERT_TRUE(in.handle(view(chunk(1, 30, 0, 3, first))));
    EXPECT_FALSE(in.joined);
    ASSERT_TRUE(in.handle(view(chunk(1, 30, 1, 3, second))));
    ASSERT_TRUE(in.joined);
    EXPECT_EQ(ids(in.segments), range(1, 30));
    EXPECT_EQ(in.next, 31u);
}

TEST(RibbonIngressIntake, DeltaBeforeTheJoinIsAppliedRightAfterIt) {
    RibbonIngress in;
    in.reset(1);
    // Segments 11 to 13 cannot be placed yet because the join's extent is unknown, so they are
    // parked. Once the chunk has brought ids 1 to 10 they follow on directly.
    ASSERT_TRUE(in.handle(view(encode_delta(1, log_of(3, 11)))));
    EXPECT_EQ(in.parked.size(), 3u);
    ASSERT_TRUE(in.handle(view(chunk(1, 10, 0, 1, log_of(10)))));
    EXPECT_EQ(ids(in.segments), range(1, 13));
    EXPECT_TRUE(in.parked.empty());
}

TEST(RibbonIngressIntake, GapsAreParkedAndAskedFor) {
    RibbonIngress in;
    in.reset(1);
    ASSERT_TRUE(in.handle(view(chunk(1, 3, 0, 1, log_of(3)))));
    (void)in.take_replies();
    // The join leaves next at 4. Ids 5 and 6 cannot be appended without a hole, so next stays put
    // and exactly the missing id 4 is asked for.
    ASSERT_TRUE(in.handle(view(encode_delta(1, log_of(2, 5)))));
    EXPECT_EQ(in.next, 4u);
    EXPECT_EQ(in.resend_range(), (std::pair{4u, 4u}));

    const auto replies = in.take_replies();
    ASSERT_EQ(replies.size(), 2u);
    // The acknowledgement covers the unbroken run only, hence 3 although 6 has arrived. A higher
    // count would tell the server that 4 needs no repeat.
    EXPECT_EQ(snapshot::decode_ack(view(replies[0])), (Ack{1, 3}));
    EXPECT_EQ(snapshot::decode_resend(view(replies[1])), (Resend{1, 4, 4}));

    // Filling the gap also releases the parked 5 and 6, so a single record moves next from 4 to 7.
    ASSERT_TRUE(in.handle(view(encode_delta(1, log_of(1, 4)))));
    EXPECT_EQ(ids(in.segments), range(1, 6));
    EXPECT_EQ(in.next, 7u);
    EXPECT_FALSE(in.resend_range());
}

TEST(RibbonIngressIntake, RepliesOnlyWhenTheServerNeedsToHear) {
    RibbonIngress in;
    in.reset(1);
    ASSERT_TRUE(in.handle(view(encode_delta(1, log_of(2)))));
    EXPECT_TRUE(in.take_replies().empty());  // not joined: nothing to acknowledge yet
    // The join itself is empty, but the two parked segments are applied along with it, which is
    // why the first acknowledgement already says 2.
    ASSERT_TRUE(in.handle(view(chunk(1, 0, 0, 1, {}))));
    EXPECT_EQ(in.take_replies().size(), 1u);  // joined: Ack 2
    ASSERT_TRUE(in.handle(view(encode_delta(1, log_of(1, 3)))));
    EXPECT_EQ(in.take_replies().size(), 1u);  // Ack 3
    EXPECT_TRUE(in.take_replies().empty());   // nothing happened since
    ASSERT_TRUE(in.handle(view(encode_delta(1, log_of(2, 2)))));
    const auto replies = in.take_replies();  // a pure resend: the server missed our Ack
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(snapshot::decode_ack(view(replies[0])), (Ack{1, 3}));
    // This brings no segment, yet it has to be answered: the server repeats its join until it
    // hears a confirmation, and silence would keep the sweeps going.
    ASSERT_TRUE(in.handle(view(chunk(1, 0, 0, 1, {}))));  // a repeated join sweep
    EXPECT_EQ(in.take_replies().size(), 1u);
}

TEST(RibbonIngressIntake, ChunksOfAnEarlierRestartDoNotMix) {
    // The stream restarted (a repeated Hello) while the log grew from 13 to 20 segments: both
    // join phases have two chunks, but their second chunks end at different ids.
    const auto log = log_of(20);
    // With 12 per chunk the old tail is id 13 alone and the new one 13 to 20. Round, index and
    // count agree, so only the total, 13 or 20, separates the two streams. Joining on the old tail
    // would leave 14 to 20 out.
    const std::vector<NetSegment> old_tail(log.begin() + 12, log.begin() + 13);
    const std::vector<NetSegment> new_tail(log.begin() + 12, log.end());
    const std::vector<NetSegment> head(log.begin(), log.begin() + 12);

    for (const bool old_first : {true, false}) {
        RibbonIngress in;
        in.reset(1);
        if (old_first) {
            ASSERT_TRUE(in.handle(view(chunk(1, 13, 0, 2, head))));
            // The larger total replaces the assembly begun for 13, so the head received earlier no
            // longer counts, even though its ids are the same. It has to come again.
            ASSERT_TRUE(in.handle(view(chunk(1, 20, 1, 2, new_tail))));
            EXPECT_FALSE(in.joined);  // the new stream's chunk 0 is still missing
            ASSERT_TRUE(in.handle(view(chunk(1, 20, 0, 2, head))));
        } else {
            // Here the newer assembly is already under way, and the chunk with the smaller total
            // must neither fill slot 1 nor start the assembly over.
            ASSERT_TRUE(in.handle(view(chunk(1, 20, 0, 2, head))));
            ASSERT_TRUE(in.handle(view(chunk(1, 13, 1, 2, old_tail))));  // late, stale
            EXPECT_FALSE(in.joined);
            ASSERT_TRUE(in.handle(view(chunk(1, 20, 1, 2, new_tail))));
        }
        ASSERT_TRUE(in.joined) << old_first;
        EXPECT_EQ(ids(in.segments), range(1, 20)) << old_first;
        EXPECT_EQ(in.next, 21u) << old_first;
    }
}

TEST(RibbonIngressIntake, OnlyANewerRoundResetsTheIntake) {
    struct Case {
        std::uint32_t current, incoming;
        bool resets;
    };
    // Rounds are compared around the wrap and not by plain size, so 1 follows 4294967295 while
    // 4294967295 is old seen from 1.
    const Case cases[] = {
        {5, 6, true},
        {5, 4, false},
        {5, 1, false},
        {4294967295u, 1, true},   // the wrap skips 0
        {1, 4294967295u, false},  // a late packet from before the wrap
    };
    for (const Case& c : cases) {
        for (const bool as_chunk_packet : {false, true}) {
            RibbonIngress in;
            in.reset(c.current);
            ASSERT_TRUE(in.handle(view(chunk(c.current, 2, 0, 1, log_of(2)))));
            // The delta carries id 3, exactly the one the joined intake expects next. If a stale
            // packet were applied by mistake, the size would become 3 instead of 2.
            const Bytes packet = as_chunk_packet ? chunk(c.incoming, 0, 0, 1, {})
                                                 : encode_delta(c.incoming, log_of(1, 3));
            // A packet from an old round is well formed, so handle still returns true; it just has
            // no effect.
            ASSERT_TRUE(in.handle(view(packet)));
            EXPECT_EQ(in.round, c.resets ? c.incoming : c.current)
                << c.current << " <- " << c.incoming;
            EXPECT_EQ(in.segments.size(), c.resets ? 0u : 2u) << c.current << " <- " << c.incoming;
        }
    }
}

TEST(RibbonIngressIntake, AFreshIntakeAdoptsTheFirstRoundItHears) {
    // Without a reset() there is no round to compare with, so the intake takes 9 from the packet
    // and can join on it at once.
    RibbonIngress in;
    ASSERT_TRUE(in.handle(view(chunk(9, 0, 0, 1, {}))));
    EXPECT_EQ(in.round, 9u);
    EXPECT_TRUE(in.joined);
}

TEST(RibbonIngressIntake, ChunkIndexBeyondTheCountWaitsForOneThatFits) {
    RibbonIngress in;
    in.reset(1);
    // Index 3 cannot fit a join of one chunk. The packet is consumed without effect, and it must
    // not mark the join complete or block the valid chunk that follows.
    ASSERT_TRUE(in.handle(view(chunk(1, 2, 3, 1, log_of(2)))));
    EXPECT_FALSE(in.joined);
    ASSERT_TRUE(in.handle(view(chunk(1, 2, 0, 1, log_of(2)))));
    EXPECT_TRUE(in.joined);
}

TEST(RibbonIngressIntake, ChunksCannotClaimIdsTheyDoNotHold) {
    // Total 5 announced, but the one chunk carries ids 1, 2, 4, 5 and 9.
    RibbonIngress in;
    in.reset(1);
    const std::vector<NetSegment> holey = {segment(1), segment(2), segment(4), segment(5),
                                           segment(9)};
    ASSERT_TRUE(in.handle(view(chunk(1, 5, 0, 1, holey))));
    ASSERT_TRUE(in.joined);
    // Completion is judged by chunks, but next moves only over ids actually held, so it stops at
    // 3. Ids 4 and 5 are kept aside and join the list as soon as 3 arrives.
    EXPECT_EQ(ids(in.segments), range(1, 2));
    EXPECT_EQ(in.resend_range(), (std::pair{3u, 3u}));
    ASSERT_TRUE(in.handle(view(encode_delta(1, std::vector{segment(3)}))));
    EXPECT_EQ(ids(in.segments), range(1, 5));
}

TEST(RibbonIngressIntake, CopiesParkedBeforeTheJoinDoNotHideLaterGaps) {
    RibbonIngress in;
    in.reset(1);
    ASSERT_TRUE(in.handle(view(encode_delta(1, log_of(3, 2)))));  // a stall resend, parked
    ASSERT_TRUE(in.handle(view(chunk(1, 10, 0, 1, log_of(10)))));
    // The join covers the parked ids 2 to 4. If they stayed, the lowest parked id would lie below
    // next = 11, and the gap up to 13 could not be read from it.
    EXPECT_TRUE(in.parked.empty());
    ASSERT_TRUE(in.handle(view(encode_delta(1, log_of(1, 13)))));
    EXPECT_EQ(in.resend_range(), (std::pair{11u, 12u}));
}

TEST(RibbonIngressIntake, ParkedSegmentsAreBounded) {
    RibbonIngress in;
    in.reset(1);
    ASSERT_TRUE(in.handle(view(chunk(1, 0, 0, 1, {}))));
    // Ids 2 .. max_parked + 201, more than may be held, sent newest batch first.
    std::vector<std::uint32_t> batch_starts;
    for (std::uint32_t first = 2; first < 2 + max_parked + 200; first += 200) {
        batch_starts.push_back(first);
    }
    // Low ids arrive when the store is already full of higher ones, so they have to push those
    // out. In ascending order a store that simply refused newcomers would pass too.
    for (auto it = batch_starts.rbegin(); it != batch_starts.rend(); ++it) {
        ASSERT_TRUE(in.handle(view(encode_delta(1, log_of(200, *it)))));
    }
    EXPECT_EQ(in.parked.size(), max_parked);
    EXPECT_EQ(in.parked.begin()->first, 2u);  // the ids nearest the gap are the ones kept
    ASSERT_TRUE(in.handle(view(encode_delta(1, std::vector{segment(1)}))));
    // Id 1 closes the gap and the whole store follows: ids 2 to max_parked + 1 are applied, which
    // leaves next at max_parked + 2.
    EXPECT_EQ(in.next, 2u + max_parked);
    EXPECT_TRUE(in.parked.empty());
}

TEST(RibbonIngressIntake, AJoinAnnouncingMoreThanTwelveFullRibbonsIsIgnored) {
    // Twelve ribbons of 24,000 samples: 287,988 segments, which a real join may cover.
    const std::uint32_t twelve_walls = 12 * 23'999;
    struct Case {
        std::uint32_t total;
        bool assembles;
    };
    for (const Case c :
         {Case{twelve_walls, true}, Case{twelve_walls + 1, false}, Case{65535 * 12, false}}) {
        RibbonIngress in;
        in.reset(1);
        // Rounds up to whole chunks of 12: the largest allowed total needs 23,999 and one segment
        // more needs 24,000. The last case gives 65,535, the most a 16-bit count can hold.
        const auto count = static_cast<std::uint16_t>((c.total + 11) / 12);
        ASSERT_TRUE(in.handle(view(chunk(1, c.total, 0, count, log_of(12)))));
        EXPECT_FALSE(in.joined);
        // chunks_seen takes the size of the announced count, so an oversized total has to be
        // turned away before anything is set up for it. The packet still counts as handled.
        EXPECT_EQ(in.chunks_seen.size(), c.assembles ? count : 0u) << c.total;
        EXPECT_EQ(in.join_segments.size(), c.assembles ? 12u : 0u) << c.total;
    }
}

}  // namespace
