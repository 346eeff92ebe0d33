/*
 * Checks the WAV decoder, the mixer and the output in front of it, from exact sample values up to
 * two threads at once. Mixer tests call it directly: play, render a block, compare samples,
 * collect the ended voices. Output tests send commands that wait in a queue for the next block, so
 * what they expect depends on when a block is rendered. The global operator new and delete are
 * replaced for the whole test program, which lets one test count the heap calls made inside a
 * block.
 */
#include "engine/audio.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <set>
#include <string>
#include <thread>

// Counts the allocations and frees made on a thread while it asks for it, so that a test can
// show that a stretch of code does neither. Every other use passes straight to malloc and free.
namespace {
// Both are per thread, so heap use on other threads never enters the count and no locking is
// needed.
thread_local bool counting_heap = false;
thread_local std::size_t heap_calls = 0;
}  // namespace

// Every plain form is replaced, so that none of them pairs with another library's (the
// sanitizers bring their own). The aligned forms are left as they are, pair with each other and
// go uncounted: nothing on the audio path is over-aligned.
namespace {
// A size of zero becomes one because malloc(0) may return null, which the throwing operator new
// would take for a lack of memory. Null is handed back as it is, and each caller decides whether
// to throw.
void* counted_alloc(std::size_t size) noexcept {
    if (counting_heap) {
        ++heap_calls;
    }
    return std::malloc(size == 0 ? 1 : size);
}
// Kept out of line: inlined into a replaced operator delete, g++ 12 at -O3 takes its free for a
// mismatch with the operator new that allocated (a false -Wmismatched-new-delete).
[[gnu::noinline]] void counted_free(void* p) noexcept {
    // Deleting null frees nothing, so it is not counted.
    if (p && counting_heap) {
        ++heap_calls;
    }
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
    if (void* p = counted_alloc(size)) {
        return p;
    }
    throw std::bad_alloc();
}
// Forwards to the single-object form, which counts the call once and throws on failure.
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_alloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_alloc(size);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
// The size is ignored, since free finds the block from its pointer alone.
void operator delete(void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    counted_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    counted_free(p);
}

using namespace engine;

namespace {

// Builds a WAV file by hand so that each test shows the bytes it feeds the decoder.
struct WavFields {
    // The defaults describe a valid mono 16-bit PCM file, so a test sets only the fields it is
    // about.
    std::uint16_t format = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 44100;
    std::uint16_t bits = 16;
    // Interleaved left, right when there are two channels.
    std::vector<std::int16_t> codes;
    bool extra_chunk = false;  // an odd-sized chunk before "data", with its pad byte
};

// WAV numbers are little-endian: 0x1234 is written as 0x34, 0x12.
void put_u16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The low half goes first, so 0x12345678 comes out as 78 56 34 12.
void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put_u16(b, static_cast<std::uint16_t>(v & 0xFFFF));
    put_u16(b, static_cast<std::uint16_t>(v >> 16));
}

// Copies exactly four bytes, so the tag needs at least three characters and its closing zero.
void put_tag(std::vector<std::uint8_t>& b, const char* tag) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<std::uint8_t>(tag[i]));
    }
}

// Writes the header, the format chunk, the optional extra chunk and the data in file order, then
// goes back to fill in the total size, which is known only at the end. Fields are written
// unchecked, so a test can ask for a header the decoder must refuse.
std::vector<std::uint8_t> make_wav(const WavFields& wav) {
    std::vector<std::uint8_t> b;
    put_tag(b, "RIFF");
    put_u32(b, 0);  // patched below
    put_tag(b, "WAVE");
    put_tag(b, "fmt ");
    // The length of the fields that follow: 2 + 2 + 4 + 4 + 2 + 2 bytes.
    put_u32(b, 16);
    put_u16(b, wav.format);
    put_u16(b, wav.channels);
    put_u32(b, wav.rate);
    // Bytes per second: 44100 * 1 * 16 / 8 = 88200 with the defaults.
    put_u32(b, wav.rate * wav.channels * wav.bits / 8);
    put_u16(b, static_cast<std::uint16_t>(wav.channels * wav.bits / 8));
    put_u16(b, wav.bits);
    if (wav.extra_chunk) {
        put_tag(b, "LIST");
        // The length says three though four bytes follow, because RIFF pads odd chunks to an even
        // size without counting the pad. A decoder that skipped just three bytes would look for
        // "data" one byte too early.
        put_u32(b, 3);
        put_tag(b, "abc");  // three bytes and the pad
    }
    put_tag(b, "data");
    // Codes are written as two bytes whatever the bits field says, so the 8-bit case differs only
    // in its header.
    put_u32(b, static_cast<std::uint32_t>(wav.codes.size() * 2));
    for (const std::int16_t code : wav.codes) {
        put_u16(b, static_cast<std::uint16_t>(code));
    }
    // The RIFF size leaves out its own tag and length field. Four codes make a file of 44 + 8 = 52
    // bytes, so 44 is stored.
    const auto riff = static_cast<std::uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i) {
        b[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
    }
    return b;
}

