// Feature edges on small shapes: what counts as a crease, a border or a seam, the total order of
// the result, the split by length, the line meshes and the cache warmed one mesh a frame.

#include "client/edges.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "client/bike_view.hpp"
#include "engine/hierarchy.hpp"

namespace {

namespace ed = client::edges;

// A unit cube with four vertices per face (split for flat shading), two triangles a face.
ed::Triangles cube() {
    ed::Triangles t;
    const glm::vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int a = 0; a < 3; ++a) {
        for (const float s : {-1.0f, 1.0f}) {
            const glm::vec3 n = axes[a] * s;
            const glm::vec3 u = axes[(a + 1) % 3], v = axes[(a + 2) % 3] * s;
            const auto base = static_cast<std::uint32_t>(t.positions.size());
            for (const auto& [i, j] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
                t.positions.push_back(0.5f *
                                      (n + static_cast<float>(i) * u + static_cast<float>(j) * v));
            }
            t.indices.insert(t.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        }
    }
    return t;
}

TEST(FeatureEdges, ACubeHasItsTwelveEdgesAndNoFaceDiagonal) {
    const ed::Triangles c = cube();
    const auto edges = ed::feature_edges(c.positions, c.indices);
    ASSERT_EQ(edges.size(), 12u);
    for (const ed::Edge& e : edges) {
        // A cube edge changes exactly one coordinate, by the full side.
        const glm::vec3 d = glm::abs(e.second - e.first);
        EXPECT_FLOAT_EQ(d.x + d.y + d.z, 1.0f);
        EXPECT_FLOAT_EQ(std::max({d.x, d.y, d.z}), 1.0f);
    }
}

TEST(FeatureEdges, AFlatQuadKeepsItsBorderAndDropsItsDiagonal) {
    // Split along the diagonal with the seam's vertices duplicated, as a shading split does:
    // they weld, so the diagonal is neither a border nor a crease.
    const std::vector<glm::vec3> p = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1},
                                      {0, 0, 0}, {1, 0, 1}, {0, 0, 1.00004f}};
    const std::vector<std::uint32_t> idx = {0, 2, 1, 3, 5, 4};
    const auto edges = ed::feature_edges(p, idx);
    ASSERT_EQ(edges.size(), 4u);
    for (const ed::Edge& e : edges) {
        EXPECT_FALSE(e.first == glm::vec3(0, 0, 0) && e.second == glm::vec3(1, 0, 1));
    }
}

// Two triangles on the shared edge (0,0,0)-(1,0,0), the second folded by `degrees`.
std::vector<ed::Edge> folded(float degrees) {
    const float r = degrees * std::numbers::pi_v<float> / 180.0f;
    const std::vector<glm::vec3> p = {
        {0, 0, 0}, {1, 0, 0}, {0.5f, 0, -1}, {0.5f, std::sin(r), std::cos(r)}};
    const std::vector<std::uint32_t> idx = {0, 2, 1, 1, 3, 0};
    return ed::feature_edges(p, idx);
}

TEST(FeatureEdges, ACreaseIsAFoldOfMoreThanFortyDegrees) {
    const auto shared = [](const std::vector<ed::Edge>& edges) {
        return std::count_if(edges.begin(), edges.end(), [](const ed::Edge& e) {
            return e.first == glm::vec3(0, 0, 0) && e.second == glm::vec3(1, 0, 0);
        });
    };
    EXPECT_EQ(shared(folded(0.0f)), 0);
    EXPECT_EQ(shared(folded(39.0f)), 0);
    EXPECT_EQ(shared(folded(41.0f)), 1);
    EXPECT_EQ(shared(folded(120.0f)), 1);
    EXPECT_EQ(folded(41.0f).size(), 5u);  // the crease and four borders
}

