#pragma once
// The primary window on SDL2 with its OpenGL 4.5 core context (through libepoxy), the primary
// monitor's video modes, and the platform's events turned into keyboard state and messages.
//
// Systems change the `Window` resource; `apply_window` puts the changes on the real window late
// in the frame. The same binary runs headless with SDL_VIDEODRIVER=offscreen (EGL, Mesa's
// llvmpipe): the window exists but is never shown.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace engine {

class App;
class World;

struct VideoMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t refresh_millihertz = 0;
    std::uint16_t bit_depth = 0;

    friend bool operator==(const VideoMode&, const VideoMode&) = default;
};

struct Monitor {
    std::string name;
    bool primary = false;
    std::uint32_t width = 0;  // current physical size
    std::uint32_t height = 0;
    std::vector<VideoMode> modes;
};

// Every connected monitor; the primary one is marked.
struct Monitors {
    std::vector<Monitor> list;
};

// A monitor appeared (message); `primary` tells whether it is the primary one.
struct MonitorAdded {
    std::size_t index = 0;
    bool primary = false;
};

enum class WindowMode : std::uint8_t {
    windowed,
    borderless_fullscreen,  // the desktop's own mode on the primary monitor
    exclusive_fullscreen,   // exactly `Window::video_mode` on the primary monitor (see
                            // `window::find_mode`); a mode it does not have leaves the window be
};

enum class PresentMode : std::uint8_t {
    fifo,           // wait for the vertical blank
    auto_no_vsync,  // present at once
    fifo_relaxed,   // wait, unless the frame is late
    mailbox,        // replace the queued frame; where the driver has none, fifo
};

// The primary window as the game wants it, plus what the platform reports back.
struct Window {
    std::string title = "Zarvo";
    std::uint32_t width = 1280;  // physical pixels
    std::uint32_t height = 720;
    float scale_factor = 1.0f;                   // reported by the platform
    std::optional<float> scale_factor_override;  // when set, logical sizes use it
    WindowMode mode = WindowMode::windowed;
    std::optional<VideoMode> video_mode;  // for exclusive full screen
    PresentMode present_mode = PresentMode::fifo;

    // Reported: the present mode in force after any fallback, and the drawable size.
    PresentMode applied_present_mode = PresentMode::fifo;
    std::uint32_t drawable_width = 0;
    std::uint32_t drawable_height = 0;
    bool focused = true;

    [[nodiscard]] float effective_scale() const {
        return scale_factor_override.value_or(scale_factor);
    }
};

// The user asked to close the window (message). By default the app exits with code 0.
struct WindowCloseRequested {};

// Window behaviour the app sets at install.
struct WindowOptions {
    bool exit_on_close = true;
    bool hidden = false;  // for tests and measurement runs
};

namespace window {

inline constexpr const char* pump_events_name = "window::pump_events";
inline constexpr const char* apply_window_name = "window::apply_window";
inline constexpr const char* present_name = "window::present";

// Opens the window with its GL context (current on this thread) and registers the event pump
// (pre-update), the window update and the present (last stage). On failure the app is failed
// with the reason: no video driver, no window, or no OpenGL 4.5 core context.
void install(App& app, Window initial, WindowOptions options = {});

// A logical length times a scale factor in whole physical pixels, saturating at 0 and at the
// largest u32 (NaN gives 0).
[[nodiscard]] std::uint32_t physical_pixels(double logical, double scale);

// The swap interval for a present mode, and the fallback tried when the driver refuses it.
[[nodiscard]] int swap_interval(PresentMode mode);
[[nodiscard]] std::optional<PresentMode> present_fallback(PresentMode mode);

// The index in `modes` of exactly `wanted`: the same size, and the same refresh rate and bit
// depth where `wanted` names them (0 leaves that free, and the first listed wins: the platform
// lists the deepest and fastest first). Nothing when no mode matches; never a nearby one.
[[nodiscard]] std::optional<std::size_t> find_mode(std::span<const VideoMode> modes,
                                                   const VideoMode& wanted);

// Reads the monitors from the platform.
[[nodiscard]] Monitors query_monitors();
// The first primary monitor, when there is one.
[[nodiscard]] const Monitor* primary(const Monitors& monitors);

void pump_events(World& world);
void apply_window(World& world);
void present(World& world);

}  // namespace window

}  // namespace engine
