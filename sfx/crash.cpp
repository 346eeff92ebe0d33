// The synthesised crash, the two preview clips and the export catalogue.

#include <algorithm>
#include <cmath>

#include "sfx/detail.hpp"
#include "sfx/sfx.hpp"

namespace sfx {

using detail::two_pi;

namespace {

// Must stay at or above 66150, the fixed number of samples add_whine writes, and above
// glass_offset, since bed_length - glass_offset is unsigned and would wrap.
constexpr std::size_t bed_length = 123480;   // 2.8 s
constexpr std::size_t glass_offset = 22050;  // the glass shower enters at 0.5 s

// Strikes a fresh resonator with enveloped noise and adds its output into `into` from
// `offset` for `length` samples, stopping at the buffer's end. While t < `drive_seconds` the
// input is exp(-drive_decay t) times a draw; after that the resonator rings out undriven.
// The output is scaled by 2 decay / 44100, which levels resonators of different decay rates,
// and then by `gain`.
void strike(std::span<float> into, Rng& rng, std::size_t offset, std::size_t length, Reso reso,
            float decay_rate, float drive_seconds, float drive_decay, float gain) {
    // Returns before any draw, and the loop below draws only for samples that fit, so unlike
    // add_noise the amount taken from `rng` depends on the buffer's size. Shortening the buffer
    // can therefore change every layer made afterwards.
    if (offset >= into.size()) {
        return;
    }
    // With a decay rate of 120 the factor is 240 / 44100, about 0.0054, before `gain`.
    const float level = gain * (2.0f * decay_rate / static_cast<float>(sample_rate));
    const std::size_t end = std::min(length, into.size() - offset);
    for (std::size_t i = 0; i < end; ++i) {
        const float t = time_at(i);
        const float x = t < drive_seconds ? std::exp(-drive_decay * t) * rng.next_signed() : 0.0f;
        into[offset + i] += level * step(reso, x);
    }
}

void add_boom(Samples& d) {
    float phase = 0.0f;
    for (std::size_t i = 0; i < d.size(); ++i) {
        const float t = time_at(i);
        // The phase is summed step by step because the pitch glides from 88 Hz toward 28 Hz,
        // reaching about 43 Hz after 0.1 s; sin(two_pi * f * t) with a moving f would sweep
        // wrongly.
        phase += two_pi * (28.0f + 60.0f * std::exp(-14.0f * t)) / static_cast<float>(sample_rate);
        d[i] += 0.3f * std::exp(-3.2f * t) * std::sin(phase);
    }
}

void add_debris(Samples& d, Rng& rng) {
    for (int cluster = 0; cluster < 70; ++cluster) {
        // The power crowds clusters toward the start: a draw of 0.5 gives about 0.49 s, not 0.75
        // s. From 1.36 s on, the level rests on its floor of 0.15.
        const float when = 1.5f * std::pow(rng.next_f32(), 1.6f);
        const float level = std::max(1.0f - when / 1.6f, 0.15f);
        const std::uint32_t hits = rng.next_u32() % 6 + 2;
        for (std::uint32_t h = 0; h < hits; ++h) {
            // Drawn into named locals because C++ leaves the evaluation order of function
            // arguments open; drawing inside the call could give another sound per compiler.
            const float h1 = rng.next_f32();
            const float h2 = rng.next_f32();
            const float h3 = rng.next_f32();
            const float h4 = rng.next_f32();
            const float h5 = rng.next_f32();
            const float h6 = rng.next_f32();
            // Exponential in h2, so pitches spread evenly by ratio from 70 to 2800 Hz; h2 = 0.5
            // gives about 443 Hz.
            const float frequency = 70.0f * std::pow(40.0f, h2);
            const float amplitude = 0.6f * level * (0.4f + 0.8f * h3);
            const float decay = 60.0f + 260.0f * h4;
            const float drive = 0.02f + 0.08f * h5;
            strike(d, rng, samples_for(when + 0.03f * h1), samples_for(drive + 0.15f),
                   make_reso(frequency, decay), decay, drive, 25.0f + 40.0f * h6, 6.0f * amplitude);
        }
    }
}

void add_grinding(Samples& d, Rng& rng) {
    // The noise gets its own buffer so that the gating touches it alone and not the layers already
    // in `d`.
    Samples scratch(d.size());
    add_noise(scratch, rng, 0.01f, 1.8f, 2000.0f, 9000.0f, 12.0f, 1.6f);
    // Squaring pushes middling gate values toward silence, 0.5 becoming 0.25.
    detail::add_gated(
        d, scratch, rng, [](float g) { return g * g; },
        [](float l) { return samples_for(0.004f + 0.03f * l); });
}

void add_clinks(Samples& d, Rng& rng) {
    for (int k = 0; k < 18; ++k) {
        const float start = 0.35f + 2.0f * std::pow(rng.next_f32(), 1.3f);
        const float n = rng.next_f32();
        // The first four clinks stand out from the rest.
        const float level =
            std::max(1.0f - start / 2.6f, 0.1f) * (0.3f + 0.9f * n) * (k < 4 ? 1.6f : 1.0f);
        // Loudness and pitch are tied through n: a clink with n near 1 is loud and stays near 120
        // Hz, while one with n near 0 is soft and can reach 1720 Hz.
        const float frequency = 120.0f + 1600.0f * (1.0f - n) * rng.next_f32();
        strike(d, rng, samples_for(start), 7938, make_reso(frequency, 120.0f), 120.0f, 0.03f, 60.0f,
               6.0f * level);
        // Shares `start` with the resonator, so the click and the ring land together.
        add_noise(d, rng, start, 0.03f, 1500.0f, 8000.0f, 1.5f * level, 120.0f);
    }
}

// Lifts everything above 700 Hz eightfold, so the impact cuts through the boom.
void add_presence(Samples& d) {
    // A copy is needed because lowpass works in place and the unfiltered signal is still read
    // below.
    Samples low = d;
    lowpass(low, 700.0f);
    for (std::size_t i = 0; i < d.size(); ++i) {
        d[i] = low[i] + 8.0f * (d[i] - low[i]);
    }
}

void add_whine(Samples& bed) {
    float phase = 0.0f;
    for (std::size_t i = 0; i < 66150; ++i) {
        const float t = time_at(i);
        // Runs from 1 to 0 over 1.3 s, taking the pitch from 420 to 70 Hz; at 0.65 s it is 0.5 and
        // the pitch 157.5 Hz. The clamp in the sum fades the last 0.15 s, so the whine ends
        // without a click.
        const float in = 1.0f - std::min(t / 1.3f, 1.0f);
        phase += two_pi * (420.0f - 350.0f * (1.0f - in * in)) / static_cast<float>(sample_rate);
        bed[i] += 0.12f * std::sin(phase) * std::exp(-1.8f * t) *
                  std::clamp((1.5f - t) / 0.15f, 0.0f, 1.0f);
    }
}

}  // namespace

// The bed layers share one generator, so adding, removing or reordering a layer that draws changes
// the ones after it. The glass is seeded separately by glass_rain and is unaffected.
Stereo crash_stereo(std::uint32_t seed) {
    Rng rng(seed ^ 0xC4A5u);
    Samples d(bed_length);

    add_boom(d);
    strike(d, rng, 0, 17640, make_reso(85.0f, 120.0f), 120.0f, 0.25f, 9.0f, 6.0f);
    strike(d, rng, 176, 15435, make_reso(160.0f, 160.0f), 160.0f, 0.2f, 12.0f, 0.8f * 6.0f);
    add_noise(d, rng, 0.0f, 0.035f, 300.0f, 10000.0f, 6.0f, 80.0f);
    add_debris(d, rng);
    add_grinding(d, rng);
    add_clinks(d, rng);
    // Comes after the layers, because it rebalances their sum, and before the clip, so the lifted
    // highs drive the distortion.
    add_presence(d);

    Samples bed(bed_length);
    const float m = detail::soft_clip_peak(d);
    for (std::size_t i = 0; i < bed_length; ++i) {
        const float t = time_at(i);
        // Applied after the tanh, which would otherwise flatten the fade. It is continuous at 1.3
        // s, where the exponent is 0, and is down to about 0.06 at the bed's end.
        const float envelope = t < 1.3f ? 1.0f : std::exp(-1.9f * (t - 1.3f));
        bed[i] += std::tanh(2.2f * d[i] / m) * envelope;
    }
    // Added after clipping so the whine stays an undistorted sine.
    add_whine(bed);

    const Stereo glass = glass_rain(seed, 2.6f, true);
    // The max guarantees room for the whole bed, which the copies below rely on; here the glass
    // decides, 2.6 s plus 0.5 s making 3.1 s.
    const std::size_t length =
        std::max(glass.left.size(), bed_length - glass_offset) + glass_offset;
    Stereo out{Samples(length), Samples(length)};
    std::copy(bed.begin(), bed.end(), out.left.begin());
    std::copy(bed.begin(), bed.end(), out.right.begin());
    // Scaled from the louder channel to about a third of the bed's peak, with one gain for both so
    // the grains keep their pan.
    const float glass_gain =
        0.33f * detail::soft_clip_peak(bed) /
        std::max(detail::soft_clip_peak(glass.left), detail::soft_clip_peak(glass.right));
    detail::mix_into(out.left, glass_offset, glass.left, glass_gain);
    detail::mix_into(out.right, glass_offset, glass.right, glass_gain);

    const float p = std::max(detail::soft_clip_peak(out.left), detail::soft_clip_peak(out.right));
    for (Samples* channel : {&out.left, &out.right}) {
        for (float& x : *channel) {
            x = std::tanh(1.5f * x / p);
        }
    }
    // One factor for both channels keeps the stereo image.
    const float scale =
        0.89f / std::max(detail::soft_clip_peak(out.left), detail::soft_clip_peak(out.right));
    for (Samples* channel : {&out.left, &out.right}) {
        for (float& x : *channel) {
            x *= scale;
        }
    }
    return out;
}

Samples crash(std::uint32_t seed) {
    const Stereo both = crash_stereo(seed);
    Samples mono(std::min(both.left.size(), both.right.size()));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        mono[i] = 0.5f * (both.left[i] + both.right[i]);
    }
    // Averaging can partly cancel sounds that differ between the channels, so the level is set
    // again.
    normalize(mono, 0.89f);
    return mono;
}

