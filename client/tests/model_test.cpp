// The embedded bike model as the client loads it: what the slots, the far level of detail and
// the spawn effect's edges require of it, and its feature edges and far mesh on the real data.

#include "client/model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "client/bike_view.hpp"
#include "client/edges.hpp"
#include "engine/app.hpp"
#include "engine/assets.hpp"

namespace {

using client::model::part_name;

TEST(PartName, IsTheNameUpToItsFirstDot) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"glow", "glow"}, {"glow.0", "glow"}, {"glass.1.2", "glass"},
        {"", ""},         {".x", ""},         {"hubcap", "hubcap"}};
    for (const auto& [name, part] : cases) {
        EXPECT_EQ(part_name(name), part) << name;
    }
}

TEST(ModelInstall, WithoutTheAssetRegistryFailsTheApp) {
    engine::App app;
    client::model::install(app);
    ASSERT_TRUE(app.failure());
    EXPECT_NE(app.failure()->find("embedded asset registry"), std::string::npos);
}

// The model loaded once for all tests here, through the engine's asset plugin, with its parts
// by name.
class Model : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        app_ = new engine::App;
        engine::assets::install(*app_, ".");
        client::model::install(*app_);
        engine::World& world = app_->world();
        const auto handle = client::model::bike_scene(world);
        scene_ = world.resource<engine::Assets<engine::Scene>>().get(handle);
        ASSERT_NE(scene_, nullptr) << world.resource<engine::Assets<engine::Scene>>().error(handle);
        for (const engine::SceneNode& node : scene_->nodes) {
            for (const auto& part : node.parts) {
                parts_[node.name] = world.resource<engine::Assets<engine::Mesh>>().get(part.mesh);
                materials_[node.name] =
                    part.material ? world.resource<engine::Assets<engine::StandardMaterial>>().get(
                                        *part.material)
                                  : nullptr;
            }
        }
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }

    static const engine::Mesh& part(const std::string& name) { return *parts_.at(name); }

    static inline engine::App* app_ = nullptr;
    static inline const engine::Scene* scene_ = nullptr;
    static inline std::map<std::string, const engine::Mesh*> parts_;
    static inline std::map<std::string, const engine::StandardMaterial*> materials_;
};

