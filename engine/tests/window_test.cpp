/*
 * Checks the window module in two ways. The OffscreenWindow tests install it in an App with a 64
 * by 48 window, queue SDL events or edit the Window resource, run frames, and then look at the
 * resources, the GL context and SDL itself. What happens inside a frame is caught by small systems
 * that copy it into locals of the test. The WindowRules tests need no App and call the module's
 * functions with plain values.
 */
#include "engine/window.hpp"

#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <limits>

#include "engine/app.hpp"
#include "engine/input.hpp"
#include "engine/messages.hpp"
#include "engine/screenshot.hpp"
#include "engine/time.hpp"

using namespace engine;

namespace {

// The window tests open a real window on SDL's offscreen driver (EGL on Mesa's llvmpipe). CI's
// machine has it, so a machine without it fails here rather than skipping.
class OffscreenWindow : public testing::Test {
  protected:
    // SDL reads the driver name when its video part starts, so the variable is set before the
    // window is installed; the final 1 replaces a value already in the environment. The optional
    // is dereferenced only when the assertion fails, which is when it holds a message. A fatal
    // failure here also makes gtest skip the test body.
    void SetUp() override {
        SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
        Window initial;
        initial.title = "window test";
        initial.width = 64;
        initial.height = 48;
        app_.install([&](App& a) { window::install(a, initial, WindowOptions{true, true}); });
        app_.install(screenshot::install);
        ASSERT_FALSE(app_.failure()) << *app_.failure();
    }

    // gtest builds a new fixture object for each test, so no App is carried over from one test to
    // the next.
    App app_;
};

// Clears to a known colour and follows it along two routes: pixels read inside the frame, and the
// PNG written for a ScreenshotRequest. Both systems are added before the single update that runs
// them.
TEST_F(OffscreenWindow, ClearedFrameReadsBackAndSavesAsPng) {
    const std::filesystem::path png =
        std::filesystem::temp_directory_path() /
        ("zarvo_window_test_" + std::to_string(getpid()) + ".png");  // two runs never share it
    // A file left by an earlier process with the same id would let the existence check below pass
    // without a screenshot being written.
    std::filesystem::remove(png);
    app_.add_system(Stage::render, "clear", [](World&) {
        glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    });
    app_.world().resource_mut<ScreenshotRequest>().path = png.string();

    RgbaImage frame;
    // The system keeps a reference to `frame`, a local that app_ outlives, so no further frame may
    // run once the test body has ended.
    app_.add_system(Stage::last, "read back", [&](World& w) {
        const Window& win = w.resource<Window>();
        frame = screenshot::read_frame(win.drawable_width, win.drawable_height);
    });
    // The read has to come before the present, because the content of the back buffer is undefined
    // after a swap.
    app_.order(Stage::last, "read back", window::present_name);
    ASSERT_TRUE(app_.update()) << app_.failure().value_or("");

    ASSERT_EQ(frame.width, 64u);
    ASSERT_EQ(frame.height, 48u);
    // Two opposite corners and one inner pixel: 63 and 47 are the last column and row of a 64 by
    // 48 image. The green value 0.5 * 255 is 127.5, which may be stored as 127 or 128, hence the
    // tolerance of 1.
    for (auto [x, y] : {std::pair{0u, 0u}, std::pair{63u, 47u}, std::pair{20u, 30u}}) {
        const std::uint8_t* p = frame.at(x, y);
        EXPECT_EQ(p[0], 255);
        EXPECT_NEAR(p[1], 128, 1);
        EXPECT_EQ(p[2], 0);
        EXPECT_EQ(p[3], 255);
    }
    // The emptied path shows that the request was used up by this one frame, and `taken` that it
    // was served once.
    const ScreenshotRequest& shot = app_.world().resource<ScreenshotRequest>();
    EXPECT_EQ(shot.taken, 1u);
    EXPECT_FALSE(shot.last_error) << *shot.last_error;
    EXPECT_FALSE(shot.path);
    ASSERT_TRUE(std::filesystem::exists(png));
    // The PNG signature alone is 8 bytes long, so a larger file holds something after it.
    EXPECT_GT(std::filesystem::file_size(png), 8u);
    std::filesystem::remove(png);
}

TEST_F(OffscreenWindow, ContextIsGl45CoreAndWindowChangesApply) {
    // epoxy reports the version as ten times the major number plus the minor one, so 4.5 reads as
    // 45.
    EXPECT_GE(epoxy_gl_version(), 45);
    GLint mask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    EXPECT_TRUE(mask & GL_CONTEXT_CORE_PROFILE_BIT);

    // SDL is asked for the window whose context is current on this thread, which lets the test
    // compare the real title with the one in the resource.
    SDL_Window* const platform = SDL_GL_GetCurrentWindow();
    ASSERT_NE(platform, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(platform), "window test");
    // Edits to the resource are requests that take effect during the next update. The drawable
    // size and the applied present mode are therefore read again after it.
    Window& win = app_.world().resource_mut<Window>();
    win.title = "renamed";
    win.width = 80;
    win.height = 40;
    win.present_mode = PresentMode::auto_no_vsync;
    ASSERT_TRUE(app_.update());
    const Window& now = app_.world().resource<Window>();
    EXPECT_STREQ(SDL_GetWindowTitle(platform), "renamed");
    EXPECT_EQ(now.drawable_width, 80u);
    EXPECT_EQ(now.drawable_height, 40u);
    // Whatever the driver grants, the mode in force is one of the asked mode's fallbacks.
    EXPECT_TRUE(now.applied_present_mode == PresentMode::auto_no_vsync ||
                now.applied_present_mode == PresentMode::fifo);
    EXPECT_NE(window::primary(app_.world().resource<Monitors>()), nullptr);
}

// The event is queued before run() starts, so it is already waiting when the loop first collects
// events.
TEST_F(OffscreenWindow, QuitEventEndsTheLoopWithCodeZero) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_EQ(app_.run(), 0);
}

