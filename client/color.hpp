#pragma once
// Rider colours: the sixteen-entry palette, the four team colours, the player's own colour and
// the rules that give every rider a colour name and an RGB triple.
//
// A rider is always named by its bike's id, never by its place in the bike list: a bike's team
// is its id modulo the team count, and the seat-colour list is indexed by seat, which is the id.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace client::color {

using Rgb = std::array<float, 3>;

struct PaletteEntry {
    std::string_view name;
    Rgb rgb;
};

inline constexpr std::array<PaletteEntry, 16> palette{{
    {"cyan", {0.15f, 0.85f, 1.0f}},
    {"orange", {1.0f, 0.42f, 0.05f}},
    {"blue", {0.25f, 0.45f, 1.0f}},
    {"red", {1.0f, 0.12f, 0.18f}},
    {"magenta", {1.0f, 0.2f, 0.75f}},
    {"green", {0.2f, 1.0f, 0.45f}},
    {"amber", {1.0f, 0.72f, 0.15f}},
    {"white", {0.85f, 0.95f, 1.0f}},
    {"violet", {0.58f, 0.28f, 1.0f}},
    {"teal", {0.05f, 0.82f, 0.72f}},
    {"coral", {1.0f, 0.45f, 0.38f}},
    {"lime", {0.62f, 1.0f, 0.18f}},
    {"ice", {0.62f, 0.9f, 1.0f}},
    {"crimson", {0.72f, 0.04f, 0.18f}},
    {"yellow", {1.0f, 0.92f, 0.2f}},
    {"mint", {0.35f, 1.0f, 0.72f}},
}};

// Teams 0..3 wear the palette's cyan, orange, green and magenta, under the same names.
inline constexpr std::array<PaletteEntry, 4> team_colors{
    {palette[0], palette[1], palette[5], palette[4]}};

// "random" is a colour name with no palette entry: it asks the seating for any free colour.
inline constexpr std::string_view random_name = "random";
inline constexpr std::uint8_t random_index = 0xFF;

// The player's colour (a resource): a palette name or "random", which draws as cyan.
struct PlayerColor {
    std::string_view name = palette[0].name;
    Rgb rgb = palette[0].rgb;

    // The entry of exactly this lower-case name (no trimming), "random" with cyan's RGB, or
    // none for anything else; callers that need a colour fall back to `cyan`.
    [[nodiscard]] static std::optional<PlayerColor> from_name(std::string_view text);
    [[nodiscard]] static PlayerColor cyan() { return {}; }

    friend bool operator==(const PlayerColor&, const PlayerColor&) = default;
};

// 0..15 for a palette name, 255 for "random", 0 for any other text.
[[nodiscard]] std::uint8_t palette_index(std::string_view text);
// The sixteen palette names in palette order, then "random".
[[nodiscard]] const std::array<std::string_view, 17>& color_names();
// The Settings screen's colour row: "Random (?)" for "random", any other text unchanged.
[[nodiscard]] std::string_view color_label(std::string_view text);

// The colour of the rider whose bike id is `id`: the team colour in a team game (teams ≥ 2),
// else the seat's palette colour when the seat-colour list covers it, else a walk of the
// palette that gives rider 0 the player's colour and skips it for everyone else.
[[nodiscard]] std::string_view rider_name(std::uint32_t id, const PlayerColor& player,
                                          std::uint8_t teams,
                                          std::span<const std::uint8_t> seat_colors);
[[nodiscard]] Rgb rider_rgb(std::uint32_t id, const PlayerColor& player, std::uint8_t teams,
                            std::span<const std::uint8_t> seat_colors);

// The colour name the HUD shows for the local rider's bike id `id`.
[[nodiscard]] std::string_view hud_colour_name(std::uint32_t id, const PlayerColor& player,
                                               std::uint8_t teams,
                                               std::span<const std::uint8_t> seat_colors,
                                               bool in_session, bool observing);

}  // namespace client::color
