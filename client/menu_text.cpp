// The menu's text block and the window title (declared in client/menu.hpp).

#include <array>
#include <string>

#include "client/color.hpp"
#include "client/menu.hpp"
#include "sim/world.hpp"

namespace client::menu {

namespace {

using settings::GameSettings;

// Looks up a word by setting value. An index past the end gives words[0], so an unexpected stored
// value shows as the first choice instead of reading outside the array; a negative value cast to
// size_t is huge and lands there too. The returned view stays valid after a caller's local table
// is gone, because the tables here hold views of string literals.
template <std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& words, std::size_t i) {
    return i < N ? words[i] : words[0];
}

// Shared by the reflections, motion blur and screen shake rows, so a change of wording or order
// here affects all three.
constexpr std::array<std::string_view, 4> levels{"Off", "Low", "Medium", "High"};
// Index 0 is "Auto". The host screen can show it; the map size screen starts at index 1 and so
// never lists it.
constexpr std::array<std::string_view, 5> arena_names{"Auto", "Small", "Medium", "Large", "Huge"};
constexpr std::array<std::string_view, 4> team_names{"cyan", "orange", "green", "magenta"};

// Builds one string per row, in display order. The positions matter: settings_help picks its text
// by row number (6 is Reflections, 10 is Screen Shake), so adding, removing or moving a row above
// those means renumbering its cases.
std::vector<std::string> settings_rows(const GameSettings& s) {
    constexpr std::array<std::string_view, 4> vsync{"On", "Off", "Adaptive", "Mailbox"};
    constexpr std::array<std::string_view, 4> names{"Everyone except you", "Only your team",
                                                    "Only enemies", "Off"};
    constexpr std::array<std::string_view, 4> denoise{"Off", "Low (2 rays)", "Medium (4 rays)",
                                                      "High (8 rays)"};
    constexpr std::array<std::string_view, 5> anti_alias{"Off", "FXAA", "SMAA", "TAA",
                                                         "TAA + Sharpen"};
    // Turns enum and plain integer settings alike into the index that pick takes; a scoped enum
    // would not convert by itself.
    const auto at = [](auto value) { return static_cast<std::size_t>(value); };
    // Labels padded to 14 characters in the first four rows and to 15 below.
    return {
        "Resolution    " + s.resolution_label(),
        std::string("Fullscreen    ") + (s.fullscreen ? "On" : "Off"),
        "VSync         " + std::string(pick(vsync, at(s.vsync))),
        "FFA Colour    " + std::string(color::color_label(s.color)),
        "Player Name    " + s.name,
        "Show Names     " + std::string(pick(names, at(s.show_names))),
        "Reflections    " + std::string(pick(levels, at(s.reflections))),
        "Refl. Denoise  " + std::string(pick(denoise, at(s.reflection_denoise))),
        "Anti-Aliasing  " + std::string(pick(anti_alias, at(s.anti_alias))),
        "Motion Blur    " + std::string(pick(levels, at(s.motion_blur))),
        "Screen Shake   " + std::string(pick(levels, at(s.screen_shake))),
        "Volume         " + std::to_string(s.volume) + "%",
        std::string("Sound          ") + (s.muted ? "Off" : "On"),
        "Back",
    };
}

// Gives the extra line for the selected row, with `row` counted as in settings_rows. Rows without
// help give nullopt, and menu_text then adds no line for them.
std::optional<std::string_view> settings_help(std::size_t row, const GameSettings& s) {
    using settings::AntiAlias;
    switch (row) {
        case 6:
            // The comparison relies on the enum's order: values declared before taa count as
            // having no temporal smoothing. The tip appears just when reflections are on and such
            // a mode is chosen.
            if (s.reflections != settings::Reflections::off && s.anti_alias < AntiAlias::taa) {
                return "Tip: TAA anti-aliasing makes reflections much less grainy";
            }
            return "Reflections on the glass floor. Higher costs more GPU time";
        case 7:
            if (s.reflection_denoise == 0) {
                return "One reflection ray per pixel. TAA smooths the grain";
            }
            return "More rays per pixel: less grain without TAA. Costs FPS per step";
        case 8: {
            // Parallel to the anti_alias words in settings_rows: entry i must describe mode i, so
            // both tables change together.
            constexpr std::array<std::string_view, 5> help{
                "No anti-aliasing. Thin lines shimmer",
                "FXAA: cheapest, a bit soft. Reflections stay grainy",
                "SMAA: sharp, cheap. Reflections stay grainy",
                "TAA: smoothest, also cleans reflections. May smear fast motion",
                "TAA plus sharpening: clean reflections, crisper edges. Tiny FPS cost"};
            return pick(help, static_cast<std::size_t>(s.anti_alias));
        }
        case 9:
            return "Radial blur above cruise speed. Medium is the tuned look";
        case 10:
            return "Camera shake above cruise speed. Medium is the tuned look";
        default:
            return std::nullopt;
    }
}

// host_teams is an index into the words, not a number of teams: index 0 shows "None" and index 1
// shows "2". The width in brackets is computed from the same three values, so it follows each
// change on this screen.
std::vector<std::string> host_rows(const MenuUi& ui) {
    constexpr std::array<std::string_view, 4> teams{"None", "2", "3", "4"};
    return {
        "Min Players    " + std::to_string(ui.host_min_players),
        "Teams          " + std::string(pick(teams, ui.host_teams)),
        "Arena Size     " + std::string(pick(arena_names, ui.host_arena)) + " (" +
            std::to_string(host_arena_width(ui.host_arena, ui.host_min_players, ui.host_teams)) +
            " m)",
        "Start",
        "Back",
    };
}

// The title and hint are views, so they must point at text that outlives the Screen, which the
// literals in screen_of do. The rows are owned strings because many are assembled on the fly.
struct Screen {
    std::string_view title;
    std::vector<std::string> rows;
    std::string_view hint;
};

// Maps the current screen to its title, rows and key hint. A row's place in the list is the number
// menu_text compares with ui.selected, so whatever acts on a selection has to agree with the order
// here.
Screen screen_of(const MenuUi& ui, const GameSettings& settings) {
    switch (ui.screen) {
        case MenuScreen::Main:
            return {"ZARVO",
                    {"Instant Action", "Host Multiplayer", "Join Server", "Settings", "Credits",
                     "Quit Game"},
                    "Up/Down move    Enter select"};
        case MenuScreen::Settings:
            return {"SETTINGS", settings_rows(settings),
                    "Left/Right change    type a name    Enter    Esc back"};
        case MenuScreen::Host:
            return {"HOST GAME", host_rows(ui), "Left/Right change    Enter select    Esc back"};
        case MenuScreen::Join:
            return {"JOIN SERVER",
                    {"Address    " + ui.join_address, "Connect", "Back"},
                    "Type an address    Enter select    Esc back"};
        case MenuScreen::Paused: {
            std::vector<std::string> rows{"Resume"};
            // This row exists in team games alone and moves the later ones down: "Settings" is row
            // 1 without it and row 2 with it.
            if (ui.team_game) {
                rows.emplace_back("Switch Team");
            }
            rows.emplace_back("Settings");
            rows.emplace_back("Main Menu");
            return {"PAUSED", std::move(rows), "Enter select    Esc resume"};
        }
        case MenuScreen::InstantAction:
            return {"INSTANT ACTION", {"FFA", "Teams"}, "Up/Down move    Enter select"};
        case MenuScreen::MapSize: {
            std::vector<std::string> rows;
            for (std::size_t i = 0; i < ui.riders_per_size.size(); ++i) {
                // Sizes start at 1 because 0 means "Auto": i = 0 gives "Small" and i = 3 gives
                // "Huge". The name is indexed directly, without pick's fallback, so
                // riders_per_size may hold at most four entries.
                const auto size = static_cast<std::uint8_t>(i + 1);
                rows.push_back(std::string(arena_names[size]) + "    " +
                               roster_label(size, ui.ia_teams, ui.riders_per_size[i]));
            }
            return {"MAP SIZE", std::move(rows),
                    "Up/Down move    Left/Right bots    Enter select    Esc back"};
        }
        case MenuScreen::Team: {
            std::vector<std::string> rows;
            for (const std::uint8_t team : ui.team_choices) {
                // The remainder keeps the index inside the table, so team 5 would reuse the name
                // of team 1, "orange".
                std::string row(team_names[team % team_names.size()]);
                if (ui.own_team == team) {
                    row += "    current";
                }
                rows.push_back(std::move(row));
            }
            rows.emplace_back("Back");
            return {ui.joining ? "CHOOSE TEAM" : "SWITCH TEAM", std::move(rows),
                    "Up/Down move    Enter select    Esc back"};
        }
        // menu_text returns before it asks for these two; they are listed so the switch covers
        // them, and they yield an empty Screen.
        case MenuScreen::InGame:
        case MenuScreen::Credits:
            break;
    }
    return {};
}

}  // namespace