// Queues a press, a repeat and a release of A plus a press of F3, all for one frame. That makes
// four key events but only two text inputs, as F3 and the release type nothing.
TEST_F(OffscreenWindow, PlatformEventsBecomeKeyStateKeyEventsTextAndMonitorNotices) {
    auto key = [](Uint32 type, SDL_Scancode code, bool repeat) {
        SDL_Event e{};
        e.type = type;
        // Only the scancode is filled in and the keycode stays 0, so the expected Key::a has to
        // come from the scancode.
        e.key.keysym.scancode = code;
        e.key.repeat = repeat ? 1 : 0;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        SDL_PushEvent(&e);
    };
    auto text = [](const char* t) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        // SDL's text field is an array of fixed size; snprintf cuts longer input to fit and still
        // ends it with a zero.
        std::snprintf(e.text.text, sizeof e.text.text, "%s", t);
        SDL_PushEvent(&e);
    };
    key(SDL_KEYDOWN, SDL_SCANCODE_A, false);
    text("a");
    key(SDL_KEYDOWN, SDL_SCANCODE_A, true);
    text("a");
    key(SDL_KEYUP, SDL_SCANCODE_A, false);
    key(SDL_KEYDOWN, SDL_SCANCODE_F3, false);
    SDL_Event display{};
    display.type = SDL_DISPLAYEVENT;
    display.display.event = SDL_DISPLAYEVENT_CONNECTED;
    display.display.display = 0;
    SDL_PushEvent(&display);

    std::vector<KeyEvent> events;
    std::vector<std::string> typed;
    std::vector<MonitorAdded> monitors;
    Keyboard seen;
    // The vectors are only appended to, so the count of 4 after the second update shows that no
    // message was delivered twice. `seen` is overwritten on each run and holds the latest keyboard
    // state.
    app_.add_system(Stage::update, "watch", [&](World& w) {
        for (const KeyEvent& e : messages::read<KeyEvent>(w))
            events.push_back(e);
        for (const TextInput& t : messages::read<TextInput>(w))
            typed.push_back(t.text);
        for (const MonitorAdded& m : messages::read<MonitorAdded>(w))
            monitors.push_back(m);
        seen = w.resource<Keyboard>();
    });
    ASSERT_TRUE(app_.update());

    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].key, Key::a);
    EXPECT_EQ(events[0].text, "a");  // the text rides on the press that typed it
    EXPECT_FALSE(events[0].repeat);
    EXPECT_TRUE(events[1].repeat);
    EXPECT_EQ(events[1].text, "a");
    EXPECT_FALSE(events[2].pressed);
    EXPECT_EQ(events[3].key, Key::f3);
    EXPECT_EQ(typed, (std::vector<std::string>{"a", "a"}));
    // A went down and up within the same frame, so both edges are reported although the key is no
    // longer held.
    EXPECT_TRUE(seen.pressed(Key::a));
    EXPECT_TRUE(seen.released(Key::a));
    EXPECT_FALSE(seen.held(Key::a));
    EXPECT_TRUE(seen.held(Key::f3));
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_TRUE(monitors[0].primary);

    ASSERT_TRUE(app_.update());  // next frame: presses are over, the held key stays held
    EXPECT_FALSE(seen.pressed(Key::f3));
    EXPECT_TRUE(seen.held(Key::f3));
    EXPECT_EQ(events.size(), 4u);
}

