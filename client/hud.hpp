#pragma once
// The HUD: one text block in the window's top-left corner while riding.

namespace client::hud {

// Whether the HUD is shown; the player list and the nameplates follow it too. F1 flips it.
struct HudVisible {
    bool shown = true;
};

}  // namespace client::hud
