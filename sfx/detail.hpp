#pragma once
// Helpers shared by the generators' source files; not part of the library's contract.

#include <algorithm>
#include <cstddef>
#include <span>

namespace sfx::detail {

inline constexpr float two_pi = 6.28318530717958647692f;

// Clamp to [0, 1]; NaN counts as 0, so it cannot leak into lengths or seeds.
inline float clamp01(float x) {
    return x > 0.0f ? std::min(x, 1.0f) : 0.0f;
}

// Largest magnitude, but never below 1e-6: the divisor of a peak-relative soft clip.
float soft_clip_peak(std::span<const float> samples);

// target[offset + i] += source[i] * gain, as far as the target reaches.
void mix_into(std::span<float> target, std::size_t offset, std::span<const float> source,
              float gain);

// Multiplies `from` by segments of random gain and length and adds it into `into` (both the
// same length). At sample 0 and whenever a segment ends, two draws give the next segment's
// gain and length in that order.
template <class Rng, class SegmentGain, class SegmentLength>
void add_gated(std::span<float> into, std::span<const float> from, Rng& rng,
               SegmentGain segment_gain, SegmentLength segment_length) {
    std::size_t i = 0;
    while (i < into.size()) {
        const float gain = segment_gain(rng.next_f32());
        // A segment is never empty, so the walk always moves on.
        const std::size_t length = std::max<std::size_t>(segment_length(rng.next_f32()), 1);
        const std::size_t end = std::min(into.size(), i + length);
        for (; i < end; ++i) {
            into[i] += from[i] * gain;
        }
    }
}

}  // namespace sfx::detail
