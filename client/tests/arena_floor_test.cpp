#include "client/arena_floor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "client/camera.hpp"
#include "engine/hierarchy.hpp"
#include "engine/render.hpp"

namespace {

namespace arena = client::arena;

// A placed piece as it stands in the world: the corners of its mesh moved by its transform.
struct Placed {
    glm::vec3 lo{0.0f};
    glm::vec3 hi{0.0f};
    std::size_t vertices = 0;
    bool shell = false;
    std::optional<std::uint32_t> gen;
};

std::vector<Placed> placed_pieces(engine::World& world) {
    std::vector<Placed> out;
    const auto& meshes = world.resource<engine::Assets<engine::Mesh>>();
    for (auto [e, prop, mesh] : world.query<const arena::ArenaProp, const engine::MeshRef>()) {
        const engine::Mesh* m = meshes.get(mesh.handle);
        if (!m || m->positions.empty())
            continue;
        const auto* t = world.get<engine::Transform>(e);
        const glm::mat4 placed = t ? t->matrix() : glm::mat4(1.0f);
        Placed piece;
        piece.lo = glm::vec3(std::numeric_limits<float>::max());
        piece.hi = glm::vec3(std::numeric_limits<float>::lowest());
        for (const glm::vec3& p : m->positions) {
            const glm::vec3 w(placed * glm::vec4(p, 1.0f));
            piece.lo = glm::min(piece.lo, w);
            piece.hi = glm::max(piece.hi, w);
        }
        piece.vertices = m->positions.size();
        piece.shell = world.has<arena::ArenaShell>(e);
        if (const auto* g = world.get<arena::ArenaFloorGen>(e))
            piece.gen = g->gen;
        out.push_back(piece);
    }
    return out;
}

// How many pieces span exactly [lo, hi] (to a millimetre).
std::size_t spanning(const std::vector<Placed>& pieces, glm::vec3 lo, glm::vec3 hi) {
    return static_cast<std::size_t>(
        std::count_if(pieces.begin(), pieces.end(), [&](const Placed& p) {
            return glm::all(glm::lessThan(glm::abs(p.lo - lo), glm::vec3(1e-3f))) &&
                   glm::all(glm::lessThan(glm::abs(p.hi - hi), glm::vec3(1e-3f)));
        }));
}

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

TEST_F(Stores, WallFacesLieOnTheBoundaryAndCapsOverhangThem) {
    arena::ArenaJob job;
    sim::Arena a;
    a.extent = 180.0f;
    a.wall_height = 8.0f;
    arena::build_shell(world, job, a);
    const std::vector<Placed> pieces = placed_pieces(world);
    const float e = 180.0f;
    const float len = e + 0.275f;  // half the panel's length: it runs past both corners
    // Each panel's inner face on the boundary, 0.55 m thick outwards; each cap 0.06 m past
    // both faces, 0.1 m high and centred on the panel's top edge.
    struct Side {
        glm::vec3 inner_lo;
        glm::vec3 inner_hi;
        glm::vec3 outward;
    };
    const std::array<Side, 4> sides = {
        Side{{-len, 0, e}, {len, 8, e}, {0, 0, 1}}, Side{{-len, 0, -e}, {len, 8, -e}, {0, 0, -1}},
        Side{{e, 0, -len}, {e, 8, len}, {1, 0, 0}}, Side{{-e, 0, -len}, {-e, 8, len}, {-1, 0, 0}}};
    for (const Side& s : sides) {
        const glm::vec3 out = s.outward * 0.55f;
        EXPECT_EQ(spanning(pieces, glm::min(s.inner_lo, s.inner_lo + out),
                           glm::max(s.inner_hi, s.inner_hi + out)),
                  1u)
            << s.outward.x << "," << s.outward.z;
        const glm::vec3 lip = s.outward * 0.06f;
        const glm::vec3 cap_lo{s.inner_lo.x, 7.95f, s.inner_lo.z};
        const glm::vec3 cap_hi{s.inner_hi.x, 8.05f, s.inner_hi.z};
        EXPECT_EQ(spanning(pieces, glm::min(cap_lo - lip, cap_lo + out + lip),
                           glm::max(cap_hi - lip, cap_hi + out + lip)),
                  1u)
            << s.outward.x << "," << s.outward.z;
    }
    // Below the caps nothing of the shell reaches inside the boundary: the posts stand on the
    // panels' centre line, the stands behind them.
    for (const Placed& p : pieces)
        if (p.lo.y < 7.9f && p.hi.x > -e + 1e-3f && p.lo.x < e - 1e-3f && p.hi.z > -e + 1e-3f &&
            p.lo.z < e - 1e-3f)
            ADD_FAILURE() << "inside at " << p.lo.x << "," << p.lo.z;
}

TEST_F(Stores, StandStepsClimbAwayFromTheWalls) {
    arena::ArenaJob job;
    sim::Arena a;
    a.extent = 100.0f;
    arena::build_shell(world, job, a);
    const std::vector<Placed> pieces = placed_pieces(world);
    const float e = 100.0f;
    const float run = e + 18.0f;  // half the steps' length
    for (int i = 0; i < 5; ++i) {
        const float y = -0.3f + 1.7f * static_cast<float>(i);
        const float near = e + 3.9f + 3.6f * static_cast<float>(i);
        const float far = near + 3.2f;
        // One step on each side, 1.2 m high.
        EXPECT_EQ(spanning(pieces, {-run, y, near}, {run, y + 1.2f, far}), 1u) << i;
        EXPECT_EQ(spanning(pieces, {-run, y, -far}, {run, y + 1.2f, -near}), 1u) << i;
        EXPECT_EQ(spanning(pieces, {near, y, -run}, {far, y + 1.2f, run}), 1u) << i;
        EXPECT_EQ(spanning(pieces, {-far, y, -run}, {-near, y + 1.2f, run}), 1u) << i;
        // Its glow strip on top, shifted by -1.344 on every side: near the inner edge of the
        // +z and +x steps, near the outer edge of the -z and -x ones.
        const float top = y + 1.2f;
        const float mid = (near + far) / 2;
        for (const float at : {mid - 1.344f, -mid - 1.344f}) {
            EXPECT_EQ(spanning(pieces, {-run, top, at - 0.09f}, {run, top + 0.12f, at + 0.09f}), 1u)
                << i << " z " << at;
            EXPECT_EQ(spanning(pieces, {at - 0.09f, top, -run}, {at + 0.09f, top + 0.12f, run}), 1u)
                << i << " x " << at;
        }
    }
    // The tower at the (+x, +z) corner with its strip on the inner face.
    EXPECT_EQ(spanning(pieces, {e + 13.5f, 0, e + 13.5f}, {e + 22.5f, 46, e + 22.5f}), 1u);
    EXPECT_EQ(spanning(pieces, {e + 13.26f, 1.38f, e + 17.45f}, {e + 13.54f, 37.26f, e + 18.55f}),
              1u);
}

TEST_F(Stores, FlatCourseIsAPlaneAndThreeRampSegmentsWithRailsAndALip) {
    arena::ensure_images(glass(), images());
    sim::Arena a;  // the usual course: half width 14, z 18 / 40 / 54 / 60, heights 3.4 and 4.6
    arena::build_flat_course(world, a, 7);
    const std::vector<Placed> pieces = placed_pieces(world);
    for (const Placed& p : pieces) {
        EXPECT_EQ(p.gen, 7u);
        EXPECT_FALSE(p.shell);
    }
    // The glass plane across the arena, just below the bikes' ground.
    EXPECT_EQ(spanning(pieces, {-100, -0.02f, -100}, {100, -0.02f, 100}), 1u);
    // The bodies: the rise has no start face (it starts at the ground), the flat top and the
    // kicker have both ends; four vertices a face.
    struct Body {
        float z_a, z_b, top;
        std::size_t faces;
    };
    for (const Body& b : {Body{18, 40, 3.4f, 4}, Body{40, 54, 3.4f, 5}, Body{54, 60, 4.6f, 5}}) {
        const auto it = std::find_if(pieces.begin(), pieces.end(), [&](const Placed& p) {
            return std::fabs(p.lo.z - b.z_a) < 1e-3f && std::fabs(p.hi.z - b.z_b) < 1e-3f &&
                   std::fabs(p.hi.x - 14.0f) < 1e-3f && p.lo.y == 0.0f;
        });
        ASSERT_NE(it, pieces.end()) << b.z_a;
        EXPECT_EQ(it->vertices, 4 * b.faces) << b.z_a;
        EXPECT_FLOAT_EQ(it->hi.y, b.top) << b.z_a;
    }
    // Two rails a segment, 0.11 m wide on each side's edge, 0.02 to 0.09 m over the top.
    for (const float x : {-14.0f, 14.0f}) {
        EXPECT_EQ(spanning(pieces, {x - 0.055f, 0.02f, 18}, {x + 0.055f, 3.49f, 40}), 1u) << x;
        EXPECT_EQ(spanning(pieces, {x - 0.055f, 3.42f, 54}, {x + 0.055f, 4.69f, 60}), 1u) << x;
    }
    // The lip bar along the kicker's top edge, 28.3 m long.
    EXPECT_EQ(spanning(pieces, {-14.15f, 4.56f, 59.92f}, {14.15f, 4.64f, 60.08f}), 1u);
    EXPECT_EQ(pieces.size(), 1u + 3u * 3u + 1u);
}

}  // namespace
