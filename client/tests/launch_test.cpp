/*
 * Checks how the program turns its arguments and saved settings into a start state, with no window
 * opened. A command line goes through the parser, which yields a Launch, a help request or an
 * error text. The Launch is then laid over loaded settings, and the result gives the first window
 * and the start screen. The tests call each of these steps directly with hand-built values, so a
 * failure points at one step. The asset folder search and the help text stand apart from that path
 * and are checked by themselves.
 */
#include "client/launch.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

namespace launch = client::launch;
using launch::CommandLineError;
using launch::DemoKind;
using launch::Launch;
using launch::ShowHelp;

// The arguments are views, so their text must outlive the call; the table below passes string
// literals, which do. The program name is not among them: an empty list stands for a bare launch.
launch::Parsed parse(std::vector<std::string_view> args) {
    return launch::parse_command_line(args);
}

// Builds the expected Launch from what a bare launch gives: no seed, the medium arena, no colour
// and no credits. A row spells out just what its arguments change, so a changed default in the
// parser shows up as failures across the table.
Launch with(DemoKind demo, std::optional<std::uint32_t> seed = std::nullopt,
            sim::ArenaSize arena = sim::ArenaSize::medium,
            std::optional<std::string> color = std::nullopt, bool credits = false) {
    // Launch is filled by position, and its order (demo, colour, seed, arena, credits) differs
    // from the parameter order above. A field added or moved in Launch has to be matched here.
    return Launch{demo, std::move(color), seed, arena, credits};
}

CommandLineError error(std::string message) {
    // The message is compared whole, including its closing line break, so each error row has to
    // end in \n.
    return CommandLineError{std::move(message)};
}

