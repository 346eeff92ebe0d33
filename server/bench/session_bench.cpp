// One server with twelve remote clients on the huge arena: the CPU one 16 ms step costs the
// server (answering the clients, stepping the match with its bots, sending snapshots and
// ribbon packets), and the bytes per second it sends each client. Once over an in-memory
// network, once over UDP sockets on 127.0.0.1 with the system calls that costs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "server/loops.hpp"
#include "server/tests/memory_net.hpp"

namespace server {

namespace {

constexpr std::size_t clients = 12;

template <class T>
struct Client {
    T pipe;
    sim::RibbonIngress ribbon;
    std::uint8_t seat = sim::no_seat;
};

// Counts what the server sends on top of a transport.
template <transport::Transport T>
struct Counted {
    T& inner;
    std::size_t bytes = 0;
    [[nodiscard]] std::vector<transport::Incoming> poll() { return inner.poll(); }
    void send(transport::PeerId peer, std::span<const std::uint8_t> data) {
        bytes += data.size();
        inner.send(peer, data);
    }
};

template <class T>
void answer_ribbons_and_send_input(std::vector<Client<T>>& remotes, std::uint64_t tick) {
    for (std::size_t i = 0; i < remotes.size(); ++i) {
        Client<T>& client = remotes[i];
        for (const transport::Incoming& in : client.pipe.poll()) {
            if (client.ribbon.handle(in.bytes)) {
                for (const sim::Bytes& reply : client.ribbon.take_replies()) {
                    client.pipe.send(1, reply);
                }
            }
        }
        const sim::TickInput input{tick % 50 < 25, false,
                                   static_cast<std::int8_t>((tick / 30 + i) % 2 ? 1 : -1)};
        client.pipe.send(1, sim::snapshot::encode_input(tick, client.seat, input));
    }
}

// `settle` lets datagrams in flight arrive (nothing for the in-memory network). `hello_only`
// are senders that say Hello once, mid-round, and nothing else, as forged addresses do.
template <transport::Transport S, class T, class Settle>
void run_twelve_remotes(benchmark::State& state, S& server, std::vector<Client<T>>& remotes,
                        Settle settle, std::vector<T>* hello_only = nullptr) {
    Session session({99, 12, 0, 4});  // twelve seats, huge arena
    for (Client<T>& client : remotes) {
        client.ribbon.reset(1);
        client.pipe.send(1, sim::snapshot::encode_hello(0xFF, "Rider"));
    }
    settle();
    loops::answer_datagrams(server, session);  // not started yet: every client takes a seat
    session.mark_started();
    settle();
    for (Client<T>& client : remotes) {
        for (const transport::Incoming& in : client.pipe.poll()) {
            if (const auto welcome = sim::snapshot::decode_welcome(in.bytes)) {
                client.seat = welcome->seat;
            }
        }
    }
    // Past the countdown, so that the measured steps ride and lay ribbons.
    for (int i = 0; i < 320; ++i) {
        session.step();
    }
    if (hello_only != nullptr) {
        // The players have spoken (inputs, acknowledgements) before the forged Hellos come.
        for (std::uint64_t tick = 0; tick < 4; ++tick) {
            answer_ribbons_and_send_input(remotes, tick);
            settle();
            loops::answer_datagrams(server, session);
            (void)loops::step_and_send(server, session);
            settle();
        }
        for (T& sender : *hello_only) {
            sender.send(1, sim::snapshot::encode_hello(0xFF, "x"));
        }
        settle();
        loops::answer_datagrams(server, session);
        state.counters["remotes"] = static_cast<double>(session.remotes().size());
    }
    Counted<S> counted{server};
    std::uint64_t tick = 0;
    for (auto _ : state) {
        state.PauseTiming();
        settle();
        answer_ribbons_and_send_input(remotes, tick++);
        settle();
        state.ResumeTiming();
        loops::answer_datagrams(counted, session);
        (void)loops::step_and_send(counted, session);
    }
    const double seconds = static_cast<double>(tick) * 0.016;
    state.counters["bytes_per_s_per_client"] =
        static_cast<double>(counted.bytes) / seconds / static_cast<double>(clients);
    state.counters["round"] = static_cast<double>(session.round());
}

void BM_ServerStepTwelveRemotesHuge(benchmark::State& state) {
    auto hub = std::make_shared<testnet::Hub>();
    testnet::Endpoint server(hub, 1);
    std::vector<Client<testnet::Endpoint>> remotes;
    for (std::size_t i = 0; i < clients; ++i) {
        testnet::Endpoint endpoint(hub, static_cast<int>(10 + i));
        endpoint.route(1, 1);
        remotes.push_back({std::move(endpoint), {}, sim::no_seat});
    }
    run_twelve_remotes(state, server, remotes, [] {});
}
BENCHMARK(BM_ServerStepTwelveRemotesHuge)->Unit(benchmark::kMicrosecond)->Iterations(1500);

// The same with 64 addresses that said only Hello: the session keeps 52 of them beside the
// twelve players (its 64 places), sends them their join and 2 s of snapshots, then nothing.
void BM_ServerStepTwelveRemotesAndSixtyFourHelloOnlyHuge(benchmark::State& state) {
    auto hub = std::make_shared<testnet::Hub>();
    testnet::Endpoint server(hub, 1);
    std::vector<Client<testnet::Endpoint>> remotes;
    for (std::size_t i = 0; i < clients; ++i) {
        testnet::Endpoint endpoint(hub, static_cast<int>(10 + i));
        endpoint.route(1, 1);
        remotes.push_back({std::move(endpoint), {}, sim::no_seat});
    }
    std::vector<testnet::Endpoint> forged;
    for (int i = 0; i < 64; ++i) {
        forged.emplace_back(hub, 100 + i);
        forged.back().route(1, 1);
    }
    run_twelve_remotes(
        state, server, remotes, [] {}, &forged);
}
BENCHMARK(BM_ServerStepTwelveRemotesAndSixtyFourHelloOnlyHuge)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1500);

void BM_ServerStepTwelveRemotesHugeUdp(benchmark::State& state) {
    transport::UdpPipe server = std::get<transport::UdpPipe>(transport::UdpPipe::bind(
        "127.0.0.1:0", [](auto bytes) { return sim::snapshot::is_client_message(bytes); }));
    const transport::SocketAddr address = std::get<transport::SocketAddr>(server.local_addr());
    std::vector<Client<transport::UdpPipe>> remotes;
    for (std::size_t i = 0; i < clients; ++i) {
        transport::UdpPipe pipe = std::get<transport::UdpPipe>(
            transport::UdpPipe::bind("127.0.0.1:0", transport::udp::admit_none));
        pipe.route(1, address);
        remotes.push_back({std::move(pipe), {}, sim::no_seat});
    }
    run_twelve_remotes(state, server, remotes,
                       [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
}
BENCHMARK(BM_ServerStepTwelveRemotesHugeUdp)->Unit(benchmark::kMicrosecond)->Iterations(1500);

}  // namespace

}  // namespace server
