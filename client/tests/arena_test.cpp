#include "client/arena.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "engine/hierarchy.hpp"

namespace {

namespace arena = client::arena;

// A field of n × n cells of plain deck, origin −2n so that it is centred on 0.
sim::HeightField deck_field(std::uint32_t n) {
    sim::HeightField f;
    f.size = n;
    f.origin = -2.0f * static_cast<float>(n);
    sim::Cell deck;
    deck.deck = true;
    f.cells.assign(static_cast<std::size_t>(n) * n, deck);
    return f;
}

std::size_t verts(const arena::FloorMeshes& s, std::size_t slot) {
    return s[slot].positions.size();
}

TEST(ArenaMeshBuilder, QuadsGlowsAndFinish) {
    arena::MeshBuilder b;
    b.push_quad({glm::vec3{0, 8, 0}, glm::vec3{8, 8, 0}, glm::vec3{8, 8, 16}, glm::vec3{0, 8, 16}},
                {0, 3, 0}, 8.0f);
    b.push_quad({glm::vec3{0, 8, 0}, glm::vec3{1, 8, 0}, glm::vec3{1, 0, 0}, glm::vec3{0, 0, 0}},
                {0, 0, 0}, 0.0f);
    EXPECT_EQ(b.normals[0], glm::vec3(0, 1, 0));  // normalised
    EXPECT_EQ(b.normals[4], glm::vec3(0, 1, 0));  // zero normal falls back to up
    EXPECT_EQ(b.uv0[2], glm::vec2(1, 2));         // (x, z) / 8
    EXPECT_EQ(b.uv0[4], glm::vec2(0, 1));         // (0, y / 8) without a scale
    EXPECT_EQ(b.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));

    // A vertical or zero-length edge has no strip.
    const std::size_t before = b.positions.size();
    b.push_glow({1, 0, 1}, {1, 5, 1}, 0.1f, 0.045f);
    b.push_glow({1, 0, 1}, {1, 0, 1}, 0.1f, 0.045f);
    EXPECT_EQ(b.positions.size(), before);

    // The strip winds counter-clockwise seen from above whichever way it runs.
    for (const float dir : {1.0f, -1.0f}) {
        arena::MeshBuilder g;
        g.push_glow({0, 3.2f, 0}, {4 * dir, 3.2f, 0}, 0.22f, 0.02f);
        ASSERT_EQ(g.positions.size(), 4u);
        EXPECT_FLOAT_EQ(g.positions[0].y, 3.22f);
        const glm::vec3 e1 = g.positions[1] - g.positions[0];
        const glm::vec3 e2 = g.positions[2] - g.positions[0];
        EXPECT_GT(glm::cross(e1, e2).y, 0.0f) << dir;
        EXPECT_NEAR(glm::length(g.positions[1] - g.positions[0]), 0.44f, 1e-5f);
    }

    // uv1 that does not match the vertex count is dropped by finish.
    arena::MeshBuilder m;
    m.push_marked({glm::vec3{0}, glm::vec3{1, 0, 0}, glm::vec3{1, 0, 1}, glm::vec3{0, 0, 1}},
                  {0, 1, 0}, {glm::vec2{0, 0}, glm::vec2{1, 0}, glm::vec2{1, 1}, glm::vec2{0, 1}},
                  {5, 20});
    arena::MeshBuilder broken = m;
    broken.uv1.pop_back();
    EXPECT_EQ(std::move(m).finish().uvs1.size(), 4u);
    const engine::Mesh dropped = std::move(broken).finish();
    EXPECT_TRUE(dropped.uvs1.empty());
    EXPECT_EQ(std::get<engine::Indices32>(dropped.indices).size(), 6u);
}

