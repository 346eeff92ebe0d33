// Start-up to the first frame presented: the engine's set-up with its window and GL context,
// the modules, resources and schedule, then one whole frame, on the offscreen driver (Mesa's
// software GL on a machine without a GPU). The goal is under a second, the arena build aside.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "client/start.hpp"
#include "engine/app.hpp"

namespace {

void StartToFirstFrame(benchmark::State& state) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    client::start::StartUp start;
    start.settings = client::settings::default_settings();  // 1440 x 900, as a first launch
    start.settings.vsync = client::settings::VsyncMode::off;
    start.assets = std::filesystem::temp_directory_path();
    for (auto _ : state) {
        engine::App app;
        client::start::install(app, start);
        if (app.failure() || !app.update()) {
            state.SkipWithError("the start-up failed");
            break;
        }
    }
}
BENCHMARK(StartToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
