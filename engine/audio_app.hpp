#pragma once
// The audio output's place in the app: player entities, the listener on the camera, and the
// system that keeps the mixer in step with them.
//
// An entity with an `AudioPlayer` starts playing in the frame after it appears. A spatial
// player is heard from its entity's world position (its `GlobalTransform`) and follows it; the
// listener is the one entity marked `AudioListener`. When a clip ends, the player's entity is
// despawned or its `AudioPlayer` removed, as the player asks; despawning a playing entity (or
// removing its `AudioPlayer`) stops its sound.

#include <memory>
#include <vector>

#include "engine/audio.hpp"
#include "engine/world.hpp"

namespace engine {

class App;

// Makes the running decoder of an endless source each time a player starts it, so one asset
// (say, a shared loop buffer and its controls) can feed a player without handing it over.
class AudioStreamSource {
  public:
    virtual ~AudioStreamSource() = default;
    [[nodiscard]] virtual std::unique_ptr<AudioStream> decoder() const = 0;
};

enum class WhenDone : std::uint8_t {
    despawn,        // the entity goes when its clip ends
    remove_player,  // only the `AudioPlayer` component goes
};

struct AudioPlayer {
    // One of the two: a clip plays once, a stream never ends.
    std::shared_ptr<const AudioClip> clip = nullptr;
    std::shared_ptr<const AudioStreamSource> stream = nullptr;
    float volume = 1.0f;  // linear; changes take effect while playing
    float speed = 1.0f;
    bool spatial = false;
    WhenDone when_done = WhenDone::despawn;
};

// Marks the entity whose world transform carries the ears (the 3-D camera).
struct AudioListener {};

// The output every player plays through.
struct AudioDevice {
    AudioOutput output;
};

namespace audio_app {

inline constexpr const char* sync_audio_name = "audio::sync_audio";

// Opens the default device (silent when there is none) and registers `sync_audio`.
void install(App& app);
// The same with a given output, such as an offline one in tests.
void install_with(App& app, AudioOutput output);

// Post-update, after transform propagation: listener, new players, moved or re-levelled
// players, ended and orphaned voices.
void sync_audio(World& world);

}  // namespace audio_app

}  // namespace engine
