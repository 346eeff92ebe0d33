/*
 * Gives the bikes' engines a fixed set of looping voices whose pitch and loudness follow the
 * match. Each frame the drawn bike positions and the listener yield smoothed velocities, from
 * which one slot is filled for the followed bike and the rest for the nearest others. The slots'
 * rates and gains are written to control objects shared with the audio streams, where the decoders
 * ease towards them sample by sample. The voices are spawned once and fall silent by gain alone,
 * so an unused one keeps running and can be taken up again at any frame.
 */
#include "client/sound_engine.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <glm/geometric.hpp>

#include "client/net.hpp"
#include "client/round.hpp"
#include "client/settings.hpp"
#include "client/sim_driver.hpp"
#include "engine/hierarchy.hpp"
#include "engine/render_app.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"
#include "sfx/sfx.hpp"

namespace client::sound {

namespace {

constexpr float max_velocity = 80.0f;
constexpr float velocity_smoothing = 12.0f;
constexpr float followed_gain = 0.55f;
constexpr float placed_gain = 0.7f;
constexpr float placed_reference = 24.0f;
constexpr std::size_t placed_voices = engine_voice_count - 1;

sfx::Vec3 to_sfx(const glm::vec3& v) {
    return {v.x, v.y, v.z};
}

}  // namespace

// Rate and gain start at the control's present values, so a new decoder does not glide in from
// some default. The initialisers read `control_`, not the moved-from parameter, so that member has
// to be declared ahead of `rate_` and `gain_`. The control must not be null.
EngineDecoder::EngineDecoder(LoopSamples samples, std::shared_ptr<const EngineControl> control)
    : samples_(std::move(samples)),
      control_(std::move(control)),
      rate_(control_->rate()),
      gain_(control_->gain()) {}

float EngineDecoder::next_sample() {
    // Easing on each sample turns the once-per-frame jumps of the control into slopes, which
    // avoids clicks. It runs even for an empty loop.
    rate_ += engine_easing * (control_->rate() - rate_);
    gain_ += engine_easing * (control_->gain() - gain_);
    const std::vector<float>& loop = *samples_;
    const std::size_t length = loop.size();
    if (length == 0) {
        return 0.0f;
    }
    const float whole = std::trunc(position_);
    const std::size_t i = static_cast<std::size_t>(whole) % length;
    const float f = position_ - whole;
    // Linear blend of two neighbouring samples: position 2.25 gives 0.75 of sample 2 and 0.25 of
    // sample 3. The modulo pairs the last sample with the first, so the loop closes without a gap.
    const float value = (1.0f - f) * loop[i] + f * loop[(i + 1) % length];
    // Wrapping at each step keeps the position small, since a float that grew without end would
    // lose the fraction the blend needs.
    position_ = std::fmod(position_ + std::clamp(rate_, min_engine_rate, max_engine_rate),
                          static_cast<float>(length));
    return gain_ * value;
}

void EngineDecoder::skip(std::uint64_t nanoseconds) {
    // 10 ms make 441 steps; a partial sample is dropped. The product needs 128 bits because 64
    // would overflow after about 4.8 days of nanoseconds.
    const auto steps = static_cast<std::uint64_t>(
        (static_cast<unsigned __int128>(nanoseconds) * 44100u) / 1'000'000'000u);
    // Steps through every sample instead of jumping, because rate and gain ease along the way and
    // decide where the position ends up. The cost grows with the time skipped.
    for (std::uint64_t n = 0; n < steps; ++n) {
        (void)next_sample();
    }
}

std::unique_ptr<engine::AudioStream> EngineStream::decoder() const {
    return std::make_unique<EngineDecoder>(samples_, control_);
}

// Scales an excessive speed down to the limit but keeps its direction: a bike placed 6 m away
// within 1/60 s would give 360 m/s and comes out as 80. `dt` must be above zero.
glm::vec3 raw_velocity(const glm::vec3& now, const glm::vec3& before, float dt) {
    glm::vec3 v = (now - before) / dt;
    const float length = glm::length(v);
    if (length > max_velocity) {
        v *= max_velocity / length;
    }
    return v;
}

void EngineMotion::update(const std::vector<glm::vec3>& positions, const glm::vec3& listener,
                          float dt) {
    // Positions are matched by index, so a changed bike count makes the old list useless and all
    // raw velocities stay zero for that frame.
    const bool same = previous.size() == positions.size();
    std::vector<glm::vec3> raw(positions.size(), glm::vec3(0.0f));
    glm::vec3 raw_listener(0.0f);
    if (same) {
        for (std::size_t i = 0; i < positions.size(); ++i) {
            raw[i] = raw_velocity(positions[i], previous[i], dt);
        }
        raw_listener = raw_velocity(listener, previous_listener, dt);
    }
    previous = positions;
    previous_listener = listener;
    // The exponential makes smoothing independent of frame rate: a step of 1/60 s closes about 18%
    // of the gap, and two steps of 1/120 s close the same share.
    const float s = 1.0f - std::exp(-velocity_smoothing * dt);
    if (smoothed.size() != raw.size()) {
        smoothed = raw;
    }
    for (std::size_t i = 0; i < raw.size(); ++i) {
        smoothed[i] += (raw[i] - smoothed[i]) * s;
    }
    smoothed_listener += (raw_listener - smoothed_listener) * s;
}

// Slot 0 is for the followed bike, without Doppler or distance; the later slots take the other
// living bikes, nearest first. Slots without a bike stay empty. A dead followed bike leaves slot 0
// empty and is not placed elsewhere either.
EngineTargets engine_targets(const std::vector<EngineBike>& bikes,
                             std::optional<std::size_t> followed, const glm::vec3& listener,
                             const glm::vec3& listener_velocity) {
    EngineTargets slots{};
    if (followed && *followed < bikes.size() && bikes[*followed].alive) {
        const sfx::EngineVoice voice = sfx::engine_voice(bikes[*followed].speed);
        slots[0] = EngineSlot{*followed, voice.rate, voice.gain * followed_gain};
    }
    std::vector<std::size_t> others;
    for (std::size_t i = 0; i < bikes.size(); ++i) {
        // An empty `followed` differs from every index, so with nobody followed all living bikes
        // compete for the placed slots.
        if (bikes[i].alive && followed != i) {
            others.push_back(i);
        }
    }
    const auto distance2 = [&](std::size_t i) {
        const glm::vec3 d = bikes[i].position - listener;
        return glm::dot(d, d);
    };
    // Squared distances are enough for ordering, and the stable sort leaves equally distant bikes
    // in index order, so ties do not swap voices between frames.
    std::stable_sort(others.begin(), others.end(),
                     [&](std::size_t a, std::size_t b) { return distance2(a) < distance2(b); });
    for (std::size_t k = 0; k < std::min(others.size(), placed_voices); ++k) {
        const EngineBike& bike = bikes[others[k]];
        const glm::vec3 p = bike.position - listener;
        const glm::vec3 v = bike.velocity - listener_velocity;
        const sfx::EngineVoice voice = sfx::engine_voice(bike.speed);
        slots[k + 1] = EngineSlot{
            others[k], voice.rate * sfx::doppler_factor(to_sfx(p), to_sfx(v)),
            voice.gain * sfx::distance_gain(glm::length(p), placed_reference) * placed_gain};
    }
    return slots;
}

glm::vec3 listener_position(engine::World& world) {
    auto camera = world.query<const engine::Camera3d, const engine::GlobalTransform>().single();
    return camera ? std::get<2>(*camera).translation() : glm::vec3(0.0f);
}

void drive_engines(engine::World& world) {
    const auto* cs = world.try_resource<sim_driver::ClientSim>();
    if (!cs) {
        return;
    }
    const auto* time = world.try_resource<engine::Time>();
    // The floor keeps the velocity division finite when the clock is missing or the frame took no
    // time.
    const float dt = std::max(time ? time->delta : 0.0f, 0.001f);
    const sim::Sim& sim = cs->sim;

    std::vector<glm::vec3> positions(sim.bikes.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const sim::Vec3 p = cs->render_bike(i).pos;
        positions[i] = {p.x, p.y, p.z};
    }
    const glm::vec3 listener = listener_position(world);
    EngineMotion& motion = world.insert_resource_if_absent(EngineMotion{});
    // Updated outside the game screen as well, so the stored positions are never stale when the
    // engines become audible again.
    motion.update(positions, listener, dt);

    EngineTargets slots{};
    if (sim_driver::menu_screen(world) == sim_driver::screen_in_game && !sim.bikes.empty()) {
        const auto* watch = world.try_resource<round::Watch>();
        const auto* play = world.try_resource<NetPlay>();
        const round::Watch rider = watch ? *watch : round::Watch{};
        const std::uint64_t w = round::follow_index(sim, rider.watched, rider.own, rider.observing,
                                                    rider.spectate_from, play ? play->teams : 0);
        std::vector<EngineBike> bikes(sim.bikes.size());
        for (std::size_t i = 0; i < bikes.size(); ++i) {
            bikes[i] = {positions[i], motion.smoothed[i], sim.bikes[i].motion.speed,
                        sim.bikes[i].books.alive};
        }
        // An index past the bikes means nobody is followed, and slot 0 then stays silent.
        const std::optional<std::size_t> followed =
            w < bikes.size() ? std::optional<std::size_t>(w) : std::nullopt;
        slots = engine_targets(bikes, followed, listener, motion.smoothed_listener);
    }

    const auto* settings = world.try_resource<settings::GameSettings>();
    const float master = settings ? settings->master_gain() : 1.0f;
    for (auto [e, voice, transform] : world.query<const EngineVoice, engine::Transform>()) {
        (void)e;
        const std::optional<EngineSlot> slot =
            voice.index < slots.size() ? slots[voice.index] : std::nullopt;
        if (!slot) {
            // Only the target gain drops to zero; the decoder eases down to it, so the voice fades
            // instead of being cut.
            voice.control->set(1.0f, 0.0f);
            continue;
        }
        voice.control->set(std::clamp(slot->rate, min_engine_rate, max_engine_rate),
                           slot->gain * master);
        // Voice 0 is not spatial and needs no position. The others move to whichever bike holds
        // their slot this frame, which can change as the distances do.
        if (voice.index != 0) {
            transform.translation = positions[slot->bike];
        }
    }
}

void spawn_engine_voices(engine::World& world, const LoopSamples& samples) {
    for (std::size_t index = 0; index < engine_voice_count; ++index) {
        // One control is shared by the component, through which `drive_engines` writes, and the
        // stream, whose decoders read it. Each voice needs its own, while the loop samples are
        // common to all.
        auto control = std::make_shared<EngineControl>();
        const engine::Entity e = world.spawn();
        world.insert(e, EngineVoice{index, control});
        world.insert(e, engine::Transform{});
        world.insert(e, engine::GlobalTransform{});
        world.insert(e, engine::AudioPlayer{
                            .clip = nullptr,
                            .stream = std::make_shared<EngineStream>(samples, control),
                            .volume = 1.0f,
                            .speed = 1.0f,
                            .spatial = index != 0,
                            .when_done = engine::WhenDone::remove_player,
                        });
    }
}

}  // namespace client::sound
