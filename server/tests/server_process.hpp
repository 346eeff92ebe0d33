#pragma once
// The real zarvo-server, started by a process test on a port of the test's own: it serves for
// 1.5 s under `timeout`, its two streams merged into the pipe the test reads.

#include <array>
#include <cstdio>
#include <string>

namespace server::testproc {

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
