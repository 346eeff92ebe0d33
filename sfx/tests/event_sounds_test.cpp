/*
 * Checks the short one-shot sounds: countdown tones, menu ping, firework, landings and the bounce
 * knock. A shared table covers length, peak, first sample and repeatability for all of them, and
 * the later tests look at what sets each kind apart, such as pitch and decay for tones or ring-out
 * for landings. Levels are compared as ratios between windows of one clip, so the peak a clip is
 * normalised to does not affect the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "measure.hpp"
#include "sfx/sfx.hpp"

namespace {

namespace measure = sfx::measure;

TEST(EventSoundsTest, LengthsPeaksAndSilentStarts) {
    const struct {
        const char* name;
        // Held as a function so that the clip can be made twice, which the repeatability check at
        // the end of the loop needs.
        std::function<sfx::Samples()> make;
        std::size_t length;
        float peak;
        bool silent_start;
    } cases[] = {
        {"countdown tick", [] { return sfx::countdown_pong(false); }, 15435, 0.7f, true},
        {"go", [] { return sfx::countdown_pong(true); }, 26460, 0.7f, true},
        {"menu ping", [] { return sfx::menu_ping(); }, 7056, 0.5f, true},
        {"firework", [] { return sfx::firework_pop(1); }, 39690, 0.85f, true},
        {"bounce knock", [] { return sfx::bounce(1); }, 19845, 0.8f, false},
        {"soft landing", [] { return sfx::landing(0.0f); }, 24255, 0.85f, true},
        {"hard landing", [] { return sfx::landing(1.0f); }, 39690, 0.85f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sfx::Samples clip = c.make();
        ASSERT_EQ(clip.size(), c.length);
        EXPECT_FLOAT_EQ(sfx::peak_of(clip), c.peak);
        // Compared with the flag so that both outcomes are checked: the bounce knock must start on
        // a nonzero sample, the others on exactly 0.
        EXPECT_EQ(clip.front() == 0.0f, c.silent_start);
        EXPECT_EQ(c.make(), clip);
    }
}

TEST(EventSoundsTest, TonesSoundAtTheirPitchAndDieAway) {
    const struct {
        const char* name;
        sfx::Samples clip;
        float hz;
        float decay_rate;
    } cases[] = {
        {"countdown tick", sfx::countdown_pong(false), 440.0f, 7.5f},
        {"go", sfx::countdown_pong(true), 880.0f, 4.5f},
        {"menu ping", sfx::menu_ping(), 1568.0f, 28.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The limits of 0.6 and 1.6 times the pitch shut out half and double the frequency. Lags
        // are whole samples, so 1568 Hz is found as lag 28, or 1575 Hz, well within the 2 %
        // allowed.
        EXPECT_NEAR(measure::fundamental(c.clip, 441, 4851, 0.6f * c.hz, 1.6f * c.hz), c.hz,
                    0.02f * c.hz);
        // Level 0.1 s apart falls by exp(-decay * 0.1).
        const float later = measure::rms(c.clip, 4410 + 1323, 4410 + 2205);
        const float earlier = measure::rms(c.clip, 1323, 2205);
        // Expected ratios are about 0.47 for the tick, 0.64 for go and 0.06 for the ping.
        EXPECT_NEAR(later / earlier, std::exp(-c.decay_rate * 0.1f), 0.03f);
    }
}

TEST(EventSoundsTest, FireworkSeedsSaltedToZeroAndOneAreTheSame) {
    // Salted, these two seeds become 0 and 1, and Rng runs seed 0 as seed 1, so the clips must
    // match.
    EXPECT_EQ(sfx::firework_pop(0xF1AE), sfx::firework_pop(0xF1AF));
    EXPECT_NE(sfx::firework_pop(1), sfx::firework_pop(2));
}

TEST(EventSoundsTest, FireworkIsALowThumpThatFadesWithinItsLength) {
    const sfx::Samples pop = sfx::firework_pop(7);
    // A pure tone crosses zero twice per cycle, so 1500 crossings a second corresponds to 750 Hz.
    EXPECT_LT(measure::crossing_rate(pop, 0, 8820), 1500.0f);
    EXPECT_LT(measure::rms(pop, 35280, 39690), 0.05f * measure::rms(pop, 0, 4410));
}

TEST(LandingTest, LengthFollowsStrengthWhichIsClamped) {
    // The lengths fit 0.55 + 0.35 * strength seconds, rounded to whole samples: 0.5 gives 0.725 s,
    // which is 31972.5 samples and becomes 31973.
    const struct {
        float strength;
        std::size_t length;
    } cases[] = {{0.0f, 24255}, {0.2f, 27342}, {0.5f, 31973}, {0.9f, 38147}, {1.0f, 39690}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strength);
        const sfx::Samples clip = sfx::landing(c.strength);
        ASSERT_EQ(clip.size(), c.length);
        EXPECT_EQ(clip.front(), 0.0f);
        EXPECT_EQ(clip.back(), 0.0f);
        EXPECT_FLOAT_EQ(sfx::peak_of(clip), 0.85f);
    }
    EXPECT_EQ(sfx::landing(-0.5f), sfx::landing(0.0f));
    EXPECT_EQ(sfx::landing(3.0f), sfx::landing(1.0f));
    EXPECT_NE(sfx::landing(0.2f), sfx::landing(0.9f));
}

TEST(LandingTest, HarderLandingsRingOutLonger) {
    const sfx::Samples soft = sfx::landing(0.0f);
    const sfx::Samples hard = sfx::landing(1.0f);
    // Dividing by the first 0.1 s removes the overall level, leaving how much still rings from 0.3
    // to 0.4 s.
    const float soft_tail = measure::rms(soft, 13230, 17640) / measure::rms(soft, 0, 4410);
    const float hard_tail = measure::rms(hard, 13230, 17640) / measure::rms(hard, 0, 4410);
    EXPECT_GT(hard_tail, soft_tail);
}

TEST(BounceKnockTest, SeedsAreMixedSoNeighboursSoundUnrelated) {
    const sfx::Samples one = sfx::bounce(1);
    const sfx::Samples two = sfx::bounce(2);
    const sfx::Samples three = sfx::bounce(3);
    EXPECT_NE(one, two);
    EXPECT_NE(two, three);
    for (const auto* clip : {&one, &two, &three}) {
        EXPECT_FLOAT_EQ(sfx::peak_of(*clip), 0.8f);
        // A knock: strong at first, nearly gone by its end.
        EXPECT_LT(measure::rms(*clip, 15435, 19845), 0.2f * measure::rms(*clip, 0, 4410));
    }
}

}  // namespace
