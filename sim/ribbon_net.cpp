#include "sim/ribbon_net.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {

namespace ribbon_net {
namespace {

using namespace snapshot;

void push_vec3(Bytes& out, Vec3 v) {
    push_f32(out, v.x);
    push_f32(out, v.y);
    push_f32(out, v.z);
}

Vec3 take_vec3(ByteView bytes, std::size_t& cursor) {
    Vec3 v;
    v.x = take_f32(bytes, cursor);
    v.y = take_f32(bytes, cursor);
    v.z = take_f32(bytes, cursor);
    return v;
}

bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A wall made of infinities or NaNs would poison every collision and drawing query that
// meets it, so the client refuses such a record outright.
bool finite(const NetSegment& s) {
    return finite(s.start) && finite(s.end) && finite(s.start_up) && finite(s.end_up) &&
           std::isfinite(s.start_lean) && std::isfinite(s.end_lean);
}

// All `count` records from the cursor, or none when one is cut short or not finite.
std::optional<std::vector<NetSegment>> decode_records(ByteView bytes, std::size_t cursor,
                                                      std::size_t count) {
    std::vector<NetSegment> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto segment = decode_segment(bytes, cursor);
        if (!segment || !finite(*segment)) {
            return std::nullopt;
        }
        records.push_back(*segment);
    }
    return records;
}

std::size_t record_count(std::size_t count) {
    return std::min<std::size_t>(count, 255);
}

void push_records(Bytes& out, std::span<const NetSegment> segments) {
    const std::size_t n = record_count(segments.size());
    push_u8(out, static_cast<std::uint8_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        encode_segment(out, segments[i]);
    }
}

std::uint16_t chunk_count_for(std::uint64_t total) {
    const std::uint64_t count = (total + segments_per_packet - 1) / segments_per_packet;
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 65535));
}

std::uint32_t saturating_u32(std::uint64_t value) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

void encode_segment(Bytes& out, const NetSegment& segment) {
    push_u32(out, segment.id);
    push_u8(out, segment.owner);
    push_u8(out, segment.color);
    push_vec3(out, segment.start);
    push_vec3(out, segment.end);
    push_vec3(out, segment.start_up);
    push_vec3(out, segment.end_up);
    push_f32(out, segment.start_lean);
    push_f32(out, segment.end_lean);
}

std::optional<NetSegment> decode_segment(ByteView bytes, std::size_t& cursor) {
    if (cursor > bytes.size() || bytes.size() - cursor < segment_record_size) {
        return std::nullopt;
    }
    NetSegment s;
    s.id = take_u32(bytes, cursor);
    s.owner = take_u8(bytes, cursor);
    s.color = take_u8(bytes, cursor);
    s.start = take_vec3(bytes, cursor);
    s.end = take_vec3(bytes, cursor);
    s.start_up = take_vec3(bytes, cursor);
    s.end_up = take_vec3(bytes, cursor);
    s.start_lean = take_f32(bytes, cursor);
    s.end_lean = take_f32(bytes, cursor);
    return s;
}

Bytes encode_delta(std::uint32_t round, std::span<const NetSegment> segments) {
    Bytes out;
    out.reserve(delta_header_size + record_count(segments.size()) * segment_record_size);
    push_header(out, MessageKind::delta);
    push_u32(out, round);
    push_records(out, segments);
    return out;
}

Bytes encode_snapshot_chunk(std::uint32_t round, std::uint32_t total, std::uint16_t index,
                            std::uint16_t count, std::span<const NetSegment> segments) {
    Bytes out;
    out.reserve(chunk_header_size + record_count(segments.size()) * segment_record_size);
    push_header(out, MessageKind::snapshot_chunk);
    push_u32(out, round);
    push_u32(out, total);
    push_u16(out, index);
    push_u16(out, count);
    push_records(out, segments);
    return out;
}

}  // namespace ribbon_net

// ---- Server side ----

namespace {

using namespace ribbon_net;

// Log ids first..last (1-based, included) as a Delta.
Bytes delta_of(std::span<const NetSegment> log, std::uint32_t round, std::uint64_t first,
               std::uint64_t last) {
    return encode_delta(round, log.subspan(first - 1, last - first + 1));
}

// Up to `chunks_per_step` join chunks from `cursor` (a log index), moving the cursor.
void push_join_chunks(std::span<const NetSegment> log, std::uint32_t round, std::uint64_t total,
                      std::uint64_t& cursor, std::vector<Bytes>& out) {
    const std::uint16_t count = chunk_count_for(total);
    for (std::size_t k = 0; k < chunks_per_step && cursor < total; ++k) {
        const std::uint64_t end = std::min<std::uint64_t>(total, cursor + segments_per_packet);
        const auto index = static_cast<std::uint16_t>(cursor / segments_per_packet);
        out.push_back(encode_snapshot_chunk(round, saturating_u32(total), index, count,
                                            log.subspan(cursor, end - cursor)));
        cursor = end;
    }
}

Bytes empty_join_chunk(std::uint32_t round) {
    return encode_snapshot_chunk(round, 0, 0, 1, {});
}

}  // namespace

