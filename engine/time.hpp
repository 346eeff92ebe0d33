#pragma once
// Frame time: the virtual clock that game systems step by (slow motion scales it), the real
// clock beside it, the frame count and the wall clock.

#include <chrono>
#include <cstdint>
#include <optional>

namespace engine {

class App;

struct Time {
    float delta = 0.0f;       // virtual seconds of this frame: real delta times relative_speed
    double elapsed = 0.0;     // virtual seconds since start
    float real_delta = 0.0f;  // seconds between the starts of this frame and the last
    double real_elapsed = 0.0;
    float relative_speed = 1.0f;    // 0.25 is slow motion; never negative
    float max_delta = 0.25f;        // a longer real frame (a stall, a debugger) counts as this long
    std::uint64_t frame_count = 0;  // frames started, this one included
    std::optional<std::chrono::steady_clock::time_point> last_start;

    // Wall-clock now, for time stamps; game logic steps by `delta`.
    [[nodiscard]] static std::chrono::system_clock::time_point wall_clock() {
        return std::chrono::system_clock::now();
    }
};

namespace time_step {

inline constexpr const char* advance_name = "time::advance";

// Inserts `Time` and registers `advance` first in the first stage.
void install(App& app);

// Starts a frame at `now`: the first frame has a delta of 0.
void advance(Time& time, std::chrono::steady_clock::time_point now);

}  // namespace time_step

}  // namespace engine
