// The far level of detail: the cell rule, clustering, the smooth shell, the gather under a bike
// root, the one-time build and the switch with its hysteresis.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "client/bike_view.hpp"
#include "engine/hierarchy.hpp"

namespace {

namespace bv = client::bike_view;

TEST(CellOf, RoundsTheSinglePrecisionProductHalfAwayFromZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, std::int32_t> cases[] = {
        // 0.06f x 8.333334f rounds to exactly 0.5 in single precision: cell 1, not 0.
        {0.0f, 0},
        {0.06f, 1},
        {-0.06f, -1},
        {0.0599f, 0},
        {-0.0599f, 0},
        {0.07f, 1},
        {-0.07f, -1},
        {0.18f, 2},  // 0.18 gives exactly 1.5
        {-0.18f, -2},
        {nan, 0},
        {1e30f, INT32_MAX},
        {-1e30f, INT32_MIN},
        {std::numeric_limits<float>::infinity(), INT32_MAX}};
    for (const auto& [coordinate, cell] : cases) {
        EXPECT_EQ(bv::cell_of(coordinate), cell) << coordinate;
    }
}

TEST(ClusterMesh, MergesPerCellAndDropsCollapsedTriangles) {
    // Two points share cell (0, 0, 0); the others have cells of their own.
    const std::vector<glm::vec3> p = {
        {0.01f, 0, 0}, {0.03f, 0.02f, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const std::vector<std::uint32_t> indices = {
        0, 2, 3,   // kept as clusters 0, 1, 2
        0, 1, 2,   // 0 and 1 fall together: gone
        2, 4, 3,   // kept, clusters 1, 3, 2
        0, 2, 99,  // an index past the vertices: skipped
        2, 3, 0,   // kept again (identical triangles are kept)
        1, 4};     // a trailing incomplete group: ignored
    const bv::Gathered far = bv::cluster_mesh(p, indices);
    ASSERT_EQ(far.positions.size(), 4u);
    // First-seen order; the shared cell's centre is the mean of its points.
    EXPECT_FLOAT_EQ(far.positions[0].x, 0.02f);
    EXPECT_FLOAT_EQ(far.positions[0].y, 0.01f);
    EXPECT_EQ(far.positions[1], glm::vec3(1, 0, 0));
    EXPECT_EQ(far.positions[3], glm::vec3(1, 1, 0));
    EXPECT_EQ(far.indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2, 1, 2, 0}));
}

TEST(LodShell, GivesAreaWeightedSmoothNormals) {
    // A large triangle facing +z and a small one facing +x share vertex 0.
    const std::vector<glm::vec3> p = {{0, 0, 0},  {4, 0, 0}, {0, 4, 0},
                                      {0, 0, -1}, {0, 1, 0}, {7, 7, 7}};
    const std::vector<std::uint32_t> indices = {0, 1, 2, 0, 3, 4};
    const engine::Mesh mesh = bv::lod_shell(p, indices);
    EXPECT_EQ(mesh.topology, engine::Topology::triangle_list);
    EXPECT_TRUE(mesh.keep_on_cpu);
    ASSERT_EQ(mesh.normals.size(), 6u);
    const glm::vec3 shared = glm::normalize(glm::vec3(1, 0, 16));  // areas 8 and 0.5, doubled
    EXPECT_NEAR(mesh.normals[0].x, shared.x, 1e-6f);
    EXPECT_NEAR(mesh.normals[0].z, shared.z, 1e-6f);
    EXPECT_EQ(mesh.normals[1], glm::vec3(0, 0, 1));
    // A vertex no triangle uses gets the up vector.
    EXPECT_EQ(mesh.normals[5], glm::vec3(0, 1, 0));
    EXPECT_EQ(std::get<engine::Indices32>(mesh.indices), indices);
}

TEST(Acceptable, WantsAModelWithinEightMetresAndTenThousandIndices) {
    bv::Gathered g;
    g.indices.assign(10000, 0);
    g.positions = {{8.0f, -8.0f, 0.0f}, {std::nanf(""), 0, 0}};
    EXPECT_TRUE(bv::acceptable(g));
    g.positions.push_back({0, 0, -8.01f});
    EXPECT_FALSE(bv::acceptable(g));
    g.positions.pop_back();
    g.indices.pop_back();
    EXPECT_FALSE(bv::acceptable(g));
    EXPECT_FALSE(bv::acceptable({}));
}

TEST(FarAfter, SwitchesWithHysteresis) {
    struct Case {
        bool was_far;
        float distance;
        bool far;
    };
    const Case cases[] = {{false, 480.0f, false}, {false, 480.01f, true}, {true, 400.0f, true},
                          {true, 360.01f, true},  {true, 360.0f, false},  {false, 400.0f, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(bv::far_after(c.was_far, c.distance), c.far) << c.was_far << " " << c.distance;
    }
}

// A world with mesh and material stores and a helper to hang meshes under entities.
class Lod : public testing::Test {
  protected:
    void SetUp() override {
        world.insert_resource(engine::Assets<engine::Mesh>{});
        world.insert_resource(engine::Assets<engine::StandardMaterial>{});
        world.insert_resource(engine::Assets<engine::Scene>{});
        world.insert_resource(bv::BikeLodReady{});
    }
    engine::Entity part(engine::Entity parent, engine::Mesh mesh, glm::mat4 global) {
        const auto h = world.resource_mut<engine::Assets<engine::Mesh>>().add(std::move(mesh));
        const engine::Entity e = world.spawn_with(
            engine::MeshRef{h}, engine::GlobalTransform{global}, engine::Visibility::inherited);
        engine::hierarchy::set_parent(world, e, parent);
        return e;
    }
    // A grid of n x n quads in the xz plane, 30 cm apart: 6 n² indices, 32-bit.
    static engine::Mesh sheet(int n) {
        engine::Mesh m;
        std::vector<std::uint32_t> idx;
        for (int i = 0; i <= n; ++i) {
            for (int j = 0; j <= n; ++j) {
                m.positions.push_back(
                    {0.3f * static_cast<float>(i), 0.0f, 0.3f * static_cast<float>(j)});
            }
        }
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                const auto a = static_cast<std::uint32_t>(i * (n + 1) + j);
                idx.insert(idx.end(), {a, a + 1, a + static_cast<std::uint32_t>(n) + 2, a,
                                       a + static_cast<std::uint32_t>(n) + 2,
                                       a + static_cast<std::uint32_t>(n) + 1});
            }
        }
        m.indices = std::move(idx);
        return m;
    }

