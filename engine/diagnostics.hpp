#pragma once
// Diagnostics: named measurement series with a bounded history and a smoothed value (frame time,
// frames per second, per-pass CPU and GPU times of the renderer), and the frame's debug lines.
//
// Paths: "frame_time" (milliseconds), "fps" and, per render pass, "render/<pass>/elapsed_cpu" and
// "render/<pass>/elapsed_gpu" (milliseconds). GPU times come from timestamp queries read back a
// frame or more later, never by waiting on the GPU.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace engine {

class App;
class World;

struct Diagnostic {
    std::string path;
    std::size_t max_history = 120;
    double smoothing = 2.0 / 121.0;  // weight of a new value in the smoothed one
    std::deque<double> history;
    std::optional<double> smoothed;

    void add(double value);
    [[nodiscard]] std::optional<double> latest() const {
        return history.empty() ? std::nullopt : std::optional(history.back());
    }
};

// In the order the paths were first measured.
struct Diagnostics {
    std::vector<Diagnostic> list;

    [[nodiscard]] const Diagnostic* find(std::string_view path) const;
    // Creates the series with these settings when it is new.
    Diagnostic& series(std::string_view path, std::size_t max_history = 120,
                       double smoothing = 2.0 / 121.0);
    void add(std::string_view path, double value) { series(path).add(value); }
};

// One line segment to draw this frame; the colour is sRGB-encoded with linear alpha.
struct DebugLine {
    glm::vec3 from{0.0f};
    glm::vec3 to{0.0f};
    glm::vec4 srgba{1.0f};
};

// Filled during the frame, drawn by the renderer, emptied at the start of the next frame.
struct DebugLines {
    std::vector<DebugLine> lines;
};

// Per-pass timings for the renderer: bracket each pass with `begin` and `end` (passes may nest);
// `collect` files what has arrived under the render paths.
class PassTimer {
  public:
    PassTimer();
    ~PassTimer();
    PassTimer(PassTimer&&) noexcept;
    PassTimer& operator=(PassTimer&&) noexcept;

    void begin(std::string_view pass);
    void end();
    void collect(Diagnostics& diagnostics);
    // False when the context reports no timestamp bits: only CPU times are filed.
    [[nodiscard]] bool gpu_timestamps() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

namespace diagnostics {

inline constexpr const char* frame_time_name = "diagnostics::frame_time";
inline constexpr const char* clear_debug_lines_name = "diagnostics::clear_debug_lines";
inline constexpr const char* collect_render_name = "diagnostics::collect_render_timings";

// Frame-time diagnostics: "frame_time" and "fps" from the real frame delta, measured in the
// update stage, keeping `history` frames with the given smoothing. Also inserts `DebugLines`.
void install(App& app, std::size_t history = 120, double smoothing = 2.0 / 121.0);
// The per-pass timings (a `PassTimer` resource collected in the last stage); needs a GL context.
// Does nothing when they are already installed.
void install_render(App& app);

void line(World& world, glm::vec3 from, glm::vec3 to, glm::vec4 srgba);

}  // namespace diagnostics

}  // namespace engine