TEST(ArenaCells, PlatesWallsAndStrips) {
    {
        // A deck among decks: top and underside only.
        const sim::HeightField f = deck_field(3);
        arena::FloorMeshes s;
        arena::emit_cell(f, 1, 1, s);
        EXPECT_EQ(verts(s, 1), 4u);
        EXPECT_EQ(verts(s, 5), 4u);
        for (std::size_t slot : {0u, 2u, 3u, 4u, 6u, 7u, 8u})
            EXPECT_EQ(verts(s, slot), 0u) << slot;
        EXPECT_FLOAT_EQ(s[5].positions[0].y, 2.8f);
        EXPECT_EQ(s[5].normals[0], glm::vec3(0, -1, 0));
    }
    {
        // A lone deck at the grid's edge: four walls even though off-grid cells read as deck.
        const sim::HeightField f = deck_field(1);
        arena::FloorMeshes s;
        arena::emit_cell(f, 0, 0, s);
        EXPECT_EQ(verts(s, 6), 16u);
        EXPECT_EQ(verts(s, 7), 16u);
        EXPECT_EQ(verts(s, 8), 16u);
        std::set<std::tuple<float, float, float>> normals;
        for (const glm::vec3 n : s[6].normals)
            normals.insert({n.x, n.y, n.z});
        EXPECT_EQ(normals.size(), 4u);
    }
    {
        // A tunnel plate beside a deck: only the tunnel flag closes a side, so it has four walls;
        // the plate without road data gets the plain pattern's coordinates.
        sim::HeightField f = deck_field(3);
        f.cell(1, 1) = sim::Cell{};
        f.cell(1, 1).tunnel_plate = true;
        arena::FloorMeshes s;
        arena::emit_cell(f, 1, 1, s);
        ASSERT_EQ(verts(s, 0), 4u);
        EXPECT_EQ(verts(s, 1), 0u);
        EXPECT_EQ(verts(s, 6), 16u);
        EXPECT_EQ(s[0].uv1, std::vector<glm::vec2>(4, glm::vec2(1.0f, 20.0f)));
        // Each corner takes the road position, or the plain square's when there is none.
        const std::array<glm::vec2, 4> fractions{glm::vec2{0, 0}, glm::vec2{1, 0}, glm::vec2{1, 1},
                                                 glm::vec2{0, 1}};
        const std::array<glm::vec2, 4> plain{glm::vec2{0, 0}, glm::vec2{4, 0}, glm::vec2{4, 4},
                                             glm::vec2{0, 4}};
        for (std::size_t k = 0; k < 4; ++k) {
            const sim::PaintUv p = f.road_uv(1, 1, 0, fractions[k].x, fractions[k].y);
            EXPECT_EQ(s[0].uv0[k], p.kind == 0 ? plain[k] : glm::vec2(p.uv[0], p.uv[1])) << k;
        }
        EXPECT_FLOAT_EQ(s[0].positions[0].y, 0.0f);
        // A second tunnel plate beside it closes that side.
        f.cell(2, 1) = f.cell(1, 1);
        arena::FloorMeshes t;
        arena::emit_cell(f, 1, 1, t);
        EXPECT_EQ(verts(t, 6), 12u);
    }
    {
        // A deck and a viaduct plate on one cell: three plates worth of undersides.
        sim::HeightField f = deck_field(3);
        f.cell(1, 1).viaduct_plate = true;
        arena::FloorMeshes s;
        arena::emit_cell(f, 1, 1, s);
        EXPECT_EQ(verts(s, 2), 4u);
        EXPECT_FLOAT_EQ(s[2].positions[0].y, 6.4f);
        EXPECT_EQ(verts(s, 5), 8u);
    }
}

TEST(ArenaCells, RampsGoToTheirSlots) {
    sim::HeightField f = deck_field(3);
    sim::Cell& ramp = f.cell(1, 1);
    ramp.deck = false;
    ramp.slope = sim::Slope{sim::field::axis_x, sim::field::profile_linear, 0.0f, 3.2f};
    arena::FloorMeshes s;
    arena::emit_cell(f, 1, 1, s);
    EXPECT_EQ(verts(s, 3), 4u);
    EXPECT_EQ(verts(s, 4), 0u);
    EXPECT_EQ(s[3].uv1.size(), 4u);
    EXPECT_FLOAT_EQ(s[3].positions[0].y, 0.0f);
    EXPECT_FLOAT_EQ(s[3].positions[1].y, 3.2f);

    // An eased kicker on the deck: four segments into the kicker slot.
    ramp.deck = true;
    ramp.slope = sim::Slope{sim::field::axis_z, sim::field::profile_ease_in, 3.2f, 3.85f};
    arena::FloorMeshes k;
    arena::emit_cell(f, 1, 1, k);
    EXPECT_EQ(verts(k, 4), 16u);
    EXPECT_EQ(verts(k, 3), 0u);
}

