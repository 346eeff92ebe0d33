/*
 * Turns speed into a feel from 0 to 1 and scales field of view, blur and shake frequency by it.
 * The effect functions clamp the feel themselves, so callers may pass it raw. overlay_block
 * repeats the field-of-view and blur formulas instead of calling chase_fov and blur_strength, so a
 * change to either must be made in both places.
 */
#include "client/speed_feel.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace client::speed_feel {

namespace {

constexpr float quarter_pi = std::numbers::pi_v<float> / 4.0f;
constexpr float widest_fov = 1.45f;
constexpr int blur_taps = 5;

float unit(float feel) {
    return std::clamp(feel, 0.0f, 1.0f);
}

// The rest share of the frequency written as the overlay shows it, so that the chase camera
// and the overlay agree to the last bit.
float shake_frequency(float hz, float feel) {
    // A negative frequency counts as 0. With hz 10 and feel 0.5 the result is 7.2 * 0.5 + 2.8 =
    // 6.4.
    const float h = std::max(hz, 0.0f);
    return (h - 0.28f * h) * unit(feel) + 0.28f * h;
}

float feel_multiplier(settings::FeelLevel level) {
    return settings::feel_multipliers[static_cast<std::size_t>(level) % 4];
}

std::string line(const char* format, auto... values) {
    char buffer[160];
    // Text beyond 159 characters is cut off, and the line's final newline would go with it.
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

}  // namespace

float boost_feel(float speed, float lo, float hi) {
    // Also catches hi below lo, and keeps the division below away from zero.
    if (hi - lo <= 0.0001f) {
        return 0.0f;
    }
    return unit((speed - lo) / (hi - lo));
}

float chase_fov(float wide, float feel) {
    // A wide of 0.3 at feel 0.5 gives about 0.785 + 0.15 = 0.935; the cap takes hold once wide
    // times feel passes about 0.665.
    return std::min(quarter_pi + std::max(wide, 0.0f) * unit(feel), widest_fov);
}

float blur_strength(float blur, float feel) {
    // A blur above 1 saturates early: 2 reaches full strength at feel 0.5.
    return std::clamp(unit(feel) * std::max(blur, 0.0f), 0.0f, 1.0f);
}

float shake_hz(float hz, float feel) {
    return shake_frequency(hz, feel);
}

std::uint16_t step_u16(std::uint16_t value, std::uint16_t step, std::uint16_t max,
                       std::int32_t direction) {
    return step_u16_min(value, step, 0, max, direction);
}

std::uint16_t step_u16_min(std::uint16_t value, std::uint16_t step, std::uint16_t min,
                           std::uint16_t max, std::int32_t direction) {
    // Checked before the clamp below, whose behaviour is undefined when the bounds are reversed.
    if (min > max) {
        std::fprintf(stderr, "speed_feel::step_u16_min: min %u above max %u\n", min, max);
        std::abort();
    }
    // In 64 bits: a direction far from ±1 must clamp, not wrap.
    const std::int64_t next =
        static_cast<std::int64_t>(value) +
        static_cast<std::int64_t>(direction) * static_cast<std::int64_t>(step);
    // Value 5, step 10, direction -1 and min 2 give -5, clamped to 2. Both bounds fit 16 bits, so
    // the narrowing loses nothing.
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(next, min, max));
}

std::string overlay_block(const settings::GameSettings& s, float feel, float speed, float lo,
                          float hi) {
    const float f = unit(feel);
    const float amplitude = static_cast<float>(s.shake) * 0.001f;
    const float live_shake = feel_multiplier(s.screen_shake) * amplitude * f;
    const float wide = static_cast<float>(s.fov_wide) * 0.001f;
    const float fov = std::min(std::max(wide, 0.0f) * f + quarter_pi, widest_fov);
    const float b = static_cast<float>(s.blur) * 0.01f;
    const float live_blur =
        std::clamp(std::max(feel_multiplier(s.motion_blur) * b, 0.0f) * f, 0.0f, 1.0f);
    const float reach = std::max(b, 0.0f) * f * 0.08f;
    const float cap = static_cast<float>(s.shake_hz) * 0.1f;
    const float live_hz = shake_frequency(cap, f);
    const auto d = [](float v) { return static_cast<double>(v); };
    return line("speed %.1f  feel %.2f  (0 at %.0f m/s, 1 at %.0f)\n", d(speed), d(f), d(lo),
                d(hi)) +
           line("shake %.3f m  live %.3f   1- 2+\n", d(amplitude), d(live_shake)) +
           line("fov %.3f rad  wide %.3f   3- 4+\n", d(fov), d(wide)) +
           line("blur %.2f  live %.2f  reach %.3f  taps %d   5- 6+\n", d(b), d(live_blur), d(reach),
                blur_taps) +
           line("shake %.1f Hz  cap %.1f   7- 8+\n", d(live_hz), d(cap)) + "0 resets speed feel\n";
}

}  // namespace client::speed_feel
