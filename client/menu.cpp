/*
 * Turns a frame's keys into menu keys and runs them through a state machine that edits the menu
 * state and the settings in place and leaves outside effects to the services. collect_keys builds
 * the list; handle_keys plays the click and gives the keys to a Machine, which serves the two text
 * rows first and maps other keys to moving, stepping a value, a row's action or going back. Rows
 * are bare indices, so row_count, the row constants and the switches on rows must change together.
 * refresh_team_menu has to run before the keys, since the Team screen's rows come from its list.
 */
#include "client/menu.hpp"

#include <algorithm>

#include "client/color.hpp"
#include "client/net.hpp"
#include "client/round.hpp"
#include "engine/input.hpp"
#include "sim/match.hpp"
#include "sim/snapshot.hpp"

namespace client::menu {

namespace {

using Kind = MenuKey::Kind;
using settings::GameSettings;

// These indices must agree with change_setting and row_count: Settings has 14 rows, 0 to 12
// holding values and 13 being Back. Row 4, the name, has no case in change_setting because handle
// sends its keys to name_row first.
constexpr std::size_t settings_name_row = 4;
constexpr std::size_t settings_back_row = 13;
constexpr std::size_t join_address_row = 0;

// (value + step) modulo n with a non-negative result.
template <typename T>
T wrap(T value, int step, int n) {
    // In C++ the remainder keeps the sign of the dividend, hence the second + n and % n: value 0,
    // step -1, n 4 gives -1, then 3.
    return static_cast<T>(((static_cast<int>(value) + step) % n + n) % n);
}

// value + step, held within [low, high].
std::uint32_t step_within(std::uint32_t value, int step, std::uint32_t low, std::uint32_t high) {
    // The sum is made in 64 signed bits. In 32 unsigned bits 0 - 1 would become 4294967295 and be
    // clamped to `high` instead of `low`.
    const auto next = static_cast<std::int64_t>(value) + step;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(next, low, high));
}

// Accepts ASCII only, which is what lets handle store a code point of the address as a single char
// and remove it with one pop_back.
bool allowed_in_address(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
           c == U'-' || c == U'.' || c == U':' || c == U'_';
}

// Appends the code points of `text`; a malformed or cut sequence is dropped, and decoding goes
// on at the next byte, so whatever an input method sends never ends up half in a field.
void decode_utf8(std::string_view text, std::vector<char32_t>& out) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        std::size_t len = 0;
        char32_t c = 0;
        // The smallest code point that needs a sequence of this length; anything lower was encoded
        // with too many bytes.
        char32_t min = 0;
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            len = 2;
            c = b0 & 0x1F;
            min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3;
            c = b0 & 0x0F;
            min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4;
            c = b0 & 0x07;
            min = 0x10000;
        } else {
            // A continuation byte without a lead (80 to BF) or a byte from F8 up cannot start a
            // sequence.
            ++i;
            continue;
        }
        bool ok = i + len <= text.size();
        // Each continuation byte adds six bits: C3 A9 starts with c = 3 and ends as (3 << 6) |
        // 0x29 = 0xE9. For a sequence that runs past the end `ok` is already false, so the loop
        // reads nothing beyond the text.
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            ok = (b & 0xC0) == 0x80;
            c = (c << 6) | (b & 0x3F);
        }
        // The lower bound refuses overlong forms: C0 80 decodes to 0, which is below 0x80.
        // Surrogate halves and values above 0x10FFFF have no valid UTF-8 form either.
        ok = ok && c >= min && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (ok) {
            out.push_back(c);
            i += len;
        } else {
            // One byte and not len: in E2 82 41 the lead is dropped, then the stray 82, and 41
            // still comes out as 'A'.
            ++i;
        }
    }
}

// Applies one key at a time to the state it refers to. It keeps nothing of its own between keys,
// so the screen and row in MenuUi alone decide what the next key means. The referenced objects
// must outlive it.
class Machine {
  public:
    Machine(MenuUi& ui, GameSettings& settings, Services& services)
        : ui_(ui), settings_(settings), services_(services) {}

