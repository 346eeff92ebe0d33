// The collision work of one 12-rider tick with every ribbon at its full 24,000 samples.
//
// Each bike's ribbon is a serpentine of lanes across a huge arena, the lanes of all bikes
// interleaved 10.8 m apart, and every rider sits at its ribbon's head riding down its lane:
// the dense late-round picture, where every sweep has walls in its buckets.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "sim/collide.hpp"

using namespace sim;

namespace {

constexpr int riders = 12;
// The heads (11,999.5 m along) lie halfway down a lane, with room to ride on.
constexpr float lane_length = 1263.1f;
constexpr float lane_spacing = 10.8f;
constexpr float spacing = 0.5f;  // metres between samples
constexpr float dt = 1.0f / 60.0f;

Vec3 lane_point(int bike, float distance) {
    const int lane = static_cast<int>(distance / lane_length);
    const float along = distance - static_cast<float>(lane) * lane_length;
    const float half = lane_length / 2.0f;
    const float x = lane % 2 == 0 ? -half + along : half - along;
    const float z = -650.0f + static_cast<float>(lane * riders + bike) * lane_spacing;
    return {x, 0.0f, z};
}

struct Match {
    std::vector<Bike> bikes;
    std::vector<Vec3> previous;
    Tuning tuning;
    Arena arena;
};

Match full_match() {
    Match m;
    m.arena.ramp_half_width = 0.0f;
    m.arena.extent = 660.0f;
    for (int b = 0; b < riders; ++b) {
        Bike bike = Bike::at(static_cast<std::uint32_t>(b), lane_point(b, 0.0f), 1.5707964f);
        for (int i = 1; i < static_cast<int>(ribbon::max_samples); ++i) {
            const Vec3 p = lane_point(b, spacing * static_cast<float>(i));
            bike.ribbon.track(p, {1, 0, 0}, {0, 1, 0}, 0.0f);
        }
        const float head = spacing * static_cast<float>(ribbon::max_samples - 1);
        const Vec3 rear = lane_point(b, head);
        const Vec3 ahead = lane_point(b, head + 1.0f);
        bike.motion.heading = ahead.x > rear.x ? 1.5707964f : -1.5707964f;
        bike.motion.pos = ahead;
        m.previous.push_back(bike.motion.pos - math::heading(bike.motion.heading) * (32.0f * dt));
        m.bikes.push_back(std::move(bike));
    }
    for (const Bike& bike : m.bikes) {
        bike.ribbon.ensure_cache();
    }
    return m;
}

const Match& shared_match() {
    static const Match match = full_match();
    return match;
}

// The ribbon phase of a tick: every rider's sweep against every ribbon, caches up to date.
void BM_RibbonContactsTwelveFullRibbons(benchmark::State& state) {
    const Match& m = shared_match();
    for (auto _ : state) {
        for (std::size_t i = 0; i < m.bikes.size(); ++i) {
            auto contact = collide::ribbon_contact_bikes(m.bikes[i].id, m.previous[i],
                                                         m.bikes[i].motion.pos, m.bikes);
            benchmark::DoNotOptimize(contact);
        }
    }
}
BENCHMARK(BM_RibbonContactsTwelveFullRibbons)->Unit(benchmark::kMicrosecond);

// One whole resolution pass (ribbons, then the 66 bike pairs) on unchanged ribbons.
void BM_ResolvePassTwelveFullRibbons(benchmark::State& state) {
    Match m = full_match();
    for (auto _ : state) {
        collide::resolve(m.bikes, m.previous, m.tuning, m.arena);
        benchmark::ClobberMemory();
    }
    state.counters["alive"] = static_cast<double>(
        std::count_if(m.bikes.begin(), m.bikes.end(), [](const Bike& b) { return b.books.alive; }));
}
BENCHMARK(BM_ResolvePassTwelveFullRibbons)->Unit(benchmark::kMicrosecond);

// What a real tick adds: every rider lays its ribbon, so every cache is brought up to date
// before the sweeps, and every 512 samples the oldest are dropped. The riders advance along
// their lanes from tick to tick, 1,000 ticks in all, which keeps them inside their lanes.
void BM_TickCollisionsTwelveFullRibbons(benchmark::State& state) {
    Match m = full_match();
    for (auto _ : state) {
        for (std::size_t i = 0; i < m.bikes.size(); ++i) {
            Bike& bike = m.bikes[i];
            m.previous[i] = bike.motion.pos;
            bike.motion.pos += math::heading(bike.motion.heading) * (32.0f * dt);
        }
        collide::resolve(m.bikes, m.previous, m.tuning, m.arena);
        for (Bike& bike : m.bikes) {
            bike::lay_ribbon(bike);
        }
    }
    state.counters["alive"] = static_cast<double>(
        std::count_if(m.bikes.begin(), m.bikes.end(), [](const Bike& b) { return b.books.alive; }));
}
BENCHMARK(BM_TickCollisionsTwelveFullRibbons)->Unit(benchmark::kMicrosecond)->Iterations(1000);

}  // namespace