namespace {

// Appends `clip` scaled by `gain`, then `gap` samples of silence.
void append(Samples& out, const Samples& clip, float gain, std::size_t gap) {
    // Taken before the resize, which moves the end. `clip` must not be `out` itself, as its size
    // would grow too.
    const std::size_t at = out.size();
    out.resize(at + clip.size() + gap, 0.0f);
    for (std::size_t i = 0; i < clip.size(); ++i) {
        out[at + i] = clip[i] * gain;
    }
}

// bounce_hit normalizes each clip to the same peak, so this restores the difference between
// strengths: 0.1 gives 0.415 and 0.95 gives 0.9675.
float preview_gain(float strength) {
    return 0.35f + 0.65f * strength;
}

}  // namespace

Samples bounce_preview() {
    Samples out;
    for (const auto& [strength, seed] : {std::pair{0.1f, 1u}, {0.5f, 2u}, {0.95f, 3u}}) {
        append(out, bounce_hit(strength, seed), preview_gain(strength), 26460);
    }
    return out;
}

Samples landing_preview() {
    Samples out;
    // The gains are preview_gain's values at 0, 0.5 and 1 written out, so a change there has to be
    // repeated here.
    append(out, landing(0.0f), 0.35f, 35280);
    append(out, landing(0.5f), 0.675f, 35280);
    append(out, landing(1.0f), 1.0f, 35280);
    return out;
}

