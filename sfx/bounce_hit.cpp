// Noise bursts, glass rain and the layered bounce hit.

#include <algorithm>
#include <cmath>

#include "sfx/detail.hpp"
#include "sfx/sfx.hpp"

namespace sfx {

using detail::clamp01;
using detail::two_pi;

void add_noise(std::span<float> target, Rng& rng, float start, float duration, float highpass_hz,
               float lowpass_hz, float gain, float decay_rate) {
    const std::size_t m = samples_for(duration);
    Samples burst(m);
    for (float& x : burst) {
        x = rng.next_signed();
    }
    const std::size_t offset = samples_for(start);
    if (offset >= target.size()) {
        return;  // the draws above are still owed to the caller's generator
    }
    // HP(hp), then LP(lp) twice, in one pass: the same arithmetic as three passes, but the
    // three filters' dependency chains overlap instead of running one after the other.
    const float a_high = lowpass_coefficient(highpass_hz);
    const float a_low = lowpass_coefficient(lowpass_hz);
    float below = 0.0f, once = 0.0f, twice = 0.0f;
    for (float& x : burst) {
        below = below + (x - below) * a_high;
        once = once + ((x - below) - once) * a_low;
        twice = twice + (once - twice) * a_low;
        x = twice;
    }
    const std::size_t count = std::min(m, target.size() - offset);
    // exp(-decay t) (1 - exp(-3000 t)) as the difference of two decays.
    detail::Decay slow(decay_rate);
    detail::Decay fast(double{decay_rate} + 3000.0);
    for (std::size_t k = 0; k < count; ++k) {
        target[offset + k] += burst[k] * gain * (slow.next() - fast.next());
    }
}

// ---- Glass rain -------------------------------------------------------------------------------

namespace {

struct Grain {
    float start;
    float loudness;
    float pan;
};

constexpr std::size_t grain_length = 2646;  // 60 ms

// A grain's resonators: two or three, an unused third one at gain 0, so that the loops below
// always have the same shape.
struct GrainBank {
    Reso reso[3];
    float gain[3] = {};
};

// Rings the bank out undriven from sample `from` to the end of `out`, writing 0.02 times the
// sum of gain_k times each resonator's output. Run one sample at a time, a resonator is one
// long chain of dependent multiply-adds, which is what a glass shower's time goes into; eight
// samples at once straight from the last two outputs, y[n + 1 + l] = a_l y[n] + b_l y[n - 1],
// cut the chain eightfold. The same resonance, to within f32 rounding.
void ring_out(std::span<float> out, std::size_t from, GrainBank& bank) {
    constexpr std::size_t lanes = 8;
    float now[3][lanes];     // a_l, times 0.02 and the resonator's gain
    float before[3][lanes];  // b_l, likewise
    float step_now[3][2];    // a and b of the block's last two samples, to step the state
    float step_before[3][2];
    for (std::size_t k = 0; k < 3; ++k) {
        // a_l and b_l follow the resonator's own recurrence from (1, 0) and (0, 1).
        const double c1 = bank.reso[k].c1;
        const double c2 = bank.reso[k].c2;
        const double weight = 0.02 * bank.gain[k];
        double a_prev = 1.0, a = c1, b_prev = 0.0, b = c2;
        for (std::size_t l = 0; l < lanes; ++l) {
            now[k][l] = static_cast<float>(weight * a);
            before[k][l] = static_cast<float>(weight * b);
            if (l + 2 >= lanes) {
                step_now[k][l + 2 - lanes] = static_cast<float>(a);
                step_before[k][l + 2 - lanes] = static_cast<float>(b);
            }
            const double a_next = c1 * a + c2 * a_prev;
            const double b_next = c1 * b + c2 * b_prev;
            a_prev = a;
            a = a_next;
            b_prev = b;
            b = b_next;
        }
    }

    // The state in locals: stores into `out` cannot then force it back through memory.
    float y1[3], y2[3];
    for (std::size_t k = 0; k < 3; ++k) {
        y1[k] = bank.reso[k].y1;
        y2[k] = bank.reso[k].y2;
    }
    std::size_t j = from;
    for (; j + lanes <= out.size(); j += lanes) {
        float y[lanes] = {};
        for (std::size_t k = 0; k < 3; ++k) {
            for (std::size_t l = 0; l < lanes; ++l) {
                y[l] += now[k][l] * y1[k] + before[k][l] * y2[k];
            }
            const float last = step_now[k][1] * y1[k] + step_before[k][1] * y2[k];
            const float next_to_last = step_now[k][0] * y1[k] + step_before[k][0] * y2[k];
            y1[k] = last;
            y2[k] = next_to_last;
        }
        std::copy(y, y + lanes, out.begin() + static_cast<std::ptrdiff_t>(j));
    }
    for (std::size_t k = 0; k < 3; ++k) {
        bank.reso[k].y1 = y1[k];
        bank.reso[k].y2 = y2[k];
    }
    for (; j < out.size(); ++j) {
        float y = 0.0f;
        for (std::size_t k = 0; k < 3; ++k) {
            y += bank.gain[k] * step(bank.reso[k], 0.0f);
        }
        out[j] = 0.02f * y;
    }
}

// One grain: two or three resonators struck by a few samples of noise. Draws are made exactly
// as far as the grain gets; one that runs into the buffer's end leaves the rest undrawn.
void play_grain(Stereo& out, Rng& rng, const Grain& grain, bool stereo) {
    const std::size_t n = out.left.size();
    const std::size_t offset = samples_for(grain.start);
    const int resonators = rng.next_u32() % 2 == 0 ? 2 : 3;
    const float base = stereo ? 1700.0f : 2600.0f;
    const float span = stereo ? 6800.0f : 7800.0f;
    GrainBank bank;
    for (int k = 0; k < resonators; ++k) {
        const float u1 = rng.next_f32();
        const float u2 = rng.next_f32();
        const float u3 = rng.next_f32();
        const float u4 = rng.next_f32();
        const auto kf = static_cast<float>(k);
        const float frequency = std::min((base + span * u1) * (1.0f + 0.53f * kf * u2), 17000.0f);
        bank.reso[k] = make_reso(frequency, 90.0f + 420.0f * u3 * u4);
        bank.gain[k] = 1.0f / (kf + 1.0f);
    }
    const std::size_t excitation = rng.next_u32() % 10 + 2;
    const float left_gain = std::sqrt(1.0f - grain.pan) * grain.loudness;
    const float right_gain = std::sqrt(1.0f + grain.pan) * grain.loudness;
    if (offset >= n) {
        return;
    }

    const std::size_t end = std::min(grain_length, n - offset);
    float sound[grain_length];
    // Struck: the excitation samples and the one after them, whose input is the step back to 0.
    const std::size_t struck = std::min(excitation + 1, end);
    float previous = 0.0f;
    for (std::size_t j = 0; j < struck; ++j) {
        const float x = j < excitation ? rng.next_signed() : 0.0f;
        const float input = x - previous;
        previous = x;
        float y = 0.0f;
        for (std::size_t k = 0; k < 3; ++k) {
            y += bank.gain[k] * step(bank.reso[k], input);
        }
        sound[j] = 0.02f * y;
    }
    ring_out(std::span(sound, end), struck, bank);
    detail::mix_into(out.left, offset, std::span(sound, end), left_gain);
    detail::mix_into(out.right, offset, std::span(sound, end), right_gain);
}

}  // namespace

Stereo glass_rain(std::uint32_t seed, float seconds, bool stereo) {
    Rng rng(seed ^ 0x6A55u);
    const std::size_t n = samples_for(seconds);
    Stereo out{Samples(n), Samples(n)};

    for (int g = 0; g < 2600; ++g) {
        // Grains crowd toward the beginning and soften toward the end.
        float start = std::pow(rng.next_f32(), 2.2f) * 0.92f * seconds;
        if (rng.next_f32() < 0.33f) {
            start += 0.004f * rng.next_f32();
        }
        const float u4 = rng.next_f32();
        const float loudness =
            (0.15f + 0.85f * u4 * u4 * u4) * (0.35f + 0.65f * (1.0f - start / seconds));
        const float pan = 0.9f * (2.0f * rng.next_f32() - 1.0f);
        play_grain(out, rng, {start, loudness, pan}, stereo);
    }
    if (stereo) {
        for (int g = 0; g < 90; ++g) {
            const float q1 = rng.next_f32();
            const float q2 = rng.next_f32();
            const float q3 = rng.next_f32();
            play_grain(out, rng, {0.04f * q1 * q1, 1.2f + 1.3f * q2, 0.7f * (2.0f * q3 - 1.0f)},
                       stereo);
        }
        for (int g = 0; g < 16; ++g) {
            const float w1 = rng.next_f32();
            const float w2 = rng.next_f32();
            const float w3 = rng.next_f32();
            const float start = 0.15f + 1.25f * std::pow(w1, 1.3f);
            play_grain(
                out, rng,
                {start, (1.0f - 0.5f * start) * (1.4f + 1.6f * w2), 0.9f * (2.0f * w3 - 1.0f)},
                stereo);
        }
    }

    Samples hiss(n);
    for (float& x : hiss) {
        x = rng.next_signed();
    }
    highpass(hiss, 3500.0f);
    for (std::size_t j = 0; j < n; ++j) {
        const float t = time_at(j);
        const float e =
            std::pow(1.0f - t / seconds, 1.6f) * (1.0f - std::exp(-60.0f * t)) * 0.05f * hiss[j];
        out.left[j] += e;
        out.right[j] += 0.9f * e;
    }
    return out;
}

Stereo glass_rain_stereo(std::uint32_t seed, float seconds) {
    return glass_rain(seed, seconds, true);
}

// ---- Bounce hit -------------------------------------------------------------------------------

namespace {

constexpr std::size_t hit_length = 74970;     // 1.7 s
constexpr std::size_t impact_length = 61740;  // 1.4 s
constexpr std::size_t glass_offset = 22050;   // the glass follows the hit by 0.5 s

// Adds a decaying sine from `offset` for `length` samples, as far as the buffer reaches.
void add_ring(std::span<float> into, std::size_t offset, std::size_t length, float frequency,
              float phase, float amplitude, float decay) {
    if (offset >= into.size()) {
        return;
    }
    const std::size_t end = std::min(length, into.size() - offset);
    detail::Ring ring(frequency, phase, amplitude, decay);
    for (std::size_t b = 0; b < end; ++b) {
        into[offset + b] += ring.next();
    }
}

std::size_t ring_length(float decay) {
    return samples_for(std::min(6.0f / decay, 2.0f));
}

void add_thump(Samples& a) {
    const float rate = static_cast<float>(sample_rate);
    float p0 = 0.0f;
    float p1 = 0.0f;
    detail::Decay glide0(22.0), glide1(35.0), level0(4.5), level1(12.0);
    for (float& x : a) {
        p0 += two_pi * (30.0f + 80.0f * glide0.next()) / rate;
        p1 += two_pi * (70.0f + 110.0f * glide1.next()) / rate;
        x = 1.2f * level0.next() * std::sin(p0) + 0.7f * level1.next() * std::sin(p1);
    }
}

void add_crackle(Samples& a, Rng& rng) {
    Samples scratch(a.size());
    for (int c = 0; c < 7; ++c) {
        const float u1 = rng.next_f32();
        const float u2 = rng.next_f32();
        const float u3 = rng.next_f32();
        const float u4 = rng.next_f32();
        const float u5 = rng.next_f32();
        const float u6 = rng.next_f32();
        std::fill(scratch.begin(), scratch.end(), 0.0f);
        const float hp = 300.0f + 2500.0f * u3;
        add_noise(scratch, rng, 0.005f + 0.25f * u1 * u2, 0.5f, hp, hp * (1.6f + 1.5f * u4),
                  2.2f + 1.5f * u5, 5.0f + 9.0f * u6);
        detail::add_gated(
            a, scratch, rng, [](float g) { return 0.25f + 0.75f * g; },
            [](float l) { return samples_for(0.006f + 0.02f * l); });
    }
}

void add_ringing(Samples& a, Rng& rng) {
    const float rate = static_cast<float>(sample_rate);
    for (int j = 0; j < 36; ++j) {
        const float a1 = rng.next_f32();
        const float a2 = rng.next_f32();
        const float f = 140.0f * (1.0f + 30.0f * a1 * a2);
        // The last partials enter late, so the ring keeps changing as it dies.
        const std::size_t offset = j >= 22 ? samples_for(0.03f + 0.4f * rng.next_f32()) : 0;
        const float d = 5.0f + 40.0f * rng.next_f32();
        const float amplitude = (0.15f + 0.4f * rng.next_f32()) / (1.0f + f / 4000.0f);
        float phase = two_pi * rng.next_f32();
        if (rng.next_f32() < 0.3f) {
            const float r = 0.75f + 0.2f * rng.next_f32();
            const std::size_t end = std::min<std::size_t>(26460, a.size() - offset);
            detail::Decay slide(6.0), level(d);
            for (std::size_t b = 0; b < end; ++b) {
                phase += (slide.next() * (1.0f - r) + r) * f * two_pi / rate;
                a[offset + b] += std::sin(phase) * amplitude * level.next();
            }
        } else {
            add_ring(a, offset, ring_length(d), f, phase, amplitude, d);
        }
    }
}

void add_rattle(Samples& a, Rng& rng) {
    const float w = rng.next_f32();
    Samples scratch(a.size());
    add_noise(scratch, rng, 0.08f + 0.05f * w, 0.9f, 1200.0f, 6500.0f, 0.7f, 3.2f);
    for (std::size_t i = 0; i < a.size(); ++i) {
        const float t = time_at(i);
        const float shake =
            std::fabs(std::sin(4.0f * std::sin(two_pi * 7.0f * t) + two_pi * 23.0f * t));
        a[i] += scratch[i] * (0.55f + 0.45f * shake);
    }
}

void add_ticks(Samples& a, Rng& rng) {
    for (int tick = 0; tick < 26; ++tick) {
        const float c1 = rng.next_f32();
        const float start = c1 * c1 + 0.06f;
        const float c2 = rng.next_f32();
        const float gain = std::max(1.0f - start / 1.2f, 0.1f) * (0.25f + 0.6f * c2);
        add_noise(a, rng, start, 0.03f, 400.0f + 2500.0f * (1.0f - c2), 8000.0f, gain, 120.0f);
        const std::size_t at = samples_for(start);
        for (int mode = 0; mode < 3; ++mode) {
            const float uf = rng.next_f32();
            const float up = rng.next_f32();
            const float ud = rng.next_f32();
            const float decay = 30.0f + 60.0f * ud;
            add_ring(a, at, ring_length(decay), 600.0f + 4500.0f * uf * (1.2f - c2), two_pi * up,
                     0.25f * gain, decay);
        }
    }
}

// The impact of a hit harder than a touch: thump, noise hit, crackle, ringing, rattle and
// ticks, driven into a soft clip as one layer.
Samples bounce_impact_layers(Rng& rng) {
    Samples a(impact_length);
    add_thump(a);
    add_noise(a, rng, 0.0f, 0.05f, 800.0f, 10000.0f, 6.0f, 70.0f);
    add_crackle(a, rng);
    add_ringing(a, rng);
    add_rattle(a, rng);
    add_ticks(a, rng);

    const float m = detail::soft_clip_peak(a);
    for (float& x : a) {
        x = std::tanh(4.4f * x / m);
    }
    lowpass(a, 12000.0f);
    return a;
}

}  // namespace

Samples bounce_hit(float strength, std::uint32_t seed) {
    const float s = clamp01(strength);
    Rng rng(seed ^ 0xB0C3u);
    Samples out(hit_length);

    detail::mix_into(out, 0, bounce(seed), 1.0f - 0.5f * s);

    if (s > 0.2f) {
        const Samples impact = bounce_impact_layers(rng);
        const float k = (s - 0.2f) / 0.8f;
        detail::Decay fade(6.0f - 3.0f * k);
        for (std::size_t i = 0; i < impact_length; ++i) {
            const float t = time_at(i);
            out[i] += 0.9f * k * 0.95f * impact[i] * (1.0f - 0.5f * std::min(t / 1.4f, 1.0f)) *
                      fade.next();
        }
    }

    const float g = clamp01((s - 0.3f) / 0.7f);
    if (g > 0.0f) {
        const Stereo glass = glass_rain(seed, 1.2f, false);
        // Measured on the left channel alone: the right is the left's grains at another pan.
        const float m = detail::soft_clip_peak(glass.left);
        const float gain = 0.25f * g * g / m;
        for (std::size_t i = 0; i < glass.left.size(); ++i) {
            out[glass_offset + i] += 0.5f * (glass.left[i] + glass.right[i]) * gain;
        }
    }

    const float m = detail::soft_clip_peak(out);
    for (float& x : out) {
        x = std::tanh(1.3f * x / m);
    }
    normalize(out, 0.85f);
    return out;
}

}  // namespace sfx