// The numbers are those SDL_GL_SetSwapInterval takes: 1 waits for the vertical blank, 0 does not
// wait, and -1 asks for adaptive sync. The fallback of fifo is empty, which ends the chain.
TEST(WindowRules, PresentModesAndTheirFallbacks) {
    EXPECT_EQ(window::swap_interval(PresentMode::fifo), 1);
    EXPECT_EQ(window::swap_interval(PresentMode::auto_no_vsync), 0);
    EXPECT_EQ(window::swap_interval(PresentMode::fifo_relaxed), -1);
    EXPECT_EQ(window::present_fallback(PresentMode::fifo_relaxed), PresentMode::fifo);
    EXPECT_EQ(window::present_fallback(PresentMode::fifo), std::nullopt);
}

TEST(WindowRules, ExclusiveModeIsTheExactOneOrNone) {
    const std::vector<VideoMode> modes{
        {1920, 1080, 144000, 32}, {1920, 1080, 60000, 32}, {1920, 1080, 60000, 16},
        {1280, 720, 60000, 32},   {1280, 720, 59940, 32},
    };
    // `found` is an index into `modes`, or empty when no mode may be chosen. The refresh rate is
    // in millihertz, so 59940 means 59.94 Hz.
    struct Case {
        VideoMode wanted;
        std::optional<std::size_t> found;
    };
    const std::vector<Case> cases{
        {{1920, 1080, 60000, 16}, 2},  // the shallower twin, not the first 60 Hz one
        {{1920, 1080, 60000, 32}, 1},
        {{1280, 720, 59940, 32}, 4},  // not rounded to 60 Hz
        {{1920, 1080, 0, 0}, 0},      // free rate and depth: the first listed
        {{1280, 720, 0, 32}, 3},
        {{1920, 1080, 75000, 32}, std::nullopt},  // never the nearest rate
        {{1920, 1080, 60000, 24}, std::nullopt},  // nor the nearest depth
        {{1366, 768, 0, 0}, std::nullopt},        // nor the nearest size
    };
    for (const Case& c : cases) {
        EXPECT_EQ(window::find_mode(modes, c.wanted), c.found)
            << c.wanted.width << "x" << c.wanted.height << " " << c.wanted.refresh_millihertz
            << " mHz " << c.wanted.bit_depth << " bits";
    }
}

// The result is the size times the scale, 1600 * 1.5 = 2400, held within 32 unsigned bits.
// Converting a negative, NaN or too large double straight to an unsigned integer is undefined in
// C++, so these inputs need defined answers: 0, 0 and the maximum.
TEST(WindowRules, PhysicalPixelsSaturate) {
    EXPECT_EQ(window::physical_pixels(1600, 1.5), 2400u);
    EXPECT_EQ(window::physical_pixels(-3, 1.0), 0u);
    EXPECT_EQ(window::physical_pixels(std::numeric_limits<double>::quiet_NaN(), 1.0), 0u);
    EXPECT_EQ(window::physical_pixels(1e10, 1.0), std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
