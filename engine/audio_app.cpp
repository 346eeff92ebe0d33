/*
 * Keeps a table of playing voices in step with the world's player entities and turns the
 * differences into calls on the audio output. Once a frame `sync_audio` sends the listener, pushes
 * volume and position changes or stops orphaned voices, retires what the output reports as ended,
 * and then starts players that lack an `AudioStarted` marker. The table is a world resource shared
 * by these steps, and the marker ties an entity to its row by voice id. Marker changes and
 * despawns go through the world's command queue, which must be applied before the next sync: a
 * voice whose marker is missing gets stopped.
 */
#include "engine/audio_app.hpp"

#include <algorithm>
#include <optional>

#include <glm/geometric.hpp>

#include "engine/app.hpp"
#include "engine/hierarchy.hpp"

namespace engine {

namespace {

// What is playing for which entity, and what was last told to the mixer about it, so that
// unchanged players cost no commands.
struct Voice {
    // 0 marks a row for erasure at the end of `update_players`.
    VoiceId id = 0;
    Entity entity;
    float volume = 1.0f;
    // Empty for a player that started non-spatial; such a voice is not followed even if `spatial`
    // is set later.
    std::optional<glm::vec3> position;
};

struct AudioVoices {
    std::vector<Voice> playing;
};

// Marks a player that has been started, so it starts once.
struct AudioStarted {
    VoiceId id = 0;
};

// The fallback is the local translation, which equals the world position only for an entity
// without a transformed parent.
std::optional<glm::vec3> world_position(World& world, Entity e) {
    if (const auto* global = world.get<GlobalTransform>(e)) {
        return global->translation();
    }
    if (const auto* local = world.get<Transform>(e)) {
        return local->translation;
    }
    return std::nullopt;
}

void sync_listener(World& world, AudioOutput& output) {
    auto listener = world.query<const AudioListener, const GlobalTransform>().single();
    if (!listener) {
        return;
    }
    // Column 0 is the entity's x axis in world space and column 3 its translation. Scale stretches
    // the axis, so (2, 0, 0) is divided by its length 2 to give (1, 0, 0); a near-zero axis falls
    // back to +x instead of dividing by zero.
    const glm::mat4& m = std::get<2>(*listener).matrix;
    glm::vec3 right(m[0]);
    const float length = glm::length(right);
    right = length > 1e-6f ? right / length : glm::vec3(1, 0, 0);
    output.set_listener({glm::vec3(m[3]), right});
}

void start_players(World& world, AudioOutput& output, AudioVoices& voices) {
    for (auto [e, player] : world.query<const AudioPlayer>().without<AudioStarted>()) {
        PlayParams params{player.volume, player.speed};
        if (player.spatial) {
            // The origin stands in for a missing transform, so the voice still counts as spatial
            // and is followed once the entity gets one.
            params.position = world_position(world, e).value_or(glm::vec3(0.0f));
        }
        VoiceId id = 0;
        if (player.clip) {
            id = output.play_clip(player.clip, params);
        } else if (player.stream) {
            id = output.play_stream(player.stream->decoder(), params);
        } else {
            id = output.play_clip(nullptr, params);  // nothing to play: ends at once
        }
        voices.playing.push_back({id, e, player.volume, params.position});
        world.commands().insert(e, AudioStarted{id});
    }
}

void update_players(World& world, AudioOutput& output, AudioVoices& voices) {
    for (Voice& voice : voices.playing) {
        const auto* player = world.get<AudioPlayer>(voice.entity);
        const auto* started = world.get<AudioStarted>(voice.entity);
        if (!player || !started || started->id != voice.id) {
            // Despawned, or its player removed: the sound goes with it, and a player inserted
            // later starts afresh.
            output.stop(voice.id);
            voice.id = 0;
            if (started && !player) {
                world.commands().remove<AudioStarted>(voice.entity);
            }
            continue;
        }
        if (player->volume != voice.volume) {
            output.set_volume(voice.id, player->volume);
            voice.volume = player->volume;
        }
        if (voice.position) {
            const auto now = world_position(world, voice.entity);
            if (now && *now != *voice.position) {
                output.set_position(voice.id, *now);
                voice.position = now;
            }
        }
    }
    std::erase_if(voices.playing, [](const Voice& v) { return v.id == 0; });
}

void retire_finished(World& world, AudioOutput& output, AudioVoices& voices) {
    for (const VoiceId id : output.take_finished()) {
        const auto found = std::find_if(voices.playing.begin(), voices.playing.end(),
                                        [id](const Voice& v) { return v.id == id; });
        if (found == voices.playing.end()) {
            continue;  // stopped above: its entity has already gone its own way
        }
        // Copied before the erase, which invalidates `found`.
        const Entity e = found->entity;
        voices.playing.erase(found);
        const auto* player = world.get<AudioPlayer>(e);
        if (player && player->when_done == WhenDone::despawn) {
            world.commands().push([e](World& w) { hierarchy::despawn_recursive(w, e); });
        } else {
            // Both go, since a leftover marker would keep a later player from starting.
            world.commands().remove<AudioPlayer>(e);
            world.commands().remove<AudioStarted>(e);
        }
    }
}

}  // namespace

namespace audio_app {

void install(App& app) {
    install_with(app, AudioOutput::open_device());
}

void install_with(App& app, AudioOutput output) {
    app.world().insert_resource(AudioDevice{std::move(output)});
    app.world().insert_resource_if_absent(AudioVoices{});
    app.add_system(Stage::post_update, sync_audio_name, sync_audio)
        .after(hierarchy::propagate_transforms_name);
}

void sync_audio(World& world) {
    auto* device = world.try_resource_mut<AudioDevice>();
    auto* voices = world.try_resource_mut<AudioVoices>();
    if (!device || !voices) {
        return;
    }
    sync_listener(world, device->output);
    // Runs before retiring, so a voice stopped here has no row left when its id comes back.
    update_players(world, device->output, *voices);
    retire_finished(world, device->output, *voices);
    start_players(world, device->output, *voices);
}

}  // namespace audio_app

}  // namespace engine
