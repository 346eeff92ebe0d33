#include "client/bench.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/arena.hpp"
#include "client/bike_view.hpp"
#include "client/camera.hpp"
#include "client/launch.hpp"
#include "client/ribbon_view.hpp"
#include "client/shards.hpp"
#include "engine/app.hpp"
#include "engine/assets.hpp"
#include "engine/hierarchy.hpp"
#include "engine/render_app.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"

namespace {

namespace bench = client::bench;
using client::shards::ShardPool;

// The median is the sorted value at n/2, p95 the one at max(floor(0.95 n), 1) - 1: the 31st and
// 57th of the bench's 60, the 9th and 15th of the shard bench's 16.
TEST(BenchStatistics, MedianAndP95IndexesBySampleCount) {
    struct Case {
        std::uint32_t n;
        float median;
        float p95;
    };
    for (const Case c : {Case{60, 30.0f, 56.0f}, Case{16, 8.0f, 14.0f}, Case{2, 1.0f, 0.0f},
                         Case{1, 0.0f, 0.0f}}) {
        std::vector<bench::Sample> samples;
        for (std::uint32_t i = 0; i < c.n; ++i) {
            const std::uint32_t r = (i * 7) % c.n;  // 0..n-1 shuffled (7 is prime to each n)
            samples.push_back({static_cast<float>(r), r, 0, 0});
        }
        const bench::Stats st = bench::statistics(samples);
        EXPECT_EQ(st.median, c.median) << c.n;
        EXPECT_EQ(st.p95, c.p95) << c.n;
        EXPECT_EQ(st.max, static_cast<float>(c.n - 1)) << c.n;
        EXPECT_FLOAT_EQ(st.mean, static_cast<float>(c.n - 1) / 2.0f) << c.n;
    }
}

// A draw is a distinct (mesh, material) pair; triangles count every entity.
TEST(Bench, DrawsAreDistinctMeshMaterialPairsAndTrianglesCountEveryEntity) {
    struct Case {
        const char* what;
        std::vector<bench::VisibleMesh> meshes;
        std::uint32_t draws;
        std::uint32_t triangles;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, 0, 0},
        {"shared mesh and material", {{1, 7, 100}, {1, 7, 100}}, 1, 200},
        {"shared mesh, two materials", {{1, 7, 100}, {1, 8, 100}}, 2, 200},
        {"shared mesh, one without a standard material",
         {{1, std::nullopt, 100}, {1, 7, 100}, {1, std::nullopt, 100}},
         2,
         300},
        {"two meshes, one material, interleaved",
         {{2, 7, 5}, {1, 7, 10}, {2, 7, 5}, {1, 7, 10}},
         2,
         30},
    };
    for (const Case& c : cases) {
        const bench::Sample s = bench::frame_sample(12.5f, c.meshes, 44);
        EXPECT_EQ(s.draws, c.draws) << c.what;
        EXPECT_EQ(s.triangles, c.triangles) << c.what;
        EXPECT_EQ(s.extra, 44u) << c.what;
        EXPECT_EQ(s.frame_ms, 12.5f) << c.what;
    }
}

TEST(Bench, NearestOtherRiderIsTheSecondNearestBike) {
    const glm::vec3 cam{0.0f, 3.0f, -4.0f};
    const std::vector<glm::vec3> none;
    const std::vector<glm::vec3> one = {{0.0f, 0.0f, 0.0f}};
    const std::vector<glm::vec3> several = {
        {0.0f, 3.0f, 20.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 3.0f, 6.0f}, {0.0f, 3.0f, -40.0f}};
    EXPECT_EQ(bench::nearest_other(cam, none), 0.0f);
    EXPECT_EQ(bench::nearest_other(cam, one), 0.0f);
    EXPECT_FLOAT_EQ(bench::nearest_other(cam, several), 10.0f);
}

TEST(Bench, LineCarriesEveryFigure) {
    const bench::Stats st{16.204f, 20.5f, 17.0f, 30.0f, 140, 250000, 3000};
    const bench::SceneFigures scene{900000, 5, 3, 1200, 12.34f};
    EXPECT_EQ(bench::bench_line(st, scene),
              "BENCH frames=60 median_ms=16.20 p95_ms=20.50 mean_ms=17.00 draws=140 "
              "triangles=250000 ribbon_triangles=3000 arena_triangles=900000 far_bikes=5 "
              "lod_visible=3 lod_triangles=1200 nearest_other_m=12.3\n");
}