    void handle(MenuKey key) {
        // During a ride Back is the only key the menu reacts to; the rest are swallowed here,
        // before they could move the selection or run an action.
        if (ui_.screen == MenuScreen::InGame) {
            if (key.kind == Kind::Back) {
                go(MenuScreen::Paused);
            }
            return;
        }
        // The name row takes over all its keys, navigation included, because leaving it has to
        // commit the name first.
        if (ui_.screen == MenuScreen::Settings && ui_.selected == settings_name_row) {
            name_row(key);
            return;
        }
        // The address row takes only typing. Up, Down and Back go on to the switch below, and
        // Select or Right does nothing there because action has no case for row 0 of Join.
        if (ui_.screen == MenuScreen::Join && ui_.selected == join_address_row) {
            if (key.kind == Kind::Char) {
                // A character that is not allowed, or one beyond the limit of 64 bytes, is dropped
                // without a message.
                if (ui_.join_address.size() < max_address_bytes && allowed_in_address(key.ch)) {
                    ui_.join_address.push_back(static_cast<char>(key.ch));
                }
                return;
            }
            if (key.kind == Kind::Backspace) {
                if (!ui_.join_address.empty()) {
                    ui_.join_address.pop_back();
                }
                return;
            }
        }
        switch (key.kind) {
            case Kind::Up:
                move(-1);
                break;
            case Kind::Down:
                move(+1);
                break;
            case Kind::Select:
                // Select steps a value forward just as Right does, so Enter on a settings row
                // changes it.
                action(+1, true);
                break;
            case Kind::Right:
                action(+1, false);
                break;
            case Kind::Left:
                left();
                break;
            case Kind::Back:
                back();
                break;
            case Kind::Char:
            case Kind::Backspace:
                break;  // only the two text rows take typing
        }
    }

  private:
    void move(int step) {
        const std::size_t n = row_count(ui_);
        // Wraps at both ends. Adding n before subtracting keeps the unsigned index from going
        // below zero: row 0 of 6 moves up to (0 + 5) % 6 = 5. row_count returns at least 1, so the
        // modulo is defined.
        ui_.selected = step < 0 ? (ui_.selected + n - 1) % n : (ui_.selected + 1) % n;
    }

    // A screen change: row 0, no status.
    void go(MenuScreen screen) {
        // Callers that want another row selected or a status shown must set it after this call, or
        // set the screen themselves as host and choose_team do.
        ui_.screen = screen;
        ui_.selected = 0;
        ui_.status.clear();
    }

    // The colour follows the setting, and the whole file is written.
    void settings_changed() {
        services_.refresh_color(settings_);
        services_.save(settings_);
    }

    // Edits and leaves the player name. Each typed or erased character is saved at once, while the
    // commit waits until the row is left; it comes before settings_changed so that the file gets
    // the committed name. Left, Right and Select do nothing here.
    void name_row(MenuKey key) {
        switch (key.kind) {
            case Kind::Up:
            case Kind::Down:
                settings_.commit_player_name();
                move(key.kind == Kind::Up ? -1 : +1);
                settings_changed();
                break;
            case Kind::Back:
                settings_.commit_player_name();
                go(ui_.return_screen);
                settings_changed();
                break;
            case Kind::Char:
                settings_.push_name_char(key.ch);
                settings_changed();
                break;
            case Kind::Backspace:
                settings_.pop_name_char();
                settings_changed();
                break;
            case Kind::Left:
            case Kind::Right:
            case Kind::Select:
                break;
        }
    }

    // Steps the value of a Settings row, then applies and saves the settings, even when the step
    // left the value as it was. A row without a case returns before the save.
    void change_setting(std::size_t row, int step) {
        GameSettings& s = settings_;
        switch (row) {
            case 0:
                s.cycle_resolution(step);
                break;
            case 1:
                // The direction sets the value instead of toggling it: Right or Select turns
                // fullscreen on, Left turns it off, and repeating a key changes nothing.
                s.fullscreen = step > 0;
                break;
            case 2:
                s.vsync = settings::cycle_vsync(s.vsync, step);
                break;
            case 3:
                s.cycle_color(step);
                break;
            case 5:
                s.cycle_show_names(step);
                break;
            case 6:
                s.reflections = settings::cycle_reflections(s.reflections, step);
                break;
            case 7:
                // Runs through 0 to 3 and wraps, so a step right from 3 gives 0.
                s.reflection_denoise = wrap(s.reflection_denoise, step, 4);
                break;
            case 8:
                s.anti_alias = settings::cycle_anti_alias(s.anti_alias, step);
                break;
            case 9:
                s.motion_blur = settings::cycle_feel_level(s.motion_blur, step);
                break;
            case 10:
                s.screen_shake = settings::cycle_feel_level(s.screen_shake, step);
                break;
            case 11:
                s.cycle_volume(step);
                break;
            case 12:
                // The reverse of the fullscreen row: Left mutes, Right or Select unmutes.
                s.muted = step < 0;
                break;
            default:
                return;
        }
        settings_changed();
    }

