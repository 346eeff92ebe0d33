/*
 * Turns text into socket addresses, binds a non-blocking datagram socket, and maps the addresses
 * datagrams come from to small peer ids. bind splits and resolves the text, then hands the first
 * socket that binds to the pipe. A poll passes each datagram that fits the buffer through
 * sender_of, which finds the sender in peers_ or admits it as a new entry; send looks up the same
 * table the other way. route, hold and make_room decide who stays in that table, whose size is
 * capped at max_peers.
 */
#include "transport/udp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace transport {

namespace {

constexpr std::string_view unresolved_text = "could not resolve to any addresses";

IoError error_from_errno(int code) {
    return IoError{code, std::strerror(code)};
}

// Copies through memcpy because sockaddr_storage may not be read as another type through a cast
// pointer. Only the first four ip bytes are set for IPv4; the other twelve stay zero, which the
// field-by-field equality of SocketAddr relies on. A family other than AF_INET6 is read as IPv4.
SocketAddr from_native(const sockaddr_storage& native) {
    SocketAddr out;
    if (native.ss_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, &native, sizeof v6);
        out.family = SocketAddr::Family::v6;
        std::memcpy(out.ip.data(), &v6.sin6_addr, 16);
        out.port = ntohs(v6.sin6_port);
        out.flowinfo = ntohl(v6.sin6_flowinfo);
        out.scope_id = v6.sin6_scope_id;
    } else {
        sockaddr_in v4{};
        std::memcpy(&v4, &native, sizeof v4);
        std::memcpy(out.ip.data(), &v4.sin_addr, 4);
        out.port = ntohs(v4.sin_port);
    }
    return out;
}

// The native form of an address and the length the socket calls want with it.
std::pair<sockaddr_storage, socklen_t> to_native(const SocketAddr& address) {
    sockaddr_storage native{};
    if (address.family == SocketAddr::Family::v6) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        std::memcpy(&v6.sin6_addr, address.ip.data(), 16);
        v6.sin6_port = htons(address.port);
        v6.sin6_flowinfo = htonl(address.flowinfo);
        v6.sin6_scope_id = address.scope_id;
        std::memcpy(&native, &v6, sizeof v6);
        return {native, static_cast<socklen_t>(sizeof v6)};
    }
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    std::memcpy(&v4.sin_addr, address.ip.data(), 4);
    v4.sin_port = htons(address.port);
    std::memcpy(&native, &v4, sizeof v4);
    return {native, static_cast<socklen_t>(sizeof v4)};
}

// The port must be the whole text: 80x stops from_chars at the x, 70000 is out of range for 16
// bits, and both are refused. Zero passes, and in bind it lets the system choose a port.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return port;
}

struct HostPort {
    std::string host;
    std::uint16_t port = 0;
    bool bracketed = false;
};

// Splits "host:port" at the last colon, or "[v6 address]:port" at its brackets.
std::optional<HostPort> split_host_port(std::string_view text) {
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        // The rest must be a colon and at least one character. For [::1]:0 the bracket is at 4, so
        // the port starts at 6 and the host is the 3 characters from 1.
        if (close == std::string_view::npos || text.substr(close + 1).size() < 2 ||
            text[close + 1] != ':') {
            return std::nullopt;
        }
        const auto port = parse_port(text.substr(close + 2));
        if (!port) {
            return std::nullopt;
        }
        return HostPort{std::string(text.substr(1, close - 1)), *port, true};
    }
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto port = parse_port(text.substr(colon + 1));
    if (!port) {
        return std::nullopt;
    }
    return HostPort{std::string(text.substr(0, colon)), *port, false};
}

// Returns the addresses in the resolver's order without duplicates, or an empty vector when the
// look-up fails. numeric_only adds AI_NUMERICHOST, which keeps getaddrinfo from asking a name
// service.
std::vector<SocketAddr> resolve(const HostPort& where, bool numeric_only) {
    addrinfo hints{};
    hints.ai_family = where.bracketed ? AF_INET6 : AF_UNSPEC;
    // Without a socket type getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV | (numeric_only ? AI_NUMERICHOST : 0);
    const std::string port = std::to_string(where.port);
    addrinfo* found = nullptr;
    std::vector<SocketAddr> out;
    if (getaddrinfo(where.host.c_str(), port.c_str(), &hints, &found) != 0) {
        return out;
    }
    for (const addrinfo* it = found; it != nullptr; it = it->ai_next) {
        if (it->ai_family != AF_INET && it->ai_family != AF_INET6) {
            continue;
        }
        sockaddr_storage native{};
        std::memcpy(&native, it->ai_addr, std::min<std::size_t>(it->ai_addrlen, sizeof native));
        const SocketAddr address = from_native(native);
        if (std::find(out.begin(), out.end(), address) == out.end()) {
            out.push_back(address);
        }
    }
    freeaddrinfo(found);
    return out;
}

}  // namespace