// Each row pairs one command line with the complete result it must give. Results are compared as
// variants, so a Launch where an error was expected fails just as a wrong field does.
TEST(Launch, CommandLineTable) {
    struct Case {
        std::vector<std::string_view> args;
        launch::Parsed expected;
    };
    // The braces inside with() fill a DemoKind: the mode number, the index of a plate or scenario,
    // the wide flag and the shard count. The index follows the order in the help text counted from
    // 0: with ramp, straight, kicker, tee, cross, bend, `--mark-shot tee` gives {8, 3, true, 0}
    // once `--mark-wide` is there too, on either side of it. An option whose value is absent
    // reports an empty value, and one followed by another option takes that option as its value,
    // as `-c --demo` shows.
    const std::vector<Case> cases = {
        {{}, with({})},
        {{"--help"}, ShowHelp{}},
        {{"-h", "--bogus"}, ShowHelp{}},  // read left to right: the help comes first
        {{"--bogus", "-h"}, error("unknown argument: --bogus\n")},
        {{"--seed", "42"}, with({}, 42)},
        {{"--seed", "+42"}, with({}, 42)},
        {{"--seed", "4294967295"}, with({}, 4294967295u)},
        {{"--seed", "-1"}, error("--seed wants a number, got '-1'\n")},
        {{"--seed", "4294967296"}, error("--seed wants a number, got '4294967296'\n")},
        {{"--seed", "12a"}, error("--seed wants a number, got '12a'\n")},
        {{"--seed", "+"}, error("--seed wants a number, got '+'\n")},
        {{"--seed", ""}, error("--seed wants a number, got ''\n")},
        {{"--seed", " 1"}, error("--seed wants a number, got ' 1'\n")},
        {{"--seed"}, error("--seed wants a number, got ''\n")},
        {{"--seed", "--demo"}, error("--seed wants a number, got '--demo'\n")},
        {{"--seed=42"}, error("unknown argument: --seed=42\n")},
        {{"--seed", "1", "--seed", "2"}, with({}, 2)},
        {{"--shard-bench", "0"}, error("--shard-bench wants a positive count, got '0'\n")},
        {{"--shard-bench"}, error("--shard-bench wants a positive count, got ''\n")},
        {{"--shard-bench", "5000"}, with({11, 0, false, 5000})},
        {{"--mark-wide", "--mark-shot", "tee"}, with({8, 3, true, 0})},
        {{"--mark-shot", "tee", "--mark-wide"}, with({8, 3, true, 0})},
        {{"--mark-shot", "bend"}, with({8, 5, false, 0})},
        {{"--mark-shot", "Tee"}, error("unknown plate 'Tee'\n")},
        {{"--mark-shot"}, error("unknown plate ''\n")},
        {{"--scenario", "ribbons"}, with({9, 3, false, 0})},
        {{"--scenario", "head-on"}, with({9, 1, false, 0})},
        {{"--scenario", "crash"}, error("unknown scenario 'crash'\n")},
        // `arg` keeps the last plate or scenario even when a later mode wins.
        {{"--scenario", "ramp-jump", "--bench"}, with({10, 2, false, 0})},
        {{"--demo", "--bench"}, with({10})},
        {{"--demo"}, with({1})},
        {{"--crash-demo"}, with({2})},
        {{"--lean-check"}, with({3})},
        {{"--overview"}, with({4})},
        {{"--ramp-shot"}, with({5})},
        {{"--tunnel-shot"}, with({6})},
        {{"--viaduct-shot"}, with({7})},
        {{"--shard-soak"}, with({12})},
        {{"--win-shot"}, with({13})},
        {{"--credits", "--demo"},
         with({1}, std::nullopt, sim::ArenaSize::medium, std::nullopt, true)},
        {{"--arena", "auto"}, with({}, std::nullopt, sim::ArenaSize::automatic)},
        {{"--arena", "Huge"}, with({}, std::nullopt, sim::ArenaSize::huge)},
        {{"--arena", "small"}, with({}, std::nullopt, sim::ArenaSize::small)},
        {{"--arena", "giant"}, error("unknown arena 'giant'\n")},
        {{"--arena", "SMALL"}, error("unknown arena 'SMALL'\n")},
        {{"--arena"}, error("unknown arena ''\n")},
        {{"-c"}, with({}, std::nullopt, sim::ArenaSize::medium, "cyan")},
        {{"--color", "teal"}, with({}, std::nullopt, sim::ArenaSize::medium, "teal")},
        {{"-c", "purple", "--demo"}, with({1}, std::nullopt, sim::ArenaSize::medium, "purple")},
        {{"-c", "--demo"}, with({}, std::nullopt, sim::ArenaSize::medium, "--demo")},
        {{"--DEMO"}, error("unknown argument: --DEMO\n")},
        {{""}, error("unknown argument: \n")},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every bad row.
    for (const Case& c : cases) {
        // The label brackets each argument so that empty ones and spaces stay visible: `--seed "
        // 1"` prints as [--seed][ 1], and a single empty argument as [] where a bare launch prints
        // nothing.
        std::string line;
        for (const std::string_view a : c.args) {
            line += '[';  // appended apart: g++ 12 at -O3 warns falsely of "[" + std::string
            line += a;
            line += ']';
        }
        EXPECT_EQ(parse(c.args), c.expected) << line;
    }
}

// The colour is looked up after the whole line is read: an unknown one is a warning and cyan.
TEST(Launch, OverridesPutTheColourAndTheMeasurementWindowInTheSettings) {
    // The loaded values differ from the ones a measurement run forces (windowed, vsync off, medium
    // reflections), so an override that did not happen cannot pass unnoticed.
    client::settings::GameSettings loaded;
    loaded.color = "amber";
    loaded.fullscreen = true;
    loaded.vsync = client::settings::VsyncMode::adaptive;
    loaded.reflections = client::settings::Reflections::high;
    loaded.resolution = 4;

    // Without a colour on the command line the settings come back unchanged, amber included.
    const auto same = launch::apply_overrides(with({}), loaded);
    EXPECT_EQ(same.settings, loaded);
    EXPECT_FALSE(same.warning);

    const auto teal = launch::apply_overrides(with({}, {}, sim::ArenaSize::medium, "teal"), loaded);
    EXPECT_EQ(teal.settings.color, "teal");
    EXPECT_FALSE(teal.warning);

    // The parser accepts any word as a colour, so the lookup happens here. An unknown one gives
    // cyan and not the amber that was loaded.
    const auto bad =
        launch::apply_overrides(with({}, {}, sim::ArenaSize::medium, "purple"), loaded);
    EXPECT_EQ(bad.settings.color, "cyan");
    EXPECT_EQ(bad.warning, "unknown colour 'purple', using cyan\n");

    // These are the mode numbers the table above gives for --bench, --shard-bench and
    // --shard-soak. They must measure under the same conditions whatever the player has saved.
    for (const std::uint8_t kind : {10, 11, 12}) {
        const auto bench = launch::apply_overrides(with({kind}), loaded);
        EXPECT_FALSE(bench.settings.fullscreen);
        EXPECT_EQ(bench.settings.vsync, client::settings::VsyncMode::off);
        EXPECT_EQ(bench.settings.reflections, client::settings::Reflections::medium);
        EXPECT_EQ(bench.settings.resolution, 4u);  // the first frame applies it
        // The window of a measurement run opens at 1280 x 720 although the settings still hold
        // resolution 4, which is 2560 x 1440 for the plain demo below.
        const engine::Window w = launch::initial_window(bench.settings, {kind});
        EXPECT_EQ(w.width, 1280u);
        EXPECT_EQ(w.height, 720u);
        EXPECT_EQ(w.mode, engine::WindowMode::windowed);
        EXPECT_EQ(w.present_mode, engine::PresentMode::auto_no_vsync);
    }
    // A demo that measures nothing leaves the settings alone, so its window shows the plain
    // mapping: fullscreen becomes borderless, adaptive vsync becomes fifo_relaxed, and resolution
    // 4 sets the size.
    const auto demo = launch::apply_overrides(with({1}), loaded);
    EXPECT_EQ(demo.settings, loaded);
    const engine::Window w = launch::initial_window(demo.settings, {1});
    EXPECT_EQ(w.title, "Zarvo");
    EXPECT_EQ(w.width, 2560u);
    EXPECT_EQ(w.height, 1440u);
    EXPECT_EQ(w.scale_factor, 1.0f);
    EXPECT_FALSE(w.scale_factor_override);
    EXPECT_EQ(w.mode, engine::WindowMode::borderless_fullscreen);
    EXPECT_EQ(w.present_mode, engine::PresentMode::fifo_relaxed);

    loaded.resolution = 12;
    EXPECT_EQ(launch::initial_window(loaded, {}).width, 1440u);
}

// The start screen is the mode number, except that credits give 9 and win over a demo named on the
// same command line.
TEST(Launch, StartScreen) {
    EXPECT_EQ(launch::start_screen(with({})), 0);
    EXPECT_EQ(launch::start_screen(with({4})), 4);
    EXPECT_EQ(launch::start_screen(with({}, {}, sim::ArenaSize::medium, {}, true)), 9);
    EXPECT_EQ(launch::start_screen(with({1}, {}, sim::ArenaSize::medium, {}, true)), 9);
}

// The directory check is passed in, so the search order is tested against a made-up set of folders
// and does not depend on what is installed on the machine.
TEST(Launch, AssetFolderSearchOrder) {
    const std::set<std::string> folders = {"/opt/game/assets", "/usr/share/zarvo/assets"};
    const auto is_dir = [&](const std::filesystem::path& p) { return folders.contains(p); };
    launch::AssetPlaces places;
    places.built_in = "/src/client/assets";
    // With no environment value and no executable folder, the system folder is the first candidate
    // that exists.
    EXPECT_EQ(launch::asset_folder(places, is_dir), "/usr/share/zarvo/assets");
    places.exe_dir = "/opt/game";
    // The executable's own folder gets "assets" appended and comes before the system one, though
    // both exist here.
    EXPECT_EQ(launch::asset_folder(places, is_dir), "/opt/game/assets");
    places.env = "";  // empty: ignored
    EXPECT_EQ(launch::asset_folder(places, is_dir), "/opt/game/assets");
    places.env = "/nowhere";  // used whether or not it exists
    EXPECT_EQ(launch::asset_folder(places, is_dir), "/nowhere");
    // Clears the environment value, which would otherwise decide the result again.
    places = {};
    places.exe_dir = "/bin";
    places.built_in = "/src/client/assets";
    // When no candidate exists the built-in path is returned without having passed the check, so
    // the caller gets a path even then.
    EXPECT_EQ(launch::asset_folder(places, [](const auto&) { return false; }),
              "/src/client/assets");
}

// The text is written out in full here instead of being built from the option lists, so any change
// to the help, even a space, has to be made in both places. Neighbouring literals join without a
// break: the colour list is one output line although it takes two literals.
TEST(Launch, HelpTextByteForByte) {
    const std::string expected =
        "Zarvo\n"
        "\n"
        "Usage:\n"
        "  zarvo [--color <name>] [--demo] [--crash-demo] [--lean-check]\n"
        "                 [--overview] [--ramp-shot] [--tunnel-shot] [--viaduct-shot]\n"
        "                 [--mark-shot ramp|straight|kicker|tee|cross|bend] [--mark-wide]\n"
        "                 [--seed <n>] [--arena small|medium|large|huge]\n"
        "                 [--scenario bounce|head-on|ramp-jump|ribbons]\n"
        "                 [--bench] [--shard-bench <count>] [--shard-soak]\n"
        "                 [--win-shot] [--credits]\n"
        "\n"
        "Controls:\n"
        "  A / D     steer\n"
        "  W         boost\n"
        "  S         brake (slows, never stops)\n"
        "  Settings  player name, FFA colour, VSync, and whose names float above other bikes\n"
        "  R         respawn in a demo (Instant Action and hosted matches are one life)\n"
        "  Tab       hold to show the player list\n"
        "  Left/Right  while spectating, previous / next living rider. A and D do the same\n"
        "  (a new round starts by itself ten seconds after a win or a draw)\n"
        "  F1        hide or show the HUD\n"
        "  F2        slow motion\n"
        "  F3        sim overlay, speed feel, fps, frame time, and bot hunt lines\n"
        "  1 / 2     with F3 open: shake amplitude down / up\n"
        "  3 / 4     with F3 open: fov widening down / up\n"
        "  5 / 6     with F3 open: radial blur down / up\n"
        "  7 / 8     with F3 open: shake frequency down / up\n"
        "  0         with F3 open: reset those four to the defaults\n"
        "  F4        free camera (I/K look, J/L yaw, F/V fly, U/O up/down)\n"
        "  Esc       pause, or leave a menu. Quit Game exits.\n"
        "\n"
        "A bare launch opens the main menu. Instant Action asks free-for-all or\n"
        "teams, then a map size, and starts you with bots on that roster.\n"
        "Host Multiplayer listens on UDP port 27500. Join Server dials that address.\n"
        "`zarvo-server` is the dedicated process for the same port.\n"
        "Demos and scenarios skip the menu. Settings live in\n"
        "$XDG_CONFIG_HOME/zarvo/settings.txt (or ~/.config/...).\n"
        "VSync defaults to on and changes live (on, off, adaptive, or mailbox).\n"
        "Any bike dies on any ribbon except its own fresh trail. A steep hit destroys\n"
        "the bike; a shallow hit bounces. --crash-demo plays a bounce, then a run into\n"
        "a dummy's ribbon. --lean-check turns left, then right, with the camera\n"
        "behind and above the bike, outside the ribbon arc. --overview watches the\n"
        "generated floor from a high three-quarter view. The seed is random unless\n"
        "--seed is set, and --arena picks the size (medium when omitted). --ramp-shot\n"
        "frames a ramp descending through a hole into a tunnel. --tunnel-shot sits\n"
        "inside a covered tunnel under the deck. --viaduct-shot looks down on a\n"
        "viaduct and the ramp that climbs onto it. --mark-shot frames one painted\n"
        "plate (ramp, straight, kicker, tee, cross, or bend). --mark-wide uses the same\n"
        "target from farther back.\n"
        "\n"
        "Colours: cyan, orange, blue, red, magenta, green, amber, white, violet, teal, coral, "
        "lime, ice, crimson, yellow, mint\n"
        "\n"
        "Assets are loaded from ZARVO_ASSETS, then from an assets directory\n"
        "next to this executable, then from /usr/share/zarvo/assets.\n"
        "\n";
    EXPECT_EQ(launch::help_text(), expected);
}

}  // namespace