    engine::World world;
};

TEST_F(Lod, GatherTakesTriangleListsInTheRootsFrameAndSkipsLinesAndFarEntities) {
    const glm::mat4 root_global = glm::translate(glm::mat4(1.0f), glm::vec3(100, 0, 0));
    const engine::Entity root =
        world.spawn_with(bv::BikeRoot{0}, engine::GlobalTransform{root_global});
    engine::Mesh tri;
    tri.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};  // no indices: 0, 1, 2
    const engine::Entity a = part(root, tri, glm::translate(root_global, glm::vec3(0, 2, 0)));
    engine::Mesh small;
    small.positions = {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}};
    small.indices = engine::Indices16{2, 1, 0};
    part(a, small, root_global);  // nested: reached through the children
    engine::Mesh lines;
    lines.topology = engine::Topology::line_list;
    lines.positions = {{5, 5, 5}, {6, 6, 6}};
    part(root, lines, root_global);  // the spawn effect's wireframe: not a triangle list
    const engine::Entity far = part(root, tri, root_global);
    world.insert(far, bv::BikeLod{0});

    bv::Gathered g;
    bv::gather_bike_mesh(world, root, glm::inverse(root_global), g);
    ASSERT_EQ(g.positions.size(), 6u);
    EXPECT_NEAR(g.positions[0].y, 2.0f, 1e-5f);  // in the root's frame, not the world's
    EXPECT_NEAR(g.positions[0].x, 0.0f, 1e-4f);
    EXPECT_EQ(g.indices, (std::vector<std::uint32_t>{0, 1, 2, 5, 4, 3}));
}