void PeerRibbon::restart(std::size_t log_length) {
    *this = PeerRibbon{};
    join_total = log_length;
    joining = true;
}

void PeerRibbon::acknowledge(std::uint32_t id, std::size_t log_length) {
    if (id > log_length) {
        return;
    }
    acked = std::max(acked, id);
    if (id >= join_total) {
        join_confirmed = true;
    }
}

void PeerRibbon::request_resend(std::uint32_t first, std::uint32_t last) {
    // Only what went out can be missing; anything later will come as new segments.
    last = std::min(last, sent);
    if (first == 0 || first > last) {
        return;
    }
    if (resend_pending) {
        first = std::min(first, resend_first);
        last = std::max(last, resend_last);
    }
    resend_first = first;
    resend_last = last;
    resend_pending = true;
}

std::vector<Bytes> PeerRibbon::take_packets(std::span<const NetSegment> log, std::uint32_t round) {
    std::vector<Bytes> out;
    const std::uint64_t log_length = log.size();
    // The stream covers the log as it was at the restart; a log that shrank since (the
    // session clears it only together with a restart) must not make us read past its end.
    join_total = std::min(join_total, log_length);

    if (joining) {
        if (join_total == 0) {
            out.push_back(empty_join_chunk(round));
        } else {
            push_join_chunks(log, round, join_total, join_cursor, out);
        }
        if (join_cursor >= join_total) {
            joining = false;
            sent = saturating_u32(join_total);
        }
        return out;
    }

    // Only a joined client acknowledges, so an acknowledgement reaching the join total
    // confirms the join however it was recorded.
    if (join_total > 0 && acked >= join_total) {
        join_confirmed = true;
    }
    if (!join_confirmed) {
        if (!resweeping && ++unconfirmed_steps >= rejoin_steps) {
            resweeping = true;
            resweep_cursor = 0;
        }
        if (resweeping) {
            if (join_total == 0) {
                out.push_back(empty_join_chunk(round));
            } else {
                push_join_chunks(log, round, join_total, resweep_cursor, out);
            }
            if (resweep_cursor >= join_total) {
                resweeping = false;
                unconfirmed_steps = 0;
            }
        }
    }

    if (resend_pending) {
        resend_pending = false;
        const std::uint64_t first = std::max<std::uint32_t>(resend_first, 1);
        const std::uint64_t last = std::min<std::uint64_t>(resend_last, log_length);
        if (first <= last) {
            const std::uint64_t end = std::min(last, first + segments_per_packet - 1);
            out.push_back(delta_of(log, round, first, end));
            if (end < last) {
                resend_pending = true;
                resend_first = saturating_u32(end + 1);
                resend_last = saturating_u32(last);
            }
        }
    }

    stall_ticks =
        stall_ticks == std::numeric_limits<std::uint32_t>::max() ? stall_ticks : stall_ticks + 1;
    if (stall_ticks >= stall_steps && acked < sent) {
        const std::uint64_t first = std::uint64_t{acked} + 1;
        const std::uint64_t last =
            std::min({std::uint64_t{acked} + segments_per_packet, std::uint64_t{sent}, log_length});
        if (first <= last) {
            out.push_back(delta_of(log, round, first, last));
        }
        stall_ticks = 0;
    }

    if (sent < log_length) {
        const std::uint64_t first = std::uint64_t{sent} + 1;
        const std::uint64_t last = std::min(log_length, std::uint64_t{sent} + segments_per_packet);
        out.push_back(delta_of(log, round, first, last));
        sent = saturating_u32(last);
        stall_ticks = 0;
    }
    return out;
}

// ---- Client side ----

void RibbonIngress::reset(std::uint32_t new_round) {
    *this = RibbonIngress{};
    round = new_round;
}

bool RibbonIngress::handle(ByteView bytes) {
    using namespace snapshot;
    if (bytes.size() >= chunk_header_size && has_header(bytes, MessageKind::snapshot_chunk)) {
        std::size_t cursor = header_size;
        const std::uint32_t chunk_round = take_u32(bytes, cursor);
        const std::uint32_t chunk_total = take_u32(bytes, cursor);
        const std::uint16_t index = take_u16(bytes, cursor);
        const std::uint16_t count = take_u16(bytes, cursor);
        const std::size_t n = take_u8(bytes, cursor);
        const auto records = decode_records(bytes, chunk_header_size, n);
        if (!records) {
            return false;
        }
        on_snapshot(chunk_round, chunk_total, index, count, *records);
        return true;
    }
    if (bytes.size() >= delta_header_size && has_header(bytes, MessageKind::delta)) {
        std::size_t cursor = header_size;
        const std::uint32_t delta_round = take_u32(bytes, cursor);
        const std::size_t n = take_u8(bytes, cursor);
        const auto records = decode_records(bytes, delta_header_size, n);
        if (!records) {
            return false;
        }
        if (follow_round(delta_round)) {
            take_delta(*records);
        }
        return true;
    }
    return false;
}