// Computes the arena width shown on the host screen, in whole metres. An arena value above 4 is
// treated as 0, and the fraction is cut off, not rounded. If the extent were 101, the full width
// would be 202 with teams; with teams_index 0 it would be about 141.4, shown as 141.
std::uint32_t host_arena_width(std::uint8_t arena, std::uint32_t min_players,
                               std::uint8_t teams_index) {
    const auto size = static_cast<sim::ArenaSize>(arena <= 4 ? arena : 0);
    const float width = 2.0f * sim::world::generated_extent(size, min_players);
    // A free-for-all arena is 0.7 of the team arena, in single precision as the match builds it.
    const float shown = teams_index == 0 ? width * 0.7f : width;
    return static_cast<std::uint32_t>(shown);
}

std::string roster_label(std::uint8_t size, bool teams, std::uint32_t riders) {
    // Without teams the rider count includes the player, so the bots are one fewer: 2 riders read
    // "you + 1 bot". Zero is handled apart because the unsigned subtraction would wrap to a huge
    // number.
    if (!teams) {
        const std::uint32_t bots = riders == 0 ? 0 : riders - 1;
        return bots == 1 ? "you + 1 bot" : "you + " + std::to_string(bots) + " bots";
    }
    const std::uint32_t c = min_riders(size, true);  // the size's team count
    std::string label;
    for (std::uint32_t t = 0; t < c; ++t) {
        if (t > 0) {
            label += "v";
        }
        // Spreads the riders as evenly as possible, with the extra ones going to the first teams.
        // For 7 riders in 3 teams the terms are 9/3, 8/3 and 7/3, giving "3v2v2". Since t stays
        // below c, the subtraction cannot wrap.
        label += std::to_string((riders + c - 1 - t) / c);
    }
    return label;
}

