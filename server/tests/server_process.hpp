#pragma once
// The real zarvo-server, started by a process test on a port of the test's own: it serves for
// 1.5 s under `timeout`, its two streams merged into the pipe the test reads.

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <variant>

#include "sim/snapshot.hpp"
#include "transport/udp.hpp"

namespace server::testproc {

// A UDP port that the system had free a moment ago: the one it gave a socket bound to port 0,
// closed again for the test's server to take. Two test runs on one machine, or a server already
// serving on 27500, never meet on it; another socket may take it in the moment before the
// server does, which serve_on_a_free_port answers with another port. 0 when no socket could be
// bound.
inline std::uint16_t free_port() {
    const auto probe = transport::UdpPipe::bind("0.0.0.0:0", transport::udp::admit_none);
    if (!std::holds_alternative<transport::UdpPipe>(probe)) {
        return 0;
    }
    const auto address = std::get<transport::UdpPipe>(probe).local_addr();
    return std::holds_alternative<transport::SocketAddr>(address)
               ? std::get<transport::SocketAddr>(address).port
               : std::uint16_t{0};
}

// `pipe` is for pclose, which gives the exit status (124 when the time limit ended it);
// `listening` is the first line the server printed, empty when it printed none.
struct ServingServer {
    std::FILE* pipe = nullptr;
    std::string listening;
};

// Starts "zarvo-server --port PORT ARGS" and reads the line that says where it listens.
inline ServingServer serve_for_a_while(const std::string& port, const std::string& args) {
    ServingServer server;
    server.pipe = popen(
        ("timeout 1.5 " + std::string(ZARVO_SERVER_PATH) + " --port " + port + " " + args + " 2>&1")
            .c_str(),
        "r");
    if (server.pipe != nullptr) {
        std::array<char, 256> line{};
        if (std::fgets(line.data(), line.size(), server.pipe) != nullptr) {
            server.listening = line.data();
        }
    }
    return server;
}

// Whether a server answers a hello on 127.0.0.1:`port` with a Welcome within a second. The
// hello seats a watcher, which a test's server takes like any joining player.
inline bool answers_hello(std::uint16_t port) {
    auto bound = transport::UdpPipe::bind("127.0.0.1:0", transport::udp::admit_none);
    const auto server = transport::udp::parse_numeric("127.0.0.1:" + std::to_string(port));
    if (!std::holds_alternative<transport::UdpPipe>(bound) || !server) {
        return false;
    }
    auto& pipe = std::get<transport::UdpPipe>(bound);
    pipe.route(1, *server);
    const sim::Bytes hello = sim::snapshot::encode_hello(0xFF, "probe");
    for (int attempt = 0; attempt < 100; ++attempt) {
        pipe.send(1, hello);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const transport::Incoming& in : pipe.poll()) {
            if (sim::snapshot::decode_welcome(in.bytes)) {
                return true;
            }
        }
    }
    return false;
}

// Starts "zarvo-server --port P ARGS" on a free port P (set in `port`) and keeps it once
// `serving(P)` says it serves there; a server that lost its port in the moment after free_port
// has stopped, and the next of three tries takes another one.
template <class Serving>
ServingServer serve_on_a_free_port(const std::string& args, std::uint16_t& port, Serving serving) {
    ServingServer server;
    for (int attempt = 0; attempt < 3; ++attempt) {
        port = free_port();
        server = serve_for_a_while(std::to_string(port), args);
        if (server.pipe == nullptr || serving(port)) {
            return server;
        }
        pclose(server.pipe);
        server = {};
    }
    return server;
}

}  // namespace server::testproc
