// The menu's systems on the world's resources, and the menu walked in the real program.

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/color.hpp"
#include "client/credits.hpp"
#include "client/launch.hpp"
#include "client/menu.hpp"
#include "client/net.hpp"
#include "client/round.hpp"
#include "client/sim_driver.hpp"
#include "client/sound_events.hpp"
#include "client/start.hpp"
#include "client/tests/offscreen.hpp"
#include "engine/app.hpp"
#include "engine/hierarchy.hpp"
#include "engine/input.hpp"
#include "engine/messages.hpp"
#include "engine/screenshot.hpp"
#include "engine/time.hpp"
#include "engine/window.hpp"
#include "transport/udp.hpp"

namespace client::menu {

namespace {

namespace fs = std::filesystem;
using engine::Key;

// Reads the file whole and without newline translation. A file that cannot be opened gives an
// empty string, so a search in it finds nothing and the calling check fails in the normal way.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A settings folder of the test's own (and the offscreen video and silent audio the real
// program wants).
class OwnConfig : public ::testing::Test {
  protected:
    [[nodiscard]] const fs::path& config() const { return session_.config(); }
    // The same place under the configuration folder that the help text names for $XDG_CONFIG_HOME.
    [[nodiscard]] fs::path settings_file() const { return config() / "zarvo" / "settings.txt"; }

    // GoogleTest builds a new fixture object for each test, so each one gets its own session, and
    // it exists before SetUp runs.
    client::testing::OffscreenSession session_;
};

// The resources drive_menu reads and writes, as a bare launch inserts them, without a window.
class MenuWorld : public OwnConfig {
  protected:
    // Runs before each test, so what a test changes in the world does not reach the next one. The
    // short name gives the typing test a known start to append to.
    void SetUp() override {
        settings::GameSettings s;
        s.name = "Al";
        world_.insert_resource(s.player_color());
        world_.insert_resource(s);
        world_.insert_resource(launch::DemoKind{});
        world_.insert_resource(menu_for_launch(0));
        world_.insert_resource(round::Watch{});
        world_.insert_resource(
            sim_driver::ClientSim::create(0, 0, true, 7, sim::ArenaSize::medium));
        world_.insert_resource(NetPlay{});
        world_.insert_resource(engine::Keyboard{});
        world_.insert_resource(engine::Time{});
    }

    // One frame with these keys pressed, and these texts typed by non-repeat presses.
    void frame(std::initializer_list<Key> keys, std::initializer_list<const char*> typed = {}) {
        // The frame count moves on first, then the keyboard starts its new frame, and after that
        // the keys go in. Starting the keyboard's frame after the presses would risk losing them
        // before the menu looks.
        ++world_.resource_mut<engine::Time>().frame_count;
        engine::Keyboard& board = world_.resource_mut<engine::Keyboard>();
        engine::input::begin_frame(board);
        for (const Key k : keys) {
            // Down and up fall within one frame. The menu acts on the press itself, so a key
            // released before drive_menu runs still counts, and no key stays held into the next
            // frame.
            engine::input::key_down(board, k, false);
            engine::input::key_up(board, k);
        }
        for (const char* text : typed) {
            // Typed text travels as a message and not through the keyboard state. The key is
            // unknown so that the text alone is tested; a test that wants the letter's key as well
            // names it in both lists, as the name row test does.
            engine::messages::send(world_, engine::KeyEvent{Key::unknown, true, false, text});
        }
        // Last, because it reads the keys and messages put in above.
        drive_menu(world_);
    }
    [[nodiscard]] const MenuUi& ui() { return world_.resource<MenuUi>(); }

