#pragma once
// Measurements of whole sounds, so tests check what a listener would notice (length, level,
// pitch, decay, silence) rather than restating how a generator computes each sample.

#include <cmath>
#include <cstddef>
#include <span>

#include "sfx/sfx.hpp"

namespace sfx::measure {

inline float rms(std::span<const float> s, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        sum += double{s[i]} * double{s[i]};
    }
    return to > from ? static_cast<float>(std::sqrt(sum / static_cast<double>(to - from))) : 0.0f;
}

inline bool silent(std::span<const float> s, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (s[i] != 0.0f) {
            return false;
        }
    }
    return true;
}

// Strongest repetition frequency in [from, to), searched between the two limits (Hz), from the
// normalised autocorrelation; resolution one lag.
inline float fundamental(std::span<const float> s, std::size_t from, std::size_t to,
                         float lowest_hz, float highest_hz) {
    const auto rate = static_cast<float>(sfx::sample_rate);
    const auto min_lag = static_cast<std::size_t>(rate / highest_hz);
    const auto max_lag = static_cast<std::size_t>(rate / lowest_hz) + 1;
    std::size_t best_lag = min_lag;
    double best = -2.0;
    for (std::size_t lag = min_lag; lag <= max_lag; ++lag) {
        double cross = 0.0, a = 0.0, b = 0.0;
        for (std::size_t i = from; i + lag < to; ++i) {
            cross += double{s[i]} * double{s[i + lag]};
            a += double{s[i]} * double{s[i]};
            b += double{s[i + lag]} * double{s[i + lag]};
        }
        const double r = cross / std::sqrt(a * b + 1e-30);
        if (r > best) {
            best = r;
            best_lag = lag;
        }
    }
    return rate / static_cast<float>(best_lag);
}

// Zero crossings per second in [from, to).
inline float crossing_rate(std::span<const float> s, std::size_t from, std::size_t to) {
    std::size_t crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if ((s[i - 1] < 0.0f) != (s[i] < 0.0f)) {
            ++crossings;
        }
    }
    return static_cast<float>(crossings) * static_cast<float>(sfx::sample_rate) /
           static_cast<float>(to - from);
}

inline std::size_t at(float seconds) {
    return sfx::samples_for(seconds);
}

}  // namespace sfx::measure
