#pragma once
// Reliable replication of ribbon walls over unreliable datagrams.
//
// The server keeps, per round, an append-only log of ribbon segments (ids 1, 2, 3 ... equal to
// log position + 1). Every peer receives the whole log in order: first as a burst of
// SnapshotChunk messages (the join phase), then as Deltas carrying new segments; it
// acknowledges with Ack and asks for gaps with Resend. `PeerRibbon` is the server's state per
// receiving peer, `RibbonIngress` the client's ordered intake.
//
// Delta (kind 5), 9 + 62 n bytes:
//   4  4  round number
//   8  1  n, segment records (at most 255 by format; senders put at most 12)
//   9  62 n  segment records
//
// SnapshotChunk (kind 8), 17 + 62 n bytes:
//   4   4  round number
//   8   4  total: log segments the join phase covers
//   12  2  chunk index
//   14  2  chunk count
//   16  1  n, segment records
//   17  62 n  segment records
//
// Segment record, 62 bytes, no header:
//   0   4  segment id          18  12  end position x, y, z      54  4  start lean
//   4   1  owner (bike id's low byte)  30  12  start up axis    58  4  end lean
//   5   1  colour index        42  12  end up axis
//   6   12 start position x, y, z

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sim/math.hpp"
#include "sim/ribbon.hpp"
#include "sim/snapshot.hpp"

namespace sim {

// One wall quad of a ribbon between two consecutive laid samples.
struct NetSegment {
    std::uint32_t id = 0;  // 1-based place in the round's segment log
    Vec3 start;
    Vec3 end;
    Vec3 start_up;
    Vec3 end_up;
    float start_lean = 0.0f;
    float end_lean = 0.0f;
    std::uint8_t owner = 0;  // low byte of the laying bike's id
    std::uint8_t color = 0;  // palette index of the owner's seat

    friend bool operator==(const NetSegment&, const NetSegment&) = default;
};

namespace ribbon_net {

inline constexpr std::size_t segment_record_size = 62;
inline constexpr std::size_t delta_header_size = 9;
inline constexpr std::size_t chunk_header_size = 17;
// Senders put at most this many segments in one datagram.
inline constexpr std::size_t segments_per_packet = 12;
// So that every ribbon datagram stays under 800 bytes.
inline constexpr std::size_t max_packet_size =
    chunk_header_size + segments_per_packet * segment_record_size;
static_assert(max_packet_size == 761);
inline constexpr std::size_t chunks_per_step = 4;
// Quiet steps after which unacknowledged live segments are sent again.
inline constexpr std::uint32_t stall_steps = 3;
// Live steps without an acknowledgement of the join phase after which its chunks go out again.
inline constexpr std::uint32_t rejoin_steps = 10;
// The most segments a join the client assembles may announce: every rider's wall at the
// ribbon's sample cap. The format could announce 65,535 chunks of twelve (786,420 segments,
// about 100 MB held while assembling); a real round's log reaches this bound only after every
// rider has ridden for about six minutes, by when the server's own walls have been trimmed.
inline constexpr std::uint32_t max_join_total =
    static_cast<std::uint32_t>(snapshot::max_bikes * (ribbon::max_samples - 1));
static_assert(max_join_total <= 65535 * segments_per_packet);
// The most segments the client holds ahead of a gap.
inline constexpr std::size_t max_parked = 8192;

// Appends one 62-byte record.
void encode_segment(Bytes& out, const NetSegment& segment);
// Reads one record at the cursor and moves past it; none when fewer than 62 bytes remain.
// Floats are taken bit for bit.
[[nodiscard]] std::optional<NetSegment> decode_segment(ByteView bytes, std::size_t& cursor);
// Writes min(count, 255) records.
[[nodiscard]] Bytes encode_delta(std::uint32_t round, std::span<const NetSegment> segments);
[[nodiscard]] Bytes encode_snapshot_chunk(std::uint32_t round, std::uint32_t total,
                                          std::uint16_t index, std::uint16_t count,
                                          std::span<const NetSegment> segments);

// ---- Drawing a replicated wall ----

// The live ribbon sample of a bike at its current pose: its rear point and axes.
[[nodiscard]] RibbonSample fresh_sample(Vec3 position, float heading, float pitch, float roll,
                                        float lean);
// One bike's wall as drawn from the replicated segments it owns (oldest first) plus its live
// sample: points with their arc behind the head and their wall height. Empty when the scale
// is 0 or the wall is too short to draw.
[[nodiscard]] std::vector<RibbonPoint> presented_profile(std::span<const NetSegment> segments,
                                                         std::uint8_t owner,
                                                         const RibbonSample& live,
                                                         float height_scale);

}  // namespace ribbon_net

// The server's replication state for one receiving peer.
struct PeerRibbon {
    std::uint64_t join_cursor = 0;  // next log index to send in the join phase
    std::uint64_t join_total = 0;   // log length when the stream restarted
    bool resend_pending = false;
    std::uint32_t resend_first = 0;
    std::uint32_t resend_last = 0;  // included
    std::uint32_t acked = 0;        // highest id acknowledged, contiguous from 1
    std::uint32_t sent = 0;         // ids 1..sent have gone out live
    std::uint32_t stall_ticks = 0;  // steps since the last live send, saturating
    bool joining = false;
    // A lost join chunk would leave the peer unable to assemble the log for the whole round,
    // and an unjoined peer cannot acknowledge anything; so the chunks go out again, a sweep at
    // a time, until an acknowledgement covers the join phase.
    bool join_confirmed = false;
    std::uint32_t unconfirmed_steps = 0;  // live steps since the last sweep ended
    bool resweeping = false;
    std::uint64_t resweep_cursor = 0;

