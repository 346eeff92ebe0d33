// The `--bench` frame in this process: the same twelve-bot match on the huge arena, the same
// chase camera and the same settings as `zarvo --bench`, with the window size the only change
// (640 x 360 and the mode's own 1280 x 720), on the offscreen driver (Mesa's software GL on a
// machine without a GPU). Frames 1 to 45 are skipped as the bench skips them, and the 60 timed
// frames are the bench's 46 to 105, so the bench's own BENCH line for that size comes out with
// the last one. Goals: median under 16.7 ms at 640 x 360 and under 33 ms at 1280 x 720, no
// frame over 120 ms once the arena is built.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "client/arena.hpp"
#include "client/launch.hpp"
#include "client/settings.hpp"
#include "client/start.hpp"
#include "engine/app.hpp"
#include "engine/window.hpp"

namespace {

namespace fs = std::filesystem;

void bench_frame(benchmark::State& state) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::string pattern = (fs::temp_directory_path() / "zarvo-bench-XXXXXX").string();
    const fs::path config = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    client::start::StartUp start;
    start.launch.demo.kind = client::launch::kind_bench;
    // A first launch's settings with the bench's overrides; the 1280 x 720 preset, so that the
    // window keeps the mode's own size until it is changed below.
    client::settings::GameSettings first = client::settings::default_settings();
    first.resolution = 0;
    start.settings = client::launch::apply_overrides(start.launch, first).settings;
    start.assets = fs::temp_directory_path();
    {
        engine::App app;
        client::start::install(app, start);
        if (app.failure() || !app.update()) {
            state.SkipWithError("the start-up failed");
            return;
        }
        // The settings went onto the window in the first frame; they change no more.
        engine::Window& window = app.world().resource_mut<engine::Window>();
        window.width = static_cast<std::uint32_t>(state.range(0));
        window.height = static_cast<std::uint32_t>(state.range(1));
        for (std::uint32_t frame = 2; frame <= 45; ++frame) {
            (void)app.update();
        }
        const auto& job = app.world().resource<client::arena::ArenaJob>();
        const bool built_before = !job.build && job.pending.empty();
        std::vector<double> ms;
        double slowest_built = 0.0;
        for (auto _ : state) {
            const auto begin = std::chrono::steady_clock::now();
            (void)app.update();
            const double took =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                    .count();
            ms.push_back(took);
            if (!job.build && job.pending.empty()) {
                slowest_built = std::max(slowest_built, took);
            }
        }
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        state.counters["median_ms"] = sorted[sorted.size() / 2];
        state.counters["p95_ms"] = sorted[std::min(
            sorted.size() - 1, std::max<std::size_t>(sorted.size() * 95 / 100, 1) - 1)];
        state.counters["max_ms"] = sorted.back();
        state.counters["max_built_ms"] = slowest_built;
        state.counters["arena_built_at_46"] = built_before ? 1 : 0;
        const engine::Window& drawn = app.world().resource<engine::Window>();
        state.counters["drawable_width"] = drawn.drawable_width;
    }
    std::error_code ignored;
    fs::remove_all(config, ignored);
}
BENCHMARK(bench_frame)
    ->ArgNames({"width", "height"})
    ->Args({640, 360})
    ->Args({1280, 720})
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