TEST(DecodeWav, ReadsMonoAndStereoPcm16) {
    WavFields mono;
    // Codes are divided by 32768: 16384 gives 0.5 and -32768 gives -1, while 32767 falls just
    // short of 1 and is compared with a tolerance.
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
    // Samples stay interleaved, so index 3 is the right ear of the second frame.
    EXPECT_FLOAT_EQ(two->samples[3], -200.0f / 32768.0f);
}

TEST(DecodeWav, RefusesOtherFormatsAndBrokenFiles) {
    const WavFields good{.codes = {1, 2, 3, 4}};
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Starts from the good file and changes one thing, so a refusal can only come from that
    // change.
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
    // The data chunk still claims eight bytes, but only five are left.
    cases.push_back({"cut short", {bytes.begin(), bytes.end() - 3}});
    // 36 bytes are the 12-byte RIFF header and the 24-byte format chunk, so the file stops just
    // before "data".
    cases.push_back({"no data chunk", {bytes.begin(), bytes.begin() + 36}});
    auto not_riff = bytes;
    not_riff[0] = 'X';
    cases.push_back({"not RIFF", not_riff});
    auto not_wave = bytes;
    not_wave[8] = 'X';
    cases.push_back({"not WAVE", not_wave});
    auto no_fmt = bytes;
    // Byte 12 starts the "fmt " tag; with it changed the chunk becomes one of an unknown kind.
    no_fmt[12] = 'X';
    cases.push_back({"no format chunk", no_fmt});
    cases.push_back({"empty", {}});
    for (const Case& c : cases) {
        EXPECT_FALSE(audio::decode_wav(c.bytes)) << c.name;
    }
}

// At the default rate and normal speed, each frame of the clip gives one output frame, which keeps
// the expected values easy to read.
std::shared_ptr<const AudioClip> clip_of(std::vector<float> samples, std::uint16_t channels = 1,
                                         std::uint32_t rate = audio::output_rate) {
    return std::make_shared<const AudioClip>(AudioClip{std::move(samples), rate, channels});
}

// Mixes one block of interleaved stereo, two floats per frame. The block length matters to
// callers, since changes of volume and position ramp across a block.
std::vector<float> render(Mixer& mixer, std::size_t frames) {
    std::vector<float> out(frames * 2);
    mixer.mix(out);
    return out;
}

TEST(Mixer, PlainClipPlaysOnBothEarsAtItsVolumeThenFinishes) {
    Mixer mixer;
    mixer.play_clip(7, clip_of({0.2f, 0.4f, -0.6f}), {.volume = 0.5f});
    const auto out = render(mixer, 5);
    // Each sample is halved by the volume and appears twice, once per ear. The last two frames lie
    // past the clip's end and must be silent.
    const std::vector<float> expected{0.1f, 0.1f, 0.2f, 0.2f, -0.3f, -0.3f, 0, 0, 0, 0};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
    }
    EXPECT_EQ(mixer.take_finished(), std::vector<VoiceId>{7});
    EXPECT_EQ(mixer.voice_count(), 0u);
    // Taking the list empties it, so an end is reported once.
    EXPECT_TRUE(mixer.take_finished().empty());
}