TEST_F(Lod, BuildUsesTheFirstLoadedRootAndGivesEveryFarEntityTheMesh) {
    bv::spawn_bikes(world);  // twelve roots and far entities, no model loaded
    engine::SystemState state;
    world.run_system(state, bv::build_bike_lod);
    EXPECT_FALSE(world.resource<bv::BikeLodReady>().mesh) << "nothing loaded: waits";
    // The last root in query order gets a model: the ones before it gather nothing.
    engine::Entity last = engine::no_entity;
    for (auto [e, root] : world.query<const bv::BikeRoot>()) {
        last = e;
    }
    part(last, sheet(45), glm::mat4(1.0f));  // 12,150 indices over 13.5 m: too large
    world.run_system(state, bv::build_bike_lod);
    EXPECT_FALSE(world.resource<bv::BikeLodReady>().mesh) << "too large: refused";
    for (const engine::Entity c : world.get<engine::Children>(last)->list) {
        world.get<engine::GlobalTransform>(c)->matrix =
            glm::scale(glm::mat4(1.0f), glm::vec3(0.5f));  // 6.75 m across: fits
    }
    world.run_system(state, bv::build_bike_lod);
    const auto built = world.resource<bv::BikeLodReady>().mesh;
    ASSERT_TRUE(built);
    for (auto [e, lod, mesh] : world.query<const bv::BikeLod, const engine::MeshRef>()) {
        EXPECT_EQ(mesh.handle, *built);
    }
    // 15 cm quads on a 12 cm grid: every corner its own cell, nothing lost.
    const engine::Mesh& far = *world.resource<engine::Assets<engine::Mesh>>().get(*built);
    EXPECT_EQ(far.positions.size(), 46u * 46u);
    EXPECT_EQ(far.index_count(), 6u * 45u * 45u);
    // Built once: a later call changes nothing.
    world.run_system(state, bv::build_bike_lod);
    EXPECT_EQ(world.resource<bv::BikeLodReady>().mesh, built);
}

TEST_F(Lod, InheritSceneConvertsExplicitlyVisiblePartsOnly) {
    const engine::Entity root = world.spawn_with(bv::BikeRoot{0}, engine::Visibility::hidden);
    const engine::Entity a = world.spawn_with(engine::Visibility::visible);
    const engine::Entity b = world.spawn_with(engine::Visibility::visible);
    const engine::Entity c = world.spawn_with(engine::Visibility::hidden);
    const engine::Entity other_root =
        world.spawn_with(bv::BikeRoot{1}, engine::Visibility::visible);
    engine::hierarchy::set_parent(world, a, root);
    engine::hierarchy::set_parent(world, b, a);
    engine::hierarchy::set_parent(world, c, a);
    engine::hierarchy::set_parent(world, other_root, root);
    EXPECT_EQ(bv::inherit_scene(world, root), 2u);
    EXPECT_EQ(*world.get<engine::Visibility>(a), engine::Visibility::inherited);
    EXPECT_EQ(*world.get<engine::Visibility>(b), engine::Visibility::inherited);
    EXPECT_EQ(*world.get<engine::Visibility>(c), engine::Visibility::hidden);
    EXPECT_EQ(*world.get<engine::Visibility>(other_root), engine::Visibility::visible);
    EXPECT_EQ(bv::inherit_scene(world, root), 0u);
}