    engine::World world_;
};

// Walks from the main menu to the settings, changes a choice, then the colour and the name, and
// reads the file after each change, since a change is saved in the frame that makes it.
TEST_F(MenuWorld, SettingsChangesAreSavedAndTheColourFollows) {
    // Three steps down from row 0 reach row 3, Settings.
    for (int i = 0; i < 3; ++i) {
        frame({Key::s});  // S moves without text focus
    }
    frame({Key::enter});
    ASSERT_EQ(ui().screen, MenuScreen::Settings);
    // One ping a frame with navigation keys.
    ASSERT_EQ(world_.resource<sound::SfxQueue>().entries.size(), 4u);
    // Nothing in this test empties the sound queue, so it adds up over the frames: three moves and
    // one Enter make the four entries.
    EXPECT_EQ(world_.resource<sound::SfxQueue>().entries[0].sfx.kind, sound::kind::menu_ping);
    EXPECT_FALSE(fs::exists(settings_file()));  // opening a screen saves nothing
    frame({Key::right});
    EXPECT_NE(read_file(settings_file()).find("resolution=1600x900\n"), std::string::npos);
    // From the resolution on row 0, three steps down reach the colour on row 3; the name row is
    // the next one, row 4.
    for (int i = 0; i < 3; ++i) {
        frame({Key::down});
    }
    // D acts as Right here, because this row takes no text. The colour the game draws with is a
    // resource of its own and has to change together with the saved one.
    frame({Key::d});
    EXPECT_EQ(world_.resource<color::PlayerColor>().name, "orange");
    EXPECT_NE(read_file(settings_file()).find("color=orange\n"), std::string::npos);
    // On the name row W and D are letters; every typed character rewrites the file.
    frame({Key::down});
    // Asks for the size anew at each call, so the counts before and after typing can be compared.
    const auto pings = [&] { return world_.resource<sound::SfxQueue>().entries.size(); };
    const std::size_t before_typing = pings();
    // Sends each letter both as a key and as text. Were the keys read as navigation, W would move
    // the selection to row 3; instead it stays on 4 and "Al" becomes "Alwd".
    frame({Key::w, Key::d}, {"w", "d"});
    EXPECT_EQ(pings(), before_typing);  // typing makes no click
    EXPECT_EQ(ui().selected, 4u);
    EXPECT_NE(read_file(settings_file()).find("name=Alwd\n"), std::string::npos);
    // Backspace removes one character, "Alwd" to "Alw", and that is written too. Escape then
    // leaves the screen and keeps the edit; it does not take it back.
    frame({Key::backspace});
    frame({Key::escape});
    EXPECT_EQ(ui().screen, MenuScreen::Main);
    EXPECT_NE(read_file(settings_file()).find("name=Alw\n"), std::string::npos);
    EXPECT_EQ(world_.resource<settings::GameSettings>().name, "Alw");
}

// A failed save must not undo the change or block the menu, and must not repeat its message at
// each further change.
TEST_F(MenuWorld, AFolderThatCannotBeWrittenLeavesTheMenuWorking) {
    // Going up from row 0 wraps to the end. The main menu has six rows, so three steps up (5, 4,
    // 3) land on Settings just as three steps down do.
    for (int i = 0; i < 3; ++i) {
        frame({Key::up});
    }
    frame({Key::enter});
    frame({Key::right});  // saved
    // The configuration folder is a file: no settings folder can be made under it.
    const fs::path blocker = config() / "file";
    // The temporary stream is closed at the end of the statement, so the file is there before the
    // variable points at it.
    std::ofstream(blocker) << "x";
    ::setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
    ::testing::internal::CaptureStderr();
    // Two changes, and so two failed saves, are needed to show that the second one stays silent.
    frame({Key::right});
    frame({Key::right});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;  // said once
    // The choice in memory moved on all the same: the three steps to the right went from 1 to 2
    // while saving worked, then to 3 and 4 without it.
    EXPECT_EQ(world_.resource<settings::GameSettings>().resolution, 4u);
    frame({Key::escape});
    EXPECT_EQ(ui().screen, MenuScreen::Main);
    // Writable again: the next change is saved (and the error may be said again later).
    ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
    // Coming back from a screen puts the selection on row 0 again, so the same three steps up lead
    // to Settings.
    for (int i = 0; i < 3; ++i) {
        frame({Key::up});
    }
    frame({Key::enter});
    // One step left from resolution 4 gives 3, which is 1920x1080. The file still held the value
    // of the first change, so finding this one proves a new save.
    frame({Key::left});
    EXPECT_NE(read_file(settings_file()).find("resolution=1920x1080\n"), std::string::npos);
}

// A join that cannot start must leave the player on the Join screen with the typed address and the
// standing match untouched.
TEST_F(MenuWorld, JoinFailuresShowTheirTextAndChangeNothingElse) {
    frame({Key::down});
    frame({Key::down});
    frame({Key::enter});
    ASSERT_EQ(ui().screen, MenuScreen::Join);
    // Sixteen backspaces in all with the loop below. Fifteen clear the address the field starts
    // with, as the test in the real program relies on, so the last one falls on an empty field and
    // must do no harm.
    frame({Key::backspace});
    for (int i = 0; i < 15; ++i) {
        frame({Key::backspace});
    }
    frame({}, {"localhost"});
    // Leaves the address field for the row that connects; the row number is checked again after
    // the failure.
    frame({Key::down});
    // Taken before the attempt, to be compared with the match afterwards: a changed seed or rider
    // count would mean that the match had been replaced.
    const std::uint32_t seed = world_.resource<sim_driver::ClientSim>().sim.arena.seed;
    const std::size_t riders = world_.resource<sim_driver::ClientSim>().sim.bikes.size();
    frame({Key::enter});
    // "localhost" is not a numeric address with a port, so it is refused with this hint.
    EXPECT_EQ(ui().status, "Enter an address like 127.0.0.1:27500.");
    EXPECT_EQ(ui().screen, MenuScreen::Join);
    EXPECT_EQ(ui().selected, 1u);
    EXPECT_EQ(ui().join_address, "localhost");
    EXPECT_TRUE(world_.resource<NetPlay>().idle());
    EXPECT_EQ(world_.resource<sim_driver::ClientSim>().sim.arena.seed, seed);
    EXPECT_EQ(world_.resource<sim_driver::ClientSim>().sim.bikes.size(), riders);
    // Leaving the screen clears the message, so it does not turn up on another one.
    frame({Key::escape});
    EXPECT_TRUE(ui().status.empty());
}

// Follows one ride from the main menu to the arena and back, and checks the match, the seat names
// and the network role on both sides.
TEST_F(MenuWorld, InstantActionRidesAndMainMenuReturnsToPlainPlay) {
    // Pretends the program was started with --demo. Starting a ride must put this back to the
    // default, or the demo would go on steering what the ride does.
    world_.resource_mut<launch::DemoKind>() = launch::DemoKind{1, 0, false, 0};
    frame({Key::enter});
    frame({Key::enter});  // FFA
    // The map screen opens on Medium, row 1, so one step up is Small.
    frame({Key::up});     // Medium to Small
    frame({Key::right});  // one more bot
    frame({Key::enter});
    EXPECT_EQ(ui().screen, MenuScreen::InGame);
    EXPECT_EQ(world_.resource<launch::DemoKind>(), launch::DemoKind{});
    const sim_driver::ClientSim& cs = world_.resource<sim_driver::ClientSim>();
    // The player and two bots: the ride has one bot without the extra step to the right, as the
    // walk in the real program shows with its two bikes.
    EXPECT_EQ(cs.sim.bikes.size(), 3u);
    EXPECT_EQ(cs.instant_size, sim::ArenaSize::small);
    EXPECT_EQ(world_.resource<NetPlay>().seat_names.size(), 3u);
    // Seat names are looked up by bike id, not by place in the bike list.
    EXPECT_EQ(world_.resource<NetPlay>().seat_names[cs.sim.bikes[0].id], "Al");

    frame({Key::escape});
    ASSERT_EQ(ui().screen, MenuScreen::Paused);
    // From the first row of the pause menu, up wraps to the last one, Main Menu.
    frame({Key::up});
    frame({Key::enter});
    EXPECT_EQ(ui().screen, MenuScreen::Main);
    EXPECT_TRUE(world_.resource<NetPlay>().idle());
    // The standing match behind the menu is of the last size chosen.
    EXPECT_EQ(world_.resource<sim_driver::ClientSim>().sim.bikes.size(), 2u);
    EXPECT_EQ(world_.resource<sim_driver::ClientSim>().sim.tick, 0u);
}

// The opener is a resource, so the test swaps in one that records the address and no browser
// starts.
TEST_F(MenuWorld, TheCreditsLinkRowOpensTheModelPageThroughTheOpener) {
    std::vector<std::string> opened;
    // The lambda holds a reference to `opened`, while the world outlives the test body, so the
    // link row must not be used once the body has ended. Each address is copied into a string
    // because the view need not last beyond the call.
    world_.insert_resource(
        credits::LinkOpener{[&opened](std::string_view url) { opened.emplace_back(url); }});
    // Four steps down reach row 4, Credits.
    for (int i = 0; i < 4; ++i) {
        frame({Key::down});
    }
    frame({Key::enter});
    ASSERT_EQ(ui().screen, MenuScreen::Credits);
    EXPECT_TRUE(opened.empty());
    // Enter and Right both open the page and Left does not, which makes two entries from three
    // keys.
    frame({Key::enter});
    frame({Key::right});
    frame({Key::left});  // changes nothing here
    EXPECT_EQ(opened, (std::vector<std::string>(2, std::string(credits::model_url()))));
    EXPECT_EQ(ui().screen, MenuScreen::Credits);
    // The next row leads back to the main menu; the count stays at two, so leaving opens nothing.
    frame({Key::down});
    frame({Key::enter});
    EXPECT_EQ(ui().screen, MenuScreen::Main);
    EXPECT_EQ(opened.size(), 2u);
}

// Sets the menu's state directly instead of pressing keys, since just the systems that copy it to
// the panel and the window title are under test.
TEST_F(MenuWorld, ThePanelAndTheTitleFollowTheScreen) {
    world_.insert_resource(engine::Window{});
    engine::Monitors monitors;
    // The one monitor offers 1920 x 1080 and nothing else, which the note about a lacking mode
    // further down depends on.
    monitors.list.push_back({"test", true, 1920, 1080, {{1920, 1080, 60000, 32}}});
    world_.insert_resource(monitors);
    spawn_menu(world_);
    // Looks the panel up afresh at each call, so it shows the state after the latest sync. Place 0
    // of the result is the entity, and the components follow in query order: text at 3, background
    // at 4, visibility at 5.
    const auto panel = [&] {
        return *world_
                    .query<const MenuRoot, const MenuText, const engine::TextContent,
                           const engine::UiBackground, const engine::Visibility>()
                    .single();
    };
    // The panel does not follow the menu by itself; each change below needs its sync before the
    // panel is looked at.
    sync_menu_text(world_);
    EXPECT_EQ(std::get<3>(panel()).joined(),
              menu_text(ui(), world_.resource<settings::GameSettings>()));
    EXPECT_EQ(std::get<3>(panel()).size, 28.0f);
    // The background's opacity depends on the screen: 0.94 on the main menu, 0.55 in the settings
    // and 0.62 when paused.
    EXPECT_EQ(std::get<4>(panel()).colour.a, 0.94f);
    EXPECT_EQ(std::get<5>(panel()), engine::Visibility::visible);

    // Settings with a full-screen size the monitor lacks: the status, then the note.
    MenuUi& menu = world_.resource_mut<MenuUi>();
    menu.screen = MenuScreen::Settings;
    menu.status = "note";
    settings::GameSettings& s = world_.resource_mut<settings::GameSettings>();
    s.fullscreen = true;
    // Resolution 4 is 2560 x 1440, which the monitor above does not have.
    s.resolution = 4;
    sync_menu_text(world_);
    const std::string text = std::get<3>(panel()).joined();
    EXPECT_TRUE(
        text.ends_with("Esc back\nnote\n\nMonitor has no 2560 x 1440 mode: fullscreen "
                       "uses 1920 x 1080"))
        << text;
    EXPECT_EQ(std::get<4>(panel()).colour.a, 0.55f);
    sync_window_title(world_);
    EXPECT_EQ(world_.resource<engine::Window>().title, "Zarvo - Settings");

    world_.resource_mut<MenuUi>().screen = MenuScreen::Credits;
    sync_menu_text(world_);
    // The credits are not drawn on this panel, so it is hidden there and has to come back for the
    // pause screen.
    EXPECT_EQ(std::get<5>(panel()), engine::Visibility::hidden);
    world_.resource_mut<MenuUi>().screen = MenuScreen::Paused;
    sync_menu_text(world_);
    EXPECT_EQ(std::get<4>(panel()).colour.a, 0.62f);
    sync_window_title(world_);
    EXPECT_EQ(world_.resource<engine::Window>().title, "Zarvo - Paused");
}

// ---- the real program ----

using MenuProgram = OwnConfig;

// Queues the press and the release together, so the next update sees a complete keystroke. SDL
// copies the event into its queue, so the local one may go out of scope.
void push_key(SDL_Scancode code) {
    for (const Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
        SDL_Event e{};
        e.type = type;
        e.key.keysym.scancode = code;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        SDL_PushEvent(&e);
    }
}

// Pixels of the menu's text colour in a region.
int text_pixels(const engine::RgbaImage& image, std::uint32_t x0, std::uint32_t y0,
                std::uint32_t x1, std::uint32_t y1) {
    int n = 0;
    // The far edges are exclusive, and the image size cuts off a region that reaches past it.
    for (std::uint32_t y = y0; y < y1 && y < image.height; ++y) {
        for (std::uint32_t x = x0; x < x1 && x < image.width; ++x) {
            const std::uint8_t* p = image.at(x, y);
            // Counts light pixels leaning to blue, and the three limits must hold together: (150,
            // 190, 210) counts, while (130, 190, 210) is too low in red.
            n += p[2] > 200 && p[1] > 180 && p[0] > 140;
        }
    }
    return n;
}

// The same walk as InstantActionRides, but through SDL events, the complete set of systems and a
// drawn picture.
TEST_F(MenuProgram, MainToInstantActionToFfaToSmallByKeysEndsInARide) {
    engine::App app;
    start::install(app, client::testing::picture_start());
    // Checked before the world is used, because a failed start-up leaves nothing worth walking
    // through.
    ASSERT_FALSE(app.failure()) << *app.failure();
    engine::World& world = app.world();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(app.update());
    }
    EXPECT_EQ(world.resource<MenuUi>().screen, MenuScreen::Main);
    EXPECT_EQ(world.resource<engine::Window>().title, "Zarvo");
    const engine::RgbaImage main_menu = client::testing::save_frame(world, "zarvo_menu_main.png");
    // The title and rows at the padded top-left; nothing at the bottom right.
    EXPECT_GT(text_pixels(main_menu, 64, 64, 500, 460), 500);
    EXPECT_EQ(text_pixels(main_menu, 900, 500, 1280, 720), 0);

