/*
 * Checks the long crash, the two preview reels and the full catalogue of clips by their lengths,
 * peaks and silent stretches. The crash is a bed common to both channels with panned glass laid
 * over it, so comparing the channels shows where the glass begins. Previews are walked part by
 * part at computed offsets, with a silent gap after each. The catalogue test ties names and
 * lengths to positions, then makes several clips again from their generators and compares them
 * sample by sample.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "measure.hpp"
#include "sfx/sfx.hpp"

namespace {

namespace measure = sfx::measure;

constexpr std::size_t crash_length = 136710;
constexpr std::size_t glass_start = 22050;
constexpr std::size_t bed_length = 123480;

// One test per synthesis: each test runs in a process of its own, and a crash is not cheap.
TEST(CrashTest, StereoCrashHitsHardGlassEntersAtHalfASecondAndOutlastsTheBed) {
    const sfx::Stereo crash = sfx::crash_stereo(1);
    ASSERT_EQ(crash.left.size(), crash_length);
    ASSERT_EQ(crash.right.size(), crash_length);
    // Just the louder channel has to reach 0.89, which leaves room for the other to be quieter.
    EXPECT_FLOAT_EQ(std::max(sfx::peak_of(crash.left), sfx::peak_of(crash.right)), 0.89f);

    // Before the glass both channels are the same bed; the glass is panned.
    EXPECT_TRUE(
        std::equal(crash.left.begin(), crash.left.begin() + glass_start, crash.right.begin()));
    EXPECT_NE(crash.left[glass_start + 100], crash.right[glass_start + 100]);
    // The bed ends at 2.8 s; the shower goes on to the end.
    EXPECT_GT(measure::rms(crash.left, bed_length, crash_length), 0.0f);
    EXPECT_GT(measure::rms(crash.right, bed_length, crash_length), 0.0f);

    // The first 0.2 s sets the reference level; the last 0.6 s must stay under a quarter of it.
    const float impact = measure::rms(crash.left, 0, 8820);
    EXPECT_GT(impact, 0.15f);
    EXPECT_LT(measure::rms(crash.left, 110250, crash_length), 0.25f * impact);
}

TEST(CrashTest, MonoMixIsNormalised) {
    const sfx::Samples mono = sfx::crash(1);
    ASSERT_EQ(mono.size(), crash_length);
    EXPECT_FLOAT_EQ(sfx::peak_of(mono), 0.89f);
}

TEST(PreviewTest, BouncePreviewIsThreeHitsEachFollowedBySilence) {
    const sfx::Samples preview = sfx::bounce_preview();
    ASSERT_EQ(preview.size(), 304290u);
    const float gains[] = {0.415f, 0.67499995f, 0.9675f};
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // A part is a 74970-sample hit and a 26460-sample gap, so the parts start at 0, 101430 and
        // 202860 and the total is 304290.
        const std::size_t at = k * (74970 + 26460);
        const std::span<const float> hit(preview.data() + at, 74970);
        // The gain comes on top of the hit's own 0.85 peak: the first part peaks at 0.85 * 0.415,
        // about 0.353.
        EXPECT_FLOAT_EQ(sfx::peak_of(hit), 0.85f * gains[k]);
        EXPECT_TRUE(measure::silent(preview, at + 74970, at + 74970 + 26460));
    }
}

TEST(PreviewTest, LandingPreviewIsThreeLandingsEachFollowedBySilence) {
    const sfx::Samples preview = sfx::landing_preview();
    ASSERT_EQ(preview.size(), 201758u);
    const struct {
        std::size_t length;
        float gain;
    } parts[] = {{24255, 0.35f}, {31973, 0.675f}, {39690, 1.0f}};
    // Landings differ in length, so the offset is accumulated: the parts start at 0, 59535 and
    // 126788.
    std::size_t at = 0;
    for (const auto& part : parts) {
        SCOPED_TRACE(part.length);
        const std::span<const float> landing(preview.data() + at, part.length);
        EXPECT_NEAR(sfx::peak_of(landing), 0.85f * part.gain, 1e-6f);
        EXPECT_TRUE(measure::silent(preview, at + part.length, at + part.length + 35280));
        at += part.length + 35280;
    }
}

TEST(CatalogueTest, SixteenNamedClipsInOrderMadeByTheirGenerators) {
    const struct {
        std::string_view name;
        std::size_t length;
    } expected[] = {
        {"motor-langzaam.wav", 132300},
        {"motor-snel.wav", 132300},
        {"doppler-voorbij.wav", 176400},
        {"vuurwerk-plof.wav", 39690},
        {"bots-1.wav", 19845},
        {"bots-2.wav", 19845},
        {"bots-3.wav", 19845},
        {"crash.wav", crash_length},
        {"countdown-pong.wav", 15435},
        {"countdown-go.wav", 26460},
        {"menu-ping.wav", 7056},
        {"motor-optrekken.wav", 529200},
        {"landing-licht.wav", 24255},
        {"landing-zwaar.wav", 39690},
        {"landing-zacht-middel-hard.wav", 201758},
        {"bounce-zacht-middel-hard.wav", 304290},
    };
    const std::vector<sfx::CatalogueEntry> entries = sfx::catalogue();
    // A size mismatch must stop the test here, because the loop below indexes expected by the
    // catalogue's size.
    ASSERT_EQ(entries.size(), std::size(expected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(entries[i].file_name, expected[i].name);
        EXPECT_EQ(entries[i].samples.size(), expected[i].length);
        // Audible and never clipped by the WAV writer.
        const float peak = sfx::peak_of(entries[i].samples);
        // The lower bound leaves room for quieter clips: the slow engine peaks at 0.45 * 0.8 =
        // 0.36.
        EXPECT_GT(peak, 0.1f);
        EXPECT_LE(peak, 0.9f);
    }
    // The same clips again from the generators (each of which is repeatable on its own).
    EXPECT_EQ(entries[0].samples, sfx::engine_at(16.0f, 3.0f));
    // These indexes follow the table above, so inserting or moving a clip means updating both.
    EXPECT_EQ(entries[3].samples, sfx::firework_pop(1));
    EXPECT_EQ(entries[6].samples, sfx::bounce(3));
    EXPECT_EQ(entries[7].samples, sfx::crash(1));
    EXPECT_EQ(entries[9].samples, sfx::countdown_pong(true));
    EXPECT_EQ(entries[13].samples, sfx::landing(1.0f));
    EXPECT_EQ(entries[14].samples, sfx::landing_preview());
}

}  // namespace
