/*
 * Steps a Time through three chosen clock readings to check how real and virtual time part under
 * scaling and a stall.
 */
#include "engine/time.hpp"

#include <gtest/gtest.h>

using namespace engine;

namespace {

using namespace std::chrono_literals;

TEST(Time, VirtualTimeIsScaledAndCappedRealTimeIsNot) {
    Time t;
    // The first reading only sets the baseline: measured from the clock's epoch, it would give a
    // delta.
    const auto start = std::chrono::steady_clock::time_point{} + 100s;
    time_step::advance(t, start);
    EXPECT_EQ(t.delta, 0.0f);
    EXPECT_EQ(t.frame_count, 1u);

    t.relative_speed = 0.25f;
    time_step::advance(t, start + 20ms);
    EXPECT_NEAR(t.real_delta, 0.020f, 1e-6f);
    EXPECT_NEAR(t.delta, 0.005f, 1e-6f);

    t.relative_speed = 1.0f;
    // Two seconds pass, but virtual time gains only the 0.25 cap.
    time_step::advance(t, start + 20ms + 2s);  // a stall
    EXPECT_NEAR(t.real_delta, 2.0f, 1e-6f);
    EXPECT_NEAR(t.delta, t.max_delta, 1e-6f);
    EXPECT_NEAR(t.elapsed, 0.005 + 0.25, 1e-6);
    EXPECT_NEAR(t.real_elapsed, 2.02, 1e-6);
    EXPECT_EQ(t.frame_count, 3u);
}

}  // namespace
