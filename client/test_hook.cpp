/*
 * Runs a scripted plan of key presses, a timed exit and a last screenshot inside the real program,
 * and reports frame and GL error counts. The plan comes from three environment variables, and
 * installing it stores it in one HookState resource that two systems share. Early in a frame one
 * system sends the key presses that are due. At the end of the frame the other collects GL errors,
 * starts the clock both systems read, and asks for the exit. No key goes down until that second
 * system has set the clock.
 */
#include "client/test_hook.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "client/arena.hpp"
#include "engine/app.hpp"
#include "engine/messages.hpp"
#include "engine/screenshot.hpp"
#include "engine/time.hpp"
#include "engine/window.hpp"
#include "engine/world.hpp"

namespace client::test_hook {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* press_keys_name = "test_hook::press_keys";
constexpr const char* watch_name = "test_hook::watch";

// What the two systems share.
struct HookState {
    // The keys must already be sorted by time, as parse_plan leaves them, because press_keys takes
    // the first one that is due and not yet pressed.
    Plan plan;
    std::uint64_t frames = 0;
    std::optional<std::uint64_t> arena_done;  // the frame the first rebuild finished in
    // Empty until the clock starts; both systems measure elapsed time from this one point.
    std::optional<Clock::time_point> started;
    std::uint64_t timed = 0;
    float slowest_ms = 0.0f;
    std::uint64_t gl_errors = 0;
    // Runs parallel to plan.keys by index, so the two must keep the same length; a flag is never
    // cleared, so a planned key fires once.
    std::vector<bool> pressed;         // per planned key: gone down
    std::vector<engine::Key> to_lift;  // down last frame, up this one
    bool done = false;
};

std::optional<double> number(std::string_view text) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be consumed, so "1.5s" is refused. The negated comparison turns away
    // NaN as well as negative values, which a plain value < 0.0 would not.
    if (error != std::errc{} || end != text.data() + text.size() || !(value >= 0.0)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string_view> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    // The view points into the process's environment and owns nothing, so it is only good while
    // that variable stays unchanged; parse_plan copies what it keeps.
    return std::string_view(value);
}

double seconds_since(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Updates the held-key state and sends the event as well, so systems that poll the keyboard and
// systems that read messages both see the press.
void send_key(engine::World& world, engine::Key key, bool down) {
    engine::Keyboard& keyboard = world.resource_mut<engine::Keyboard>();
    if (down) {
        engine::input::key_down(keyboard, key, false);
    } else {
        engine::input::key_up(keyboard, key);
    }
    engine::messages::send(world, engine::KeyEvent{key, down, false, {}});
}

// Keys due on the hook's clock go down; last frame's go up.
void press_keys(engine::World& world) {
    HookState& state = world.resource_mut<HookState>();
    if (!world.has_resource<engine::Keyboard>()) {
        return;
    }
    // The list is emptied as it is taken, before this frame's press can add to it. With "w@1 w@1"
    // the first w goes down, and the next frame lifts it and then presses the second.
    for (const engine::Key key : std::exchange(state.to_lift, {})) {
        send_key(world, key, false);
    }
    if (!state.started) {
        return;
    }
    const double now = seconds_since(*state.started);
    for (std::size_t i = 0; i < state.plan.keys.size(); ++i) {
        if (!state.pressed[i] && now >= state.plan.keys[i].at) {
            state.pressed[i] = true;
            send_key(world, state.plan.keys[i].key, true);
            state.to_lift.push_back(state.plan.keys[i].key);
            break;  // one key a frame, as a hand would
        }
    }
}

// A world without an arena job counts as built, so the clock can start in modes that have none.
// Otherwise the job needs a key, no running build and nothing pending.
bool arena_built(const engine::World& world) {
    const auto* job = world.try_resource<arena::ArenaJob>();
    return job == nullptr || (job->arena_key && !job->build && job->pending.empty());
}

// After the frame's drawing, before its screenshot and present.
void watch(engine::World& world) {
    HookState& state = world.resource_mut<HookState>();
    if (state.done) {
        return;
    }
    state.frames += 1;
    if (world.has_resource<engine::Window>()) {
        // glGetError hands back one recorded error a call, so it is repeated until none is left.
        // Only the first eight are printed, but all are counted.
        for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
            if (state.gl_errors < 8) {
                std::fprintf(stderr, "zarvo-test: GL error 0x%04x in frame %llu\n", error,
                             static_cast<unsigned long long>(state.frames));
            }
            state.gl_errors += 1;
        }
    }
    // The branches take one step a frame: if the arena is found built in frame 10, the clock
    // starts in frame 11 and frame 12 is the first one timed.
    if (state.started) {
        // This frame's real delta is the whole of the frame before, which began on the clock.
        if (const auto* time = world.try_resource<engine::Time>()) {
            state.timed += 1;
            state.slowest_ms = std::max(state.slowest_ms, time->real_delta * 1000.0f);
        }
    } else if (state.arena_done) {
        state.started = Clock::now();  // the frame after the build is drawn
    } else if (arena_built(world)) {
        state.arena_done = state.frames;
    }
    const bool time_up =
        state.started && state.plan.seconds && seconds_since(*state.started) >= *state.plan.seconds;
    if (time_up) {
        engine::app::request_exit(world, 0);
    }
    // Read after the request above, so an exit asked for by the hook and one asked for elsewhere
    // take the same path to the screenshot and report.
    const auto* exit = world.try_resource<engine::AppExit>();
    if (exit == nullptr || !exit->code) {
        return;
    }
    if (state.plan.shot) {
        world.resource_mut<engine::ScreenshotRequest>().path = *state.plan.shot;
    }
    std::fprintf(
        stderr, "zarvo-test frames=%llu timed=%llu slowest_ms=%.1f gl_errors=%llu\n",
        static_cast<unsigned long long>(state.frames), static_cast<unsigned long long>(state.timed),
        static_cast<double>(state.slowest_ms), static_cast<unsigned long long>(state.gl_errors));
    std::fflush(stderr);
    // Keeps the report to a single line even if more frames run after the exit is requested.
    state.done = true;
}

}  // namespace

