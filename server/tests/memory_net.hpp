#pragma once
// An in-memory datagram network and a virtual clock, so that tests run the real session,
// loops and replication fast and deterministically.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "server/loops.hpp"
#include "transport/transport.hpp"

namespace server {

namespace testnet {

using Address = int;

struct Datagram {
    Address from = 0;
    sim::Bytes bytes;
};

// Every endpoint's queue of arrived datagrams; a send to an unknown address is lost.
struct Hub {
    std::map<Address, std::deque<Datagram>> queues;
    std::size_t delivered = 0;
    std::size_t bytes_delivered = 0;
};

// One socket on the hub. Like the UDP pipe, it names senders by PeerIds issued in order of
// first arrival, and `route` binds an id to an address.
class Endpoint {
  public:
    Endpoint(std::shared_ptr<Hub> hub, Address self) : hub_(std::move(hub)), self_(self) {
        hub_->queues[self_];
    }

    [[nodiscard]] std::vector<transport::Incoming> poll() {
        std::vector<transport::Incoming> out;
        auto& queue = hub_->queues[self_];
        while (!queue.empty()) {
            Datagram datagram = std::move(queue.front());
            queue.pop_front();
            out.push_back({std::move(datagram.bytes), peer_of(datagram.from)});
        }
        return out;
    }

    void send(transport::PeerId peer, std::span<const std::uint8_t> bytes) {
        for (const auto& [address, id] : peers_) {
            if (id == peer) {
                const auto it = hub_->queues.find(address);
                if (it != hub_->queues.end()) {
                    it->second.push_back({self_, sim::Bytes(bytes.begin(), bytes.end())});
                    ++hub_->delivered;
                    hub_->bytes_delivered += bytes.size();
                    bytes_sent_ += bytes.size();
                }
                return;
            }
        }
    }

    void route(transport::PeerId peer, Address address) {
        peers_[address] = peer;
        next_ = std::max(next_, peer + 1);
    }

    [[nodiscard]] Address address() const { return self_; }
    [[nodiscard]] std::size_t bytes_sent() const { return bytes_sent_; }

  private:
    transport::PeerId peer_of(Address from) {
        const auto it = peers_.find(from);
        if (it != peers_.end()) {
            return it->second;
        }
        peers_[from] = next_;
        return next_++;
    }

    std::shared_ptr<Hub> hub_;
    Address self_;
    std::map<Address, transport::PeerId> peers_;
    transport::PeerId next_ = 1;
    std::size_t bytes_sent_ = 0;
};

static_assert(transport::Transport<Endpoint>);

// Time moves only when a loop sleeps; `on_sleep` runs first, as the rest of the world.
struct VirtualClock {
    Nanos time{0};
    std::function<void(Nanos)> on_sleep;

    [[nodiscard]] Nanos now() const { return time; }
    void sleep(Nanos d) {
        if (on_sleep) {
            on_sleep(time);
        }
        time += d;
    }
};

static_assert(LoopClock<VirtualClock>);

}  // namespace testnet

}  // namespace server
