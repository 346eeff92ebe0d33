#pragma once
// Sound synthesis: every sound the game makes, built from numbers alone.
//
// Plain code like the simulation: no engine types, no clock, no threads, no input or output.
// Every generator is a pure function that returns a freshly allocated buffer of mono f32 samples
// at 44,100 Hz (stereo generators return a pair of equal length); the same arguments always give
// the same samples because all randomness comes from the seeded `Rng` below. Transcendental
// functions are the platform's single-precision ones, so the last bits of a sample may differ
// between platforms; nothing depends on them.
//
// Everything sits in namespace sfx, types included: the client links this library next to the
// simulation, and names as plain as `Rng` or `Vec3` must not meet the simulation's own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace sfx {

// ---- Sample format ------------------------------------------------------------------------

inline constexpr std::uint32_t sample_rate = 44100;
using Samples = std::vector<float>;

struct Stereo {
    Samples left;
    Samples right;
};

// Sample count of a duration: the nearest integer to seconds * 44100 (product in f32, halves
// away from zero); negative or NaN durations give 0.
[[nodiscard]] std::size_t samples_for(float seconds);
// Time of sample i in seconds, computed in f32.
[[nodiscard]] inline float time_at(std::size_t i) {
    return static_cast<float>(i) / static_cast<float>(sample_rate);
}

// ---- Random numbers -----------------------------------------------------------------------

// Xorshift on 32 bits. The order of draws inside each generator is part of its definition, so
// every draw advances the state exactly once whichever value is taken from it.
struct Rng {
    std::uint32_t state = 1;

    // A seed of 0 becomes 1: the generator would otherwise stay at 0 for ever.
    explicit Rng(std::uint32_t seed) : state(seed == 0 ? 1u : seed) {}

    // The new state itself (for small counts: its lowest bit, its remainder by 10).
    std::uint32_t next_u32();
    // Uniform in [0, 1) with 24 bits.
    float next_f32();
    // Uniform in [-1, 1).
    float next_signed();
};

// ---- Filters, resonators, levels ------------------------------------------------------------

// One-pole low-pass coefficient 1 - exp(-2 pi f / 44100), in f32.
[[nodiscard]] float lowpass_coefficient(float cutoff_hz);
// One-pole low-pass in place, its internal value starting at 0.
void lowpass(std::span<float> samples, float cutoff_hz);
// The buffer minus its low-passed copy.
void highpass(std::span<float> samples, float cutoff_hz);

// Scales in place so that the largest magnitude becomes `peak`. A silent buffer is left as it
// is, and a NaN sample never counts as the largest.
void normalize(std::span<float> samples, float peak);
// Largest magnitude, NaN samples ignored; 0 for an empty buffer.
[[nodiscard]] float peak_of(std::span<const float> samples);

// Multiplies the first and last min(n / 2, cap) samples by a linear ramp from 0, so that the
// first and last sample become 0. Buffers of fewer than 2 samples are left alone.
void edge_fade(std::span<float> samples, std::size_t cap);

// Two-pole resonator; c1 and c2 are the feedback coefficients, y1 and y2 the last two outputs
// (newest first).
struct Reso {
    float c1 = 0.0f;
    float c2 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;
};

// A resonator at rest, ringing at `frequency_hz` and dying away at `decay_rate` per second.
[[nodiscard]] Reso make_reso(float frequency_hz, float decay_rate);
// Feeds one input sample; returns the output.
inline float step(Reso& r, float x) {
    const float y = x + r.c1 * r.y1 + r.c2 * r.y2;
    r.y2 = r.y1;
    r.y1 = y;
    return y;
}

// ---- WAV files ------------------------------------------------------------------------------

// A complete mono 16-bit PCM WAV file at 44,100 Hz. Samples are clamped to [-1, 1] and scaled
// by 32767 toward zero (so -32768 never occurs); NaN is written as 0.
[[nodiscard]] std::vector<std::uint8_t> wav_bytes(std::span<const float> samples);
// The same with two channels; a longer channel's extra samples are dropped.
[[nodiscard]] std::vector<std::uint8_t> wav_bytes_stereo(std::span<const float> left,
                                                         std::span<const float> right);
