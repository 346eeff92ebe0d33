#pragma once
// The scripted scenes of the client's scenario and crash-demo modes, built on the practice match
// and keeping its rules: no elimination, respawn after 180 ticks.

#include <cstdint>

#include "sim/match.hpp"

namespace sim {

namespace scenario {

inline constexpr std::uint8_t bounce = 0;
inline constexpr std::uint8_t head_on = 1;
inline constexpr std::uint8_t ramp_jump = 2;
inline constexpr std::uint8_t ribbons = 3;

// The scene of a kind: head-on, ramp jump, ribbons, and the bounce for 0 and every other value.
[[nodiscard]] Sim scenario_sim(std::uint8_t kind);

// Bike 0 alone, riding at the +z wall: at boost speed from 28 m away (head on), else at brake
// speed from 16 m away.
[[nodiscard]] Sim approach_wall(bool head_on);

}  // namespace scenario

}  // namespace sim
