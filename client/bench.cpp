/*
 * Measures frames inside the running program and reports them as text lines. Three systems each
 * return at once unless the launch mode is theirs. The two benches skip some warm-up frames, add
 * one Sample per frame to a world-local BenchRun, and on the last sample reduce the run with
 * statistics, print one line and request exit. The soak instead steps a small state machine,
 * soak_frame, which changes the shard pool and waits for the drawn count to follow; soak_shards
 * prints what it returns and passes on its exit code.
 */
#include "client/bench.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdio>
#include <limits>

#include "client/arena.hpp"
#include "client/bike_view.hpp"
#include "client/camera.hpp"
#include "client/launch.hpp"
#include "client/ribbon_view.hpp"
#include "client/shard_gpu.hpp"
#include "client/shards.hpp"
#include "engine/app.hpp"
#include "engine/assets.hpp"
#include "engine/hierarchy.hpp"
#include "engine/render_app.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"
#include "sim/math.hpp"

#include <glm/geometric.hpp>

namespace client::bench {

namespace {

constexpr std::uint32_t full_ring = 1'000'000;
// The final soak line spells this number out as wrapped=1000, so the two must change together.
constexpr std::uint32_t wrap_pieces = 1000;
// Counted per stage, since the frame counter restarts at each change of stage.
constexpr std::uint32_t soak_frame_limit = 120;

template <typename T>
T median_of(std::vector<T> values) {
    // Sorts its own copy, so the caller's order is kept. An even count takes the upper middle
    // value: 60 values give index 30, the 31st smallest. The list must not be empty.
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string format_line(const char* format, auto... values) {
    char line[512];
    // The values reach a C variadic call, so each must have exactly the type its format names;
    // hence the casts at the callers. Text beyond 511 characters is cut off.
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

std::uint32_t add_saturating(std::uint32_t a, std::uint64_t b) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(a + b, std::numeric_limits<std::uint32_t>::max()));
}

std::uint64_t key_of(auto handle) {
    // The generation fills the high half, so a reused index with a new generation gives another
    // key: generation 2, index 5 becomes 8,589,934,597.
    return (static_cast<std::uint64_t>(handle.generation) << 32) | handle.index;
}

// A mesh's triangles: its index list's length / 3, none without a list. A mesh the renderer
// keeps only on the GPU counts the indices its draw takes.
std::uint32_t triangles_of(const engine::World& world, engine::Handle<engine::Mesh> handle) {
    const auto* meshes = world.try_resource<engine::Assets<engine::Mesh>>();
    const engine::Mesh* mesh = meshes != nullptr ? meshes->get(handle) : nullptr;
    // Empty positions mark a mesh without CPU data. It takes the renderer's count below, as does a
    // handle not found in the store.
    if (mesh != nullptr && !mesh->positions.empty()) {
        return std::holds_alternative<std::monostate>(mesh->indices)
                   ? 0
                   : static_cast<std::uint32_t>(mesh->index_count() / 3);
    }
    return engine::render_app::index_count(world, handle) / 3;
}

// Drawn this frame: on screen where the renderer has judged the view, else shown.
bool drawn(const engine::World& world, engine::Entity e) {
    // The renderer's verdict wins when present, even over an inherited visibility that says shown.
    // An entity with neither component counts as not drawn.
    if (const auto* view = world.get<engine::ViewVisibility>(e)) {
        return view->visible;
    }
    const auto* shown = world.get<engine::InheritedVisibility>(e);
    return shown != nullptr && shown->visible;
}

// The chase camera's translation, or the origin unless there is exactly one.
glm::vec3 chase_camera_at(engine::World& world) {
    std::optional<glm::vec3> at;
    int cameras = 0;
    for (auto [e, cam, tf] : world.query<const camera::ChaseCam, const engine::Transform>()) {
        (void)e;
        (void)cam;
        at = tf.translation;
        ++cameras;
    }
    // Several cameras would leave the last one visited in `at`, so the count decides and not the
    // optional.
    return cameras == 1 ? *at : glm::vec3(0.0f);
}

SceneFigures scene_figures(engine::World& world) {
    SceneFigures scene;
    for (auto [e, prop, mesh] : world.query<const arena::ArenaProp, const engine::MeshRef>()) {
        (void)e;
        (void)prop;
        scene.arena_triangles =
            add_saturating(scene.arena_triangles, triangles_of(world, mesh.handle));
    }
    std::vector<glm::vec3> bikes;
    for (auto [e, root, tf] : world.query<const bike_view::BikeRoot, const engine::Transform>()) {
        (void)root;
        // Optional component: a bike root without it still adds its position but does not count as
        // far.
        const auto* far = world.get<bike_view::BikeFar>(e);
        scene.far_bikes += far != nullptr && far->far ? 1 : 0;
        bikes.push_back(tf.translation);
    }
    for (auto [e, lod, mesh] : world.query<const bike_view::BikeLod, const engine::MeshRef>()) {
        (void)lod;
        // Unlike the arena props above, these meshes count only when drawn.
        if (drawn(world, e)) {
            scene.lod_visible += 1;
            scene.lod_triangles =
                add_saturating(scene.lod_triangles, triangles_of(world, mesh.handle));
        }
    }
    scene.nearest_other_m = nearest_other(chase_camera_at(world), bikes);
    return scene;
}

}  // namespace

Sample frame_sample(float frame_ms, std::vector<VisibleMesh> meshes,
                    std::uint32_t ribbon_triangles) {
    Sample sample;
    sample.frame_ms = frame_ms;
    // Kept beside the mesh figures and not added to `triangles`.
    sample.extra = ribbon_triangles;
    for (const VisibleMesh& m : meshes) {
        sample.triangles = add_saturating(sample.triangles, m.triangles);
    }
    // Sorted, equal pairs stand together: one draw each run of them.
    const auto pair = [](const VisibleMesh& m) { return std::pair(m.mesh, m.material); };
    // The list is the function's own copy, so sorting it is free of side effects. An entity
    // without a material sorts before those with one and forms a pair of its own. Two entities
    // with the same mesh and material plus one with another mesh give 2 draws, while the triangles
    // of all three are summed.
    std::sort(meshes.begin(), meshes.end(),
              [&](const VisibleMesh& a, const VisibleMesh& b) { return pair(a) < pair(b); });
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        if (i == 0 || pair(meshes[i]) != pair(meshes[i - 1])) {
            sample.draws += 1;
        }
    }
    return sample;
}

