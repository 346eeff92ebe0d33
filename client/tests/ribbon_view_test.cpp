/*
 * Checks how a rider's wall goes from path points to drawable pieces, by comparing plain data and
 * without rendering a picture. Source points pass through update_samples into a BikeGpu list,
 * whose tail upload_bytes cuts into bytes for the buffer. walk_chunks then splits that list into
 * overlapping chunks with three layer entities apiece, and remove_unseen drops the chunks that a
 * walk did not reach. Samples and chunk slots persist between calls, so many cases depend on the
 * state left by the call before. The remaining tests pin the height scale after death or round
 * end, the gradient, the mesh and the material settings.
 */
#include "client/ribbon_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/hierarchy.hpp"
#include "engine/render_app.hpp"

namespace {

namespace gpu = client::ribbon_view::gpu;
using gpu::BikeGpu;
using gpu::GpuSample;
using gpu::Source;

constexpr client::color::Rgb cyan{0.0f, 0.8f, 1.0f};

// The point stays at y 0, so arc lengths in these tests follow from x and z alone.
Source at(float x, float z = 0.0f) {
    Source s;
    s.position = {x, 0.0f, z};
    s.up = {0.0f, 2.0f, 0.0f};  // not unit: the sample stores it normalised
    s.forward = {1.0f, 0.0f, 0.0f};
    return s;
}

// The last point plays the live head. With the default spacing, point i lies at x = 0.45 i, which
// is also its arc length: 300 points reach 134.55 m.
std::vector<Source> line(std::size_t n, float spacing = 0.45f) {
    std::vector<Source> points;
    for (std::size_t i = 0; i < n; ++i) {
        points.push_back(at(static_cast<float>(i) * spacing));
    }
    return points;
}

TEST(RibbonSamples, ConvertAxesArcAndColour) {
    BikeGpu bike;
    // The arc length adds up the straight distances between points: 0, then 3 along x, then 4
    // along z, which makes 7 for the last sample.
    std::vector<Source> points = {at(0), at(3), at(3, 4)};
    points[1].up = {0, 0, 0};  // degenerate: stands along +y
    points[1].lean = 0.3f;
    // The result is the first index that changed. The list was empty, so that is 0.
    ASSERT_EQ(gpu::update_samples(bike, points, cyan), 0u);
    ASSERT_EQ(bike.samples.size(), 3u);
    EXPECT_EQ(bike.samples[0].position_arc, glm::vec4(0, 0, 0, 0));
    EXPECT_EQ(bike.samples[1].position_arc, glm::vec4(3, 0, 0, 3));
    EXPECT_EQ(bike.samples[2].position_arc, glm::vec4(3, 0, 4, 7));
    EXPECT_EQ(bike.samples[0].up_bank, glm::vec4(0, 1, 0, 0));
    EXPECT_EQ(bike.samples[1].up_bank, glm::vec4(0, 1, 0, 0.3f));
    EXPECT_EQ(bike.samples[2].tangent_pad, glm::vec4(1, 0, 0, 0));
    EXPECT_EQ(bike.samples[2].color, glm::vec4(0, 0.8f, 1, 1));
    EXPECT_EQ(bike.generation, 1u);  // a new colour on an empty list
}

// One frame's change of the points after a list built from `before`.
struct UpdateCase {
    const char* name;
    std::vector<Source> before;
    std::vector<Source> after;
    client::color::Rgb color_after;
    // Empty when no remaining sample changed, which includes a list that was merely cut back at
    // its end.
    std::optional<std::size_t> first;  // first changed index
    std::uint32_t generations;         // rebuilds in the second frame
};

// Each case builds a list from `before` and updates it with `after`. A change near the head should
// report a late index and keep the generation. A change of the first sample or of the colour, or a
// large cut, should report 0 and count as one rebuild.
TEST(RibbonSamples, UpdatesTouchOnlyWhatChanged) {
    const client::color::Rgb red{1, 0, 0};
    std::vector<Source> moved_head = line(5);
    moved_head.back().position.x += 0.1f;
    std::vector<Source> laid_at_head = line(5);  // the head became a laid sample, head on it
    laid_at_head.back().lean = 0.2f;
    const std::vector<Source> eight = line(8);
    // The first point is now at x 0.9 but its arc length restarts at 0. The arcs of all later
    // samples shift with it, so no stored sample can be kept.
    const std::vector<Source> trimmed(eight.begin() + 2, eight.end());
    std::vector<Source> laid_and_moved = line(6);  // two ticks: old head laid, head moved on
    laid_and_moved[4].position.x += 0.05f;
    const std::vector<UpdateCase> cases = {
        {"unchanged", line(5), line(5), cyan, std::nullopt, 0},
        {"head moved", line(5), moved_head, cyan, 4, 0},
        {"laid where the head stood", line(5), laid_at_head, cyan, 4, 0},
        {"one sample laid", line(5), line(6), cyan, 5, 0},
        {"laid and moved on: the old head is checked again", line(5), laid_and_moved, cyan, 4, 0},
        {"head dropped: cut back", line(6), line(5), cyan, std::nullopt, 0},
        {"oldest trimmed", line(8), trimmed, cyan, 0, 1},
        {"colour changed", line(5), line(5), red, 0, 1},
        {"much shorter ribbon", line(9), line(5), cyan, 0, 1},
    };
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.name);
        BikeGpu bike;
        (void)gpu::update_samples(bike, c.before, cyan);
        // The first build raises the counter too, so the number is taken here and only the
        // difference made by the second update is compared.
        const std::uint32_t generation = bike.generation;
        EXPECT_EQ(gpu::update_samples(bike, c.after, c.color_after), c.first);
        EXPECT_EQ(bike.generation - generation, c.generations);
        // Whatever the path, the list ends as a rebuild from scratch would make it.
        BikeGpu fresh;
        (void)gpu::update_samples(fresh, c.after, c.color_after);
        EXPECT_EQ(bike.samples, fresh.samples);
    }
}

