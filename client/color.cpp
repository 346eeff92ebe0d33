/*
 * Turns a bike id or a colour name into a palette entry. `rider_name` and `rider_rgb` both go
 * through `rider_entry`, so with the same arguments a rider's name and colour come from the same
 * entry, and `hud_colour_name` uses it too once a real rider can be named. The player's colour,
 * the team count and the seat list arrive as arguments on every call.
 */
#include "client/color.hpp"

#include <algorithm>

namespace client::color {

namespace {

// A palette entry, or the player's own colour for the walk's rider 0.
PaletteEntry rider_entry(std::uint32_t id, const PlayerColor& player, std::uint8_t teams,
                         std::span<const std::uint8_t> seat_colors) {
    if (teams >= 2) {
        // The cap keeps the index inside the four team colours: with 6 teams, id 5 gives 5 and is
        // capped to 3, the last entry.
        return team_colors[std::min<std::uint32_t>(id % teams, 3)];
    }
    if (id < seat_colors.size()) {
        // The mask keeps any byte within the sixteen entries, so 255 reads entry 15.
        return palette[seat_colors[id] & 15];
    }
    if (id == 0) {
        return {player.name, player.rgb};
    }
    // Counts the entries that are not the player's own. With an orange player id 1 gets cyan and
    // id 2 gets blue, while id 16 outruns the fifteen left and wraps to entry 0 below.
    std::uint32_t seen = 0;
    for (const PaletteEntry& entry : palette) {
        if (entry.name == player.name) {
            continue;
        }
        if (++seen == id) {
            return entry;
        }
    }
    return palette[id & 15];
}

}  // namespace

std::optional<PlayerColor> PlayerColor::from_name(std::string_view text) {
    if (text == random_name) {
        return PlayerColor{random_name, palette[0].rgb};
    }
    for (const PaletteEntry& entry : palette) {
        if (entry.name == text) {
            return PlayerColor{entry.name, entry.rgb};
        }
    }
    return std::nullopt;
}

std::uint8_t palette_index(std::string_view text) {
    if (text == random_name) {
        return random_index;
    }
    for (std::size_t i = 0; i < palette.size(); ++i) {
        if (palette[i].name == text) {
            return static_cast<std::uint8_t>(i);
        }
    }
    return 0;
}

const std::array<std::string_view, 17>& color_names() {
    static const std::array<std::string_view, 17> names = [] {
        std::array<std::string_view, 17> out{};
        for (std::size_t i = 0; i < palette.size(); ++i) {
            out[i] = palette[i].name;
        }
        out[16] = random_name;
        return out;
    }();
    return names;
}

std::string_view color_label(std::string_view text) {
    return text == random_name ? std::string_view("Random (?)") : text;
}

std::string_view rider_name(std::uint32_t id, const PlayerColor& player, std::uint8_t teams,
                            std::span<const std::uint8_t> seat_colors) {
    return rider_entry(id, player, teams, seat_colors).name;
}

Rgb rider_rgb(std::uint32_t id, const PlayerColor& player, std::uint8_t teams,
              std::span<const std::uint8_t> seat_colors) {
    return rider_entry(id, player, teams, seat_colors).rgb;
}

std::string_view hud_colour_name(std::uint32_t id, const PlayerColor& player, std::uint8_t teams,
                                 std::span<const std::uint8_t> seat_colors, bool in_session,
                                 bool observing) {
    if (player.name != random_name || teams >= 2) {
        if (observing || !in_session) {
            return player.name;
        }
        return rider_name(id, player, teams, seat_colors);
    }
    // A random colour has no name until seats are dealt, but a filled seat list is used even
    // outside a session.
    if (seat_colors.empty() && (!in_session || observing)) {
        return random_name;
    }
    return rider_name(id, player, teams, seat_colors);
}

}  // namespace client::color
