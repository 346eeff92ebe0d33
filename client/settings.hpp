#pragma once
// The player's settings (`GameSettings`, a resource) and their file, settings.txt: one
// "key=value" a line, read once at start and written whole after every change. The reader is
// forgiving: it starts from the defaults and applies each line it understands, so an old,
// partial or hand-edited file never stops the program.
//
// Also the display settings on the window: the resolution preset, full screen and VSync are put
// on the primary window whenever the settings change or a primary monitor is connected.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/color.hpp"
#include "engine/window.hpp"

namespace engine {
class World;
}

namespace client::settings {

enum class VsyncMode : std::uint8_t { on, off, adaptive, mailbox };
enum class Reflections : std::uint8_t { off, low, medium, high };
enum class FeelLevel : std::uint8_t { off, low, medium, high };
enum class AntiAlias : std::uint8_t { off, fxaa, smaa, taa, taa_sharp };

// How strongly each `FeelLevel` scales its effect.
inline constexpr std::array<float, 4> feel_multipliers{0.0f, 0.5f, 1.0f, 1.6f};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

inline constexpr std::array<Size, 5> resolution_presets{
    {{1280, 720}, {1440, 900}, {1600, 900}, {1920, 1080}, {2560, 1440}}};
// The preset of an index; an index past the list reads as 1440 x 900.
[[nodiscard]] Size preset_size(std::size_t index);

struct GameSettings {
    std::size_t resolution = 1;  // index into `resolution_presets`
    bool fullscreen = false;
    VsyncMode vsync = VsyncMode::on;
    std::string color = "cyan";   // a palette name or "random"
    std::string name = "Player";  // `default_settings` puts the user's name here
    std::uint8_t show_names = 0;  // 0 everyone, 1 team, 2 enemies, 3 off
    std::uint8_t volume = 80;     // percent, a multiple of 10 up to 100
    bool muted = false;
    Reflections reflections = Reflections::medium;
    std::uint8_t reflection_denoise = 0;  // 0 off, 1 low, 2 medium, 3 high
    FeelLevel motion_blur = FeelLevel::medium;
    FeelLevel screen_shake = FeelLevel::medium;
    AntiAlias anti_alias = AntiAlias::taa;
    std::uint16_t shake = 30;      // thousandths of a metre, 0..200
    std::uint16_t fov_wide = 250;  // thousandths of a radian, 0..250
    std::uint16_t blur = 10;       // hundredths, 0..100
    std::uint16_t shake_hz = 190;  // tenths of a hertz, 10..240

    // A step is +1 or -1 from the menu; every cycle wraps at both ends.
    void cycle_resolution(int step);
    void cycle_show_names(int step);
    // Through the sixteen palette names and "random"; an unknown colour counts as the first.
    void cycle_color(int step);
    // Ten percent per step, within 0..100; a step of 0 changes nothing.
    void cycle_volume(int step);
    // 0 when muted, else the volume as a fraction (at most 1).
    [[nodiscard]] float master_gain() const;
    // The colour of `color`, cyan when it is not a colour name.
    [[nodiscard]] color::PlayerColor player_color() const;
    // Appends a printable ASCII character (a space only after the first character) while the
    // name is shorter than 16; anything else is ignored.
    void push_name_char(char32_t c);
    void pop_name_char();
    // Trims white space at both ends; nothing left gives "Player".
    void commit_player_name();
    // "1440 x 900"
    [[nodiscard]] std::string resolution_label() const;

    friend bool operator==(const GameSettings&, const GameSettings&) = default;
};

[[nodiscard]] VsyncMode cycle_vsync(VsyncMode mode, int step);
[[nodiscard]] Reflections cycle_reflections(Reflections level, int step);
[[nodiscard]] AntiAlias cycle_anti_alias(AntiAlias method, int step);
[[nodiscard]] FeelLevel cycle_feel_level(FeelLevel level, int step);
// "off", "low", "medium" or "high" in any ASCII case; none for anything else.
[[nodiscard]] std::optional<FeelLevel> parse_feel_level(std::string_view text);

// The default name: `USER`, else `USERNAME` (each when set and valid UTF-8), else nothing,
// through the one rule for player names.
[[nodiscard]] std::string default_name();
// The defaults with `default_name`.
[[nodiscard]] GameSettings default_settings();

// $XDG_CONFIG_HOME/zarvo/settings.txt, else $HOME/.config/zarvo/settings.txt, else
// ./zarvo/settings.txt. An XDG_CONFIG_HOME that is empty or relative is ignored, as the XDG
// rule asks: it would put the file wherever the program was started.
[[nodiscard]] std::filesystem::path settings_path();
[[nodiscard]] std::filesystem::path settings_path_from(const char* xdg_config_home,
                                                       const char* home);

// The file's text applied line by line over `defaults`.
[[nodiscard]] GameSettings parse_settings(std::string_view text, GameSettings defaults);
// The whole file: seventeen lines, each read back by `parse_settings` to the same setting.
[[nodiscard]] std::string settings_text(const GameSettings& settings);

// The settings of the file at `path` over `defaults`; the defaults alone when it is missing,
// unreadable, not a regular file, larger than any settings file (1 MiB) or not UTF-8.
[[nodiscard]] GameSettings load_settings_from(const std::filesystem::path& path,
                                              GameSettings defaults);
[[nodiscard]] GameSettings load_settings();

// Writes the whole file through a temporary file beside it that is renamed over it, so a crash
// mid-write leaves the old file; creates the folders first. The message says what failed.
[[nodiscard]] std::optional<std::string> save_settings_to(const std::filesystem::path& path,
                                                          const GameSettings& settings);
// `save_settings_to` at `settings_path`. A failure goes to the error stream as one line, once
// until a save works again, so that a read-only folder does not flood it on every key press.
void save_settings(const GameSettings& settings);

// ---- the window ----

// The primary monitor's current size and video modes.
struct MonitorInfo {
    Size current;
    std::vector<engine::VideoMode> modes;
};

[[nodiscard]] engine::PresentMode present_mode(VsyncMode mode);
// The first primary monitor; none when there is none.
[[nodiscard]] std::optional<MonitorInfo> monitor_info(const engine::Monitors& monitors);
// Among the modes of exactly `size`: the highest refresh rate, then the higher bit depth, then
// the last in the list.
[[nodiscard]] std::optional<engine::VideoMode> pick_video_mode(
    Size size, const std::vector<engine::VideoMode>& modes);
// Puts the preset size (in logical pixels), the full-screen mode and the present mode on the
// window. `current` is the primary monitor's size when there is one.
void apply_window(const GameSettings& settings, engine::Window& win, std::optional<Size> current,
                  const std::vector<engine::VideoMode>& modes);
// "Monitor has no 2560 x 1440 mode: fullscreen uses 1920 x 1080" when full screen cannot use
// the preset size; none otherwise.
[[nodiscard]] std::optional<std::string> fullscreen_note(
    const GameSettings& settings, std::optional<Size> current,
    const std::vector<engine::VideoMode>& modes);

inline constexpr const char* apply_settings_window_name = "settings::apply_settings_window";
// System: `apply_window` on a frame in which `GameSettings` changed (the first run counts) or
// a primary monitor was connected.
void apply_settings_window(engine::World& world);

}  // namespace client::settings