TEST(RibbonSamples, FewerThanTwoPointsDrawNothing) {
    sim::Ribbon ribbon(0, sim::RibbonSample{{1, 0, 1}});
    // The head is 0.00005 m past the sample, too close to count as a second point, so
    // offline_points gives back one point instead of two.
    ribbon.track({1.00005f, 0, 1}, {0, 0, 1}, {0, 1, 0}, 0);  // standing on its one sample
    const std::vector<Source> points = gpu::offline_points(ribbon);
    ASSERT_EQ(points.size(), 1u);
    BikeGpu bike;
    (void)gpu::update_samples(bike, line(4), cyan);
    // The bike still holds four samples from the earlier update. Too few points must empty that
    // list, or the old wall would stay on screen, and there is nothing to report as changed.
    EXPECT_EQ(gpu::update_samples(bike, points, cyan), std::nullopt);
    EXPECT_TRUE(bike.samples.empty());
}

TEST(RibbonSamples, OnlyTheBuffersSamplesAreUploaded) {
    // Two samples more than the buffer takes: it ends after index 24000. An upload from 24000
    // therefore carries one sample of 64 bytes, and one from 24001 carries nothing although the
    // list goes on.
    std::vector<GpuSample> samples(24003);
    EXPECT_EQ(gpu::upload_bytes(samples, 24000).size(), 64u);  // the 24,001st: the live head
    EXPECT_TRUE(gpu::upload_bytes(samples, 24001).empty());
    EXPECT_EQ(gpu::upload_bytes(samples, 0).size(), gpu::buffer_bytes);
    std::vector<GpuSample> short_list(3);
    short_list[2].color = glm::vec4(1, 2, 3, 4);
    const std::vector<std::byte> head = gpu::upload_bytes(short_list, 2);
    ASSERT_EQ(head.size(), 64u);
    float alpha = 0;
    // A sample is four vec4 of 16 bytes. The colour is the last, at bytes 48 to 63, so its alpha
    // starts at byte 60. Reading 4 there shows that the upload began at sample 2. The bytes are
    // copied out because a byte array must not be read as a float directly.
    std::memcpy(&alpha, head.data() + 60, 4);
    EXPECT_EQ(alpha, 4.0f);
}

// A dead rider's wall shrinks evenly over 60 ticks: death at 100 gives 1 - 30/60 = 0.5 at tick
// 130. After the round ends, walls stand for 240 more ticks and then shrink over 60: an end at
// 1000 gives 0.5 at 1270. When both apply the smaller scale wins: at 1245 the death at 1200 gives
// 0.25, while the round end alone would still give about 0.92.
TEST(RibbonSamples, NetworkedWallsShrinkAfterDeathAndAfterTheRound) {
    struct Case {
        bool alive;
        std::optional<std::uint64_t> died, over;
        std::uint64_t now;
        float scale;
    };
    for (const Case& c : std::vector<Case>{
             {true, {}, {}, 500, 1.0f},
             {false, 100, {}, 130, 0.5f},
             {false, 100, {}, 160, 0.0f},
             {false, {}, {}, 160, 1.0f},  // no death tick: the collapse starts now
             {true, {}, 1000, 1239, 1.0f},
             {true, {}, 1000, 1270, 0.5f},
             {true, {}, 1000, 1300, 0.0f},
             {false, 1200, 1000, 1245, 0.25f},  // the smaller one
         }) {
        EXPECT_FLOAT_EQ(gpu::networked_height_scale(c.alive, c.died, c.over, c.now), c.scale)
            << c.now;
    }
}

