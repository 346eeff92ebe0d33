#pragma once
// A small deterministic rider for the demo modes: it brakes and swerves away from what lies right
// in front of it and otherwise wanders.

#include <cstdint>
#include <span>

#include "sim/bike.hpp"
#include "sim/input.hpp"
#include "sim/world.hpp"

namespace sim {

namespace dummy {

// Whether a probe of `length` metres from the bike along heading `angle`, at the bike's height,
// meets an arena wall or face, another living rider close ahead, or any ribbon (the rider's own
// fresh trail excepted).
[[nodiscard]] bool blocked_ray(const Bike& bike, float angle, float length, const Arena& arena,
                               std::span<const Bike> bikes);

// The dummy's input for this tick; never boosts, and a dead bike gets the zero input.
[[nodiscard]] TickInput dummy_input(const Bike& bike, const Arena& arena,
                                    std::span<const Bike> bikes, std::uint64_t tick);

}  // namespace dummy

}  // namespace sim
