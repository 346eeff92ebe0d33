// A joined client's network work in one frame of a twelve-rider round on the huge arena, every
// rider remote: polling the UDP pipe (a snapshot, ribbon packets, the Acks back) and applying
// the snapshot (reconciled with the frame's predicted tick). The server runs in this process
// over 127.0.0.1, one 16 ms step per frame; its step, the prediction and the wait for the
// datagrams are outside the measurement. The counter gives the bytes per second the client
// receives at that step rate. Argument 0 measures the poll alone (the snapshot is applied
// untimed), 1 the poll and the application.

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "client/net.hpp"
#include "server/loops.hpp"

namespace {

// Counts what the server sends; its one remote is the measured client.
struct Counted {
    transport::UdpPipe& inner;
    std::size_t bytes = 0;
    [[nodiscard]] std::vector<transport::Incoming> poll() { return inner.poll(); }
    void send(transport::PeerId peer, std::span<const std::uint8_t> data) {
        bytes += data.size();
        inner.send(peer, data);
    }
};

void settle() {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
}

void JoinedClientNetworkFrameTwelveRemoteRiders(benchmark::State& state) {
    transport::UdpPipe server_pipe = std::get<transport::UdpPipe>(
        transport::UdpPipe::bind("127.0.0.1:0", [](std::span<const std::uint8_t> bytes) {
            return sim::snapshot::is_client_message(bytes);
        }));
    Counted server{server_pipe};
    server::Session session({21, 12, 0, 4});
    session.mark_started();  // the client joins a running round: it watches all twelve

    transport::UdpPipe pipe = std::get<transport::UdpPipe>(
        transport::UdpPipe::bind("127.0.0.1:0", transport::udp::admit_none));
    pipe.route(client::net::server_peer, std::get<transport::SocketAddr>(server_pipe.local_addr()));
    std::optional<sim::Welcome> welcome;
    for (int attempt = 0; attempt < 500 && !welcome; ++attempt) {
        pipe.send(client::net::server_peer, sim::snapshot::encode_hello(0xFF, "Bench"));
        settle();
        server::loops::answer_datagrams(server, session);
        settle();
        for (const transport::Incoming& in : pipe.poll()) {
            if (auto w = sim::snapshot::decode_welcome(in.bytes)) {
                welcome = std::move(w);
            }
        }
    }
    if (!welcome) {
        state.SkipWithError("no Welcome over 127.0.0.1");
        return;
    }
    auto started = client::net::joined_from_welcome(std::move(pipe), *welcome);
    auto& [sim, play] = std::get<client::net::Started>(started);

    // One frame: the server's step, the client's predicted tick, then the measured network work.
    std::size_t snapshots = 0;
    const bool apply_timed = state.range(0) == 1;
    const auto frame = [&, &sim = sim, &play = play](bool measured) {
        if (measured) {
            state.PauseTiming();
        }
        server::loops::answer_datagrams(server, session);
        (void)server::loops::step_and_send(server, session);
        const std::vector<sim::TickInput> inputs(sim.bikes.size());
        play.remember(sim.tick, inputs);
        sim.step(inputs);
        settle();
        if (measured) {
            state.ResumeTiming();
        }
        const auto snap = play.poll_snapshot();
        if (measured && !apply_timed) {
            state.PauseTiming();
        }
        if (snap) {
            snapshots += client::net::apply_snapshot(sim, play, *snap) ? 1 : 0;
        }
        if (measured && !apply_timed) {
            state.ResumeTiming();
        }
    };
    // Past the countdown, with the join held and walls being laid.
    for (int i = 0; i < 400; ++i) {
        frame(false);
    }
    const std::size_t bytes_before = server.bytes;
    std::int64_t frames = 0;
    for (auto _ : state) {
        frame(true);
        ++frames;
    }
    const double seconds = static_cast<double>(frames) * 0.016;
    state.counters["bytes_per_s"] = static_cast<double>(server.bytes - bytes_before) / seconds;
    state.counters["snapshots"] = static_cast<double>(snapshots);
    state.counters["segments"] = static_cast<double>(play.ribbon.segments.size());
    state.counters["riders"] = static_cast<double>(sim.bikes.size());
}
BENCHMARK(JoinedClientNetworkFrameTwelveRemoteRiders)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(600);

}  // namespace
