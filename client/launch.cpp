/*
 * Turns the program's arguments, loaded settings and surroundings into start-up choices.
 * `parse_command_line` reads the arguments into a `Launch`, or stops with a help request or an
 * error. `apply_overrides` then lays that `Launch` over the loaded settings, and its result is
 * what `initial_window` expects, since the window's mode and VSync are taken from the settings.
 * `start_screen` needs only the `Launch`. The asset folder is found separately: `asset_places`
 * collects the candidates from the process, and `asset_folder` picks one using a folder test
 * passed in by the caller.
 */
#include "client/launch.hpp"

#include <unistd.h>

#include <array>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "client/color.hpp"
#include "sim/snapshot.hpp"

namespace client::launch {

namespace {

// Printed exactly as typed, line breaks included. It ends in "Colours: " with no newline because
// `help_text` appends the palette's names right there.
constexpr std::string_view help_before_colours = R"(Zarvo

Usage:
  zarvo [--color <name>] [--demo] [--crash-demo] [--lean-check]
                 [--overview] [--ramp-shot] [--tunnel-shot] [--viaduct-shot]
                 [--mark-shot ramp|straight|kicker|tee|cross|bend] [--mark-wide]
                 [--seed <n>] [--arena small|medium|large|huge]
                 [--scenario bounce|head-on|ramp-jump|ribbons]
                 [--bench] [--shard-bench <count>] [--shard-soak]
                 [--win-shot] [--credits]

Controls:
  A / D     steer
  W         boost
  S         brake (slows, never stops)
  Settings  player name, FFA colour, VSync, and whose names float above other bikes
  R         respawn in a demo (Instant Action and hosted matches are one life)
  Tab       hold to show the player list
  Left/Right  while spectating, previous / next living rider. A and D do the same
  (a new round starts by itself ten seconds after a win or a draw)
  F1        hide or show the HUD
  F2        slow motion
  F3        sim overlay, speed feel, fps, frame time, and bot hunt lines
  1 / 2     with F3 open: shake amplitude down / up
  3 / 4     with F3 open: fov widening down / up
  5 / 6     with F3 open: radial blur down / up
  7 / 8     with F3 open: shake frequency down / up
  0         with F3 open: reset those four to the defaults
  F4        free camera (I/K look, J/L yaw, F/V fly, U/O up/down)
  Esc       pause, or leave a menu. Quit Game exits.

A bare launch opens the main menu. Instant Action asks free-for-all or
teams, then a map size, and starts you with bots on that roster.
Host Multiplayer listens on UDP port 27500. Join Server dials that address.
`zarvo-server` is the dedicated process for the same port.
Demos and scenarios skip the menu. Settings live in
$XDG_CONFIG_HOME/zarvo/settings.txt (or ~/.config/...).
VSync defaults to on and changes live (on, off, adaptive, or mailbox).
Any bike dies on any ribbon except its own fresh trail. A steep hit destroys
the bike; a shallow hit bounces. --crash-demo plays a bounce, then a run into
a dummy's ribbon. --lean-check turns left, then right, with the camera
behind and above the bike, outside the ribbon arc. --overview watches the
generated floor from a high three-quarter view. The seed is random unless
--seed is set, and --arena picks the size (medium when omitted). --ramp-shot
frames a ramp descending through a hole into a tunnel. --tunnel-shot sits
inside a covered tunnel under the deck. --viaduct-shot looks down on a
viaduct and the ramp that climbs onto it. --mark-shot frames one painted
plate (ramp, straight, kicker, tee, cross, or bend). --mark-wide uses the same
target from farther back.

Colours: )";
// The leading newline ends the line of colour names, and the last two give the help its closing
// empty line.
constexpr std::string_view help_after_colours = R"(

Assets are loaded from ZARVO_ASSETS, then from an assets directory
next to this executable, then from /usr/share/zarvo/assets.

)";

// Pairs an option's exact spelling with the number stored in `DemoKind::kind`.
struct ModeOption {
    std::string_view option;
    std::uint8_t kind;
};

// The mode options that take no value; --mark-shot, --scenario and --shard-bench are read
// with their values.
constexpr std::array<ModeOption, 10> plain_modes{{
    {"--demo", 1},
    {"--crash-demo", 2},
    {"--lean-check", 3},
    {"--overview", 4},
    {"--ramp-shot", 5},
    {"--tunnel-shot", 6},
    {"--viaduct-shot", 7},
    {"--bench", kind_bench},
    {"--shard-soak", kind_shard_soak},
    {"--win-shot", 13},
}};

