#include "engine/audio.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>

using namespace engine;

namespace {

// Builds a WAV file by hand so that each test shows the bytes it feeds the decoder.
struct WavFields {
    std::uint16_t format = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 44100;
    std::uint16_t bits = 16;
    std::vector<std::int16_t> codes;
    bool extra_chunk = false;  // an odd-sized chunk before "data", with its pad byte
};

void put_u16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put_u16(b, static_cast<std::uint16_t>(v & 0xFFFF));
    put_u16(b, static_cast<std::uint16_t>(v >> 16));
}

void put_tag(std::vector<std::uint8_t>& b, const char* tag) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<std::uint8_t>(tag[i]));
    }
}

std::vector<std::uint8_t> make_wav(const WavFields& wav) {
    std::vector<std::uint8_t> b;
    put_tag(b, "RIFF");
    put_u32(b, 0);  // patched below
    put_tag(b, "WAVE");
    put_tag(b, "fmt ");
    put_u32(b, 16);
    put_u16(b, wav.format);
    put_u16(b, wav.channels);
    put_u32(b, wav.rate);
    put_u32(b, wav.rate * wav.channels * wav.bits / 8);
    put_u16(b, static_cast<std::uint16_t>(wav.channels * wav.bits / 8));
    put_u16(b, wav.bits);
    if (wav.extra_chunk) {
        put_tag(b, "LIST");
        put_u32(b, 3);
        put_tag(b, "abc");  // three bytes and the pad
    }
    put_tag(b, "data");
    put_u32(b, static_cast<std::uint32_t>(wav.codes.size() * 2));
    for (const std::int16_t code : wav.codes) {
        put_u16(b, static_cast<std::uint16_t>(code));
    }
    const auto riff = static_cast<std::uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i) {
        b[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
    }
    return b;
}

TEST(DecodeWav, ReadsMonoAndStereoPcm16) {
    WavFields mono;
    mono.codes = {0, 16384, -32768, 32767};
    const auto clip = audio::decode_wav(make_wav(mono));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->channels, 1);
    EXPECT_EQ(clip->sample_rate, 44100u);
    ASSERT_EQ(clip->frames(), 4u);
    EXPECT_FLOAT_EQ(clip->samples[1], 0.5f);
    EXPECT_FLOAT_EQ(clip->samples[2], -1.0f);
    EXPECT_NEAR(clip->samples[3], 1.0f, 1e-4f);

    WavFields stereo;
    stereo.channels = 2;
    stereo.rate = 24000;
    stereo.extra_chunk = true;
    stereo.codes = {100, -100, 200, -200, 300};  // the last, half frame is dropped
    const auto two = audio::decode_wav(make_wav(stereo));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->channels, 2);
    EXPECT_EQ(two->sample_rate, 24000u);
    ASSERT_EQ(two->frames(), 2u);
    EXPECT_FLOAT_EQ(two->samples[3], -200.0f / 32768.0f);
}

TEST(DecodeWav, RefusesOtherFormatsAndBrokenFiles) {
    const WavFields good{.codes = {1, 2, 3, 4}};
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    auto with = [&](std::string name, auto change) {
        WavFields wav = good;
        change(wav);
        cases.push_back({std::move(name), make_wav(wav)});
    };
    with("float samples", [](WavFields& s) { s.format = 3; });
    with("8-bit samples", [](WavFields& s) { s.bits = 8; });
    with("three channels", [](WavFields& s) { s.channels = 3; });
    with("zero rate", [](WavFields& s) { s.rate = 0; });
    auto bytes = make_wav(good);
    cases.push_back({"cut short", {bytes.begin(), bytes.end() - 3}});
    cases.push_back({"no data chunk", {bytes.begin(), bytes.begin() + 36}});
    auto not_riff = bytes;
    not_riff[0] = 'X';
    cases.push_back({"not RIFF", not_riff});
    auto not_wave = bytes;
    not_wave[8] = 'X';
    cases.push_back({"not WAVE", not_wave});
    auto no_fmt = bytes;
    no_fmt[12] = 'X';
    cases.push_back({"no format chunk", no_fmt});
    cases.push_back({"empty", {}});
    for (const Case& c : cases) {
        EXPECT_FALSE(audio::decode_wav(c.bytes)) << c.name;
    }
}

std::shared_ptr<const AudioClip> clip_of(std::vector<float> samples, std::uint16_t channels = 1,
                                         std::uint32_t rate = audio::output_rate) {
    return std::make_shared<const AudioClip>(AudioClip{std::move(samples), rate, channels});
}

