#pragma once
// The game's sound: the bank of clips made once at start-up, the playback of due sound events
// as one-shot players, and the module's install (the engine voices' and the watcher's systems).
//
// The bank is synthesised off the main thread, so the first frame does not wait for it; until
// it is ready, events that come due are dropped (never postponed) and the engines are not yet
// heard. Without an audio device, or after the device is lost, the engine's output runs silent
// and everything here goes on as usual.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <glm/vec3.hpp>

#include "client/sound_engine.hpp"
#include "client/sound_events.hpp"
#include "engine/audio.hpp"

namespace engine {
class App;
class World;
}  // namespace engine

namespace client::sound {

// The bank's slots, in the order they are made.
namespace slot {
inline constexpr std::size_t firework = 0;
inline constexpr std::size_t bounce_light_a = 1;  // light, medium and heavy: A then B
inline constexpr std::size_t crash = 7;
inline constexpr std::size_t landing_light = 8;
inline constexpr std::size_t landing_heavy = 9;
inline constexpr std::size_t countdown_tick = 10;
inline constexpr std::size_t go = 11;
inline constexpr std::size_t menu_ping = 12;
inline constexpr std::size_t count = 13;
}  // namespace slot

using Clip = std::shared_ptr<const engine::AudioClip>;

// The clips (a resource, present once the bank is built).
struct SfxBank {
    std::array<Clip, slot::count> clips;
};

// What the start-up's background build gives: the clips and the shared engine loop.
struct BuiltBank {
    SfxBank bank;
    LoopSamples engine_loop;
};
// Synthesises every clip and decodes the embedded crash recording. Pure and slow (several
// seconds of audio): run it off the main thread.
[[nodiscard]] BuiltBank build_bank();

// The crash recording embedded in the program: a 16-bit stereo WAV file at 24,000 Hz.
[[nodiscard]] std::span<const std::uint8_t> crash_wav();

// How one event plays, or nothing when it is too quiet to play.
struct Playback {
    std::size_t clip = 0;  // bank slot
    float volume = 1.0f;   // linear, master included
    float speed = 1.0f;
    std::optional<glm::vec3> position;  // spatial when present
};
// Too quiet to be worth a player.
inline constexpr float min_volume = 0.01f;

// The playback of event `sfx` as the n-th one played (`n` counts every event, played or not),
// with the listener at `listener` and the master volume `master` (0..1).
[[nodiscard]] std::optional<Playback> playback(const Sfx& sfx, std::uint32_t n,
                                               const glm::vec3& listener, float master);

inline constexpr const char* setup_sound_name = "sound::setup_sound";
inline constexpr const char* adopt_bank_name = "sound::adopt_bank";
inline constexpr const char* play_sounds_name = "sound::play_sounds";

// Start-up: starts building the bank on a thread of its own.
void setup_sound(engine::World& world);
// Per frame, first in the chain: once the build is done, inserts `SfxBank` and spawns the five
// engine voices. Waits for nothing.
void adopt_bank(engine::World& world);
// Per frame: plays the due events.
void play_sounds(engine::World& world);

// Registers the module: the queue and the watcher's memory (when absent), `setup_sound` at
// start-up and the per-frame chain adopt_bank → detect_sim_sounds → drive_engines →
// play_sounds.
void install(engine::App& app);

}  // namespace client::sound
