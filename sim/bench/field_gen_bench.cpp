// Generating one field for every arena extent the match set-ups use, plain and mirrored. A round
// waits on this once when it starts; the largest field should stay well under 100 ms.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "sim/field.hpp"

using namespace sim;

namespace {

void BM_GenerateField(benchmark::State& state) {
    const float extent = static_cast<float>(state.range(0));
    const bool mirrored = state.range(1) != 0;
    std::uint32_t seed = 12345;
    for (auto _ : state) {
        HeightField field = HeightField::generate(seed, extent, mirrored);
        benchmark::DoNotOptimize(field.cells.data());
        ++seed;
    }
}

BENCHMARK(BM_GenerateField)
    ->ArgNames({"extent", "mirrored"})
    ->ArgsProduct({{126, 180, 210, 300, 315, 450, 462, 660}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
