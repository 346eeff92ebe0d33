/*
 * Feeds key events straight into a `Keyboard` and reads its state back, with no window or SDL
 * events. `held` lasts from key down to key up, while `pressed` and `released` mark changes within
 * the current frame, so `begin_frame` must run between frames to clear them.
 */
#include "engine/input.hpp"

#include <gtest/gtest.h>

using namespace engine;

namespace {

TEST(Keyboard, PressHoldRepeatAndReleaseAcrossFrames) {
    Keyboard kb;
    input::key_down(kb, Key::w, false);
    EXPECT_TRUE(kb.pressed(Key::w));
    EXPECT_TRUE(kb.held(Key::w));

    input::begin_frame(kb);
    input::key_down(kb, Key::w, true);  // auto-repeat is not a new press
    EXPECT_FALSE(kb.pressed(Key::w));
    EXPECT_TRUE(kb.held(Key::w));

    input::begin_frame(kb);
    input::key_up(kb, Key::w);
    EXPECT_TRUE(kb.released(Key::w));
    EXPECT_FALSE(kb.held(Key::w));

    input::begin_frame(kb);
    EXPECT_FALSE(kb.released(Key::w));
    input::key_up(kb, Key::a);  // never went down
    EXPECT_FALSE(kb.released(Key::a));
}

TEST(Keyboard, TapWithinOneFrameCountsAsPressedAndReleased) {
    Keyboard kb;
    input::key_down(kb, Key::f3, false);
    // The release does not cancel the press, so a system that looks once a frame still sees a
    // short tap.
    input::key_up(kb, Key::f3);
    EXPECT_TRUE(kb.pressed(Key::f3));
    EXPECT_TRUE(kb.released(Key::f3));
    EXPECT_FALSE(kb.held(Key::f3));
}

TEST(Keyboard, LosingFocusReleasesHeldKeys) {
    Keyboard kb;
    input::key_down(kb, Key::a, false);
    input::key_down(kb, Key::left_shift, false);
    input::begin_frame(kb);
    input::release_all(kb);
    EXPECT_FALSE(kb.held(Key::a));
    // Keys let go this way are reported as released, just as by a key up.
    EXPECT_TRUE(kb.released(Key::a));
    EXPECT_TRUE(kb.released(Key::left_shift));
    input::key_down(kb, static_cast<Key>(9999), false);  // out of range: ignored
    EXPECT_FALSE(kb.held(static_cast<Key>(9999)));
}

}  // namespace
