/*
 * Runs the primary window on SDL2 and OpenGL. `install` sets up video, window and context in that
 * order, hands them to the world as one `PlatformWindow` resource and registers three systems.
 * Early in a frame `pump_events` turns SDL events into `Keyboard` state and messages; late in it
 * `apply_window` compares the `Window` resource with the copy last put on the real window and acts
 * on the differences, then `present` swaps the buffers. That copy, `PlatformWindow::applied`, is
 * what both sides share: a size change coming from the platform must be written there too, or it
 * would be taken for a new wish.
 */
#include "engine/window.hpp"

#include <SDL.h>
#include <epoxy/gl.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "engine/app.hpp"
#include "engine/input.hpp"
#include "engine/messages.hpp"
#include "engine/world.hpp"

namespace engine {

namespace {

// Ends the video subsystem when destroyed, so it may exist only after `SDL_InitSubSystem`
// succeeded. It can't be copied, since a second copy would end the subsystem twice.
struct SdlVideo {
    SdlVideo() = default;
    SdlVideo(const SdlVideo&) = delete;
    SdlVideo& operator=(const SdlVideo&) = delete;
    ~SdlVideo() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
};

struct WindowDeleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};

struct ContextDeleter {
    void operator()(void* c) const { SDL_GL_DeleteContext(c); }
};

// The platform side of the primary window: the handles and what was last put on the window.
// Member order matters: the context goes before the window, the window before the video
// subsystem.
struct PlatformWindow {
    // Held by pointer so that the struct can be moved into the world: the moved-from pointer is
    // null, and the subsystem ends once.
    std::unique_ptr<SdlVideo> video;
    std::unique_ptr<SDL_Window, WindowDeleter> handle;
    std::unique_ptr<void, ContextDeleter> context;
    // The wish as last handled, not a live reading; `apply_window` compares against it.
    Window applied;
    WindowOptions options;
};

#ifndef NDEBUG
void GLAPIENTRY log_gl_message(GLenum, GLenum type, GLuint, GLenum severity, GLsizei,
                               const GLchar* message, const void*) {
    if (severity == GL_DEBUG_SEVERITY_NOTIFICATION)
        return;
    std::fprintf(stderr, "gl%s: %s\n", type == GL_DEBUG_TYPE_ERROR ? " error" : "", message);
}
#endif

// SDL takes sizes as int, where a large u32 would turn negative: 3000000000 becomes 2147483647.
int clamp_int(std::uint32_t v) {
    return v > static_cast<std::uint32_t>(std::numeric_limits<int>::max())
               ? std::numeric_limits<int>::max()
               : static_cast<int>(v);
}

// SDL gives the refresh rate in whole hertz, so 60 becomes 60000 mHz and a wish for 59940 can't
// match. Negative values count as 0.
VideoMode to_video_mode(const SDL_DisplayMode& m) {
    return VideoMode{static_cast<std::uint32_t>(std::max(m.w, 0)),
                     static_cast<std::uint32_t>(std::max(m.h, 0)),
                     static_cast<std::uint32_t>(std::max(m.refresh_rate, 0)) * 1000u,
                     static_cast<std::uint16_t>(SDL_BITSPERPIXEL(m.format))};
}

// Fills in the platform's side of `win` and leaves the wished size alone. A drawable 2560 wide in
// a window 1280 wide gives a scale of 2; a window of width 0 gives 1 instead of a division by
// zero.
void read_drawable(SDL_Window* w, Window& win) {
    int dw = 0, dh = 0, ww = 0, wh = 0;
    SDL_GL_GetDrawableSize(w, &dw, &dh);
    SDL_GetWindowSize(w, &ww, &wh);
    win.drawable_width = static_cast<std::uint32_t>(std::max(dw, 0));
    win.drawable_height = static_cast<std::uint32_t>(std::max(dh, 0));
    win.scale_factor = ww > 0 ? static_cast<float>(dw) / static_cast<float>(ww) : 1.0f;
}

// Walks the fallback chain until the driver accepts an interval, and returns the mode that was
// accepted. With `fifo_relaxed`, -1 is tried first and, if refused, 1 as `fifo`. The interval
// belongs to the current GL context, so one must be current here.
PresentMode set_present_mode(PresentMode wanted) {
    for (std::optional<PresentMode> mode = wanted; mode; mode = window::present_fallback(*mode)) {
        if (SDL_GL_SetSwapInterval(window::swap_interval(*mode)) == 0)
            return *mode;
    }
    return PresentMode::fifo;
}

// SDL's window sizes are in its own units, which equal physical pixels unless the window is
// high-DPI aware; ours never asks to be, so the physical size is passed straight through.
void set_mode(SDL_Window* w, const Window& win) {
    switch (win.mode) {
        case WindowMode::windowed:
            // Full screen is left first, so that the size goes to an ordinary window.
            SDL_SetWindowFullscreen(w, 0);
            SDL_SetWindowSize(w, clamp_int(win.width), clamp_int(win.height));
            break;
        case WindowMode::borderless_fullscreen:
            SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP);
            break;
        case WindowMode::exclusive_fullscreen: {
            // Without a video mode the window's own size is looked up, with the zeros leaving
            // refresh rate and bit depth free.
            const VideoMode vm = win.video_mode.value_or(VideoMode{win.width, win.height, 0, 0});
            constexpr int primary_display = 0;  // SDL lists the primary display first
            std::vector<SDL_DisplayMode> listed;
            std::vector<VideoMode> modes;
            const int count = SDL_GetNumDisplayModes(primary_display);
            for (int j = 0; j < count; ++j) {
                SDL_DisplayMode mode{};
                if (SDL_GetDisplayMode(primary_display, j, &mode) == 0) {
                    // Both lists grow together and a mode that can't be read is left out of both,
                    // so an index found in `modes` also fits `listed`. A negative count, SDL's
                    // error value, leaves them empty and the search finds nothing.
                    listed.push_back(mode);
                    modes.push_back(to_video_mode(mode));
                }
            }
            const std::optional<std::size_t> found = window::find_mode(modes, vm);
            if (!found) {
                std::fprintf(stderr,
                             "window: the primary monitor has no %ux%u mode at %u mHz and %u "
                             "bits; the window stays as it is\n",
                             vm.width, vm.height, vm.refresh_millihertz,
                             static_cast<unsigned>(vm.bit_depth));
                break;
            }
            // Full screen takes the display the window is on: put it on the primary one.
            SDL_SetWindowPosition(w, SDL_WINDOWPOS_CENTERED_DISPLAY(primary_display),
                                  SDL_WINDOWPOS_CENTERED_DISPLAY(primary_display));
            // SDL gets its own record back because `VideoMode` doesn't keep the pixel format. It
            // is set before the switch to full screen, which uses it.
            SDL_SetWindowDisplayMode(w, &listed[*found]);
            SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN);
            break;
        }
    }
}

}  // namespace