// Joins the block as title, blank line, rows, blank line and hint, then the optional help and
// status lines. The two screens without a text block return an empty string.
std::string menu_text(const MenuUi& ui, const GameSettings& settings) {
    if (ui.screen == MenuScreen::InGame || ui.screen == MenuScreen::Credits) {
        return {};
    }
    const Screen screen = screen_of(ui, settings);
    std::string text(screen.title);
    text += "\n";
    for (std::size_t i = 0; i < screen.rows.size(); ++i) {
        text += "\n";
        // Both prefixes are two characters wide, so the row text stays in place as the selection
        // moves. A selection past the last row marks none.
        text += i == ui.selected ? "> " : "  ";
        text += screen.rows[i];
    }
    text += "\n\n";
    text += screen.hint;
    if (ui.screen == MenuScreen::Settings) {
        if (const auto help = settings_help(ui.selected, settings)) {
            text += "\n";
            text += *help;
        }
    }
    if (!ui.status.empty()) {
        text += "\n";
        text += ui.status;
    }
    return text;
}

std::string_view window_title(MenuScreen screen) {
    switch (screen) {
        case MenuScreen::Main:
        case MenuScreen::InGame:
            return "Zarvo";
        case MenuScreen::Settings:
            return "Zarvo - Settings";
        case MenuScreen::Host:
            return "Zarvo - Host";
        case MenuScreen::Join:
            return "Zarvo - Join";
        case MenuScreen::Paused:
            return "Zarvo - Paused";
        case MenuScreen::InstantAction:
            return "Zarvo - Instant Action";
        case MenuScreen::MapSize:
            return "Zarvo - Map Size";
        case MenuScreen::Team:
            return "Zarvo - Team";
        case MenuScreen::Credits:
            return "Zarvo - Credits";
    }
    // Reached just for a value outside the enumerators. With no default label in the switch,
    // compilers can warn when a new screen is added without a title.
    return "Zarvo";
}

}  // namespace client::menu
