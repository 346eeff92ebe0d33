/*
 * Checks the building blocks under the sounds: duration rounding, the random generator, filters,
 * normalising and fading, the resonator, the WAV writer and the curves for distance, doppler and
 * engine speed. Unlike tests of whole clips, most of these compare exact or near-exact values, so
 * a small change in a formula shows up here first. The small readers at the top take little-endian
 * fields back out of the written WAV bytes. Each test builds its own input and leaves nothing
 * behind for the next.
 */
#include "sfx/sfx.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "measure.hpp"

namespace {

namespace measure = sfx::measure;

// Reads four bytes, lowest first. The top byte is widened to unsigned before the shift, because a
// byte of 128 or more moved up by 24 bits does not fit an int. The caller must make sure that at +
// 3 is inside the buffer.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Samples are two bytes each after the 44-byte header, and the cast brings back the sign. In a
// stereo file the index counts interleaved values, so 0 is left, 1 is right and 2 is left again.
std::int16_t code_at(const std::vector<std::uint8_t>& b, std::size_t sample) {
    return static_cast<std::int16_t>(u16_at(b, 44 + 2 * sample));
}

TEST(SamplesForTest, RoundsDurationsToWholeSamples) {
    const struct {
        float seconds;
        std::size_t samples;
    } cases[] = {
        {0.35f, 15435}, {1.7f, 74970}, {2.8f, 123480}, {0.006f, 265},
        {0.0f, 0},      {-0.5f, 0},    {-0.00001f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    // Rounding matters because decimal durations are not exact floats: 2.8f * 44100 is slightly
    // under 123480 and would lose a sample if cut off. Likewise 0.006 s is 264.6 samples and gives
    // 265. Negative and NaN durations give 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(sfx::samples_for(c.seconds), c.samples);
    }
    EXPECT_EQ(sfx::time_at(44100), 1.0f);
}

TEST(RngTest, IsXorshiftWithEveryDrawAdvancingOnce) {
    sfx::Rng r(1);
    EXPECT_EQ(r.next_u32(), 270369u);  // 1 after <<13, >>17, <<5
    // Whichever value a draw yields, it comes from the next state of the same sequence.
    sfx::Rng plain(12345);
    // Both generators start from one seed. plain yields the raw state, from which the expected
    // value of each kind of draw is worked out, so a draw that advanced twice would break all the
    // following comparisons.
    sfx::Rng mixed(12345);
    for (int i = 0; i < 30; ++i) {
        const std::uint32_t s = plain.next_u32();
        // The top 24 bits fit a float exactly, so u is at most 16777215 / 16777216 and stays below
        // 1. A raw draw of 270369 gives 1056 / 16777216, about 0.00006.
        const float u = static_cast<float>(s >> 8) / 16777216.0f;
        switch (i % 3) {
            case 0:
                EXPECT_EQ(mixed.next_u32(), s);
                break;
            case 1:
                EXPECT_EQ(mixed.next_f32(), u);
                break;
            default:
                EXPECT_EQ(mixed.next_signed(), 2.0f * u - 1.0f);
                break;
        }
    }
}

TEST(RngTest, DrawsStayInTheirRanges) {
    sfx::Rng r(0xDEADBEEF);
    for (int i = 0; i < 10000; ++i) {
        const float u = r.next_f32();
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        const float s = r.next_signed();
        ASSERT_GE(s, -1.0f);
        ASSERT_LT(s, 1.0f);
    }
}

TEST(RngTest, SeedZeroRunsAsSeedOne) {
    // Shifts and xors turn a zero state into zero again, so a generator left at 0 would yield
    // nothing but zeros.
    sfx::Rng zero(0);
    sfx::Rng one(1);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(zero.next_u32(), one.next_u32());
    }
}

TEST(FilterTest, LowpassCoefficientsOfTheCutoffsInUse) {
    const struct {
        float hz;
        float a;
    } cases[] = {{700, 0.09492105f}, {900, 0.12034744f},  {1200, 0.15715402f}, {3500, 0.39265937f},
                 {5000, 0.5095242f}, {6000, 0.57465518f}, {12000, 0.8190818f}};
    // The values fit 1 - exp(-2 * pi * hz / 44100): for 700 Hz the exponent is about -0.0997 and
    // the coefficient 0.0949.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        EXPECT_FLOAT_EQ(sfx::lowpass_coefficient(c.hz), c.a);
    }
}

