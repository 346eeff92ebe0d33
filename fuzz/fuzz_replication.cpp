// Server sender and client intake wired through a channel whose every choice (loss,
// duplication, order, when the log grows, restarts, stray Acks and Resends) the fuzzer makes.
// The client must always hold a prefix of the server's log, and no datagram may exceed the
// size bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>

#include "sim/ribbon_net.hpp"

namespace {

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

constexpr std::uint32_t round_number = 2;

sim::NetSegment logged(std::uint32_t id) {
    sim::NetSegment s;
    s.id = id;
    s.start = {static_cast<float>(id), 0.0f, 0.0f};
    s.end = {static_cast<float>(id) + 0.5f, 0.0f, 0.0f};
    s.owner = static_cast<std::uint8_t>(id);
    return s;
}

void deliver_upstream(const sim::Bytes& packet, sim::PeerRibbon& peer, std::size_t log_length) {
    if (const auto ack = sim::snapshot::decode_ack(sim::ByteView(packet))) {
        if (ack->round == round_number) {
            peer.acknowledge(ack->acked, log_length);
        }
    } else if (const auto resend = sim::snapshot::decode_resend(sim::ByteView(packet))) {
        if (resend->round == round_number) {
            peer.request_resend(resend->first, resend->last);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<sim::NetSegment> log;
    sim::PeerRibbon peer;
    peer.restart(0);
    sim::RibbonIngress intake;
    intake.reset(round_number);
    std::deque<sim::Bytes> down;
    std::deque<sim::Bytes> up;

    for (std::size_t at = 0; at < size; ++at) {
        const std::uint8_t op = data[at];
        const std::uint8_t arg = at + 1 < size ? data[at + 1] : 0;
        switch (op % 8) {
            case 0:  // the log grows
                for (std::uint32_t i = 0; i < arg % 40u; ++i) {
                    log.push_back(logged(static_cast<std::uint32_t>(log.size() + 1)));
                }
                ++at;
                break;
            case 1:  // a server step
                for (sim::Bytes& packet : peer.take_packets(log, round_number)) {
                    require(packet.size() <= sim::ribbon_net::max_packet_size);
                    down.push_back(std::move(packet));
                }
                break;
            case 2:  // deliver, drop or duplicate the oldest datagram in flight down
                if (!down.empty()) {
                    if (arg % 3 != 1) {
                        require(intake.handle(sim::ByteView(down.front())));
                        for (sim::Bytes& reply : intake.take_replies()) {
                            up.push_back(std::move(reply));
                        }
                    }
                    if (arg % 3 != 2) {
                        down.pop_front();
                    }
                }
                ++at;
                break;
            case 3:  // the newest datagram overtakes the others
                if (down.size() > 1) {
                    down.push_front(std::move(down.back()));
                    down.pop_back();
                }
                break;
            case 4:  // deliver or drop the oldest datagram in flight up
                if (!up.empty()) {
                    if (arg % 2 == 0) {
                        deliver_upstream(up.front(), peer, log.size());
                    }
                    up.pop_front();
                }
                ++at;
                break;
            case 5:  // a repeated Hello
                peer.restart(log.size());
                break;
            case 6:  // a stray or forged Resend or Ack
                if (arg % 2 == 0) {
                    peer.request_resend(arg, static_cast<std::uint32_t>(arg) * 1000u);
                } else {
                    peer.acknowledge(arg, log.size());
                }
                ++at;
                break;
            default:
                break;
        }
        require(intake.segments.size() <= log.size());
        for (std::size_t i = 0; i < intake.segments.size(); ++i) {
            require(intake.segments[i] == log[i]);
        }
    }
    return 0;
}
