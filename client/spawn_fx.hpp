#pragma once
// The spawn effect: every bike that comes into play builds itself from light over five seconds
// (a wireframe of its feature edges drawn and erased upward in two waves, the solid model
// revealed upward behind a dithered front, then the glow strips flickering on), and in the last
// five seconds before an automatic next round the same timeline plays backwards.
//
// The timeline and the spawn watcher are pure functions below; the systems apply them to the
// bike roots. The effect only changes what is drawn, never the simulation.

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "client/color.hpp"
#include "engine/assets.hpp"
#include "engine/world.hpp"

namespace engine {
class App;
}  // namespace engine

namespace client::spawn_fx {

inline constexpr float duration = 5.0f;              // seconds of a forward effect
inline constexpr float max_step = 0.1f;              // a longer frame advances the clock this much
inline constexpr std::uint64_t restart_ticks = 600;  // round over to the automatic next round
inline constexpr std::uint64_t reverse_ticks = 300;  // the reverse window before it
inline constexpr std::string_view sweep_shader_path = "embedded://zarvo/spawn_sweep.wesl";
inline constexpr std::string_view lines_shader_path = "embedded://zarvo/spawn_lines.wesl";

// The part of the bike whose material the effect swapped, and what to put back.
struct SwappedPart {
    engine::Handle<engine::StandardMaterial> standard;
    engine::Handle<engine::ExtendedMaterial> sweep;
    engine::Entity entity;
    bool glow = false;  // a glow strip: dark until it switches on
};

// One wireframe entity of the effect; `early` for the long edges, which lead.
struct SpawnLine {
    engine::Handle<engine::ShaderMaterial> material;
    engine::Entity entity;
    bool early = false;
};

// On the entity whose model plays the effect (a bike root, or the credits bike).
struct SpawnFx {
    float t = 0.0f;  // effect clock, seconds
    bool reverse = false;
    bool started = false;             // materials swapped and wireframe spawned
    std::optional<color::Rgb> color;  // none: the rider colour of the slot
    std::vector<SwappedPart> swapped;
    std::vector<SpawnLine> lines;

    struct Handles {
        engine::Handle<engine::StandardMaterial> standard;
        engine::Handle<engine::ExtendedMaterial> sweep;
    };
    // The handles of `part`'s swap while the effect holds it, else none.
    [[nodiscard]] std::optional<Handles> swapped_part(engine::Entity part) const;
};

// Glow gain (0..1) per bike id, present from the frame its effect starts until it finishes.
struct SpawnGlow {
    std::map<std::uint32_t, float> gain;

    // The gain of `id`, 1 when it has no entry.
    [[nodiscard]] float of(std::uint32_t id) const;
};

// The time every effect is held at, from the environment at start; none plays normally.
struct SpawnFreeze {
    std::optional<float> seconds;
};

// A whole-string decimal float: no leading or trailing characters, no hex, no inf or NaN
// spelled out; anything else is none.
[[nodiscard]] std::optional<float> parse_freeze(std::string_view text);

// True when ZV_SPAWN_CLOSEUP exists (any value); read on the first call, then kept.
[[nodiscard]] bool closeup();

// ---- the spawn watcher ----

// What the watcher remembers between frames.
struct SpawnWatch {
    std::vector<std::uint8_t> alive;  // per simulated bike, in the simulation's order
    std::uint64_t tick = 0;
    std::uint32_t round = 0;
    bool counting_down = false;
};

// This frame's match as the watcher sees it.
struct Seen {
    std::size_t bike_count = 0;
    std::uint64_t tick = 0;
    std::uint64_t go_tick = 0;
    std::optional<std::uint64_t> round_over_at;
    std::uint32_t round = 0;
};

// Updates the watch for the frame (resetting `alive` on a new round, a change of bike count, a
// backward tick or the start of a countdown) and returns the start clock: where a bike seen now
// joins the effect.
float observe(SpawnWatch& watch, const Seen& seen);

// The effect clock of one root, or none when it has no effect.
struct Clock {
    float t = 0.0f;
    bool reverse = false;
    bool started = false;
    bool swapped = false;  // the effect has swapped materials
};

// The root's effect after this frame's look at its bike: `fresh` (alive now, not last frame),
// `alive`, the start clock `start` and the match's ticks.
[[nodiscard]] std::optional<Clock> watch_root(std::optional<Clock> current, bool fresh, bool alive,
                                              float start, const Seen& seen);

// ---- the timeline ----

// The time shown: the frozen time when set, else the clock; played backwards when `reverse`.
[[nodiscard]] float effective_time(float t, std::optional<float> freeze, bool reverse);
// The height of the solid model's reveal front, metres up the bike.
[[nodiscard]] float sweep_high(float e);
// The glow strips' and bike light's gain: two flashes after 4.5 s, then a ramp to 1 at 5 s.
[[nodiscard]] float glow_gain(float e);
// The draw (high) and erase (low) heights of a wireframe set.
struct LineHeights {
    float high = 0.0f;
    float low = 0.0f;
};
[[nodiscard]] LineHeights line_heights(float e, bool early);

// The sweep material's uniform block (48 bytes) and the line material's (64 bytes).
struct SweepParams {
    float origin[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float up[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    float high = -1.0f;
    float low = -10.0f;
    float gain = 1.0f;
    float band = 0.04f;
};
static_assert(sizeof(SweepParams) == 48);
struct LineParams {
    float color[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    SweepParams sweep;
};
static_assert(sizeof(LineParams) == 64);

// ---- the systems ----

inline constexpr const char* warm_edge_cache_name = "spawn_fx::warm_edge_cache";
inline constexpr const char* start_spawn_fx_name = "spawn_fx::start_spawn_fx";
inline constexpr const char* run_spawn_fx_name = "spawn_fx::run_spawn_fx";

// Notices spawns and the reverse window; inserts and resets `SpawnFx` on the bike roots.
void start_spawn_fx(engine::World& world);
// Advances every effect, feeds `SpawnGlow`, and removes finished effects.
void run_spawn_fx(engine::World& world);

// Reads ZV_SPAWN_FREEZE, inserts `SpawnFreeze`, the edge cache and `SpawnGlow`, and adds the
// three systems after the bikes' material instancing.
void install(engine::App& app);

}  // namespace client::spawn_fx
