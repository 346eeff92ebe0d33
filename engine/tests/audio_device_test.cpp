// The SDL device of engine/audio_device.cpp.
#include "engine/audio.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using namespace engine;

namespace {

std::shared_ptr<const AudioClip> clip_of(std::vector<float> samples) {
    return std::make_shared<const AudioClip>(AudioClip{std::move(samples), audio::output_rate, 1});
}

class Counter : public AudioStream {
  public:
    float next_sample() override { return 0.0f; }
    std::uint32_t sample_rate() const override { return audio::output_rate; }
};

TEST(AudioOutput, NoDeviceRunsSilentWithOneErrorLine) {
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    testing::internal::CaptureStderr();
    AudioOutput output = AudioOutput::open_device();
    const std::string err = testing::internal::GetCapturedStderr();
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_TRUE(output.is_silent());
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The game keeps playing: clips end at once so their owners go, streams are dropped.
    const VoiceId id = output.play_clip(clip_of({0.1f}), {});
    (void)output.play_stream(std::make_unique<Counter>(), {});
    EXPECT_EQ(output.take_finished(), std::vector<VoiceId>{id});
    EXPECT_TRUE(output.render(4).empty());
}

TEST(AudioOutput, AlsaWithoutACardStillWritesOneLine) {
    ::setenv("SDL_AUDIODRIVER", "alsa", 1);
    testing::internal::CaptureStderr();
    AudioOutput output = AudioOutput::open_device();
    const std::string err = testing::internal::GetCapturedStderr();
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    // A machine with a sound card opens it and writes nothing; one without writes our line
    // alone, none of ALSA's own.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), output.has_device() ? 0 : 1) << err;
    if (!output.has_device()) {
        EXPECT_TRUE(output.is_silent());
        EXPECT_EQ(err.rfind("audio: ", 0), 0u) << err;
    }
}

TEST(AudioOutput, DeviceCallbackPlaysClipsToTheirEnd) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    AudioOutput output = AudioOutput::open_device();
    ASSERT_TRUE(output.has_device());
    const VoiceId id = output.play_clip(clip_of(std::vector<float>(441, 0.1f)), {});
    std::vector<VoiceId> finished;
    // Not a timing check: the dummy driver's thread only has to get round to it.
    for (int i = 0; i < 500 && finished.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        finished = output.take_finished();
    }
    EXPECT_EQ(finished, std::vector<VoiceId>{id});
    AudioOutput moved = std::move(output);
    EXPECT_TRUE(moved.has_device());
    EXPECT_FALSE(output.has_device());
}

}  // namespace