// `wav_bytes_stereo` for samples at another rate (the client's crash recording is 24 kHz).
[[nodiscard]] std::vector<std::uint8_t> wav_bytes_stereo_at(std::span<const float> left,
                                                            std::span<const float> right,
                                                            std::uint32_t frames_per_second);

// ---- Per-frame curves -----------------------------------------------------------------------

// Three floats in metres or metres per second: the library's own, so that it needs nothing of
// the simulation; callers copy their vectors in field by field.
struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// 1 up to the reference distance, then reference / distance (metres).
[[nodiscard]] float distance_gain(float distance, float reference);
// Playback-rate factor of a source at `position` moving at `velocity`, both relative to the
// listener (m, m/s): below 1 receding, above 1 approaching; always within [2/3, 2].
[[nodiscard]] float doppler_factor(const Vec3& position, const Vec3& velocity);

struct EngineVoice {
    float rate = 0.75f;
    float gain = 0.3f;
};
// Playback rate and gain of the engine loop for a bike speed in m/s.
[[nodiscard]] EngineVoice engine_voice(float speed);

// ---- Engine -----------------------------------------------------------------------------------

// One second (44,100 samples) of engine that loops without a seam; peak 0.8.
[[nodiscard]] Samples engine_loop();
// The loop played at the rate and gain of a fixed speed (m/s) for `seconds`.
[[nodiscard]] Samples engine_at(float speed, float seconds);
// The loop along a speed ramp: standstill to full speed over 70 % of the clip, then down to 0.4.
[[nodiscard]] Samples engine_preview(float seconds);
// A bike passing at 44 m/s, 6 m from the listener at its closest, halfway through the clip.
[[nodiscard]] Samples doppler_pass(float seconds);

// ---- Event sounds ---------------------------------------------------------------------------

// The countdown tick (go = false, 0.35 s at 440 Hz) or the go tone (go = true, 0.6 s at 880 Hz).
[[nodiscard]] Samples countdown_pong(bool go);
// The menu navigation ping, 0.16 s.
[[nodiscard]] Samples menu_ping();
// A firework rocket bursting, 0.9 s.
[[nodiscard]] Samples firework_pop(std::uint32_t seed);
// A bike landing after a jump; strength 0 (soft) to 1 (hardest), clamped; 0.55 s to 0.9 s.
[[nodiscard]] Samples landing(float strength);
// The knock of a bike glancing off a wall, 0.45 s.
[[nodiscard]] Samples bounce(std::uint32_t seed);

// ---- Bounce hit and glass -------------------------------------------------------------------

// Adds one filtered noise burst into `target` starting `start` seconds in. It always makes all
// samples_for(duration) draws from `rng`, even where the burst falls outside the target.
void add_noise(std::span<float> target, Rng& rng, float start, float duration, float highpass_hz,
               float lowpass_hz, float gain, float decay_rate);
// A shower of resonant glass grains over a faint hiss, `seconds` long, not normalised. The stereo
// flag adds a burst and late grains and lowers the grains' pitch.
[[nodiscard]] Stereo glass_rain(std::uint32_t seed, float seconds, bool stereo);
[[nodiscard]] Stereo glass_rain_stereo(std::uint32_t seed, float seconds);
// A bike hitting a wall at a strength of 0 to 1 (clamped): the knock alone up to 0.2, an impact
// above it and a shower of glass above 0.3; 1.7 s (74,970 samples), peak 0.85.
[[nodiscard]] Samples bounce_hit(float strength, std::uint32_t seed);

// ---- Crash and the export catalogue ---------------------------------------------------------

// A bike breaking apart, 3.1 s (136,710 samples per channel); peak 0.89 over both channels.
[[nodiscard]] Stereo crash_stereo(std::uint32_t seed);
// Its mono mix, normalised to 0.89.
[[nodiscard]] Samples crash(std::uint32_t seed);
// Three bounce hits (soft, medium, hard) each followed by 0.6 s of silence.
[[nodiscard]] Samples bounce_preview();
// Three landings (soft, medium, hard) each followed by 0.8 s of silence.
[[nodiscard]] Samples landing_preview();

struct CatalogueEntry {
    std::string_view file_name;
    Samples samples;
};
// The sixteen named clips offered for export as WAV files, in their fixed order.
[[nodiscard]] std::vector<CatalogueEntry> catalogue();

}  // namespace sfx
