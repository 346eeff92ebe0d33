/*
 * Checks noise bursts, glass showers and whole bounce hits by looking at finished buffers: which
 * stretches are silent, how loud a window is, how often the signal crosses zero. The noise tests
 * run a second generator from the same seed beside the one passed in, so both the values and the
 * number of draws can be compared. The hit tests rely on layers that end at different samples,
 * which lets silence show what a strength adds. No state is shared between tests, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "measure.hpp"
#include "sfx/sfx.hpp"

namespace {

namespace measure = sfx::measure;

// Sample counts at 44100 per second: 1.7 s is 74970, 0.45 s is 19845 and 1.4 s is 61740. They cut
// the hit into windows, so a change to a layer's duration has to be carried over here.
constexpr std::size_t hit_length = 74970;
constexpr std::size_t knock_end = 19845;
constexpr std::size_t impact_end = 61740;

TEST(AddNoiseTest, AddsAFilteredBurstFromItsStartAndMakesEveryDraw) {
    std::vector<float> target(4410, 0.0f);
    sfx::Rng rng(99);
    sfx::add_noise(target, rng, 0.05f, 0.03f, 500.0f, 6000.0f, 1.0f, 50.0f);
    const std::size_t start = measure::at(0.05f);
    // The burst covers samples 2205 to 3527: 0.05 s is 2205 samples and 0.03 s adds 1323.
    const std::size_t end = start + measure::at(0.03f);
    EXPECT_TRUE(measure::silent(target, 0, start + 1));  // the attack starts from exactly 0
    EXPECT_FALSE(measure::silent(target, start + 1, start + 50));
    EXPECT_TRUE(measure::silent(target, end, target.size()));

    // A twin generator advanced once per burst sample, 1323 times, must land in the same state. An
    // extra or skipped draw would change whatever is drawn next from the same generator.
    sfx::Rng reference(99);
    for (std::size_t i = 0; i < measure::at(0.03f); ++i) {
        reference.next_u32();
    }
    EXPECT_EQ(rng.state, reference.state);
}

TEST(AddNoiseTest, BurstIsTheNextDrawsInOrder) {
    // With a high-pass at 0 Hz, a low-pass far above the audio band and no decay, the burst is
    // the generator's draws themselves under the 3000-per-second attack.
    std::vector<float> target(300, 0.0f);
    sfx::Rng rng(77);
    sfx::add_noise(target, rng, 100.0f / 44100.0f, 150.0f / 44100.0f, 0.0f, 1e7f, 1.0f, 0.0f);
    sfx::Rng reference(77);
    EXPECT_TRUE(measure::silent(target, 0, 100));
    for (std::size_t k = 0; k < 150; ++k) {
        SCOPED_TRACE(k);
        // Time counts from the burst's own start, not the target's, so the ramp is 0 at k = 0 and
        // about 0.64 at k = 15. next_signed has to be called once per turn to keep the reference
        // in step.
        const float attack = 1.0f - std::exp(-3000.0f * sfx::time_at(k));
        EXPECT_NEAR(target[100 + k], reference.next_signed() * attack, 1e-5f);
    }
    EXPECT_TRUE(measure::silent(target, 250, 300));
}

TEST(AddNoiseTest, BurstsThatMissTheTargetStillDrawAndZeroLengthOnesDoNot) {
    // The target is 4410 samples, 0.1 s. A burst at 0.09 s has room for 441 of its 2205 samples
    // but still draws all 2205, so the generator's state afterwards depends on the duration and
    // not on where the burst falls.
    const struct {
        const char* name;
        float start;
        float duration;
        std::size_t draws;
    } cases[] = {
        {"starts past the end", 1.0f, 0.05f, 2205},
        {"runs past the end", 0.09f, 0.05f, 2205},
        {"zero duration", 0.01f, 0.0f, 0},
        {"negative duration", 0.01f, -1.0f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> target(4410, 0.0f);
        sfx::Rng rng(5);
        sfx::add_noise(target, rng, c.start, c.duration, 300.0f, 9000.0f, 2.0f, 10.0f);
        sfx::Rng reference(5);
        for (std::size_t i = 0; i < c.draws; ++i) {
            reference.next_u32();
        }
        EXPECT_EQ(rng.state, reference.state);
        // Of the four cases, just the one that runs past the end has a positive length and starts
        // inside the target.
        const bool lands = c.duration > 0.0f && c.start < 0.1f;
        EXPECT_EQ(measure::silent(target, 0, target.size()), !lands);
    }
}

TEST(GlassRainTest, ReturnsTwoChannelsOfTheDurationFilledWithGrains) {
    for (const bool stereo : {false, true}) {
        SCOPED_TRACE(stereo);
        const sfx::Stereo glass = sfx::glass_rain(3, 1.2f, stereo);
        ASSERT_EQ(glass.left.size(), 52920u);
        ASSERT_EQ(glass.right.size(), 52920u);
        EXPECT_NE(glass.left, glass.right);  // grains are panned
        // Grains crowd toward the beginning.
        EXPECT_GT(measure::rms(glass.left, 0, 13230),
                  2.0f * measure::rms(glass.left, 39690, 52920));
        for (const float x : glass.left) {
            ASSERT_TRUE(std::isfinite(x));
        }
    }
    EXPECT_TRUE(sfx::glass_rain(3, 0.0f, false).left.empty());
}

TEST(GlassRainTest, StereoFlagLowersTheGrainsAndAddsABurst) {
    const sfx::Stereo plain = sfx::glass_rain(8, 1.2f, false);
    const sfx::Stereo stereo = sfx::glass_rain_stereo(8, 1.2f);
    // The flag and the separate function must agree; 10 ms is enough to compare them cheaply.
    EXPECT_EQ(sfx::glass_rain(8, 0.01f, true).left, sfx::glass_rain_stereo(8, 0.01f).left);
    // Fewer zero crossings over the first 0.6 s stand for lower-pitched grains, without picking
    // single grains out of the mix.
    EXPECT_LT(measure::crossing_rate(stereo.left, 0, 26460),
              measure::crossing_rate(plain.left, 0, 26460));
    // The burst of 90 loud grains lands in the first 40 ms.
    EXPECT_GT(measure::rms(stereo.left, 0, 1764), 1.5f * measure::rms(plain.left, 0, 1764));
}

TEST(GlassRainTest, SeedsGiveDifferentShowers) {
    // 10 ms: every grain starts and is cut short, which keeps the test quick.
    EXPECT_NE(sfx::glass_rain(1, 0.01f, false).left, sfx::glass_rain(2, 0.01f, false).left);
    // Inequality alone would also hold for output that varies from call to call, so seed 1 is
    // repeated to tie the difference to the seed.
    EXPECT_EQ(sfx::glass_rain(1, 0.01f, false).left, sfx::glass_rain(1, 0.01f, false).left);
}

// Which layers a strength brings in shows in where the clip is silent: the knock ends at
// 0.45 s, the impact at 1.4 s, and only the glass reaches the end at 1.7 s.
TEST(BounceHitTest, StrengthBringsInTheImpactAndTheGlass) {
    const struct {
        float strength;
        bool impact;
        bool glass;
    } cases[] = {{0.1f, false, false},
                 {0.2f, false, false},
                 {0.25f, true, false},
                 {0.3f, true, false},
                 {0.5f, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strength);
        const sfx::Samples hit = sfx::bounce_hit(c.strength, 1);
        ASSERT_EQ(hit.size(), hit_length);
        EXPECT_FLOAT_EQ(sfx::peak_of(hit), 0.85f);
        EXPECT_FALSE(measure::silent(hit, 0, 2205));
        // Comparing silence with the negated flag checks both ways: the window is empty without
        // the layer and holds sound with it. The rows put the impact's threshold between 0.2 and
        // 0.25 and the glass's between 0.3 and 0.5.
        EXPECT_EQ(measure::silent(hit, knock_end, impact_end), !c.impact);
        EXPECT_EQ(measure::silent(hit, impact_end, hit_length), !c.glass);
    }
}

TEST(BounceHitTest, StrengthIsClamped) {
    EXPECT_EQ(sfx::bounce_hit(-1.0f, 4), sfx::bounce_hit(0.0f, 4));
    EXPECT_EQ(sfx::bounce_hit(2.0f, 4), sfx::bounce_hit(1.0f, 4));
}

TEST(BounceHitTest, LightTouchIsTheKnockSoftClipped) {
    const sfx::Samples knock = sfx::bounce(6);
    const sfx::Samples hit = sfx::bounce_hit(0.1f, 6);
    // tanh(1.3 x / peak), renormalised: the knock's shape, its quiet parts lifted.
    const float scale = 0.85f / std::tanh(1.3f);
    // A knock sample at half its peak, 0.4, becomes 0.85 * tanh(0.65) / tanh(1.3), about 0.564,
    // where plain scaling would give 0.425. Index 19844 is the knock's last sample.
    for (const std::size_t i : {0u, 100u, 5000u, 19844u}) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(hit[i], scale * std::tanh(1.3f * knock[i] / 0.8f), 1e-5f);
    }
}

TEST(BounceHitTest, SeedsChangeKnockImpactAndGlass) {
    const sfx::Samples a = sfx::bounce_hit(0.95f, 1);
    const sfx::Samples b = sfx::bounce_hit(0.95f, 2);
    // Compares [from, to) in both clips; the range must lie inside them, as the iterators are not
    // checked.
    const auto differ = [&](std::size_t from, std::size_t to) {
        return !std::equal(a.begin() + from, a.begin() + to, b.begin() + from);
    };
    EXPECT_TRUE(differ(0, 2205));
    EXPECT_TRUE(differ(knock_end, 22050));
    EXPECT_TRUE(differ(impact_end, hit_length));
}

TEST(BounceHitTest, HarderHitsStayLoudLonger) {
    const sfx::Samples light = sfx::bounce_hit(0.1f, 2);
    const sfx::Samples medium = sfx::bounce_hit(0.5f, 2);
    const sfx::Samples heavy = sfx::bounce_hit(0.95f, 2);
    // Hits are brought to the same 0.85 peak, so the level from 0.3 s to 1 s compares how long the
    // energy lasts, not how high it peaks.
    const auto late = [](const sfx::Samples& s) { return measure::rms(s, 13230, 44100); };
    EXPECT_LT(late(light), late(medium));
    EXPECT_LT(late(medium), late(heavy));
}

}  // namespace