// Synthesises each entry anew on every call and keeps nothing; the fixed seeds pin the random
// draws.
std::vector<CatalogueEntry> catalogue() {
    std::vector<CatalogueEntry> entries;
    entries.reserve(16);
    entries.push_back({"motor-langzaam.wav", engine_at(16.0f, 3.0f)});
    entries.push_back({"motor-snel.wav", engine_at(46.0f, 3.0f)});
    entries.push_back({"doppler-voorbij.wav", doppler_pass(4.0f)});
    entries.push_back({"vuurwerk-plof.wav", firework_pop(1)});
    entries.push_back({"bots-1.wav", bounce(1)});
    entries.push_back({"bots-2.wav", bounce(2)});
    entries.push_back({"bots-3.wav", bounce(3)});
    entries.push_back({"crash.wav", crash(1)});
    entries.push_back({"countdown-pong.wav", countdown_pong(false)});
    entries.push_back({"countdown-go.wav", countdown_pong(true)});
    entries.push_back({"menu-ping.wav", menu_ping()});
    entries.push_back({"motor-optrekken.wav", engine_preview(12.0f)});
    entries.push_back({"landing-licht.wav", landing(0.0f)});
    entries.push_back({"landing-zwaar.wav", landing(1.0f)});
    entries.push_back({"landing-zacht-middel-hard.wav", landing_preview()});
    entries.push_back({"bounce-zacht-middel-hard.wav", bounce_preview()});
    return entries;
}

}  // namespace sfx