float nearest_other(glm::vec3 camera, std::span<const glm::vec3> bikes) {
    if (bikes.size() < 2) {
        return 0.0f;
    }
    std::vector<float> distances;
    distances.reserve(bikes.size());
    for (const glm::vec3& at : bikes) {
        distances.push_back(glm::distance(camera, at));
    }
    // Only the second smallest has to be in place, so a full sort is not needed. Distances 3, 7
    // and 5 give 5; the 3 is taken to be the followed bike.
    std::nth_element(distances.begin(), distances.begin() + 1, distances.end());
    return distances[1];
}

std::string bench_line(const Stats& st, const SceneFigures& scene) {
    // The frame count printed is the constant and not a size taken from the samples, so the line
    // holds only for a full run. The maximum time in Stats is left out here; the shard line prints
    // it.
    return format_line(
        "BENCH frames=%u median_ms=%.2f p95_ms=%.2f mean_ms=%.2f draws=%u triangles=%u "
        "ribbon_triangles=%u arena_triangles=%u far_bikes=%u lod_visible=%u lod_triangles=%u "
        "nearest_other_m=%.1f\n",
        bench_samples, static_cast<double>(st.median), static_cast<double>(st.p95),
        static_cast<double>(st.mean), st.draws, st.triangles, st.extra, scene.arena_triangles,
        scene.far_bikes, scene.lod_visible, scene.lod_triangles,
        static_cast<double>(scene.nearest_other_m));
}