TEST(Mixer, StereoClipKeepsItsChannelsWhenPlainAndFoldsWhenPlaced) {
    Mixer mixer;
    mixer.play_clip(1, clip_of({0.5f, -0.25f}, 2), {});
    auto out = render(mixer, 1);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], -0.25f);

    // A placed sound is folded to mono first: (0.5 - 0.25) / 2 = 0.125. The position is to neither
    // side, so both ears get that value in full.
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
    // Each output frame moves speed * rate / output_rate samples through the clip. A step of 0.5
    // lands between samples and blends them, so 0.05 comes from 0.0 and 0.1. In the first row the
    // fifth frame would read sample 8 of 8, past the end, and is silent.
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
    // The listener is off the origin, so a pan worked out from the bare position instead of the
    // offset would fail. The case at x = -5, for example, is 15 to the left.
    const Listener listener{.position = {10, 0, 0}, .right = {1, 0, 0}};
    struct Case {
        std::string where;
        glm::vec3 position;
        float left;
        float right;
    };
    const float far = 1.0f - audio::pan_depth;
    // Only the part of the direction along the listener's right counts, so ahead and above leave
    // both ears full. A source at the listener has no direction and must also stay full rather
    // than become NaN. For "half right" the offset (1, 0, 1) has a rightward share of 1/sqrt(2),
    // about 0.707, and the left ear loses that share of pan_depth.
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
        // 0.4 is the sample 0.5 times the volume 0.8.
        EXPECT_NEAR(out[0], 0.4f * c.left, 1e-6f) << c.where;
        EXPECT_NEAR(out[1], 0.4f * c.right, 1e-6f) << c.where;
    }
}

TEST(Mixer, MovingSourceRampsItsPanAcrossTheBlock) {
    Mixer mixer;
    mixer.play_clip(1, clip_of(std::vector<float>(100, 1.0f)), {.position = glm::vec3(0, 0, 5)});
    (void)render(mixer, 4);
    // The block before this one settled the pan at the centre, which gives the ramp a known start.
    mixer.set_position(1, {5, 0, 0});
    const auto out = render(mixer, 4);
    const float far = 1.0f - audio::pan_depth;
    EXPECT_GT(out[0], out[2]);  // the left ear fades over the block rather than jumping
    // Over a block of four frames the gain moves a quarter of the way per frame. The first frame
    // has already taken one step and the last one, at index 6, reaches the target.
    EXPECT_NEAR(out[0], 1.0f + (far - 1.0f) * 0.25f, 1e-6f);
    EXPECT_NEAR(out[6], far, 1e-6f);
    EXPECT_FLOAT_EQ(out[7], 1.0f);
}

TEST(Mixer, OverlappingSoundsAddAndTheSumClips) {
    Mixer mixer;
    // The second frame adds up to 1.3 and the third to -1.3, so both are held at the limits of 1
    // and -1.
    mixer.play_clip(1, clip_of({0.3f, 0.7f, -0.7f}), {});
    mixer.play_clip(2, clip_of({0.2f, 0.6f, -0.6f}), {});
    const auto out = render(mixer, 3);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[2], 1.0f);
    EXPECT_FLOAT_EQ(out[4], -1.0f);
    auto finished = mixer.take_finished();
    // Both clips end in the same block, and the test does not depend on which is reported first.
    std::sort(finished.begin(), finished.end());
    EXPECT_EQ(finished, (std::vector<VoiceId>{1, 2}));
}

// Counts its pulls so the test sees how the mixer drives a source.
class Counter : public AudioStream {
  public:
    // Pull n returns n * 0.01, so an output value tells which pull it came from.
    float next_sample() override { return static_cast<float>(pulls++) * 0.01f; }
    std::uint32_t sample_rate() const override { return audio::output_rate; }
    int pulls = 0;
};

TEST(Mixer, EndlessSourcesArePulledOncePerFrameAndNeverFinish) {
    Mixer mixer;
    auto owned = std::make_unique<Counter>();
    // Moving the unique_ptr leaves the object where it is, so this reference stays good while the
    // mixer holds the stream. It is not read again after the stop below.
    const Counter& counter = *owned;
    mixer.play_stream(4, std::move(owned), {.volume = 0.5f});
    const auto out = render(mixer, 3);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 0.005f);
    // The third frame carries the third pull: 0.02 * 0.5 = 0.01.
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
    // Compared with exactly zero, so the ramp has to land on its target and not merely near it.
    EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](float s) { return s == 0.0f; }));
    mixer.stop(4);
    // On the mixer itself a stop shows at once, with no block in between.
    EXPECT_EQ(mixer.take_finished(), std::vector<VoiceId>{4});
    EXPECT_EQ(mixer.voice_count(), 0u);
}

