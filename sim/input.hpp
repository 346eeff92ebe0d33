#pragma once
// One rider's controls for one tick: the unit of input everywhere (keyboard, bots, network).

#include <cstdint>

namespace sim {

struct TickInput {
    bool boost = false;
    bool brake = false;
    // Only the sign counts, so a keyboard, a bot and a network peer all steer alike.
    std::int8_t steer = 0;

    // −1 (left), 0 or +1 (right).
    [[nodiscard]] float steer_axis() const;

    friend constexpr bool operator==(const TickInput&, const TickInput&) = default;
};

// The wire and the input history count on three bytes per bike and tick.
static_assert(sizeof(TickInput) == 3);

}  // namespace sim