engine::Key key_named(std::string_view name) {
    using engine::Key;
    // Relies on the enumerators a to z being consecutive, so "c" is Key::a + 2; the digits 1 to 9
    // work the same way, and "0" is looked up in the table. Capital letters are not matched.
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
        return static_cast<Key>(static_cast<int>(Key::a) + (name[0] - 'a'));
    }
    if (name.size() == 1 && name[0] >= '1' && name[0] <= '9') {
        return static_cast<Key>(static_cast<int>(Key::digit1) + (name[0] - '1'));
    }
    static constexpr std::array<std::pair<std::string_view, Key>, 14> named{{
        {"0", Key::digit0},
        {"enter", Key::enter},
        {"space", Key::space},
        {"escape", Key::escape},
        {"tab", Key::tab},
        {"up", Key::up},
        {"down", Key::down},
        {"left", Key::left},
        {"right", Key::right},
        {"f1", Key::f1},
        {"f2", Key::f2},
        {"f3", Key::f3},
        {"f4", Key::f4},
        {"backspace", Key::backspace},
    }};
    for (const auto& [text, key] : named) {
        if (text == name) {
            return key;
        }
    }
    return Key::unknown;
}

PlanOrError parse_plan(std::optional<std::string_view> seconds,
                       std::optional<std::string_view> shot, std::optional<std::string_view> keys) {
    PlanOrError out;
    // With nothing set, both the plan and the error stay empty, which is how a caller tells "no
    // hook wanted" from a wrong plan.
    if (!seconds && !shot && !keys) {
        return out;
    }
    Plan plan;
    if (seconds) {
        plan.seconds = number(*seconds);
        if (!plan.seconds) {
            out.error =
                "ZARVO_TEST_SECONDS wants a number of seconds, got '" + std::string(*seconds) + "'";
            return out;
        }
    }
    if (shot) {
        plan.shot = std::string(*shot);
    }
    std::string_view rest = keys.value_or("");
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(start);
        const std::string_view item = rest.substr(0, rest.find(' '));
        rest.remove_prefix(item.size());
        const std::size_t at = item.find('@');
        const engine::Key key = key_named(item.substr(0, at));
        const std::optional<double> when =
            at == std::string_view::npos ? std::nullopt : number(item.substr(at + 1));
        if (key == engine::Key::unknown || !when) {
            out.error = "ZARVO_TEST_KEYS wants name@seconds, got '" + std::string(item) + "'";
            return out;
        }
        plan.keys.push_back({key, *when});
    }
    // Stable, so keys given the same time go down in the order they were written, one frame apart.
    std::stable_sort(plan.keys.begin(), plan.keys.end(),
                     [](const KeyPress& a, const KeyPress& b) { return a.at < b.at; });
    out.plan = std::move(plan);
    return out;
}

PlanOrError plan_from_environment() {
    return parse_plan(env("ZARVO_TEST_SECONDS"), env("ZARVO_TEST_SHOT"), env("ZARVO_TEST_KEYS"));
}

void install(engine::App& app, const Plan& plan) {
    HookState state;
    state.plan = plan;
    state.pressed.assign(plan.keys.size(), false);
    app.world().insert_resource(std::move(state));
    app.add_system(engine::Stage::pre_update, press_keys_name, press_keys);
    if (app.has_system(engine::Stage::pre_update, engine::window::pump_events_name)) {
        app.order(engine::Stage::pre_update, engine::window::pump_events_name, press_keys_name);
    }
    app.add_system(engine::Stage::last, watch_name, watch);
    if (app.has_system(engine::Stage::last, engine::screenshot::capture_name)) {
        // The watcher must run first, since it sets the screenshot path during the last frame and
        // the capture has to find it in that same frame.
        app.order(engine::Stage::last, watch_name, engine::screenshot::capture_name);
    }
}

}  // namespace client::test_hook