class Switch : public Lod {
  protected:
    void SetUp() override {
        Lod::SetUp();
        bv::spawn_bikes(world);
        for (auto [e, root] : world.query<const bv::BikeRoot>()) {
            roots[root.slot] = e;
        }
        for (auto [e, lod] : world.query<const bv::BikeLod>()) {
            fars[lod.slot] = e;
        }
    }
    void ready() {
        world.resource_mut<bv::BikeLodReady>().mesh =
            world.resource_mut<engine::Assets<engine::Mesh>>().add(engine::Mesh{});
    }
    std::size_t run(std::optional<glm::vec3> camera, const std::vector<bv::BikePose>& bikes) {
        bv::place_bikes(world, bikes);
        std::size_t converted = 0;
        world.run_system(
            state, [&](engine::World& w) { converted = bv::switch_bike_lod(w, camera, bikes); });
        return converted;
    }
    bool far(std::uint32_t s) { return world.get<bv::BikeFar>(roots[s])->far; }
    engine::Visibility shown(engine::Entity e) { return *world.get<engine::Visibility>(e); }

    std::array<engine::Entity, 12> roots{}, fars{};
    engine::SystemState state;
};

TEST_F(Switch, FarBikesShowTheirFarMeshWithHysteresis) {
    ready();
    const glm::vec3 camera{0, 0, 0};
    auto at = [](float z, bool alive = true) {
        return std::vector<bv::BikePose>{{0, alive, {0, 0, z}, 0.3f, 0, 0, 0}};
    };
    run(camera, at(480.0f));
    EXPECT_FALSE(far(0));
    EXPECT_EQ(shown(roots[0]), engine::Visibility::visible);
    EXPECT_EQ(shown(fars[0]), engine::Visibility::hidden);
    run(camera, at(480.01f));
    EXPECT_TRUE(far(0));
    EXPECT_EQ(shown(roots[0]), engine::Visibility::hidden);
    EXPECT_EQ(shown(fars[0]), engine::Visibility::visible);
    EXPECT_EQ(world.get<engine::Transform>(fars[0])->translation, glm::vec3(0, 0, 480.01f));
    EXPECT_EQ(world.get<engine::Transform>(fars[0])->rotation,
              world.get<engine::Transform>(roots[0])->rotation);
    run(camera, at(400.0f));
    EXPECT_TRUE(far(0));
    run(camera, at(360.0f));
    EXPECT_FALSE(far(0));
    EXPECT_EQ(shown(roots[0]), engine::Visibility::visible);
    EXPECT_EQ(shown(fars[0]), engine::Visibility::hidden);
    // A dead bike is never drawn far, and its root stays hidden whatever it was.
    run(camera, at(1000.0f));
    ASSERT_TRUE(far(0));
    run(camera, at(1000.0f, false));
    EXPECT_FALSE(far(0));
    EXPECT_EQ(shown(fars[0]), engine::Visibility::hidden);
    EXPECT_EQ(shown(roots[0]), engine::Visibility::hidden);
    // Other slots have no bike: hidden, near.
    EXPECT_EQ(shown(fars[7]), engine::Visibility::hidden);
    EXPECT_FALSE(far(7));
}

TEST_F(Switch, WithoutTheFarMeshOrACameraNothingGoesFar) {
    const std::vector<bv::BikePose> bikes = {{3, true, {0, 0, 1000.0f}, 0, 0, 0, 0}};
    run(glm::vec3(0.0f), bikes);
    EXPECT_FALSE(far(3));
    EXPECT_EQ(shown(roots[3]), engine::Visibility::visible);
    ready();
    run(std::nullopt, bikes);  // no single chase camera: the frame is skipped
    EXPECT_FALSE(far(3));
    EXPECT_EQ(shown(fars[3]), engine::Visibility::hidden);
    run(glm::vec3(0.0f), bikes);
    EXPECT_TRUE(far(3));
}

TEST_F(Switch, CountsThePartsItMadeInherit) {
    const engine::Entity a = world.spawn_with(engine::Visibility::visible);
    const engine::Entity b = world.spawn_with(engine::Visibility::visible);
    engine::hierarchy::set_parent(world, a, roots[0]);
    engine::hierarchy::set_parent(world, b, roots[4]);
    EXPECT_EQ(run(glm::vec3(0.0f), {}), 2u);
    EXPECT_EQ(run(glm::vec3(0.0f), {}), 0u);
}

}  // namespace