// Every cell of a generated arena: the bend plates keep to their quarter ring and every road
// vertex carries its description.
TEST(ArenaCells, GeneratedFieldBendsStayOnTheirRing) {
    const sim::HeightField f = sim::HeightField::generate(7, 300.0f, false);
    std::size_t bends = 0;
    for (std::uint32_t row = 0; row < f.size; ++row)
        for (std::uint32_t col = 0; col < f.size; ++col)
            for (std::uint8_t level : {std::uint8_t{0}, std::uint8_t{2}}) {
                const sim::Cell& c =
                    f.cell(static_cast<std::int32_t>(col), static_cast<std::int32_t>(row));
                if (!(level == 0 ? c.tunnel_plate : c.viaduct_plate))
                    continue;
                const sim::PaintUv centre =
                    f.road_uv(static_cast<std::int32_t>(col), static_cast<std::int32_t>(row), level,
                              0.5f, 0.5f);
                if (centre.kind != 5 || !sim::field::is_bend_mask(centre.arms))
                    continue;
                ++bends;
                arena::FloorMeshes s;
                arena::emit_cell(f, col, row, s);
                const arena::MeshBuilder& top = s[level == 0 ? 0 : 2];
                ASSERT_EQ(top.uv1.size(), top.positions.size());
                const float tile = 20.0f;
                const float cx = f.origin + tile * static_cast<float>(col / 5) +
                                 ((centre.arms & 2) ? tile : 0.0f);
                const float cz = f.origin + tile * static_cast<float>(row / 5) +
                                 ((centre.arms & 1) ? tile : 0.0f);
                for (const glm::vec3 p : top.positions) {
                    const float r = std::hypot(p.x - cx, p.z - cz);
                    EXPECT_GE(r, 4.0f - 0.02f);
                    EXPECT_LE(r, 16.0f + 0.02f);
                }
                for (const glm::vec2 u : top.uv1)
                    EXPECT_EQ(static_cast<std::uint32_t>(u.x) & 255u, 5u);
                // The ring's underside mirrors its top 0.4 lower (the deck's may come on top).
                const float under = (level == 0 ? 0.0f : 6.4f) - 0.4f;
                std::size_t below = 0;
                for (const glm::vec3 p : s[5].positions)
                    below += std::fabs(p.y - under) < 1e-4f ? 1 : 0;
                EXPECT_EQ(below, top.positions.size());
            }
    EXPECT_GT(bends, 0u) << "the seed should have bends; pick another";
}

TEST(ArenaPolygons, HitsDedupAndEars) {
    const std::vector<glm::vec2> hits = arena::circle_hits({-10, 0}, {10, 0}, {0, 0}, 4);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_FLOAT_EQ(hits[0].x, -4.0f);
    EXPECT_FLOAT_EQ(hits[1].x, 4.0f);
    EXPECT_EQ(arena::circle_hits({0, 0}, {1, 0}, {0, 0}, 4).size(), 0u);   // both inside
    EXPECT_EQ(arena::circle_hits({1, 1}, {1, 1}, {0, 0}, 1).size(), 0u);   // no length
    EXPECT_EQ(arena::circle_hits({-1, 4}, {1, 4}, {0, 0}, 4).size(), 2u);  // tangent: twice

    EXPECT_EQ(arena::dedup_poly({{0, 0}, {0, 0.0005f}, {1, 0}, {1, 1}, {0.0002f, 0}}),
              (std::vector<glm::vec2>{{0, 0}, {1, 0}, {1, 1}}));

    // An L shape (clockwise) triangulates into four triangles covering its area of 3.
    const std::vector<std::array<glm::vec2, 3>> tris =
        arena::triangulate_polygon({{0, 0}, {0, 2}, {1, 2}, {1, 1}, {2, 1}, {2, 0}});
    float area = 0.0f;
    for (const auto& t : tris) {
        const float c =
            (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x);
        EXPECT_GT(c, 0.0f);
        area += c * 0.5f;
    }
    EXPECT_EQ(tris.size(), 4u);
    EXPECT_NEAR(area, 3.0f, 1e-5f);
    EXPECT_TRUE(arena::triangulate_polygon({{0, 0}, {1, 0}, {2, 0}}).empty());  // a sliver
}