// The system over a small scene: frames 1 to 45 are not sampled (each took a whole second),
// frames 46 to 105 took 1 to 60 ms; the line comes with frame 105 and ends the program.
TEST(Bench, MeasureSkipsFortyFiveFramesAndPrintsAfterTheHundredAndFifth) {
    engine::World world;
    world.insert_resource(client::launch::DemoKind{client::launch::kind_bench});
    world.insert_resource(engine::Time{});
    auto& meshes = world.insert_resource(engine::Assets<engine::Mesh>{});
    auto& materials = world.insert_resource(engine::Assets<engine::StandardMaterial>{});
    const auto with_tris = [&](std::uint32_t tris) {
        engine::Mesh m;
        m.positions.assign(3, glm::vec3(0.0f));
        m.indices = engine::Indices32(tris * 3, 0u);
        return meshes.add(std::move(m));
    };
    const auto quad = with_tris(2);
    const auto unindexed = [&] {
        engine::Mesh m;
        m.positions.assign(6, glm::vec3(0.0f));
        return meshes.add(std::move(m));
    }();
    const auto material = materials.add({});
    const auto shown = [](bool on) { return engine::ViewVisibility{on}; };
    // Two entities sharing mesh and material: one draw, 4 triangles.
    world.spawn_with(engine::MeshRef{quad}, engine::MaterialRef{material}, shown(true));
    world.spawn_with(engine::MeshRef{quad}, engine::MaterialRef{material}, shown(true));
    // Off screen: not counted in the samples, but an arena prop's triangles count all the same.
    world.spawn_with(engine::MeshRef{with_tris(1000)}, client::arena::ArenaProp{}, shown(false));
    world.spawn_with(engine::MeshRef{with_tris(10)}, client::arena::ArenaProp{}, shown(true));
    // A mesh without an index list has no triangles.
    world.spawn_with(engine::MeshRef{unindexed}, shown(true));
    // A ribbon layer: one more draw and its mesh's triangles; its live ones are the third column.
    world.spawn_with(engine::MeshRef{with_tris(30)}, client::ribbon_view::gpu::RibbonLiveTris{24},
                     shown(true));
    world.spawn_with(engine::MeshRef{with_tris(30)}, client::ribbon_view::gpu::RibbonLiveTris{99},
                     shown(false));
    // Three bikes: the followed one 2 m from the camera, two far ones at 5 m and 9 m.
    namespace bv = client::bike_view;
    world.spawn_with(bv::BikeRoot{0}, bv::BikeFar{false},
                     engine::Transform::from_translation({0, 0, 2}));
    world.spawn_with(bv::BikeRoot{1}, bv::BikeFar{true},
                     engine::Transform::from_translation({0, 0, 9}));
    world.spawn_with(bv::BikeRoot{2}, bv::BikeFar{true},
                     engine::Transform::from_translation({0, 0, -5}));
    world.spawn_with(bv::BikeLod{1}, engine::MeshRef{with_tris(50)}, shown(true));
    world.spawn_with(bv::BikeLod{2}, engine::MeshRef{with_tris(50)}, shown(false));
    world.spawn_with(client::camera::ChaseCam{}, engine::Transform{});

    engine::SystemState state;
    std::string out;
    for (std::uint32_t frame = 1; frame <= 105; ++frame) {
        world.resource_mut<engine::Time>().real_delta =
            frame <= 45 ? 1.0f : static_cast<float>(frame - 45) / 1000.0f;
        testing::internal::CaptureStdout();
        world.run_system(state, client::bench::measure);
        out = testing::internal::GetCapturedStdout();
        const auto* exit = world.try_resource<engine::AppExit>();
        if (frame < 105) {
            ASSERT_EQ(out, "") << frame;
            ASSERT_TRUE(exit == nullptr || !exit->code) << frame;
        } else {
            ASSERT_NE(exit, nullptr);
            EXPECT_EQ(exit->code, 0);
        }
    }
    // Draws: the shared quad, the shown prop, the unindexed mesh, the ribbon layer, the far mesh.
    EXPECT_EQ(out,
              "BENCH frames=60 median_ms=31.00 p95_ms=57.00 mean_ms=30.50 draws=5 "
              "triangles=94 ribbon_triangles=24 arena_triangles=1010 far_bikes=2 lod_visible=1 "
              "lod_triangles=50 nearest_other_m=5.0\n");
}

