#pragma once
// The client's launch: the command line (a launch mode, seed, arena, colour and the credits
// flag), its help text and messages, and what the start-up derives from it before the engine
// runs: the settings' overrides, the window to open and the asset folder.
//
// Everything here is a plain function of its inputs, so that the start-up's choices are tested
// without a window.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "client/settings.hpp"
#include "engine/window.hpp"
#include "sim/world.hpp"

namespace client::launch {

// The launch mode (a resource), copied by value wherever it is read. `kind`: 0 normal play,
// 1 demo, 2 crash demo, 3 lean check, 4 overview shot, 5 ramp shot, 6 tunnel shot, 7 viaduct
// shot, 8 mark shot, 9 scenario, 10 bench, 11 shard bench, 12 shard soak, 13 win shot.
struct DemoKind {
    std::uint8_t kind = 0;
    std::uint8_t arg = 0;     // the last plate (kind 8) or scenario (kind 9) given
    bool wide = false;        // --mark-wide, read by kind 8
    std::uint32_t count = 0;  // shard count of kind 11

    friend bool operator==(const DemoKind&, const DemoKind&) = default;
};

inline constexpr std::uint8_t kind_play = 0;
inline constexpr std::uint8_t kind_mark_shot = 8;
inline constexpr std::uint8_t kind_bench = 10;
inline constexpr std::uint8_t kind_shard_bench = 11;
inline constexpr std::uint8_t kind_shard_soak = 12;

// What the command line asks for.
struct Launch {
    DemoKind demo;
    std::optional<std::string> color;  // looked up after the whole line is read
    std::optional<std::uint32_t> seed;
    sim::ArenaSize arena = sim::ArenaSize::medium;
    bool credits = false;

    friend bool operator==(const Launch&, const Launch&) = default;
};

// `--help` or `-h`: the help text, exit code 0.
struct ShowHelp {
    friend bool operator==(const ShowHelp&, const ShowHelp&) = default;
};

// A bad argument: `message` (ending in "\n") on the error stream, then the help text on
// standard output, exit code 2.
struct CommandLineError {
    std::string message;
    friend bool operator==(const CommandLineError&, const CommandLineError&) = default;
};

using Parsed = std::variant<Launch, ShowHelp, CommandLineError>;

inline constexpr int exit_help = 0;
inline constexpr int exit_usage = 2;

// The arguments after the program name, read once, left to right, each compared whole.
[[nodiscard]] Parsed parse_command_line(std::span<const std::string_view> args);

// The help text, ending with an empty line.
[[nodiscard]] std::string help_text();

// "unknown colour 'teal2', using cyan\n"
[[nodiscard]] std::string unknown_colour_message(std::string_view name);

// The settings the start-up inserts: the loaded ones with the command line's colour and, in
// the measurement modes (10, 11, 12), windowed, VSync off and medium reflections. Nothing of
// this is saved here. `warning` is the unknown-colour message when there is one.
struct Overridden {
    settings::GameSettings settings;
    std::optional<std::string> warning;
};
[[nodiscard]] Overridden apply_overrides(const Launch& launch, settings::GameSettings loaded);

// The window to open: title "Zarvo"; 1280 x 720 in the measurement modes, else the settings'
// preset; borderless full screen or windowed; the present mode of the VSync setting.
[[nodiscard]] engine::Window initial_window(const settings::GameSettings& settings,
                                            const DemoKind& demo);

// The menu screen to start on: 9 (Credits) for --credits, else 4 (in game) for any launch
// mode, else 0 (Main).
[[nodiscard]] std::uint8_t start_screen(const Launch& launch);

// Where the asset folder may be.
struct AssetPlaces {
    std::optional<std::string> env;                // ZARVO_ASSETS, as set
    std::optional<std::filesystem::path> exe_dir;  // the running program's folder
    std::filesystem::path system = "/usr/share/zarvo/assets";
    std::filesystem::path built_in;  // the source tree's, fixed at build time
};
// ZARVO_ASSETS when set, valid UTF-8 and not empty (whether or not it exists); else `assets`
// beside the program when that is a folder; else the system folder when it is one; else the
// build-time folder.
[[nodiscard]] std::filesystem::path asset_folder(
    const AssetPlaces& places, const std::function<bool(const std::filesystem::path&)>& is_dir);
// Whether the path names a folder (false on any error).
[[nodiscard]] bool is_directory(const std::filesystem::path& path);
// The places of this process: its environment, /proc/self/exe and the build-time path.
[[nodiscard]] AssetPlaces asset_places();

}  // namespace client::launch
