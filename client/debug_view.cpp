/*
 * Turns engine diagnostics, the simulation and the switches in `DebugView` into overlay text,
 * debug lines and a hand-flown camera. `toggle_debug` flips the switches, and the other per-frame
 * systems read them from that shared resource. Timings go from `pass_samples` into `frame_line`
 * and `frame_block`; `overlay_text` joins these with the speed-feel and bike blocks, and
 * `update_debug_text` puts the result on the entity made by `spawn_debug_text`. That update needs
 * exactly one such entity, and `fly_camera` needs exactly one chase camera. Whatever else writes
 * that camera's transform must run before `fly_camera`, or the flown pose is lost.
 */
#include "client/debug_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/camera.hpp"
#include "client/sim_driver.hpp"
#include "client/speed_feel.hpp"
#include "engine/camera.hpp"
#include "engine/diagnostics.hpp"
#include "engine/hierarchy.hpp"
#include "engine/input.hpp"
#include "engine/text.hpp"
#include "engine/time.hpp"
#include "engine/ui.hpp"
#include "engine/world.hpp"
#include "sim/bike.hpp"
#include "sim/match.hpp"

namespace client::debug_view {

namespace {

constexpr std::string_view render_prefix = "render/";
constexpr std::string_view gpu_suffix = "/elapsed_gpu";
constexpr std::string_view cpu_suffix = "/elapsed_cpu";
// Prefix (7) plus suffix (12). Without this minimum, "render/elapsed_gpu" (18 characters) would
// match both ends by sharing its slash, and the name length 18 - 7 - 12 would wrap below zero.
constexpr std::size_t shortest_pass_path = 19;
constexpr std::size_t shown_passes = 10;
constexpr float fly_speed = 18.0f;  // metres per second
// Radians, short of the vertical at about 1.57, so the view direction never lines up with the up
// vector used in `fly_camera`.
constexpr float pitch_limit = 1.2f;

// The values travel through C variable arguments, so each must match its format specifier, and
// strings have to be passed as `const char*`. Floats arrive as doubles.
template <typename... Values>
std::string line(const char* format, Values... values) {
    char buffer[256];
    // Output past 255 characters is cut, and the buffer still ends in a terminator.
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

// The GPU time wins even when the CPU time is larger. A sample with neither counts as 0 and sorts
// last.
double pass_time(const PassSample& p) {
    return p.gpu ? *p.gpu : p.cpu.value_or(0.0);
}

// Gives nothing both for a path that is not in the store and for one that has no smoothed value
// yet.
std::optional<double> smoothed(const engine::Diagnostics& d, std::string_view path) {
    const engine::Diagnostic* found = d.find(path);
    return found != nullptr ? found->smoothed : std::nullopt;
}

// The single camera with `ChaseCam`, when there is exactly one.
std::optional<engine::Entity> chase_entity(engine::World& world) {
    std::optional<engine::Entity> found;
    int count = 0;
    for (auto [e, chase] : world.query<const camera::ChaseCam>()) {
        found = e;
        ++count;
    }
    // With two or more chase cameras there is no rule for choosing one, so callers get nothing, as
    // they do with none.
    return count == 1 ? found : std::nullopt;
}

}  // namespace

std::vector<PassSample> pass_samples(const engine::Diagnostics& diagnostics) {
    std::vector<PassSample> out;
    for (const engine::Diagnostic& d : diagnostics.list) {
        const std::string_view path = d.path;
        if (path.size() < shortest_pass_path || !path.starts_with(render_prefix) || !d.smoothed) {
            continue;
        }
        const bool gpu = path.ends_with(gpu_suffix);
        if (!gpu && !path.ends_with(cpu_suffix)) {
            continue;
        }
        // Both suffixes are 12 characters long, so the GPU one's size serves for either.
        // "render/bloom/elapsed_cpu" has 24 characters, and 24 - 7 - 12 leaves the 5 of "bloom".
        const std::string name(path.substr(render_prefix.size(),
                                           path.size() - render_prefix.size() - gpu_suffix.size()));
        // A pass's CPU and GPU entries may lie apart in the store, so the sample is looked up by
        // name and the second entry fills in the first one's gap.
        auto it = std::find_if(out.begin(), out.end(),
                               [&](const PassSample& p) { return p.name == name; });
        if (it == out.end()) {
            out.push_back({name, std::nullopt, std::nullopt});
            // `push_back` may move the vector's storage, so the iterator is taken afresh.
            it = out.end() - 1;
        }
        (gpu ? it->gpu : it->cpu) = *d.smoothed;
    }
    return out;
}

std::string frame_block(std::vector<PassSample> passes) {
    if (passes.empty()) {
        return "render passes: waiting for a drawn frame\n";
    }
    // Works on the by-value copy, so the caller's order stays as it was. A pass with gpu 0.5 and
    // cpu 3.0 sorts below one with only cpu 0.8, since 0.5 is what counts for the first.
    std::stable_sort(passes.begin(), passes.end(), [](const PassSample& a, const PassSample& b) {
        return pass_time(a) > pass_time(b);
    });
    std::string out;
    for (std::size_t i = 0; i < std::min(passes.size(), shown_passes); ++i) {
        const PassSample& p = passes[i];
        const char* name = p.name.c_str();
        if (p.gpu && p.cpu) {
            out += line("%s   gpu %.2f ms   cpu %.2f ms\n", name, *p.gpu, *p.cpu);
        } else if (p.gpu) {
            out += line("%s   gpu %.2f ms\n", name, *p.gpu);
        } else if (p.cpu) {
            out += line("%s   cpu %.2f ms\n", name, *p.cpu);
        }
    }
    return out;
}

std::string frame_line(const engine::Diagnostics& diagnostics,
                       const std::vector<PassSample>& passes) {
    const std::optional<double> fps = smoothed(diagnostics, "fps");
    const std::optional<double> frame = smoothed(diagnostics, "frame_time");
    const bool any_cpu = std::any_of(passes.begin(), passes.end(),
                                     [](const PassSample& p) { return p.cpu.has_value(); });
    const bool any_gpu = std::any_of(passes.begin(), passes.end(),
                                     [](const PassSample& p) { return p.gpu.has_value(); });
    // The GPU note needs at least one CPU time. With no passes at all nothing has been measured,
    // so nothing is said about GPU support.
    return "fps " + (fps ? line("%.0f", *fps) : std::string("--")) + "   frame " +
           (frame ? line("%.2f", *frame) : std::string("--")) + " ms" +
           (any_cpu && !any_gpu ? "   no GPU timestamps" : "") + "\n";
}

std::string bikes_block(const sim::Sim& sim, const DebugView& view) {
    std::string out =
        line("tick %llu   bikes %zu   slow %s   free cam %s\n",
             static_cast<unsigned long long>(sim.tick), sim.bikes.size(),
             view.slow_motion ? "true" : "false", view.free_camera ? "true" : "false");
    for (const sim::Bike& b : sim.bikes) {
        // A target of -1 means that the bot hunts nobody, shown as "-".
        const std::string hunt =
            b.bot.target == -1 ? std::string("-") : line("#%d", static_cast<int>(b.bot.target));
        const auto d = [](float v) { return static_cast<double>(v); };
        // The budget column is `max_turn_angle` at the bike's present speed, so it changes with
        // speed even while the tuning stays the same.
        out += line("#%u %s  %5.1f m/s  yaw %5.2f  bank %5.2f  budget %4.2f  hunt %s%s\n", b.id,
                    b.books.alive ? "up" : "down", d(b.motion.speed), d(b.motion.heading),
                    d(b.motion.lean), d(sim::bike::max_turn_angle(b.motion.speed, sim.tuning)),
                    hunt.c_str(), b.bot.advice_valid ? " escape" : "");
    }
    return out;
}

std::string overlay_text(const engine::Diagnostics& diagnostics,
                         const settings::GameSettings& settings, float feel, float speed,
                         const sim::Sim& sim, const DebugView& view) {
    // Collected once and used for both the frame line and the pass list, so the two describe the
    // same samples.
    const std::vector<PassSample> passes = pass_samples(diagnostics);
    return frame_line(diagnostics, passes) + frame_block(passes) +
           speed_feel::overlay_block(settings, feel, speed, sim.tuning.cruise_speed,
                                     sim.tuning.boost_speed) +
           bikes_block(sim, view);
}

Digits pressed_digits(const engine::Keyboard& keys) {
    using engine::Key;
    // A key's place in each array is its digit, and `tune` picks the setting by that index, so
    // both arrays must stay in order from 0 to 9.
    constexpr std::array<Key, 10> row{Key::digit0, Key::digit1, Key::digit2, Key::digit3,
                                      Key::digit4, Key::digit5, Key::digit6, Key::digit7,
                                      Key::digit8, Key::digit9};
    constexpr std::array<Key, 10> pad{Key::numpad0, Key::numpad1, Key::numpad2, Key::numpad3,
                                      Key::numpad4, Key::numpad5, Key::numpad6, Key::numpad7,
                                      Key::numpad8, Key::numpad9};
    Digits out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = keys.pressed(row[i]) || keys.pressed(pad[i]);
    }
    return out;
}

// Odd digits step a setting down and the even digit after them steps it up. Nothing is saved here;
// the caller does that when the result is true.
bool tune(settings::GameSettings& s, const Digits& pressed) {
    const std::array<std::uint16_t, 4> before{s.shake, s.fov_wide, s.blur, s.shake_hz};
    using speed_feel::step_u16;
    using speed_feel::step_u16_min;
    if (pressed[1])
        s.shake = step_u16(s.shake, 5, 200, -1);
    if (pressed[2])
        s.shake = step_u16(s.shake, 5, 200, 1);
    if (pressed[3])
        s.fov_wide = step_u16(s.fov_wide, 5, 250, -1);
    if (pressed[4])
        s.fov_wide = step_u16(s.fov_wide, 5, 250, 1);
    if (pressed[5])
        s.blur = step_u16(s.blur, 2, 100, -1);
    if (pressed[6])
        s.blur = step_u16(s.blur, 2, 100, 1);
    if (pressed[7])
        s.shake_hz = step_u16_min(s.shake_hz, 10, 10, 240, -1);
    if (pressed[8])
        s.shake_hz = step_u16_min(s.shake_hz, 10, 10, 240, 1);
    // Comes after the steps, so 0 pressed together with other digits still ends at exactly these
    // four values.
    if (pressed[0]) {
        s.shake = 30;
        s.fov_wide = 250;
        s.blur = 10;
        s.shake_hz = 190;
    }
    // Compares values, not key presses: pressing 0 when the settings are already 30, 250, 10 and
    // 190 returns false.
    return before != std::array<std::uint16_t, 4>{s.shake, s.fov_wide, s.blur, s.shake_hz};
}

// The result has length 1. Yaw 0 looks along +z and a quarter turn along +x; the starting yaw 0
// and pitch -0.25 give about (0, -0.25, 0.97).
glm::vec3 fly_forward(float yaw, float pitch) {
    return {std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
}

// Turns at one radian per second. The angles change first, so this frame's movement already
// follows the new direction. Yaw may grow without bound because only its sine and cosine are used.
void fly(DebugView& view, const FlyKeys& keys, float dt) {
    if (keys.yaw_left)
        view.fly_yaw += dt;
    if (keys.yaw_right)
        view.fly_yaw -= dt;
    if (keys.pitch_up)
        view.fly_pitch = std::min(view.fly_pitch + dt, pitch_limit);
    if (keys.pitch_down)
        view.fly_pitch = std::max(view.fly_pitch - dt, -pitch_limit);
    const glm::vec3 f = fly_forward(view.fly_yaw, view.fly_pitch);
    // Opposite keys cancel out. Forward and back follow the pitch, while up and down move along
    // the world's y axis whatever the view. Flying forward alone for 0.5 s covers 9 m.
    const glm::vec3 move =
        (keys.forward ? f : glm::vec3(0.0f)) - (keys.back ? f : glm::vec3(0.0f)) +
        glm::vec3(0.0f, (keys.up ? 1.0f : 0.0f) - (keys.down ? 1.0f : 0.0f), 0.0f);
    view.fly_pos += move * fly_speed * dt;
}

// ---- systems ----

void toggle_debug(engine::World& world) {
    const auto* keys = world.try_resource<engine::Keyboard>();
    if (keys == nullptr) {
        return;
    }
    const bool f2 = keys->pressed(engine::Key::f2);
    const bool f3 = keys->pressed(engine::Key::f3);
    const bool f4 = keys->pressed(engine::Key::f4);
    if (!f2 && !f3 && !f4) {
        return;
    }
    auto& view = world.resource_mut<DebugView>();
    // The exclusive or flips a switch only when its key went down, so several keys in one frame
    // each act on their own switch.
    view.slow_motion ^= f2;
    view.overlay ^= f3;
    if (f4) {
        view.free_camera = !view.free_camera;
        // Makes the next flight start where the camera stands then, not where the last one ended.
        // Yaw and pitch are kept from the last flight.
        view.fly_synced = false;
    }
}

void tune_speed_feel(engine::World& world) {
    const auto* keys = world.try_resource<engine::Keyboard>();
    const auto* view = world.try_resource<DebugView>();
    if (keys == nullptr || view == nullptr || !view->overlay) {
        return;
    }
    const std::uint8_t screen = sim_driver::menu_screen(world);
    // On any other screen the digits do nothing here, even with the overlay on.
    if (screen != 4 && screen != 5) {
        return;
    }
    const Digits pressed = pressed_digits(*keys);
    if (std::none_of(pressed.begin(), pressed.end(), [](bool b) { return b; })) {
        return;
    }
    // The keys act on a copy, which is written back and saved only if a value really changed.
    settings::GameSettings tuned = world.resource<settings::GameSettings>();
    if (tune(tuned, pressed)) {
        world.resource_mut<settings::GameSettings>() = tuned;
        settings::save_settings(tuned);
    }
}

void fly_camera(engine::World& world) {
    auto* view = world.try_resource_mut<DebugView>();
    if (view == nullptr || !view->free_camera) {
        return;
    }
    const std::optional<engine::Entity> cam = chase_entity(world);
    engine::Transform* tf = cam ? world.get<engine::Transform>(*cam) : nullptr;
    if (tf == nullptr) {
        return;
    }
    // Must come before `fly`, which moves `fly_pos` from wherever it is. Only the position is
    // taken over; the direction comes from the stored angles.
    if (!view->fly_synced) {
        view->fly_pos = tf->translation;
        view->fly_synced = true;
    }
    const auto* keys = world.try_resource<engine::Keyboard>();
    const auto* time = world.try_resource<engine::Time>();
    if (keys != nullptr && time != nullptr) {
        using engine::Key;
        // The keys fill `FlyKeys` by position, so their order must match the order of its fields.
        fly(*view,
            {keys->held(Key::j), keys->held(Key::l), keys->held(Key::i), keys->held(Key::k),
             keys->held(Key::f), keys->held(Key::v), keys->held(Key::u), keys->held(Key::o)},
            time->delta);
    }
    // Written even when there is no keyboard or clock, so the camera holds its flown pose instead
    // of following other writers.
    tf->translation = view->fly_pos;
    const glm::vec3 f = fly_forward(view->fly_yaw, view->fly_pitch);
    // Only the rotation part of the matrix is used, since the translation was set above.
    tf->rotation = glm::quat_cast(
        glm::mat3(engine::camera::look_at(view->fly_pos, view->fly_pos + f, {0.0f, 1.0f, 0.0f})));
}

void draw_nav_goals(engine::World& world) {
    const auto* view = world.try_resource<DebugView>();
    auto* lines = world.try_resource_mut<engine::DebugLines>();
    if (view == nullptr || lines == nullptr || !view->overlay) {
        return;
    }
    const sim::Sim& sim = world.resource<sim_driver::ClientSim>().sim;
    const auto at = [](sim::Vec3 v, float lift) { return glm::vec3(v.x, v.y + lift, v.z); };
    for (const sim::Bike& b : sim.bikes) {
        const sim::Vec3 aim = b.bot.aim;
        // An aim of exactly zero counts as no aim, so it draws nothing, as do dead bikes and bots
        // without a target.
        if (!b.books.alive || b.bot.target == -1 ||
            (aim.x == 0.0f && aim.y == 0.0f && aim.z == 0.0f)) {
            continue;
        }
        lines->lines.push_back(
            {at(b.motion.pos, 1.2f), at(aim, 1.2f), glm::vec4(1.0f, 0.55f, 0.12f, 1.0f)});
        // The id is widened to a signed 64-bit value so that it compares correctly with the signed
        // target. If the target is no longer in the list, only the line to the aim point is drawn.
        const auto hunted = std::find_if(
            sim.bikes.begin(), sim.bikes.end(),
            [&](const sim::Bike& o) { return static_cast<std::int64_t>(o.id) == b.bot.target; });
        if (hunted != sim.bikes.end()) {
            lines->lines.push_back(
                {at(aim, 1.2f), at(hunted->motion.pos, 1.6f), glm::vec4(1.0f, 0.25f, 0.22f, 1.0f)});
        }
    }
}

void update_debug_text(engine::World& world) {
    std::optional<engine::Entity> text;
    int count = 0;
    for (auto [e, marker, content] : world.query<const DebugText, const engine::TextContent>()) {
        text = e;
        ++count;
    }
    if (count != 1) {
        return;
    }
    const auto* view = world.try_resource<DebugView>();
    // Stays empty while the overlay is off, so the comparison below also clears the old text.
    std::string body;
    if (view != nullptr && view->overlay) {
        // Without a single chase camera the overlay still appears, with both values at 0.
        float feel = 0.0f;
        float speed = 0.0f;
        if (const std::optional<engine::Entity> cam = chase_entity(world)) {
            const auto* chase = world.get<camera::ChaseCam>(*cam);
            feel = chase->feel;
            speed = chase->last_speed;
        }
        const auto* diagnostics = world.try_resource<engine::Diagnostics>();
        // A missing store is replaced by an empty one, which shows as "--" values and the waiting
        // line.
        body = overlay_text(diagnostics != nullptr ? *diagnostics : engine::Diagnostics{},
                            world.resource<settings::GameSettings>(), feel, speed,
                            world.resource<sim_driver::ClientSim>().sim, *view);
    }
    auto* content = world.get<engine::TextContent>(*text);
    if (content->joined() != body) {
        // Read before the spans are replaced, so a colour set on the first span survives. The
        // fallback is the colour used at spawning.
        const engine::Srgba colour = content->spans.empty()
                                         ? engine::Srgba{0.7f, 0.95f, 0.85f, 1.0f}
                                         : content->spans.front().colour;
        content->spans = {engine::TextSpan{std::move(body), colour}};
    }
}

// Call it once: with a second `DebugText` entity, `update_debug_text` would find two and change
// neither.
void spawn_debug_text(engine::World& world) {
    engine::UiStyle style;
    style.position = engine::Position::Absolute;
    style.left = engine::Length::px(18.0f);
    style.bottom = engine::Length::px(16.0f);
    // The engine's default face, a monospace one at its regular weight, keeps the bike lines'
    // columns aligned.
    const engine::TextContent text =
        engine::TextContent::plain("", 18.0f, engine::Srgba{0.7f, 0.95f, 0.85f, 1.0f});
    world.spawn_with(style, text, DebugText{});
}

}  // namespace client::debug_view
