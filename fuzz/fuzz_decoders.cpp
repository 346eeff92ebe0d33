// Arbitrary bytes into every decoder of the wire protocol. Besides the sanitizers' checks:
// whatever a decoder accepts must encode back to a message that decodes to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sim/ribbon_net.hpp"
#include "sim/snapshot.hpp"

namespace {

// Each input goes to the message decoders in turn, and a refusal ends only that decoder's check.
// An accepted value is encoded, decoded and encoded again, and the two encodings are compared. Two
// cursor-driven readers are then walked over the same bytes until they refuse. A failed
// expectation aborts, which libFuzzer records as a crash even where NDEBUG turns assert off.
void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

template <class Decode, class Encode>
void check_stable(sim::ByteView bytes, Decode decode, Encode encode) {
    const auto first = decode(bytes);
    if (!first) {
        return;
    }
    // Not compared with the input itself, because a decoder may accept bytes that its encoder
    // would write differently; stability is required only from here on.
    const sim::Bytes once = encode(*first);
    const auto second = decode(sim::ByteView(once));
    require(second.has_value());
    require(encode(*second) == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sim::snapshot;
    const sim::ByteView bytes(data, size);

    check_stable(bytes, decode_hello,
                 [](const sim::Hello& h) { return encode_hello(h.color, h.name); });
    check_stable(bytes, decode_welcome, [](const sim::Welcome& w) { return encode_welcome(w); });
    check_stable(bytes, decode_input,
                 [](const sim::SeatInput& i) { return encode_input(i.tick, i.seat, i.input); });
    check_stable(bytes, sim::Snapshot::from_bytes,
                 [](const sim::Snapshot& s) { return s.to_bytes(); });
    check_stable(bytes, decode_ack, [](const sim::Ack& a) { return encode_ack(a.round, a.acked); });
    check_stable(bytes, decode_resend,
                 [](const sim::Resend& r) { return encode_resend(r.round, r.first, r.last); });
    check_stable(bytes, decode_round_seat,
                 [](const sim::RoundSeat& r) { return encode_round_seat(r.round, r.seat); });
    check_stable(bytes, decode_team_choice, encode_team_choice);
    (void)is_client_message(bytes);

    std::size_t cursor = 0;
    while (const auto name = take_name(bytes, cursor)) {
        require(!name->empty() && name->size() <= max_name_bytes);
    }
    // The bound lets a name read leave the cursor past the end, by at most one byte plus the
    // longest name; the segment reads below must stay within size.
    require(cursor <= size + 1 + max_name_bytes);
    cursor = 0;
    while (sim::ribbon_net::decode_segment(bytes, cursor)) {
        require(cursor <= size);
    }
    return 0;
}