namespace udp {

bool admit_any(std::span<const std::uint8_t>) {
    return true;
}
bool admit_none(std::span<const std::uint8_t>) {
    return false;
}

std::optional<SocketAddr> parse_numeric(std::string_view text) {
    const auto where = split_host_port(text);
    if (!where || where->host.empty()) {
        return std::nullopt;
    }
    // An IPv6 address must come in brackets, or its colons would be taken for the port's.
    if (!where->bracketed && where->host.find(':') != std::string::npos) {
        return std::nullopt;
    }
    const auto found = resolve(*where, true);
    if (found.empty()) {
        return std::nullopt;
    }
    return found.front();
}

std::string to_string(const SocketAddr& address) {
    char text[INET6_ADDRSTRLEN] = {};
    const bool v6 = address.family == SocketAddr::Family::v6;
    inet_ntop(v6 ? AF_INET6 : AF_INET, address.ip.data(), text, sizeof text);
    // Appended piece by piece: g++ 12 at -O3 takes a chain of operator+ on std::string for an
    // overlapping copy (a false -Wrestrict).
    std::string out;
    if (v6) {
        out += '[';
    }
    out += text;
    out += v6 ? "]:" : ":";
    out += std::to_string(address.port);
    return out;
}

ReceiveFault classify_receive_error(int error_number) {
    // Tested outside the switch because the two constants are equal on some platforms, and equal
    // case labels do not compile.
    if (error_number == EAGAIN || error_number == EWOULDBLOCK) {
        return ReceiveFault::drained;
    }
    switch (error_number) {
        // Errors that belong to one datagram or to an earlier send (an ICMP answer), not to
        // the socket: the next datagram may be fine.
        case EINTR:
        case EMSGSIZE:
        case ECONNREFUSED:
        case ECONNRESET:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ENETDOWN:
        case ETIMEDOUT:
        case EPROTO:
        case ENOBUFS:
        case ENOMEM:
            return ReceiveFault::skip;
        default:
            return ReceiveFault::stop;
    }
}

namespace detail {

Socket& Socket::operator=(Socket&& other) noexcept {
    // Moving onto itself would otherwise close the descriptor and then keep its dead number.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

Socket::~Socket() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Leaves -1 behind so the destructor closes nothing; the caller takes over closing the descriptor.
int Socket::release() {
    return std::exchange(fd_, -1);
}

}  // namespace detail

}  // namespace udp

// Tries the candidates in order. Text that does not split gives EINVAL, a look-up without result
// gives code 0, and when no candidate binds, the error of the last one is returned.
std::variant<UdpPipe, IoError> UdpPipe::bind(std::string_view address, AdmitFn admit) {
    const auto where = split_host_port(address);
    if (!where) {
        return IoError{EINVAL, "invalid socket address"};
    }
    const auto candidates = resolve(*where, false);
    if (candidates.empty()) {
        return IoError{0, std::string(unresolved_text)};
    }
    IoError last_error;
    for (const SocketAddr& candidate : candidates) {
        const int family = candidate.family == SocketAddr::Family::v6 ? AF_INET6 : AF_INET;
        // Owned per iteration, so each continue and the error return below close it; only a bound
        // one is moved into the pipe.
        udp::detail::Socket socket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (socket.fd() < 0) {
            last_error = error_from_errno(errno);
            continue;
        }
        const auto [native, length] = to_native(candidate);
        if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&native), length) != 0) {
            last_error = error_from_errno(errno);
            continue;
        }
        // poll_at_most reads until the socket reports it is empty; on a blocking socket that last
        // read would hang the owner's loop.
        const int flags = ::fcntl(socket.fd(), F_GETFL, 0);
        if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
            return error_from_errno(errno);
        }
        return UdpPipe(std::move(socket), admit);
    }
    return last_error;
}

std::variant<SocketAddr, IoError> UdpPipe::local_addr() const {
    sockaddr_storage native{};
    socklen_t length = sizeof native;
    if (::getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&native), &length) != 0) {
        return error_from_errno(errno);
    }
    return from_native(native);
}

std::vector<Incoming> UdpPipe::poll() {
    return poll_at_most(max_datagrams_per_poll);
}

std::vector<Incoming> UdpPipe::poll_at_most(std::size_t limit) {
    std::vector<Incoming> received;
    std::array<std::uint8_t, receive_buffer_size> buffer{};
    // Skippable errors should come one per lost datagram; a socket that keeps failing this
    // often is treated as unusable for this poll rather than spun on.
    constexpr int max_skips_in_a_row = 64;
    int skips_in_a_row = 0;
    std::size_t taken = 0;
    for (;;) {
        // taken counts dropped and refused datagrams too, so a flood of junk uses up the limit and
        // the result may be shorter than limit. The check comes before the receive, so no datagram
        // is taken and then lost.
        if (taken == limit) {
            if (datagram_waiting()) {
                ++polls_left_waiting_;
            }
            break;
        }
        sockaddr_storage native{};
        socklen_t length = sizeof native;
        // MSG_TRUNC makes the call report the datagram's real size, so one too long for the
        // buffer is recognised and dropped instead of delivered cut short.
        const ssize_t size = ::recvfrom(socket_.fd(), buffer.data(), buffer.size(), MSG_TRUNC,
                                        reinterpret_cast<sockaddr*>(&native), &length);
        if (size < 0) {
            const auto fault = udp::classify_receive_error(errno);
            // The count rises only for skippable faults: 63 in a row go on, the 64th ends the
            // poll, and any received datagram resets it.
            if (fault == udp::ReceiveFault::skip && ++skips_in_a_row < max_skips_in_a_row) {
                continue;
            }
            break;
        }
        skips_in_a_row = 0;
        ++taken;
        const auto bytes_received = static_cast<std::size_t>(size);
        // Dropped before sender_of, so an oversized datagram neither registers its sender nor
        // refreshes last_heard.
        if (bytes_received > buffer.size()) {
            continue;
        }
        const std::span<const std::uint8_t> bytes(buffer.data(), bytes_received);
        if (const auto peer = sender_of(from_native(native), bytes)) {
            received.push_back(Incoming{{bytes.begin(), bytes.end()}, *peer});
        }
    }
    return received;
}