// A launch mode number. The 9 returned by `start_screen` is a menu screen and has nothing to do
// with it.
constexpr std::uint8_t kind_scenario = 9;
// The position in this table is what ends up in `DemoKind::arg`, so "tee" is stored as 3.
// Reordering the names changes the meaning of that number for whatever reads it.
constexpr std::array<std::string_view, 6> plate_names{"ramp", "straight", "kicker",
                                                      "tee",  "cross",    "bend"};
// Stored by position as well: "ramp-jump" becomes 2.
constexpr std::array<std::string_view, 4> scenario_names{"bounce", "head-on", "ramp-jump",
                                                         "ribbons"};

// Matches the whole text, case included, so an empty value finds nothing in the tables here. The
// index is narrowed to 8 bits, which holds for tables of up to 256 names.
template <std::size_t N>
std::optional<std::uint8_t> name_index(const std::array<std::string_view, N>& names,
                                       std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == text) {
            return static_cast<std::uint8_t>(i);
        }
    }
    return std::nullopt;
}

// An optional '+' then one or more decimal digits that fit 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    // Only one plus is dropped: "+7" reads as 7, while "++7" fails in the digit loop below.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // Once every character is known to be a digit, the conversion below can fail only by overflow:
    // 4294967295 is accepted and 4294967296 is not.
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The quotes make an empty value visible, as in "--seed wants a number, got ''".
std::string quoted_error(std::string_view before, std::string_view value) {
    return std::string(before) + "'" + std::string(value) + "'\n";
}

}  // namespace

// The first help option or bad argument reached ends the reading, so whichever stands further left
// decides the outcome. Otherwise later options overwrite earlier ones field by field: `--mark-shot
// tee --demo` ends with kind 1 but still carries arg 3. An empty line gives the defaults, which is
// normal play.
Parsed parse_command_line(std::span<const std::string_view> args) {
    Launch launch;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // A value option takes the next argument whatever it is; at the end of the line its
        // value is empty.
        const auto value = [&]() -> std::optional<std::string_view> {
            // Moving `i` here consumes the value, so the loop does not read it again as an option.
            // It also means `--seed --help` is an error about "--help" rather than a request for
            // help.
            if (i + 1 < args.size()) {
                return args[++i];
            }
            return std::nullopt;
        };
        if (arg == "--help" || arg == "-h") {
            return ShowHelp{};
        }
        // The name is stored unchecked; `apply_overrides` decides whether it exists, and an
        // unknown one costs a warning rather than the launch. A missing value falls back to cyan
        // instead of failing.
        if (arg == "--color" || arg == "-c") {
            launch.color = std::string(value().value_or("cyan"));
            continue;
        }
        if (arg == "--seed") {
            // A missing value becomes empty text, which is not a number, so it takes the same
            // error path as a malformed one.
            const std::string_view text = value().value_or("");
            const auto seed = parse_u32(text);
            if (!seed) {
                return CommandLineError{quoted_error("--seed wants a number, got ", text)};
            }
            launch.seed = *seed;
            continue;
        }
        if (arg == "--arena") {
            const std::string_view text = value().value_or("");
            const auto size = sim::world::parse_arena_size(text);
            if (!size) {
                return CommandLineError{quoted_error("unknown arena ", text)};
            }
            launch.arena = *size;
            continue;
        }
        if (arg == "--mark-shot") {
            const std::string_view text = value().value_or("");
            const auto plate = name_index(plate_names, text);
            if (!plate) {
                return CommandLineError{quoted_error("unknown plate ", text)};
            }
            // Kind and argument are set together only after the name was found, so `arg` is a
            // valid position in `plate_names`.
            launch.demo.kind = kind_mark_shot;
            launch.demo.arg = *plate;
            continue;
        }
        if (arg == "--scenario") {
            const std::string_view text = value().value_or("");
            const auto scenario = name_index(scenario_names, text);
            if (!scenario) {
                return CommandLineError{quoted_error("unknown scenario ", text)};
            }
            launch.demo.kind = kind_scenario;
            launch.demo.arg = *scenario;
            continue;
        }
        if (arg == "--shard-bench") {
            const std::string_view text = value().value_or("");
            const auto count = parse_u32(text);
            // Zero parses as a number but is refused here, so a shard bench started from the
            // command line has a count of at least 1.
            if (!count || *count == 0) {
                return CommandLineError{
                    quoted_error("--shard-bench wants a positive count, got ", text)};
            }
            launch.demo.kind = kind_shard_bench;
            launch.demo.count = *count;
            continue;
        }
        // Sets the flag without choosing a mode, so it may stand before or after `--mark-shot`;
        // alone it leaves the kind at normal play.
        if (arg == "--mark-wide") {
            launch.demo.wide = true;
            continue;
        }
        if (arg == "--credits") {
            launch.credits = true;
            continue;
        }
        bool mode = false;
        for (const ModeOption& m : plain_modes) {
            if (m.option == arg) {
                launch.demo.kind = m.kind;
                mode = true;
            }
        }
        // Stray words land here too, since there are no positional arguments.
        if (!mode) {
            return CommandLineError{"unknown argument: " + std::string(arg) + "\n"};
        }
    }
    return launch;
}

