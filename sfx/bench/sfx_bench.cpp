// The client synthesises its whole sound bank once at start, so this is start-up time.

#include <benchmark/benchmark.h>

#include "sfx/sfx.hpp"

namespace {

// Every clip the game plays, in the bank's order, each wrapped as WAV bytes as the client
// hands it to the audio output; the engine loop is played raw by the engine voices.
void BM_SoundBank(benchmark::State& state) {
    for (auto _ : state) {
        const sfx::Samples engine = sfx::engine_loop();
        std::vector<std::vector<std::uint8_t>> clips;
        clips.push_back(sfx::wav_bytes(sfx::firework_pop(1)));
        for (const float strength : {0.1f, 0.5f, 0.95f}) {
            clips.push_back(sfx::wav_bytes(sfx::bounce_hit(strength, 1)));
            clips.push_back(sfx::wav_bytes(sfx::bounce_hit(strength, 2)));
        }
        clips.push_back(sfx::wav_bytes(sfx::landing(0.2f)));
        clips.push_back(sfx::wav_bytes(sfx::landing(0.9f)));
        clips.push_back(sfx::wav_bytes(sfx::countdown_pong(false)));
        clips.push_back(sfx::wav_bytes(sfx::countdown_pong(true)));
        clips.push_back(sfx::wav_bytes(sfx::menu_ping()));
        benchmark::DoNotOptimize(engine.data());
        benchmark::DoNotOptimize(clips.data());
    }
}
BENCHMARK(BM_SoundBank)->Unit(benchmark::kMillisecond);

void BM_BounceHitHeavy(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(sfx::bounce_hit(0.95f, 1).data());
    }
}
BENCHMARK(BM_BounceHitHeavy)->Unit(benchmark::kMillisecond);

void BM_GlassRain(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(sfx::glass_rain(1, 1.2f, false).left.data());
    }
}
BENCHMARK(BM_GlassRain)->Unit(benchmark::kMillisecond);

void BM_EngineLoop(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(sfx::engine_loop().data());
    }
}
BENCHMARK(BM_EngineLoop)->Unit(benchmark::kMillisecond);

void BM_Catalogue(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(sfx::catalogue().data());
    }
}
BENCHMARK(BM_Catalogue)->Unit(benchmark::kMillisecond);

}  // namespace
