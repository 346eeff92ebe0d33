/*
 * A one-peer carrier that queues what it sends to itself until poll takes it.
 */
#include "transport/transport.hpp"

#include <iterator>

std::vector<Incoming> Loopback::poll() {
    std::vector<Incoming> out(std::make_move_iterator(queue_.begin()),
                              std::make_move_iterator(queue_.end()));
    // The moved-from elements would otherwise be polled again.
    queue_.clear();
    return out;
}

void Loopback::send(PeerId peer, std::span<const std::uint8_t> bytes) {
    if (peer != self_) {
        return;
    }
    queue_.push_back(Incoming{{bytes.begin(), bytes.end()}, peer});
}
