#pragma once
// Engine voices: five endless players of the one-second engine loop. Voice 0 is the bike the
// camera follows, heard without a position; voices 1 to 4 are the four nearest other living
// bikes, placed at them, with Doppler shift and loudness over distance.
//
// Each voice resamples the loop itself on the audio thread (`EngineDecoder`) and glides towards
// the targets the main thread sets once a frame, sample by sample, so target changes never
// click. The targets cross between the threads as two independent atomic 32-bit floats: the
// decoder neither allocates nor locks.

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/audio_app.hpp"

namespace engine {
class World;
}

namespace client::sound {

inline constexpr std::size_t engine_voice_count = 5;
// 1 − exp(−25 / 44100) in single precision: a glide with a time constant of 1/25 s.
inline constexpr float engine_easing = 0.00056672096f;
inline constexpr float min_engine_rate = 0.3f;
inline constexpr float max_engine_rate = 3.0f;

// A voice's targets, written on the main thread and read on the audio thread.
class EngineControl {
  public:
    void set(float rate, float gain) {
        rate_.store(std::bit_cast<std::uint32_t>(rate), std::memory_order_relaxed);
        gain_.store(std::bit_cast<std::uint32_t>(gain), std::memory_order_relaxed);
    }
    [[nodiscard]] float rate() const {
        return std::bit_cast<float>(rate_.load(std::memory_order_relaxed));
    }
    [[nodiscard]] float gain() const {
        return std::bit_cast<float>(gain_.load(std::memory_order_relaxed));
    }

  private:
    std::atomic<std::uint32_t> rate_{std::bit_cast<std::uint32_t>(1.0f)};
    std::atomic<std::uint32_t> gain_{std::bit_cast<std::uint32_t>(0.0f)};
};

using LoopSamples = std::shared_ptr<const std::vector<float>>;

// The running resampler of one voice. Constant work per sample, nothing allocated or locked.
class EngineDecoder final : public engine::AudioStream {
  public:
    // Starts at the control's targets, at the loop's first sample.
    EngineDecoder(LoopSamples samples, std::shared_ptr<const EngineControl> control);

    [[nodiscard]] float next_sample() override;
    [[nodiscard]] std::uint32_t sample_rate() const override { return 44100; }
    // Advances by floor(nanoseconds × 44100 / 10⁹) samples, as that many steps would.
    void skip(std::uint64_t nanoseconds);

    [[nodiscard]] float rate() const { return rate_; }
    [[nodiscard]] float gain() const { return gain_; }
    [[nodiscard]] float position() const { return position_; }

  private:
    LoopSamples samples_;
    std::shared_ptr<const EngineControl> control_;
    float rate_ = 1.0f;
    float gain_ = 0.0f;
    float position_ = 0.0f;
};

// The engine's source asset: the shared loop and one voice's control. Each player start makes a
// fresh decoder from it.
class EngineStream final : public engine::AudioStreamSource {
  public:
    EngineStream(LoopSamples samples, std::shared_ptr<EngineControl> control)
        : samples_(std::move(samples)), control_(std::move(control)) {}
    [[nodiscard]] std::unique_ptr<engine::AudioStream> decoder() const override;

  private:
    LoopSamples samples_;
    std::shared_ptr<EngineControl> control_;
};

// The component of a voice entity.
struct EngineVoice {
    std::size_t index = 0;
    std::shared_ptr<EngineControl> control;
};

// One voice's assignment this frame: the bike it stands for, its rate and its gain.
struct EngineSlot {
    std::size_t bike = 0;
    float rate = 1.0f;
    float gain = 0.0f;
};
using EngineTargets = std::array<std::optional<EngineSlot>, engine_voice_count>;

// What the voice assignment reads of the match each frame.
struct EngineBike {
    glm::vec3 position{0.0f};  // drawn (interpolated)
    glm::vec3 velocity{0.0f};  // smoothed, from the drawn positions
    float speed = 0.0f;        // simulated, this tick
    bool alive = true;
};

// Voice 0 for the followed bike when it lives; voices 1 to 4 for the nearest other living
// bikes (ties in bike order), with Doppler and distance against the listener.
[[nodiscard]] EngineTargets engine_targets(const std::vector<EngineBike>& bikes,
                                           std::optional<std::size_t> followed,
                                           const glm::vec3& listener,
                                           const glm::vec3& listener_velocity);

// The velocity memory of the voice assignment: raw velocities from the drawn positions,
// clamped to 80 m/s, then smoothed with a rate of 12 per second. A changed bike count gives one
// frame of zero velocity.
struct EngineMotion {
    std::vector<glm::vec3> previous;
    glm::vec3 previous_listener{0.0f};
    std::vector<glm::vec3> smoothed;
    glm::vec3 smoothed_listener{0.0f};

    void update(const std::vector<glm::vec3>& positions, const glm::vec3& listener, float dt);
};
[[nodiscard]] glm::vec3 raw_velocity(const glm::vec3& now, const glm::vec3& before, float dt);

// Where the ears are: the 3-D camera's world position, the origin without a camera.
[[nodiscard]] glm::vec3 listener_position(engine::World& world);

inline constexpr const char* drive_engines_name = "sound::drive_engines";
// The per-frame system: sets every voice's control and moves the placed voices to their bikes.
void drive_engines(engine::World& world);

// Spawns the five voice entities on the shared loop.
void spawn_engine_voices(engine::World& world, const LoopSamples& samples);

}  // namespace client::sound
