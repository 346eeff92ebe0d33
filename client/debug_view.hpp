#pragma once
// The developer's switches: slow motion (F2), the text overlay with frame and pass timings, the
// speed-feel tuning keys and the bots' hunting lines (F3), and a free-flying camera (F4).
//
// The overlay's text, the tuning keys and the free camera's motion are pure functions below;
// the systems at the bottom read the engine's resources and call them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "client/settings.hpp"

namespace engine {
class World;
struct Diagnostics;
struct Keyboard;
}  // namespace engine

namespace sim {
struct Sim;
}

namespace client::debug_view {

struct DebugView {
    glm::vec3 fly_pos{0.0f, 6.0f, -12.0f};
    float fly_yaw = 0.0f;      // radians, a bike's heading convention
    float fly_pitch = -0.25f;  // radians, kept in −1.2..1.2
    bool slow_motion = false;  // the simulation runs at a quarter of real time
    bool overlay = false;      // the text, the hunting lines and the tuning keys
    bool free_camera = false;
    bool fly_synced = false;  // fly_pos taken from the camera since F4 last flipped
};

// Marks the overlay's text entity.
struct DebugText {};

// One render pass's smoothed timings, in milliseconds.
struct PassSample {
    std::string name;
    std::optional<double> cpu;
    std::optional<double> gpu;
};

// ---- the overlay ----

// The passes of "render/<name>/elapsed_gpu" and "render/<name>/elapsed_cpu" diagnostics that
// have a smoothed value, one sample per name in the store's order.
[[nodiscard]] std::vector<PassSample> pass_samples(const engine::Diagnostics& diagnostics);
// Slowest first (GPU time where there is one, else CPU), stable, at most ten lines; a line
// saying that no frame was drawn yet when there is no pass.
[[nodiscard]] std::string frame_block(std::vector<PassSample> passes);
// "fps 60   frame 16.67 ms\n", with "--" for a missing value and a note when the passes have CPU
// times but no GPU time.
[[nodiscard]] std::string frame_line(const engine::Diagnostics& diagnostics,
                                     const std::vector<PassSample>& passes);
// The match line and one line per bike.
[[nodiscard]] std::string bikes_block(const sim::Sim& sim, const DebugView& view);
// The whole overlay.
[[nodiscard]] std::string overlay_text(const engine::Diagnostics& diagnostics,
                                       const settings::GameSettings& settings, float feel,
                                       float speed, const sim::Sim& sim, const DebugView& view);

// ---- the tuning keys ----

// Which digit keys went down this frame (main row or keypad), index = digit.
using Digits = std::array<bool, 10>;
[[nodiscard]] Digits pressed_digits(const engine::Keyboard& keys);
// The four speed-feel settings after the keys, in the order of the digits. True when any of
// them differs from before (the caller saves then).
bool tune(settings::GameSettings& settings, const Digits& pressed);

// ---- the free camera ----

struct FlyKeys {
    bool yaw_left = false;    // J
    bool yaw_right = false;   // L
    bool pitch_up = false;    // I
    bool pitch_down = false;  // K
    bool forward = false;     // F
    bool back = false;        // V
    bool up = false;          // U
    bool down = false;        // O
};

// The view direction of the free camera.
[[nodiscard]] glm::vec3 fly_forward(float yaw, float pitch);
// One frame of flight (the position must have been synced).
void fly(DebugView& view, const FlyKeys& keys, float dt);

// ---- systems ----

inline constexpr const char* toggle_debug_name = "debug_view::toggle_debug";
inline constexpr const char* tune_speed_feel_name = "debug_view::tune_speed_feel";
inline constexpr const char* fly_camera_name = "debug_view::fly_camera";
inline constexpr const char* draw_nav_goals_name = "debug_view::draw_nav_goals";
inline constexpr const char* update_debug_text_name = "debug_view::update_debug_text";
inline constexpr const char* spawn_debug_text_name = "debug_view::spawn_debug_text";

void toggle_debug(engine::World& world);
void tune_speed_feel(engine::World& world);
void fly_camera(engine::World& world);
void draw_nav_goals(engine::World& world);
void update_debug_text(engine::World& world);
void spawn_debug_text(engine::World& world);

}  // namespace client::debug_view