TEST(FilterTest, LowpassStartsFromRestAndHighpassIsTheRemainder) {
    const float a = sfx::lowpass_coefficient(700.0f);
    std::vector<float> low = {1.0f, 1.0f, 1.0f};
    sfx::lowpass(low, 700.0f);
    // From rest the output moves the fraction a of the way to the input at each sample: with a =
    // 0.0949, an input of 1 gives 0.0949 and then about 0.1808.
    EXPECT_FLOAT_EQ(low[0], a);
    EXPECT_FLOAT_EQ(low[1], a + (1.0f - a) * a);

    std::vector<float> high = {1.0f, 1.0f, 1.0f};
    sfx::highpass(high, 700.0f);
    for (std::size_t i = 0; i < 3; ++i) {
        // The high-pass is the input minus the low-pass at the same cutoff, so on an input of ones
        // the two outputs add up to 1.
        EXPECT_FLOAT_EQ(high[i], 1.0f - low[i]);
    }
}

TEST(FilterTest, LowpassDampsHighFrequenciesAndPassesLowOnes) {
    const auto tone = [](float hz) {
        std::vector<float> s(44100);
        for (std::size_t i = 0; i < s.size(); ++i) {
            s[i] = std::sin(6.2831853f * hz * sfx::time_at(i));
        }
        return s;
    };
    auto low = tone(100.0f);
    auto high = tone(8000.0f);
    sfx::lowpass(low, 1200.0f);
    sfx::lowpass(high, 1200.0f);
    // RMS of a sine of amplitude 1. The windows skip the first 0.1 s so that the filter's start
    // from rest does not count.
    const float full = std::sqrt(0.5f);
    EXPECT_GT(measure::rms(low, 4410, 44100), 0.95f * full);
    EXPECT_LT(measure::rms(high, 4410, 44100), 0.25f * full);
}

TEST(NormalizeTest, ScalesToThePeak) {
    std::vector<float> s = {0.25f, -0.5f};
    // The peak is taken by magnitude, here 0.5, so both samples are scaled by 1.6 and keep their
    // signs.
    sfx::normalize(s, 0.8f);
    EXPECT_FLOAT_EQ(s[0], 0.4f);
    EXPECT_FLOAT_EQ(s[1], -0.8f);

    std::vector<float> zeros(5, 0.0f);
    // A silent buffer has no peak to divide by and must come back unchanged, not as NaN.
    sfx::normalize(zeros, 0.8f);
    EXPECT_EQ(zeros, std::vector<float>(5, 0.0f));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> with_nan = {nan, 0.25f};
    // NaN is left out of the peak search: the peak is 0.25, the gain 2, and the valid sample still
    // reaches 0.5.
    sfx::normalize(with_nan, 0.5f);
    EXPECT_TRUE(std::isnan(with_nan[0]));
    EXPECT_FLOAT_EQ(with_nan[1], 0.5f);
}

TEST(EdgeFadeTest, RampsBothEndsUpToTheCap) {
    std::vector<float> one = {0.7f};
    sfx::edge_fade(one, 10);
    EXPECT_EQ(one, std::vector<float>{0.7f});

    std::vector<float> three = {0.5f, 0.6f, 0.7f};
    // The ramp is the cap or half the length, whichever is smaller. Three samples allow a ramp of
    // one, which zeroes the ends and keeps the middle; a single sample allows none.
    sfx::edge_fade(three, 10);
    EXPECT_EQ(three, (std::vector<float>{0.0f, 0.6f, 0.0f}));

    std::vector<float> ten(10, 1.0f);
    // With a ramp of 2 the gains are 0/2 and 1/2 counted inward from either end, so the end
    // samples are exactly 0.
    sfx::edge_fade(ten, 2);
    EXPECT_EQ(ten, (std::vector<float>{0, 0.5f, 1, 1, 1, 1, 1, 1, 0.5f, 0}));
}

