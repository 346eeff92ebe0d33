#pragma once
// Audio output: our own stereo mixer fed to SDL2's audio callback.
//
// The game plays one-shot clips (in-memory sample buffers, usually decoded from WAV bytes) and
// endless custom sources that are pulled sample by sample on the audio thread. Every player has
// a linear volume and a playback speed; a spatial player also has a world position, from which
// the mixer derives only a left/right pan against the listener. Loudness over distance is the
// caller's business: it folds it into the volume.
//
// Threads: `Mixer` is plain, single-threaded code (the audio thread owns it, and tests drive it
// directly). `AudioOutput` is the main thread's handle: it queues commands that the audio
// callback applies at the start of its next block, and hands back the ids of voices that ended.
// The callback is real-time safe: it never allocates, frees, locks or waits. Commands reach it
// through a fixed-capacity single-producer single-consumer ring; ended voices, with the clips
// and streams they held, come back through another, so that every clip and stream is freed on
// the main thread (in `take_finished`). At most `audio::max_voices` play at once; a player
// started beyond that is dropped at once (reported ended, and counted).
// A machine without an audio device is never an error: the output runs silent.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

namespace engine {

// Decoded sound: interleaved f32 frames in −1..1.
struct AudioClip {
    std::vector<float> samples;
    std::uint32_t sample_rate = 44100;
    std::uint16_t channels = 1;  // 1 or 2

    [[nodiscard]] std::size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// An endless mono source, pulled one sample at a time on the audio thread. Implementations
// must not block or allocate in `next_sample`; anything they share with the main thread should
// be atomic values.
class AudioStream {
  public:
    virtual ~AudioStream() = default;
    [[nodiscard]] virtual float next_sample() = 0;
    [[nodiscard]] virtual std::uint32_t sample_rate() const = 0;
};

// How a new player sounds. Without a position it is plain (not panned).
struct PlayParams {
    float volume = 1.0f;  // linear gain
    float speed = 1.0f;   // playback rate factor: 2 plays an octave up in half the time;
                          // kept within min_speed..max_speed so that every clip ends
    std::optional<glm::vec3> position = std::nullopt;
};

// The ears: where they are and which way is their right (a unit vector).
struct Listener {
    glm::vec3 position{0.0f};
    glm::vec3 right{1.0f, 0.0f, 0.0f};
};

// Names one player. Issued by `AudioOutput`; 0 never names a player.
using VoiceId = std::uint32_t;

namespace audio {

// The rate the mixer produces and asks the device for.
inline constexpr std::uint32_t output_rate = 44100;
inline constexpr float min_speed = 0.01f;
inline constexpr float max_speed = 16.0f;
// Players sounding at once: the game's five engine voices and a burst of one-shots (a dozen
// bikes crashing together) with room to spare. Storage for them is reserved up front.
inline constexpr std::size_t max_voices = 64;
// Commands queued between two blocks (about 12 ms); more are dropped and counted.
inline constexpr std::size_t command_capacity = 1024;

// A player that ended, with what it played, on its way back to be freed off the audio thread.
struct Ended {
    VoiceId id = 0;
    std::shared_ptr<const AudioClip> clip;
    std::unique_ptr<AudioStream> stream;
};

// Decodes a complete RIFF/WAVE file of 16-bit PCM, mono or stereo. Nothing on any other format
// or on a malformed file.
[[nodiscard]] std::optional<AudioClip> decode_wav(std::span<const std::uint8_t> bytes);

// Left and right gains of a spatial source at `position` for `listener`: 1 on the near side,
// falling to `1 - pan_depth` on the far ear when the source is straight to one side. A source
// ahead, behind, above or at the listener plays at 1 on both ears, as loud as a plain player.
inline constexpr float pan_depth = 0.6f;
struct PanGains {
    float left = 1.0f;
    float right = 1.0f;
};
[[nodiscard]] PanGains pan_gains(const Listener& listener, const glm::vec3& position);

}  // namespace audio

// The mixer proper. Not thread-safe: one owner drives it. `mix` neither allocates nor frees:
// ended players wait in a list of reserved room until their owner takes them.
class Mixer {
  public:
    explicit Mixer(std::uint32_t rate = audio::output_rate);
    Mixer(Mixer&&) noexcept;
    Mixer& operator=(Mixer&&) noexcept;
    ~Mixer();

    // Beyond `audio::max_voices` players, or with nothing to play, the player ends at once.
    void play_clip(VoiceId id, std::shared_ptr<const AudioClip> clip, const PlayParams& params);
    void play_stream(VoiceId id, std::unique_ptr<AudioStream> stream, const PlayParams& params);
    // Ignored for ids that are not playing (or that play without a position).
    void set_position(VoiceId id, const glm::vec3& position);
    void set_volume(VoiceId id, float volume);
    void stop(VoiceId id);
    void set_listener(const Listener& listener);

    // Writes out.size() / 2 interleaved stereo frames (left, right), clipped to −1..1.
    void mix(std::span<float> out) noexcept;

