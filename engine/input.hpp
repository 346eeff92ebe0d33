#pragma once
// The keyboard: state by physical key (where the key sits, whatever the layout prints on it),
// this frame's presses and releases, key events with their repeat flag and typed text.
//
// The window module feeds it from the platform's events at the start of every frame; everything
// here is plain data, so tests drive it directly.

#include <bitset>
#include <cstdint>
#include <string>

namespace engine {

// Physical keys, numbered as USB keyboards report them (HID usage page 7).
enum class Key : std::uint16_t {
    unknown = 0,
    a = 4,
    b,
    c,
    d,
    e,
    f,
    g,
    h,
    i,
    j,
    k,
    l,
    m,
    n,
    o,
    p,
    q,
    r,
    s,
    t,
    u,
    v,
    w,
    x,
    y,
    z,
    digit1 = 30,
    digit2,
    digit3,
    digit4,
    digit5,
    digit6,
    digit7,
    digit8,
    digit9,
    digit0,
    enter = 40,
    escape,
    backspace,
    tab,
    space,
    minus,
    equals,
    left_bracket,
    right_bracket,
    backslash,
    semicolon = 51,
    apostrophe,
    grave,
    comma,
    period,
    slash,
    caps_lock,
    f1 = 58,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
    print_screen = 70,
    scroll_lock,
    pause,
    insert,
    home,
    page_up,
    del,
    end,
    page_down,
    right = 79,
    left,
    down,
    up,
    num_lock = 83,
    numpad_divide,
    numpad_multiply,
    numpad_minus,
    numpad_plus,
    numpad_enter,
    numpad1 = 89,
    numpad2,
    numpad3,
    numpad4,
    numpad5,
    numpad6,
    numpad7,
    numpad8,
    numpad9,
    numpad0,
    numpad_period = 99,
    left_ctrl = 224,
    left_shift,
    left_alt,
    left_super,
    right_ctrl,
    right_shift,
    right_alt,
    right_super,
};

inline constexpr std::size_t key_count = 512;

struct Keyboard {
    std::bitset<key_count> held_keys;
    std::bitset<key_count> pressed_keys;   // went down this frame
    std::bitset<key_count> released_keys;  // went up this frame

    [[nodiscard]] bool held(Key k) const { return bit(held_keys, k); }
    [[nodiscard]] bool pressed(Key k) const { return bit(pressed_keys, k); }
    [[nodiscard]] bool released(Key k) const { return bit(released_keys, k); }

  private:
    static bool bit(const std::bitset<key_count>& set, Key k) {
        const auto i = static_cast<std::size_t>(k);
        return i < key_count && set[i];
    }
};

// One key going down or up, in arrival order. A press carries the text it typed (UTF-8, often
// empty); a repeat is the platform's auto-repeat of a held key.
struct KeyEvent {
    Key key = Key::unknown;
    bool pressed = true;
    bool repeat = false;
    std::string text;
};

// Text typed this frame, as the platform composed it (UTF-8).
struct TextInput {
    std::string text;
};

namespace input {

// Clears this frame's presses and releases; held keys stay held.
void begin_frame(Keyboard& keyboard);
// A repeat of a held key is not a new press.
void key_down(Keyboard& keyboard, Key key, bool repeat);
void key_up(Keyboard& keyboard, Key key);
// Focus lost: every held key counts as released, since its release will not be reported.
void release_all(Keyboard& keyboard);

}  // namespace input

}  // namespace engine
