#pragma once
// The real zarvo-server, started by a process test on a port of the test's own: it serves for
// 1.5 s under `timeout`, its two streams merged into the pipe the test reads.

#include <array>
#include <cstdio>
#include <string>
#include <variant>

#include "transport/udp.hpp"

namespace server::testproc {

// A UDP port that the system had free a moment ago: the one it gave a socket bound to port 0,
// closed again for the test's server to take. Two test runs on one machine, or a server already
// serving on 27500, never meet on it. 0 when no socket could be bound.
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

}  // namespace server::testproc