TEST(Mixer, DegenerateRequestsEndAtOnceOrStayBounded) {
    Mixer mixer;
    // An empty clip, a null clip and a null stream have nothing to play, yet their ids must still
    // come back, or whoever waits for them would wait forever.
    mixer.play_clip(1, clip_of({}), {});
    mixer.play_clip(2, nullptr, {});
    mixer.play_stream(3, nullptr, {});
    EXPECT_EQ(mixer.take_finished(), (std::vector<VoiceId>{1, 2, 3}));
    // A speed of zero or NaN is held at the slowest rate: the clip still comes to its end.
    mixer.play_clip(4, clip_of({1.0f}), {.speed = std::numeric_limits<float>::quiet_NaN()});
    // At the slowest rate one sample lasts 1 / min_speed frames. The render below adds two frames
    // of slack for rounding.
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
    // The placed clip is fully to the left, so the left ear gets 0.5 + 0.25 and the right gets the
    // lowered 0.5 plus 0.25.
    EXPECT_FLOAT_EQ(out[0], 0.75f);
    EXPECT_FLOAT_EQ(out[1], 0.5f * (1.0f - audio::pan_depth) + 0.25f);
    // The first clip's two frames are used up, while the second has six of its eight left.
    EXPECT_EQ(output.take_finished(), std::vector<VoiceId>{a});
    output.stop(b);
    out = output.render(2);
    // The stop is applied before the block is mixed, so even its first frame is silent.
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_EQ(output.take_finished(), std::vector<VoiceId>{b});
}

// Shaped like an engine voice: endless, no allocation in its pull.
class Tone : public AudioStream {
  public:
    // Climbs by 0.01 per pull and drops to -0.5 once past 0.5. The first value is 0.01, not zero.
    float next_sample() override { return phase_ = phase_ > 0.5f ? -0.5f : phase_ + 0.01f; }
    std::uint32_t sample_rate() const override { return audio::output_rate; }

  private:
    float phase_ = 0.0f;
};

// Stands in for a platform device: the test calls back in its place and unplugs it.
class FakeDevice final : public audio::detail::Device {
  public:
    // Both flags belong to the test and are held by reference: it sets lost from outside and reads
    // closed after the device is gone. They must therefore outlive the output that owns the
    // device.
    FakeDevice(audio::detail::Shared& shared, const bool& lost, bool& closed)
        : shared_(shared), lost_(lost), closed_(closed) {}
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;
    ~FakeDevice() override { closed_ = true; }
    [[nodiscard]] bool lost() const override { return lost_; }
    // Mixes a block on the calling thread, so the test decides exactly when queued commands are
    // taken up.
    void call_back(std::span<float> out) { audio::detail::render_block(shared_, out); }

  private:
    audio::detail::Shared& shared_;
    const bool& lost_;
    bool& closed_;
};

TEST(AudioOutput, ALostDeviceIsClosedAndEverythingItPlayedEndsThenTheOutputRunsSilent) {
    bool lost = false;
    bool closed = false;
    FakeDevice* device = nullptr;  // owned by the output
    // The output hands its shared state to this function and takes over the device it returns. The
    // raw pointer is kept for calling back and dangles once the output closes the device, so it is
    // not used after the loss.
    AudioOutput output = AudioOutput::on_device([&](audio::detail::Shared& shared) {
        auto made = std::make_unique<FakeDevice>(shared, lost, closed);
        device = made.get();
        return made;
    });
    ASSERT_TRUE(output.has_device());
    const VoiceId clip = output.play_clip(clip_of(std::vector<float>(10000, 0.5f)), {});
    const VoiceId stream = output.play_stream(std::make_unique<Tone>(), {});
    std::vector<float> block(256);
    // This block brings both voices into the mixer, so the loss finds them playing.
    device->call_back(block);
    EXPECT_NE(block[0], 0.0f);
    EXPECT_TRUE(output.take_finished().empty());
    // Still in the queue when the device goes, which covers an id the mixer has never seen.
    const VoiceId queued = output.play_clip(clip_of({0.5f}), {});  // never called back

    lost = true;
    // This call notices the loss. It has to return the playing clip, the endless stream and the
    // queued clip together; they are compared as sets because the order does not matter.
    const std::vector<VoiceId> ended = output.take_finished();
    EXPECT_EQ(std::set<VoiceId>(ended.begin(), ended.end()),
              (std::set<VoiceId>{clip, stream, queued}));
    EXPECT_TRUE(closed);
    EXPECT_FALSE(output.has_device());
    EXPECT_TRUE(output.is_silent());
    // From now on a clip ends at once, as on a machine without a device.
    const VoiceId later = output.play_clip(clip_of({0.5f}), {});
    EXPECT_EQ(output.take_finished(), std::vector<VoiceId>{later});
}