    // Starts the stream over in its join phase, covering the first `log_length` segments.
    void restart(std::size_t log_length);
    // An Ack of the current round. Call it for every such Ack, also one of id 0 or of an id
    // already acknowledged: it also confirms the join phase. Ids beyond the log are ignored.
    void acknowledge(std::uint32_t id, std::size_t log_length);
    // A Resend of the current round. Ranges with first 0 or first > last are ignored; the
    // range is clipped to the ids already sent.
    void request_resend(std::uint32_t first, std::uint32_t last);
    // The datagrams to send this peer now; once per server step, after the log has grown.
    [[nodiscard]] std::vector<Bytes> take_packets(std::span<const NetSegment> log,
                                                  std::uint32_t round);
};

// The client's ordered intake of the round's segment log.
struct RibbonIngress {
    // Join phase assembly: which announced chunks have arrived and the segments they held,
    // by id. Keyed by id so that copies from repeated chunks collapse into one.
    std::vector<bool> chunks_seen;
    std::map<std::uint32_t, NetSegment> join_segments;
    // Ids 1 .. next - 1, in order, once joined.
    std::vector<NetSegment> segments;
    // Segments that arrived ahead of a gap or before joining, by id; at most `max_parked`.
    std::map<std::uint32_t, NetSegment> parked;
    std::uint32_t round = 0;  // 0: not yet known
    std::uint32_t next = 1;
    std::uint32_t total = 0;  // the join phase's total as announced by its chunks
    bool joined = false;
    // Acknowledgement state: the id last acknowledged, and whether the server needs to hear
    // from us even though that id has not changed (we just joined, or it sent us only what
    // we already had, which means it missed our last Ack).
    std::uint32_t last_ack = 0;
    bool ack_owed = false;

    // Starts over for a round.
    void reset(std::uint32_t new_round);
    // Takes a SnapshotChunk or Delta. True when the datagram was a well-formed one (even if it
    // changed nothing); false, with nothing changed, for anything else, including a record cut
    // short or holding a non-finite number.
    [[nodiscard]] bool handle(ByteView bytes);
    // The gap before the smallest parked id, when joined.
    [[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> resend_range() const;
    // What to answer after a datagram that `handle` took: an Ack, followed by a Resend when a
    // gap is open; nothing when the server already knows where we stand.
    [[nodiscard]] std::vector<Bytes> take_replies();

  private:
    void on_snapshot(std::uint32_t chunk_round, std::uint32_t chunk_total, std::uint16_t index,
                     std::uint16_t count, std::span<const NetSegment> records);
    void take_delta(std::span<const NetSegment> records);
    // Follows a packet's round. False when the packet belongs to an earlier round.
    bool follow_round(std::uint32_t packet_round);
    void assemble();
    void park(const NetSegment& segment, bool replace);
    void drain_parked();
};

}  // namespace sim
