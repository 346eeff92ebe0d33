/*
 * Runs whole app frames against an offline audio output, so sound starts, moves and ends without a
 * device or a second thread. The tests put players on entities, call update to pass their state
 * on, then call render to pull samples and move playback forward. That order matters: a changed
 * component is heard only after the next update, and a clip's end is noticed by the update after
 * the render that used it up.
 */
#include "engine/audio_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include <glm/gtc/constants.hpp>

#include "engine/app.hpp"
#include "engine/hierarchy.hpp"

using namespace engine;

namespace {

class AudioApp : public testing::Test {
  protected:
    AudioApp() {
        hierarchy::install(app);
        audio_app::install_with(app, AudioOutput::offline());
    }

    std::vector<float> render(std::size_t frames) {
        return world().resource_mut<AudioDevice>().output.render(frames);
    }
    World& world() { return app.world(); }

    App app;
};

// The clip is mono at the output rate, so at normal speed one sample lasts one output frame and a
// clip of 64 frames ends after render(64).
std::shared_ptr<const AudioClip> level_clip(std::size_t frames, float level) {
    return std::make_shared<const AudioClip>(
        AudioClip{std::vector<float>(frames, level), audio::output_rate, 1});
}

// Samples are interleaved left, right, so starting at channel 0 or 1 and stepping by two adds up
// one ear.
float sum(const std::vector<float>& out, std::size_t channel) {
    float total = 0;
    for (std::size_t i = channel; i < out.size(); i += 2) {
        total += out[i];
    }
    return total;
}

TEST_F(AudioApp, SpatialPlayerPansFromTheListenersViewAndDespawnsWhenDone) {
    // The camera looks down -z with +x to its right; turned half a circle about y, +x is on
    // its left instead.
    Transform camera;
    camera.rotation = glm::angleAxis(glm::pi<float>(), glm::vec3(0, 1, 0));
    world().spawn_with(AudioListener{}, camera);
    const Entity bang =
        world().spawn_with(AudioPlayer{.clip = level_clip(64, 0.5f), .spatial = true},
                           Transform::from_translation({20, 0, 0}));
    ASSERT_TRUE(app.update());
    // Exactly the clip's 64 frames, so the next update finds it over.
    const auto out = render(64);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 0.5f * (1.0f - audio::pan_depth));
    ASSERT_TRUE(app.update());  // sees the end
    EXPECT_FALSE(world().alive(bang));
}

// The 200-frame clip is spent in steps: 50 frames at full volume, 50 ramping, 50 at the new level,
// then 60 that run past its end.
TEST_F(AudioApp, PlainPlayerKeepsItsEntityWhenAskedAndFollowsVolumeChanges) {
    const Entity ping = world().spawn_with(
        AudioPlayer{.clip = level_clip(200, 0.5f), .when_done = WhenDone::remove_player});
    ASSERT_TRUE(app.update());
    auto out = render(50);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
    world().get<AudioPlayer>(ping)->volume = 0.5f;
    ASSERT_TRUE(app.update());
    (void)render(50);  // ramps to the new level
    out = render(50);
    EXPECT_FLOAT_EQ(out[0], 0.25f);
    (void)render(60);
    ASSERT_TRUE(app.update());
    EXPECT_TRUE(world().alive(ping));
    EXPECT_FALSE(world().has<AudioPlayer>(ping));
    // Silence after that, and a new player on the same entity plays again.
    ASSERT_TRUE(app.update());
    EXPECT_EQ(sum(render(10), 0), 0.0f);
    world().insert(ping, AudioPlayer{.clip = level_clip(10, 0.25f)});
    ASSERT_TRUE(app.update());
    // Ten frames of 0.25 add up to 2.5, so the new clip played whole.
    EXPECT_FLOAT_EQ(sum(render(10), 0), 2.5f);
}

// A constant source, made afresh for every player that starts it.
class Hum : public AudioStreamSource {
  public:
    std::unique_ptr<AudioStream> decoder() const override {
        struct Decoder : AudioStream {
            float next_sample() override { return 0.2f; }
            std::uint32_t sample_rate() const override { return audio::output_rate; }
        };
        // Counted so the test can tell a stream that carries on from one that was started again.
        ++made;
        return std::make_unique<Decoder>();
    }
    mutable int made = 0;
};

TEST_F(AudioApp, StreamsPlayUntilTheirEntityGoesAndFollowIt) {
    auto hum = std::make_shared<Hum>();
    world().spawn_with(AudioListener{}, Transform{});
    const Entity engine = world().spawn_with(AudioPlayer{.stream = hum, .spatial = true},
                                             Transform::from_translation({-5, 0, 0}));
    ASSERT_TRUE(app.update());
    EXPECT_EQ(hum->made, 1);
    auto out = render(32);
    EXPECT_GT(out[0], out[1]);  // on the left
    world().get<Transform>(engine)->translation = {5, 0, 0};
    ASSERT_TRUE(app.update());
    (void)render(32);
    out = render(32);
    EXPECT_LT(out[0], out[1]);  // moved to the right
    ASSERT_TRUE(app.update());
    EXPECT_TRUE(world().alive(engine));  // endless: never retired
    world().despawn(engine);
    ASSERT_TRUE(app.update());
    (void)render(32);
    EXPECT_EQ(sum(render(32), 0), 0.0f);
    // Moving the entity and later despawning it must not have asked for a second decoder.
    EXPECT_EQ(hum->made, 1);
}

}  // namespace