TEST(RibbonMaterial, GradientMeshAndParameters) {
    const engine::Image g = gpu::ribbon_gradient();
    ASSERT_EQ(g.width, 64u);
    ASSERT_EQ(g.mips.size(), 1u);
    EXPECT_FALSE(g.sampler.mip_linear);  // a mip filter over one level samples black
    EXPECT_TRUE(g.sampler.repeat_u);
    EXPECT_FALSE(g.sampler.repeat_v);
    // Texels are row by row, 64 to a row and four bytes each, so texel(32, 20) starts at byte (32
    // * 64 + 20) * 4 = 8272. The pointer leads into `g`, which has to outlive it.
    const auto texel = [&](int row, int column) { return &g.mips[0][(row * 64 + column) * 4]; };
    EXPECT_EQ(texel(0, 0)[0], 255);
    EXPECT_EQ(texel(0, 0)[3], 255);
    EXPECT_EQ(texel(63, 0)[0], 255);  // the stripe: full colour at any height
    EXPECT_EQ(texel(63, 0)[3], 102);
    // Beside the stripe, colour and alpha fade together: both are down to 102 in the last row. The
    // stripe in column 0 loses alpha only.
    EXPECT_EQ(texel(63, 1)[0], 102);
    EXPECT_EQ(texel(63, 63)[1], 102);
    EXPECT_EQ(texel(32, 20)[2], texel(32, 20)[3]);

    // One mesh serves a chunk of up to 256 samples, which is 255 segments. Each segment has 8
    // vertices of its own (255 * 8 = 2040) and 6 triangles (255 * 18 = 4590 indices).
    const engine::Mesh mesh = gpu::chunk_mesh();
    EXPECT_EQ(mesh.positions.size(), 2040u);
    EXPECT_EQ(mesh.uvs.size(), 2040u);
    EXPECT_EQ(mesh.colors.size(), 2040u);
    const auto& indices = std::get<engine::Indices32>(mesh.indices);
    ASSERT_EQ(indices.size(), 4590u);
    // The last segment is number 254, so its vertices start at 8 * 254 = 2032. Its 18 indices form
    // two triangles for each of three faces, and the exact order also fixes the winding.
    const std::vector<std::uint32_t> last(indices.end() - 18, indices.end());
    const std::uint32_t o = 8 * 254;
    EXPECT_EQ(last, (std::vector<std::uint32_t>{o, o + 2, o + 6, o, o + 6, o + 4, o + 1, o + 5,
                                                o + 7, o + 1, o + 7, o + 3, o + 2, o + 3, o + 7,
                                                o + 2, o + 7, o + 6}));

    const gpu::RibbonParams edge =
        gpu::layer_params(gpu::layers[2], 255, 7, 10.0f, 0.5f, 1.0f, gpu::chunk_fade);
    EXPECT_EQ(edge.base, 255u);
    EXPECT_EQ(edge.count, 7u);
    EXPECT_EQ(edge.flags, gpu::flag::textured);
    EXPECT_FLOAT_EQ(edge.thickness, 0.08f);
    EXPECT_FLOAT_EQ(edge.gain, 6.5f);
    gpu::RibbonParams nan = edge;
    nan.tip_arc = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(nan == nan);  // a NaN always counts as a change

    // The foot is opaque while the edge layer blends. The foot has no face culling, so it shows
    // from both sides of the wall.
    const engine::ShaderMaterial foot =
        gpu::ribbon_material(gpu::layer_params(gpu::layers[0], 0, 2, 0, 1, 0, 1), {}, {});
    EXPECT_EQ(foot.fragment_path, gpu::foot_fragment_path);
    EXPECT_EQ(foot.alpha_mode, engine::AlphaMode::opaque);
    EXPECT_EQ(foot.cull, engine::FaceCull::none);
    EXPECT_EQ(foot.uniform.size(), 64u);
    EXPECT_EQ(gpu::ribbon_material(edge, {}, {}).alpha_mode, engine::AlphaMode::blend);

    // The box is the bounds of the sample positions with a margin: 0.25 sideways, 0.2 down and 1.6
    // up for the height of the wall. The highest sample is at y 2, so the top comes to 3.6.
    const engine::Aabb box = gpu::chunk_box(
        std::vector<GpuSample>{{{1, 2, 3, 0}, {}, {}, {}}, {{-1, 0, 5, 0}, {}, {}, {}}});
    EXPECT_EQ(box.min, glm::vec3(-1.25f, -0.2f, 2.75f));
    EXPECT_EQ(box.max, glm::vec3(1.25f, 3.6f, 5.25f));
}

