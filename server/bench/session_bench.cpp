// One server with twelve remote clients on the huge arena: the CPU one 16 ms step costs the
// server (answering the clients, stepping the match with its bots, sending snapshots and
// ribbon packets), and the bytes per second it sends each client.

#include <benchmark/benchmark.h>

#include "server/loops.hpp"
#include "server/tests/memory_net.hpp"

namespace {

constexpr testnet::Address server_address = 1;
constexpr std::size_t clients = 12;

struct Client {
    testnet::Endpoint endpoint;
    RibbonIngress ribbon;
    std::uint8_t seat = no_seat;
};

void BM_ServerStepTwelveRemotesHuge(benchmark::State& state) {
    auto hub = std::make_shared<testnet::Hub>();
    testnet::Endpoint server(hub, server_address);
    Session session({99, 12, 0, 4});  // twelve seats, huge arena
    std::vector<Client> remotes;
    for (std::size_t i = 0; i < clients; ++i) {
        Client client{testnet::Endpoint(hub, static_cast<int>(10 + i)), {}, no_seat};
        client.endpoint.route(1, server_address);
        client.ribbon.reset(1);
        client.endpoint.send(1, snapshot::encode_hello(0xFF, "Rider"));
        remotes.push_back(std::move(client));
    }
    loops::answer_datagrams(server, session);  // not started yet: every client takes a seat
    session.mark_started();
    for (Client& client : remotes) {
        for (const Incoming& in : client.endpoint.poll()) {
            if (const auto welcome = snapshot::decode_welcome(in.bytes)) {
                client.seat = welcome->seat;
            }
        }
    }
    // Skip the countdown, so that the measured steps ride and lay ribbons.
    for (int i = 0; i < 320; ++i) {
        session.step();
    }
    const std::size_t bytes_before = server.bytes_sent();
    std::uint64_t steps = 0;
    std::uint64_t tick = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < remotes.size(); ++i) {
            Client& client = remotes[i];
            for (const Incoming& in : client.endpoint.poll()) {
                if (client.ribbon.handle(in.bytes)) {
                    for (const Bytes& reply : client.ribbon.take_replies()) {
                        client.endpoint.send(1, reply);
                    }
                }
            }
            const TickInput input{tick % 50 < 25, false,
                                  static_cast<std::int8_t>((tick / 30 + i) % 2 ? 1 : -1)};
            client.endpoint.send(1, snapshot::encode_input(tick, client.seat, input));
        }
        ++tick;
        state.ResumeTiming();
        loops::answer_datagrams(server, session);
        (void)loops::step_and_send(server, session);
        ++steps;
    }
    const double seconds = static_cast<double>(steps) * 0.016;
    const auto sent = static_cast<double>(server.bytes_sent() - bytes_before);
    state.counters["bytes_per_s_per_client"] = sent / seconds / static_cast<double>(clients);
    state.counters["round"] = static_cast<double>(session.round());
}
BENCHMARK(BM_ServerStepTwelveRemotesHuge)->Unit(benchmark::kMicrosecond)->Iterations(1500);

}  // namespace