Stats statistics(const std::vector<Sample>& samples) {
    std::vector<float> times;
    std::vector<std::uint32_t> draws;
    std::vector<std::uint32_t> triangles;
    std::vector<std::uint32_t> extra;
    float sum = 0.0f;
    for (const Sample& s : samples) {
        times.push_back(s.frame_ms);
        draws.push_back(s.draws);
        triangles.push_back(s.triangles);
        extra.push_back(s.extra);
        sum += s.frame_ms;
    }
    const std::size_t n = samples.size();
    // A total order over floats, NaN included. Plain < would break the ordering std::sort requires
    // if a NaN were among the times.
    std::sort(times.begin(), times.end(),
              [](float a, float b) { return std::strong_order(a, b) < 0; });
    // The rank is 95 % of the count rounded down, then made an index: 16 samples give 15.2, rank
    // 15, index 14. One sample gives rank 0, which the max lifts to 1 so that the unsigned
    // subtraction cannot wrap.
    const std::size_t p95_at =
        std::max(sim::math::saturate_cast<std::size_t>(std::floor(0.95f * static_cast<float>(n))),
                 std::size_t{1}) -
        1;
    Stats st;
    st.median = times[n / 2];
    st.p95 = times[std::min(p95_at, n - 1)];
    st.mean = sum / static_cast<float>(n);
    st.max = times.back();
    // Each median is taken on its own, so the draws, triangles and time of one result may come
    // from different frames.
    st.draws = median_of(draws);
    st.triangles = median_of(triangles);
    st.extra = median_of(extra);
    return st;
}

std::string shard_bench_line(std::uint32_t count, const Stats& st, std::uint64_t live) {
    // 12 triangles for each live shard, matching the 36 indices in the line: 1,000,000 live shards
    // give 12,000,000. The cap holds the figure to the 32-bit range.
    const std::uint64_t tris =
        std::min<std::uint64_t>(live * 12, std::numeric_limits<std::uint32_t>::max());
    return format_line(
        "SHARD_BENCH count=%u frames=%u median_ms=%.2f p95_ms=%.2f mean_ms=%.2f max_ms=%.2f "
        "draws=%u triangles=%u largest_mesh_tris=%u shard_instances=%llu shard_tris=%llu "
        "shard_bytes=%llu shard_indices=36\n",
        count, shard_samples, static_cast<double>(st.median), static_cast<double>(st.p95),
        static_cast<double>(st.mean), static_cast<double>(st.max), st.draws, st.triangles, st.extra,
        static_cast<unsigned long long>(live), static_cast<unsigned long long>(tris),
        static_cast<unsigned long long>(ring_bytes));
}

