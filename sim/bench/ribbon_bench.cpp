// What a ribbon's segment cache costs: built from nothing (a copied bike's first query) and
// brought up to date after one tick's laying.

#include <benchmark/benchmark.h>

#include <cmath>

#include "sim/ribbon.hpp"

using namespace sim;

namespace {

Ribbon full_ribbon() {
    Ribbon r(0, RibbonSample{});
    for (std::size_t i = 1; i < ribbon::max_samples; ++i) {
        const float along = 0.5f * static_cast<float>(i);
        // Lanes 1,000 m long, 10 m apart.
        const float lane = std::floor(along / 1000.0f);
        r.track({along - lane * 1000.0f, 0.0f, lane * 10.0f}, {1, 0, 0}, {0, 1, 0}, 0.0f);
    }
    return r;
}

void BM_RibbonCacheFromNothing(benchmark::State& state) {
    const Ribbon source = full_ribbon();
    for (auto _ : state) {
        const Ribbon copy = source;
        copy.ensure_cache();
        benchmark::DoNotOptimize(&copy);
    }
}
BENCHMARK(BM_RibbonCacheFromNothing)->Unit(benchmark::kMicrosecond);

void BM_RibbonCacheAfterOneTick(benchmark::State& state) {
    Ribbon r = full_ribbon();
    r.ensure_cache();
    Vec3 head = r.head().rear;
    for (auto _ : state) {
        head.x += 0.53f;
        r.track(head, {1, 0, 0}, {0, 1, 0}, 0.0f);
        r.ensure_cache();
    }
}
BENCHMARK(BM_RibbonCacheAfterOneTick)->Unit(benchmark::kMicrosecond)->Iterations(5000);

}  // namespace