// A world with one bike whose samples are given, for the chunk walk.
struct ChunkWorld {
    engine::World world;
    gpu::RibbonGpu gpu;
    // Kept from one frame() to the next, since settling, reuse of entities and the culling
    // hysteresis all depend on what earlier frames left here.
    gpu::ChunkSet set;

    ChunkWorld() {
        // The chunk materials are stored in this resource, so it has to exist before the first
        // walk.
        world.insert_resource(engine::Assets<engine::ShaderMaterial>{});
        gpu.bikes.resize(1);
    }
    void set_points(const std::vector<Source>& points) {
        (void)gpu::update_samples(gpu.bikes[0], points, cyan);
    }
    // Runs one frame's chunk work in its required order: clear the marks, let the walk mark the
    // chunks it still covers, then remove the rest. With fewer than two samples the walk is
    // skipped, so all chunks lose their mark and go.
    void frame(glm::vec3 camera = {0, 50, 0}, float scale = 1.0f) {
        for (auto& c : set.chunks) {
            c.seen = false;
        }
        if (gpu.bikes[0].samples.size() >= 2) {
            gpu::walk_chunks(world, set, gpu, 0, scale, camera);
        }
        gpu::remove_unseen(world, set);
    }
    // Finds a chunk by the index of its first sample, or gives null. The pointer leads into the
    // live set, so copy the slot when its values must be compared after another frame().
    [[nodiscard]] const gpu::ChunkSlot* chunk(std::uint64_t start) const {
        for (const auto& c : set.chunks) {
            if (c.start == start) {
                return &c;
            }
        }
        return nullptr;
    }
};

// 256 samples 0.45 m apart, then `rest` more spread evenly over `gap` metres past sample 255.
std::vector<Source> wall(std::size_t rest, float gap) {
    std::vector<Source> points = line(256);
    for (std::size_t i = 1; i <= rest; ++i) {
        // The last point lands exactly `gap` metres past sample 255, whatever `rest` is. wall(6,
        // 2.56f) has 262 samples with the head 2.56 m on.
        points.push_back(at(255 * 0.45f + gap * static_cast<float>(i) / static_cast<float>(rest)));
    }
    return points;
}