    // The player count stops at 1 and 12, while teams and arena go round: Left on arena 0 gives 4,
    // and Right on teams 3 gives 0.
    void host_value(std::size_t row, int step) {
        if (row == 0) {
            ui_.host_min_players = step_within(ui_.host_min_players, step, 1, max_riders);
        } else if (row == 1) {
            ui_.host_teams = wrap(ui_.host_teams, step, 4);
        } else if (row == 2) {
            ui_.host_arena = wrap(ui_.host_arena, step, 5);
        }
    }

    void riders(std::size_t row, int step) {
        // Row 0 is size code 1. The lower bound depends on size and teams: on row 3 with teams it
        // is 4, so Left at 4 riders stays at 4.
        const auto size = static_cast<std::uint8_t>(row + 1);
        std::uint32_t& count = ui_.riders_per_size[row];
        count = step_within(count, step, min_riders(size, ui_.ia_teams), max_riders);
    }

    // Left or Right on a row that holds a value: the value steps; false on any other row.
    bool step_value(std::size_t row, int step) {
        // The Settings back row and the last two Host rows fall through to false, which tells
        // action to run them as commands. On MapSize all four rows hold a value.
        if (ui_.screen == MenuScreen::Settings && row < settings_back_row) {
            change_setting(row, step);
        } else if (ui_.screen == MenuScreen::Host && row <= 2) {
            host_value(row, step);
        } else if (ui_.screen == MenuScreen::MapSize && row < ui_.riders_per_size.size()) {
            riders(row, step);
        } else {
            return false;
        }
        return true;
    }

    [[nodiscard]] std::uint8_t player_color() const {
        return color::palette_index(settings_.player_color().name);
    }

    void host() {
        const HostChoice choice{ui_.host_min_players, ui_.host_arena, ui_.host_teams};
        // On failure the Host screen and its row stay as they are and the message becomes the
        // status line, so the player can change a value and try again.
        if (auto failure = services_.host(choice, player_color(), settings_.name)) {
            ui_.status = std::move(*failure);
            return;
        }
        ui_.screen = MenuScreen::InGame;  // the row stays selected
        ui_.status.clear();
    }

    void join() {
        // The result is not const so that the failure text can be moved out of it. A failed join
        // stays on the Join screen with the typed address kept.
        auto result = services_.join(ui_.join_address, player_color(), settings_.name);
        if (auto* failure = std::get_if<std::string>(&result)) {
            ui_.status = std::move(*failure);
            return;
        }
        if (std::get<Joined>(result).teams >= 2) {
            // `joining` makes the Back row of the Team screen leave the match instead of returning
            // to the pause menu. The choices are rebuilt right away for the match just joined,
            // because further keys of this frame may already select one.
            ui_.joining = true;
            go(MenuScreen::Team);
            refresh_team_menu(ui_, services_.team_view());
        } else {
            go(MenuScreen::InGame);
        }
    }

    // Also ends the current match, unlike a plain go(MenuScreen::Main), which leaves it running.
    void main_menu() {
        go(MenuScreen::Main);
        services_.leave_match();
    }

    void instant_action(std::size_t row) {
        // Row 0 is size code 1, so row 2 starts size 3 with the rider count set on that row.
        ui_.map_size = static_cast<std::uint8_t>(row + 1);
        go(MenuScreen::InGame);
        const InstantChoice choice{ui_.map_size, ui_.ia_teams, ui_.riders_per_size[row]};
        services_.start_instant(choice, settings_.name, color::palette_index(settings_.color));
        services_.refresh_color(settings_);
    }

