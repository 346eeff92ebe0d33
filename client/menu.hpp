#pragma once
// The keyboard-driven menu: its state (`MenuUi`, a resource), the keys of a frame turned into
// `MenuKey`s, the state machine that handles them, the menu's text and the window title.
//
// The machine only changes `MenuUi` and `GameSettings`; everything else it starts (saving the
// settings, a host or a join, an Instant Action round, the return to the main menu, a team
// choice, quitting, the click sound) goes through `Services`, so tests drive it with a recorder
// and the systems at the bottom with the world's resources.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/settings.hpp"

namespace engine {
class App;
class World;
struct Keyboard;
struct KeyEvent;
}  // namespace engine

namespace client {
struct NetPlay;
}

namespace client::round {
struct Watch;
}

namespace sim {
struct Sim;
}

namespace client::menu {

enum class MenuScreen : std::uint8_t {
    Main = 0,
    Settings = 1,
    Host = 2,
    Join = 3,
    InGame = 4,
    Paused = 5,
    InstantAction = 6,
    MapSize = 7,
    Team = 8,
    Credits = 9,
};

inline constexpr std::size_t max_address_bytes = 64;
inline constexpr std::uint32_t max_riders = 12;
inline constexpr std::string_view team_changes_text = "Team changes next round";

struct MenuUi {
    std::string join_address = "127.0.0.1:27500";
    std::string status;                      // empty: no status line
    std::vector<std::uint8_t> team_choices;  // rebuilt every frame
    std::uint32_t host_min_players = 2;      // 1..12
    std::uint8_t host_arena = 0;             // 0 auto, 1 small .. 4 huge
    std::uint8_t host_teams = 0;             // 0 none, 1 two, 2 three, 3 four teams
    std::size_t selected = 0;
    std::array<std::uint32_t, 4> riders_per_size{2, 3, 4, 6};  // Small .. Huge, the player too
    std::optional<std::uint8_t> own_team;                      // rebuilt every frame
    std::optional<std::uint8_t> pending_team;
    bool ia_teams = false;
    bool team_game = false;  // rebuilt every frame
    bool joining = false;    // the Team screen right after a join
    std::uint8_t map_size = 2;
    MenuScreen screen = MenuScreen::Main;
    MenuScreen return_screen = MenuScreen::Main;  // where leaving Settings goes

    friend bool operator==(const MenuUi&, const MenuUi&) = default;
};

// The menu of a launch: `start_screen` is `launch::start_screen`'s value.
[[nodiscard]] MenuUi menu_for_launch(std::uint8_t start_screen);

struct MenuKey {
    enum class Kind : std::uint8_t { Up, Down, Left, Right, Select, Back, Char, Backspace };
    Kind kind = Kind::Up;
    char32_t ch = 0;  // the typed character of `Char`

    friend bool operator==(const MenuKey&, const MenuKey&) = default;
};

[[nodiscard]] std::size_t row_count(const MenuUi& ui);
// The name row of Settings or the address row of Join is selected.
[[nodiscard]] bool text_focus(const MenuUi& ui);

// Riders (the player included) for an arena size code 1..4 (0 auto) with or without teams.
[[nodiscard]] std::uint32_t preset_players(std::uint8_t size, bool teams);
// The fewest riders the MapSize screen allows for a size code 1..4.
[[nodiscard]] std::uint32_t min_riders(std::uint8_t size, bool teams);

// The frame's keys in their fixed order: arrows (W, A, S, D too without text focus), Enter or
// Space, Escape, then the typed text of non-repeat presses (with focus only), then the
// Backspace key. Typed text that is not UTF-8 is dropped where it breaks.
[[nodiscard]] std::vector<MenuKey> collect_keys(const engine::Keyboard& keys,
                                                std::span<const engine::KeyEvent> events,
                                                bool focus);

// What the menu knows of the current match for the Team screen.
struct TeamView {
    std::uint8_t teams = 0;                   // the larger of the role's and the match's
    std::vector<std::uint8_t> headcounts;     // the role's, when it has any
    std::optional<std::uint32_t> local_bike;  // the local rider's bike id, when it rides
};
[[nodiscard]] TeamView team_view(const sim::Sim& sim, const NetPlay& play,
                                 const round::Watch& watch);
void refresh_team_menu(MenuUi& ui, const TeamView& view);

// The host screen's choices as the host operation takes them.
struct HostChoice {
    std::uint32_t min_players = 2;
    std::uint8_t arena = 0;
    std::uint8_t teams_index = 0;
};

struct InstantChoice {
    std::uint8_t map_size = 2;  // 1..4
    bool teams = false;
    std::uint32_t riders = 3;
};

// A successful join: the match's team count.
struct Joined {
    std::uint8_t teams = 0;
};

// Everything the menu starts outside its own state.
class Services {
  public:
    virtual ~Services() = default;
    // The player colour rebuilt from the colour setting (cyan for an unknown name).
    virtual void refresh_color(const settings::GameSettings& settings) = 0;
    virtual void save(const settings::GameSettings& settings) = 0;
    // The colour argument is `color::palette_index` of the player colour's name. On success the
    // match and role are installed and nothing is returned; on failure the message to show.
    [[nodiscard]] virtual std::optional<std::string> host(const HostChoice& choice,
                                                          std::uint8_t color,
                                                          std::string_view name) = 0;
    [[nodiscard]] virtual std::variant<Joined, std::string> join(std::string_view address,
                                                                 std::uint8_t color,
                                                                 std::string_view name) = 0;
    [[nodiscard]] virtual TeamView team_view() = 0;
    // The idle role, plain play and the offline round of the choice.
    virtual void start_instant(const InstantChoice& choice, std::string_view name,
                               std::uint8_t color) = 0;
    // The idle role, plain play, the offline match rebuilt, the pending team forgotten.
    virtual void leave_match() = 0;
    // To the server in a session, else kept for the next offline round.
    virtual void choose_team(std::uint8_t team) = 0;
    virtual void open_credits_link() = 0;
    virtual void quit() = 0;
    virtual void click() = 0;
};

// One frame of keys, in order, each seeing the state the previous one left.
void handle_keys(MenuUi& ui, settings::GameSettings& settings, std::span<const MenuKey> keys,
                 Services& services);

// ---- texts ----

// The menu's text block for the current screen; empty on InGame and Credits.
[[nodiscard]] std::string menu_text(const MenuUi& ui, const settings::GameSettings& settings);
// "you + 2 bots", or the team sizes as "3v3v3".
[[nodiscard]] std::string roster_label(std::uint8_t size, bool teams, std::uint32_t riders);
[[nodiscard]] std::string_view window_title(MenuScreen screen);
// The Host screen's arena width in metres.
[[nodiscard]] std::uint32_t host_arena_width(std::uint8_t arena, std::uint32_t min_players,
                                             std::uint8_t teams_index);

// ---- systems ----

// The panel's markers.
struct MenuRoot {};
struct MenuText {};

inline constexpr const char* spawn_menu_name = "menu::spawn_menu";
inline constexpr const char* drive_menu_name = "menu::drive_menu";
inline constexpr const char* sync_menu_text_name = "menu::sync_menu_text";
inline constexpr const char* sync_window_title_name = "menu::sync_window_title";

void spawn_menu(engine::World& world);
void drive_menu(engine::World& world);
void sync_menu_text(engine::World& world);
void sync_window_title(engine::World& world);

}  // namespace client::menu