// Chunks start every 255 samples but hold 256, so neighbours share a sample and the wall has no
// gap between them. 600 samples give 0 to 255, 255 to 510 and 510 to 599, the last with 90. A full
// chunk settles, and the next one starts, only when the head is far enough past its last sample.
TEST(RibbonChunks, FullChunksSettleOnceTheHeadIsFarEnoughAhead) {
    struct Case {
        const char* name;
        std::vector<Source> points;
        std::vector<std::uint32_t> counts;  // by chunk start 0, 255, ...
        bool first_settled;
    };
    const std::vector<Case> cases = {
        {"a short wall", line(2), {2}, false},
        {"exactly 256 samples: the last is the head", line(256), {256}, false},
        // Samples 256..259 within 2.55 m of the head belong to no chunk yet: intended.
        {"260 samples, sample 255 2 m behind the head", wall(4, 2.0f), {256}, false},
        {"just short of the gap", wall(6, 2.54f), {256}, false},
        {"262 samples, head 2.56 m past sample 255", wall(6, 2.56f), {256, 7}, true},
        {"two settled chunks", line(600), {256, 256, 90}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkWorld w;
        w.set_points(c.points);
        w.frame();
        ASSERT_EQ(w.set.chunks.size(), c.counts.size());
        for (std::size_t i = 0; i < c.counts.size(); ++i) {
            const gpu::ChunkSlot* chunk = w.chunk(i * 255);
            ASSERT_NE(chunk, nullptr);
            for (std::size_t layer = 0; layer < 3; ++layer) {
                EXPECT_EQ(chunk->params[layer].count, c.counts[i]);
                EXPECT_EQ(chunk->params[layer].base, i * 255);
                const auto* tris = w.world.get<gpu::RibbonLiveTris>(chunk->entities[layer]);
                ASSERT_NE(tris, nullptr);
                // n samples make n - 1 segments of six triangles: 256 samples give 1530, which is
                // the whole mesh.
                EXPECT_EQ(tris->value, 6 * (c.counts[i] - 1));
            }
        }
        EXPECT_EQ(w.chunk(0)->settled, c.first_settled);
        EXPECT_TRUE(w.world.has<gpu::RibbonFoot>(w.chunk(0)->entities[0]));
        EXPECT_TRUE(w.world.has<gpu::RibbonWall>(w.chunk(0)->entities[1]));
        EXPECT_TRUE(w.world.has<gpu::RibbonEdge>(w.chunk(0)->entities[2]));
    }
}

TEST(RibbonChunks, SettledChunksFreezeAndARebuildRefreshesThem) {
    ChunkWorld w;
    std::vector<Source> points = line(300);
    w.set_points(points);
    w.frame();
    // A copy of the slot, as the later frames change the original.
    const gpu::ChunkSlot frozen = *w.chunk(0);
    ASSERT_TRUE(frozen.settled);
    auto& materials = w.world.resource_mut<engine::Assets<engine::ShaderMaterial>>();
    const auto uniform = materials.get(frozen.materials[1])->uniform;

    // The head moves on: the settled chunk keeps its tip, the newest one follows.
    points.push_back(at(300 * 0.45f));
    // Adding a point at the end keeps the generation, so chunk 0 has no reason to be refreshed.
    // The newest chunk takes the new tip at 300 * 0.45 = 135 m.
    w.set_points(points);
    w.frame();
    EXPECT_EQ(w.chunk(0)->params, frozen.params);
    EXPECT_EQ(materials.get(frozen.materials[1])->uniform, uniform);
    EXPECT_FLOAT_EQ(w.chunk(255)->params[0].tip_arc, 300 * 0.45f);

    // The oldest samples are trimmed: a new generation, the same chunks, refreshed and
    // settled again.
    const std::vector<Source> trimmed(points.begin() + 10, points.end());
    w.set_points(trimmed);
    w.frame();
    const gpu::ChunkSlot& again = *w.chunk(0);
    EXPECT_EQ(again.entities, frozen.entities);
    EXPECT_EQ(again.generation, w.gpu.bikes[0].generation);
    EXPECT_TRUE(again.settled);
    // Arc lengths count from the new first sample. 291 samples are left, so the head is at 290 *
    // 0.45 = 130.5 m although its position has not moved.
    EXPECT_NEAR(again.params[0].tip_arc, (300 - 10) * 0.45f, 1e-3f);
    const auto* bounds = w.world.get<engine::RenderBounds>(again.entities[0]);
    EXPECT_NEAR(bounds->box.min.x, 10 * 0.45f - 0.25f, 1e-4f);  // from the new first sample

    // A collapsing wall: every chunk's height scale follows; gone at 0.
    w.frame({0, 50, 0}, 0.5f);
    EXPECT_FLOAT_EQ(w.chunk(0)->params[2].height_scale, 0.5f);
    // With no samples the chunks must go together with their entities and materials, or each
    // finished wall would leave some behind.
    w.gpu.bikes[0].samples.clear();
    w.frame();
    EXPECT_TRUE(w.set.chunks.empty());
    EXPECT_FALSE(w.world.alive(frozen.entities[0]));
    EXPECT_FALSE(materials.contains(frozen.materials[0]));
}

TEST(RibbonChunks, NearChunksEscapeCullingWithHysteresis) {
    ChunkWorld w;
    // The wall runs along x from 0, where the camera stands, so the camera's z is its distance
    // from the wall.
    w.set_points({at(0), at(1)});
    const auto culled = [&] {
        const auto& entities = w.set.chunks.at(0).entities;
        const bool exempt = w.world.has<engine::NoFrustumCulling>(entities[0]);
        EXPECT_EQ(exempt, w.world.has<engine::NoFrustumCulling>(entities[2]));
        return !exempt;
    };
    // The rows are consecutive frames and their order matters. A chunk becomes exempt from culling
    // at 40 m, not yet at 41, and stays so until 48 m. Between the two limits the earlier state
    // holds: 47.9 is still exempt, but 44 is culled because the frame at 48 ended the exemption.
    for (const auto& [z, expect_culled] : std::vector<std::pair<float, bool>>{
             {45, true}, {41, true}, {40, false}, {47.9f, false}, {48, true}, {44, true}}) {
        w.frame({0, 0, z});
        EXPECT_EQ(culled(), expect_culled) << z;
    }
}

}  // namespace