bool RibbonIngress::follow_round(std::uint32_t packet_round) {
    if (round == 0) {
        round = packet_round;
        return true;
    }
    if (packet_round == round) {
        return true;
    }
    // A late packet of an earlier round must not wipe the walls of the round we are in.
    if (!snapshot::is_newer_round(packet_round, round)) {
        return false;
    }
    reset(packet_round);
    return true;
}

void RibbonIngress::on_snapshot(std::uint32_t chunk_round, std::uint32_t chunk_total,
                                std::uint16_t index, std::uint16_t count,
                                std::span<const NetSegment> records) {
    if (!follow_round(chunk_round)) {
        return;
    }
    if (joined) {
        // The server is still sweeping the join phase: it has not heard that we are in.
        ack_owed = true;
        return;
    }
    if (chunk_total > max_join_total) {
        return;
    }
    const std::size_t width = std::max<std::size_t>(count, 1);
    const bool assembling = !chunks_seen.empty();
    if (assembling && chunk_total < total) {
        // Left over from an earlier restart of this stream: the log has grown since, and
        // its last chunk may end where the new stream's does not.
        return;
    }
    if (!assembling || chunk_total != total || chunks_seen.size() != width) {
        chunks_seen.assign(width, false);
        join_segments.clear();
        total = chunk_total;
    }
    if (index >= width) {
        return;
    }
    chunks_seen[index] = true;
    for (const NetSegment& segment : records) {
        // Only ids the join phase covers can belong to it.
        if (segment.id >= 1 && segment.id <= total) {
            join_segments.insert_or_assign(segment.id, segment);
        }
    }
    if (std::all_of(chunks_seen.begin(), chunks_seen.end(), [](bool seen) { return seen; })) {
        assemble();
    }
}

void RibbonIngress::assemble() {
    segments.clear();
    segments.reserve(join_segments.size());
    next = 1;
    for (const auto& [id, segment] : join_segments) {
        if (id == next) {
            segments.push_back(segment);
            ++next;
        } else {
            // A hole in what the chunks claimed to cover: keep the rest and ask for the hole
            // rather than claim ids we do not hold.
            park(segment, false);
        }
    }
    joined = true;
    ack_owed = true;
    chunks_seen.clear();
    join_segments.clear();
    drain_parked();
}

void RibbonIngress::take_delta(std::span<const NetSegment> records) {
    if (!joined) {
        for (const NetSegment& segment : records) {
            park(segment, true);
        }
        return;
    }
    const std::uint32_t before = next;
    for (const NetSegment& segment : records) {
        if (segment.id < next) {
            continue;
        }
        if (segment.id == next) {
            segments.push_back(segment);
            ++next;
            drain_parked();
        } else {
            park(segment, false);
        }
    }
    if (next == before) {
        // Nothing new: the server is resending what we hold, so our last Ack went missing.
        ack_owed = true;
    }
}

void RibbonIngress::park(const NetSegment& segment, bool replace) {
    if (joined && segment.id < next) {
        return;
    }
    const auto found = parked.find(segment.id);
    if (found != parked.end()) {
        if (replace) {
            found->second = segment;
        }
        return;
    }
    if (parked.size() >= max_parked) {
        // Keep the ids nearest the gap: they are the ones that can drain soonest. What is
        // dropped comes again by Resend once the gap closes.
        if (segment.id > parked.rbegin()->first) {
            return;
        }
        parked.erase(std::prev(parked.end()));
    }
    parked.emplace(segment.id, segment);
}

void RibbonIngress::drain_parked() {
    // Segments parked before joining may lie below the assembled log; they are copies.
    parked.erase(parked.begin(), parked.lower_bound(next));
    for (auto it = parked.begin(); it != parked.end() && it->first == next; it = parked.erase(it)) {
        segments.push_back(it->second);
        ++next;
    }
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> RibbonIngress::resend_range() const {
    if (!joined || parked.empty() || parked.begin()->first <= next) {
        return std::nullopt;
    }
    return std::pair{next, parked.begin()->first - 1};
}

std::vector<Bytes> RibbonIngress::take_replies() {
    std::vector<Bytes> out;
    if (!joined) {
        return out;
    }
    const std::uint32_t acked = next - 1;
    const auto gap = resend_range();
    if (acked != last_ack || gap || ack_owed) {
        last_ack = acked;
        ack_owed = false;
        out.push_back(snapshot::encode_ack(round, acked));
        if (gap) {
            out.push_back(snapshot::encode_resend(round, gap->first, gap->second));
        }
    }
    return out;
}

}  // namespace sim
