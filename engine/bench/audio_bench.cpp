#include "engine/audio.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <bit>
#include <cmath>

using namespace engine;

namespace {

// Shaped like the game's engine voices: a looped buffer read at a glided rate and gain, with
// the targets in atomics as the main thread would set them.
class LoopVoice : public AudioStream {
  public:
    LoopVoice(std::shared_ptr<const std::vector<float>> loop, float rate)
        : loop_(std::move(loop)), target_rate_(std::bit_cast<std::uint32_t>(rate)) {}

    float next_sample() override {
        constexpr float ease = 0.00056672096f;
        const float target_rate =
            std::bit_cast<float>(target_rate_.load(std::memory_order_relaxed));
        const float target_gain =
            std::bit_cast<float>(target_gain_.load(std::memory_order_relaxed));
        rate_ += ease * (target_rate - rate_);
        gain_ += ease * (target_gain - gain_);
        const std::vector<float>& s = *loop_;
        const auto length = static_cast<float>(s.size());
        const auto i = static_cast<std::size_t>(position_) % s.size();
        const float f = position_ - std::trunc(position_);
        const float value = (1.0f - f) * s[i] + f * s[(i + 1) % s.size()];
        position_ = std::fmod(position_ + std::clamp(rate_, 0.3f, 3.0f), length);
        return gain_ * value;
    }
    std::uint32_t sample_rate() const override { return audio::output_rate; }

  private:
    std::shared_ptr<const std::vector<float>> loop_;
    std::atomic<std::uint32_t> target_rate_;
    std::atomic<std::uint32_t> target_gain_{std::bit_cast<std::uint32_t>(0.5f)};
    float rate_ = 1.0f;
    float gain_ = 0.5f;
    float position_ = 0.0f;
};

// One second of output with 5 endless voices and 16 one-shots playing, in device-sized blocks.
void BM_MixOneSecond(benchmark::State& state) {
    auto loop = std::make_shared<std::vector<float>>(44100);
    for (std::size_t i = 0; i < loop->size(); ++i) {
        (*loop)[i] = std::sin(static_cast<float>(i) * 0.05f) * 0.3f;
    }
    // Long enough that no one-shot ends inside the measured second, even at 1.3x speed.
    AudioClip mono{std::vector<float>(44100 * 8, 0.01f), 44100, 1};
    AudioClip stereo{std::vector<float>(24000 * 2 * 8, 0.01f), 24000, 2};
    auto mono_clip = std::make_shared<const AudioClip>(std::move(mono));
    auto stereo_clip = std::make_shared<const AudioClip>(std::move(stereo));

    Mixer mixer;
    mixer.set_listener({.position = {0, 2, 0}, .right = {1, 0, 0}});
    VoiceId id = 1;
    for (int v = 0; v < 5; ++v) {
        std::optional<glm::vec3> place;
        if (v > 0) {
            place = glm::vec3(10.0f * static_cast<float>(v), 0, 5);
        }
        mixer.play_stream(id++, std::make_unique<LoopVoice>(loop, 1.0f + 0.1f * v),
                          {.volume = 0.6f, .position = place});
    }
    for (int s = 0; s < 16; ++s) {
        const auto clip = s % 4 == 0 ? stereo_clip : mono_clip;
        mixer.play_clip(id++, clip,
                        {.volume = 0.3f,
                         .speed = 0.95f + 0.02f * static_cast<float>(s),
                         .position = glm::vec3(static_cast<float>(s) - 8.0f, 0, 3)});
    }
    std::vector<float> block(512 * 2);
    for (auto _ : state) {
        for (std::size_t made = 0; made < audio::output_rate; made += 512) {
            mixer.mix(block);
            benchmark::DoNotOptimize(block.data());
        }
        state.PauseTiming();
        for (int s = 0; s < 16; ++s) {  // rewind: keep all sixteen one-shots playing
            mixer.stop(static_cast<VoiceId>(6 + s));
            mixer.play_clip(static_cast<VoiceId>(6 + s), s % 4 == 0 ? stereo_clip : mono_clip,
                            {.volume = 0.3f,
                             .speed = 0.95f + 0.02f * static_cast<float>(s),
                             .position = glm::vec3(static_cast<float>(s) - 8.0f, 0, 3)});
        }
        (void)mixer.take_finished();
        state.ResumeTiming();
    }
    state.counters["voices"] = static_cast<double>(mixer.voice_count());
    state.SetLabel("per second of output");
}
BENCHMARK(BM_MixOneSecond)->Unit(benchmark::kMillisecond);

// The audio thread's whole block through the output, as the device callback runs it: a frame's
// worth of commands from the main thread (engine voices retargeted and moved, the listener),
// then one 512-frame block with 5 endless voices and 16 one-shots, then the main thread takes
// what ended. Per block.
void BM_OutputBlock(benchmark::State& state) {
    auto loop = std::make_shared<std::vector<float>>(44100);
    for (std::size_t i = 0; i < loop->size(); ++i) {
        (*loop)[i] = std::sin(static_cast<float>(i) * 0.05f) * 0.3f;
    }
    auto clip = std::make_shared<const AudioClip>(
        AudioClip{std::vector<float>(44100 * 600, 0.01f), 44100, 1});
    AudioOutput output = AudioOutput::offline();
    std::vector<VoiceId> engines;
    for (int v = 0; v < 5; ++v) {
        engines.push_back(output.play_stream(std::make_unique<LoopVoice>(loop, 1.0f + 0.1f * v),
                                             {.volume = 0.6f, .position = glm::vec3(v, 0, 5)}));
    }
    for (int s = 0; s < 16; ++s) {
        (void)output.play_clip(clip, {.volume = 0.3f,
                                      .speed = 0.95f + 0.02f * static_cast<float>(s),
                                      .position = glm::vec3(static_cast<float>(s) - 8.0f, 0, 3)});
    }
    std::vector<float> block(512 * 2);
    float t = 0.0f;
    for (auto _ : state) {
        t += 0.01f;
        for (const VoiceId id : engines) {
            output.set_volume(id, 0.5f + 0.1f * std::sin(t));
            output.set_position(id, {std::sin(t + static_cast<float>(id)), 0, 5});
        }
        output.set_listener({.position = {0, 2, t}, .right = {1, 0, 0}});
        output.render_into(block);
        benchmark::DoNotOptimize(block.data());
        benchmark::DoNotOptimize(output.take_finished());
    }
    state.SetLabel("per 512-frame block");
}
BENCHMARK(BM_OutputBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
