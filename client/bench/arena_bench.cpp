// The arena's costs. On the CPU, no GL: the whole rebuild of a huge arena (660 m half side,
// the frames until every chunk is spawned reported as a counter) and one far slice of 4,500
// cells, whose goal is under 2 ms so that a rebuild never drops a frame at 60 fps; the chunks go
// into the mesh store only.
//
// Drawn, on the build machine's software GL (Mesa's llvmpipe on the offscreen driver): the
// whole client started on a medium generated arena, the arena built, and the frame of the
// game's camera drawn at 640 × 360 and at 1280 × 720 in two of its fixed shots, the overview
// (every chunk, wall and stand in sight) and the mark shot of a straight road plate (the paint
// and the decks close up). Milliseconds per pass (the renderer's own per-pass timings) and per
// frame as counters, and the items drawn and culled.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "client/arena.hpp"
#include "client/bench/offscreen.hpp"
#include "client/camera.hpp"
#include "client/launch.hpp"
#include "client/sim_driver.hpp"
#include "client/start.hpp"
#include "engine/app.hpp"
#include "engine/assets.hpp"
#include "engine/render.hpp"
#include "engine/render_app.hpp"
#include "engine/world.hpp"
#include "sim/world.hpp"

namespace {

namespace arena = client::arena;

sim::Arena huge_arena() {
    sim::Arena a;
    a.extent = sim::world::generated_extent(sim::ArenaSize::huge, 12);
    a.seed = 77;
    a.field = sim::HeightField::generate(a.seed, a.extent, false);
    return a;
}

arena::RoundSteps mats_only() {
    arena::RoundSteps steps;
    steps.floor_mats = [](engine::World&) {
        arena::FloorMats m;
        for (auto& r : m.road)
            r = engine::Handle<engine::ExtendedMaterial>{0, 0};
        for (auto& p : m.plain)
            p = engine::Handle<engine::StandardMaterial>{0, 0};
        return std::optional<arena::FloorMats>(m);
    };
    return steps;
}

void WholeRebuildOfAHugeArena(benchmark::State& state) {
    const sim::Arena a = huge_arena();
    const arena::RoundSteps steps = mats_only();
    double frames = 0;
    for (auto _ : state) {
        engine::World world;
        world.insert_resource(engine::Assets<engine::Mesh>{});
        arena::ArenaJob job;
        const arena::ArenaInput in{&a, std::nullopt, {}};
        int n = 0;
        do {
            arena::step(world, in, steps, job);
            ++n;
        } while (job.build || !job.pending.empty());
        frames = n;
        benchmark::DoNotOptimize(world.entity_count());
    }
    state.counters["frames"] = frames;
    state.counters["cells"] = static_cast<double>(a.field->size) * a.field->size;
}
BENCHMARK(WholeRebuildOfAHugeArena)->Unit(benchmark::kMillisecond);

void OneFarSlice(benchmark::State& state) {
    const sim::Arena a = huge_arena();
    const sim::HeightField& f = *a.field;
    const std::uint32_t cells = f.size * f.size;
    std::uint32_t start = 0;
    for (auto _ : state) {
        arena::Build build;
        build.cell_count = cells;
        build.next_cell = start;
        arena::far_slice(&f, glm::vec3{0.0f}, build);
        benchmark::DoNotOptimize(build.slots[1].positions.data());
        start = build.next_cell >= cells ? 0 : build.next_cell;
    }
}
BENCHMARK(OneFarSlice)->Unit(benchmark::kMillisecond);

// ---- drawn ----

namespace fs = std::filesystem;

// Offscreen video, silent audio and a settings folder of its own while it lives.
struct Session {
    fs::path config;
    Session() {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::string pattern = (fs::temp_directory_path() / "zarvo-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            config = pattern;
            ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        }
    }
    ~Session() {
        std::error_code ignored;
        fs::remove_all(config, ignored);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

// The client in launch mode `kind` with its arena built and the camera placed; false when it
// could not start.
bool start(engine::App& app, std::uint8_t kind, std::uint8_t arg) {
    client::start::StartUp s;
    s.launch.demo.kind = kind;
    s.launch.demo.arg = arg;
    s.launch.seed = 20261219;  // a medium arena in both shots
    s.settings.resolution = 0;
    s.settings.vsync = client::settings::VsyncMode::off;
    s.assets = fs::temp_directory_path();
    client::start::install(app, s);
    if (app.failure() || !app.update()) {
        return false;
    }
    const auto& job = app.world().resource<client::arena::ArenaJob>();
    for (int i = 0; i < 300 && (job.build || !job.pending.empty()); ++i) {
        if (!app.update()) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (!app.update()) {
            return false;
        }
    }
    return !job.build && job.pending.empty();
}

// The frame the renderer draws for the world: the scene with the extracted items, lights and
// camera, the ambient and the environment light, as the engine's frame assembles them.
engine::RenderScene frame_scene(engine::World& world, std::uint32_t width, std::uint32_t height) {
    const auto& frame = world.resource<engine::RenderFrame>();
    engine::RenderScene scene = client::bench_scene::extracted_scene(world);
    scene.point_lights.insert(scene.point_lights.end(), frame.extracted_point_lights.begin(),
                              frame.extracted_point_lights.end());
    scene.directional_lights.insert(scene.directional_lights.end(),
                                    frame.extracted_directional_lights.begin(),
                                    frame.extracted_directional_lights.end());
    if (scene.camera.oit) {
        scene.camera.oit->fragments_per_pixel =
            static_cast<float>(client::camera::oit_budget(width, height));
    }
    if (const auto* ambient = world.try_resource<engine::AmbientLight>()) {
        scene.ambient = *ambient;
    }
    const auto* map = world.try_resource<engine::EnvironmentMap>();
    const auto* cache = world.try_resource<engine::RenderAssetCache>();
    if (map != nullptr && cache != nullptr) {
        if (const auto it = cache->images.find(map->cube.index);
            it != cache->images.end() && it->second.first == map->cube.generation) {
            scene.environment = engine::EnvironmentLight{it->second.second, map->intensity};
        }
    }
    return scene;
}

void arena_frame(benchmark::State& state) {
    const Session session;
    const bool overview = state.range(0) == 0;
    const auto width = static_cast<std::uint32_t>(state.range(1));
    const std::uint32_t height = width * 9 / 16;
    auto app = std::make_unique<engine::App>();
    if (!start(*app, overview ? client::sim_driver::mode::overview : client::launch::kind_mark_shot,
               sim::field::feature_straight)) {
        state.SkipWithError("the client did not start or the arena did not build");
        return;
    }
    engine::World& world = app->world();
    engine::RenderScene scene = frame_scene(world, width, height);
    engine::Renderer& renderer = *world.resource_mut<engine::RendererResource>().renderer;
    renderer.render(scene, width, height, true);  // warm: programs, targets, history
    scene.camera.reset_history = false;
    std::map<std::string, double> pass_total;
    double frame_total = 0.0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        renderer.render(scene, width, height, true);
        for (const engine::PassTime& p : renderer.stats().passes) {
            pass_total[p.pass] += p.milliseconds;
        }
        frame_total += renderer.stats().frame_milliseconds;
        ++frames;
    }
    for (const auto& [pass, total] : pass_total) {
        state.counters[pass + "_ms"] = total / static_cast<double>(frames);
    }
    state.counters["frame_ms"] = frame_total / static_cast<double>(frames);
    state.counters["drawn"] = renderer.stats().drawn;
    state.counters["culled"] = renderer.stats().culled;
    state.counters["extent"] = world.resource<client::sim_driver::ClientSim>().sim.arena.extent;
}
BENCHMARK(arena_frame)
    ->ArgsProduct({{0, 1}, {640, 1280}})
    ->ArgNames({"mark_shot", "width"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

}  // namespace
