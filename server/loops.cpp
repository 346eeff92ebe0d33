#include "server/loops.hpp"

#include <pthread.h>

#include <system_error>

namespace {

// The server admits a stranger to its peer table only for a message a client sends.
bool admit_client(std::span<const std::uint8_t> bytes) {
    return snapshot::is_client_message(bytes);
}

}  // namespace

std::optional<IoError> run_until(std::string_view address, const HostedConfig& config,
                                 Nanos deadline) {
    auto bound = UdpPipe::bind(address, admit_client);
    if (auto* error = std::get_if<IoError>(&bound)) {
        return std::move(*error);
    }
    UdpPipe& pipe = std::get<UdpPipe>(bound);
    Session session(config);
    SteadyClock clock;
    loops::serve_until(pipe, session, clock, deadline);
    return std::nullopt;
}

void serve_pipe(UdpPipe pipe, const HostedConfig& config, std::uint8_t color, std::string name,
                channel::Receiver<ClientToServer> from_client,
                channel::Sender<ServerToHost> to_client) {
    Session session(config);
    session.seat_local_human(color, name);
    SteadyClock clock;
    loops::serve_host_loop(pipe, session, clock, from_client, to_client);
}

std::optional<IoError> serve_host(std::string_view address, const HostedConfig& config,
                                  std::uint8_t color, std::string name,
                                  channel::Receiver<ClientToServer> from_client,
                                  channel::Sender<ServerToHost> to_client) {
    auto bound = UdpPipe::bind(address, admit_client);
    if (auto* error = std::get_if<IoError>(&bound)) {
        return std::move(*error);
    }
    serve_pipe(std::move(std::get<UdpPipe>(bound)), config, color, std::move(name),
               std::move(from_client), std::move(to_client));
    return std::nullopt;
}

bool host_on(UdpPipe pipe, const HostedConfig& config, std::uint8_t color, std::string name,
             channel::Receiver<ClientToServer> from_client,
             channel::Sender<ServerToHost> to_client) {
    try {
        std::thread thread([pipe = std::move(pipe), config, color, name = std::move(name),
                            from = std::move(from_client), to = std::move(to_client)]() mutable {
            pthread_setname_np(pthread_self(), "zarvo-host");
            serve_pipe(std::move(pipe), config, color, std::move(name), std::move(from),
                       std::move(to));
        });
        thread.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}