TEST(ResoTest, CoefficientsFromFrequencyAndDecay) {
    // The values fit c1 = 2 * r * cos(2 * pi * hz / 44100) and c2 = -r * r with r = exp(-decay /
    // 44100). For a decay of 120, r is about 0.99728 and c2 about -0.99457.
    const sfx::Reso low = sfx::make_reso(85.0f, 120.0f);
    EXPECT_FLOAT_EQ(low.c1, 1.994419f);
    EXPECT_FLOAT_EQ(low.c2, -0.99457264f);
    EXPECT_EQ(low.y1, 0.0f);
    EXPECT_EQ(low.y2, 0.0f);
    const sfx::Reso body = sfx::make_reso(160.0f, 160.0f);
    EXPECT_FLOAT_EQ(body.c1, 1.9922392f);
    EXPECT_FLOAT_EQ(body.c2, -0.9927701f);
}

TEST(ResoTest, StruckResonatorRingsAtItsFrequencyAndDecaysAtItsRate) {
    sfx::Reso r = sfx::make_reso(1000.0f, 20.0f);
    std::vector<float> out(44100);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // A single 1 followed by zeros: all sound after the first sample comes from the state held
        // in r, so the samples must be stepped in order.
        out[i] = sfx::step(r, i == 0 ? 1.0f : 0.0f);
    }
    EXPECT_NEAR(measure::fundamental(out, 0, 4410, 500.0f, 2000.0f), 1000.0f, 12.0f);
    // Amplitude after 0.1 s relative to the start: exp(-20 * 0.1).
    const float ratio = measure::rms(out, 4410, 8820) / measure::rms(out, 0, 4410);
    EXPECT_NEAR(ratio, std::exp(-2.0f), 0.01f);
}

TEST(WavTest, EmptyBufferIsTheBareHeader) {
    const std::vector<std::uint8_t> expected = {
        'R',  'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
        ' ',  16,  0,   0,   0,  1, 0,   1,   0,   0x44, 0xAC, 0,   0,   0x88, 0x58,
        0x01, 0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
    // With no samples the RIFF size is 36 and the data size 0; in the tests below both grow by the
    // bytes of sample data.
    EXPECT_EQ(sfx::wav_bytes({}), expected);
}

TEST(WavTest, SamplesAreClampedScaledAndTruncated) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> s = {1.5f, -1.5f, 0.49999f, -0.49999f, nan, -1.0f};
    const auto bytes = sfx::wav_bytes(s);
    ASSERT_EQ(bytes.size(), 44u + 12u);
    EXPECT_EQ(u32_at(bytes, 4), 36u + 12u);
    EXPECT_EQ(u32_at(bytes, 40), 12u);
    // Full scale is 32767 both ways, so -1 gives -32767 and not -32768. Fractions are cut toward
    // zero: -0.49999 * 32767 is about -16383.2 and becomes -16383. NaN is written as 0.
    const std::int16_t codes[] = {32767, -32767, 16383, -16383, 0, -32767};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(code_at(bytes, i), codes[i]);
    }
}

TEST(WavTest, StereoWritesTheShorterLengthInterleaved) {
    const std::vector<float> left = {0.5f, 0.25f, -1.0f};
    const std::vector<float> right = {-0.5f, 1.0f, 0.0f, 0.9f, 0.9f};
    const auto bytes = sfx::wav_bytes_stereo(left, right);
    // The left channel has three samples, so three frames of four bytes are written and the last
    // two right samples are dropped.
    ASSERT_EQ(bytes.size(), 44u + 12u);
    EXPECT_EQ(u32_at(bytes, 4), 48u);
    EXPECT_EQ(u16_at(bytes, 22), 2);
    EXPECT_EQ(u32_at(bytes, 24), 44100u);
    EXPECT_EQ(u32_at(bytes, 28), 176400u);
    EXPECT_EQ(u16_at(bytes, 32), 4);
    EXPECT_EQ(u16_at(bytes, 34), 16);
    EXPECT_EQ(u32_at(bytes, 40), 12u);
    // Left and right alternate. 0.25 * 32767 is 8191.75 and is stored as 8191, which shows
    // truncation rather than rounding.
    const std::int16_t codes[] = {16383, -16383, 8191, 32767, -32767, 0};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(code_at(bytes, i), codes[i]);
    }
}

