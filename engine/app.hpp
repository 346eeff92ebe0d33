#pragma once
// The app: install functions, the start-up stage and the per-frame stages with their ordering
// rules, and the frame loop with its exit request.
//
// Every system has a name, unique within its stage, by which other systems order themselves
// against it ("debug_view::toggle_debug"). A stage runs its systems in an order that meets every
// before/after rule; systems the rules leave free run in registration order, so a frame's order
// is the same on every run. A rule that names an unknown system, or rules that form a cycle,
// make `build` fail with a message that names the systems.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/world.hpp"

namespace engine {

// The stages in the order a frame runs them. Startup runs once, before the first frame.
enum class Stage : std::uint8_t {
    startup,
    first,        // time, messages
    pre_update,   // window events, input
    update,       // the game's systems
    post_update,  // transform propagation, visibility, and systems that need them
    extract,      // copying what the renderer needs into its own world
    render,       // drawing
    last,         // screenshots, presenting the frame
};

inline constexpr std::size_t stage_count = 8;

[[nodiscard]] std::string_view stage_name(Stage stage);

using SystemFn = std::function<void(World&)>;

// A named system for chains.
struct NamedSystem {
    std::string name;
    SystemFn run;
};

// The frame loop's exit request: the first request's code wins.
struct AppExit {
    std::optional<int> code;
};

namespace app {
// The folder of the running program, when the system says where it is.
[[nodiscard]] std::optional<std::filesystem::path> executable_folder();
// Asks the frame loop to end after the current frame with this exit code.
void request_exit(World& world, int code);
}  // namespace app

class App;

// Returned by `add_system` and `add_chain` to add ordering rules to what was just added.
class Ordering {
  public:
    Ordering(App& app, Stage stage, std::string first, std::string last)
        : app_(&app), stage_(stage), first_(std::move(first)), last_(std::move(last)) {}
    Ordering& after(std::string_view other);
    Ordering& before(std::string_view other);

  private:
    App* app_;
    Stage stage_;
    std::string first_;
    std::string last_;
};

class App {
  public:
    App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    [[nodiscard]] World& world() { return world_; }

    // Calls an install function at once; install functions add resources and systems.
    App& install(const std::function<void(App&)>& fn) {
        fn(*this);
        return *this;
    }

    Ordering add_system(Stage stage, std::string name, SystemFn run);
    // Each system runs after the one before it.
    Ordering add_chain(Stage stage, std::vector<NamedSystem> systems);
    // `first` runs before `then`, both in `stage`.
    void order(Stage stage, std::string_view first, std::string_view then);
    [[nodiscard]] bool has_system(Stage stage, std::string_view name) const;

    // A start-up failure found by an install function (no window, say): `run` prints it and
    // ends with exit code 1 before any frame.
    void fail(std::string message);
    [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }

    // Resolves every stage's order; the message names the offending systems. Called by
    // `update` and `run` when systems were added since.
    [[nodiscard]] std::optional<std::string> build();
    // The resolved order of a stage, by name (after a successful `build`).
    [[nodiscard]] std::vector<std::string> order_of(Stage stage) const;

    // One frame (start-up first when it has not run). False when the order could not be built.
    bool update();
    [[nodiscard]] bool exit_requested() const;
    // Frames until an exit request; returns its code (1 when the start-up failed).
    int run();

  private:
    friend class Ordering;

    struct System {
        std::string name;
        SystemFn run;
        SystemState state;
    };
    struct Rule {
        std::string first;
        std::string then;
    };
    struct StageSystems {
        std::vector<System> systems;
        std::vector<Rule> rules;
        std::vector<std::size_t> order;  // resolved run order, indexes into systems
        bool dirty = false;
    };

    StageSystems& stage(Stage s) { return stages_[static_cast<std::size_t>(s)]; }
    const StageSystems& stage(Stage s) const { return stages_[static_cast<std::size_t>(s)]; }
    void run_stage(Stage s);

    World world_;
    std::array<StageSystems, stage_count> stages_;
    std::optional<std::string> failure_;
    bool started_ = false;
};

}  // namespace engine