// Advances at most one stage per call: fill, wrapped, then reset in two rounds. A stage that sees
// its expected count returns early from its case; one still waiting breaks out of the switch and
// reaches the time limit at the end. An absent `drawn` equals no number, so it simply means
// waiting. The function prints nothing itself, which leaves the output to the caller.
SoakFrame soak_frame(Soak& soak, shards::ShardPool& pool, std::optional<std::uint32_t> drawn) {
    SoakFrame out;
    // No phase means the soak has not begun. The first call fills the pool and goes straight on to
    // the fill check, with its own frame counted as 1.
    if (!soak.phase) {
        pool.fill_resting(full_ring);
        soak.phase = SoakPhase::fill;
        out.errors.push_back(format_line("SHARD_SOAK fill=%u\n", full_ring));
        soak.frames = 1;
    } else {
        ++soak.frames;
    }
    switch (*soak.phase) {
        case SoakPhase::fill:
            if (drawn == full_ring) {
                for (std::uint32_t i = 0; i < wrap_pieces; ++i) {
                    // Spreads the pieces on a circle of radius 4 around the origin, 0.37 radians
                    // apart.
                    const float a = 0.37f * static_cast<float>(i);
                    shards::ShardSpawn spawn;
                    spawn.color = {1.0f, 0.25f, 0.45f, 1.0f};
                    spawn.position = {4.0f * std::cos(a), 0.35f, 4.0f * std::sin(a)};
                    // Each piece gets its own seed, and the sum stays within 32 bits. If the first
                    // push lands in slot 0, the mark0 printed below reads 3221225472.
                    spawn.seed = 3221225472u + i;
                    (void)pool.push(spawn);
                }
                // The slot's one tag is its seed: both tags of the wrap pieces are equal.
                out.errors.push_back(format_line("SHARD_SOAK wrapped mark0=%u filled=%zu\n",
                                                 pool.slots[0].seed, pool.live));
                soak.phase = SoakPhase::wrapped;
                soak.frames = 0;
                return out;
            }
            break;
        case SoakPhase::wrapped:
            // The expected count is the same as in the fill stage, so a count drawn before the
            // pushes would pass at once. Two frames are therefore let go by and the third is the
            // first one checked.
            if (soak.frames <= 2) {
                return out;
            }
            // Pushing into a full ring must replace pieces and not add any: both the GPU's count
            // and the pool's must still be 1,000,000, not 1,001,000.
            if (drawn == full_ring && pool.live == full_ring) {
                pool.fill_resting(4000);
                soak.phase = SoakPhase::reset;
                soak.expect = 4000;
                soak.round = 1;
                soak.frames = 0;
                out.errors.push_back("SHARD_SOAK reset round=1 expect=4000\n");
                return out;
            }
            break;
        case SoakPhase::reset:
            // No waiting frames are needed here, because the new count differs from the previous
            // one: a stale 1,000,000 does not match 4000, nor a stale 4000 the 1500 of round 2.
            if (drawn == soak.expect) {
                if (soak.round == 1) {
                    pool.fill_resting(1500);
                    soak.expect = 1500;
                    soak.round = 2;
                    soak.frames = 0;
                    out.errors.push_back("SHARD_SOAK reset round=2 expect=1500\n");
                    return out;
                }
                out.out = format_line(
                    "SHARD_SOAK ok rounds=2 wrapped=1000 full=%u drawn=%u bytes=%llu\n", full_ring,
                    soak.expect, static_cast<unsigned long long>(ring_bytes));
                out.exit = 0;
                return out;
            }
            break;
    }
    // Reached only by a stage that is still waiting. After a change of stage the counter starts
    // from 0, so calls 1 to 120 may wait and the 121st ends the soak with exit code 1.
    if (soak.frames > soak_frame_limit) {
        const std::string shown = drawn ? format_line("Some(%u)", *drawn) : std::string("None");
        out.errors.push_back(format_line("SHARD_SOAK timeout drawn=%s filled=%zu frames=%u\n",
                                         shown.c_str(), pool.live, soak.frames));
        out.exit = 1;
    }
    return out;
}

