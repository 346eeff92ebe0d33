// The short event sounds: countdown, menu ping, firework, landing and the bounce knock.

#include <algorithm>
#include <cmath>
#include <limits>

#include "sfx/detail.hpp"
#include "sfx/sfx.hpp"

namespace sfx {

using detail::clamp01;
using detail::two_pi;

// Both lengths hold whole cycles of the fundamental (528 at 880 Hz, 154 at 440 Hz), so the sines
// are back near a zero crossing at the cut, where the decay still leaves about 7 % of the level.
Samples countdown_pong(bool go) {
    const float f = go ? 880.0f : 440.0f;
    const float decay = go ? 4.5f : 7.5f;
    Samples out(go ? 26460 : 15435);
    const float w1 = two_pi * f;
    const float w2 = 2.0f * two_pi * f;
    const float w3 = 3.0f * two_pi * f;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float t = time_at(i);
        // The second factor rises from 0 within milliseconds, so the tone starts without a click.
        out[i] = std::exp(-decay * t) * (1.0f - std::exp(-300.0f * t)) *
                 (std::sin(w1 * t) + 0.25f * std::sin(w2 * t) + 0.1f * std::sin(w3 * t));
    }
    normalize(out, 0.7f);
    return out;
}

Samples menu_ping() {
    Samples out(7056);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float t = time_at(i);
        out[i] = std::exp(-28.0f * t) * (1.0f - std::exp(-800.0f * t)) *
                 (std::sin(two_pi * 1568.0f * t) + 0.35f * std::sin(two_pi * 3136.0f * t));
    }
    normalize(out, 0.5f);
    return out;
}

Samples firework_pop(std::uint32_t seed) {
    Rng rng(seed ^ 0xF1AEu);
    Samples out(39690);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float t = time_at(i);
        const float w = rng.next_signed();
        // The sine's pitch is the slope of (70 - 30t)t, which is 70 - 60t, so it drops from 70 Hz
        // to 16 Hz over the 0.9 s.
        out[i] = 0.9f * std::exp(-14.0f * t) * std::sin((70.0f - 30.0f * t) * two_pi * t) +
                 0.8f * w * (1.0f - std::exp(-400.0f * t)) * std::exp(-9.0f * t);
    }
    lowpass(out, 700.0f);
    lowpass(out, 1200.0f);
    normalize(out, 0.85f);
    return out;
}

// Strength shapes length, pitch, decay and drive. In steps of a thousandth it also picks the noise
// sequence, so equal strengths give equal clips.
Samples landing(float strength) {
    const float s = clamp01(strength);
    // s is within [0, 1], so the product always fits a u32.
    Rng rng(static_cast<std::uint32_t>(1000.0f * s) ^ 0x1A4Du);
    const std::size_t n = samples_for(0.55f + 0.35f * s);

    Samples noise(n);
    for (std::size_t i = 0; i < n; ++i) {
        noise[i] = std::exp(-(30.0f - 12.0f * s) * time_at(i)) * rng.next_signed();
    }
    lowpass(noise, 500.0f + 500.0f * s);
    lowpass(noise, 900.0f);

    struct Partial {
        float frequency;
        float amplitude;
    };
    constexpr Partial ring[] = {{317, 1.0f}, {523, 0.7f}, {881, 0.45f}, {1409, 0.3f}};
    const float rate = static_cast<float>(sample_rate);

    Samples out(n);
    float thump = 0.0f;
    float sweep = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float t = time_at(i);
        // The pitch changes with time, so the phase is summed sample by sample. The thump falls
        // from 94 Hz towards 34 Hz at s = 0, and from 118 Hz towards 28 Hz at s = 1.
        thump += two_pi * ((34.0f - 6.0f * s) + (60.0f + 30.0f * s) * std::exp(-30.0f * t)) / rate;
        sweep += two_pi * (220.0f + 1300.0f * std::exp(-9.0f * t)) / rate;
        // This factor scales t inside the sine, so the pitch swing widens as t grows while the
        // ringing dies away.
        const float wobble = 1.0f + 0.04f * std::sin(two_pi * 23.0f * t);
        float r = 0.0f;
        for (const Partial& p : ring) {
            r += p.amplitude * std::sin(p.frequency * two_pi * wobble * t);
        }
        const float body = (1.2f + 0.6f * s) * std::sin(thump) * std::exp(-(9.0f - 3.0f * s) * t);
        const float grit = (1.0f + 0.8f * s) * noise[i];
        const float ringing = (0.18f + 0.12f * s) * r * std::exp(-16.0f * t);
        const float chirp =
            0.16f * std::exp(-11.0f * t) * (std::sin(sweep) + 0.4f * std::sin(2.0f * sweep));
        out[i] = std::tanh((1.4f + 1.2f * s) * (1.0f - std::exp(-1500.0f * t)) *
                           (body + grit + ringing + chirp));
    }
    // The 4 ms fade comes before normalize, so the peak is measured on the faded samples.
    edge_fade(out, 176);
    normalize(out, 0.85f);
    return out;
}

Samples bounce(std::uint32_t seed) {
    Rng rng((seed * 7919u) ^ 0xB0B0u);
    struct Partial {
        float frequency;
        float amplitude;
        float decay;
    };
    Partial partials[5];
    // Two draws per partial, pitch then decay, precede the noise draws; another order would change
    // what a seed sounds like. The frequency ratios 1, 2.37, 3.74, 5.11 and 6.48 are not harmonic,
    // so the result is a knock rather than a note.
    for (int k = 0; k < 5; ++k) {
        const auto kf = static_cast<float>(k);
        const float u1 = rng.next_f32();
        const float u2 = rng.next_f32();
        partials[k] = {(1.0f + 1.37f * kf) * 260.0f * (0.9f + 0.2f * u1), 1.0f / (kf + 1.0f),
                       4.0f * kf + 9.0f + 6.0f * u2};
    }
    Samples out(19845);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float t = time_at(i);
        const float w = rng.next_signed();
        float ring = 0.0f;
        for (const Partial& p : partials) {
            ring += p.amplitude * std::sin(p.frequency * two_pi * t) * std::exp(-p.decay * t);
        }
        out[i] = 0.7f * std::exp(-90.0f * t) * w + 0.5f * ring;
    }
    lowpass(out, 5000.0f);
    normalize(out, 0.8f);
    return out;
}

}  // namespace sfx