    // Leaves the Team screen without a choice. After a join this gives up the match; from the
    // pause menu it returns there. `joining` is cleared first so that a later visit from the pause
    // menu is not taken for one after a join.
    void team_back() {
        ui_.pending_team.reset();
        if (ui_.joining) {
            ui_.joining = false;
            main_menu();
        } else {
            go(MenuScreen::Paused);
        }
    }

    void choose_team(std::uint8_t team) {
        ui_.pending_team = team;
        // The screen is set by hand below because go would clear this text again.
        ui_.status = std::string(team_changes_text);
        if (ui_.joining) {
            ui_.joining = false;
            ui_.screen = MenuScreen::InGame;
            ui_.selected = 0;
        } else {
            ui_.screen = MenuScreen::Paused;
            ui_.selected = 1;  // "Switch Team"
        }
        services_.choose_team(team);
    }

    // Select (`select`) or Right: the row's action; they differ only on MapSize, where Select
    // starts the ride instead of stepping its riders.
    void action(int step, bool select) {
        const std::size_t row = ui_.selected;
        // For Select on MapSize the condition is false before step_value is called, so the rider
        // count is not stepped on the way to starting the round.
        if (!(select && ui_.screen == MenuScreen::MapSize) && step_value(row, step)) {
            return;
        }
        switch (ui_.screen) {
            case MenuScreen::Main: {
                constexpr std::array<MenuScreen, 5> targets{
                    MenuScreen::InstantAction, MenuScreen::Host, MenuScreen::Join,
                    MenuScreen::Settings, MenuScreen::Credits};
                // The first five rows open a screen in the order of the table; the sixth, row 5,
                // quits.
                if (row < targets.size()) {
                    go(targets[row]);
                    if (targets[row] == MenuScreen::Settings) {
                        ui_.return_screen = MenuScreen::Main;
                    }
                } else {
                    services_.quit();
                }
                break;
            }
            case MenuScreen::Settings:
                // Only the back row gets here, since step_value has handled the rows above. The
                // name needs no commit: leaving its row with Up or Down has done that.
                if (row == settings_back_row) {
                    go(ui_.return_screen);
                }
                break;
            case MenuScreen::Host:
                if (row == 3) {
                    host();
                } else {
                    go(MenuScreen::Main);
                }
                break;
            case MenuScreen::Join:
                if (row == 1) {
                    join();
                } else if (row == 2) {
                    go(MenuScreen::Main);
                }
                break;
            case MenuScreen::Paused:
                paused(row);
                break;
            case MenuScreen::InstantAction:
                // Row 1 chooses teams. The rider counts are set to the presets on each pass, so
                // earlier adjustments are lost: 2, 3, 4 and 6 without teams, 4, 6, 9 and 12 with
                // them.
                ui_.ia_teams = row == 1;
                for (std::size_t i = 0; i < ui_.riders_per_size.size(); ++i) {
                    ui_.riders_per_size[i] =
                        preset_players(static_cast<std::uint8_t>(i + 1), ui_.ia_teams);
                }
                go(MenuScreen::MapSize);
                ui_.selected = 1;  // Medium
                break;
            case MenuScreen::MapSize:
                // Only Select arrives here; Right has already been used to step the riders.
                if (row < ui_.riders_per_size.size()) {
                    instant_action(row);
                }
                break;
            case MenuScreen::Team:
                // The row after the last choice is Back, so with three choices row 3 leaves the
                // screen.
                if (row < ui_.team_choices.size()) {
                    choose_team(ui_.team_choices[row]);
                } else {
                    team_back();
                }
                break;
            case MenuScreen::Credits:
                if (row == 0) {
                    services_.open_credits_link();
                } else {
                    go(MenuScreen::Main);
                }
                break;
            case MenuScreen::InGame:
                break;
        }
    }

    void paused(std::size_t row) {
        // Rows: Resume, Switch Team (team games only), Settings, Main Menu.
        const std::size_t item = (!ui_.team_game && row >= 1) ? row + 1 : row;
        switch (item) {
            case 0:
                ui_.screen = MenuScreen::InGame;  // the row stays selected
                ui_.status.clear();
                break;
            case 1:
                ui_.joining = false;
                go(MenuScreen::Team);
                break;
            case 2:
                go(MenuScreen::Settings);
                ui_.return_screen = MenuScreen::Paused;
                break;
            default:
                main_menu();
                break;
        }
    }