void measure(engine::World& world) {
    const auto* demo = world.try_resource<launch::DemoKind>();
    if (demo == nullptr || demo->kind != launch::kind_bench) {
        return;
    }
    BenchRun& run = world.local<BenchRun>();
    run.frames += 1;
    // The second test keeps frames that still run after the exit request from adding samples or
    // printing the line again.
    if (run.frames <= bench_warm_frames || run.samples.size() >= bench_samples) {
        return;
    }
    const engine::Time* time = world.try_resource<engine::Time>();
    std::vector<VisibleMesh> meshes;
    for (auto [e, mesh] : world.query<const engine::MeshRef>()) {
        if (!drawn(world, e)) {
            continue;
        }
        // The empty material stands until a MaterialRef is found, so entities without one still
        // count as draws.
        VisibleMesh seen{key_of(mesh.handle), std::nullopt, triangles_of(world, mesh.handle)};
        if (const auto* material = world.get<engine::MaterialRef>(e)) {
            seen.material = key_of(material->handle);
        }
        meshes.push_back(seen);
    }
    // Summed from the live counts the ribbons carry, apart from the mesh list above.
    std::uint32_t ribbon = 0;
    for (auto [e, tris] : world.query<const ribbon_view::gpu::RibbonLiveTris>()) {
        if (drawn(world, e)) {
            ribbon = add_saturating(ribbon, tris.value);
        }
    }
    // Seconds to milliseconds: a delta of 0.016 is recorded as 16. Without a Time resource the
    // sample counts as 0 ms.
    run.samples.push_back(frame_sample(time != nullptr ? time->real_delta * 1000.0f : 0.0f,
                                       std::move(meshes), ribbon));
    if (run.samples.size() < bench_samples) {
        return;
    }
    // The scene is walked once, after the last sample is stored, so its cost is in none of the
    // measured times.
    const std::string line = bench_line(statistics(run.samples), scene_figures(world));
    std::fputs(line.c_str(), stdout);
    // Flushed before the exit request so that the line does not depend on how the program shuts
    // down.
    std::fflush(stdout);
    engine::app::request_exit(world, 0);
}

void measure_shards(engine::World& world) {
    const auto* demo = world.try_resource<launch::DemoKind>();
    if (demo == nullptr || demo->kind != launch::kind_shard_bench) {
        return;
    }
    BenchRun& run = world.local<BenchRun>();
    run.frames += 1;
    if (run.frames <= shard_warm_frames || run.samples.size() >= shard_samples) {
        return;
    }
    Sample sample;
    const engine::Time* time = world.try_resource<engine::Time>();
    sample.frame_ms = time != nullptr ? time->real_delta * 1000.0f : 0.0f;
    std::vector<engine::Handle<engine::Mesh>> meshes;
    // Goes by inherited visibility alone, so a mesh counts even when the renderer has judged it
    // out of view; `drawn` in the other bench would leave it out.
    for (auto [e, mesh, seen] :
         world.query<const engine::MeshRef, const engine::InheritedVisibility>()) {
        (void)e;
        if (seen.visible) {
            meshes.push_back(mesh.handle);
        }
    }
    for (const engine::Handle<engine::Mesh>& mesh : meshes) {
        const std::uint32_t tris = engine::render_app::index_count(world, mesh) / 3;
        // One draw per visible entity, without grouping equal meshes. `extra` holds the largest
        // single mesh, printed as largest_mesh_tris.
        sample.draws += 1;
        sample.triangles += tris;
        sample.extra = std::max(sample.extra, tris);
    }
    run.samples.push_back(sample);
    if (run.samples.size() < shard_samples) {
        return;
    }
    const auto* pool = world.try_resource<shards::ShardPool>();
    // The line carries both the count asked for at launch and the shards the pool really holds,
    // which is 0 without a pool.
    const std::string line =
        shard_bench_line(demo->count, statistics(run.samples), pool != nullptr ? pool->live : 0);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    engine::app::request_exit(world, 0);
}

void soak_shards(engine::World& world) {
    const auto* demo = world.try_resource<launch::DemoKind>();
    auto* pool = world.try_resource_mut<shards::ShardPool>();
    if (demo == nullptr || demo->kind != launch::kind_shard_soak || pool == nullptr) {
        return;
    }
    Soak& soak = world.local<Soak>();
    // Runs before the shard upload, so the count passed in belongs to an earlier draw and trails
    // the pool changes made here.
    const SoakFrame frame = soak_frame(soak, *pool, shard_gpu::last_drawn_instances());
    // Progress and timeouts go to the error stream; standard output receives only the success
    // line, so it stays empty when the soak fails.
    for (const std::string& line : frame.errors) {
        std::fputs(line.c_str(), stderr);
    }
    if (!frame.out.empty()) {
        std::fputs(frame.out.c_str(), stdout);
        std::fflush(stdout);
    }
    if (frame.exit) {
        engine::app::request_exit(world, *frame.exit);
    }
}

}  // namespace client::bench