TEST(ArenaChunks, TrianglesBinByTheirFirstVertex) {
    engine::Mesh m;
    m.positions = {{127, 0, 0}, {130, 0, 0}, {130, 0, 5}, {-1, 0, -1}, {-2, 0, -1}, {-2, 0, -2}};
    m.normals = {{0, 1, 0}, {0, 1, 0}};  // short: the rest read as up
    m.uvs = {{1, 1}};
    m.indices = engine::Indices16{0, 1, 2, 3, 4, 5, 9, 0, 1, 0, 1};  // a bad triangle, a tail
    std::vector<engine::Mesh> chunks = arena::chunk_floor(m);
    ASSERT_EQ(chunks.size(), 2u);
    // Map order: the (−1, −1) chunk first.
    EXPECT_EQ(chunks[0].positions[0], glm::vec3(-1, 0, -1));
    EXPECT_EQ(chunks[1].positions.size(), 3u);  // the straddling triangle stays whole
    EXPECT_EQ(chunks[1].positions[1], glm::vec3(130, 0, 0));
    EXPECT_EQ(chunks[1].uvs[1], glm::vec2(0, 0));
    EXPECT_EQ(chunks[0].normals[0], glm::vec3(0, 1, 0));
    EXPECT_TRUE(chunks[0].uvs1.empty());
    EXPECT_EQ(std::get<engine::Indices32>(chunks[1].indices),
              (std::vector<std::uint32_t>{0, 1, 2}));

    engine::Mesh road = m;
    road.uvs1 = {{5, 20}};
    EXPECT_EQ(arena::chunk_floor(road)[0].uvs1.size(), 3u);

    engine::Mesh bare = m;
    bare.indices = std::monostate{};
    EXPECT_TRUE(arena::chunk_floor(bare).empty());
}

// ---- the driver over a real world ----

struct DriverFixture : ::testing::Test {
    engine::World world;
    engine::Assets<engine::StandardMaterial> mats_store;
    arena::ArenaJob job;
    arena::RoundSteps steps;
    sim::Arena arena_value;
    int flat_calls = 0;

    void SetUp() override {
        world.insert_resource(engine::Assets<engine::Mesh>{});
        steps.floor_mats = [this](engine::World&) {
            arena::FloorMats m;
            for (auto& r : m.road)
                r = engine::Handle<engine::ExtendedMaterial>{1, 0};
            for (auto& p : m.plain)
                p = mats_store.add(engine::StandardMaterial{});
            return std::optional<arena::FloorMats>(m);
        };
        steps.flat_course = [this](engine::World& w, const sim::Arena&, std::uint32_t gen) {
            ++flat_calls;
            w.spawn_with(arena::ArenaProp{}, arena::ArenaFloorGen{gen});
        };
    }
    arena::ArenaInput input(std::optional<glm::vec3> bike = std::nullopt) {
        return {&arena_value, bike, client::launch::DemoKind{}};
    }
    std::size_t count_gen(std::uint32_t gen, bool visible_only) {
        std::size_t n = 0;
        for (auto [e, g] : world.query<const arena::ArenaFloorGen>()) {
            const engine::Visibility* v = world.get<engine::Visibility>(e);
            if (g.gen == gen && (!visible_only || (v && *v != engine::Visibility::hidden)))
                ++n;
        }
        return n;
    }
};

TEST_F(DriverFixture, NearPassFarSlicesAndChunkBudget) {
    arena_value.field = deck_field(100);  // 400 m across, 10,000 cells
    arena_value.seed = 3;
    arena::step(world, input(glm::vec3{0.0f}), steps, job);
    ASSERT_TRUE(job.build);
    EXPECT_TRUE(job.build->near_done);
    const std::size_t near_chunks = count_gen(1, true);
    EXPECT_GT(near_chunks, 0u);
    EXPECT_TRUE(job.pending.empty());  // the near frame spawns them all

    // The near pass built exactly the cells within 160 m: their deck tops are in the chunks.
    std::size_t deck_quads = 0;
    const auto& meshes = world.resource<engine::Assets<engine::Mesh>>();
    for (auto [e, mesh, mat] : world.query<const engine::MeshRef, const engine::MaterialRef>()) {
        if (mat.handle != job.mats->plain[0])
            continue;
        deck_quads += meshes.get(mesh.handle)->positions.size() / 6;
    }
    std::size_t expected = 0;
    for (int row = 0; row < 100; ++row)
        for (int col = 0; col < 100; ++col) {
            const float cx = -200.0f + (static_cast<float>(col) + 0.5f) * 4.0f;
            const float cz = -200.0f + (static_cast<float>(row) + 0.5f) * 4.0f;
            expected += cx * cx + cz * cz <= 25600.0f ? 1 : 0;
        }
    EXPECT_EQ(deck_quads, expected);

    // Three far slices: 4,500, 4,500 and 1,000 indices; the chunks are queued when it ends.
    arena::step(world, input(), steps, job);
    EXPECT_EQ(job.build->next_cell, 4500u);
    arena::step(world, input(), steps, job);
    EXPECT_EQ(job.build->next_cell, 9000u);
    EXPECT_TRUE(job.pending.empty());
    arena::step(world, input(), steps, job);
    EXPECT_FALSE(job.build);
    const std::size_t queued = job.pending.size();
    ASSERT_GT(queued, 32u);
    EXPECT_EQ(count_gen(1, true), near_chunks + 32);
    int frames = 0;
    while (!job.pending.empty() && frames < 1000) {
        arena::step(world, input(), steps, job);
        ++frames;
    }
    EXPECT_EQ(frames, static_cast<int>((queued + 31) / 32));
    // A frame with nothing to do changes nothing.
    const std::size_t entities = world.entity_count();
    arena::step(world, input(), steps, job);
    EXPECT_EQ(world.entity_count(), entities);
    EXPECT_EQ(job.rebuild_gen, 1u);
}

