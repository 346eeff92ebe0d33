/*
 * Turns durations into sample counts, draws repeatable random numbers, filters and levels buffers
 * in place, packs them into WAV bytes and computes gain and pitch for moving sources. A generator
 * typically fills a buffer from Rng, runs it through the filters and calls normalize last, since
 * filtering changes the peak. The three public WAV functions all end in one writer that emits
 * header and samples through a single advancing pointer. Apart from the state inside Rng and Reso,
 * nothing is remembered between calls.
 */
#include "sfx/sfx.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sfx/detail.hpp"

namespace sfx {

using detail::two_pi;

std::size_t samples_for(float seconds) {
    const float count = std::round(seconds * static_cast<float>(sample_rate));
    // The negated test also catches NaN, which fails every ordered comparison.
    if (!(count > 0.0f)) {
        return 0;
    }
    // On 64-bit targets the maximum rounds up to 2^64 as a float, so a count equal to it no longer
    // fits; hence >= below.
    constexpr auto most = static_cast<float>(std::numeric_limits<std::size_t>::max());
    return count >= most ? std::numeric_limits<std::size_t>::max()
                         : static_cast<std::size_t>(count);
}

// ---- Rng ------------------------------------------------------------------------------------

std::uint32_t Rng::next_u32() {
    // Each of the three steps can be undone, so a nonzero state never becomes 0. From state 1 they
    // give 0x2001, 0x2001 and 0x42021.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

float Rng::next_f32() {
    // A float holds 24 bits exactly, so dropping the low 8 avoids rounding and keeps the largest
    // result at 1 - 2^-24, below 1.
    return static_cast<float>(next_u32() >> 8) * (1.0f / 16777216.0f);
}

float Rng::next_signed() {
    return 2.0f * next_f32() - 1.0f;
}

// ---- Filters and levels -----------------------------------------------------------------------

float lowpass_coefficient(float cutoff_hz) {
    return 1.0f - std::exp(-two_pi * cutoff_hz / static_cast<float>(sample_rate));
}

void lowpass(std::span<float> samples, float cutoff_hz) {
    const float a = lowpass_coefficient(cutoff_hz);
    float y = 0.0f;
    for (float& x : samples) {
        // y moves a fixed share of the way to each input: about 12 % per sample at 900 Hz.
        // Starting from 0, it also softens a sudden onset.
        y = y + (x - y) * a;
        x = y;
    }
}

void highpass(std::span<float> samples, float cutoff_hz) {
    // The filter overwrites its input, so it runs on a copy while the original stays available for
    // the subtraction.
    Samples low(samples.begin(), samples.end());
    lowpass(low, cutoff_hz);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] -= low[i];
    }
}

float peak_of(std::span<const float> samples) {
    float m = 0.0f;
    for (const float x : samples) {
        // Written so that a NaN magnitude compares false and is skipped.
        if (std::fabs(x) > m) {
            m = std::fabs(x);
        }
    }
    return m;
}

void normalize(std::span<float> samples, float peak) {
    const float m = peak_of(samples);
    // Empty, silent and all-NaN buffers have a peak of 0 and would otherwise cause a division by
    // zero.
    if (!(m > 0.0f)) {
        return;
    }
    const float scale = peak / m;
    for (float& x : samples) {
        x *= scale;
    }
}

void edge_fade(std::span<float> samples, std::size_t cap) {
    const std::size_t n = samples.size();
    if (n < 2) {
        return;
    }
    // Halving n keeps the two ramps from overlapping: 5 samples give g = 2, ramps of 0 and 0.5,
    // and an untouched middle. With a cap of 0 the loop does not run, so nothing is divided by g.
    const std::size_t g = std::min(n / 2, cap);
    for (std::size_t k = 0; k < g; ++k) {
        const float ramp = static_cast<float>(k) / static_cast<float>(g);
        samples[k] *= ramp;
        samples[n - 1 - k] *= ramp;
    }
}

Reso make_reso(float frequency_hz, float decay_rate) {
    const float rate = static_cast<float>(sample_rate);
    // rho is the shrink per sample: at a decay rate of 10 the ringing falls to 1/e after 4410
    // samples. c2 is negative because step adds both feedback terms.
    const float rho = std::exp(-decay_rate / rate);
    return Reso{2.0f * rho * std::cos(two_pi * frequency_hz / rate), -rho * rho, 0.0f, 0.0f};
}

namespace detail {

float soft_clip_peak(std::span<const float> samples) {
    return std::max(peak_of(samples), 0.000001f);
}

void mix_into(std::span<float> target, std::size_t offset, std::span<const float> source,
              float gain) {
    // This test must come first, because the unsigned subtraction below would wrap. A target of 10
    // with offset 8 takes 2 samples of a longer source.
    if (offset >= target.size()) {
        return;
    }
    const std::size_t count = std::min(source.size(), target.size() - offset);
    for (std::size_t i = 0; i < count; ++i) {
        target[offset + i] += source[i] * gain;
    }
}

}  // namespace detail