    // The result is dropped on purpose: on a row without a value Left does nothing, where Right
    // would run the row's action.
    void left() { step_value(ui_.selected, -1); }

    void back() {
        switch (ui_.screen) {
            case MenuScreen::Main:
            case MenuScreen::Host:
            case MenuScreen::Join:
            case MenuScreen::InstantAction:
            case MenuScreen::Credits:
                go(MenuScreen::Main);
                break;
            case MenuScreen::Settings: {
                // Reached from rows other than the name row, which handles Back itself. The copy
                // shows whether the commit altered the name; if it did not, no file is written.
                const GameSettings before = settings_;
                settings_.commit_player_name();
                go(ui_.return_screen);
                if (!(settings_ == before)) {
                    settings_changed();
                }
                break;
            }
            case MenuScreen::Paused:
                go(MenuScreen::InGame);
                break;
            case MenuScreen::MapSize:
                go(MenuScreen::InstantAction);
                break;
            case MenuScreen::Team:
                // Escape leaves the Team screen as its Back row does, forgetting the pending
                // team too: a choice the player backed out of must not apply next round.
                team_back();
                break;
            case MenuScreen::InGame:
                go(MenuScreen::Paused);
                break;
        }
    }

    MenuUi& ui_;
    GameSettings& settings_;
    Services& services_;
};

}  // namespace

// A code above Credits, the last enumerator, falls back to Main: 9 opens Credits, 10 opens Main.
// The check holds only while the enumerators stay contiguous and Credits stays last.
MenuUi menu_for_launch(std::uint8_t start_screen) {
    MenuUi ui;
    ui.screen = start_screen <= static_cast<std::uint8_t>(MenuScreen::Credits)
                    ? static_cast<MenuScreen>(start_screen)
                    : MenuScreen::Main;
    return ui;
}

// The number of selectable rows, which move uses for wrapping. A count that is too high lets the
// selection reach a row without its own action; one that is too low makes the last row
// unreachable.
std::size_t row_count(const MenuUi& ui) {
    switch (ui.screen) {
        case MenuScreen::Main:
            return 6;
        case MenuScreen::Settings:
            return 14;
        case MenuScreen::Host:
            return 5;
        case MenuScreen::Join:
            return 3;
        case MenuScreen::InGame:
            return 1;
        case MenuScreen::Paused:
            return ui.team_game ? 4 : 3;
        case MenuScreen::InstantAction:
            return 2;
        case MenuScreen::MapSize:
            return 4;
        case MenuScreen::Team:
            return ui.team_choices.size() + 1;
        case MenuScreen::Credits:
            return 2;
    }
    return 1;
}

// The same two conditions as in Machine::handle. If they drift apart, letters would navigate while
// a field is being edited, or typed text would never be collected for it.
bool text_focus(const MenuUi& ui) {
    return (ui.screen == MenuScreen::Settings && ui.selected == settings_name_row) ||
           (ui.screen == MenuScreen::Join && ui.selected == join_address_row);
}

std::uint32_t preset_players(std::uint8_t size, bool teams) {
    constexpr std::array<std::uint32_t, 5> alone{3, 2, 3, 4, 6};
    constexpr std::array<std::uint32_t, 5> in_teams{6, 4, 6, 9, 12};
    // A size code above 4 is treated as 0, auto. Size 3 gives 4 riders alone and 9 in teams.
    const std::size_t i = size < alone.size() ? size : 0;
    return teams ? in_teams[i] : alone[i];
}

std::uint32_t min_riders(std::uint8_t size, bool teams) {
    constexpr std::array<std::uint32_t, 5> team_counts{2, 2, 2, 3, 4};
    // Without teams the minimum is 2 for all sizes; with teams it rises to 3 for size 3 and 4 for
    // size 4.
    return teams ? team_counts[size < team_counts.size() ? size : 0] : 2;
}

