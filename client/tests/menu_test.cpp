/*
 * Checks the menu's key handling, team list and screen texts without a window or a network. Most
 * tests build a MenuUi, feed a batch of MenuKey values to handle_keys together with a GameSettings
 * and a Recorder, then compare the changed state and the recorded service calls. The state carries
 * over between batches, so in the longer tests each step depends on the ones before it. The text
 * tests go the other way: they set the state directly and compare the strings that menu_text and
 * its helpers return.
 */
#include "client/menu.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "client/net.hpp"
#include "client/round.hpp"
#include "engine/input.hpp"
#include "sim/match.hpp"

namespace client::menu {

namespace {

using K = MenuKey::Kind;
using settings::GameSettings;

// For keys that carry no text; the code point stays 0, and these values also serve as expected
// results when collect_keys is compared.
MenuKey key(K kind) {
    return {kind, 0};
}
MenuKey ch(char32_t c) {
    return {K::Char, c};
}

// Every service call, in order, as one word each.
class Recorder final : public Services {
  public:
    // Tests compare the whole list or its last entry, so an extra, missing or reordered call fails
    // a full comparison.
    std::vector<std::string> calls;
    // Empty means that hosting succeeds. When set, the text is returned to the menu, which shows
    // it as its status.
    std::optional<std::string> host_failure;
    // Joined{0} takes the menu straight into the ride, Joined{2} opens the Team screen, and a
    // string is a failure text that keeps the menu on Join.
    std::variant<Joined, std::string> join_result = Joined{0};
    TeamView view;
    // Holds a copy of the settings from the moment of each save, so a test can tell whether a
    // change, such as trimming the name, came before the save or after it.
    std::vector<GameSettings> saved;
    InstantChoice instant;
    // An owning copy, because the string_view passed to join need not stay valid after the call.
    std::string joined_address;