// ---- WAV --------------------------------------------------------------------------------------
//
// Layout (little-endian; n frames, c channels, r frames per second):
//   0 "RIFF" | 4 u32 36 + data size | 8 "WAVE" | 12 "fmt " | 16 u32 16 | 20 u16 1 (PCM)
//   22 u16 c | 24 u32 r | 28 u32 r * 2c | 32 u16 2c | 34 u16 16 | 36 "data" | 40 u32 2cn
//   44 the samples as i16, frames interleaved left then right.

namespace {

constexpr std::size_t wav_header_size = 44;

// The pointer is passed by reference, so each put call moves it on and the order of calls is the
// byte order of the file.
void put_u16(std::uint8_t*& out, std::uint32_t v) {
    *out++ = static_cast<std::uint8_t>(v);
    *out++ = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t*& out, std::uint32_t v) {
    put_u16(out, v & 0xFFFFu);
    put_u16(out, v >> 16);
}

void put_tag(std::uint8_t*& out, const char (&tag)[5]) {
    out = std::copy(tag, tag + 4, out);
}

std::int16_t pcm16(float x) {
    // NaN passes through clamp, and converting it to an integer is undefined, so it is caught
    // first.
    if (std::isnan(x)) {
        return 0;
    }
    return static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}

// Every channel must hold at least `frames` samples, as the indexing is unchecked. For 100 mono
// frames the block is 2, the data 200 bytes and the file 244; the RIFF size is 236 because it
// leaves out its own first 8 bytes.
std::vector<std::uint8_t> wav_file(std::span<const std::span<const float>> channels,
                                   std::size_t frames, std::uint32_t rate) {
    const auto count = static_cast<std::uint32_t>(channels.size());
    const std::uint32_t block = 2 * count;
    const auto data_size = static_cast<std::uint32_t>(frames * block);
    std::vector<std::uint8_t> bytes(wav_header_size + data_size);
    std::uint8_t* out = bytes.data();
    put_tag(out, "RIFF");
    put_u32(out, 36 + data_size);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, count);
    put_u32(out, rate);
    put_u32(out, rate * block);
    put_u16(out, block);
    put_u16(out, 16);
    put_tag(out, "data");
    put_u32(out, data_size);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (const auto& channel : channels) {
            // The cast keeps the two's complement bits: -32767 becomes 0x8001, stored as 01 80.
            put_u16(out, static_cast<std::uint16_t>(pcm16(channel[frame])));
        }
    }
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> wav_bytes(std::span<const float> samples) {
    const std::span<const float> channels[] = {samples};
    return wav_file(channels, samples.size(), sample_rate);
}

std::vector<std::uint8_t> wav_bytes_stereo(std::span<const float> left,
                                           std::span<const float> right) {
    return wav_bytes_stereo_at(left, right, sample_rate);
}

std::vector<std::uint8_t> wav_bytes_stereo_at(std::span<const float> left,
                                              std::span<const float> right,
                                              std::uint32_t frames_per_second) {
    const std::span<const float> channels[] = {left, right};
    return wav_file(channels, std::min(left.size(), right.size()), frames_per_second);
}

// ---- Per-frame curves -------------------------------------------------------------------------

float distance_gain(float distance, float reference) {
    // Testing this first also covers a distance of 0, which must not reach the division.
    if (reference >= distance) {
        return 1.0f;
    }
    return std::clamp(reference / distance, 0.0f, 1.0f);
}

float doppler_factor(const Vec3& position, const Vec3& velocity) {
    const float length =
        std::sqrt(position.x * position.x + position.y * position.y + position.z * position.z);
    if (length < 0.001f) {
        return 1.0f;
    }
    constexpr float speed_of_sound = 343.0f;
    // Speed along the line to the listener, positive when receding: 34.3 m/s away gives 343 /
    // 377.3, about 0.91. Sideways motion contributes nothing.
    const float radial =
        (position.x * velocity.x + position.y * velocity.y + position.z * velocity.z) / length;
    // Limiting to half the speed of sound keeps the divisor well above 0.
    const float s = std::clamp(radial, -0.5f * speed_of_sound, 0.5f * speed_of_sound);
    return std::clamp(speed_of_sound / (speed_of_sound + s), 0.5f, 2.0f);
}

EngineVoice engine_voice(float speed) {
    // Standstill, negative and NaN speeds give rate 0.75 and gain 0.3; 24 m/s gives 1.125 and
    // 0.525; from 48 m/s on it stays at 1.5 and 0.75.
    const float k = detail::clamp01(speed / 48.0f);
    return EngineVoice{0.75f + 0.75f * k, 0.3f + 0.45f * k};
}

}  // namespace sfx