// Any other launch mode leaves the bench alone.
TEST(Bench, MeasureWaitsOnlyInItsOwnMode) {
    engine::World world;
    world.insert_resource(client::launch::DemoKind{client::launch::kind_shard_bench, 0, false, 5});
    world.insert_resource(engine::Time{});
    engine::SystemState state;
    testing::internal::CaptureStdout();
    for (int frame = 0; frame < 200; ++frame) {
        world.run_system(state, client::bench::measure);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(world.has_resource<engine::AppExit>());
}

TEST(ShardBench, StatisticsPickTheNinthAndFifteenthOfSixteen) {
    std::vector<bench::Sample> samples;
    for (std::uint32_t i = 0; i < 16; ++i) {
        const std::uint32_t r = (i * 7) % 16;  // 0..15 shuffled
        samples.push_back({static_cast<float>(r), r, 100 + r, 16 - r});
    }
    const bench::Stats st = bench::statistics(samples);
    EXPECT_EQ(st.median, 8.0f);
    EXPECT_EQ(st.p95, 14.0f);
    EXPECT_EQ(st.max, 15.0f);
    EXPECT_FLOAT_EQ(st.mean, 7.5f);
    EXPECT_EQ(st.draws, 8u);
    EXPECT_EQ(st.triangles, 108u);
    EXPECT_EQ(st.extra, 9u);
}

// The soak against a stand-in for the GPU's drawn count: a GPU that draws what the pool holds
// one frame late.
TEST(ShardSoak, PhasesRunFillWrapAndTwoShrinksToTheOkLine) {
    ShardPool pool;
    bench::Soak soak;
    std::optional<std::uint32_t> drawn;
    std::vector<std::string> errors;
    std::string out;
    std::optional<int> exit;
    for (int frame = 0; frame < 40 && !exit; ++frame) {
        const bench::SoakFrame f = bench::soak_frame(soak, pool, drawn);
        errors.insert(errors.end(), f.errors.begin(), f.errors.end());
        out += f.out;
        exit = f.exit;
        drawn = static_cast<std::uint32_t>(pool.live);
    }
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "SHARD_SOAK fill=1000000\n",
                          "SHARD_SOAK wrapped mark0=3221225472 filled=1000000\n",
                          "SHARD_SOAK reset round=1 expect=4000\n",
                          "SHARD_SOAK reset round=2 expect=1500\n",
                      }));
    EXPECT_EQ(out, "SHARD_SOAK ok rounds=2 wrapped=1000 full=1000000 drawn=1500 bytes=48000072\n");
    EXPECT_EQ(pool.slots[0].seed, 0u);  // the last shrink laid the spiral again
}

TEST(ShardSoak, GpuThatNeverDrawsTheRingTimesOutInTheHundredTwentyFirstFrame) {
    for (const std::optional<std::uint32_t> drawn :
         {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{999'999}}) {
        ShardPool pool;
        bench::Soak soak;
        bench::SoakFrame last;
        int frames = 0;
        while (!last.exit && frames < 200) {
            last = bench::soak_frame(soak, pool, drawn);
            ++frames;
        }
        EXPECT_EQ(frames, 121);
        EXPECT_EQ(last.exit, 1);
        const std::string shown = drawn ? "Some(999999)" : "None";
        ASSERT_EQ(last.errors.size(), 1u);
        EXPECT_EQ(last.errors[0],
                  "SHARD_SOAK timeout drawn=" + shown + " filled=1000000 frames=121\n");
        EXPECT_TRUE(last.out.empty());
    }
}

TEST(ShardBench, ResultLineCarriesTheRingFigures) {
    const bench::Stats st{1.234f, 2.0f, 1.5f, 3.0f, 12, 1000, 400};
    EXPECT_EQ(bench::shard_bench_line(5000, st, 5000),
              "SHARD_BENCH count=5000 frames=16 median_ms=1.23 p95_ms=2.00 mean_ms=1.50 "
              "max_ms=3.00 draws=12 triangles=1000 largest_mesh_tris=400 shard_instances=5000 "
              "shard_tris=60000 shard_bytes=48000072 shard_indices=36\n");
}

}  // namespace
