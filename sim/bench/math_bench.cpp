/*
 * Times the simulation's own sine, cosine, exp, asin and atan2 against the standard library's. Two
 * generic loops take the function under test as a pointer, and the registrations at the end pair
 * each simulation function with its standard counterpart over equal bounds. The arguments come
 * from a fixed seed, so both halves of a pair work on identical values.
 */
#include "sim/math.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace sim;

// Each function beside the standard library's f32 overload, over 1024 arguments spread across
// the range the simulation uses (angles within a few turns, exponents of small rates).

namespace {

constexpr std::size_t count = 1024;

std::array<float, count> spread(float lo, float hi) {
    std::array<float, count> values{};
    std::uint32_t state = 12345u;
    for (float& v : values) {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits convert to float exactly, and 0x1p-24 scales them to a fraction from 0
        // up to but excluding 1.
        v = lo + (hi - lo) * static_cast<float>(state >> 8) * 0x1p-24f;
    }
    return values;
}

// Both sides are called through a function pointer, so neither is inlined into the loop.
void unary(benchmark::State& state, float (*f)(float), float lo, float hi) {
    const auto xs = spread(lo, hi);
    for (auto _ : state) {
        for (const float x : xs) {
            benchmark::DoNotOptimize(f(x));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(count));
}

void binary(benchmark::State& state, float (*f)(float, float)) {
    const auto ys = spread(-10.0f, 10.0f);
    const auto xs = spread(-10.0f, 10.0f);
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; ++i) {
            // Both arrays hold the same values, because the seed is fixed. Stepping xs by 7, which
            // shares no factor with 1024, still visits each element once but breaks up the pairs;
            // without it y would equal x throughout.
            benchmark::DoNotOptimize(f(ys[i], xs[(i * 7) % count]));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(count));
}

// The wrapper picks the float overload and gives it the plain signature the loops take.
float std_sin(float x) {
    return std::sin(x);
}
float std_cos(float x) {
    return std::cos(x);
}
float std_exp(float x) {
    return std::exp(x);
}
float std_asin(float x) {
    return std::asin(x);
}
float std_atan2(float y, float x) {
    return std::atan2(y, x);
}

}  // namespace

BENCHMARK_CAPTURE(unary, math_sin, math::sin, -6.3f, 6.3f);
BENCHMARK_CAPTURE(unary, std_sin, std_sin, -6.3f, 6.3f);
BENCHMARK_CAPTURE(unary, math_cos, math::cos, -6.3f, 6.3f);
BENCHMARK_CAPTURE(unary, std_cos, std_cos, -6.3f, 6.3f);
BENCHMARK_CAPTURE(unary, math_sin_small, math::sin, -0.7f, 0.7f);
BENCHMARK_CAPTURE(unary, std_sin_small, std_sin, -0.7f, 0.7f);
BENCHMARK_CAPTURE(unary, math_sin_large, math::sin, -1e5f, 1e5f);
BENCHMARK_CAPTURE(unary, std_sin_large, std_sin, -1e5f, 1e5f);
BENCHMARK_CAPTURE(unary, math_exp, math::exp, -20.0f, 20.0f);
BENCHMARK_CAPTURE(unary, std_exp, std_exp, -20.0f, 20.0f);
BENCHMARK_CAPTURE(unary, math_asin, math::asin, -1.0f, 1.0f);
BENCHMARK_CAPTURE(unary, std_asin, std_asin, -1.0f, 1.0f);
BENCHMARK_CAPTURE(binary, math_atan2, math::atan2);
BENCHMARK_CAPTURE(binary, std_atan2, std_atan2);
