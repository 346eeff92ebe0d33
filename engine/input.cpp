/*
 * Turns key events into held, pressed and released bits. Call begin_frame before feeding a frame's
 * events, or the previous frame's presses and releases remain.
 */
#include "engine/input.hpp"

namespace engine {

namespace input {

namespace {
bool in_range(Key key) {
    return static_cast<std::size_t>(key) < key_count;
}
}  // namespace

void begin_frame(Keyboard& keyboard) {
    keyboard.pressed_keys.reset();
    keyboard.released_keys.reset();
}

void key_down(Keyboard& keyboard, Key key, bool repeat) {
    if (!in_range(key))
        return;
    const auto i = static_cast<std::size_t>(key);
    // Tested before the held bit is set, so a second down of a held key adds no press even without
    // the repeat flag.
    if (!repeat && !keyboard.held_keys[i])
        keyboard.pressed_keys.set(i);
    keyboard.held_keys.set(i);
}

void key_up(Keyboard& keyboard, Key key) {
    if (!in_range(key))
        return;
    const auto i = static_cast<std::size_t>(key);
    if (keyboard.held_keys[i])
        keyboard.released_keys.set(i);
    keyboard.held_keys.reset(i);
}

void release_all(Keyboard& keyboard) {
    // Copied before the held keys are cleared, or the releases would be lost.
    keyboard.released_keys |= keyboard.held_keys;
    keyboard.held_keys.reset();
}

}  // namespace input

}  // namespace engine