std::vector<MenuKey> collect_keys(const engine::Keyboard& keys,
                                  std::span<const engine::KeyEvent> events, bool focus) {
    using engine::Key;
    std::vector<MenuKey> out;
    const auto add_if = [&](bool pressed, Kind kind) {
        if (pressed) {
            out.push_back({kind, 0});
        }
    };
    // With text focus W, A, S and D belong to the field, so only the arrow keys navigate.
    const bool letters = !focus;
    add_if(keys.pressed(Key::up) || (letters && keys.pressed(Key::w)), Kind::Up);
    add_if(keys.pressed(Key::down) || (letters && keys.pressed(Key::s)), Kind::Down);
    add_if(keys.pressed(Key::left) || (letters && keys.pressed(Key::a)), Kind::Left);
    add_if(keys.pressed(Key::right) || (letters && keys.pressed(Key::d)), Kind::Right);
    // Space also counts as Select while a name is typed; name_row ignores Select, so there it only
    // adds its character.
    add_if(keys.pressed(Key::enter) || keys.pressed(Key::numpad_enter) || keys.pressed(Key::space),
           Kind::Select);
    add_if(keys.pressed(Key::escape), Kind::Back);
    if (focus) {
        std::vector<char32_t> typed;
        for (const engine::KeyEvent& event : events) {
            // Repeats are skipped, so holding a key types one character. Each event is decoded on
            // its own, and a sequence split over two events is dropped.
            if (event.pressed && !event.repeat && !event.text.empty()) {
                decode_utf8(event.text, typed);
            }
        }
        for (const char32_t c : typed) {
            if (c == 0x08) {
                out.push_back({Kind::Backspace, 0});
            } else if (c > 0x1F && !(c >= 0x7F && c <= 0x9F)) {
                // Other control characters are left out, such as the carriage return of Enter
                // (0x0D), Escape (0x1B) and 0x7F to 0x9F, so they cannot end up in the name.
                out.push_back({Kind::Char, c});
            }
        }
    }
    add_if(keys.pressed(Key::backspace), Kind::Backspace);
    return out;
}

TeamView team_view(const sim::Sim& sim, const NetPlay& play, const round::Watch& watch) {
    TeamView view;
    view.teams = std::max(play.teams, sim.teams);
    view.headcounts = play.team_headcounts;
    // `own` is an index into the bikes and may be stale or meaningless for an observer, so both
    // checks come first. The bike's id is kept, not the index, because the team is worked out from
    // the id.
    if (!watch.observing && watch.own < sim.bikes.size()) {
        view.local_bike = sim.bikes[watch.own].id;
    }
    return view;
}

void refresh_team_menu(MenuUi& ui, const TeamView& view) {
    // Fewer than two teams means no team game. Returning early also keeps the modulo below from
    // dividing by zero.
    ui.team_game = view.teams >= 2;
    if (!ui.team_game) {
        ui.team_choices.clear();
        ui.own_team.reset();
        return;
    }
    std::optional<std::uint8_t> own;
    if (view.local_bike) {
        // Teams are dealt by bike id: id 5 among 3 teams rides for team 2.
        own = static_cast<std::uint8_t>(*view.local_bike % view.teams);
    }
    std::vector<std::uint8_t> counts = view.headcounts;
    // Without headcounts from the role, the count starts at zero for each team plus one for the
    // local rider. The index is in range because `own` is a remainder of the team count.
    if (counts.empty()) {
        counts.assign(view.teams, 0);
        if (own) {
            counts[*own] = 1;
        }
    }
    ui.team_choices = sim::snapshot::eligible_teams(counts);
    ui.own_team = own;
    // A selection equal to the size is the Back row and stays valid. If the list shrinks from
    // three choices to one, row 3 no longer exists and the selection returns to 0.
    if (ui.screen == MenuScreen::Team && ui.selected > ui.team_choices.size()) {
        ui.selected = 0;
    }
}

void handle_keys(MenuUi& ui, GameSettings& settings, std::span<const MenuKey> keys,
                 Services& services) {
    // Typing makes no click. A frame clicks at most once, however many navigation keys it holds,
    // and also when the key turns out to do nothing on its row.
    const bool navigation = std::any_of(keys.begin(), keys.end(), [](MenuKey k) {
        return k.kind != Kind::Char && k.kind != Kind::Backspace;
    });
    // The screen before the keys decides: the Escape that pauses a ride is silent, the one
    // that resumes it clicks.
    if (ui.screen != MenuScreen::InGame && navigation) {
        services.click();
    }
    Machine machine(ui, settings, services);
    // A key acts on what the previous one left: Down and Enter in the same frame move first and
    // then run the new row.
    for (const MenuKey key : keys) {
        machine.handle(key);
    }
}

}  // namespace client::menu
