#pragma once
// Helpers shared by the generators' source files; not part of the library's contract.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

namespace sfx::detail {

inline constexpr float two_pi = 6.28318530717958647692f;

// Clamp to [0, 1]; NaN counts as 0, so it cannot leak into lengths or seeds.
inline float clamp01(float x) {
    return x > 0.0f ? std::min(x, 1.0f) : 0.0f;
}

// exp(-rate * t) at t = 0, 1/44100, 2/44100, ... by repeated multiplication in double: the
// same curve as an exp per sample to within f32 rounding, at a fraction of the cost. Values
// below the f32 range become exactly 0, so the walk never slows down in subnormals.
class Decay {
  public:
    explicit Decay(double rate) : ratio_(std::exp(-rate / 44100.0)) {}
    float next() {
        const auto v = static_cast<float>(value_);
        value_ = value_ < 1e-38 ? 0.0 : value_ * ratio_;
        return v;
    }

  private:
    double value_ = 1.0;
    double ratio_;
};

// amplitude * exp(-decay t) * sin(2 pi frequency t + phase) for t = 0, 1/44100, ..., as a
// rotating phasor in double (the error after a minute of samples stays far below f32's).
class Ring {
  public:
    Ring(double frequency, double phase, double amplitude, double decay) {
        const double turn = 2.0 * 3.14159265358979323846 * frequency / 44100.0;
        const double shrink = std::exp(-decay / 44100.0);
        step_re_ = shrink * std::cos(turn);
        step_im_ = shrink * std::sin(turn);
        re_ = amplitude * std::cos(phase);
        im_ = amplitude * std::sin(phase);
    }
    float next() {
        const auto v = static_cast<float>(im_);
        const double re = re_ * step_re_ - im_ * step_im_;
        im_ = re_ * step_im_ + im_ * step_re_;
        re_ = re;
        return v;
    }

  private:
    double re_, im_, step_re_, step_im_;
};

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
