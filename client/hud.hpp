#pragma once
// The HUD: one text block in the window's top-left corner while riding. With the debug overlay
// on it carries the followed bike's readout, the input state and the controls; a player without
// a seat sees the observer notice, and a player who watches another rider the spectating line.
//
// The lines are made by `hud_lines` from plain facts, so tests check them without a window; the
// systems at the bottom gather those facts from the world and write the node.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/menu.hpp"
#include "client/sim_driver.hpp"

namespace engine {
class World;
}

namespace client::hud {

// Whether the HUD is shown; the nameplates follow it too. F1 flips it.
struct HudVisible {
    bool shown = true;
};

// Marks the HUD's text node.
struct HudText {};

inline constexpr std::string_view observing_text = "Observing - you'll join next round";

// Everything the HUD's lines depend on, read from the world once a frame.
struct HudFacts {
    sim_driver::Pose pose;  // the followed bike's render pose
    sim_driver::HeldInput held;
    std::string colour_name;              // `color::hud_colour_name` of the local rider
    std::optional<std::string> spectate;  // `round::spectate_line`
    bool debug = false;                   // the debug overlay (F3) is on
    bool plain_play = true;               // launch mode 0, not a demo, shot or bench
    bool elimination = false;             // one life per rider
    bool observing = false;               // no seat in a joined match
    bool round_over = false;              // the round-over banner is up (shown elsewhere)
};

// `value` printed right-aligned in `width` characters with `decimals` decimals. A value that
// prints as zero never carries a minus sign, so a bike standing level does not flicker between
// "-0" and "0".
[[nodiscard]] std::string fixed(float value, int width, int decimals);

// The HUD's lines, top to bottom; none at all while riding alive offline without the overlay.
[[nodiscard]] std::vector<std::string> hud_lines(const HudFacts& facts);
// The lines joined with "\n".
[[nodiscard]] std::string hud_text(std::span<const std::string> lines);
// The node shows only on the game screen, with the HUD switched on and something to say.
[[nodiscard]] bool hud_shown(menu::MenuScreen screen, bool visible, bool has_lines);

inline constexpr const char* spawn_hud_name = "hud::spawn_hud";
inline constexpr const char* toggle_hud_name = "hud::toggle_hud";
inline constexpr const char* update_hud_name = "hud::update_hud";

// Start-up: the text node, 18 px from the window's left and 16 px from its top.
void spawn_hud(engine::World& world);
// Per frame, after the debug toggles: F1 flips `HudVisible`.
void toggle_hud(engine::World& world);
// Per frame, after the bike light: the node's text and visibility, when exactly one node exists.
void update_hud(engine::World& world);

}  // namespace client::hud
