/*
 * Checks the arithmetic that turns bike speed into a sense of speed: a feel from 0 to 1 that
 * drives camera field of view, blur and shake, the clamped stepping of settings, and the debug
 * text that shows them. All of it is pure functions, so the tests are tables of inputs and results
 * plus two full text comparisons.
 */
#include "client/speed_feel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

namespace feel = client::speed_feel;
constexpr float quarter_pi = std::numbers::pi_v<float> / 4.0f;

TEST(SpeedFeel, CurvesByTable) {
    struct Case {
        const char* what;
        float got;
        float expected;
    };
    // Feel is the speed's place between the two limits, (40 - 32) / 16 = 0.5, held to 0..1, and is
    // 0 when the limits are equal or reversed. Field of view is a quarter pi plus wide times feel,
    // capped at 1.45. Shake frequency runs from 0.28 of its cap at rest, 19 * 0.28 = 5.32, to the
    // full cap.
    const std::vector<Case> cases = {
        {"feel at cruise", feel::boost_feel(32, 32, 48), 0.0f},
        {"feel halfway", feel::boost_feel(40, 32, 48), 0.5f},
        {"feel below cruise", feel::boost_feel(10, 32, 48), 0.0f},
        {"feel past boost", feel::boost_feel(60, 32, 48), 1.0f},
        {"feel with lo = hi", feel::boost_feel(40, 40, 40), 0.0f},
        {"feel with hi below lo", feel::boost_feel(40, 48, 32), 0.0f},
        {"fov at rest", feel::chase_fov(0.25f, 0.0f), quarter_pi},
        {"fov at full feel", feel::chase_fov(0.25f, 1.0f), quarter_pi + 0.25f},
        {"fov capped", feel::chase_fov(1.0f, 1.0f), 1.45f},
        {"fov with negative wide", feel::chase_fov(-1.0f, 1.0f), quarter_pi},
        {"fov with feel past 1", feel::chase_fov(0.25f, 3.0f), quarter_pi + 0.25f},
        {"blur with feel clamped", feel::blur_strength(0.1f, 2.0f), 0.1f},
        {"blur capped", feel::blur_strength(4.0f, 1.0f), 1.0f},
        {"blur negative", feel::blur_strength(-0.5f, 1.0f), 0.0f},
        {"blur with negative feel", feel::blur_strength(0.5f, -1.0f), 0.0f},
        {"shake at rest", feel::shake_hz(19.0f, 0.0f), 5.32f},
        {"shake at full feel", feel::shake_hz(19.0f, 1.0f), 19.0f},
        {"shake negative", feel::shake_hz(-5.0f, 1.0f), 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.got, c.expected, 1e-6f) << c.what;
    }
    // A plain number, so the check does not rest on the quarter_pi constant used above: 0.7854 +
    // 0.25.
    EXPECT_NEAR(feel::chase_fov(0.25f, 1.0f), 1.0354f, 1e-4f);
}

TEST(SpeedFeel, StepsClampToTheirRange) {
    struct Case {
        std::uint16_t got;
        std::uint16_t expected;
    };
    // Arguments are value, step, maximum and direction, with the minimum placed before the maximum
    // in the second function. The direction multiplies the step, and 65535 * 2147483647 does not
    // fit in 32 bits, so the sum needs a wider type before it is clamped.
    const std::vector<Case> cases = {
        {feel::step_u16(3, 5, 200, -1), 0},
        {feel::step_u16(30, 5, 200, 1), 35},
        {feel::step_u16(198, 5, 200, 1), 200},
        {feel::step_u16(250, 5, 250, 1), 250},
        {feel::step_u16(100, 5, 200, 0), 100},
        {feel::step_u16(65535, 65535, 65535, 2147483647), 65535},  // no overflow
        {feel::step_u16(10, 65535, 200, -2147483647), 0},
        {feel::step_u16_min(15, 10, 10, 240, -1), 10},
        {feel::step_u16_min(190, 10, 10, 240, 1), 200},
        {feel::step_u16_min(235, 10, 10, 240, 1), 240},
        {feel::step_u16_min(5, 0, 10, 240, 1), 10},  // a value below the range comes up
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].got, cases[i].expected) << "row " << i;
    }
}

TEST(SpeedFeelDeathTest, AMinimumAboveTheMaximumStopsTheProgram) {
    // The call runs in a child process, and its error output must match the text. Reversed limits
    // have no valid result, so the program stops instead of picking one.
    EXPECT_DEATH((void)feel::step_u16_min(5, 1, 20, 10, 1), "min 20 above max 10");
}

TEST(SpeedFeel, OverlayBlockWithTheDefaults) {
    const client::settings::GameSettings s;
    // At feel 0.5 the live shake is 0.030 * 0.5 = 0.015, the field of view 0.785 + 0.125 = 0.910,
    // and the shake rate 19 * (0.28 + 0.72 * 0.5) = 12.16, shown as 12.2.
    EXPECT_EQ(feel::overlay_block(s, 0.5f, 40.0f, 32.0f, 48.0f),
              "speed 40.0  feel 0.50  (0 at 32 m/s, 1 at 48)\n"
              "shake 0.030 m  live 0.015   1- 2+\n"
              "fov 0.910 rad  wide 0.250   3- 4+\n"
              "blur 0.10  live 0.05  reach 0.004  taps 5   5- 6+\n"
              "shake 12.2 Hz  cap 19.0   7- 8+\n"
              "0 resets speed feel\n");
}

TEST(SpeedFeel, OverlayBlockScalesByLevelsAndClampsTheFeel) {
    client::settings::GameSettings s;
    s.screen_shake = client::settings::FeelLevel::high;
    s.motion_blur = client::settings::FeelLevel::off;
    // Settings are stored as whole numbers: 200 is 0.200 m, 100 is a blur of 1.00 and 240 is 24.0
    // Hz. The high level multiplies live shake by 1.6, giving 0.320. Blur switched off zeroes only
    // the live figure; the reach still shows 0.080.
    s.shake = 200;
    s.blur = 100;
    s.shake_hz = 240;
    s.fov_wide = 0;
    EXPECT_EQ(feel::overlay_block(s, 7.0f, 55.31f, 32.0f, 48.0f),
              "speed 55.3  feel 1.00  (0 at 32 m/s, 1 at 48)\n"
              "shake 0.200 m  live 0.320   1- 2+\n"
              "fov 0.785 rad  wide 0.000   3- 4+\n"
              "blur 1.00  live 0.00  reach 0.080  taps 5   5- 6+\n"
              "shake 24.0 Hz  cap 24.0   7- 8+\n"
              "0 resets speed feel\n");
}

}  // namespace