TEST_F(DriverFixture, NewArenaHidesOldGenerationAndDespawnsFortyEightAFrame) {
    arena_value.field = deck_field(200);
    arena_value.seed = 3;
    for (int i = 0; i < 200 && (!job.arena_key || job.build || !job.pending.empty()); ++i)
        arena::step(world, input(), steps, job);
    const std::size_t old = count_gen(1, false);
    ASSERT_GT(old, 96u);

    arena_value.seed = 4;  // same extent, new seed: a rebuild
    arena::step(world, input(glm::vec3{150.0f, 0.0f, 150.0f}), steps, job);
    EXPECT_EQ(job.rebuild_gen, 2u);
    EXPECT_EQ(count_gen(1, false), old - 48);
    EXPECT_EQ(count_gen(1, true), 0u);  // every old chunk hidden at once
    EXPECT_GT(count_gen(2, true), 0u);  // the new near pass, around the new focus
    EXPECT_EQ(job.focus, glm::vec3(150.0f, 0.0f, 150.0f));
    arena::step(world, input(), steps, job);
    EXPECT_EQ(count_gen(1, false), old - 96);
}

TEST_F(DriverFixture, TwoQuickRebuildsDropTheFirstBuildsChunks) {
    arena_value.field = deck_field(100);
    arena_value.seed = 3;
    arena::step(world, input(), steps, job);
    for (int i = 0; i < 3; ++i)
        arena::step(world, input(), steps, job);  // far pass done, chunks pending
    ASSERT_FALSE(job.pending.empty());
    const std::size_t spawned_first = count_gen(1, false);

    arena_value.seed = 5;
    arena::step(world, input(), steps, job);
    // The first build's unspawned chunks are gone; its spawned ones are hidden and queued.
    EXPECT_EQ(job.despawns.size() + 48, spawned_first);
    EXPECT_EQ(count_gen(1, true), 0u);
    for (const arena::PendingChunk& c : job.pending)
        (void)c;
    EXPECT_TRUE(job.pending.empty());  // the new near frame spawned all of its own
    EXPECT_EQ(job.rebuild_gen, 2u);
}

TEST_F(DriverFixture, FlatCourseGetsItsFloorAndNoBuild) {
    arena_value.field.reset();
    arena::step(world, input(), steps, job);
    EXPECT_EQ(flat_calls, 1);
    EXPECT_FALSE(job.build);
    EXPECT_EQ(count_gen(1, false), 1u);
    arena::step(world, input(), steps, job);
    EXPECT_EQ(flat_calls, 1);  // same seed and extent: nothing rebuilt

    arena_value.extent = 150.0f;  // a new extent is a new arena
    arena::step(world, input(), steps, job);
    EXPECT_EQ(flat_calls, 2);
    EXPECT_EQ(job.rebuild_gen, 2u);
}

TEST_F(DriverFixture, WithoutMaterialsNothingIsSpawned) {
    steps.floor_mats = nullptr;
    arena_value.field = deck_field(20);
    for (int i = 0; i < 5; ++i)
        arena::step(world, input(), steps, job);
    EXPECT_FALSE(job.build);
    EXPECT_TRUE(job.pending.empty());
    EXPECT_EQ(count_gen(1, false), 0u);
}

}  // namespace
