// The engine loop and the clips played from it offline.

#include <algorithm>
#include <cmath>

#include "sfx/detail.hpp"
#include "sfx/sfx.hpp"

namespace sfx {

using detail::two_pi;

namespace {

constexpr std::size_t loop_length = sample_rate;
constexpr std::size_t clip_fade = 2205;  // 50 ms

Samples engine_raw() {
    Rng rng(57836);
    Samples noise(loop_length);
    for (float& x : noise) {
        x = rng.next_signed();
    }
    lowpass(noise, 900.0f);
    lowpass(noise, 900.0f);

    // Every firing pulse gets its own strength, so the loop does not sound like a metronome.
    float jitter[30];
    for (float& j : jitter) {
        j = 0.8f + 0.4f * rng.next_f32();
    }

    Samples raw(loop_length);
    for (std::size_t i = 0; i < loop_length; ++i) {
        const float t = time_at(i);
        const auto s = [t](float cycles) { return std::sin(two_pi * cycles * t); };
        const float s3 = s(3), s5 = s(5), s30 = s(30), s60 = s(60), s120 = s(120);
        const float s180 = s(180), s240 = s(240), s720 = s(720), s726 = s(726);
        const float s1080 = s(1080), s1440 = s(1440);

        const float body = (0.55f * s60 + 0.3f * s120 + 0.12f * s180 + 0.06f * s240 + 0.07f * s720 +
                            0.03f * s1080) *
                           (1.0f + 0.08f * s3) * 0.55f;
        const float q = 30.0f * t;
        const float phase = q - std::trunc(q);
        const auto pulse_index = std::min(static_cast<std::size_t>(std::trunc(q)), std::size_t{29});
        const float pulse = 0.35f * (1.0f - 2.0f * phase) +
                            0.7f * (1.2f * jitter[pulse_index] * std::exp(-9.0f * phase) - 0.25f);
        const float whine = 0.5f * (s720 + s726) + 0.4f * s5 * s1440;
        raw[i] = std::tanh(
            1.8f * (body + 0.75f * (pulse + 0.4f * s30) + 0.22f * whine + 0.45f * noise[i]));
    }
    return raw;
}

// Walks the loop at a playback rate chosen per output sample, interpolating linearly across
// the seam; `shape(i)` gives (rate, gain) for sample i. The clip is edge-faded at the end.
template <class Shape>
Samples play_loop(const Samples& loop, std::size_t count, Shape shape) {
    Samples out(count);
    const auto length = static_cast<float>(loop.size());
    float x = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        const EngineVoice v = shape(i);
        const float whole = std::floor(x);
        const std::size_t i0 = static_cast<std::size_t>(whole) % loop.size();
        const std::size_t i1 = i0 + 1 == loop.size() ? 0 : i0 + 1;
        const float a = x - whole;
        out[i] = ((1.0f - a) * loop[i0] + a * loop[i1]) * v.gain;
        x = std::fmod(x + v.rate, length);
    }
    edge_fade(out, clip_fade);
    return out;
}

}  // namespace

Samples engine_loop() {
    const Samples raw = engine_raw();
    // Filtering two copies in a row and keeping the second starts the kept copy from the filter
    // state that the loop's own end leaves, so the loop joins itself without a click.
    Samples doubled(2 * loop_length);
    std::copy(raw.begin(), raw.end(), doubled.begin());
    std::copy(raw.begin(), raw.end(), doubled.begin() + loop_length);
    lowpass(doubled, 6000.0f);
    Samples loop(doubled.begin() + loop_length, doubled.end());
    normalize(loop, 0.8f);
    return loop;
}

Samples engine_at(float speed, float seconds) {
    const EngineVoice voice = engine_voice(speed);
    return play_loop(engine_loop(), samples_for(seconds), [voice](std::size_t) { return voice; });
}

Samples engine_preview(float seconds) {
    // Rate and gain glide toward the ramp's targets with a time constant of 1/25 s.
    const float c = 1.0f - std::exp(-25.0f / static_cast<float>(sample_rate));
    EngineVoice current{0.75f, 0.3f};
    return play_loop(engine_loop(), samples_for(seconds), [&](std::size_t i) {
        const float p = time_at(i) / seconds;
        const float v = p < 0.7f ? p / 0.7f : 1.0f - 2.0f * (p - 0.7f);
        const EngineVoice target = engine_voice(48.0f * v);
        current.gain += (target.gain - current.gain) * c;
        current.rate += (target.rate - current.rate) * c;
        return current;
    });
}

Samples doppler_pass(float seconds) {
    constexpr float speed = 44.0f;
    constexpr float closest = 6.0f;
    const EngineVoice base = engine_voice(speed);
    return play_loop(engine_loop(), samples_for(seconds), [&](std::size_t i) {
        const float along = (time_at(i) - seconds / 2.0f) * speed;
        const float distance = std::sqrt(along * along + closest * closest);
        return EngineVoice{base.rate * doppler_factor({along, 0.0f, closest}, {speed, 0.0f, 0.0f}),
                           base.gain * distance_gain(distance, closest)};
    });
}

}  // namespace sfx