TEST_F(Model, HasTheFourPartsAsTriangleListsWithinTheLimits) {
    ASSERT_EQ(scene_->nodes.size(), 4u);
    std::size_t indices = 0;
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (const char* name : {"body", "hub", "glow", "glass"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(parts_.contains(name));
        const engine::Mesh& m = part(name);
        EXPECT_EQ(m.topology, engine::Topology::triangle_list);
        EXPECT_TRUE(m.keep_on_cpu);
        ASSERT_EQ(m.normals.size(), m.positions.size());
        const auto* list = std::get_if<engine::Indices32>(&m.indices);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->size() % 3, 0u);
        EXPECT_LT(*std::max_element(list->begin(), list->end()), m.positions.size());
        indices += list->size();
        for (const glm::vec3& p : m.positions) {
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
        for (const glm::vec3& n : m.normals) {
            EXPECT_NEAR(glm::length(n), 1.0f, 1e-4f);
        }
        ASSERT_NE(materials_.at(name), nullptr);
        EXPECT_TRUE(materials_.at(name)->double_sided);
    }
    EXPECT_GE(indices, client::bike_view::lod_minimum_indices);
    // Metres, origin on the ground under the bike, +Z forward: 3.2 m long, the nose ahead.
    EXPECT_NEAR(lo.y, 0.0f, 0.005f);
    EXPECT_NEAR(lo.z, -1.47f, 0.01f);
    EXPECT_NEAR(hi.z, 1.73f, 0.01f);
    EXPECT_NEAR(hi.x - lo.x, 0.83f, 0.015f);
    EXPECT_NEAR(lo.x, -hi.x, 1e-4f);
    EXPECT_LT(hi.y, 1.2f);
    EXPECT_GT(hi.y, 0.9f);
    // Authored materials: a dark body, metallic hubs, white glow, dark blue glass.
    EXPECT_LT(materials_.at("body")->base_color.r, 0.05f);
    EXPECT_EQ(materials_.at("hub")->metallic, 1.0f);
    EXPECT_EQ(materials_.at("glow")->emissive, glm::vec4(1.0f));
    EXPECT_GT(materials_.at("glass")->base_color.b, materials_.at("glass")->base_color.r);
}

// Distance of a point from the wheel's axle (wheels stand at z = -1.04 and z = 1.30, 0.41 m up).
float from_axle(glm::vec3 p) {
    const float z = p.z < 0.13f ? p.z + 1.04f : p.z - 1.30f;
    return std::hypot(p.y - 0.41f, z);
}

TEST_F(Model, FeatureEdgesFindTheWheelsCreasesButNotTheirSmoothSeams) {
    const engine::Mesh& hub = part("hub");
    const auto triangles = client::edges::mesh_triangles(hub);
    ASSERT_TRUE(triangles);
    const auto edges = client::edges::feature_edges(triangles->positions, triangles->indices);
    std::size_t recess = 0, shoulder = 0;
    for (const auto& e : edges) {
        const bool on_side = std::fabs(std::fabs(e.first.x) - 0.15f) < 1e-3f &&
                             std::fabs(std::fabs(e.second.x) - 0.15f) < 1e-3f;
        // The side wall meets the hub recess at a right angle: a crease all round.
        if (on_side && std::fabs(from_axle(e.first) - 0.19f) < 1e-3f &&
            std::fabs(from_axle(e.second) - 0.19f) < 1e-3f) {
            ++recess;
        }
        // The rounded shoulder runs into the side wall tangentially: split vertices, no edge.
        if (std::fabs(from_axle(e.first) - 0.363f) < 1e-3f &&
            std::fabs(from_axle(e.second) - 0.363f) < 1e-3f) {
            ++shoulder;
        }
    }
    EXPECT_EQ(recess, 4u * 40u);  // two wheels, two sides, 40 segments round
    EXPECT_EQ(shoulder, 0u);
}

TEST_F(Model, FeatureEdgesOfTheCanopyAreItsRimOnly) {
    const auto triangles = client::edges::mesh_triangles(part("glass"));
    ASSERT_TRUE(triangles);
    const auto edges = client::edges::feature_edges(triangles->positions, triangles->indices);
    // The ellipsoid's meridian seam (first and last column at the same place) welds shut.
    float rim = 1e9f;
    for (const glm::vec3& p : triangles->positions) {
        rim = std::min(rim, p.y);
    }
    ASSERT_EQ(edges.size(), 32u);
    for (const auto& e : edges) {
        EXPECT_NEAR(e.first.y, rim, 1e-4f);
        EXPECT_NEAR(e.second.y, rim, 1e-4f);
    }
}

TEST_F(Model, FeatureEdgesOfTheBodyFollowItsPanelCreases) {
    const auto triangles = client::edges::mesh_triangles(part("body"));
    ASSERT_TRUE(triangles);
    const auto edges = client::edges::feature_edges(triangles->positions, triangles->indices);
    // Most creases run along the bike (the panels' long edges), and there are far fewer of them
    // than triangle edges.
    std::size_t lengthwise = 0;
    for (const auto& e : edges) {
        const glm::vec3 d = e.second - e.first;
        lengthwise += std::fabs(d.z) > 0.5f * glm::length(d) ? 1 : 0;
    }
    // The underside edge, the waist and the shoulder on both sides, at most of the 48 stations.
    EXPECT_GT(lengthwise, 6u * 40u);
    EXPECT_LT(edges.size(), triangles->indices.size() / 6);
    const auto [long_edges, short_edges] = client::edges::split_by_mean(edges);
    EXPECT_FALSE(long_edges.empty());
    EXPECT_FALSE(short_edges.empty());
}

TEST_F(Model, FarMeshKeepsTheShapeWithinItsBudget) {
    client::bike_view::Gathered all;
    for (const char* name : {"body", "hub", "glow", "glass"}) {
        const engine::Mesh& m = part(name);
        const auto base = static_cast<std::uint32_t>(all.positions.size());
        all.positions.insert(all.positions.end(), m.positions.begin(), m.positions.end());
        for (const std::uint32_t i : std::get<engine::Indices32>(m.indices)) {
            all.indices.push_back(base + i);
        }
    }
    ASSERT_TRUE(client::bike_view::acceptable(all));
    const auto far = client::bike_view::cluster_mesh(all.positions, all.indices);
    const std::size_t full_triangles = all.indices.size() / 3;
    const std::size_t far_triangles = far.indices.size() / 3;
    // A fraction of the full model (about a fifth of this light one), yet enough triangles to
    // keep its outline.
    EXPECT_LT(far_triangles, full_triangles / 4);
    EXPECT_GT(far_triangles, 500u);
    glm::vec3 lo(1e9f), hi(-1e9f), far_lo(1e9f), far_hi(-1e9f);
    for (const glm::vec3& p : all.positions) {
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    for (const glm::vec3& p : far.positions) {
        far_lo = glm::min(far_lo, p);
        far_hi = glm::max(far_hi, p);
    }
    // Cluster centres lie inside the model and within one cell of its bounds.
    for (int k = 0; k < 3; ++k) {
        EXPECT_GE(far_lo[k], lo[k]) << k;
        EXPECT_LE(far_hi[k], hi[k]) << k;
        EXPECT_LT(far_lo[k] - lo[k], client::bike_view::lod_cell) << k;
        EXPECT_LT(hi[k] - far_hi[k], client::bike_view::lod_cell) << k;
    }
}

}  // namespace
