#pragma once
// Sound events. The simulation raises none, so the watcher finds them by comparing the match's
// bikes with what it saw in the previous frame; the events wait in a queue until the playback
// takes them. The menu (a navigation ping) and the win celebration (a firework pop) push into
// the same queue.
//
// `detect` is a plain function over plain values; `detect_sim_sounds` only reads the engine's
// resources and calls it.

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/match.hpp"

namespace engine {
class World;
}

namespace client::sound {

namespace kind {
inline constexpr std::uint8_t menu_ping = 0;
inline constexpr std::uint8_t countdown_tick = 1;
inline constexpr std::uint8_t go = 2;
inline constexpr std::uint8_t bounce = 3;
inline constexpr std::uint8_t crash = 4;
inline constexpr std::uint8_t own_crash = 5;
inline constexpr std::uint8_t landing = 6;
inline constexpr std::uint8_t firework = 7;
}  // namespace kind

// One sound event. Pings and the countdown carry nothing; the others happen somewhere; bounces
// and landings have a strength; landings say whether the rider's own bike landed.
struct Sfx {
    std::uint8_t kind = kind::menu_ping;
    bool own = false;
    sim::Vec3 position{};
    float strength = 0.0f;

    friend bool operator==(const Sfx&, const Sfx&) = default;
};

// A firework pop waits this long after its burst is seen.
inline constexpr float firework_delay = 0.5f;

// The events waiting to be played (a resource), in push order.
struct SfxQueue {
    struct Entry {
        float delay = 0.0f;
        Sfx sfx;
    };
    std::vector<Entry> entries;

    void push(const Sfx& sfx);
    // Counts every entry's delay down by `dt` and takes out those whose time has come, in order.
    [[nodiscard]] std::vector<Sfx> due(float dt);
};

// The watcher's memory of the previous frame (a resource).
struct SimWatch {
    bool in_countdown = false;
    std::uint64_t countdown_number = 0;
    std::vector<bool> alive;
    std::vector<std::uint32_t> bounces;
    std::vector<bool> airborne;
    std::vector<float> impact_speed;  // downward m/s in the last airborne frame
    std::vector<std::uint64_t> last_landing_tick;
    std::uint64_t seen_tick = 0;
    std::uint32_t seen_round = 0;
};

// A landing sounds only from this downward speed (m/s) and this long after the bike's last one.
inline constexpr float landing_min_speed = 4.0f;
inline constexpr float landing_full_speed = 18.0f;
inline constexpr float landing_gap_seconds = 0.35f;

// What one frame of the watcher reads.
struct Seen {
    const sim::Sim* sim = nullptr;
    std::uint32_t round = 0;         // the network round
    bool in_game = false;            // the menu shows the game screen
    std::optional<std::size_t> own;  // the local rider's own slot; none for an observer
};

// One frame of the watcher: pushes what changed since the last frame. A new round, an earlier
// tick (a restarted match) or another bike count re-baselines the memory on any screen, so the
// change itself sounds of nothing. Off the game screen nothing is detected and the memory is
// kept; the screen's return to the game then re-baselines it (below), so what happened behind
// the menu does not all sound at once.
void detect(SimWatch& watch, SfxQueue& queue, const Seen& seen);

// Takes the memory from the bikes as they are now: nothing pending is reported.
void rebaseline(SimWatch& watch, const sim::Sim& sim);

// The system: reads ClientSim, NetPlay, the menu screen and Watch; writes SimWatch and
// SfxQueue. Remembers the screen of the last frame (a resource of its own) to re-baseline when
// the game screen comes back.
inline constexpr const char* detect_sim_sounds_name = "sound::detect_sim_sounds";
void detect_sim_sounds(engine::World& world);

// The menu's entry point: a navigation ping, at most one per frame (the menu calls it in a
// frame in which a navigation key is pressed on a menu screen).
void push_menu_ping(engine::World& world);

}  // namespace client::sound
