#pragma once
// A hook for the tests that run the real program in each launch mode. Told by the environment,
// it presses keys at set times, ends the program after a set time with a screenshot of its last
// frame, and prints, as the program ends, its slowest frame and the GL errors it saw. Without
// the variables it adds nothing, so a player never meets it; it takes no command-line option.
//
// The hook's clock starts once the mode is running: the first arena rebuild has finished and
// the frame after it has been drawn, so the shader compiles and the arena's build and first
// upload fall before it. Later rebuilds (a new round's arena) count.
//
//   ZARVO_TEST_SECONDS  seconds to run on the hook's clock, then the screenshot and exit code 0.
//                       A mode that ends itself sooner (the benches) gets its screenshot in its
//                       last frame all the same.
//   ZARVO_TEST_SHOT     the PNG file the screenshot goes to.
//   ZARVO_TEST_KEYS     keys to press, each "name@seconds" on the hook's clock, separated by
//                       spaces: "enter@0.5 w@1.2". A key goes down in the first frame at or past
//                       its time and up in the next, one key a frame. Names: a to z, 0 to 9,
//                       enter, space, escape, tab, backspace, up, down, left, right, f1 to f4.
//
// The line, on the error stream in the last frame (the slowest frame is the longest real frame
// time since the clock started, in milliseconds):
//   "zarvo-test frames=<all frames> timed=<frames on the clock> slowest_ms=<ms> gl_errors=<n>\n"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/input.hpp"

namespace engine {
class App;
}

namespace client::test_hook {

struct KeyPress {
    engine::Key key = engine::Key::unknown;
    double at = 0.0;  // seconds on the hook's clock

    friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

struct Plan {
    std::optional<double> seconds;
    std::optional<std::string> shot;
    std::vector<KeyPress> keys;

    friend bool operator==(const Plan&, const Plan&) = default;
};

// The plan of the three variables (each absent when unset or empty), or the message that says
// which part of them is wrong; a program given a wrong plan prints the message and runs without
// the hook, so its report line never comes.
struct PlanOrError {
    std::optional<Plan> plan;  // none when no variable is set
    std::optional<std::string> error;
};
[[nodiscard]] PlanOrError parse_plan(std::optional<std::string_view> seconds,
                                     std::optional<std::string_view> shot,
                                     std::optional<std::string_view> keys);

// The plan of this process's environment.
[[nodiscard]] PlanOrError plan_from_environment();

// The key of a name above, or unknown.
[[nodiscard]] engine::Key key_named(std::string_view name);

// Adds the hook's systems for `plan` (after the start-up, which they order against).
void install(engine::App& app, const Plan& plan);

}  // namespace client::test_hook
