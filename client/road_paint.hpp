#pragma once
// The painted markings of the road plates and ramps: edge lines, dashed lanes, chevrons, junction
// outlines and bend lanes, computed from a point on the road (metres in the plate frame) and the
// packed road description the arena geometry puts in the second texture coordinate. The
// fragment shader evaluates the same function line for line; this copy is what the tests check
// and what the CPU side uses to predict where paint lands.

#include <cstdint>

namespace engine {
class App;
}

namespace client::road_paint {

// Registers the road-marking fragment shader, reachable as
// "embedded://zarvo/shaders/road_markings.frag".
void install(engine::App& app);

inline constexpr std::uint32_t kind_straight = 1;
inline constexpr std::uint32_t kind_ramp = 2;
inline constexpr std::uint32_t kind_kicker = 3;
inline constexpr std::uint32_t kind_junction = 4;
inline constexpr std::uint32_t kind_bend = 5;

inline constexpr std::uint32_t arm_n = 1;
inline constexpr std::uint32_t arm_e = 2;
inline constexpr std::uint32_t arm_s = 4;
inline constexpr std::uint32_t arm_w = 8;

// How much paint covers (x, y) on a road of `kind` (1 straight … 5 bend; others paint nothing)
// with arm bits `arms` and run `length` metres, 0..1; never NaN.
[[nodiscard]] float road_mask(float x, float y, std::uint32_t kind, std::uint32_t arms,
                              float length);
// The same from the packed second texture coordinate (arms × 256 + kind, run length).
[[nodiscard]] float packed_mask(float x, float y, float uv1_x, float uv1_y);
// The glow's fade for a screen-space footprint `fw` of the virtual 256-texel repeat: 0.70 per
// mip level, 12 levels at most; 1 for a NaN footprint.
[[nodiscard]] float glow_fade(float fw);

}  // namespace client::road_paint