    void refresh_color(const GameSettings&) override { calls.push_back("color"); }
    void save(const GameSettings& s) override {
        calls.push_back("save");
        saved.push_back(s);
    }
    // Packs the arguments into the recorded word in the order minimum players, arena, teams index,
    // colour, name. For example, "host 12,4,3 3 Ann" is 12 players, arena 4, teams index 3, colour
    // 3 and the name Ann. The arena comes before the teams here, although the Host screen lists
    // the teams first.
    std::optional<std::string> host(const HostChoice& c, std::uint8_t color,
                                    std::string_view name) override {
        calls.push_back("host " + std::to_string(c.min_players) + "," + std::to_string(c.arena) +
                        "," + std::to_string(c.teams_index) + " " + std::to_string(color) + " " +
                        std::string(name));
        return host_failure;
    }
    // Only the address is kept; colour and name are ignored, so no test here can check them on a
    // join.
    std::variant<Joined, std::string> join(std::string_view address, std::uint8_t,
                                           std::string_view) override {
        calls.push_back("join");
        joined_address = address;
        return join_result;
    }
    TeamView team_view() override {
        calls.push_back("view");
        return view;
    }
    void start_instant(const InstantChoice& c, std::string_view, std::uint8_t) override {
        calls.push_back("instant");
        instant = c;
    }
    void leave_match() override { calls.push_back("leave"); }
    void choose_team(std::uint8_t team) override {
        calls.push_back("team " + std::to_string(team));
    }
    void open_credits_link() override { calls.push_back("link"); }
    void quit() override { calls.push_back("quit"); }
    void click() override { calls.push_back("click"); }
};

using Calls = std::vector<std::string>;

// One table row: the starting state and keys, then the screen, row and calls expected once all the
// keys have been handled.
struct Case {
    std::string what;
    MenuUi start;
    std::vector<MenuKey> keys;
    MenuScreen screen;
    std::size_t selected;
    Calls calls;
};

// Everything but the screen and row keeps the MenuUi defaults. Assigning the result to an existing
// ui therefore also clears its status, pending team and joining flag.
MenuUi on(MenuScreen screen, std::size_t selected = 0) {
    MenuUi ui;
    ui.screen = screen;
    ui.selected = selected;
    return ui;
}

// A team game adds Switch Team as row 1, which moves Settings from row 1 to row 2 and Main Menu
// from row 2 to row 3.
MenuUi team_game_paused(std::size_t selected) {
    MenuUi ui = on(MenuScreen::Paused, selected);
    ui.team_game = true;
    return ui;
}

// Each table row hands its keys to handle_keys as one batch. However many keys a batch holds, it
// clicks at most once, and the click is recorded before the services that the keys trigger.
TEST(MenuKeys, ScreensRowsAndServicesFollowTheKeys) {
    // Row 3 with an old status text, so that Escape on Main has both a row to reset and a text to
    // clear.
    MenuUi with_status = on(MenuScreen::Main, 3);
    with_status.status = "old";
    // Two choices fill rows 0 and 1, which makes row 2 the Back row. In the "team row" case Up
    // moves to row 1 and Select picks the choice there, team 2.
    MenuUi team = on(MenuScreen::Team, 2);
    team.team_choices = {1, 2};
    // Unlisted fields stay at their defaults, and the expected values rely on that: "host 2,0,0 0
    // Player" is made of default options, colour and name. In the credits case Select on row 0
    // opens the link, Down moves to row 1, and Select there returns to Main.
    const std::vector<Case> cases = {
        {"up wraps to the last row",
         on(MenuScreen::Main),
         {key(K::Up)},
         MenuScreen::Main,
         5,
         {"click"}},
        {"down wraps to the first",
         on(MenuScreen::Main, 5),
         {key(K::Down)},
         MenuScreen::Main,
         0,
         {"click"}},
        {"paused wraps over three rows",
         on(MenuScreen::Paused),
         {key(K::Up)},
         MenuScreen::Paused,
         2,
         {"click"}},
        {"and four in team games",
         team_game_paused(0),
         {key(K::Up)},
         MenuScreen::Paused,
         3,
         {"click"}},
        {"down and enter act on the row below",
         on(MenuScreen::Main),
         {key(K::Down), key(K::Select)},
         MenuScreen::Host,
         0,
         {"click"}},
        {"escape on main resets the row",
         with_status,
         {key(K::Back)},
         MenuScreen::Main,
         0,
         {"click"}},
        {"right on quit quits",
         on(MenuScreen::Main, 5),
         {key(K::Right)},
         MenuScreen::Main,
         5,
         {"click", "quit"}},
        {"right on start hosts",
         on(MenuScreen::Host, 3),
         {key(K::Right)},
         MenuScreen::InGame,
         3,
         {"click", "host 2,0,0 0 Player"}},
        {"right on connect joins",
         on(MenuScreen::Join, 1),
         {key(K::Right)},
         MenuScreen::InGame,
         0,
         {"click", "join"}},
        {"escape in a ride pauses silently",
         on(MenuScreen::InGame),
         {key(K::Back)},
         MenuScreen::Paused,
         0,
         {}},
        {"escape on paused resumes with a click",
         on(MenuScreen::Paused, 2),
         {key(K::Back)},
         MenuScreen::InGame,
         0,
         {"click"}},
        {"resume keeps the row",
         team_game_paused(0),
         {key(K::Select)},
         MenuScreen::InGame,
         0,
         {"click"}},
        {"paused settings without teams is row 1",
         on(MenuScreen::Paused, 1),
         {key(K::Select)},
         MenuScreen::Settings,
         0,
         {"click"}},
        {"paused main menu ends the match",
         on(MenuScreen::Paused, 2),
         {key(K::Select)},
         MenuScreen::Main,
         0,
         {"click", "leave"}},
        {"switch team", team_game_paused(1), {key(K::Select)}, MenuScreen::Team, 0, {"click"}},
        {"map size select starts the round",
         on(MenuScreen::MapSize, 0),
         {key(K::Select)},
         MenuScreen::InGame,
         0,
         {"click", "instant", "color"}},
        {"map size back",
         on(MenuScreen::MapSize, 2),
         {key(K::Back)},
         MenuScreen::InstantAction,
         0,
         {"click"}},
        {"team row",
         team,
         {key(K::Up), key(K::Select)},
         MenuScreen::Paused,
         1,
         {"click", "team 2"}},
        {"team back row", team, {key(K::Select)}, MenuScreen::Paused, 0, {"click"}},
        {"credits link and back",
         on(MenuScreen::Credits),
         {key(K::Select), key(K::Down), key(K::Select)},
         MenuScreen::Main,
         0,
         {"click", "link"}},
        {"left does nothing on main",
         on(MenuScreen::Main, 5),
         {key(K::Left)},
         MenuScreen::Main,
         5,
         {"click"}},
        {"typing off the text rows does nothing, silently",
         on(MenuScreen::Main, 1),
         {ch(U'x'), key(K::Backspace)},
         MenuScreen::Main,
         1,
         {}},
        {"a ride ignores everything but escape",
         on(MenuScreen::InGame),
         {key(K::Up), key(K::Select), ch(U'a')},
         MenuScreen::InGame,
         0,
         {}},
        {"one click for many keys",
         on(MenuScreen::Main),
         {key(K::Down), key(K::Down), key(K::Up)},
         MenuScreen::Main,
         1,
         {"click"}},
    };
    for (const Case& c : cases) {
        // State, settings and recorder are new for each case, so the order of the table does not
        // matter.
        MenuUi ui = c.start;
        GameSettings settings;
        Recorder services;
        handle_keys(ui, settings, c.keys, services);
        EXPECT_EQ(ui.screen, c.screen) << c.what;
        EXPECT_EQ(ui.selected, c.selected) << c.what;
        EXPECT_EQ(services.calls, c.calls) << c.what;
        // Changing the screen clears the old status, with the notice about team changes as the one
        // text allowed to remain. The Escape case stays on Main, so the screen comparison would
        // miss it and it is picked out by its description. Renaming that table entry without this
        // line would silently drop the check.
        if (c.screen != c.start.screen || c.what == "escape on main resets the row") {
            EXPECT_TRUE(ui.status.empty() || ui.status == team_changes_text) << c.what;
        }
    }
}

TEST(MenuKeys, CollectionOrderFocusAndTypedText) {
    engine::Keyboard keys;
    // Backspace and Escape go down first, yet come out last below: the order of the result is set
    // by collect_keys and not by the order of the presses.
    for (const engine::Key k : {engine::Key::backspace, engine::Key::escape, engine::Key::w,
                                engine::Key::up, engine::Key::space, engine::Key::d}) {
        engine::input::key_down(keys, k, false);
    }
    // Besides valid text, the events hold a byte that can never occur in UTF-8 (FF) and a
    // three-byte sequence cut short after two bytes (E2 82). Both are dropped without harming the
    // character before them. In the last string the hex escape ends at z only because z is no hex
    // digit; a letter from a to f there would become part of the escape.
    const std::vector<engine::KeyEvent> events = {
        {engine::Key::space, true, false, " "},
        {engine::Key::a, true, true, "a"},           // a repeat types nothing
        {engine::Key::b, true, false, "b\x01\x08"},  // control dropped, U+0008 a backspace
        {engine::Key::c, false, false, "c"},         // a release types nothing
        {engine::Key::unknown, true, false, "\xC3\xA9\xFF\xE2\x82"},  // é, then broken bytes
        {engine::Key::unknown, true, false, "\xC2\x85z"},             // a C1 control, then z
    };
    // Without focus: W and ArrowUp give one Up, D a Right; the text is ignored.
    EXPECT_EQ(collect_keys(keys, events, false),
              (std::vector<MenuKey>{key(K::Up), key(K::Right), key(K::Select), key(K::Back),
                                    key(K::Backspace)}));
    // With focus the letters are text, the arrows still move and Space still selects.
    EXPECT_EQ(
        collect_keys(keys, events, true),
        (std::vector<MenuKey>{key(K::Up), key(K::Select), key(K::Back), ch(U' '), ch(U'b'),
                              key(K::Backspace), ch(U'\u00E9'), ch(U'z'), key(K::Backspace)}));
}

TEST(MenuKeys, TheAddressRowTakesItsCharactersUpToSixtyFourBytes) {
    MenuUi ui = on(MenuScreen::Join, 0);
    ui.join_address = "";
    GameSettings settings;
    Recorder services;
    // The space, the slash and é are refused. The underscore is accepted and then removed by
    // Backspace, which leaves six characters.
    const std::vector<MenuKey> typed = {ch(U'1'), ch(U' '), ch(U'/'),         ch(U'\u00E9'),
                                        ch(U'a'), ch(U'Z'), ch(U'-'),         ch(U'.'),
                                        ch(U':'), ch(U'_'), key(K::Backspace)};
    handle_keys(ui, settings, typed, services);
    EXPECT_EQ(ui.join_address, "1aZ-.:");
    EXPECT_TRUE(services.calls.empty());  // typing neither clicks nor saves
    // One byte below the limit: the 2 fills the field to 64 bytes and the 3 is refused.
    ui.join_address = std::string(63, '1');
    handle_keys(ui, settings, std::vector<MenuKey>{ch(U'2'), ch(U'3')}, services);
    EXPECT_EQ(ui.join_address, std::string(63, '1') + "2");
    // Select on the address row does nothing; the arrows leave it.
    handle_keys(ui, settings, std::vector<MenuKey>{key(K::Select), key(K::Down)}, services);
    EXPECT_EQ(ui.screen, MenuScreen::Join);
    EXPECT_EQ(ui.selected, 1u);
    handle_keys(ui, settings, std::vector<MenuKey>{ch(U'9')}, services);
    EXPECT_EQ(ui.join_address.size(), 64u);
}

// Whatever bytes an input method sends, the two text fields keep their limits and characters.
TEST(MenuKeys, ArbitraryTypedBytesKeepBothFieldsValid) {
    // The fixed seed repeats the same input on each run with a given standard library. Another
    // library may produce other bytes, because the distributions are not specified exactly.
    std::mt19937 random(28);
    // Drawn as int and cast to char later, since the standard does not allow character types as
    // the type of this distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 12);
    for (const MenuScreen screen : {MenuScreen::Join, MenuScreen::Settings}) {
        // Row 0 is the address on Join and row 4 is the player name on Settings, the two rows that
        // take text.
        MenuUi ui = on(screen, screen == MenuScreen::Join ? 0 : 4);
        GameSettings settings;
        Recorder services;
        for (int frame = 0; frame < 3000; ++frame) {
            std::vector<engine::KeyEvent> events(2);
            for (engine::KeyEvent& e : events) {
                for (int i = length(random); i > 0; --i) {
                    e.text.push_back(static_cast<char>(byte(random)));
                }
            }
            // A Keyboard with nothing held adds no arrows, Select or Back, so the selection stays
            // on the text row throughout.
            const std::vector<MenuKey> keys = collect_keys(engine::Keyboard{}, events, true);
            handle_keys(ui, settings, keys, services);
        }
        // Confirms that the selection never left the text row. If it had, later frames would have
        // typed nothing and the checks below would prove little.
        ASSERT_TRUE(text_focus(ui));
        // Both fields are checked in both passes; the one not being typed into still has its
        // default value.
        EXPECT_LE(ui.join_address.size(), max_address_bytes);
        for (const char c : ui.join_address) {
            // The cast is needed because std::isalnum is undefined for negative values, which a
            // plain char above 0x7F can be.
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
                        c == ':' || c == '_')
                << int(c);
        }
        EXPECT_LE(settings.name.size(), 16u);
        for (const char c : settings.name) {
            // Holds whether char is signed or not: a byte above 0x7F is either negative and fails
            // the first comparison, or large and fails the second.
            EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << int(c);
        }
    }
}

TEST(MenuKeys, EachNameCharacterSavesAndLeavingTheRowTrims) {
    MenuUi ui = on(MenuScreen::Settings, 4);
    GameSettings settings;
    settings.name = "";
    Recorder services;
    // Trailing spaces have to survive while typing, or a name with a space inside could never be
    // entered. Trimming therefore waits until the selection leaves the row.
    handle_keys(ui, settings, std::vector<MenuKey>{ch(U' '), ch(U'A'), ch(U'd'), ch(U' ')},
                services);
    EXPECT_EQ(settings.name, "Ad ");  // a leading space is refused; the trailing one waits
    // Four character keys give four saves, even though the refused leading space changed nothing.
    EXPECT_EQ(services.saved.size(), 4u);
    EXPECT_EQ(services.saved.back().name, "Ad ");
    // Left, Right and Select do nothing on the name row; Down trims, saves and moves.
    handle_keys(ui, settings, std::vector<MenuKey>{key(K::Left), key(K::Select), key(K::Down)},
                services);
    EXPECT_EQ(settings.name, "Ad");
    EXPECT_EQ(ui.selected, 5u);
    // The last saved copy is already trimmed, so the name is trimmed before it is saved.
    EXPECT_EQ(services.saved.back().name, "Ad");
    // Emptied by Backspace and left with Escape: the default name, saved, back where it came.
    ui.selected = 4;
    // Escape on Settings goes to return_screen, so it has to be set for the Paused check below to
    // mean anything.
    ui.return_screen = MenuScreen::Paused;
    // The name is "Ad", so the third Backspace meets an empty name and must do no harm. Escape
    // then replaces the empty name with the default before saving.
    handle_keys(
        ui, settings,
        std::vector<MenuKey>{key(K::Backspace), key(K::Backspace), key(K::Backspace), key(K::Back)},
        services);
    EXPECT_EQ(settings.name, "Player");
    EXPECT_EQ(ui.screen, MenuScreen::Paused);
    EXPECT_EQ(services.saved.back().name, "Player");
    // A name at its limit refuses the next character; a long paste never grows it.
    settings.name = std::string(16, 'n');
    ui = on(MenuScreen::Settings, 4);
    // The x is refused for length alone; the emoji would also be refused on a shorter name,
    // because names hold only printable ASCII.
    handle_keys(ui, settings, std::vector<MenuKey>{ch(U'x'), ch(U'\U0001F600')}, services);
    EXPECT_EQ(settings.name, std::string(16, 'n'));
}

// Presses one key on one row, starting each time from default settings, and checks the value it
// reaches.
TEST(MenuKeys, SettingsRowsStepBothWaysAndSave) {
    struct Row {
        std::size_t row;
        K key;
        // Checks only the field that belongs to the row, so a key that also changed another
        // setting would not be noticed here.
        std::function<bool(const GameSettings&)> check;
    };
    // Row 4 is missing because it is the name row, where Left, Right and Select do nothing. The
    // expected values depend on the defaults: volume goes from 80 to 90 in one step, and
    // reflection denoise goes Left from Off to 3, its highest level.
    const std::vector<Row> rows = {
        {0, K::Left, [](const GameSettings& s) { return s.resolution == 0; }},
        {0, K::Right, [](const GameSettings& s) { return s.resolution == 2; }},
        {1, K::Select, [](const GameSettings& s) { return s.fullscreen; }},
        {2, K::Left, [](const GameSettings& s) { return s.vsync == settings::VsyncMode::mailbox; }},
        {3, K::Right, [](const GameSettings& s) { return s.color == "orange"; }},
        {5, K::Left, [](const GameSettings& s) { return s.show_names == 3; }},
        {6, K::Right,
         [](const GameSettings& s) { return s.reflections == settings::Reflections::high; }},
        {7, K::Left, [](const GameSettings& s) { return s.reflection_denoise == 3; }},
        {8, K::Right,
         [](const GameSettings& s) { return s.anti_alias == settings::AntiAlias::taa_sharp; }},
        {9, K::Left,
         [](const GameSettings& s) { return s.motion_blur == settings::FeelLevel::low; }},
        {10, K::Right,
         [](const GameSettings& s) { return s.screen_shake == settings::FeelLevel::high; }},
        {11, K::Right, [](const GameSettings& s) { return s.volume == 90; }},
        {12, K::Left, [](const GameSettings& s) { return s.muted; }},
    };
    for (const Row& r : rows) {
        MenuUi ui = on(MenuScreen::Settings, r.row);
        GameSettings settings;
        Recorder services;
        handle_keys(ui, settings, std::vector<MenuKey>{key(r.key)}, services);
        EXPECT_TRUE(r.check(settings)) << "row " << r.row;
        // The same three calls in the same order for each row listed: colour refresh runs before
        // the save even when the setting has nothing to do with colour.
        EXPECT_EQ(services.calls, (Calls{"click", "color", "save"})) << "row " << r.row;
    }
    // The volume stops at 100; Back returns to where Settings was opened from.
    MenuUi ui = on(MenuScreen::Settings, 11);
    ui.return_screen = MenuScreen::Paused;
    GameSettings settings;
    settings.volume = 100;
    Recorder services;
    // Traced from row 11: Right leaves the volume at 100, two Downs reach row 13, the Back row,
    // Left does nothing there, and Select returns to Paused.
    handle_keys(ui, settings,
                std::vector<MenuKey>{key(K::Right), key(K::Down), key(K::Down), key(K::Left),
                                     key(K::Select)},
                services);
    EXPECT_EQ(settings.volume, 100);
    EXPECT_EQ(ui.screen, MenuScreen::Paused);
}

TEST(MenuKeys, HostOptionsClampAndWrap) {
    MenuUi ui = on(MenuScreen::Host, 0);
    GameSettings settings;
    Recorder services;
    // The default is 2 players, so the first Left gives 1 and the second is stopped at that
    // minimum.
    handle_keys(ui, settings, std::vector<MenuKey>{key(K::Left), key(K::Left)}, services);
    EXPECT_EQ(ui.host_min_players, 1u);
    ui.host_min_players = 12;
    // Right is stopped at 12. Down and Left wrap the teams option from 0 to 3, then Down and Left
    // wrap the arena option from 0 to 4. The player count clamps while the other two options wrap.
    handle_keys(
        ui, settings,
        std::vector<MenuKey>{key(K::Right), key(K::Down), key(K::Left), key(K::Down), key(K::Left)},
        services);
    EXPECT_EQ(ui.host_min_players, 12u);
    EXPECT_EQ(ui.host_teams, 3);
    EXPECT_EQ(ui.host_arena, 4);
    // A failure shows its text and changes nothing else; a retry can succeed.
    ui.selected = 3;
    settings.name = "Ann";
    settings.color = "red";
    services.host_failure =
        "Port 27500 is already in use. Stop the other host or server and try again.";
    // Comparing the whole MenuUi with a copy that differs only in its status catches a failed
    // attempt that changes the screen, the row or a host option.
    const MenuUi before = ui;
    handle_keys(ui, settings, std::vector<MenuKey>{key(K::Select)}, services);
    MenuUi expected = before;
    expected.status = *services.host_failure;
    EXPECT_EQ(ui, expected);
    // The colour name in the settings reaches the service as a number: red arrives as 3.
    EXPECT_EQ(services.calls.back(), "host 12,4,3 3 Ann");
    services.host_failure.reset();
    handle_keys(ui, settings, std::vector<MenuKey>{key(K::Select)}, services);
    EXPECT_EQ(ui.screen, MenuScreen::InGame);
    // Hosting keeps the row it was started from, unlike joining, which resets it to 0.
    EXPECT_EQ(ui.selected, 3u);
    EXPECT_TRUE(ui.status.empty());
}

TEST(MenuKeys, JoinFailureShowsTheTextAndATeamGameOpensTheTeamScreen) {
    MenuUi ui = on(MenuScreen::Join, 1);
    ui.join_address = "10.0.0.9";
    GameSettings settings;
    Recorder services;
    // The explicit std::string selects the failure alternative of the variant. The full sentence
    // is spelled out below, so a change of wording in net has to be repeated here.
    services.join_result = std::string(net::unreachable_text("10.0.0.9"));
    handle_keys(ui, settings, std::vector<MenuKey>{key(K::Select)}, services);
    EXPECT_EQ(ui.screen, MenuScreen::Join);
    EXPECT_EQ(ui.selected, 1u);
    EXPECT_EQ(ui.status, "Could not reach 10.0.0.9. Check the address and that a host is running.");
    EXPECT_EQ(services.joined_address, "10.0.0.9");

    services.join_result = Joined{2};
    // Two teams, headcounts of 1 and 0, and local bike 0. That bike is on team 0, so team 1 is the
    // only choice offered, although nobody is on it yet.
    services.view = TeamView{2, {1, 0}, 0};
    // Drops the calls of the failed attempt, so the list below covers the second attempt alone.
    services.calls.clear();
    handle_keys(ui, settings, std::vector<MenuKey>{key(K::Select)}, services);
    EXPECT_EQ(ui.screen, MenuScreen::Team);
    EXPECT_TRUE(ui.joining);
    // A successful join also removes the failure text of the previous attempt.
    EXPECT_TRUE(ui.status.empty());
    EXPECT_EQ(ui.team_choices, (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(services.calls, (Calls{"click", "join", "view"}));

    // Escape right after joining forgets the pending team, ends the session, goes to Main.
    ui.pending_team = 1;
    handle_keys(ui, settings, std::vector<MenuKey>{key(K::Back)}, services);
    EXPECT_EQ(ui.screen, MenuScreen::Main);
    EXPECT_FALSE(ui.joining);
    EXPECT_FALSE(ui.pending_team);
    EXPECT_EQ(services.calls.back(), "leave");
}

TEST(MenuKeys, TeamChoiceWhileJoiningRidesAndInAMatchPauses) {
    MenuUi ui = on(MenuScreen::Team, 0);
    ui.team_choices = {0, 2};
    ui.joining = true;
    GameSettings settings;
    Recorder services;
    // Down moves from row 0 to row 1, which holds team 2. While joining, the choice is kept in
    // pending_team and the ride starts at once; with joining false the same Select returns to
    // Paused.
    handle_keys(ui, settings, std::vector<MenuKey>{key(K::Down), key(K::Select)}, services);
    EXPECT_EQ(ui.screen, MenuScreen::InGame);
    EXPECT_EQ(ui.pending_team, 2);
    EXPECT_FALSE(ui.joining);
    EXPECT_EQ(services.calls.back(), "team 2");

    // Escape on the Team screen in a running match forgets the choice, as the Back row does.
    ui = on(MenuScreen::Team, 0);
    ui.pending_team = 1;
    handle_keys(ui, settings, std::vector<MenuKey>{key(K::Back)}, services);
    EXPECT_EQ(ui.screen, MenuScreen::Paused);
    EXPECT_FALSE(ui.pending_team);
}

TEST(MenuKeys, InstantActionPresetsAndRiderLimits) {
    MenuUi ui = on(MenuScreen::InstantAction, 1);
    GameSettings settings;
    settings.color = "lime";
    Recorder services;
    // Row 1 is Teams. Selecting it fills riders_per_size with the team presets and opens Map Size
    // on row 1, Medium.
    handle_keys(ui, settings, std::vector<MenuKey>{key(K::Select)}, services);
    EXPECT_EQ(ui.screen, MenuScreen::MapSize);
    EXPECT_EQ(ui.selected, 1u);
    EXPECT_EQ(ui.riders_per_size, (std::array<std::uint32_t, 4>{4, 6, 9, 12}));
    // Huge with teams stops at 4 going down; every size stops at 12 going up.
    ui.selected = 3;
    // From 12 down to 4 is 8 riders, so at one rider per press twelve presses go past the limit
    // and test the stop. Huge has four teams, so 4 is one rider on each.
    for (int i = 0; i < 12; ++i) {
        handle_keys(ui, settings, std::vector<MenuKey>{key(K::Left)}, services);
    }
    EXPECT_EQ(ui.riders_per_size[3], 4u);
    ui.selected = 0;
    for (int i = 0; i < 12; ++i) {
        handle_keys(ui, settings, std::vector<MenuKey>{key(K::Right)}, services);
    }
    EXPECT_EQ(ui.riders_per_size[0], 12u);
    handle_keys(ui, settings, std::vector<MenuKey>{key(K::Select)}, services);
    // Map sizes count from 1 while rows count from 0, so Small on row 0 is map size 1.
    EXPECT_EQ(services.instant.map_size, 1);
    EXPECT_TRUE(services.instant.teams);
    EXPECT_EQ(services.instant.riders, 12u);
    EXPECT_EQ(ui.map_size, 1);

    // FFA: 2, 3, 4, 6, and every size stops at 2.
    ui = on(MenuScreen::InstantAction, 0);
    handle_keys(ui, settings, std::vector<MenuKey>{key(K::Select)}, services);
    EXPECT_EQ(ui.riders_per_size, (std::array<std::uint32_t, 4>{2, 3, 4, 6}));
    for (std::size_t row = 0; row < 4; ++row) {
        ui.selected = row;
        // The largest preset is 6, four above the minimum, so six presses reach the stop on each
        // row.
        for (int i = 0; i < 6; ++i) {
            handle_keys(ui, settings, std::vector<MenuKey>{key(K::Left)}, services);
        }
        EXPECT_EQ(ui.riders_per_size[row], 2u) << row;
    }
    // Size 0 gives the Medium presets: 3 riders without teams and 6 with them.
    EXPECT_EQ(preset_players(0, false), 3u);
    EXPECT_EQ(preset_players(0, true), 6u);
}

TEST(TeamMenu, ChoicesFollowTheMatchAndTheSelectionStaysInRange) {
    // Row 3 is chosen to lie outside the shorter list built below, which has two choices and Back
    // on rows 0 to 2.
    MenuUi ui = on(MenuScreen::Team, 3);
    // Offline, three teams, the player on team 1: every team but its own.
    refresh_team_menu(ui, TeamView{3, {}, 4});
    EXPECT_TRUE(ui.team_game);
    EXPECT_EQ(ui.own_team, 1);
    EXPECT_EQ(ui.team_choices, (std::vector<std::uint8_t>{0, 2}));
    EXPECT_EQ(ui.selected, 0u);  // row 3 was past the new Back row
    // The role's headcounts win when it has any.
    ui.selected = 2;
    // Without a local bike there is no own team to leave out, so both teams are offered. Row 2 is
    // the Back row of the new list and still valid, so the selection stays.
    refresh_team_menu(ui, TeamView{2, {1, 1}, std::nullopt});
    EXPECT_EQ(ui.team_choices, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_FALSE(ui.own_team);
    EXPECT_EQ(ui.selected, 2u);
    // A single team is not a team game, even with a local bike present, and the choices of the
    // previous call must be emptied.
    refresh_team_menu(ui, TeamView{1, {}, 0});
    EXPECT_FALSE(ui.team_game);
    EXPECT_TRUE(ui.team_choices.empty());

    // From the resources: the larger team count, and no own team while observing.
    sim::Sim match = sim::Sim::instant_match_on_team(5, sim::ArenaSize::small, true, 1);
    NetPlay play;
    round::Watch watch;
    const TeamView view = team_view(match, play, watch);
    EXPECT_EQ(view.teams, 2);
    // The local player is the first bike of the match.
    EXPECT_EQ(view.local_bike, match.bikes[0].id);
    // Observing hides the local bike even though the match still contains it.
    watch.observing = true;
    EXPECT_FALSE(team_view(match, play, watch).local_bike);
    // The match itself has two teams, so the 4 from the network state is the larger count and
    // wins.
    play.teams = 4;
    EXPECT_EQ(team_view(match, play, watch).teams, 4);
}

// ---- texts ----

TEST(MenuText, GoldenScreens) {
    GameSettings settings;
    settings.name = "Tess";
    MenuUi ui;
    ui.status = "Could not open a local port.";
    EXPECT_EQ(menu_text(ui, settings),
              "ZARVO\n\n> Instant Action\n  Host Multiplayer\n  Join Server\n  Settings\n"
              "  Credits\n  Quit Game\n\nUp/Down move    Enter select\n"
              "Could not open a local port.");

    // Row 8, Anti-Aliasing, adds a help line for its current value below the key hints. The other
    // values shown are the defaults, apart from the name.
    ui = on(MenuScreen::Settings, 8);
    EXPECT_EQ(menu_text(ui, settings),
              "SETTINGS\n\n"
              "  Resolution    1440 x 900\n"
              "  Fullscreen    Off\n"
              "  VSync         On\n"
              "  FFA Colour    cyan\n"
              "  Player Name    Tess\n"
              "  Show Names     Everyone except you\n"
              "  Reflections    Medium\n"
              "  Refl. Denoise  Off\n"
              "> Anti-Aliasing  TAA\n"
              "  Motion Blur    Medium\n"
              "  Screen Shake   Medium\n"
              "  Volume         80%\n"
              "  Sound          On\n"
              "  Back\n\n"
              "Left/Right change    type a name    Enter    Esc back\n"
              "TAA: smoothest, also cleans reflections. May smear fast motion");

    ui = on(MenuScreen::Host, 2);
    // Arena 0 is Auto, so its width depends on the players and teams: 6 players without teams
    // gives the 420 m shown.
    ui.host_min_players = 6;
    EXPECT_EQ(menu_text(ui, settings),
              "HOST GAME\n\n  Min Players    6\n  Teams          None\n"
              "> Arena Size     Auto (420 m)\n  Start\n  Back\n\n"
              "Left/Right change    Enter select    Esc back");

    ui = on(MenuScreen::Join, 0);
    EXPECT_EQ(menu_text(ui, settings),
              "JOIN SERVER\n\n> Address    127.0.0.1:27500\n  Connect\n  Back\n\n"
              "Type an address    Enter select    Esc back");

    ui = team_game_paused(1);
    ui.status = std::string(team_changes_text);
    EXPECT_EQ(menu_text(ui, settings),
              "PAUSED\n\n  Resume\n> Switch Team\n  Settings\n  Main Menu\n\n"
              "Enter select    Esc resume\nTeam changes next round");

    ui = on(MenuScreen::InstantAction);
    EXPECT_EQ(menu_text(ui, settings),
              "INSTANT ACTION\n\n> FFA\n  Teams\n\nUp/Down move    Enter select");

    ui = on(MenuScreen::MapSize, 1);
    EXPECT_EQ(menu_text(ui, settings),
              "MAP SIZE\n\n  Small    you + 1 bot\n> Medium    you + 2 bots\n"
              "  Large    you + 3 bots\n  Huge    you + 5 bots\n\n"
              "Up/Down move    Left/Right bots    Enter select    Esc back");
    // With teams on, the same rows show line-ups in place of bots. The number of teams follows the
    // map size, so 9 riders on Large read 3v3v3.
    ui.ia_teams = true;
    ui.riders_per_size = {4, 6, 9, 12};
    EXPECT_NE(menu_text(ui, settings)
                  .find("  Small    2v2\n> Medium    3v3\n  Large    3v3v3\n"
                        "  Huge    3v3v3v3\n"),
              std::string::npos);

    ui = on(MenuScreen::Team, 1);
    ui.team_choices = {1, 3};
    // The own team is marked as current if it is in the list. The choices are set by hand here;
    // refresh_team_menu would have left team 3 out.
    ui.own_team = 3;
    ui.joining = true;
    EXPECT_EQ(menu_text(ui, settings),
              "CHOOSE TEAM\n\n  orange\n> magenta    current\n  Back\n\n"
              "Up/Down move    Enter select    Esc back");
    // The joining flag alone switches the title between choosing and switching; twelve characters
    // cover the title and its line break.
    ui.joining = false;
    EXPECT_EQ(menu_text(ui, settings).substr(0, 12), "SWITCH TEAM\n");

    // The ride and the Credits screen have no menu text, so the result is an empty string.
    EXPECT_EQ(menu_text(on(MenuScreen::InGame), settings), "");
    EXPECT_EQ(menu_text(on(MenuScreen::Credits), settings), "");
}

TEST(MenuText, SettingsValuesAndHelpLines) {
    GameSettings s;
    s.name = "";
    s.color = "random";
    // No such resolution exists; the text falls back to 1440 x 900, the same as the default, and
    // does not read past the list.
    s.resolution = 9;
    s.fullscreen = true;
    s.vsync = settings::VsyncMode::mailbox;
    s.show_names = 2;
    s.reflections = settings::Reflections::high;
    s.reflection_denoise = 3;
    s.anti_alias = settings::AntiAlias::fxaa;
    s.volume = 0;
    s.muted = true;
    // Captures s by reference, so the changes made further down show up in later calls.
    const auto text_at = [&](std::size_t row) {
        return menu_text(on(MenuScreen::Settings, row), s);
    };
    // Row 13 is Back. With the selection there, the searched lines all start with two spaces; on
    // another row, one of them would start with the mark and not be found.
    const std::string all = text_at(13);
    for (const char* line :
         {"  Resolution    1440 x 900\n", "  Fullscreen    On\n", "  VSync         Mailbox\n",
          "  FFA Colour    Random (?)\n", "  Player Name    \n", "  Show Names     Only enemies\n",
          "  Reflections    High\n", "  Refl. Denoise  High (8 rays)\n", "  Anti-Aliasing  FXAA\n",
          "  Volume         0%\n", "  Sound          Off\n"}) {
        EXPECT_NE(all.find(line), std::string::npos) << line;
    }
    // Without a line break rfind returns npos, and npos + 1 wraps to 0, so the whole text is
    // returned.
    const auto last_line = [](const std::string& t) { return t.substr(t.rfind('\n') + 1); };
    EXPECT_EQ(last_line(text_at(6)), "Tip: TAA anti-aliasing makes reflections much less grainy");
    EXPECT_EQ(last_line(text_at(7)),
              "More rays per pixel: less grain without TAA. Costs FPS per step");
    EXPECT_EQ(last_line(text_at(9)), "Radial blur above cruise speed. Medium is the tuned look");
    EXPECT_EQ(last_line(text_at(10)), "Camera shake above cruise speed. Medium is the tuned look");
    // Show Names has no help line of its own, so the last line is the key hint.
    EXPECT_EQ(last_line(text_at(5)), "Left/Right change    type a name    Enter    Esc back");
    // The help for these two rows depends on the current values: High reflections with FXAA gave a
    // tip about TAA, while Off gives the general description.
    s.reflections = settings::Reflections::off;
    s.reflection_denoise = 0;
    EXPECT_EQ(last_line(text_at(6)), "Reflections on the glass floor. Higher costs more GPU time");
    EXPECT_EQ(last_line(text_at(7)), "One reflection ray per pixel. TAA smooths the grain");
}

// The label takes the map size, whether teams are on, and the rider count including the player, so
// 6 riders without teams is the player and 5 bots.
TEST(MenuText, RosterLabelsArenaWidthsAndTitles) {
    EXPECT_EQ(roster_label(1, false, 2), "you + 1 bot");
    EXPECT_EQ(roster_label(4, false, 6), "you + 5 bots");
    EXPECT_EQ(roster_label(1, false, 1), "you + 0 bots");
    // Zero riders must not wrap around when the player is subtracted from an unsigned count; the
    // number of bots stops at 0.
    EXPECT_EQ(roster_label(1, false, 0), "you + 0 bots");
    // Riders who do not divide evenly go to the first teams, so 5 on two teams is 3v2.
    EXPECT_EQ(roster_label(1, true, 5), "3v2");
    EXPECT_EQ(roster_label(3, true, 9), "3v3v3");
    EXPECT_EQ(roster_label(4, true, 12), "3v3v3v3");
    // Size 0 also counts as two teams, so 3 riders become 2v1.
    EXPECT_EQ(roster_label(0, true, 3), "2v1");

    struct Width {
        std::uint8_t arena;
        std::uint32_t players;
        std::uint8_t teams;
        std::uint32_t metres;
    };
    // Without teams each width is 0.7 times the width with teams: 360 becomes 252 and 1320 becomes
    // 924. Arena 0 picks a size by player count, with 4 players still on 360 and 5 already on 600.
    // Six players without teams get 600 * 0.7 = 420.
    for (const Width& w : std::vector<Width>{{1, 2, 1, 360},
                                             {2, 2, 1, 600},
                                             {3, 2, 1, 900},
                                             {4, 2, 1, 1320},
                                             {1, 2, 0, 252},
                                             {2, 2, 0, 420},
                                             {3, 2, 0, 630},
                                             {4, 2, 0, 924},
                                             {0, 4, 1, 360},
                                             {0, 5, 1, 600},
                                             {0, 12, 2, 900},
                                             {0, 6, 0, 420}}) {
        EXPECT_EQ(host_arena_width(w.arena, w.players, w.teams), w.metres)
            << int(w.arena) << " " << w.players << " " << int(w.teams);
    }

    // Main and the ride show the bare name, while the other screens tested here add their own
    // after a dash.
    EXPECT_EQ(window_title(MenuScreen::Main), "Zarvo");
    EXPECT_EQ(window_title(MenuScreen::InGame), "Zarvo");
    EXPECT_EQ(window_title(MenuScreen::InstantAction), "Zarvo - Instant Action");
    EXPECT_EQ(window_title(MenuScreen::MapSize), "Zarvo - Map Size");
    EXPECT_EQ(window_title(MenuScreen::Credits), "Zarvo - Credits");
    EXPECT_EQ(window_title(MenuScreen::Team), "Zarvo - Team");
}

}  // namespace

}  // namespace client::menu
