#pragma once
// The real-time drivers of a Session. `run_until` is the dedicated server's loop: a UDP
// socket and the session. `serve_pipe` adds a local host player reached through two
// in-process channels; it is the body of a hosting client's thread "zarvo-host". Both answer
// every datagram in the pass it arrives, step the session every 16 ms on a monotonic clock
// and send what the step produced, sleeping 1 ms a pass.
//
// The loops are templates over their transport and clock, so that tests drive the real
// session and replication over an in-memory network with a virtual clock.

#include <chrono>
#include <concepts>
#include <exception>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "server/channel.hpp"
#include "server/session.hpp"
#include "transport/udp.hpp"

namespace server {

// A message from the hosting client to its host thread.
struct ClientToServer {
    struct Input {
        sim::TickInput input;  // for the next step; no tick travels with it
    };
    struct Packet {
        sim::Bytes bytes;  // an encoded TeamChoice, Ack or Resend
    };
    std::variant<Input, Packet> message;
};

// A message from the host thread to the hosting client.
struct ServerToHost {
    struct Snap {
        sim::Snapshot snapshot;
    };
    struct Packet {
        sim::Bytes bytes;  // a RoundSeat or a ribbon packet for the host player
    };
    // The host thread stopped on an error; nothing follows.
    struct Failed {
        std::string reason;
    };
    std::variant<Snap, Packet, Failed> message;
};

using Nanos = std::chrono::nanoseconds;

// A monotonic clock a loop paces itself by.
template <class C>
concept LoopClock = requires(C& c, Nanos d) {
    { c.now() } -> std::same_as<Nanos>;
    c.sleep(d);
};

struct SteadyClock {
    [[nodiscard]] Nanos now() const {
        return std::chrono::duration_cast<Nanos>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
    void sleep(Nanos d) const { std::this_thread::sleep_for(d); }
};

namespace loops {

inline constexpr Nanos step_period{16'000'000};
inline constexpr Nanos pass_sleep{1'000'000};
// The most the step clock may lag behind: after a longer stall (a debugger, a suspended
// machine) the steps it missed are dropped and the clock starts afresh, instead of the loop
// stepping pass after pass for as long as the stall lasted.
inline constexpr Nanos max_catch_up = 16 * step_period;

// The step time after a step that was due at `due`, seen at `now`: one period later, unless
// that still lags `now` by more than `max_catch_up`; then one period from now.
[[nodiscard]] constexpr Nanos next_step_time(Nanos due, Nanos now) {
    const Nanos next = due + step_period;
    return now - next > max_catch_up ? now + step_period : next;
}

// What a step left for the local host player, in the order it must reach it.
struct HostDelivery {
    std::vector<ServerToHost> messages;
};

template <transport::Transport T>
void answer_datagrams(T& pipe, Session& session) {
    for (const transport::Incoming& in : pipe.poll()) {
        if (auto reply = session.handle(in.peer, in.bytes)) {
            pipe.send(in.peer, *reply);
        }
    }
    // A transport that drops peers to make room must never drop the session's players.
    if constexpr (requires(std::span<const transport::PeerId> peers) { pipe.hold(peers); }) {
        pipe.hold(session.held_peers());
    }
}

// One step and everything it sends to remotes; the local host player's share is returned,
// snapshot first, then its RoundSeat, then its ribbon packets.
template <transport::Transport T>
HostDelivery step_and_send(T& pipe, Session& session) {
    session.step();
    HostDelivery host;
    const sim::Snapshot snap = session.snapshot();
    const sim::Bytes bytes = snap.to_bytes();
    for (const transport::PeerId peer : session.active_peers()) {
        pipe.send(peer, bytes);
    }
    // The messages are built in place: moving a whole ServerToHost into the vector makes g++ 12
    // with ThreadSanitizer take the variant's other alternative for uninitialised (a false
    // -Wmaybe-uninitialized).
    if (session.host_present()) {
        host.messages.emplace_back().message.emplace<ServerToHost::Snap>(snap);
    }
    for (const Outgoing& out : session.take_outbox()) {
        pipe.send(out.peer, out.bytes);
    }
    if (auto packet = session.take_host_packet()) {
        host.messages.emplace_back().message.emplace<ServerToHost::Packet>(std::move(*packet));
    }
    for (RibbonPacket& packet : session.ribbon_packets()) {
        if (packet.peer) {
            pipe.send(*packet.peer, packet.bytes);
        } else {
            host.messages.emplace_back().message.emplace<ServerToHost::Packet>(
                std::move(packet.bytes));
        }
    }
    return host;
}

// The dedicated server's loop over a transport it is given, until `deadline` has passed on
// the clock.
template <transport::Transport T, LoopClock C>
void serve_until(T& pipe, Session& session, C& clock, Nanos deadline) {
    session.mark_started();
    const Nanos start = clock.now();
    Nanos next_step = start;
    while (clock.now() - start < deadline) {
        answer_datagrams(pipe, session);
        if (const Nanos now = clock.now(); now >= next_step) {
            (void)step_and_send(pipe, session);
            next_step = next_step_time(next_step, now);
        }
        clock.sleep(pass_sleep);
    }
}

enum class Drain { go_on, client_gone };

inline Drain drain_client(channel::Receiver<ClientToServer>& from_client, Session& session) {
    ClientToServer message;
    for (;;) {
        const channel::TryRecv status = from_client.try_recv(message);
        if (status != channel::TryRecv::message) {
            return status == channel::TryRecv::disconnected ? Drain::client_gone : Drain::go_on;
        }
        if (const auto* input = std::get_if<ClientToServer::Input>(&message.message)) {
            session.set_host_input(input->input);
        } else {
            session.handle_host_packet(std::get<ClientToServer::Packet>(message.message).bytes);
        }
    }
}

// The host thread's loop over a transport it is given, until the client's side of either
// channel is gone or a stop is asked for.
template <transport::Transport T, LoopClock C>
void serve_host_loop(T& pipe, Session& session, C& clock,
                     channel::Receiver<ClientToServer>& from_client,
                     channel::Sender<ServerToHost>& to_client, std::stop_token stop = {}) {
    session.mark_started();
    Nanos next_step = clock.now();
    while (!stop.stop_requested()) {
        answer_datagrams(pipe, session);
        if (drain_client(from_client, session) == Drain::client_gone) {
            return;
        }
        if (const Nanos now = clock.now(); now >= next_step) {
            HostDelivery host = step_and_send(pipe, session);
            for (ServerToHost& message : host.messages) {
                if (!to_client.send(std::move(message))) {
                    return;
                }
            }
            next_step = next_step_time(next_step, now);
        }
        clock.sleep(pass_sleep);
    }
}

// Runs `body` and turns an exception out of it into a `ServerToHost::Failed` message, so that
// the host thread ends in order and the client hears why.
template <class Body>
void reporting_failure(channel::Sender<ServerToHost>& to_client, Body&& body) {
    try {
        body();
    } catch (const std::exception& error) {
        (void)to_client.send({ServerToHost::Failed{error.what()}});
    } catch (...) {
        (void)to_client.send({ServerToHost::Failed{"unknown error"}});
    }
}

// Binds `address`, then serves a session of `config` until `deadline` has passed (the
// dedicated server passes the largest duration). The bind error, if binding fails.
[[nodiscard]] std::optional<transport::IoError> run_until(std::string_view address,
                                                          const sim::HostedConfig& config,
                                                          Nanos deadline);

// The host thread's body: a session with the local host player seated, served over the
// pipe until the client drops its side of a channel or `stop` is asked for. An error ends it
// with a `ServerToHost::Failed` message. The socket closes on return.
void serve_pipe(transport::UdpPipe pipe, const sim::HostedConfig& config, std::uint8_t color,
                std::string name, channel::Receiver<ClientToServer> from_client,
                channel::Sender<ServerToHost> to_client, std::stop_token stop = {});

// Starts the thread "zarvo-host" running `serve_pipe`; its owner keeps it, and dropping it
// asks the loop to stop and waits for it. None when no thread could be started; the channel
// ends and the pipe are then dropped.
[[nodiscard]] std::optional<std::jthread> host_on(transport::UdpPipe pipe,
                                                  const sim::HostedConfig& config,
                                                  std::uint8_t color, std::string name,
                                                  channel::Receiver<ClientToServer> from_client,
                                                  channel::Sender<ServerToHost> to_client);

}  // namespace loops

}  // namespace server
