/*
 * Checks the one-second engine loop and the clips derived from it. The loop is tested first for
 * length, pitch and a clean join, and then serves as the reference for the fixed-speed clips,
 * which should be the loop replayed at a speed-dependent rate and gain with faded ends. The
 * preview and the doppler pass change over time, so they are judged by level and pitch in windows
 * placed away from those fades.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "measure.hpp"
#include "sfx/sfx.hpp"

namespace {

namespace measure = sfx::measure;

// Built on the first call and kept for the rest of the process, so later calls cost nothing and
// the returned reference stays valid.
const sfx::Samples& the_loop() {
    static const sfx::Samples loop = sfx::engine_loop();
    return loop;
}

TEST(EngineLoopTest, IsOneSecondAtPeakEightTenthsAndRepeatable) {
    const auto& loop = the_loop();
    ASSERT_EQ(loop.size(), 44100u);
    EXPECT_FLOAT_EQ(sfx::peak_of(loop), 0.8f);
    EXPECT_EQ(sfx::engine_loop(), loop);
}

TEST(EngineLoopTest, JoinsItselfWithoutAClick) {
    const auto& loop = the_loop();
    // The jump from the last sample back to the first may be no larger than the steepest step
    // already inside the loop, or the repeat would stand out as a click.
    float largest_step = 0.0f;
    for (std::size_t i = 1; i < loop.size(); ++i) {
        largest_step = std::max(largest_step, std::fabs(loop[i] - loop[i - 1]));
    }
    EXPECT_LE(std::fabs(loop.front() - loop.back()), largest_step);
}

TEST(EngineLoopTest, FiresThirtyTimesASecond) {
    // 30 Hz is a lag of 1470 samples. The limits of 24 and 40 Hz keep out 15 and 60 Hz, where a
    // periodic signal could match as well.
    EXPECT_NEAR(measure::fundamental(the_loop(), 0, 8820, 24.0f, 40.0f), 30.0f, 0.5f);
}

TEST(EngineClipTest, FixedSpeedPlaysTheLoopAtItsRateAndGain) {
    // At 16 m/s the rate is exactly 1: every sample past the fade is the loop's own, scaled.
    const sfx::Samples slow = sfx::engine_at(16.0f, 3.0f);
    ASSERT_EQ(slow.size(), 132300u);
    EXPECT_EQ(slow.front(), 0.0f);
    EXPECT_EQ(slow.back(), 0.0f);
    // 2205 and 130094 are the first and last samples outside the 50 ms fades; 44100 wraps to the
    // loop's first sample.
    for (const std::size_t i : {2205u, 30000u, 44100u, 90000u, 130094u}) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(slow[i], 0.45f * the_loop()[i % 44100]);
    }
    // At 46 m/s the loop's 30 Hz firing comes 1.46875 times as often.
    const sfx::Samples fast = sfx::engine_at(46.0f, 3.0f);
    ASSERT_EQ(fast.size(), 132300u);
    EXPECT_NEAR(measure::fundamental(fast, 4410, 15435, 35.0f, 55.0f), 30.0f * 1.46875f, 0.8f);
    // A fractional rate can step over the loop's highest sample, so the peak is bounded, at most
    // 0.585 and above 0.351, instead of matched.
    EXPECT_LE(sfx::peak_of(fast), 0.73125f * 0.8f + 1e-6f);
    EXPECT_GT(sfx::peak_of(fast), 0.6f * 0.73125f * 0.8f);
}

TEST(EngineClipTest, ShortClipsAreFadedAsFarAsTheyReach) {
    const struct {
        float seconds;
        std::size_t length;
    } cases[] = {{0.0f, 0}, {1.0f / 44100.0f, 1}, {3.0f / 44100.0f, 3}, {0.1f, 4410}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const sfx::Samples clip = sfx::engine_at(16.0f, c.seconds);
        ASSERT_EQ(clip.size(), c.length);
        // The fade takes at most half the clip at each end: nothing of one sample, one sample of
        // three, and the full 2205 of 4410, where sample 1000 is scaled by about 0.45.
        if (c.length == 1) {
            EXPECT_FLOAT_EQ(clip[0], 0.45f * the_loop()[0]);
        } else if (c.length == 3) {
            EXPECT_EQ(clip[0], 0.0f);
            EXPECT_FLOAT_EQ(clip[1], 0.45f * the_loop()[1]);
            EXPECT_EQ(clip[2], 0.0f);
        } else if (c.length == 4410) {
            EXPECT_FLOAT_EQ(clip[1000], 0.45f * the_loop()[1000] * (1000.0f / 2205.0f));
            EXPECT_FLOAT_EQ(clip[4409 - 1000], 0.45f * the_loop()[3409] * (1000.0f / 2205.0f));
        }
    }
}

TEST(EngineClipTest, PreviewRisesToFullSpeedAndFallsBack) {
    const sfx::Samples clip = sfx::engine_preview(12.0f);
    ASSERT_EQ(clip.size(), 529200u);
    // Level over the half second that starts at fraction p of the clip; 0.66 starts at sample
    // 349272, just before the top speed at 70 %.
    const auto window = [&](float p) {
        const auto at = static_cast<std::size_t>(p * 529200.0f);
        return measure::rms(clip, at, at + 22050);
    };
    // Gain runs from 0.3 at standstill to 0.75 at full speed (70 %) and 0.48 at the end.
    EXPECT_NEAR(window(0.66f) / window(0.02f), 0.75f / 0.3f, 0.35f);
    EXPECT_LT(window(0.94f), 0.85f * window(0.66f));
    const float start_pitch = measure::fundamental(clip, 4410, 13230, 15.0f, 35.0f);
    const float top_pitch = measure::fundamental(clip, 349272, 358092, 35.0f, 55.0f);
    EXPECT_NEAR(start_pitch, 30.0f * 0.76f, 1.5f);
    EXPECT_NEAR(top_pitch, 30.0f * 1.5f, 2.0f);
}

TEST(EngineClipTest, DopplerPassIsLoudestAndFallsInPitchAtThePass) {
    const sfx::Samples clip = sfx::doppler_pass(4.0f);
    ASSERT_EQ(clip.size(), 176400u);
    const float edge = measure::rms(clip, 2205, 6615);
    const float middle = measure::rms(clip, 86000, 90400);
    // 88 m away at either end against 6 m at the pass.
    EXPECT_GT(middle, 8.0f * edge);
    const float before = measure::fundamental(clip, 2205, 11025, 30.0f, 70.0f);
    const float after = measure::fundamental(clip, 165375, 174195, 30.0f, 70.0f);
    // The engine's own rate at 44 m/s is 1.4375. Approaching multiplies it by about 1.147 and
    // receding by about 0.887, which gives roughly 49.5 Hz and 38.2 Hz.
    EXPECT_NEAR(before, 30.0f * 1.6485f, 2.0f);
    EXPECT_NEAR(after, 30.0f * 1.2744f, 2.0f);
}

}  // namespace
