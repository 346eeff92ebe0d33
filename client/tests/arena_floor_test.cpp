#include "client/arena_floor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "client/camera.hpp"
#include "engine/hierarchy.hpp"
#include "engine/render.hpp"

namespace {

namespace arena = client::arena;

struct Stores : ::testing::Test {
    engine::World world;
    void SetUp() override {
        world.insert_resource(engine::Assets<engine::Mesh>{});
        world.insert_resource(engine::Assets<engine::Image>{});
        world.insert_resource(engine::Assets<engine::StandardMaterial>{});
        world.insert_resource(engine::Assets<engine::ExtendedMaterial>{});
        world.insert_resource(arena::FloorGlass{});
    }
    arena::FloorGlass& glass() { return world.resource_mut<arena::FloorGlass>(); }
    engine::Assets<engine::Image>& images() {
        return world.resource_mut<engine::Assets<engine::Image>>();
    }
};

TEST_F(Stores, FloorMaterialsAreMadeOnceAndRegisteredForOpacity) {
    auto& standard = world.resource_mut<engine::Assets<engine::StandardMaterial>>();
    auto& road = world.resource_mut<engine::Assets<engine::ExtendedMaterial>>();
    EXPECT_FALSE(arena::ensure_floor_mats(glass(), std::nullopt, standard, road));  // no images

    arena::ensure_images(glass(), images());
    ASSERT_TRUE(glass().fill && glass().lines);
    const auto fill = *glass().fill;
    arena::ensure_images(glass(), images());
    EXPECT_EQ(*glass().fill, fill);  // kept
    EXPECT_EQ(images().get(fill)->mips.size(), 9u);

    const std::optional<arena::FloorMats> mats =
        arena::ensure_floor_mats(glass(), std::nullopt, standard, road);
    ASSERT_TRUE(mats);
    ASSERT_EQ(glass().road_mats.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ(std::get<engine::Handle<engine::ExtendedMaterial>>(mats->road[k]),
                  glass().road_mats[k]);
    EXPECT_EQ(mats->plain[1], *glass().underside);
    const arena::RoadParams tunnel = arena::road_params_of(road.get(glass().road_mats[0])->uniform);
    EXPECT_FLOAT_EQ(tunnel.fill_alpha, 242.0f / 255.0f);
    EXPECT_FLOAT_EQ(tunnel.repeat_m, 16.0f);
    EXPECT_EQ(tunnel.pad0, 0.0f);
    EXPECT_EQ(tunnel.glow, (std::array<float, 4>{0.1f, 0.42f, 1.15f, 1.0f}));
    EXPECT_EQ(road.get(glass().road_mats[0])->uniform.size(), 32u);
    EXPECT_EQ(road.get(glass().road_mats[1])->fragment_path, arena::road_shader_path);
    const engine::StandardMaterial* deck = standard.get(mats->plain[0]);
    EXPECT_EQ(deck->base_color_texture, glass().fill);
    EXPECT_EQ(deck->emissive_texture, glass().lines);
    EXPECT_EQ(deck->alpha_mode, engine::AlphaMode::blend);
    EXPECT_EQ(deck->cull, engine::FaceCull::none);
    EXPECT_EQ(standard.get(mats->plain[3])->cull, engine::FaceCull::back);
    EXPECT_TRUE(standard.get(mats->plain[3])->unlit);
}

TEST_F(Stores, EdgeFadeIsUniformPerLevel) {
    const engine::Image fade = arena::edge_fade_image();
    ASSERT_EQ(fade.mips.size(), 9u);
    for (const auto& level : fade.mips)
        for (std::size_t i = 0; i < level.size(); i += 4)
            ASSERT_EQ(level[i], level[0]);
    EXPECT_EQ(fade.mips[0][0], 255);
    EXPECT_EQ(fade.mips[1][0], 179);
    EXPECT_EQ(fade.mips[8][0], 23);
}

TEST_F(Stores, OpacityFollowsTheCoverAndOnlyWhenItChanges) {
    auto& standard = world.resource_mut<engine::Assets<engine::StandardMaterial>>();
    auto& road = world.resource_mut<engine::Assets<engine::ExtendedMaterial>>();
    arena::FloorOpacityState state;
    arena::apply_floor_opacity(world, state);  // no images yet: nothing remembered
    EXPECT_FALSE(state.applied);

    arena::ensure_images(glass(), images());
    ASSERT_TRUE(arena::ensure_floor_mats(glass(), std::nullopt, standard, road));
    world.insert_resource(client::camera::TunnelCover{1.0f});
    arena::apply_floor_opacity(world, state);
    ASSERT_TRUE(state.applied);
    EXPECT_EQ(state.applied->first, 10);
    const engine::Image* fill = images().get(*glass().fill);
    EXPECT_EQ(fill->mips[0][(128 * 256 + 128) * 4 + 3], 26);  // between the lines
    EXPECT_EQ(fill->mips[0][(128 * 256 + 24) * 4 + 3], 255);  // on a line
    EXPECT_EQ(fill->mips.size(), 9u);
    EXPECT_FLOAT_EQ(standard.get(*glass().underside)->base_color.a, 26.0f / 255.0f);
    for (const auto h : glass().road_mats)
        EXPECT_FLOAT_EQ(arena::road_params_of(road.get(h)->uniform).fill_alpha, 26.0f / 255.0f);

    // The same percentage again changes nothing.
    static_cast<void>(images().take_events());
    world.resource_mut<client::camera::TunnelCover>().value = 0.9999f;
    arena::apply_floor_opacity(world, state);
    EXPECT_TRUE(images().take_events().empty());

    // Losing the lines image forgets the pair; its return applies again.
    const auto lines = *glass().lines;
    glass().lines.reset();
    arena::apply_floor_opacity(world, state);
    EXPECT_FALSE(state.applied);
    glass().lines = lines;
    world.resource_mut<client::camera::TunnelCover>().value = 0.0f;
    arena::apply_floor_opacity(world, state);
    EXPECT_EQ(state.applied->first, 95);
    EXPECT_EQ(images().get(*glass().fill)->mips[0][(128 * 256 + 128) * 4 + 3], 242);
}

TEST(ArenaShellMeshes, BoxesFacesAndRails) {
    const engine::Mesh box = arena::fade_box({2, 4, 6});
    ASSERT_EQ(box.positions.size(), 24u);
    EXPECT_EQ(box.positions[0], glm::vec3(-1, -2, 3));
    EXPECT_EQ(box.uvs[2], glm::vec2(1.0f / 8, 2.0f / 8));   // +z face: (x, y) / 8
    EXPECT_EQ(box.uvs[8], glm::vec2(3.0f / 8, -2.0f / 8));  // +x face: (z, y) / 8
    // Every face winds counter-clockwise seen from outside.
    const auto& idx = std::get<engine::Indices32>(box.indices);
    for (std::size_t t = 0; t < idx.size(); t += 3) {
        const glm::vec3 n = glm::cross(box.positions[idx[t + 1]] - box.positions[idx[t]],
                                       box.positions[idx[t + 2]] - box.positions[idx[t]]);
        EXPECT_GT(glm::dot(n, box.normals[idx[t]]), 0.0f) << t;
    }

    engine::Mesh m;
    std::vector<std::uint32_t> face_idx;
    arena::push_face(m, face_idx, {glm::vec3{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 1}});
    EXPECT_EQ(m.normals[0], glm::vec3(0.0f));  // collinear first corners
    const engine::Mesh r = arena::rail(14, 18, 0, 40, 3.4f);
    ASSERT_EQ(r.positions.size(), 8u);
    EXPECT_LT(r.normals[0].y, 0.0f);  // the under side faces down
    EXPECT_GT(r.normals[4].y, 0.0f);
    EXPECT_FLOAT_EQ(r.positions[6].y, 3.49f);
}

TEST_F(Stores, ShellStandsOnTheBoundaryAndKeepsItsPostCount) {
    arena::ArenaJob job;
    sim::Arena a;
    a.extent = 180.0f;
    arena::build_shell(world, job, a);
    std::size_t posts = 0;
    std::size_t lights = 0;
    for (auto [e, shell] : world.query<const arena::ArenaShell>()) {
        if (world.has<engine::PointLight>(e))
            ++lights;
        const auto* t = world.get<engine::Transform>(e);
        const auto* mesh = world.get<engine::MeshRef>(e);
        if (!t || !mesh)
            continue;
        const auto* m = world.resource<engine::Assets<engine::Mesh>>().get(mesh->handle);
        const glm::vec3 size = m->positions[2] - m->positions[0];  // the +z face, corner to corner
        if (std::fabs(size.x - 0.16f) < 1e-4f && std::fabs(size.y - 10.4f) < 1e-4f)
            ++posts;
    }
    EXPECT_EQ(posts, 92u);
    EXPECT_EQ(lights, 4u);
    ASSERT_TRUE(job.edge_fade);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &a.extent, 4);
    EXPECT_EQ(job.shell_extent, bits);

    // A rebuild for a new extent replaces every piece.
    const std::size_t pieces = world.query<const arena::ArenaShell>().count();
    a.extent = 100.0f;
    arena::build_shell(world, job, a);
    EXPECT_LT(world.query<const arena::ArenaShell>().count(), pieces);
}

}  // namespace
