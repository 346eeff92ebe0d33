/*
 * Turns the state of the ride into one on-screen text block. Each frame `update_hud` has `gather`
 * copy what the text depends on into a `HudFacts`, `hud_lines` choose and format the lines from
 * those facts alone, and `hud_text` join them, then writes the result to the node that `spawn_hud`
 * made. Visibility is worked out beside the text from the menu screen, the `HudVisible` flag that
 * `toggle_hud` flips, and whether there are lines to show. The node must exist before `update_hud`
 * can do anything.
 */
#include "client/hud.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "client/color.hpp"
#include "client/debug_view.hpp"
#include "client/launch.hpp"
#include "client/net.hpp"
#include "client/round.hpp"
#include "engine/hierarchy.hpp"
#include "engine/input.hpp"
#include "engine/text.hpp"
#include "engine/ui_app.hpp"
#include "engine/world.hpp"

namespace client::hud {

namespace {

constexpr float font_size = 22.0f;
constexpr engine::Srgba text_colour{0.75f, 0.95f, 1.0f, 1.0f};
constexpr float degrees_per_radian = 57.29578f;
constexpr float kmh_per_ms = 3.6f;
// Under the nameplates (1 to 12) and every panel.
constexpr int hud_z = 0;

// Boost and brake held together cancel out and read as CRUISE, the same as neither being held.
std::string_view throttle_word(const sim_driver::HeldInput& held) {
    if (held.boost && !held.brake) {
        return "BOOST";
    }
    if (held.brake && !held.boost) {
        return "BRAKE";
    }
    return "CRUISE";
}

// Only exactly -1 and 1 count as steering; a value such as 2 would read as straight.
std::string_view steer_word(std::int8_t steer) {
    return steer == -1 ? "steer L" : steer == 1 ? "steer R" : "straight";
}

// Copies values out of the world, so `hud_lines` needs no access to it. The round, spectating and
// colour helpers are all given the same seat and team data, which keeps the lines consistent with
// one another within a frame.
HudFacts gather(const engine::World& world) {
    const auto& cs = world.resource<sim_driver::ClientSim>();
    const auto& play = world.resource<NetPlay>();
    const auto& watch = world.resource<round::Watch>();
    const auto& player = world.resource<color::PlayerColor>();
    const sim::Sim& sim = cs.sim;
    // The bike the readout describes is the one being followed, which need not be the local
    // rider's own. `watch.own` still goes to the colour lookup below.
    const std::uint64_t followed = round::follow_index(
        sim, watch.watched, watch.own, watch.observing, watch.spectate_from, play.teams);
    HudFacts facts;
    facts.pose = cs.render_bike(static_cast<std::size_t>(followed));
    facts.held = world.resource<sim_driver::HeldInput>();
    facts.debug = world.resource<debug_view::DebugView>().overlay;
    facts.plain_play = world.resource<launch::DemoKind>().kind == launch::kind_play;
    facts.elimination = sim.elimination;
    facts.observing = watch.observing;
    facts.round_over = round::round_banner(sim, player, play.teams, play.seat_colors).has_value();
    // The spectating line is worked out only while no banner is up. `hud_lines` tests `round_over`
    // again, so facts filled in by hand obey the same rule.
    if (!facts.round_over) {
        facts.spectate =
            round::spectate_line(sim, watch.watched, watch.own, player, play.teams,
                                 play.seat_colors, watch.observing, watch.spectate_from);
    }
    // The name appears only in the overlay's lines, so the lookup is skipped when the overlay is
    // off.
    if (facts.debug) {
        facts.colour_name = std::string(
            color::hud_colour_name(static_cast<std::uint32_t>(watch.own), player, play.teams,
                                   play.seat_colors, !play.idle(), watch.observing));
    }
    return facts;
}

}  // namespace

// Formats first and then repairs the sign, because only the printed text shows whether rounding
// reached zero. With width 5 and 1 decimal, -0.04 prints as " -0.0" and becomes "  0.0", while
// -0.06 stays " -0.1".
std::string fixed(float value, int width, int decimals) {
    char buffer[64];
    const int n =
        std::snprintf(buffer, sizeof buffer, "%*.*f", width, decimals, static_cast<double>(value));
    // `snprintf` returns the length it wanted to write, which can exceed the buffer, so the length
    // is capped at the 63 characters really stored. A negative return means failure and gives an
    // empty string.
    std::string out(
        buffer, n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1) : 0);
    // The value counts as zero when nothing but zeros, a point or spaces follows the minus. Any
    // other digit, or the letters of "-inf", keeps the sign.
    const std::size_t minus = out.find('-');
    if (minus != std::string::npos && out.find_first_not_of("-0. ", minus) == std::string::npos) {
        out[minus] = ' ';  // keeps the field's width
    }
    return out;
}