    push_key(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(app.update());
    EXPECT_EQ(world.resource<MenuUi>().screen, MenuScreen::InstantAction);
    // The title is looked at one update after the screen has changed.
    ASSERT_TRUE(app.update());
    EXPECT_EQ(world.resource<engine::Window>().title, "Zarvo - Instant Action");
    push_key(SDL_SCANCODE_RETURN);  // FFA
    ASSERT_TRUE(app.update());
    EXPECT_EQ(world.resource<MenuUi>().screen, MenuScreen::MapSize);
    // Medium is chosen beforehand, so the W that follows gives Small.
    EXPECT_EQ(world.resource<MenuUi>().selected, 1u);
    push_key(SDL_SCANCODE_W);  // up: Small
    ASSERT_TRUE(app.update());
    client::testing::save_frame(world, "zarvo_menu_map_size.png");
    // Space confirms just as Enter does.
    push_key(SDL_SCANCODE_SPACE);
    ASSERT_TRUE(app.update());
    // Gives the round time to start and step; the tick check below needs at least one step.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(app.update());
    }

    EXPECT_EQ(world.resource<MenuUi>().screen, MenuScreen::InGame);
    EXPECT_EQ(world.resource<engine::Window>().title, "Zarvo");
    const sim_driver::ClientSim& cs = world.resource<sim_driver::ClientSim>();
    EXPECT_EQ(cs.sim.bikes.size(), 2u);
    EXPECT_EQ(cs.instant_size, sim::ArenaSize::small);
    EXPECT_GT(cs.sim.tick, 0u);  // the round runs
    // The entity comes first in the result, so the visibility is at place 2 here.
    const auto panel = world.query<const MenuRoot, const engine::Visibility>().single();
    ASSERT_TRUE(panel);
    // The menu is gone (the arena's glowing paint looks too much like its text for pixels to
    // tell them apart).
    EXPECT_EQ(std::get<2>(*panel), engine::Visibility::hidden);
    // The chase view of the ride is drawn: the player's bike glows in the lower middle once its
    // model, built off the main thread, has arrived.
    const auto lit = [](const engine::RgbaImage& image) {
        // Counts pixels with strong blue in the lower half of the picture and the middle half of
        // its width, where the chase view puts the bike.
        int n = 0;
        for (std::uint32_t y = 360; y < 720; ++y) {
            for (std::uint32_t x = 320; x < 960; ++x) {
                n += image.at(x, y)[2] > 120;
            }
        }
        return n;
    };
    engine::RgbaImage ride = client::testing::save_frame(world, "zarvo_menu_ride.png");
    // Takes a new picture after each update until more than 50 pixels are lit or 20 seconds have
    // passed. The update belongs in the loop, since the finished model enters the scene through
    // it. On a timeout the check after the loop fails with the last count.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         lit(ride) <= 50 && std::chrono::steady_clock::now() < end;) {
        ASSERT_TRUE(app.update());
        ride = client::testing::save_frame(world, "zarvo_menu_ride.png");
    }
    EXPECT_GT(lit(ride), 50);
}

}  // namespace

}  // namespace client::menu

