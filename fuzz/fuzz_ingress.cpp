// The client's segment intake fed a stream of datagrams: raw bytes, and well-framed Deltas and
// SnapshotChunks whose fields the fuzzer picks. After every datagram the intake must hold a
// gap-free log from id 1 and keep its bounds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sim/ribbon_net.hpp"

namespace {

// The input is read as a script: the first byte picks the starting round, then each pass picks raw
// bytes, a delta, a snapshot chunk or a reset. One intake lives through the whole run, so later
// datagrams meet the state that earlier ones left. Each pass hands over its datagram, drains the
// replies and then checks the intake's state.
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
    // The limit is exclusive and must not be zero: a drawn 513 with limit 200 gives 113.
    std::uint32_t small(std::uint32_t limit) { return u16() % limit; }
};

sim::NetSegment segment(Reader& in, std::uint32_t id) {
    sim::NetSegment s;
    s.id = id;
    s.start = {static_cast<float>(in.u8()), 0.0f, 1.0f};
    s.owner = in.u8();
    return s;
}

std::vector<sim::NetSegment> segments(Reader& in) {
    std::vector<sim::NetSegment> out;
    const std::uint32_t first = in.small(200);
    // The count is drawn once, so a list has 0 to 13 segments. With first 7, the third is normally
    // id 9; once the reader is dry, the jump branch is taken and yields id 0.
    for (std::uint32_t i = 0, n = in.small(14); i < n; ++i) {
        // Mostly runs of consecutive ids, sometimes a jump, as real and broken servers send.
        out.push_back(segment(in, in.u8() < 16 ? in.small(60000) : first + i));
    }
    return out;
}

void check(const sim::RibbonIngress& intake) {
    // As ids start at 1, next is the lowest id not yet held: three segments mean next is 4.
    require(intake.next == intake.segments.size() + 1);
    for (std::size_t i = 0; i < intake.segments.size(); ++i) {
        require(intake.segments[i].id == i + 1);
    }
    require(intake.parked.size() <= sim::ribbon_net::max_parked);
    if (intake.joined) {
        // With next at 4, a parked 6 may wait, but a parked 4 should already have moved into the
        // log.
        require(intake.parked.empty() || intake.parked.begin()->first > intake.next);
        require(intake.chunks_seen.empty());
    } else {
        // Until the join completes, segments gather in join_segments and the log stays empty,
        // which also pins next to 1.
        require(intake.segments.empty());
        require(intake.join_segments.size() <= intake.total);
    }
    require(intake.chunks_seen.size() <= 65535);
    if (const auto gap = intake.resend_range()) {
        require(gap->first == intake.next && gap->first <= gap->second);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{sim::ByteView(data, size)};
    sim::RibbonIngress intake;
    intake.reset(1 + in.u8() % 3);
    // Every pass reads at least the action byte, so the loop ends.
    while (!in.done()) {
        sim::Bytes datagram;
        switch (in.u8() % 4) {
            case 0: {
                const std::size_t length = in.small(800);
                for (std::size_t i = 0; i < length && !in.done(); ++i) {
                    datagram.push_back(in.u8());
                }
                break;
            }
            case 1: {
                const std::uint32_t round = in.u8() % 4;
                datagram = sim::ribbon_net::encode_delta(round, segments(in));
                break;
            }
            case 2: {
                const std::uint32_t round = in.u8() % 4;
                const std::uint32_t total = in.small(300);
                // Index and count are drawn independently, so the index can reach or exceed the
                // count, and the count can be zero.
                const std::uint16_t count = static_cast<std::uint16_t>(in.small(30));
                const std::uint16_t index = static_cast<std::uint16_t>(in.small(30));
                datagram = sim::ribbon_net::encode_snapshot_chunk(round, total, index, count,
                                                                  segments(in));
                break;
            }
            // The datagram stays empty here, so a freshly reset intake is also handed zero bytes.
            default:
                intake.reset(in.u8() % 4);
                break;
        }
        const bool taken = intake.handle(sim::ByteView(datagram));
        const auto replies = intake.take_replies();
        // Refusal is allowed, but a refused datagram may leave replies only once the intake has
        // joined.
        require(taken || replies.empty() || intake.joined);
        for (const sim::Bytes& reply : replies) {
            require(reply.size() <= 16);
        }
        check(intake);
    }
    return 0;
}
