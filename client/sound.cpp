/*
 * Builds the clip bank on a worker thread, then turns queued sound events into short-lived player
 * entities. The start-up system stores the pending build as a resource, which the first system of
 * the frame chain polls and swaps for the finished bank and the engine voices. From then on each
 * due event goes through a function that touches no world state and picks clip, volume, speed and
 * position, or rejects the event. Events are drawn from the queue even while there is no bank or
 * the volume is zero, so no backlog bursts out later.
 */
#include "client/sound.hpp"

#include <algorithm>
#include <chrono>
#include <future>

#include <glm/geometric.hpp>

#include "client/settings.hpp"
#include "engine/app.hpp"
#include "engine/audio_app.hpp"
#include "engine/hierarchy.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"
#include "sfx/sfx.hpp"

namespace client::sound {

namespace {

constexpr float near_reference = 12.0f;
constexpr float firework_reference = 160.0f;

Clip mono_clip(sfx::Samples samples) {
    return std::make_shared<const engine::AudioClip>(
        engine::AudioClip{std::move(samples), sfx::sample_rate, 1});
}

// The bank being built on its own thread, until `adopt_bank` takes it.
struct BankBuild {
    // Valid from the start-up system until the bank is adopted; the presence of this resource is
    // what marks a build as still pending.
    std::shared_future<BuiltBank> result;
};

// How many events `play_sounds` has handled; picks variants and small speed changes.
struct PlayCounter {
    // Goes up before each event is evaluated, so the first one handled gets 1; events dropped for
    // want of a bank or volume do not count.
    std::uint32_t n = 0;
};

glm::vec3 to_glm(const sim::Vec3& v) {
    return {v.x, v.y, v.z};
}

}  // namespace

BuiltBank build_bank() {
    BuiltBank built;
    built.engine_loop = std::make_shared<const std::vector<float>>(sfx::engine_loop());
    auto& clips = built.bank.clips;
    clips[slot::firework] = mono_clip(sfx::firework_pop(1));
    const std::array<float, 3> strengths = {0.1f, 0.5f, 0.95f};
    for (std::size_t s = 0; s < strengths.size(); ++s) {
        // Strength s fills slots 1 + 2s and 2 + 2s, so the heavy pair (s = 2) lands in 5 and 6,
        // just below the crash slot. The three strengths each lie inside one of the bands that
        // `playback` splits at 0.33 and 0.7.
        clips[slot::bounce_light_a + 2 * s] = mono_clip(sfx::bounce_hit(strengths[s], 1));
        clips[slot::bounce_light_a + 2 * s + 1] = mono_clip(sfx::bounce_hit(strengths[s], 2));
    }
    // The recording is ours and fixed: failing to decode it is a build fault, not a state.
    auto crash = engine::audio::decode_wav(crash_wav());
    clips[slot::crash] = std::make_shared<const engine::AudioClip>(std::move(crash.value()));
    clips[slot::landing_light] = mono_clip(sfx::landing(0.2f));
    clips[slot::landing_heavy] = mono_clip(sfx::landing(0.9f));
    clips[slot::countdown_tick] = mono_clip(sfx::countdown_pong(false));
    clips[slot::go] = mono_clip(sfx::countdown_pong(true));
    clips[slot::menu_ping] = mono_clip(sfx::menu_ping());
    return built;
}

std::optional<Playback> playback(const Sfx& sfx, std::uint32_t n, const glm::vec3& listener,
                                 float master) {
    const glm::vec3 at = to_glm(sfx.position);
    const float d = glm::length(at - listener);
    Playback p;
    switch (sfx.kind) {
        case kind::menu_ping:
            p = {slot::menu_ping, 0.6f, 1.0f, std::nullopt};
            break;
        case kind::countdown_tick:
            p = {slot::countdown_tick, 0.8f, 1.0f, std::nullopt};
            break;
        case kind::go:
            p = {slot::go, 0.9f, 1.0f, std::nullopt};
            break;
        case kind::bounce: {
            const std::size_t weight = sfx.strength < 0.33f ? 0 : sfx.strength < 0.7f ? 1 : 2;
            const std::size_t variant = n % 2 == 0 ? 0 : 1;
            // Multiplying by a large odd constant scatters neighbouring counts over 0..99, giving
            // speeds from 0.95 to just under 1.05. For n = 1 the product's upper half is 40503, so
            // spread is 3 and the speed 0.953.
            const std::uint32_t spread = ((n * 0x9E3779B1u) >> 16) % 100u;
            // A bounce of strength 0.5 has weight 1: slot 3 for an even n, slot 4 for an odd one.
            // Its volume before distance and master is (0.35 + 0.325) * 0.9, about 0.61.
            p = {slot::bounce_light_a + 2 * weight + variant,
                 (0.35f + 0.65f * std::clamp(sfx.strength, 0.0f, 1.0f)) * 0.9f *
                     sfx::distance_gain(d, near_reference),
                 0.95f + static_cast<float>(spread) * 0.1f / 100.0f, at};
            break;
        }
        case kind::crash:
            p = {slot::crash, sfx::distance_gain(d, near_reference), 1.0f, at};
            break;
        case kind::own_crash:
            p = {slot::crash, 1.0f, 1.0f, at};
            break;
        case kind::landing: {
            // The rider's own landing skips the distance falloff and gets no position below, so it
            // plays unplaced however far the camera trails.
            const float near = sfx.own ? 1.0f : sfx::distance_gain(d, near_reference) * 0.8f;
            p = {sfx.strength > 0.5f ? slot::landing_heavy : slot::landing_light,
                 (0.35f + 0.65f * sfx.strength) * near, 0.97f + static_cast<float>(n % 5) * 0.012f,
                 sfx.own ? std::nullopt : std::optional<glm::vec3>(at)};
            break;
        }
        case kind::firework:
            p = {slot::firework, sfx::distance_gain(d, firework_reference) * 0.7f,
                 0.95f + static_cast<float>(n % 5) * 0.02f, at};
            break;
        default:
            return std::nullopt;  // no such sound
    }
    p.volume *= master;
    // Written as a negated comparison so that a NaN volume is rejected too.
    if (!(p.volume >= min_volume)) {
        return std::nullopt;
    }
    return p;
}

void setup_sound(engine::World& world) {
    // The explicit async policy matters: a deferred task would never report ready to the
    // zero-second wait in `adopt_bank`, and the bank would never arrive.
    world.insert_resource(BankBuild{std::async(std::launch::async, build_bank).share()});
}

void adopt_bank(engine::World& world) {
    auto* build = world.try_resource_mut<BankBuild>();
    if (!build || !build->result.valid() ||
        build->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return;
    }
    // Copied out before the resource goes, because get() returns a reference into the state that
    // the resource keeps alive. An exception thrown during the build comes out here.
    const BuiltBank built = build->result.get();
    world.remove_resource<BankBuild>();
    world.insert_resource(built.bank);
    spawn_engine_voices(world, built.engine_loop);
}

void play_sounds(engine::World& world) {
    auto* queue = world.try_resource_mut<SfxQueue>();
    if (!queue) {
        return;
    }
    const auto* time = world.try_resource<engine::Time>();
    // Must come before the early return for a missing bank or zero volume, so that due events
    // leave the queue in those frames as well.
    const std::vector<Sfx> events = queue->due(time ? time->delta : 0.0f);
    const auto* bank = world.try_resource<SfxBank>();
    const auto* settings = world.try_resource<settings::GameSettings>();
    const float master = settings ? settings->master_gain() : 1.0f;
    if (!bank || master <= 0.0f) {
        return;
    }
    const glm::vec3 listener = listener_position(world);
    PlayCounter& counter = world.insert_resource_if_absent(PlayCounter{});
    for (const Sfx& sfx : events) {
        counter.n += 1;
        const std::optional<Playback> p = playback(sfx, counter.n, listener, master);
        if (!p) {
            continue;
        }
        engine::AudioPlayer player{.clip = bank->clips[p->clip],
                                   .stream = nullptr,
                                   .volume = p->volume,
                                   .speed = p->speed,
                                   .spatial = p->position.has_value(),
                                   .when_done = engine::WhenDone::despawn};
        const engine::Entity e = world.spawn();
        // Both transforms are written at once, so the global one already holds the event's
        // position when the player is added.
        if (p->position) {
            world.insert(e, engine::Transform::from_translation(*p->position));
            world.insert(e, engine::GlobalTransform{
                                engine::Transform::from_translation(*p->position).matrix()});
        }
        world.insert(e, std::move(player));
    }
}

void install(engine::App& app) {
    engine::World& world = app.world();
    world.insert_resource_if_absent(SfxQueue{});
    world.insert_resource_if_absent(SimWatch{});
    app.add_system(engine::Stage::startup, setup_sound_name, setup_sound);
    // Adoption comes first so that new voices are driven in the same frame, and detection precedes
    // playback so that an event due at once need not wait a frame.
    app.add_chain(engine::Stage::update, {
                                             {adopt_bank_name, adopt_bank},
                                             {detect_sim_sounds_name, detect_sim_sounds},
                                             {drive_engines_name, drive_engines},
                                             {play_sounds_name, play_sounds},
                                         });
}

}  // namespace client::sound