namespace client::menu {

namespace {

// Sends the text as a keyboard would: press, text, release. The 1 key merely carries it and adds
// nothing of its own, as the address check after the call confirms. SDL's text field has a fixed
// size and snprintf cuts off what does not fit; an IPv4 address with its port is at most 21
// characters and fits.
void push_text(const char* text) {
    SDL_Event down{};
    down.type = SDL_KEYDOWN;
    down.key.keysym.scancode = SDL_SCANCODE_1;
    down.key.state = SDL_PRESSED;
    SDL_PushEvent(&down);
    SDL_Event typed{};
    typed.type = SDL_TEXTINPUT;
    std::snprintf(typed.text.text, sizeof typed.text.text, "%s", text);
    SDL_PushEvent(&typed);
    SDL_Event up = down;
    up.type = SDL_KEYUP;
    up.key.state = SDL_RELEASED;
    SDL_PushEvent(&up);
}

// Join by the menu: the address typed into the Join screen of the real start-up reaches a host
// on this machine; a closed port first shows the could-not-reach text.
TEST_F(MenuProgram, JoinsAHostByTheAddressTypedOnTheJoinScreen) {
    // Port 0 lets the system pick a free port. The pipe stays open to the end of the test and so
    // keeps other programs off that port, while admitting nobody itself.
    const auto probe = transport::UdpPipe::bind("127.0.0.1:0", transport::udp::admit_none);
    // std::get throws if the bind failed, which ends the test here instead of going on with a
    // meaningless port.
    const std::uint16_t port =
        std::get<transport::SocketAddr>(std::get<transport::UdpPipe>(probe).local_addr()).port;
    engine::App app;
    start::install(app, client::testing::picture_start());
    ASSERT_FALSE(app.failure()) << *app.failure();
    engine::World& world = app.world();
    ASSERT_TRUE(app.update());
    // One update for each key, so each step has taken effect before the next key arrives.
    for (const SDL_Scancode code : {SDL_SCANCODE_DOWN, SDL_SCANCODE_DOWN, SDL_SCANCODE_RETURN}) {
        push_key(code);
        ASSERT_TRUE(app.update());
    }
    ASSERT_EQ(world.resource<MenuUi>().screen, MenuScreen::Join);
    // As many backspaces as the prefilled address has characters; the check after the loop catches
    // a longer one.
    for (int i = 0; i < 15; ++i) {
        push_key(SDL_SCANCODE_BACKSPACE);
        ASSERT_TRUE(app.update());
    }
    ASSERT_EQ(world.resource<MenuUi>().join_address, "");
    // The probe still holds the port: nothing answers there.
    const std::string address = "127.0.0.1:" + std::to_string(port);
    push_text(address.c_str());
    ASSERT_TRUE(app.update());
    EXPECT_EQ(world.resource<MenuUi>().join_address, address);
    push_key(SDL_SCANCODE_DOWN);
    ASSERT_TRUE(app.update());
    push_key(SDL_SCANCODE_RETURN);
    // The attempt runs to its end within this one update, so its message can be checked straight
    // after.
    ASSERT_TRUE(app.update());
    EXPECT_EQ(world.resource<MenuUi>().status, net::unreachable_text(address));
    EXPECT_EQ(world.resource<MenuUi>().screen, MenuScreen::Join);
    EXPECT_TRUE(world.resource<NetPlay>().idle());

    // A host on a free port, and the address retyped to it.
    std::uint16_t host_port = 0;
    {
        // Opened just to learn a free port. The block closes it again, because the host below has
        // to bind the same port.
        const auto free = transport::UdpPipe::bind("127.0.0.1:0", transport::udp::admit_none);
        host_port =
            std::get<transport::SocketAddr>(std::get<transport::UdpPipe>(free).local_addr()).port;
    }
    // The result holds the running host or an error text. It has to live to the end of the test,
    // as the client connects to it. The text is read just when the check fails, so std::get does
    // not throw on a good start.
    net::Start hosted = net::host_match({2, 0, 0}, 3, "Host", host_port);
    ASSERT_TRUE(std::holds_alternative<net::Started>(hosted)) << std::get<std::string>(hosted);
    // Back up from the connect row to the address field, which still holds the address that
    // failed.
    push_key(SDL_SCANCODE_UP);
    ASSERT_TRUE(app.update());
    // One backspace for each character of the old address; anything left over would end up in
    // front of the new one.
    for (std::size_t i = 0; i < address.size(); ++i) {
        push_key(SDL_SCANCODE_BACKSPACE);
        ASSERT_TRUE(app.update());
    }
    const std::string host_address = "127.0.0.1:" + std::to_string(host_port);
    push_text(host_address.c_str());
    ASSERT_TRUE(app.update());
    push_key(SDL_SCANCODE_DOWN);
    ASSERT_TRUE(app.update());
    push_key(SDL_SCANCODE_RETURN);
    // The test thread is busy in this update while the join goes on, so the host has to answer
    // without any help from here.
    ASSERT_TRUE(app.update());
    EXPECT_EQ(world.resource<MenuUi>().screen, MenuScreen::InGame);
    EXPECT_TRUE(world.resource<MenuUi>().status.empty());
    EXPECT_TRUE(std::holds_alternative<NetPlay::Joined>(world.resource<NetPlay>().role));
    // Each bike of the joined match has its seat colour, so the client took over the host's roster
    // and not that of its own standing match.
    EXPECT_EQ(world.resource<sim_driver::ClientSim>().sim.bikes.size(),
              world.resource<NetPlay>().seat_colors.size());
    // Keeps the session going for a few updates, so that leaving is tested on a connection in use.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(app.update());
    }
    // Escape, then Main Menu: the session ends and the role is idle again.
    push_key(SDL_SCANCODE_ESCAPE);
    ASSERT_TRUE(app.update());
    // Up wraps to Main Menu, the last row of the pause screen.
    push_key(SDL_SCANCODE_UP);
    ASSERT_TRUE(app.update());
    push_key(SDL_SCANCODE_RETURN);
    ASSERT_TRUE(app.update());
    EXPECT_EQ(world.resource<MenuUi>().screen, MenuScreen::Main);
    EXPECT_TRUE(world.resource<NetPlay>().idle());
}

}  // namespace

}  // namespace client::menu