// The audio thread's block through the device's own path, with the heap watched.
std::size_t heap_calls_in(AudioOutput& output, std::span<float> block) {
    heap_calls = 0;
    counting_heap = true;
    output.render_into(block);
    counting_heap = false;
    return heap_calls;
}

TEST(AudioRealTime, ABlockNeitherAllocatesNorFreesOverAThousandBlocksOfPlay) {
    heap_calls = 0;
    counting_heap = true;
    // Shows that the counter works before a zero is trusted: one allocation for 64 ids, then one
    // free when the emptied vector gives its storage back.
    std::vector<VoiceId> probe(64);
    probe.clear();
    probe.shrink_to_fit();
    counting_heap = false;
    ASSERT_EQ(heap_calls, 2u) << "the counting allocator is not the one in use";

    AudioOutput output = AudioOutput::offline();
    std::vector<float> block(512 * 2);
    std::size_t heap = 0;
    std::size_t played = 0;
    std::size_t ended = 0;
    std::vector<VoiceId> streams;
    // Watches one clip without keeping it alive.
    std::weak_ptr<const AudioClip> watched;
    bool freed_by_take = false;
    for (int b = 0; b < 1000; ++b) {
        // The main thread's frame: fresh clips whose only owner is the player, so that one
        // ending on the audio thread would free it there.
        const float level = 0.001f * static_cast<float>(b % 7);
        // Lengths run from 300 to 1270 frames against blocks of 512, so some clips end inside
        // their first block and others in a later one.
        auto clip = clip_of(std::vector<float>(300 + 97 * static_cast<std::size_t>(b % 11), level));
        // This clip has 300 + 97 * 10 = 1270 frames and so lasts into its third block.
        if (b == 10) {
            watched = clip;
        }
        (void)output.play_clip(std::move(clip), {.position = glm::vec3(b % 5, 0, 1)});
        // Dropped players are counted too, because their ids must also come back.
        ++played;
        if (b % 7 == 0) {
            streams.push_back(output.play_stream(std::make_unique<Tone>(), {.volume = 0.2f}));
            ++played;
        }
        // Stops the oldest stream every fifth block, so voices also end by command while others
        // play.
        if (b % 5 == 4 && !streams.empty()) {
            output.stop(streams.front());
            streams.erase(streams.begin());
        }
        if (b % 100 == 50) {  // a burst beyond the voice limit
            // More clips than the mixer can hold even when nothing else plays. At 2000 frames
            // each, those that fit last four blocks.
            for (std::size_t i = 0; i < audio::max_voices + 8; ++i) {
                (void)output.play_clip(clip_of(std::vector<float>(2000, 0.01f)), {});
                ++played;
            }
        }
        // Fresh values before each block keep the volume and pan ramps inside the measured code.
        for (const VoiceId id : streams) {
            output.set_volume(id, 0.1f + 0.01f * static_cast<float>(b % 10));
            output.set_position(id, {static_cast<float>(b % 3), 0, 0});
        }
        output.set_listener({.position = {0, 0, static_cast<float>(b % 4)}, .right = {1, 0, 0}});

        heap += heap_calls_in(output, block);
        // The watched clip has to be alive after the block and gone after the take. Had the block
        // freed it, this would already be false and freed_by_take would never be set.
        const bool alive_before_take = !watched.expired();
        ended += output.take_finished().size();
        freed_by_take = freed_by_take || (alive_before_take && watched.expired());
    }
    EXPECT_EQ(heap, 0u) << "allocations and frees inside 1,000 blocks";
    // What ended came back, and was freed here rather than on the audio thread.
    EXPECT_TRUE(freed_by_take);
    EXPECT_GT(output.dropped_voices(), 0u);
    // Streams do not end by themselves, so the rest are stopped here. The 20 blocks that follow
    // also outlast any clip still playing.
    for (const VoiceId id : streams) {
        output.stop(id);
    }
    for (int b = 0; b < 20; ++b) {
        heap += heap_calls_in(output, block);
        ended += output.take_finished().size();
    }
    EXPECT_EQ(heap, 0u);
    // Every id came back, and the totals leave no room for one lost or reported twice.
    EXPECT_EQ(ended, played);
}

