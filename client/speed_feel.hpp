#pragma once
// The speed feel: how close the followed bike is to boost speed, from 0 to 1, and the three
// effects that scale with it (the chase camera's wider field of view, the radial speed blur,
// the camera shake's frequency). Pure functions for the chase camera, the speed-blur pass and
// the debug overlay; no state.

#include <cstdint>
#include <string>

#include "client/settings.hpp"

namespace client::speed_feel {

// 0 at `lo` (the cruise speed) and below, 1 at `hi` (the boost speed) and above; 0 when the
// two are equal.
[[nodiscard]] float boost_feel(float speed, float lo, float hi);
// Vertical field of view in radians: π/4 widened by `wide` radians at full feel, at most 1.45.
[[nodiscard]] float chase_fov(float wide, float feel);
// The blur's strength, 0..1.
[[nodiscard]] float blur_strength(float blur, float feel);
// The shake frequency in hertz: 28 % of `hz` at rest, all of it at full feel.
[[nodiscard]] float shake_hz(float hz, float feel);
// value + direction × step within 0..max.
[[nodiscard]] std::uint16_t step_u16(std::uint16_t value, std::uint16_t step, std::uint16_t max,
                                     std::int32_t direction);
// value + direction × step within min..max; min above max is a programming error that stops
// the program.
[[nodiscard]] std::uint16_t step_u16_min(std::uint16_t value, std::uint16_t step, std::uint16_t min,
                                         std::uint16_t max, std::int32_t direction);
// The debug overlay's speed-feel block: six lines, each ended by "\n".
[[nodiscard]] std::string overlay_block(const settings::GameSettings& settings, float feel,
                                        float speed, float lo, float hi);

}  // namespace client::speed_feel