TEST(FeatureEdges, NonManifoldAndZeroAreaEdgesAreKept) {
    // Three coplanar-ish fins on one edge: more than two faces.
    const std::vector<glm::vec3> p = {
        {0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {0.5f, 0, 1}};
    const std::vector<std::uint32_t> fins = {0, 1, 2, 1, 0, 3, 0, 1, 4};
    const auto edges = ed::feature_edges(p, fins);
    EXPECT_EQ(std::count_if(edges.begin(), edges.end(),
                            [](const ed::Edge& e) {
                                return e.first == glm::vec3(0, 0, 0) &&
                                       e.second == glm::vec3(1, 0, 0);
                            }),
              1);
    // A sliver whose corners are distinct but in a line has a zero normal: the edge it shares
    // with a flat neighbour counts as sharp.
    const std::vector<glm::vec3> q = {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {1, 0, 1}};
    const std::vector<std::uint32_t> sliver = {0, 1, 2, 0, 3, 1};
    const auto sharp = ed::feature_edges(q, sliver);
    EXPECT_EQ(sharp.size(), 5u);
    EXPECT_EQ(std::count_if(sharp.begin(), sharp.end(),
                            [](const ed::Edge& e) {
                                return e.first == glm::vec3(0, 0, 0) &&
                                       e.second == glm::vec3(2, 0, 0);
                            }),
              1);
    // Two corners that weld together drop the triangle altogether.
    const std::vector<glm::vec3> r = {{0, 0, 0}, {0.00001f, 0, 0}, {0, 1, 0}};
    EXPECT_TRUE(ed::feature_edges(r, std::vector<std::uint32_t>{0, 1, 2}).empty());
}

TEST(FeatureEdges, TheOrderIsTheSameWhateverTheInputOrderEvenWithNaN) {
    ed::Triangles c = cube();
    // Corrupt points: NaN coordinates must neither break the sort nor make it depend on order.
    c.positions.push_back({std::nanf(""), 0, 0});
    c.positions.push_back({0, std::nanf(""), 2});
    c.positions.push_back({3, 3, 3});
    const auto n = static_cast<std::uint32_t>(c.positions.size());
    c.indices.insert(c.indices.end(), {n - 3, n - 2, n - 1});
    const auto forward = ed::feature_edges(c.positions, c.indices);
    ed::Triangles reversed = c;
    std::vector<std::uint32_t> flipped;
    for (std::size_t t = reversed.indices.size(); t >= 3; t -= 3) {
        flipped.insert(flipped.end(), reversed.indices.begin() + static_cast<long>(t) - 3,
                       reversed.indices.begin() + static_cast<long>(t));
    }
    const auto backward = ed::feature_edges(reversed.positions, flipped);
    ASSERT_EQ(forward.size(), backward.size());
    ASSERT_EQ(forward.size(), 15u);
    for (std::size_t i = 0; i < forward.size(); ++i) {
        EXPECT_EQ(std::memcmp(&forward[i], &backward[i], sizeof(ed::Edge)), 0) << i;
    }
    // Ascending by the first point's x (cube edges from -0.5 on, the NaN edges last).
    EXPECT_EQ(forward.front().first.x, -0.5f);
    EXPECT_TRUE(std::isnan(forward.back().first.x) || std::isnan(forward.back().first.y) ||
                std::isnan(forward.back().second.x) || std::isnan(forward.back().second.y));
}

TEST(SplitByMean, PutsEdgesLongerThanTheMeanFirst) {
    const std::vector<ed::Edge> edges = {
        {{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {3, 0, 0}}, {{0, 0, 0}, {2, 0, 0}}};
    const auto [long_edges, short_edges] = ed::split_by_mean(edges);
    ASSERT_EQ(long_edges.size(), 1u);
    EXPECT_EQ(long_edges[0].second.x, 3.0f);
    ASSERT_EQ(short_edges.size(), 2u);  // the edge exactly as long as the mean (2) is short
    EXPECT_EQ(short_edges[0].second.x, 1.0f);
    EXPECT_EQ(short_edges[1].second.x, 2.0f);
    const auto [none_long, none_short] = ed::split_by_mean({});
    EXPECT_TRUE(none_long.empty());
    EXPECT_TRUE(none_short.empty());
}

TEST(LineMesh, HasTwoVerticesPerEdgeAndUpNormals) {
    const std::vector<ed::Edge> edges = {{{0, 0, 0}, {1, 0, 0}}, {{2, 2, 2}, {3, 3, 3}}};
    const engine::Mesh m = ed::line_mesh(edges);
    EXPECT_EQ(m.topology, engine::Topology::line_list);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(m.indices));
    EXPECT_EQ(m.positions, (std::vector<glm::vec3>{{0, 0, 0}, {1, 0, 0}, {2, 2, 2}, {3, 3, 3}}));
    EXPECT_EQ(m.normals, std::vector<glm::vec3>(4, glm::vec3(0, 1, 0)));
    EXPECT_TRUE(ed::line_mesh({}).positions.empty());
}

TEST(MeshTriangles, ReadsTriangleListsOnly) {
    engine::Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    EXPECT_EQ(ed::mesh_triangles(m)->indices, (std::vector<std::uint32_t>{0, 1, 2}));
    m.indices = engine::Indices16{2, 1, 0};
    EXPECT_EQ(ed::mesh_triangles(m)->indices, (std::vector<std::uint32_t>{2, 1, 0}));
    m.topology = engine::Topology::line_list;
    EXPECT_FALSE(ed::mesh_triangles(m));
}

TEST(WarmEdgeCache, BuildsOneMeshAFrameForTheFirstInstancedBike) {
    engine::World world;
    auto& meshes = world.insert_resource(engine::Assets<engine::Mesh>{});
    engine::Mesh box;
    const ed::Triangles c = cube();
    box.positions = c.positions;
    box.indices = c.indices;
    const auto first = meshes.add(box);
    const auto second = meshes.add(box);
    engine::Mesh lines;
    lines.topology = engine::Topology::line_list;
    const auto wire = meshes.add(lines);
    const engine::Entity root = world.spawn_with(client::bike_view::BikeRoot{0});
    engine::SystemState state;
    world.run_system(state, ed::warm_edge_cache);
    EXPECT_FALSE(world.has_resource<ed::EdgeCache>()) << "no instanced bike yet";
    world.insert(root, client::bike_view::GlowInstanced{});
    for (const auto h : {first, second}) {
        const engine::Entity part = world.spawn_with(engine::MeshRef{h});
        engine::hierarchy::set_parent(world, part, root);
    }
    world.run_system(state, ed::warm_edge_cache);
    ASSERT_EQ(world.resource<ed::EdgeCache>().lines.size(), 1u);
    const auto [long_h, short_h] = world.resource<ed::EdgeCache>().lines.at(first);
    const auto& store = world.resource<engine::Assets<engine::Mesh>>();
    // A cube's edges are all as long as the mean: none long, twelve short.
    EXPECT_EQ(store.get(long_h)->positions.size(), 0u);
    EXPECT_EQ(store.get(short_h)->positions.size(), 24u);
    world.run_system(state, ed::warm_edge_cache);
    EXPECT_EQ(world.resource<ed::EdgeCache>().lines.size(), 2u);
    // A line mesh under the root stops the walk each frame and gets no entry.
    const engine::Entity part = world.spawn_with(engine::MeshRef{wire});
    engine::hierarchy::set_parent(world, part, root);
    world.run_system(state, ed::warm_edge_cache);
    world.run_system(state, ed::warm_edge_cache);
    EXPECT_EQ(world.resource<ed::EdgeCache>().lines.size(), 2u);
    EXPECT_FALSE(ed::build_entry(world, wire));
}

}  // namespace