    // Ids of clips that played to their end, of stopped players and of dropped ones, since the
    // last call; frees what they played on the calling thread.
    [[nodiscard]] std::vector<VoiceId> take_finished();
    // The same, moved out one at a time by `take(Ended&&)`, which returns false when it has no
    // room; what it does not take stays for the next call. Allocates and frees nothing.
    template <typename Take>
    void hand_back(Take&& take) noexcept;
    // Room to record one more ended player: a play or stop applied without it grows the list.
    [[nodiscard]] bool has_room() const { return ended_.size() < ended_.capacity(); }

    // Ends every player (as `stop` does one).
    void stop_all();

    [[nodiscard]] std::size_t voice_count() const;
    // Players refused because `audio::max_voices` were playing.
    [[nodiscard]] std::uint64_t dropped_voices() const { return dropped_voices_; }

  private:
    struct Voice;
    void add_voice(Voice voice);
    void end_now(VoiceId id, std::shared_ptr<const AudioClip> clip,
                 std::unique_ptr<AudioStream> stream);
    void retire_done() noexcept;

    std::uint32_t rate_;
    Listener listener_;
    std::vector<Voice> voices_;
    std::vector<audio::Ended> ended_;  // reserved room; grows only past `has_room()`
    std::uint64_t dropped_voices_ = 0;
};

template <typename Take>
void Mixer::hand_back(Take&& take) noexcept {
    std::size_t taken = 0;
    while (taken < ended_.size() && take(std::move(ended_[taken]))) {
        ++taken;
    }
    // Moves the rest down over the moved-from entries: nothing is freed or allocated.
    ended_.erase(ended_.begin(), ended_.begin() + static_cast<std::ptrdiff_t>(taken));
    retire_done();
}

namespace audio::detail {
struct Shared;  // the rings and the mixer that the callback renders with
// The platform device feeding from `Shared`; destroying it stops the callback for good.
class Device {
  public:
    virtual ~Device() = default;
    // The device went away (unplugged, its server gone): the callback is no longer called.
    [[nodiscard]] virtual bool lost() const { return false; }
};
// One block of output: apply the queued commands, mix, send back what ended. The device's
// callback; real-time safe.
void render_block(Shared& shared, std::span<float> out) noexcept;
}  // namespace audio::detail

// The main thread's handle on the audio output. Move-only; closing the device stops the
// callback before the mixer goes away.
class AudioOutput {
  public:
    // Opens the default device through SDL (44,100 Hz stereo f32). When there is none, writes
    // one line to the error stream and returns a silent output.
    [[nodiscard]] static AudioOutput open_device();
    // Plays through `device`, whose callback renders with `audio::detail::render_block`. For
    // platform devices, and for tests that stand in for one.
    [[nodiscard]] static AudioOutput on_device(
        std::function<std::unique_ptr<audio::detail::Device>(audio::detail::Shared&)> open);
    // No device and no thread: `render` mixes on demand. For tests and tools.
    [[nodiscard]] static AudioOutput offline();
    // No device: clips count as finished at once and streams are dropped.
    [[nodiscard]] static AudioOutput silent();

    AudioOutput(AudioOutput&& other) noexcept;
    AudioOutput& operator=(AudioOutput&& other) noexcept;
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;
    ~AudioOutput();

    VoiceId play_clip(std::shared_ptr<const AudioClip> clip, const PlayParams& params);
    VoiceId play_stream(std::unique_ptr<AudioStream> stream, const PlayParams& params);
    void set_position(VoiceId id, const glm::vec3& position);
    void set_volume(VoiceId id, float volume);
    void stop(VoiceId id);
    void set_listener(const Listener& listener);

    // Players that ended since the last call (so their owners can go). Frees the clips and
    // streams they played, here on the calling thread. A device found lost here is closed and
    // the output runs silent from then on: everything that played counts as ended.
    [[nodiscard]] std::vector<VoiceId> take_finished();

    // Offline outputs only: applies the queued commands and mixes `frames` stereo frames.
    // Empty on any other kind of output.
    [[nodiscard]] std::vector<float> render(std::size_t frames);
    // Offline outputs only: the same into `out` (out.size() / 2 frames), by the device's own
    // path, so it neither allocates nor frees; may run on one other thread, as the callback
    // does. Leaves `out` untouched on any other kind of output.
    void render_into(std::span<float> out) noexcept;

    [[nodiscard]] bool has_device() const { return device_ != nullptr; }
    [[nodiscard]] bool is_silent() const { return mode_ == Mode::Silent; }
    // Commands the audio thread had no room for (a play among them ends at once).
    [[nodiscard]] std::uint64_t dropped_commands() const { return dropped_commands_; }
    // Players refused because `audio::max_voices` were playing, as of the last block.
    [[nodiscard]] std::uint64_t dropped_voices() const;

  private:
    enum class Mode { Device, Offline, Silent };
    AudioOutput(Mode mode, std::unique_ptr<audio::detail::Shared> shared);
    template <typename Command>
    bool push(Command command);
    void close_lost_device();

    Mode mode_;
    std::unique_ptr<audio::detail::Shared> shared_;
    // After `shared_`, so that it goes first: the callback stops before its state goes.
    std::unique_ptr<audio::detail::Device> device_;
    VoiceId next_id_ = 1;
    std::vector<VoiceId> ended_here_;  // silent outputs' clips and dropped plays
    std::uint64_t dropped_commands_ = 0;
};

}  // namespace engine
