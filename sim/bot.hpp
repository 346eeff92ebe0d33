#pragma once
// The bot driver: every rider no human drives gets its TickInput from `bot_input`, a pure
// function of the bot's bike, the arena, all bikes and the tick. It keeps no memory: whatever
// continuity a bot shows comes from the bike's smoothed steer, the match tick and the
// navigation fields the navigation grid writes into every bike (target, aim, advice).
//
// Client and server both run the bots (the server for its empty seats, the client for offline
// rivals and to predict remote riders between snapshots), so every answer here must come out
// bit-identical on both: f32 arithmetic in a fixed order and sim/math.hpp's functions only.
//
// Conventions: fwd(a) = (sin a, 0, cos a); the left of heading a is (cos a, 0, −sin a). A
// negative steer turns left and raises the heading. "Horizontal" quantities use x and z only.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/bike.hpp"
#include "sim/input.hpp"
#include "sim/math.hpp"
#include "sim/world.hpp"

namespace sim {

struct Sim;

namespace bot {

// --- Probes -------------------------------------------------------------------------------------
// The geometric questions the driver asks about the space around a bike. All bikes is the
// match's list, the asking bike included; a bike knows itself by its id. Directions are unit.

// A rival riding head-on at the bike.
struct Closing {
    bool found = false;
    float distance = 0.0f;  // horizontal; meaningless when not found
    std::int8_t side = 0;   // +1 on the bike's left (or on its line), −1 on its right

    friend bool operator==(const Closing&, const Closing&) = default;
};

// Whether riding at height y onto (x, z) along (dx, dz) is unsafe: beyond the arena, a hole, a
// step the bike cannot ride, or entering or leaving a ramp more than 60° off its axis. `step`
// is the probe spacing, which sets how far back the previous cell is looked for.
[[nodiscard]] bool floor_breaks(const Arena& arena, float x, float z, float y, float dx, float dz,
                                float step);
// How far safe floor reaches from `point` along (dx, dz), in 0.8 m probes: 0 … 9.6, or 10 when
// no probe breaks.
[[nodiscard]] float edge_distance(Vec3 point, float dx, float dz, const Arena& arena);
// The straight run a turn onto (dx, dz) at (x, z, riding height y) would open: 0, 8, 12, 16, 20
// or 24 m.
[[nodiscard]] float arm_run(const Arena& arena, float x, float z, float y, float dx, float dz);
// The free distance along heading a from the bike, at most `range`: walls (except a ramp face
// it can ride onto), the end of safe floor, other bikes in its lane and ribbons.
[[nodiscard]] float clearance(const Bike& bike, float a, float range, const Arena& arena,
                              std::span<const Bike> bikes);
// The nearest rival within 170 m riding towards the bike in a 9 m lane ahead of it.
[[nodiscard]] Closing closing_bike(const Bike& bike, std::span<const Bike> bikes);
// Whether a 34 m run along heading a would cross the next 40 m of a living teammate's path.
// `teams` must be at least 2.
[[nodiscard]] bool cuts_teammate(const Bike& bike, float a, std::span<const Bike> bikes,
                                 std::uint8_t teams);

// --- Look-aheads --------------------------------------------------------------------------------

// Whether riding on with `input` held carries the bike off a kicker, over a ribbon and onto
// the deck it left with 12 m of run after landing, as a private copy stepped with the default
// tuning finds it. False on the flat course and while the match winds down.
[[nodiscard]] bool jump_ride_out(const Bike& bike, const Arena& arena, std::span<const Bike> bikes,
                                 const TickInput& input);
// The input that steers a boxed-in bot towards the approach of a reachable kicker with a ribbon
// to jump beyond it; none when there is no such kicker. Needs a field (none without).
[[nodiscard]] std::optional<TickInput> seek_kicker(const Bike& bike, const Arena& arena,
                                                   std::span<const Bike> bikes);

// --- The driver ---------------------------------------------------------------------------------

// The bot's input for the coming tick. `tick` is the match tick before the step; `teams` below 2
// means every rider for itself. `go_tick` is the tick the match's countdown ends at (0 for none):
// a teammate holds formation behind its leader only during its own first 1.5 to 3.5 s of riding,
// counted from there, since every team match opens with a countdown longer than that.
[[nodiscard]] TickInput bot_input(const Bike& bike, const Arena& arena, std::span<const Bike> bikes,
                                  std::uint64_t tick, std::uint8_t teams, std::uint64_t go_tick);
// bot_input for every slot of the match, as a match of bots only is stepped.
[[nodiscard]] std::vector<TickInput> match_inputs(const Sim& sim);

// The four fixed starting riders of the free-for-all set-up `Sim::ffa`.
[[nodiscard]] std::vector<Bike> instant_action_bikes();

}  // namespace bot

}  // namespace sim