// Without the overlay at most two lines come out, the observer notice and the spectating line. An
// empty result is normal and makes `update_hud` hide the node.
std::vector<std::string> hud_lines(const HudFacts& facts) {
    std::vector<std::string> lines;
    if (facts.debug) {
        const sim_driver::Pose& p = facts.pose;
        lines.emplace_back("ZARVO");
        // The fixed widths keep the units from shifting as the digits change. A speed of 27.8
        // gives " 27.8" m/s and, times 3.6, "  100" km/h; lean and pitch are turned from radians
        // into degrees.
        lines.push_back(fixed(p.speed, 5, 1) + " m/s    " + fixed(p.speed * kmh_per_ms, 5, 0) +
                        " km/h    lean " + fixed(p.lean * degrees_per_radian, 4, 0) +
                        " deg    pitch " + fixed(p.pitch * degrees_per_radian, 4, 0) + " deg    " +
                        (p.airborne ? "AIR" : "GROUND"));
        lines.push_back(std::string(throttle_word(facts.held)) + "  |  " +
                        std::string(steer_word(facts.held.steer)) + "  |  " +
                        (facts.plain_play ? "manual" : "demo") + "  |  colour " +
                        facts.colour_name);
        lines.push_back(std::string("A/D steer    W boost    S brake    ") +
                        (facts.elimination ? "Tab players" : "R respawn"));
    }
    if (facts.observing) {
        lines.emplace_back(observing_text);
    }
    if (!facts.round_over && facts.spectate) {
        lines.push_back(*facts.spectate);
    }
    return lines;
}

// The newline goes before every line but the first, so the text has no trailing break, and no
// lines give an empty string.
std::string hud_text(std::span<const std::string> lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += lines[i];
    }
    return text;
}

bool hud_shown(menu::MenuScreen screen, bool visible, bool has_lines) {
    return screen == menu::MenuScreen::InGame && visible && has_lines;
}

// The node starts hidden with placeholder text; the first `update_hud` that finds it replaces the
// text and decides whether it shows.
void spawn_hud(engine::World& world) {
    engine::UiStyle style;
    style.position = engine::Position::Absolute;
    style.left = engine::Length::px(18.0f);
    style.top = engine::Length::px(16.0f);
    // The engine's default face is a monospace one, which keeps the readout's fields in place
    // as the numbers change.
    world.spawn_with(style, engine::TextContent::plain("Zarvo", font_size, text_colour),
                     engine::UiZIndex{hud_z}, engine::Visibility::hidden, HudText{});
}

void toggle_hud(engine::World& world) {
    const auto* keys = world.try_resource<engine::Keyboard>();
    if (keys != nullptr && keys->pressed(engine::Key::f1)) {
        auto& visible = world.resource_mut<HudVisible>();
        visible.shown = !visible.shown;
    }
}

// Compares before writing, so a frame that changes nothing leaves both components untouched. The
// text is kept current even while hidden, so it is right as soon as the node shows.
void update_hud(engine::World& world) {
    const auto only = world.query<const HudText>().single();
    if (!only) {
        return;  // none, or more than one: nothing says which is the HUD
    }
    const engine::Entity node = std::get<0>(*only);
    const std::vector<std::string> lines = hud_lines(gather(world));
    const bool shown = hud_shown(world.resource<menu::MenuUi>().screen,
                                 world.resource<HudVisible>().shown, !lines.empty());
    const engine::Visibility visibility =
        shown ? engine::Visibility::visible : engine::Visibility::hidden;
    if (const auto* now = world.get<engine::Visibility>(node);
        now == nullptr || *now != visibility) {
        world.insert(node, visibility);
    }
    const std::string text = hud_text(lines);
    // Looked up after the visibility insert above, so that insert cannot leave this pointer stale.
    engine::TextContent* content = world.get<engine::TextContent>(node);
    if (content == nullptr) {
        world.insert(node, engine::TextContent::plain(text, font_size, text_colour));
    } else if (content->joined() != text) {
        *content = engine::TextContent::plain(text, font_size, text_colour);
    }
}

}  // namespace client::hud