namespace window {

// Fractions are cut off: 100.5 at scale 1.5 is 150.75 and gives 150. Both limits are tested before
// the cast, since converting an out-of-range double to an integer is undefined.
std::uint32_t physical_pixels(double logical, double scale) {
    const double v = logical * scale;
    // Written as a negation so that NaN, which fails every comparison, also ends up here.
    if (!(v > 0.0))
        return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

int swap_interval(PresentMode mode) {
    switch (mode) {
        case PresentMode::fifo:
            return 1;
        case PresentMode::auto_no_vsync:
            return 0;
        case PresentMode::fifo_relaxed:
            // A negative interval asks for adaptive sync: a frame that missed the blank is shown
            // at once.
            return -1;
        case PresentMode::mailbox:
            return 1;  // GL has no mailbox; fifo is the nearest tear-free mode
    }
    return 1;
}

// Each step leads to `fifo`, which has no successor, so the loop in `set_present_mode` ends.
// `mailbox` has none either: it already uses the same interval as `fifo`.
std::optional<PresentMode> present_fallback(PresentMode mode) {
    switch (mode) {
        case PresentMode::fifo_relaxed:
            return PresentMode::fifo;
        case PresentMode::auto_no_vsync:
            return PresentMode::fifo;  // drivers that force vsync
        case PresentMode::fifo:
        case PresentMode::mailbox:
            return std::nullopt;
    }
    return std::nullopt;
}

// Takes the first match in list order. With 1920x1080 listed at 144000 and then 60000 mHz, a wish
// with refresh 0 gives index 0 and one with 60000 gives index 1.
std::optional<std::size_t> find_mode(std::span<const VideoMode> modes, const VideoMode& wanted) {
    for (std::size_t i = 0; i < modes.size(); ++i) {
        const VideoMode& m = modes[i];
        if (m.width == wanted.width && m.height == wanted.height &&
            (wanted.refresh_millihertz == 0 || m.refresh_millihertz == wanted.refresh_millihertz) &&
            (wanted.bit_depth == 0 || m.bit_depth == wanted.bit_depth))
            return i;
    }
    return std::nullopt;
}

Monitors query_monitors() {
    Monitors out;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        Monitor m;
        if (const char* name = SDL_GetDisplayName(i))
            m.name = name;
        m.primary = i == 0;  // SDL lists the primary display first
        SDL_DisplayMode current{};
        // If this fails the monitor stays in the list with size 0, which keeps list positions
        // equal to SDL's display indices; `MonitorAdded::index` relies on that.
        if (SDL_GetCurrentDisplayMode(i, &current) == 0) {
            m.width = static_cast<std::uint32_t>(std::max(current.w, 0));
            m.height = static_cast<std::uint32_t>(std::max(current.h, 0));
        }
        const int modes = SDL_GetNumDisplayModes(i);
        for (int j = 0; j < modes; ++j) {
            SDL_DisplayMode mode{};
            if (SDL_GetDisplayMode(i, j, &mode) == 0)
                m.modes.push_back(to_video_mode(mode));
        }
        out.list.push_back(std::move(m));
    }
    return out;
}

// The pointer leads into `monitors` and dies with it. `pump_events` replaces the `Monitors`
// resource when a display comes or goes, so don't keep it across frames.
const Monitor* primary(const Monitors& monitors) {
    for (const Monitor& m : monitors.list)
        if (m.primary)
            return &m;
    return nullptr;
}

void install(App& app, Window initial, WindowOptions options) {
    World& world = app.world();
    // The keyboard and the message types are registered before anything can fail, so they exist
    // even when no window opens. An early return below releases what `platform` already holds and
    // registers no systems.
    world.insert_resource_if_absent(Keyboard{});
    messages::add<KeyEvent>(app);
    messages::add<TextInput>(app);
    messages::add<MonitorAdded>(app);
    messages::add<WindowCloseRequested>(app);

    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        app.fail(std::string("no video driver: ") + SDL_GetError());
        return;
    }
    PlatformWindow platform;
    platform.video = std::make_unique<SdlVideo>();
    platform.options = options;

