// The sound's two costs: building the bank at start-up (off the main thread, goal under 200 ms
// on one core) and the audio callback with five engine voices and sixteen one-shots (goal under
// 5 % of the block's period).

#include <benchmark/benchmark.h>

#include <memory>
#include <span>
#include <vector>

#include "client/sound.hpp"
#include "engine/audio.hpp"

namespace {

void BM_BuildBank(benchmark::State& state) {
    for (auto _ : state) {
        client::sound::BuiltBank built = client::sound::build_bank();
        benchmark::DoNotOptimize(built);
    }
}
BENCHMARK(BM_BuildBank)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AudioCallbackEnginesAndOneShots(benchmark::State& state) {
    constexpr std::size_t block_frames = 512;  // the device's block
    constexpr double period = double(block_frames) / engine::audio::output_rate;
    constexpr std::int64_t blocks = 4000;
    const client::sound::BuiltBank built = client::sound::build_bank();
    engine::AudioOutput output = engine::AudioOutput::offline();
    output.set_listener({});
    for (std::size_t v = 0; v < client::sound::engine_voice_count; ++v) {
        auto control = std::make_shared<client::sound::EngineControl>();
        control->set(1.0f + 0.2f * static_cast<float>(v), 0.3f);
        client::sound::EngineStream stream(built.engine_loop, control);
        (void)output.play_stream(
            stream.decoder(),
            {.position = v == 0 ? std::nullopt : std::optional(glm::vec3(10.0f * v, 0, 3))});
    }
    // One-shots long enough to sound through every block: the stereo crash folded at a place,
    // mono clips plain and placed, at uneven speeds.
    auto long_clip =
        std::make_shared<engine::AudioClip>(*built.bank.clips[client::sound::slot::crash]);
    const std::size_t wanted = static_cast<std::size_t>(blocks + 8) * block_frames * 2 * 2;
    while (long_clip->samples.size() < wanted) {
        long_clip->samples.insert(long_clip->samples.end(), long_clip->samples.begin(),
                                  long_clip->samples.end());
    }
    const std::shared_ptr<const engine::AudioClip> clip = long_clip;
    for (int k = 0; k < 16; ++k) {
        (void)output.play_clip(
            clip, {.volume = 0.3f,
                   .speed = 0.9f + 0.02f * static_cast<float>(k),
                   .position = k % 2 ? std::optional(glm::vec3(k, 0, -k)) : std::nullopt});
    }
    std::vector<float> out(block_frames * 2);
    output.render_into(out);
    for (auto _ : state) {
        output.render_into(out);
        benchmark::DoNotOptimize(out.data());
    }
    // The callback's time in percent of the time its block plays for.
    state.counters["percent_of_period"] =
        benchmark::Counter(period / 100.0, benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_AudioCallbackEnginesAndOneShots)->Iterations(4000);

}  // namespace
