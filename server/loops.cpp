/*
 * Runs the session loops on real UDP sockets and the steady clock. The dedicated server runs on
 * the calling thread and returns a bind failure as a value, while the hosting client's loop gets a
 * thread of its own, which takes over the pipe and both channel ends.
 */
#include "server/loops.hpp"

#include <pthread.h>

#include <system_error>

namespace server {

namespace {

// The server admits a stranger to its peer table only for a message a client sends.
bool admit_client(std::span<const std::uint8_t> bytes) {
    return sim::snapshot::is_client_message(bytes);
}

}  // namespace

namespace loops {

std::optional<transport::IoError> run_until(std::string_view address,
                                            const sim::HostedConfig& config, Nanos deadline) {
    auto bound = transport::UdpPipe::bind(address, admit_client);
    if (auto* error = std::get_if<transport::IoError>(&bound)) {
        return std::move(*error);
    }
    // A reference into the variant, which therefore has to outlive the loop.
    transport::UdpPipe& pipe = std::get<transport::UdpPipe>(bound);
    Session session(config);
    SteadyClock clock;
    serve_until(pipe, session, clock, deadline);
    return std::nullopt;
}

void serve_pipe(transport::UdpPipe pipe, const sim::HostedConfig& config, std::uint8_t color,
                std::string name, channel::Receiver<ClientToServer> from_client,
                channel::Sender<ServerToHost> to_client, std::stop_token stop) {
    // The session is built inside the guarded body, so an exception while creating it or seating
    // the player also reaches the client.
    reporting_failure(to_client, [&] {
        Session session(config);
        session.seat_local_human(color, name);
        SteadyClock clock;
        serve_host_loop(pipe, session, clock, from_client, to_client, stop);
    });
}

std::optional<std::jthread> host_on(transport::UdpPipe pipe, const sim::HostedConfig& config,
                                    std::uint8_t color, std::string name,
                                    channel::Receiver<ClientToServer> from_client,
                                    channel::Sender<ServerToHost> to_client) {
    try {
        // The channel ends are move-only, so they are moved into the closure, which is mutable so
        // that they can be moved on. The jthread supplies the stop token itself.
        return std::jthread([pipe = std::move(pipe), config, color, name = std::move(name),
                             from = std::move(from_client),
                             to = std::move(to_client)](std::stop_token stop) mutable {
            pthread_setname_np(pthread_self(), "zarvo-host");
            serve_pipe(std::move(pipe), config, color, std::move(name), std::move(from),
                       std::move(to), std::move(stop));
        });
    } catch (const std::system_error&) {
        // Reached only when starting the thread fails; exceptions from the session are handled on
        // the new thread.
        return std::nullopt;
    }
}

}  // namespace loops

}  // namespace server