std::vector<float> render(Mixer& mixer, std::size_t frames) {
    std::vector<float> out(frames * 2);
    mixer.mix(out);
    return out;
}

TEST(Mixer, PlainClipPlaysOnBothEarsAtItsVolumeThenFinishes) {
    Mixer mixer;
    mixer.play_clip(7, clip_of({0.2f, 0.4f, -0.6f}), {.volume = 0.5f});
    const auto out = render(mixer, 5);
    const std::vector<float> expected{0.1f, 0.1f, 0.2f, 0.2f, -0.3f, -0.3f, 0, 0, 0, 0};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
    }
    EXPECT_EQ(mixer.take_finished(), std::vector<VoiceId>{7});
    EXPECT_EQ(mixer.voice_count(), 0u);
    EXPECT_TRUE(mixer.take_finished().empty());
}

TEST(Mixer, StereoClipKeepsItsChannelsWhenPlainAndFoldsWhenPlaced) {
    Mixer mixer;
    mixer.play_clip(1, clip_of({0.5f, -0.25f}, 2), {});
    auto out = render(mixer, 1);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], -0.25f);

    mixer.play_clip(2, clip_of({0.5f, -0.25f}, 2), {.position = glm::vec3(0, 0, 10)});
    out = render(mixer, 1);
    EXPECT_FLOAT_EQ(out[0], 0.125f);
    EXPECT_FLOAT_EQ(out[1], 0.125f);
}

TEST(Mixer, SpeedAndSampleRateChangeHowFastTheClipIsRead) {
    const std::vector<float> ramp{0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f};
    struct Case {
        float speed;
        std::uint32_t rate;
        std::vector<float> left;  // expected left channel; the clip is mono so right matches
    };
    const std::vector<Case> cases{
        {2.0f, audio::output_rate, {0.0f, 0.2f, 0.4f, 0.6f, 0.0f}},
        {0.5f, audio::output_rate, {0.0f, 0.05f, 0.1f, 0.15f, 0.2f}},
        {1.0f, audio::output_rate / 2, {0.0f, 0.05f, 0.1f, 0.15f, 0.2f}},
        {2.0f, audio::output_rate / 2, {0.0f, 0.1f, 0.2f, 0.3f, 0.4f}},
    };
    for (const Case& c : cases) {
        Mixer mixer;
        mixer.play_clip(1, clip_of(ramp, 1, c.rate), {.speed = c.speed});
        const auto out = render(mixer, c.left.size());
        for (std::size_t f = 0; f < c.left.size(); ++f) {
            EXPECT_NEAR(out[2 * f], c.left[f], 1e-6f) << "speed " << c.speed << " frame " << f;
            EXPECT_FLOAT_EQ(out[2 * f], out[2 * f + 1]);
        }
    }
    // Twice the speed: an eight-frame clip is over after four output frames.
    Mixer fast;
    fast.play_clip(3, clip_of(ramp), {.speed = 2.0f});
    (void)render(fast, 4);
    EXPECT_EQ(fast.take_finished(), std::vector<VoiceId>{3});
}

TEST(Mixer, SpatialPlayersPanAgainstTheListener) {
    const Listener listener{.position = {10, 0, 0}, .right = {1, 0, 0}};
    struct Case {
        std::string where;
        glm::vec3 position;
        float left;
        float right;
    };
    const float far = 1.0f - audio::pan_depth;
    const std::vector<Case> cases{
        {"right", {30, 0, 0}, far, 1.0f},
        {"left", {-5, 0, 0}, 1.0f, far},
        {"ahead", {10, 0, 40}, 1.0f, 1.0f},
        {"above", {10, 9, 0}, 1.0f, 1.0f},
        {"at the ears", {10, 0, 0}, 1.0f, 1.0f},
        {"half right", {11, 0, 1}, 1.0f - audio::pan_depth * 0.70710678f, 1.0f},
    };
    for (const Case& c : cases) {
        Mixer mixer;
        mixer.set_listener(listener);
        mixer.play_clip(1, clip_of({0.5f, 0.5f}), {.volume = 0.8f, .position = c.position});
        const auto out = render(mixer, 2);
        EXPECT_NEAR(out[0], 0.4f * c.left, 1e-6f) << c.where;
        EXPECT_NEAR(out[1], 0.4f * c.right, 1e-6f) << c.where;
    }
}

