#pragma once
// Round flow and spectating: in a one-life round a player whose bike is destroyed keeps watching
// the wreck for five seconds, then follows the living riders and steps through them with
// left/right; a player without a seat observes the same way. An offline round that has been
// decided is followed by the next one ten seconds later.
//
// `Watch` (a resource) holds who is followed; the pure functions below decide which bike the
// camera, HUD, bike light and engine sounds follow and compose the HUD's and the celebration's
// round texts. Time is the match tick.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/color.hpp"
#include "client/net.hpp"
#include "client/sim_driver.hpp"
#include "sim/match.hpp"

namespace engine {
class World;
}

namespace client::round {

inline constexpr std::uint64_t spectate_delay = 300;    // ticks after the own bike's death
inline constexpr std::uint64_t next_round_delay = 600;  // ticks after an offline round's end

struct Watch {
    std::uint64_t watched = 0;        // the bike followed while spectating or observing
    std::uint64_t own = 0;            // the local player's bike (its seat)
    std::uint64_t spectate_from = 0;  // tick from which the player spectates; 0 = not set
    bool observing = false;           // no seat this round

    friend bool operator==(const Watch&, const Watch&) = default;
};

// The next (`direction` +1) or previous (−1) living bike after `from`, wrapping; in a team game
// the own team's riders come first. 0 when nobody is alive.
[[nodiscard]] std::uint64_t step_spectate(std::span<const sim::Bike> bikes, std::uint64_t from,
                                          std::uint64_t own, std::uint8_t teams, int direction);

// The bike index the camera, HUD, bike light and engine sounds follow.
[[nodiscard]] std::uint64_t follow_index(const sim::Sim& sim, std::uint64_t watched,
                                         std::uint64_t own, bool observing,
                                         std::uint64_t spectate_from, std::uint8_t teams);

// The HUD's "spectating ..." / "observing ..." line while the player watches another bike.
[[nodiscard]] std::optional<std::string> spectate_line(const sim::Sim& sim, std::uint64_t watched,
                                                       std::uint64_t own,
                                                       const color::PlayerColor& player,
                                                       std::uint8_t teams,
                                                       std::span<const std::uint8_t> seat_colors,
                                                       bool observing, std::uint64_t spectate_from);

// "ROUND OVER\n<headline>\nnext round in <s>" once the round is over; none before.
[[nodiscard]] std::optional<std::string> round_banner(const sim::Sim& sim,
                                                      const color::PlayerColor& player,
                                                      std::uint8_t teams,
                                                      std::span<const std::uint8_t> seat_colors);

// "DRAW", "<TEAM> TEAM WINS" or "<COLOUR> WINS".
[[nodiscard]] std::string winner_headline(const sim::Sim& sim, const color::PlayerColor& player,
                                          std::uint8_t teams,
                                          std::span<const std::uint8_t> seat_colors);

// Spectating keys just pressed this frame: left is ArrowLeft or A, right ArrowRight or D.
struct SpectateKeys {
    bool left = false;
    bool right = false;
};

enum class KeysResult : std::uint8_t {
    none,
    next_round,  // a new offline round replaced the match: the caller empties the crash debris
};

using SeedSource = std::uint32_t (*)();

// One in-game frame of `round_keys`: keeps `Watch` up to date, starts the next offline round
// 600 ticks after the last one was decided (with a seed from `seed`), and steps the spectated
// bike on the keys. `color` is the player's palette index, or 255.
KeysResult keys_frame(sim_driver::ClientSim& cs, NetPlay& play, Watch& watch, SpectateKeys keys,
                      std::string_view name, std::uint8_t color,
                      SeedSource seed = &sim_driver::clock_seed);

inline constexpr const char* round_keys_name = "round::round_keys";

// Per frame, after the menu's input and before the keyboard input: `keys_frame` on the game
// screen, with the settings' name and colour; empties the crash debris when a new round starts.
void round_keys(engine::World& world);

}  // namespace client::round
