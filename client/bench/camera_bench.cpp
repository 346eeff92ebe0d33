// The chase camera's frame of the bench match at 640 x 360 on the offscreen driver (Mesa's
// software GL on a machine without a GPU): the real start-up in the bench launch mode (twelve
// bots on the huge arena, warmed up), the arena built, the bikes and their ribbons drawn, the
// speed blur at full strength and the client's reflection shader. The frame is drawn again for
// each anti-aliasing mode and each reflection level (and the ray counts); milliseconds per pass
// as counters. The goal is the default settings (TAA, medium reflections, one ray) within
// 16.7 ms a frame.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <time.h>

#include "client/arena.hpp"
#include "client/camera.hpp"
#include "client/launch.hpp"
#include "client/model.hpp"
#include "client/speed_blur.hpp"
#include "client/start.hpp"
#include "engine/app.hpp"
#include "engine/assets.hpp"
#include "engine/render.hpp"
#include "engine/render_app.hpp"

namespace {

struct Match {
    std::filesystem::path config;
    std::unique_ptr<engine::App> app;
    std::optional<engine::RenderScene> scene;
    std::string failure;

    Match() {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
        ::setenv("SDL_AUDIODRIVER", "dummy", 0);
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zarvo-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            config = pattern;
            ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        }
        client::start::StartUp start;
        start.launch.demo.kind = client::launch::kind_bench;
        start.launch.seed = 11;
        start.settings.resolution = 0;
        start.settings.vsync = client::settings::VsyncMode::off;
        start.assets = std::filesystem::temp_directory_path();
        app = std::make_unique<engine::App>();
        client::start::install(*app, start);
        if (app->failure()) {
            failure = *app->failure();
            return;
        }
        engine::World& world = app->world();
        if (!app->update()) {  // the start-up stage inserts the arena's job
            failure = "the program ended at its first frame";
            return;
        }
        const auto& job = world.resource<client::arena::ArenaJob>();
        const engine::Handle<engine::Scene> bike = client::model::bike_scene(world);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool built = false;
        for (int frame = 0; frame < 400 && std::chrono::steady_clock::now() < end; ++frame) {
            if (!app->update()) {
                failure = "the program ended before the arena was built";
                return;
            }
            built = !job.build && job.pending.empty() &&
                    world.resource<engine::Assets<engine::Scene>>().contains(bike);
            if (built && frame > 10) {
                break;
            }
        }
        if (!built) {
            failure = "the arena or the bike model did not arrive";
            return;
        }
        scene = engine::render_app::frame_scene(world);
        if (!scene) {
            failure = "no renderer";
        }
    }
    ~Match() {
        app.reset();
        std::error_code ignored;
        std::filesystem::remove_all(config, ignored);
    }
    Match(const Match&) = delete;
    Match& operator=(const Match&) = delete;
};

// The CPU time of every thread of the process, the software driver's included: the work a frame
// takes, steadier than its wall time on a machine that other jobs load.
double process_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

Match& match() {
    static Match m;
    return m;
}

void chase_frame(benchmark::State& state) {
    Match& m = match();
    if (!m.scene) {
        state.SkipWithError(m.failure.c_str());
        return;
    }
    engine::Renderer& r = *m.app->world().resource_mut<engine::RendererResource>().renderer;
    client::settings::GameSettings s;
    s.anti_alias = static_cast<client::settings::AntiAlias>(state.range(0));
    s.reflections = static_cast<client::settings::Reflections>(state.range(1));
    s.reflection_denoise = static_cast<std::uint8_t>(state.range(2));
    engine::RenderScene scene = *m.scene;
    client::camera::apply_render_quality(scene.camera, s);
    if (!scene.camera.reflections) {
        scene.environment.reset();  // the start-up drops the sky light with the reflections
    }
    if (scene.camera.oit) {
        scene.camera.oit->fragments_per_pixel =
            static_cast<float>(client::camera::oit_budget(640, 360));
    }
    client::speed_blur::put_pass(scene.camera, {1.0f, 0.10f, 0.38f, 0.0f});
    scene.camera.reset_history = true;
    r.render(scene, 640, 360, true);  // warm: programs, targets, history
    scene.camera.reset_history = false;
    std::map<std::string, double> pass_total;
    double frame_total = 0.0;
    double frame_least = 0.0;
    double cpu_total = 0.0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        const double cpu_before = process_cpu_ms();
        r.render(scene, 640, 360, true);
        cpu_total += process_cpu_ms() - cpu_before;
        for (const engine::PassTime& p : r.stats().passes) {
            pass_total[p.pass] += p.milliseconds;
        }
        const double ms = r.stats().frame_milliseconds;
        frame_total += ms;
        frame_least = frames == 0 ? ms : std::min(frame_least, ms);
        ++frames;
    }
    for (const auto& [pass, total] : pass_total) {
        state.counters[pass + "_ms"] = total / static_cast<double>(frames);
    }
    state.counters["frame_ms"] = frame_total / static_cast<double>(frames);
    state.counters["fastest_frame_ms"] = frame_least;
    state.counters["cpu_ms"] = cpu_total / static_cast<double>(frames);
    state.counters["items"] = static_cast<double>(scene.items.size());
    state.counters["oit_fragments"] = r.stats().transparent_fragments;
}

// Anti-alias mode (off, FXAA, SMAA, TAA, TAA with sharpening) × reflection level (off, low,
// medium, high) with one ray, then the denoise levels on medium reflections under TAA.
void modes(benchmark::internal::Benchmark* b) {
    for (int aa = 0; aa < 5; ++aa) {
        for (int level = 0; level < 4; ++level) {
            b->Args({aa, level, 0});
        }
    }
    for (int denoise = 1; denoise < 4; ++denoise) {
        b->Args({3, 2, denoise});
    }
}
BENCHMARK(chase_frame)
    ->Apply(modes)
    ->ArgNames({"aa", "reflections", "denoise"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

}  // namespace
