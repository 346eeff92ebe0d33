#pragma once
// What every datagram carrier offers the server session and the client's network role: peers
// named by small numbers instead of socket addresses, a non-blocking drain of what arrived, and
// a fire-and-forget send. Reliability lives in the protocol above, never here.

#include <concepts>
#include <cstdint>
#include <span>
#include <vector>

namespace transport {

// A peer number, meaningful only within the transport that issued or bound it.
using PeerId = std::uint64_t;

// One received datagram (possibly empty) and who sent it.
struct Incoming {
    std::vector<std::uint8_t> bytes;
    PeerId peer = 0;

    friend bool operator==(const Incoming&, const Incoming&) = default;
};

// poll(): every datagram waiting, in arrival order. send(peer, bytes): one datagram to that peer;
// an unknown peer or a failed send is silently nothing. Resolved at compile time: the system
// calls the UDP pipe directly.
template <class T>
concept Transport = requires(T& t, PeerId peer, std::span<const std::uint8_t> bytes) {
    { t.poll() } -> std::same_as<std::vector<Incoming>>;
    t.send(peer, bytes);
};

}  // namespace transport