TEST(AudioRealTime, PlayersBeyondTheMaximumAreDroppedCountedAndEndAtOnce) {
    AudioOutput output = AudioOutput::offline();
    std::vector<VoiceId> ids;
    for (std::size_t i = 0; i < audio::max_voices + 3; ++i) {
        ids.push_back(output.play_clip(clip_of(std::vector<float>(1000, 0.001f)), {}));
    }
    (void)output.render(16);
    EXPECT_EQ(output.dropped_voices(), 3u);
    // The first to arrive keep their places, so the last three ids are the ones turned away.
    EXPECT_EQ(output.take_finished(), (std::vector<VoiceId>(ids.end() - 3, ids.end())));
    // The ones that play are all heard.
    const auto out = output.render(1);
    // The clips are 1000 frames long and only 16 have passed, so each voice still adds 0.001.
    EXPECT_NEAR(out[0], 0.001f * static_cast<float>(audio::max_voices), 1e-4f);

    // The same limit on the mixer itself, where the extra stream is dropped by the play call with
    // no block needed.
    Mixer mixer;
    for (VoiceId id = 1; id <= audio::max_voices + 1; ++id) {
        mixer.play_stream(id, std::make_unique<Tone>(), {});
    }
    EXPECT_EQ(mixer.voice_count(), audio::max_voices);
    EXPECT_EQ(mixer.dropped_voices(), 1u);
    EXPECT_EQ(mixer.take_finished(), std::vector<VoiceId>{audio::max_voices + 1});
}

TEST(AudioRealTime, CommandsBeyondTheRingAreDroppedAndADroppedPlayEndsAtOnce) {
    AudioOutput output = AudioOutput::offline();
    const VoiceId kept = output.play_clip(clip_of(std::vector<float>(4, 0.5f)), {});
    // The play above took one slot and these fill the rest, so the ring is exactly full with
    // nothing dropped yet.
    for (std::size_t i = 1; i < audio::command_capacity; ++i) {
        output.set_volume(kept, 1.0f);
    }
    EXPECT_EQ(output.dropped_commands(), 0u);
    const VoiceId lost = output.play_clip(clip_of({0.5f}), {});
    output.stop(kept);
    // The play and the stop were both turned away.
    EXPECT_EQ(output.dropped_commands(), 2u);
    EXPECT_EQ(output.take_finished(), std::vector<VoiceId>{lost});  // without waiting for a block
    (void)output.render(8);
    // The lost stop has no effect; the four-frame clip simply runs out within the eight frames.
    EXPECT_EQ(output.take_finished(), std::vector<VoiceId>{kept});
}

// The two rings between a main thread and an audio thread running at once (the thread
// sanitizer run watches this one).
TEST(AudioRealTime, CommandsAndEndedPlayersCrossBetweenTwoThreads) {
    AudioOutput output = AudioOutput::offline();
    std::atomic<bool> done{false};
    // This thread only renders. Starting players and taking ended ones stay on the main thread, so
    // each ring has one writer and one reader.
    std::thread audio_thread([&] {
        std::vector<float> block(128 * 2);
        while (!done.load(std::memory_order_relaxed)) {
            output.render_into(block);
            std::this_thread::yield();
        }
    });
    constexpr std::size_t total = 3000;
    std::set<VoiceId> waiting;
    std::size_t started = 0;
    // With a deadline, an id that never returns fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((started < total || !waiting.empty()) && std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < 16 && started < total; ++i, ++started) {
            // The id is in the set before the next take, so even a play dropped at once finds its
            // entry there.
            waiting.insert(output.play_clip(clip_of(std::vector<float>(50, 0.01f)), {}));
        }
        for (const VoiceId id : output.take_finished()) {
            // erase returns 0 for an id that is unknown or comes back a second time.
            EXPECT_EQ(waiting.erase(id), 1u) << id;
        }
        std::this_thread::yield();
    }
    done = true;
    audio_thread.join();
    EXPECT_EQ(started, total);
    EXPECT_TRUE(waiting.empty()) << waiting.size() << " players never came back";
}
}  // namespace
