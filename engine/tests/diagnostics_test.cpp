/*
 * Checks how timing values are gathered, from a bare series of numbers up to GPU timestamps.
 * Values reach `Diagnostics` under a path, either through `add` or through the systems that the
 * two install functions put in the app, and are read back with `find` after an update. Render
 * passes are bracketed by `begin` and `end` on a `PassTimer`, which needs a current GL context.
 * The last test ends one context and starts another to check which queries the timer deletes.
 */
#include "engine/diagnostics.hpp"

#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/app.hpp"
#include "engine/gl.hpp"
#include "engine/tests/gl_fixture.hpp"
#include "engine/time.hpp"
#include "engine/window.hpp"

using namespace engine;

namespace {

TEST(Diagnostics, HistoryIsBoundedAndTheSmoothedValueFollowsWithItsWeight) {
    Diagnostics d;
    // A history of 3 values and a weight of 0.5: a new value moves the smoothed one half of the
    // way towards itself.
    Diagnostic& s = d.series("x", 3, 0.5);
    EXPECT_FALSE(s.smoothed);
    for (double v : {10.0, 20.0, 30.0, 40.0})
        d.add("x", v);
    // The fourth value pushes out the 10, which still counts in the smoothed value because that is
    // carried on and not recomputed from the history.
    EXPECT_EQ(s.history, (std::deque<double>{20.0, 30.0, 40.0}));
    // 10, then halfway to 20 (15), to 30 (22.5), to 40 (31.25).
    EXPECT_DOUBLE_EQ(*s.smoothed, 31.25);
    EXPECT_EQ(s.latest(), 40.0);
    // No series was set up for this path: `add` makes one, whereas `find` below returns null for
    // an unknown path and makes nothing.
    d.add("y", 1.0);
    ASSERT_EQ(d.list.size(), 2u);
    EXPECT_EQ(d.list[1].path, "y");  // listed in first-measured order
    EXPECT_EQ(d.find("z"), nullptr);
}

TEST(Diagnostics, FrameTimeIsMeasuredFromTheSecondFrameAndDebugLinesLastOneFrame) {
    App app;
    time_step::install(app);
    diagnostics::install(app, 120, 2.0 / 121.0);
    int frame = 0;
    app.add_system(Stage::update, "draw", [&](World& w) {
        // Drawn in the first update and not in the second, so an empty list after the second shows
        // that the lines were cleared.
        if (frame++ == 0)
            diagnostics::line(w, {0, 0, 0}, {1, 0, 0}, {1, 0.5f, 0, 1});
    });
    app.add_system(Stage::update, "after frame time", [](World&) {})
        .after(diagnostics::frame_time_name);
    ASSERT_TRUE(app.update());
    const Diagnostics& d = app.world().resource<Diagnostics>();
    EXPECT_FALSE(d.find("frame_time")->smoothed);
    EXPECT_EQ(app.world().resource<DebugLines>().lines.size(), 1u);
    // A sleep lasts at least the time asked for, so the second frame measures 2 ms or more; as the
    // first value, it becomes the smoothed one unblended.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(app.update());
    ASSERT_TRUE(d.find("frame_time")->smoothed);
    EXPECT_GE(*d.find("frame_time")->smoothed, 2.0);
    EXPECT_GT(*d.find("fps")->smoothed, 0.0);
    EXPECT_TRUE(app.world().resource<DebugLines>().lines.empty());
}

TEST(Diagnostics, RenderPassesGetCpuAndGpuTimesOffscreen) {
    SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
    App app;
    Window initial;
    initial.width = 32;
    initial.height = 32;
    window::install(app, initial, WindowOptions{true, true});
    ASSERT_FALSE(app.failure()) << *app.failure();
    diagnostics::install_render(app);
    diagnostics::install_render(app);  // a second install is a no-op
    // The outer pass brackets real work around the inner one, so its GPU time must be above
    // zero, at least the inner one's, and below the wall time the frames took.
    app.add_system(Stage::render, "draw", [](World& w) {
        // Passes nest like a stack: the first `end` closes "inner", the second "main/opaque".
        // Their series are named after the pass alone, so the inner path does not contain the
        // outer one.
        PassTimer& timer = w.resource_mut<PassTimer>();
        timer.begin("main/opaque");
        for (int i = 0; i < 200; ++i) {
            glClearColor(static_cast<float>(i % 2), 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        timer.begin("inner");
        glClear(GL_COLOR_BUFFER_BIT);
        timer.end();
        for (int i = 0; i < 200; ++i) {
            glClear(GL_COLOR_BUFFER_BIT);
        }
        timer.end();
    });
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(app.update());
        // Waits for the GPU, so the frame's timestamps are ready for a later frame to collect and
        // its work falls inside the measured wall time.
        glFinish();
    }
    const double wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    const Diagnostics& d = app.world().resource<Diagnostics>();
    ASSERT_NE(d.find("render/main/opaque/elapsed_cpu"), nullptr);
    ASSERT_NE(d.find("render/inner/elapsed_cpu"), nullptr);
    EXPECT_TRUE(app.world().resource<PassTimer>().gpu_timestamps());
    const Diagnostic* outer = d.find("render/main/opaque/elapsed_gpu");
    const Diagnostic* inner = d.find("render/inner/elapsed_gpu");
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(inner, nullptr);
    EXPECT_GT(*outer->latest(), 0.0);
    EXPECT_LE(*inner->latest(), *outer->latest());
    EXPECT_LT(*outer->latest(), wall_ms);
}

// The timer's queries are owned handles: a timer that outlives its context leaves the next
// context's queries alone, though they carry the same numbers.
TEST(PassTimerLifetime, OutlivingItsContextFreesNothingOfTheNextOne) {
    std::optional<ScratchContext> first(std::in_place);
    ASSERT_TRUE(first->ok()) << SDL_GetError();
    std::optional<PassTimer> timer(std::in_place);
    ASSERT_TRUE(timer->gpu_timestamps());
    // Gives the timer queries made in the first context, which it still holds when that context
    // ends.
    for (int i = 0; i < 3; ++i) {
        timer->begin("pass");
        timer->end();
    }
    first->end();

    ScratchContext second;
    ASSERT_TRUE(second.ok()) << SDL_GetError();
    std::vector<gl::Query> queries;
    for (int i = 0; i < 6; ++i) {
        queries.push_back(gl::make_query(GL_TIMESTAMP));
    }
    // If names did not start over, the timer and the new context would share no numbers and the
    // checks below would prove nothing.
    ASSERT_EQ(queries.front().name(), 1u);  // the numbers the old timer holds
    // Destroyed while the second context is current, where deleting by number would hit the
    // queries just made.
    timer.reset();
    for (const gl::Query& q : queries) {
        EXPECT_TRUE(glIsQuery(q.name())) << q.name();
    }
}

}  // namespace