TEST(Mixer, MovingSourceRampsItsPanAcrossTheBlock) {
    Mixer mixer;
    mixer.play_clip(1, clip_of(std::vector<float>(100, 1.0f)), {.position = glm::vec3(0, 0, 5)});
    (void)render(mixer, 4);
    mixer.set_position(1, {5, 0, 0});
    const auto out = render(mixer, 4);
    const float far = 1.0f - audio::pan_depth;
    EXPECT_GT(out[0], out[2]);  // the left ear fades over the block rather than jumping
    EXPECT_NEAR(out[0], 1.0f + (far - 1.0f) * 0.25f, 1e-6f);
    EXPECT_NEAR(out[6], far, 1e-6f);
    EXPECT_FLOAT_EQ(out[7], 1.0f);
}

TEST(Mixer, OverlappingSoundsAddAndTheSumClips) {
    Mixer mixer;
    mixer.play_clip(1, clip_of({0.3f, 0.7f, -0.7f}), {});
    mixer.play_clip(2, clip_of({0.2f, 0.6f, -0.6f}), {});
    const auto out = render(mixer, 3);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[2], 1.0f);
    EXPECT_FLOAT_EQ(out[4], -1.0f);
    auto finished = mixer.take_finished();
    std::sort(finished.begin(), finished.end());
    EXPECT_EQ(finished, (std::vector<VoiceId>{1, 2}));
}

// Counts its pulls so the test sees how the mixer drives a source.
class Counter : public AudioStream {
  public:
    float next_sample() override { return static_cast<float>(pulls++) * 0.01f; }
    std::uint32_t sample_rate() const override { return audio::output_rate; }
    int pulls = 0;
};

TEST(Mixer, EndlessSourcesArePulledOncePerFrameAndNeverFinish) {
    Mixer mixer;
    auto owned = std::make_unique<Counter>();
    const Counter& counter = *owned;
    mixer.play_stream(4, std::move(owned), {.volume = 0.5f});
    const auto out = render(mixer, 3);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 0.005f);
    EXPECT_FLOAT_EQ(out[5], 0.01f);
    EXPECT_EQ(counter.pulls, 5);  // two primed, then one per frame
    for (int block = 0; block < 50; ++block) {
        (void)render(mixer, 512);
    }
    EXPECT_TRUE(mixer.take_finished().empty());
    EXPECT_EQ(mixer.voice_count(), 1u);

    mixer.set_volume(4, 0.0f);
    (void)render(mixer, 16);  // ramps down over one block
    const auto quiet = render(mixer, 16);
    EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](float s) { return s == 0.0f; }));
    mixer.stop(4);
    EXPECT_EQ(mixer.take_finished(), std::vector<VoiceId>{4});
    EXPECT_EQ(mixer.voice_count(), 0u);
}

TEST(Mixer, DegenerateRequestsEndAtOnceOrStayBounded) {
    Mixer mixer;
    mixer.play_clip(1, clip_of({}), {});
    mixer.play_clip(2, nullptr, {});
    mixer.play_stream(3, nullptr, {});
    EXPECT_EQ(mixer.take_finished(), (std::vector<VoiceId>{1, 2, 3}));
    // A speed of zero or NaN is held at the slowest rate: the clip still comes to its end.
    mixer.play_clip(4, clip_of({1.0f}), {.speed = std::numeric_limits<float>::quiet_NaN()});
    mixer.play_clip(5, clip_of({1.0f}), {.speed = 0.0f});
    (void)render(mixer, static_cast<std::size_t>(1.0f / audio::min_speed) + 2);
    EXPECT_EQ(mixer.take_finished(), (std::vector<VoiceId>{4, 5}));
}

TEST(AudioOutput, OfflineRenderAppliesQueuedCommands) {
    AudioOutput output = AudioOutput::offline();
    EXPECT_FALSE(output.has_device());
    output.set_listener({.position = {0, 0, 0}, .right = {1, 0, 0}});
    const VoiceId a = output.play_clip(clip_of({0.5f, 0.5f}), {.position = glm::vec3(-3, 0, 0)});
    const VoiceId b = output.play_clip(clip_of(std::vector<float>(8, 0.25f)), {});
    EXPECT_NE(a, b);
    auto out = output.render(2);
    EXPECT_FLOAT_EQ(out[0], 0.75f);
    EXPECT_FLOAT_EQ(out[1], 0.5f * (1.0f - audio::pan_depth) + 0.25f);
    EXPECT_EQ(output.take_finished(), std::vector<VoiceId>{a});
    output.stop(b);
    out = output.render(2);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_EQ(output.take_finished(), std::vector<VoiceId>{b});
}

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
    if (!output.has_device()) {  // a machine with a sound card opens it and writes nothing
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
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