// The names are read from the palette itself, so a colour added there shows up in the help without
// editing the text.
std::string help_text() {
    std::string names;
    for (const color::PaletteEntry& entry : color::palette) {
        if (!names.empty()) {
            names += ", ";
        }
        names += entry.name;
    }
    return std::string(help_before_colours) + names + std::string(help_after_colours);
}

std::string unknown_colour_message(std::string_view name) {
    return "unknown colour '" + std::string(name) + "', using cyan\n";
}

// Takes the loaded settings by value and changes only that copy. An unknown colour on the command
// line gives cyan, not the colour that was loaded, and the warning is handed back for the caller
// to report. Without a colour option the loaded one stands.
Overridden apply_overrides(const Launch& launch, settings::GameSettings loaded) {
    Overridden out{std::move(loaded), std::nullopt};
    if (launch.color) {
        if (color::PlayerColor::from_name(*launch.color)) {
            out.settings.color = *launch.color;
        } else {
            out.warning = unknown_colour_message(*launch.color);
            out.settings.color = "cyan";
        }
    }
    // Measurement runs get the same display settings whatever the player has saved, so those
    // choices do not affect the figures. `initial_window` tests the same three kinds for the
    // window size; a new measurement mode has to be added in both places.
    const std::uint8_t kind = launch.demo.kind;
    if (kind == kind_bench || kind == kind_shard_bench || kind == kind_shard_soak) {
        out.settings.fullscreen = false;
        out.settings.vsync = settings::VsyncMode::off;
        out.settings.reflections = settings::Reflections::medium;
    }
    return out;
}

// Expects settings that have been through `apply_overrides`. Only the size is forced here for the
// measurement modes; windowed mode and VSync off reach the window through `s`, so passing the
// loaded settings directly could open a bench in full screen.
engine::Window initial_window(const settings::GameSettings& s, const DemoKind& demo) {
    const bool measuring =
        demo.kind == kind_bench || demo.kind == kind_shard_bench || demo.kind == kind_shard_soak;
    const settings::Size size =
        measuring ? settings::Size{1280, 720} : settings::preset_size(s.resolution);
    engine::Window w;
    w.title = "Zarvo";
    w.width = size.width;
    w.height = size.height;
    w.scale_factor = 1.0f;
    w.scale_factor_override.reset();
    w.mode =
        s.fullscreen ? engine::WindowMode::borderless_fullscreen : engine::WindowMode::windowed;
    w.present_mode = settings::present_mode(s.vsync);
    return w;
}

// Credits are tested first, so `--demo --credits` still starts on the credits screen.
std::uint8_t start_screen(const Launch& launch) {
    if (launch.credits) {
        return 9;
    }
    return launch.demo.kind != kind_play ? 4 : 0;
}

// The folder test is a parameter so the choice can be tried without real folders. Neither the
// first candidate nor the last is tested: a mistyped ZARVO_ASSETS is returned as it stands instead
// of falling through to another folder, and the built-in path is the last resort even if it does
// not exist.
std::filesystem::path asset_folder(
    const AssetPlaces& places, const std::function<bool(const std::filesystem::path&)>& is_dir) {
    if (places.env && !places.env->empty()) {
        return *places.env;
    }
    if (places.exe_dir && is_dir(*places.exe_dir / "assets")) {
        return *places.exe_dir / "assets";
    }
    if (is_dir(places.system)) {
        return places.system;
    }
    return places.built_in;
}

// Only collects candidates and leaves the choice to `asset_folder`. `system` keeps the default
// from its declaration.
AssetPlaces asset_places() {
    AssetPlaces places;
    if (const char* env = std::getenv("ZARVO_ASSETS")) {
        const std::string_view text(env);
        // A value that is not valid UTF-8 leaves `env` unset, as if the variable did not exist. An
        // empty value passes this test and is skipped later by `asset_folder`.
        if (sim::snapshot::is_valid_utf8(
                sim::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
            places.env = std::string(text);
        }
    }
    // With an error code the link is read without throwing on failure. If /proc is not mounted,
    // for example, `exe_dir` stays unset and the search goes on to the system folder.
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && exe.has_parent_path()) {
        places.exe_dir = exe.parent_path();
    }
    places.built_in = ZARVO_SOURCE_ASSETS;
    return places;
}

// Has the signature `asset_folder` wants for its folder test. The error is dropped on purpose: a
// folder that cannot be examined counts as absent, and the next candidate gets its turn.
bool is_directory(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace client::launch
