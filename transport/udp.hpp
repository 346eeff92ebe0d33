#pragma once
// The UDP pipe: one non-blocking datagram socket and a table that names each sender by a
// PeerId. Strangers are admitted to the table only when their first datagram passes the
// owner's admission test, and the table is bounded and never drops the peers its owner holds,
// so junk from the internet can neither grow it without end nor push out the players.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "transport/transport.hpp"

namespace transport {

// An IPv4 or IPv6 socket address. Two addresses name the same peer only when every field is
// equal (port, flow information and scope included).
struct SocketAddr {
    enum class Family : std::uint8_t { v4, v6 };

    Family family = Family::v4;
    std::array<std::uint8_t, 16> ip{};  // network byte order; IPv4 uses the first four bytes
    std::uint16_t port = 0;
    std::uint32_t flowinfo = 0;  // IPv6 only
    std::uint32_t scope_id = 0;  // IPv6 only

    friend bool operator==(const SocketAddr&, const SocketAddr&) = default;
};

// A failed socket operation: the platform's error number (0 when none applies) and its text.
struct IoError {
    int code = 0;
    std::string message;
};

// Whether a datagram from an address the pipe does not know yet may enter the peer table.
// It sees only the bytes; a datagram it refuses is dropped and its sender stays unknown.
using AdmitFn = bool (*)(std::span<const std::uint8_t> bytes);

namespace udp {

[[nodiscard]] bool admit_any(std::span<const std::uint8_t> bytes);
// For a pipe that talks only to peers its owner routes explicitly (a joined client).
[[nodiscard]] bool admit_none(std::span<const std::uint8_t> bytes);

// Reads a numeric address with a port: "127.0.0.1:27500" or "[::1]:27500". No name look-up.
[[nodiscard]] std::optional<SocketAddr> parse_numeric(std::string_view text);
// "127.0.0.1:27500" or "[::1]:27500".
[[nodiscard]] std::string to_string(const SocketAddr& address);

// What one failed receive means for the drain of the socket.
enum class ReceiveFault : std::uint8_t {
    drained,  // nothing more is waiting: the usual end of a poll
    skip,     // this datagram is lost (refused, oversized, interrupted): go on with the next
    stop,     // the socket itself is unusable: end the poll
};
[[nodiscard]] ReceiveFault classify_receive_error(int error_number);

namespace detail {
// Owns one socket descriptor; closes it when dropped. Moved-from holds none.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] int release();

  private:
    int fd_ = -1;
};
}  // namespace detail

}  // namespace udp

class UdpPipe {
  public:
    // The table holds one entry per player in practice; this bounds what strangers can cost.
    static constexpr std::size_t max_peers = 256;
    // Every protocol message is shorter; a longer datagram is dropped whole, never cut short.
    static constexpr std::size_t receive_buffer_size = 2048;
    // The most datagrams one poll takes, so that a flood cannot keep its owner's loop from
    // stepping; the rest wait in the socket for the next poll.
    static constexpr std::size_t max_datagrams_per_poll = 1024;

    // Binds the first address the text resolves to that accepts a bind ("0.0.0.0:27500",
    // "[::1]:0", "localhost:0") and switches the socket to non-blocking mode.
    [[nodiscard]] static std::variant<UdpPipe, IoError> bind(std::string_view address,
                                                             AdmitFn admit);

    [[nodiscard]] std::variant<SocketAddr, IoError> local_addr() const;

    // Takes the datagrams waiting, in arrival order, at most `max_datagrams_per_poll`. Known
    // senders keep their PeerId; an admitted stranger gets the next id. Receive errors are
    // dropped.
    [[nodiscard]] std::vector<Incoming> poll();
    // The same, taking at most `limit` datagrams.
    [[nodiscard]] std::vector<Incoming> poll_at_most(std::size_t limit);
    // Sends one datagram to a known peer; an unknown peer or a send error is silently nothing.
    void send(PeerId peer, std::span<const std::uint8_t> bytes);
    // Binds a PeerId to an address: relabels the entry that has this address, else adds one.
    // Later strangers are never given this id or one below it.
    void route(PeerId peer, const SocketAddr& address);

    // The peers the owner holds (its players): a full table never drops them for a stranger;
    // when every entry is held, the stranger is not admitted. Replaces the earlier list.
    void hold(std::span<const PeerId> peers);

    [[nodiscard]] std::optional<SocketAddr> address_of(PeerId peer) const;
    [[nodiscard]] std::size_t peer_count() const { return peers_.size(); }
    // Polls that stopped at the cap with a datagram still waiting.
    [[nodiscard]] std::uint64_t polls_left_waiting() const { return polls_left_waiting_; }

  private:
    struct Peer {
        PeerId id = 0;
        SocketAddr address;
        std::uint64_t last_heard = 0;  // value of heard_clock_ when this peer last spoke
    };

    UdpPipe(udp::detail::Socket socket, AdmitFn admit)
        : socket_(std::move(socket)), admit_(admit) {}
    Peer* find_address(const SocketAddr& address);
    // Makes room for one more entry by dropping the unheld one that has been quiet the
    // longest. False when the table is full of held peers.
    [[nodiscard]] bool make_room();
    [[nodiscard]] bool is_held(PeerId peer) const;
    // Whether another datagram waits in the socket, leaving it there.
    [[nodiscard]] bool datagram_waiting() const;
    // The PeerId of a datagram's sender, registering it when it is new and admitted.
    std::optional<PeerId> sender_of(const SocketAddr& address, std::span<const std::uint8_t> bytes);

    std::vector<Peer> peers_;  // in the order added; ids and addresses unique
    udp::detail::Socket socket_;
    PeerId next_id_ = 1;
    // A count of datagrams heard, not a clock: idleness only needs an order, and the pipe
    // reads no time.
    std::uint64_t heard_clock_ = 0;
    AdmitFn admit_ = nullptr;
    std::vector<PeerId> held_;  // sorted
    std::uint64_t polls_left_waiting_ = 0;
};

static_assert(Transport<UdpPipe>);

}  // namespace transport