void UdpPipe::send(PeerId peer, std::span<const std::uint8_t> bytes) {
    const auto found = std::find_if(peers_.begin(), peers_.end(),
                                    [peer](const Peer& entry) { return entry.id == peer; });
    if (found == peers_.end()) {
        return;
    }
    const auto [native, length] = to_native(found->address);
    // Fire and forget: a lost datagram and a failed send look the same to the protocol.
    (void)::sendto(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&native), length);
}

bool UdpPipe::datagram_waiting() const {
    std::uint8_t probe = 0;
    // One byte is enough, as MSG_PEEK leaves the datagram queued. The test is >= 0 because an
    // empty datagram gives 0 and still counts as waiting.
    return ::recv(socket_.fd(), &probe, sizeof probe, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC) >= 0;
}

void UdpPipe::hold(std::span<const PeerId> peers) {
    held_.assign(peers.begin(), peers.end());
    std::sort(held_.begin(), held_.end());
}

bool UdpPipe::is_held(PeerId peer) const {
    return std::binary_search(held_.begin(), held_.end(), peer);
}

void UdpPipe::route(PeerId peer, const SocketAddr& address) {
    if (Peer* known = find_address(address)) {
        known->id = peer;
    } else {
        // The owner's own route wins over its held list: it names the peer it talks to.
        if (!make_room()) {
            // make_room failed, so the table is full and not empty; the front entry is the one
            // added longest ago.
            peers_.erase(peers_.begin());
        }
        // Starts at the current count, so a fresh route ranks as just heard instead of as the
        // quietest entry.
        peers_.push_back(Peer{peer, address, heard_clock_});
    }
    // Keep ids unique: a second entry that held this id loses it to the routed address.
    std::erase_if(
        peers_, [&](const Peer& entry) { return entry.id == peer && !(entry.address == address); });
    // Raised only: after routing 9 the next stranger gets 10, while routing a low id leaves the
    // counter alone.
    if (peer >= next_id_) {
        next_id_ = peer + 1;
    }
}

std::optional<SocketAddr> UdpPipe::address_of(PeerId peer) const {
    const auto found = std::find_if(peers_.begin(), peers_.end(),
                                    [peer](const Peer& entry) { return entry.id == peer; });
    if (found == peers_.end()) {
        return std::nullopt;
    }
    return found->address;
}

// The pointer into peers_ is good only until an entry is added or erased, so callers use it at
// once.
UdpPipe::Peer* UdpPipe::find_address(const SocketAddr& address) {
    const auto found = std::find_if(peers_.begin(), peers_.end(),
                                    [&](const Peer& entry) { return entry.address == address; });
    return found == peers_.end() ? nullptr : &*found;
}

bool UdpPipe::make_room() {
    if (peers_.size() < max_peers) {
        return true;
    }
    // The first of equals goes: among peers quiet equally long, the oldest.
    auto gone = peers_.end();
    for (auto it = peers_.begin(); it != peers_.end(); ++it) {
        // The end test comes first, so the comparison never dereferences end. With unheld
        // last_heard values 5, 3, 3 the strict less-than picks the second entry.
        if (!is_held(it->id) && (gone == peers_.end() || it->last_heard < gone->last_heard)) {
            gone = it;
        }
    }
    if (gone == peers_.end()) {
        return false;
    }
    peers_.erase(gone);
    return true;
}

std::optional<PeerId> UdpPipe::sender_of(const SocketAddr& address,
                                         std::span<const std::uint8_t> bytes) {
    // Counts refused strangers too; gaps do no harm, since only the order of last_heard matters.
    ++heard_clock_;
    if (Peer* known = find_address(address)) {
        known->last_heard = heard_clock_;
        return known->id;
    }
    // The order matters: admission runs before make_room, so a refused datagram cannot cost a
    // known peer its entry. A null admit_ admits nobody.
    if (admit_ == nullptr || !admit_(bytes) || !make_room()) {
        return std::nullopt;
    }
    const PeerId id = next_id_++;
    peers_.push_back(Peer{id, address, heard_clock_});
    return id;
}

}  // namespace transport
