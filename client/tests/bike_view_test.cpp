// Bike slots, poses and rider materials, on hand-built scenes in a world without a window.

#include "client/bike_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "client/color.hpp"
#include "client/net.hpp"
#include "client/sim_driver.hpp"
#include "engine/hierarchy.hpp"
#include "engine/material.hpp"
#include "sim/bike.hpp"

namespace {

namespace bv = client::bike_view;
using client::color::Rgb;
using engine::StandardMaterial;

glm::vec3 turn(glm::quat q, glm::vec3 v) {
    return q * v;
}

void expect_near(glm::vec3 a, glm::vec3 b, float tolerance = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(VisualRotation, FollowsHeadingPitchAndRoll) {
    const glm::quat identity = bv::visual_rotation(0, 0, 0);
    EXPECT_NEAR(identity.w, 1.0f, 1e-6f);
    expect_near(turn(identity, {1, 2, 3}), {1, 2, 3});
    const float h = 0.7f;
    // Forward is the simulation's heading direction (sin h, 0, cos h).
    expect_near(turn(bv::visual_rotation(h, 0, 0), {0, 0, 1}), {std::sin(h), 0, std::cos(h)});
    expect_near(turn(bv::visual_rotation(std::numbers::pi_v<float> / 2, 0, 0), {0, 0, 1}),
                {1, 0, 0});
    // A positive pitch raises the nose.
    const glm::vec3 nose = turn(bv::visual_rotation(h, 0.3f, 0), {0, 0, 1});
    EXPECT_NEAR(nose.y, std::sin(0.3f), 1e-5f);
    // A positive roll tips the top toward (cos h, 0, -sin h).
    const glm::vec3 top = turn(bv::visual_rotation(h, 0, 0.4f), {0, 1, 0});
    expect_near(top, glm::vec3(std::cos(h), 0, -std::sin(h)) * std::sin(0.4f) +
                         glm::vec3(0, std::cos(0.4f), 0));
    // Always a rotation: unit length, axes kept at right angles.
    const glm::quat q = bv::visual_rotation(2.5f, -0.4f, 0.9f);
    EXPECT_NEAR(glm::length(q), 1.0f, 1e-5f);
    EXPECT_NEAR(glm::dot(turn(q, {1, 0, 0}), turn(q, {0, 0, 1})), 0.0f, 1e-5f);
}

// Twelve slots spawned into a world that has the stores but no loaded model.
class Slots : public testing::Test {
  protected:
    void SetUp() override {
        world.insert_resource(engine::Assets<engine::Mesh>{});
        world.insert_resource(engine::Assets<StandardMaterial>{});
        world.insert_resource(engine::Assets<engine::Scene>{});
        bv::spawn_bikes(world);
        for (auto [e, root] : world.query<const bv::BikeRoot>()) {
            roots[root.slot] = e;
        }
    }
    engine::Visibility visibility(std::uint32_t slot) {
        return *world.get<engine::Visibility>(roots[slot]);
    }

    engine::World world;
    std::array<engine::Entity, bv::slot_count> roots{};
};

TEST_F(Slots, SpawnTwelveHiddenPairsWithTheirOwnFarMaterials) {
    EXPECT_EQ(world.query<const bv::BikeRoot>().count(), 12u);
    std::vector<engine::Handle<StandardMaterial>> far_materials;
    engine::Handle<engine::Mesh> placeholder;
    for (auto [e, lod, mesh, material, visibility] :
         world.query<const bv::BikeLod, const engine::MeshRef, const engine::MaterialRef,
                     const engine::Visibility>()) {
        EXPECT_EQ(visibility, engine::Visibility::hidden);
        EXPECT_FALSE(world.has<engine::Parent>(e));  // a top-level entity, not under its root
        far_materials.push_back(material.handle);
        placeholder = mesh.handle;
        const StandardMaterial& m =
            *world.resource<engine::Assets<StandardMaterial>>().get(material.handle);
        EXPECT_EQ(m.base_color, glm::vec4(1.8f, 1.8f, 1.8f, 1.0f));
        EXPECT_TRUE(m.unlit);
        EXPECT_EQ(m.cull, engine::FaceCull::none);
    }
    ASSERT_EQ(far_materials.size(), 12u);
    std::sort(far_materials.begin(), far_materials.end());
    EXPECT_EQ(std::unique(far_materials.begin(), far_materials.end()), far_materials.end());
    const engine::Mesh& triangle = *world.resource<engine::Assets<engine::Mesh>>().get(placeholder);
    EXPECT_EQ(triangle.positions.size(), 3u);
    EXPECT_EQ(triangle.positions[1], glm::vec3(0, 0.05f, 0));
    for (std::uint32_t s = 0; s < 12; ++s) {
        EXPECT_EQ(visibility(s), engine::Visibility::hidden);
        EXPECT_FALSE(world.get<bv::BikeFar>(roots[s])->far);
        EXPECT_TRUE(world.has<engine::SceneRoot>(roots[s]));
    }
}

TEST_F(Slots, FollowTheBikeWhoseIdIsTheSlot) {
    // Ids not in list order; bike 5 is dead.
    const std::vector<bv::BikePose> bikes = {{2, true, {1, 0, 2}, 0.5f, 0, 0, 0},
                                             {0, true, {3, 1, 4}, 0, 0, 0, 0},
                                             {5, false, {9, 9, 9}, 0, 0, 0, 0},
                                             {1, true, {5, 0, 6}, 0, 0, 0.1f, 0.2f}};
    bv::place_bikes(world, bikes);
    for (std::uint32_t s = 0; s < 12; ++s) {
        const bool shown = s <= 2;
        EXPECT_EQ(visibility(s), shown ? engine::Visibility::visible : engine::Visibility::hidden)
            << s;
    }
    EXPECT_EQ(world.get<engine::Transform>(roots[2])->translation, glm::vec3(1, 0, 2));
    EXPECT_EQ(world.get<engine::Transform>(roots[0])->translation, glm::vec3(3, 1, 4));
    // Roll and lean add up: roll 0.1 and lean 0.2 tilt the model as roll 0.3 does.
    const glm::quat q = world.get<engine::Transform>(roots[1])->rotation;
    const glm::quat expected = bv::visual_rotation(0, 0, 0.3f);
    EXPECT_NEAR(std::fabs(glm::dot(q, expected)), 1.0f, 1e-6f);
    // The slot hides the moment its bike dies.
    bv::place_bikes(world, std::vector<bv::BikePose>{{2, false, {1, 0, 2}, 0.5f, 0, 0, 0}});
    EXPECT_EQ(visibility(2), engine::Visibility::hidden);
    EXPECT_EQ(visibility(0), engine::Visibility::hidden);
}

TEST(RenderPoses, TakeTheSimulatedBikesInListOrderAtTheirBlendedPoses) {
    client::sim_driver::ClientSim cs;
    cs.sim.bikes.clear();
    for (const std::uint32_t id : {2u, 0u, 1u}) {
        cs.sim.bikes.push_back(sim::Bike::at(id, {static_cast<float>(id), 0, 0}, 0.0f));
    }
    cs.sim.bikes[1].books.alive = false;
    cs.poses = client::sim_driver::poses_of(cs.sim);
    cs.prev_poses = cs.poses;
    for (auto& p : cs.prev_poses) {
        p.pos.z -= 1.0f;
        p.lean = 0.2f;
    }
    cs.alpha = 0.25f;
    const std::vector<bv::BikePose> poses = bv::render_poses(cs);
    ASSERT_EQ(poses.size(), 3u);
    EXPECT_EQ(poses[0].id, 2u);
    EXPECT_TRUE(poses[0].alive);
    EXPECT_EQ(poses[1].id, 0u);
    EXPECT_FALSE(poses[1].alive);
    EXPECT_FLOAT_EQ(poses[2].position.x, 1.0f);
    EXPECT_FLOAT_EQ(poses[2].position.z, cs.poses[2].pos.z - 0.75f);
    EXPECT_FLOAT_EQ(poses[2].lean, 0.15f);
}

// A bike root with a hand-built model under it: parts named as the loader names them.
engine::Entity add_model(engine::World& world, engine::Entity root,
                         const std::array<engine::Handle<StandardMaterial>, 4>& shared) {
    const char* names[] = {"body", "hub", "glow.0", "glass"};
    const engine::Entity node = world.spawn_with(engine::Name{"bike"});
    engine::hierarchy::set_parent(world, node, root);
    for (int i = 0; i < 4; ++i) {
        const engine::Entity part =
            world.spawn_with(engine::Name{names[i]}, engine::MaterialRef{shared[i]});
        engine::hierarchy::set_parent(world, part, node);
    }
    return node;
}

engine::Entity child_named(const engine::World& world, engine::Entity root, std::string_view n) {
    for (const engine::Entity d : engine::hierarchy::descendants(world, root)) {
        if (engine::hierarchy::name_of(world, d) == n) {
            return d;
        }
    }
    return engine::no_entity;
}

class Materials : public Slots {
  protected:
    void SetUp() override {
        Slots::SetUp();
        auto& store = world.resource_mut<engine::Assets<StandardMaterial>>();
        for (auto& h : shared) {
            h = store.add(StandardMaterial{});
        }
        world.insert_resource(client::color::PlayerColor::cyan());
        world.insert_resource(client::NetPlay{});
    }
    void instance() { world.run_system(instance_state, bv::instance_glow_materials); }
    void tint(std::vector<std::uint32_t> ids = {}) {
        world.run_system(tint_state, [&](engine::World& w) { bv::tint_bikes(w, ids); });
    }
    const StandardMaterial& material_of(std::uint32_t slot, std::string_view part) {
        const engine::Entity e = child_named(world, roots[slot], part);
        return *world.resource<engine::Assets<StandardMaterial>>().get(
            world.get<engine::MaterialRef>(e)->handle);
    }
    const StandardMaterial& far_of(std::uint32_t slot) {
        for (auto [e, lod, ref] : world.query<const bv::BikeLod, const engine::MaterialRef>()) {
            if (lod.slot == slot) {
                return *world.resource<engine::Assets<StandardMaterial>>().get(ref.handle);
            }
        }
        throw std::logic_error("no far entity");
    }

    std::array<engine::Handle<StandardMaterial>, 4> shared{};
    engine::SystemState instance_state, tint_state;
};

TEST_F(Materials, GlowAndGlassGetCopiesPerBikeAndTheBodyStaysShared) {
    add_model(world, roots[0], shared);
    add_model(world, roots[1], shared);
    // Slot 2's scene has not spawned: it is looked at again next frame.
    instance();
    EXPECT_TRUE(world.has<bv::GlowInstanced>(roots[0]));
    EXPECT_TRUE(world.has<bv::GlowInstanced>(roots[1]));
    EXPECT_FALSE(world.has<bv::GlowInstanced>(roots[2]));
    auto handle = [&](std::uint32_t s, std::string_view n) {
        return world.get<engine::MaterialRef>(child_named(world, roots[s], n))->handle;
    };
    EXPECT_NE(handle(0, "glow.0"), shared[2]);
    EXPECT_NE(handle(0, "glow.0"), handle(1, "glow.0"));
    EXPECT_NE(handle(0, "glass"), handle(1, "glass"));
    EXPECT_EQ(handle(0, "body"), shared[0]);
    EXPECT_EQ(handle(1, "hub"), shared[1]);
    // Instanced roots are not instanced again.
    const engine::Handle<StandardMaterial> first = handle(0, "glow.0");
    add_model(world, roots[2], shared);
    instance();
    EXPECT_EQ(handle(0, "glow.0"), first);
    EXPECT_TRUE(world.has<bv::GlowInstanced>(roots[2]));
}

TEST_F(Materials, ARootWithoutGlowOrGlassIsNeverMarked) {
    const engine::Entity part = world.spawn_with(engine::Name{"hub"});
    engine::hierarchy::set_parent(world, part, roots[4]);
    instance();
    instance();
    EXPECT_FALSE(world.has<bv::GlowInstanced>(roots[4]));
}

TEST(TintPart, WritesEachPartsRule) {
    const Rgb c{0.15f, 0.85f, 1.0f};
    StandardMaterial glow, glass, body, hub;
    glass.cull = engine::FaceCull::back;
    bv::tint_part(glow, "glow", c);
    EXPECT_EQ(glow.base_color, glm::vec4(0.6f, 3.4f, 4.0f, 1.0f));
    EXPECT_EQ(glow.emissive, glm::vec4(0.6f, 3.4f, 4.0f, 1.0f));
    EXPECT_TRUE(glow.unlit);
    bv::tint_part(glass, "glass", c);
    EXPECT_EQ(glass.alpha_mode, engine::AlphaMode::opaque);
    EXPECT_TRUE(glass.double_sided);
    EXPECT_EQ(glass.cull, engine::FaceCull::none);
    EXPECT_EQ(glass.perceptual_roughness, 0.05f);
    EXPECT_EQ(glass.metallic, 0.0f);
    bv::tint_part(body, "body", c);
    EXPECT_EQ(body.base_color, engine::material::srgb(0.012f, 0.014f, 0.018f, 1.0f));
    EXPECT_EQ(body.metallic, 1.0f);
    EXPECT_EQ(body.perceptual_roughness, 0.16f);
    EXPECT_EQ(body.clearcoat, 1.0f);
    EXPECT_EQ(body.clearcoat_perceptual_roughness, 0.06f);
    bv::tint_part(hub, "hub", c);
    EXPECT_EQ(hub.base_color, StandardMaterial{}.base_color);
    EXPECT_EQ(hub.metallic, StandardMaterial{}.metallic);
}

// The glass colour's spaces, decided here: the rider colour is linear; its hue is read from its
// sRGB encoding (the hue the palette shows); HSV (hue, 1, 0.3) is an sRGB-encoded colour, made
// linear for the material.
TEST(GlassColour, TakesTheHueOfTheEncodedColourAtValueThreeTenths) {
    const float dark = engine::material::srgb_to_linear(0.3f);  // 0.0732
    // Primaries keep their hue in either space.
    const auto red = bv::glass_colour({1.0f, 0.0f, 0.0f});
    EXPECT_NEAR(red.r, dark, 1e-5f);
    EXPECT_EQ(red.g, 0.0f);
    EXPECT_EQ(red.b, 0.0f);
    EXPECT_EQ(red.a, 1.0f);
    // Cyan (0.15, 0.85, 1.0): linear hue 190.6 degrees, encoded hue 187.2 degrees. Blue is the
    // largest channel (value), red the smallest (0 at full saturation), green sets the hue.
    const auto cyan = bv::glass_colour({0.15f, 0.85f, 1.0f});
    EXPECT_NEAR(cyan.b, dark, 1e-5f);
    EXPECT_EQ(cyan.r, 0.0f);
    const float green_encoded = 0.3f * (1.0f - (187.19f - 180.0f) / 60.0f);
    EXPECT_NEAR(cyan.g, engine::material::srgb_to_linear(green_encoded), 2e-4f);  // not 0.0497
    // A grey has no hue: hue 0, a dark red.
    EXPECT_NEAR(bv::glass_colour({0.5f, 0.5f, 0.5f}).r, dark, 1e-5f);
    EXPECT_EQ(bv::hue_of({NAN, 0.5f, 0.2f}), 0.0f);
}

TEST(SameColours, ComparesComponentsAndNeverMatchesNaN) {
    const std::vector<Rgb> a = {{1, 0, 0}, {0, 1, 0}};
    EXPECT_TRUE(bv::same_colours(a, a));
    EXPECT_FALSE(bv::same_colours(a, std::vector<Rgb>{{1, 0, 0}}));
    EXPECT_FALSE(bv::same_colours(a, std::vector<Rgb>{{1, 0, 0}, {0, 1, 0.001f}}));
    const std::vector<Rgb> nan = {{NAN, 0, 0}};
    EXPECT_FALSE(bv::same_colours(nan, nan));
    EXPECT_TRUE(bv::same_colours(std::vector<Rgb>{}, std::vector<Rgb>{}));
}

// Twelve instanced riders coloured by the colour rule, by table: free-for-all with and without
// seat colours, two and four teams.
TEST_F(Materials, TwelveRidersTakeTheirColoursBySlot) {
    for (std::uint32_t s = 0; s < 12; ++s) {
        add_model(world, roots[s], shared);
    }
    instance();
    struct Case {
        const char* what;
        std::uint8_t teams;
        std::vector<std::uint8_t> seats;
        std::array<std::uint8_t, 12> palette;  // expected palette index per slot
    };
    const Case cases[] = {
        // No session: rider 0 the player's cyan, then the palette without cyan.
        {"free-for-all", 0, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"seat colours", 0, {7, 3, 3, 15, 0x21}, {7, 3, 3, 15, 1, 5, 6, 7, 8, 9, 10, 11}},
        // Teams 0, 1 wear cyan and orange; slot i is on team i mod 2.
        {"two teams", 2, {}, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
        // Four teams: cyan, orange, green, magenta.
        {"four teams", 4, {}, {0, 1, 5, 4, 0, 1, 5, 4, 0, 1, 5, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& net = world.resource_mut<client::NetPlay>();
        net.teams = c.teams;
        net.seat_colors = c.seats;
        tint({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
        for (std::uint32_t s = 0; s < 12; ++s) {
            const Rgb expected = client::color::palette[c.palette[s]].rgb;
            const glm::vec4 glow(4 * expected[0], 4 * expected[1], 4 * expected[2], 1.0f);
            EXPECT_EQ(material_of(s, "glow.0").emissive, glow) << "slot " << s;
            EXPECT_EQ(material_of(s, "glass").base_color, bv::glass_colour(expected))
                << "slot " << s;
            EXPECT_EQ(far_of(s).base_color,
                      glm::vec4(1.8f * expected[0], 1.8f * expected[1], 1.8f * expected[2], 1.0f))
                << "slot " << s;
        }
    }
}

TEST_F(Materials, RecoloursOnlyWhenSomethingChanged) {
    add_model(world, roots[0], shared);
    add_model(world, roots[1], shared);
    instance();
    const std::vector<std::uint32_t> ids = {0, 1};
    tint(ids);
    EXPECT_EQ(material_of(0, "glow.0").emissive.g, 4 * 0.85f);
    auto& store = world.resource_mut<engine::Assets<StandardMaterial>>();
    (void)store.take_events();
    tint(ids);
    EXPECT_TRUE(store.take_events().empty()) << "nothing changed, nothing written";
    // The player's colour changes: bike 0 takes it, bike 1 the first palette colour after it.
    world.insert_resource(*client::color::PlayerColor::from_name("orange"));
    tint(ids);
    const Rgb orange = client::color::palette[1].rgb;
    EXPECT_EQ(material_of(0, "glow.0").emissive,
              glm::vec4(4 * orange[0], 4 * orange[1], 4 * orange[2], 1.0f));
    EXPECT_EQ(material_of(1, "glow.0").emissive.b, 4 * client::color::palette[0].rgb[2]);
    // A bike joining the list recolours too; a root instanced later is coloured at once.
    (void)store.take_events();
    tint({0, 1, 2});
    EXPECT_FALSE(store.take_events().empty());
    add_model(world, roots[5], shared);
    instance();
    tint({0, 1, 2});
    EXPECT_EQ(material_of(5, "glow.0").emissive.x, 4 * client::color::palette[5].rgb[0]);
}

}  // namespace
