#include <benchmark/benchmark.h>

#include "sim/ribbon_net.hpp"
#include "sim/snapshot.hpp"

using namespace sim;

namespace {

Snapshot full_match() {
    Snapshot s;
    s.tick = 12345;
    s.round = 3;
    s.teams = 4;
    s.headcounts = {1, 1, 1, 0};
    for (std::uint32_t i = 0; i < 12; ++i) {
        BikeSnap b;
        b.id = i;
        b.name = "Rider number " + std::to_string(i);
        b.position = {1.0f * static_cast<float>(i), 0.5f, -3.0f};
        s.bikes.push_back(b);
    }
    return s;
}

std::vector<NetSegment> segments(std::uint32_t first, std::uint32_t count) {
    std::vector<NetSegment> out;
    for (std::uint32_t id = first; id < first + count; ++id) {
        NetSegment seg;
        seg.id = id;
        seg.start = {static_cast<float>(id), 0.0f, 0.0f};
        seg.end = {static_cast<float>(id) + 0.45f, 0.0f, 0.0f};
        seg.start_up = seg.end_up = {0.0f, 1.0f, 0.0f};
        out.push_back(seg);
    }
    return out;
}

// The server encodes one snapshot per step and sends the same bytes to every peer.
void BM_SnapshotEncode(benchmark::State& state) {
    const Snapshot s = full_match();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.to_bytes());
    }
}
BENCHMARK(BM_SnapshotEncode);

// A client decodes every snapshot it receives, 62.5 a second.
void BM_SnapshotDecode(benchmark::State& state) {
    const Bytes bytes = full_match().to_bytes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Snapshot::from_bytes(ByteView(bytes)));
    }
}
BENCHMARK(BM_SnapshotDecode);

// A steady stream: twelve new segments a step, sent and taken in order.
void BM_RibbonStreamStep(benchmark::State& state) {
    std::vector<NetSegment> log;
    PeerRibbon peer;
    peer.restart(0);
    RibbonIngress intake;
    intake.reset(1);
    for (auto _ : state) {
        const auto more = segments(static_cast<std::uint32_t>(log.size() + 1), 12);
        log.insert(log.end(), more.begin(), more.end());
        for (const Bytes& packet : peer.take_packets(log, 1)) {
            benchmark::DoNotOptimize(intake.handle(ByteView(packet)));
        }
        for (const Bytes& reply : intake.take_replies()) {
            if (const auto ack = snapshot::decode_ack(ByteView(reply))) {
                peer.acknowledge(ack->acked, log.size());
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * 12);
}
BENCHMARK(BM_RibbonStreamStep);

// Joining a round whose log already holds 50,000 segments: every chunk of the join phase,
// sent four a step, assembled by the client.
void BM_RibbonJoin(benchmark::State& state) {
    const auto log = segments(1, 50000);
    for (auto _ : state) {
        PeerRibbon peer;
        peer.restart(log.size());
        RibbonIngress intake;
        intake.reset(1);
        while (!intake.joined) {
            for (const Bytes& packet : peer.take_packets(log, 1)) {
                benchmark::DoNotOptimize(intake.handle(ByteView(packet)));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(log.size()));
}
BENCHMARK(BM_RibbonJoin)->Unit(benchmark::kMillisecond);

}  // namespace