TEST(WavTest, StereoAtAnotherRateChangesOnlyTheRateFields) {
    const std::vector<float> s = {0.1f, 0.2f};
    auto at_24k = sfx::wav_bytes_stereo_at(s, s, 24000);
    EXPECT_EQ(u32_at(at_24k, 24), 24000u);
    EXPECT_EQ(u32_at(at_24k, 28), 96000u);
    auto at_44k = sfx::wav_bytes_stereo(s, s);
    // The sample rate and the byte rate fill bytes 24 to 31. Blanking them in both files lets one
    // comparison cover everything else.
    std::memset(at_24k.data() + 24, 0, 8);
    std::memset(at_44k.data() + 24, 0, 8);
    EXPECT_EQ(at_24k, at_44k);
}

TEST(CurvesTest, DistanceGain) {
    const struct {
        float distance, reference, gain;
    } cases[] = {{5, 12, 1}, {12, 12, 1},      {24, 12, 0.5f},
                 {0, 12, 1}, {320, 160, 0.5f}, {1300, 12, 12.0f / 1300.0f}};
    // The gain is reference / distance, capped at 1 inside the reference distance: 24 against 12
    // gives 0.5. The cap also covers distance 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        EXPECT_FLOAT_EQ(sfx::distance_gain(c.distance, c.reference), c.gain);
    }
}

TEST(CurvesTest, DopplerFactor) {
    const struct {
        const char* name;
        sfx::Vec3 position, velocity;
        float factor;
    } cases[] = {
        {"at the listener", {0.0005f, 0, 0}, {300, 0, 0}, 1.0f},
        {"standing still", {10, 0, 0}, {0, 0, 0}, 1.0f},
        {"receding at the speed of sound", {10, 0, 0}, {343, 0, 0}, 2.0f / 3.0f},
        {"approaching at the speed of sound", {10, 0, 0}, {-343, 0, 0}, 2.0f},
        {"passing sideways", {0, 0, 10}, {44, 0, 0}, 1.0f},
        {"88 m before a 44 m/s pass", {-88, 0, 6}, {44, 0, 0}, 1.6485f / 1.4375f},
        {"88 m after a 44 m/s pass", {88, 0, 6}, {44, 0, 0}, 1.2744f / 1.4375f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Motion along the line to the listener is what counts. At the speed of sound 343 / (343 +
        // v) would give 1/2 receding and divide by zero approaching; the expected 2/3 and 2 are
        // what half that speed gives, 343 / 514.5 and 343 / 171.5.
        EXPECT_NEAR(sfx::doppler_factor(c.position, c.velocity), c.factor, 1e-4f);
    }
}

TEST(CurvesTest, EngineVoiceFollowsSpeedUpToFullSpeed) {
    const struct {
        float speed, rate, gain;
    } cases[] = {{0, 0.75f, 0.3f},         {24, 1.125f, 0.525f},  {48, 1.5f, 0.75f},
                 {100, 1.5f, 0.75f},       {-5, 0.75f, 0.3f},     {16, 1.0f, 0.45f},
                 {46, 1.46875f, 0.73125f}, {44, 1.4375f, 0.7125f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        // Speed is held between 0 and 48, and its share of 48 drives both values: at 16 m/s a
        // third gives a rate of 0.75 + 0.25 = 1 and a gain of 0.3 + 0.15 = 0.45.
        const sfx::EngineVoice v = sfx::engine_voice(c.speed);
        EXPECT_FLOAT_EQ(v.rate, c.rate);
        EXPECT_FLOAT_EQ(v.gain, c.gain);
    }
}

}  // namespace
