// A client's match given one snapshot the way the client's network role takes it (decoded,
// checked, of the round it plays), reconciled with an input history, then stepped for 60
// ticks: a snapshot a server or a forger sends must never bring the client's match to a
// crash, a hang or undefined behaviour. Half the runs send raw bytes, half a snapshot of the
// match itself with fuzzed bike fields, so that the decoder's checks do not stop most runs.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/match.hpp"
#include "sim/snapshot.hpp"

namespace {

struct Reader {
    sim::ByteView bytes;
    std::size_t at = 0;

    bool done() const { return at >= bytes.size(); }
    std::uint8_t u8() { return done() ? 0 : bytes[at++]; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
    std::uint32_t u32() { return u16() | (static_cast<std::uint32_t>(u16()) << 16); }
    std::uint64_t u64() { return u32() | (static_cast<std::uint64_t>(u32()) << 32); }
    float f32() {
        const std::uint32_t bits = u32();
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // Mostly a value near the one given (the value itself once the bytes run dry), sometimes
    // any bits at all.
    float near(float value) {
        return u8() >= 224 ? f32()
                           : value + static_cast<float>(static_cast<std::int8_t>(u8())) / 4.0f;
    }
    sim::TickInput input() {
        const std::uint8_t b = u8();
        return sim::TickInput{(b & 1) != 0, (b & 2) != 0, static_cast<std::int8_t>(b >> 2)};
    }
};

sim::Bytes fuzzed_snapshot(Reader& in, const sim::Sim& match, std::uint32_t round) {
    sim::Snapshot snap = sim::Snapshot::from_sim(match, match.teams, {}, {}, round, 1, 1, {});
    snap.tick = in.u8() < 200 ? match.tick + in.u8() : in.u64();
    snap.elimination = in.u8() % 2 == 0;
    for (sim::BikeSnap& bike : snap.bikes) {
        bike.position = {in.near(bike.position.x), in.near(bike.position.y),
                         in.near(bike.position.z)};
        bike.heading = in.near(bike.heading);
        bike.pitch = in.near(bike.pitch);
        bike.speed = in.near(bike.speed);
        bike.lean = in.near(bike.lean);
        bike.vertical_speed = in.near(bike.vertical_speed);
        bike.alive = in.u8() % 4 != 3;
        bike.airborne = in.u8() % 4 == 3;
        bike.death_tick = bike.alive ? 0 : in.u8() < 192 ? snap.tick - in.u8() : in.u64();
        bike.killer = in.u8();
    }
    if (in.u8() % 8 == 7) {
        snap.bikes.resize(in.u8() % 14, snap.bikes.empty() ? sim::BikeSnap{} : snap.bikes[0]);
    }
    return snap.to_bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{sim::ByteView(data, size)};
    constexpr std::uint8_t team_counts[] = {0, 2, 3, 4};
    const std::size_t seats = 1 + in.u8() % 12;
    sim::Sim match = sim::Sim::hosted(
        {in.u32(), static_cast<std::uint32_t>(seats), team_counts[in.u8() % 4], 1});
    match.go_tick = in.u8() % 2 == 0 ? 0 : 300;
    const std::uint32_t round = 1;
    for (int i = in.u8() % 8; i > 0; --i) {
        match.step(std::vector<sim::TickInput>(seats, in.input()));
    }
    sim::Bytes bytes;
    if (in.u8() % 2 == 0) {
        bytes = fuzzed_snapshot(in, match, round);
    } else {
        for (std::size_t length = in.u16() % 1024; length > 0 && !in.done(); --length) {
            bytes.push_back(in.u8());
        }
    }
    const auto snap = sim::Snapshot::from_bytes(sim::ByteView(bytes));
    // The client drops what is not playable and what belongs to another round.
    if (!snap || !sim::snapshot::is_playable(*snap) || snap->round != round) {
        return 0;
    }
    std::vector<sim::HistoryEntry> history;
    for (std::uint64_t tick = snap->tick - in.u8() % 4, n = in.u8() % 8; n > 0; --n, ++tick) {
        history.push_back({tick, std::vector<sim::TickInput>(seats, in.input())});
    }
    sim::snapshot::reconcile(match, *snap, history);
    for (int i = 0; i < 60; ++i) {
        std::vector<sim::TickInput> inputs(match.bikes.size());
        for (sim::TickInput& input : inputs) {
            input = in.input();
        }
        match.step(inputs);
    }
    return 0;
}