    // These must precede window creation, because SDL picks the window's pixel format from them.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
#ifndef NDEBUG
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG);
#endif

    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE;
    if (options.hidden)
        flags |= SDL_WINDOW_HIDDEN;
    platform.handle.reset(SDL_CreateWindow(initial.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                           SDL_WINDOWPOS_CENTERED, clamp_int(initial.width),
                                           clamp_int(initial.height), flags));
    if (!platform.handle) {
        app.fail(std::string("could not open the window: ") + SDL_GetError());
        return;
    }
    platform.context.reset(SDL_GL_CreateContext(platform.handle.get()));
    if (!platform.context) {
        app.fail(std::string("no OpenGL 4.5 core context: ") + SDL_GetError());
        return;
    }
    // epoxy reports ten times the major version plus the minor, so 4.3 is 43 and is refused. It
    // asks the current context, which SDL made current on creating it.
    if (epoxy_gl_version() < 45) {
        app.fail("no OpenGL 4.5 core context: the driver offers " +
                 std::to_string(epoxy_gl_version() / 10) + "." +
                 std::to_string(epoxy_gl_version() % 10));
        return;
    }
#ifndef NDEBUG
    glEnable(GL_DEBUG_OUTPUT);
    // Synchronous output calls back inside the GL call at fault, so a debugger's stack shows the
    // culprit.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(log_gl_message, nullptr);
#endif
    SDL_StartTextInput();

    // The window was created windowed at the wished size, so only the other modes need a call.
    if (initial.mode != WindowMode::windowed)
        set_mode(platform.handle.get(), initial);
    initial.applied_present_mode = set_present_mode(initial.present_mode);
    read_drawable(platform.handle.get(), initial);
    // Copied after the reported fields are filled in, so the first `apply_window` finds no
    // difference.
    platform.applied = initial;

    world.insert_resource(query_monitors());
    world.insert_resource(std::move(initial));
    // The world drops resources in reverse order of insertion, so GL objects inserted after this
    // one go while the context still lives.
    world.insert_resource(std::move(platform));

    app.add_system(Stage::pre_update, pump_events_name, pump_events);
    app.add_system(Stage::last, apply_window_name, apply_window);
    // Both run in the last stage, so the order between them has to be stated.
    app.add_system(Stage::last, present_name, present).after(apply_window_name);
}

void pump_events(World& world) {
    PlatformWindow* platform = world.try_resource_mut<PlatformWindow>();
    if (!platform)
        return;
    Keyboard& keyboard = world.resource_mut<Keyboard>();
    input::begin_frame(keyboard);
    auto& key_events = world.resource_mut<Messages<KeyEvent>>().items;
    // Key events already in the list before this call must not receive this call's text.
    const std::size_t first_event = key_events.size();

    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        switch (ev.type) {
            case SDL_QUIT:
                messages::send(world, WindowCloseRequested{});
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                // The cast needs `Key` to share SDL's scancode numbers. A scancode names the key's
                // position, not the letter the layout puts there.
                const auto key = static_cast<Key>(ev.key.keysym.scancode);
                const bool down = ev.type == SDL_KEYDOWN;
                if (down) {
                    input::key_down(keyboard, key, ev.key.repeat != 0);
                } else {
                    input::key_up(keyboard, key);
                }
                key_events.push_back(KeyEvent{key, down, ev.key.repeat != 0, {}});
                break;
            }
            case SDL_TEXTINPUT: {
                messages::send(world, TextInput{ev.text.text});
                // The text belongs to the press that typed it: the latest press of this frame.
                bool attached = false;
                // Searches from the newest event back to `first_event`, with `i` one above the
                // index so that the unsigned count can't wrap. After press and release of one key,
                // text skips the release and joins the press.
                for (std::size_t i = key_events.size(); i > first_event; --i) {
                    if (key_events[i - 1].pressed) {
                        key_events[i - 1].text += ev.text.text;
                        attached = true;
                        break;
                    }
                }
                // Text can come without a key press, for instance from an input method; it then
                // gets a press of its own with an unknown key.
                if (!attached)
                    key_events.push_back(KeyEvent{Key::unknown, true, false, ev.text.text});
                break;
            }
            case SDL_WINDOWEVENT: {
                Window& win = world.resource_mut<Window>();
                switch (ev.window.event) {
                    case SDL_WINDOWEVENT_CLOSE:
                        messages::send(world, WindowCloseRequested{});
                        break;
                    case SDL_WINDOWEVENT_FOCUS_LOST:
                        win.focused = false;
                        // A key let go while another window has the focus may send no release here
                        // and would stay held. This touches only the `Keyboard`; no `KeyEvent` is
                        // added.
                        input::release_all(keyboard);
                        break;
                    case SDL_WINDOWEVENT_FOCUS_GAINED:
                        win.focused = true;
                        break;
                    case SDL_WINDOWEVENT_SIZE_CHANGED: {
                        // A resize by hand or by the window manager: take it as the new wish so
                        // that the window update does not fight it.
                        win.width = static_cast<std::uint32_t>(std::max(ev.window.data1, 0));
                        win.height = static_cast<std::uint32_t>(std::max(ev.window.data2, 0));
                        // If only `win` changed, from 1280x720 to 1600x900 say, `apply_window`
                        // would see a new wish and resize the window again.
                        platform->applied.width = win.width;
                        platform->applied.height = win.height;
                        read_drawable(platform->handle.get(), win);
                        break;
                    }
                    default:
                        break;
                }
                break;
            }
            case SDL_DISPLAYEVENT:
                if (ev.display.event == SDL_DISPLAYEVENT_CONNECTED) {
                    // The list is renewed before the message goes out, so its index can be looked
                    // up in the new one.
                    world.insert_resource(query_monitors());
                    const auto index = static_cast<std::size_t>(ev.display.display);
                    messages::send(world, MonitorAdded{index, index == 0});
                } else if (ev.display.event == SDL_DISPLAYEVENT_DISCONNECTED) {
                    world.insert_resource(query_monitors());
                }
                break;
            default:
                break;
        }
    }
    // Closing the last window makes SDL send a quit event as well, so one click can leave two
    // messages; testing for any covers both.
    if (platform->options.exit_on_close && !messages::read<WindowCloseRequested>(world).empty())
        app::request_exit(world, 0);
}

void apply_window(World& world) {
    PlatformWindow* platform = world.try_resource_mut<PlatformWindow>();
    // Read access on purpose: write access would mark `Window` as changed every frame, even with
    // nothing to do.
    const Window* wanted = world.try_resource<Window>();
    if (!platform || !wanted)
        return;
    Window& applied = platform->applied;
    SDL_Window* w = platform->handle.get();
    if (wanted->title != applied.title)
        SDL_SetWindowTitle(w, wanted->title.c_str());
    const bool mode_changed =
        wanted->mode != applied.mode || wanted->video_mode != applied.video_mode;
    const bool size_changed = wanted->width != applied.width || wanted->height != applied.height;
    // In full screen a new size is only recorded; it takes effect when the mode returns to
    // windowed.
    if (mode_changed || (size_changed && wanted->mode == WindowMode::windowed))
        set_mode(w, *wanted);
    PresentMode in_force = applied.applied_present_mode;
    if (wanted->present_mode != applied.present_mode)
        in_force = set_present_mode(wanted->present_mode);
    // The third test also restores the reported present mode if a system has overwritten it.
    if (mode_changed || size_changed || in_force != wanted->applied_present_mode ||
        wanted->title != applied.title || wanted->present_mode != applied.present_mode) {
        // The wish is stored even where a fallback took over. With `auto_no_vsync` wished and
        // `fifo` in force, the next frame sees equal wishes and doesn't ask the driver again.
        applied = *wanted;
        applied.applied_present_mode = in_force;
        Window& reported = world.resource_mut<Window>();
        reported.applied_present_mode = in_force;
        read_drawable(w, reported);
    }
}

// With a nonzero swap interval the swap may wait for the display, which paces the frame loop.
void present(World& world) {
    if (const PlatformWindow* platform = world.try_resource<PlatformWindow>())
        SDL_GL_SwapWindow(platform->handle.get());
}

}  // namespace window

}  // namespace engine
