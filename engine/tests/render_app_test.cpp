/*
 * Renders small scenes into an offscreen window and checks both the pixels read back and the data
 * that the draw was built from. Entities with meshes, materials, cameras and lights are extracted
 * into `RenderFrame`, next to the scene that a caller fills by hand, and `draw_frame` draws the
 * two together. Most tests call these steps themselves instead of running the app, so extraction
 * has to come before the draw, and reading the picture after it. Culling and the conversion of
 * assets are tested without a window.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/app.hpp"
#include "engine/hierarchy.hpp"
#include "engine/mesh.hpp"
#include "engine/render_app.hpp"
#include "engine/screenshot.hpp"
#include "engine/shader.hpp"
#include "engine/window.hpp"

using namespace engine;

namespace {

// An offscreen window of the given size with the renderer installed on it.
void install_offscreen_renderer(App& app, int width, int height) {
    SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
    Window initial;
    initial.width = width;
    initial.height = height;
    window::install(app, initial, WindowOptions{false, true});
    // An ASSERT in a helper returns from the helper alone, so callers test `HasFatalFailure`
    // before they go on.
    ASSERT_FALSE(app.failure().has_value()) << *app.failure();
    render_app::install(app);
    ASSERT_FALSE(app.failure().has_value()) << *app.failure();
}

TEST(RenderApp, DrawsTheFrameIntoTheWindow) {
    App app;
    install_offscreen_renderer(app, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    // The frame resource exists once the renderer is installed, so it is fetched after that.
    auto& frame = app.world().resource_mut<RenderFrame>();
    frame.scene.camera.clear_colour = glm::vec4(0.0f, 1.0f, 0.0f, 1.0f);
    // Without tonemapping the clear colour reaches the window unchanged, so exact byte values can
    // be compared.
    frame.scene.camera.tonemapping = Tonemapping::none;
    ASSERT_TRUE(app.update());
    // The frame was drawn into the window's back buffer before the present swapped it; draw
    // again without presenting and read the window.
    render_app::draw_frame(app.world());
    const RgbaImage picture = screenshot::read_frame(64, 48);
    EXPECT_EQ(picture.at(10, 10)[0], 0);
    EXPECT_EQ(picture.at(10, 10)[1], 255);
}

}  // namespace

namespace {

TEST(RenderApp, EntitiesWithMeshesAreExtractedAndDrawn) {
    App app;
    install_offscreen_renderer(app, 64, 64);
    ASSERT_FALSE(HasFatalFailure());
    World& world = app.world();
    auto& meshes = world.insert_resource(Assets<Mesh>{});
    auto& materials = world.insert_resource(Assets<StandardMaterial>{});
    world.insert_resource(Assets<Image>{});
    Mesh quad;
    quad.positions = {{-5, 0, -5}, {5, 0, -5}, {5, 0, 5}, {-5, 0, 5}};
    quad.normals.assign(4, {0, 1, 0});
    // Wound counter-clockwise as seen from above: for 0, 2, 1 the edges (10, 0, 10) and (10, 0, 0)
    // have a cross product along +y, the side of the normals and of the camera.
    quad.indices = Indices16{0, 2, 1, 0, 3, 2};
    StandardMaterial red;
    // A black base with full roughness and no reflectance leaves the emission as the sole source
    // of colour, so the quad is pure red without a light in the scene.
    red.base_color = glm::vec4(0, 0, 0, 1);
    red.emissive = glm::vec4(1, 0, 0, 1);
    red.perceptual_roughness = 1.0f;
    red.reflectance = 0.0f;
    const Entity shown = world.spawn();
    world.insert(shown, MeshRef{meshes.add(quad)});
    world.insert(shown, MaterialRef{materials.add(red)});
    world.insert(shown, GlobalTransform{});
    const Entity hidden = world.spawn();
    world.insert(hidden, MeshRef{meshes.add(quad)});
    world.insert(hidden, MaterialRef{materials.add(red)});
    world.insert(hidden, GlobalTransform{});
    world.insert(hidden, InheritedVisibility{false});

    auto& frame = world.resource_mut<RenderFrame>();
    // Up is +z because the camera looks straight down y; an up vector along the view direction
    // would give no orientation.
    frame.scene.camera.world_from_view = camera::look_at({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
    frame.scene.camera.tonemapping = Tonemapping::none;
    render_app::extract_meshes(world);
    // Two entities have the same mesh and material; the one with false inherited visibility is
    // dropped here, before drawing.
    EXPECT_EQ(world.resource<RenderFrame>().extracted.size(), 1u);
    render_app::draw_frame(world);
    const RgbaImage picture = screenshot::read_frame(64, 64);
    EXPECT_EQ(picture.at(32, 32)[0], 255);
    EXPECT_EQ(picture.at(32, 32)[1], 0);
    // The extracted items stay out of the scene's own list.
    EXPECT_TRUE(world.resource<RenderFrame>().scene.items.empty());
    // A moved entity carries last frame's transform for its motion vectors.
    EXPECT_FALSE(world.resource<RenderFrame>().extracted[0].previous_transform.has_value());
    // Column 3 of the matrix holds the translation. The next extraction pairs this 2 with the 0
    // that the previous extraction saw.
    world.get<GlobalTransform>(shown)->matrix[3].x = 2.0f;
    render_app::extract_meshes(world);
    const DrawItem& moved = world.resource<RenderFrame>().extracted[0];
    ASSERT_TRUE(moved.previous_transform.has_value());
    EXPECT_EQ((*moved.previous_transform)[3].x, 0.0f);
    EXPECT_EQ(moved.transform[3].x, 2.0f);
}

}  // namespace

namespace {

TEST(RenderApp, DrawsTheFramesDebugLines) {
    App app;
    install_offscreen_renderer(app, 64, 64);
    ASSERT_FALSE(HasFatalFailure());
    World& world = app.world();
    auto& frame = world.resource_mut<RenderFrame>();
    frame.scene.camera.world_from_view = camera::look_at({0, 0, 10}, {0, 0, 0}, {0, 1, 0});
    frame.scene.camera.tonemapping = Tonemapping::none;
    auto& lines = world.insert_resource(DebugLines{});
    lines.lines.push_back({{-5, 0, 0}, {5, 0, 0}, {1, 0.5f, 0, 1}});
    lines.lines.push_back({{0, -5, 0}, {0, 5, 0}, {0, 0, 1, 1}});
    render_app::draw_frame(world);
    const RgbaImage picture = screenshot::read_frame(64, 64);
    bool horizontal = false;
    bool vertical = false;
    // The lines cross at the picture's centre, and rounding can put them on either side of pixel
    // 32, so a hit in a band of four pixels, 30 to 33, is enough.
    for (std::uint32_t i = 30; i < 34; ++i) {
        // A green of 0.5 is 127.5 in bytes, which may round either way, hence the margin of 2
        // around 128.
        horizontal = horizontal ||
                     (picture.at(10, i)[0] == 255 && std::abs(picture.at(10, i)[1] - 128) <= 2);
        vertical = vertical || picture.at(i, 10)[2] == 255;
    }
    EXPECT_TRUE(horizontal);
    EXPECT_TRUE(vertical);
    // Away from both lines the picture stays black, so the matches above do not come from a filled
    // area.
    EXPECT_EQ(picture.at(10, 10)[0], 0);
    // Debug lines are drawn without being added to the scene's own list, where they would be drawn
    // again in the next frame.
    EXPECT_TRUE(world.resource<RenderFrame>().scene.instanced.empty());
}

}  // namespace

namespace {

// A world with the stores, a top-down scene camera and one quad entity with a mesh.
struct QuadScene {
    // Refers to the app's world, so the app must outlive this object.
    World& world;
    Entity quad;

    // The renderer must already be installed, because the constructor changes the existing
    // `RenderFrame`. The asset stores are installed first, since the quad's mesh goes into one of
    // them.
    QuadScene(App& app, Mesh mesh = mesh::plane_asset(10, 10)) : world(app.world()) {
        assets::install(app, ".");
        quad = world.spawn_with(MeshRef{world.resource_mut<Assets<Mesh>>().add(std::move(mesh))},
                                GlobalTransform{});
        auto& frame = world.resource_mut<RenderFrame>();
        frame.scene.camera.world_from_view = camera::look_at({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
        frame.scene.camera.tonemapping = Tonemapping::none;
    }

    // Runs one frame's steps by hand: visibility, meshes, then camera and lights, and the draw
    // last because it uses what was extracted. The read size matches the 64 by 64 window that the
    // tests open.
    RgbaImage draw() {
        render_app::check_view_visibility(world);
        render_app::extract_meshes(world);
        render_app::extract_view(world);
        render_app::draw_frame(world);
        return screenshot::read_frame(64, 64);
    }
    // Refers to the list inside `RenderFrame`, which the next `draw` fills again, so it shows the
    // latest frame.
    [[nodiscard]] const std::vector<DrawItem>& extracted() const {
        return world.resource<RenderFrame>().extracted;
    }
};

// Colour comes from emission alone, so tests can compare pixels without setting up lights.
StandardMaterial glowing(glm::vec3 colour) {
    StandardMaterial m;
    m.base_color = glm::vec4(0, 0, 0, 1);
    m.emissive = glm::vec4(colour, 1);
    m.perceptual_roughness = 1.0f;
    m.reflectance = 0.0f;
    return m;
}

// The binding numbers must match where the renderer binds a shader material's resources: the
// texture at 2, the storage buffer at 1. `unlit` makes the product of texture and paint show
// without a light.
constexpr const char* shader_material_fragment = R"(
#include "embedded://engine/gbuffer.glsl"
layout(binding = 2) uniform sampler2D picture;
layout(std430, binding = 1) readonly buffer Paint { vec4 paint; };
in vec3 v_world_position;
in vec2 v_uv0;
void main() {
    Surface s = default_surface();
    s.base_colour = texture(picture, v_uv0).rgb * paint.rgb;
    s.world_position = v_world_position;
    s.unlit = true;
    write_gbuffer(s, vec2(0.0));
}
)";

TEST(RenderApp, MaterialKindsSwapByComponentAndUnloadedOnesWait) {
    App app;
    install_offscreen_renderer(app, 64, 64);
    ASSERT_FALSE(HasFatalFailure());
    QuadScene scene(app);
    World& world = scene.world;
    world.insert(
        scene.quad,
        MaterialRef{world.resource_mut<Assets<StandardMaterial>>().add(glowing({1, 0, 0}))});
    EXPECT_EQ(scene.draw().at(32, 32)[0], 255);
    ASSERT_EQ(scene.extracted().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<PbrMaterial>(scene.extracted()[0].material));

    // A shader material whose texture is still loading is left out, not drawn with texture 0.
    shader::register_source("embedded://test/paint.frag", shader_material_fragment);
    auto& images = world.resource_mut<Assets<Image>>();
    // Hands out a handle with no image behind it yet, which is how a texture looks while it loads.
    const Handle<Image> pending = images.reserve();
    // 16 bytes hold the shader's one `vec4` of four 4-byte floats.
    const Handle<StorageBuffer> paint =
        world.resource_mut<Assets<StorageBuffer>>().add(StorageBuffer{16});
    ShaderMaterial custom;
    custom.fragment_path = "embedded://test/paint.frag";
    custom.texture = pending;
    custom.storage = paint;
    // The quad still has its red standard material. The empty result below shows that the shader
    // material takes precedence and that a waiting one does not fall back to red.
    world.insert(scene.quad,
                 ShaderMaterialRef{world.resource_mut<Assets<ShaderMaterial>>().add(custom)});
    EXPECT_EQ(scene.draw().at(32, 32)[0], 0);
    EXPECT_TRUE(scene.extracted().empty());

    // Loaded, and its storage buffer written by range: the paint shows in blue.
    Image white{1, 1, ImageFormat::rgba8_unorm, {{255, 255, 255, 255}}};
    // Fills the handle that the material already holds, so neither the material nor the entity has
    // to change.
    images.set(pending, white);
    const glm::vec4 blue(0, 0, 1, 1);
    world.resource_mut<StorageWrites>().writes.push_back({paint, 0, material::bytes_of(blue)});
    const RgbaImage painted = scene.draw();
    // White texture times paint (0, 0, 1) gives pure blue.
    EXPECT_EQ(painted.at(32, 32)[0], 0);
    EXPECT_EQ(painted.at(32, 32)[2], 255);
    ASSERT_EQ(scene.extracted().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<CustomMaterial>(scene.extracted()[0].material));
    // The draw takes the writes out of the queue, so they are not applied again next frame.
    EXPECT_TRUE(world.resource<StorageWrites>().writes.empty());

    // Back to a standard material with an extension: a component swap.
    world.remove<ShaderMaterialRef>(scene.quad);
    // The old standard material was still attached underneath; without this the quad would carry
    // two kinds at once.
    world.remove<MaterialRef>(scene.quad);
    ExtendedMaterial extended;
    extended.base = glowing({0, 1, 0});
    extended.fragment_path = "embedded://engine/standard.frag";
    world.insert(scene.quad,
                 ExtendedMaterialRef{world.resource_mut<Assets<ExtendedMaterial>>().add(extended)});
    EXPECT_EQ(scene.draw().at(32, 32)[1], 255);
    ASSERT_EQ(scene.extracted().size(), 1u);
    // An extended material is drawn as a `PbrMaterial` with its extension filled in, not as a
    // `CustomMaterial`.
    const auto& drawn = std::get<PbrMaterial>(scene.extracted()[0].material);
    ASSERT_TRUE(drawn.extension.has_value());
    EXPECT_EQ(drawn.extension->fragment_path, "embedded://engine/standard.frag");
}

TEST(RenderApp, StandardMaterialAssetsKeepEveryField) {
    StandardMaterial m;
    m.clearcoat = 0.7f;
    m.clearcoat_perceptual_roughness = 0.2f;
    m.fog = false;
    m.uv_transform[2] = glm::vec3(0.5f, 0.25f, 1.0f);
    m.double_sided = true;
    // The ids stand for textures already resolved by the caller, base colour first and emissive
    // second, since the asset itself holds handles.
    const PbrMaterial p = render_app::from_asset(m, ImageId{3}, ImageId{4});
    EXPECT_EQ(p.clearcoat, 0.7f);
    EXPECT_EQ(p.clearcoat_perceptual_roughness, 0.2f);
    EXPECT_FALSE(p.fog);
    // The third column carries the offset, so a conversion that copied just the scale and rotation
    // part would fail here.
    EXPECT_EQ(p.uv_transform[2], glm::vec3(0.5f, 0.25f, 1.0f));
    EXPECT_EQ(p.base_colour_texture, ImageId{3});
    EXPECT_EQ(p.emissive_texture, ImageId{4});
    // Double-sided has no field of its own in the drawn material: it becomes a cull mode of none.
    EXPECT_EQ(p.cull, FaceCull::none);
}

// The renderer empties a mesh that does not keep its arrays once it has them, and goes on
// drawing, counting and culling it from its own copy.
TEST(RenderApp, MeshesThatDoNotKeepTheirArraysDrawFromTheGpuCopy) {
    App app;
    install_offscreen_renderer(app, 64, 64);
    ASSERT_FALSE(HasFatalFailure());
    Mesh quad = mesh::plane_asset(10, 10);
    quad.keep_on_cpu = false;
    QuadScene scene(app, quad);
    World& world = scene.world;
    world.insert(
        scene.quad,
        MaterialRef{world.resource_mut<Assets<StandardMaterial>>().add(glowing({1, 0, 0}))});
    const Handle<Mesh> handle = world.get<MeshRef>(scene.quad)->handle;
    // Asked before the first draw, while the mesh still has its arrays: two triangles make 6
    // indices. The same question after the draw must give the same answer with the arrays gone.
    EXPECT_EQ(render_app::index_count(world, handle), 6u);
    EXPECT_EQ(scene.draw().at(32, 32)[0], 255);
    const Mesh& kept = *world.resource<Assets<Mesh>>().get(handle);
    EXPECT_TRUE(kept.positions.empty());
    // Emptied indices are the variant's `monostate`, not an index list of length 0.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(kept.indices));
    EXPECT_EQ(render_app::index_count(world, handle), 6u);
    const MeshId first = scene.extracted()[0].mesh;
    // Emptying it was no change: the next frames draw the same upload.
    EXPECT_EQ(scene.draw().at(32, 32)[0], 255);
    // A new id would mean that emptying the arrays counted as an edit and caused another upload,
    // this time of an empty mesh.
    EXPECT_EQ(scene.extracted()[0].mesh, first);
    EXPECT_TRUE(world.get<ViewVisibility>(scene.quad)->visible);
}

TEST(RenderApp, CameraAndLightsComeFromEntities) {
    App app;
    install_offscreen_renderer(app, 64, 64);
    ASSERT_FALSE(HasFatalFailure());
    QuadScene scene(app);
    World& world = scene.world;
    StandardMaterial white;
    white.perceptual_roughness = 1.0f;
    white.reflectance = 0.0f;
    world.insert(scene.quad,
                 MaterialRef{world.resource_mut<Assets<StandardMaterial>>().add(white)});
    // The scene's own camera looks away; the entity's looks at the quad.
    world.resource_mut<RenderFrame>().scene.camera.world_from_view =
        camera::look_at({0, 10, 0}, {0, 20, 0}, {0, 0, 1});
    // When an entity has a camera, that one is used in place of the scene's, so seeing the quad at
    // all depends on this entity.
    Camera3d camera;
    camera.view.tonemapping = Tonemapping::none;
    camera.view.reset_history = true;
    const Entity eye = world.spawn_with(
        camera, GlobalTransform{camera::look_at({0, 10, 0}, {0, 0, 0}, {0, 0, 1})});
    // The material is white but emits nothing, so without a light it is black.
    EXPECT_EQ(scene.draw().at(32, 32)[0], 0);  // no light yet
    // Refers to the resource itself, so the checks after later draws read the newly extracted
    // values.
    const RenderFrame& frame = world.resource<RenderFrame>();
    ASSERT_TRUE(frame.extracted_camera.has_value());
    EXPECT_TRUE(frame.extracted_camera->reset_history);
    // The history reset was asked for one frame: the next frame lets it settle.
    EXPECT_FALSE(world.get<Camera3d>(eye)->view.reset_history);

    PointLight bulb;
    // Total output spread over the 4 pi of a full sphere gives the candelas; over the squared
    // distance, 4,000 / (2 * 2) = 1,000 lux directly under the bulb.
    bulb.intensity = 4.0f * 3.14159265f * 4000.0f;  // 4,000 cd: 1,000 lux on the quad below
    bulb.range = 100.0f;
    const Entity light =
        world.spawn_with(bulb, GlobalTransform{glm::translate(glm::mat4(1.0f), {0, 2, 0})});
    const RgbaImage lit = scene.draw();
    // The corner is farther from the bulb and lit at a slant. Adding 20 to a byte is done in
    // `int`, so the sum cannot wrap around.
    EXPECT_GT(lit.at(32, 32)[0], lit.at(2, 2)[0] + 20);  // a pool of light under the bulb
    ASSERT_EQ(frame.extracted_point_lights.size(), 1u);
    EXPECT_EQ(frame.extracted_point_lights[0].position, glm::vec3(0, 2, 0));
    EXPECT_FALSE(frame.extracted_camera->reset_history);
    EXPECT_TRUE(frame.scene.point_lights.empty());  // the scene's own list is left as it was

    // A sun pointing straight down lights it brighter than the bulb; a hidden light is left out.
    world.insert(light, InheritedVisibility{false});
    DirectionalLight sun;
    sun.illuminance = 2000.0f;
    sun.direction = glm::vec3(1, 0, 0);  // ignored: the entity's +z points at the sun
    // A turn of -90 degrees about x takes +z to +y, so the entity points up at the sun and the
    // light falls straight down. The extracted direction is this one towards the sun, with y = 1.
    world.spawn_with(sun, GlobalTransform{glm::rotate(glm::mat4(1.0f), -1.5707963f, {1, 0, 0})});
    const RgbaImage sunny = scene.draw();
    EXPECT_FALSE(screenshot::write_png(testing::TempDir() + "camera_and_lights.png", lit));
    EXPECT_TRUE(frame.extracted_point_lights.empty());
    ASSERT_EQ(frame.extracted_directional_lights.size(), 1u);
    EXPECT_NEAR(frame.extracted_directional_lights[0].direction.y, 1.0f, 1e-5f);
    // With the bulb hidden, the sun's 2,000 lux compare with the bulb's 1,000 at the centre.
    EXPECT_GT(sunny.at(32, 32)[0], lit.at(32, 32)[0]);
}

// Visibility after culling needs no GL: the bench mode counts what the camera sees with it.
TEST(RenderViewVisibility, CullsAgainstTheCameraAfterInheritedVisibility) {
    App app;
    assets::install(app, ".");
    World& world = app.world();
    // The renderer's install is not run here, so the frame resource is put in by hand.
    world.insert_resource(RenderFrame{});
    const Handle<Mesh> box = world.resource_mut<Assets<Mesh>>().add(mesh::box_asset({1, 1, 1}));
    Camera3d camera;
    // The camera sits at the origin and looks along -z, so a box at z = -10 is in front of it and
    // one at z = 10 behind.
    world.spawn_with(camera, GlobalTransform{camera::look_at({0, 0, 0}, {0, 0, -1}, {0, 1, 0})});
    const auto at = [](float z) {
        return GlobalTransform{glm::translate(glm::mat4(1.0f), {0, 0, z})};
    };
    const Entity ahead = world.spawn_with(MeshRef{box}, at(-10));
    const Entity behind = world.spawn_with(MeshRef{box}, at(10));
    const Entity hidden = world.spawn_with(MeshRef{box}, at(-10), InheritedVisibility{false});
    const Entity exempt = world.spawn_with(MeshRef{box}, at(10), NoFrustumCulling{});
    // The box lies behind the camera, but its given bounds are relative to the entity: z from -30
    // to 0 around 10 covers -20 to 10 in the world and reaches into view. Such bounds take the
    // place of the mesh's own.
    const Entity reaching =
        world.spawn_with(MeshRef{box}, at(10), RenderBounds{{{-1, -1, -30}, {1, 1, 0}}});
    render_app::check_view_visibility(world);
    const std::vector<std::pair<Entity, bool>> expected{
        {ahead, true}, {behind, false}, {hidden, false}, {exempt, true}, {reaching, true}};
    for (const auto& [e, visible] : expected) {
        // None of the entities was spawned with this component; the check adds it, to culled ones
        // as well.
        ASSERT_NE(world.get<ViewVisibility>(e), nullptr);
        EXPECT_EQ(world.get<ViewVisibility>(e)->visible, visible) << e.index;
    }
    // Visibility is worked out anew on each call, so a box moved to the front is visible again
    // without further marking.
    world.get<GlobalTransform>(behind)->matrix[3].z = -5.0f;
    render_app::check_view_visibility(world);
    EXPECT_TRUE(world.get<ViewVisibility>(behind)->visible);
}

// The scene's own camera asks for a history reset for one frame too, and the GPU's instance
// counts of labelled draws come back into `DrawnInstances`.
TEST(RenderApp, SceneResetIsOneFrameAndDrawnInstancesArriveAsAResource) {
    App app;
    install_offscreen_renderer(app, 64, 64);
    ASSERT_FALSE(HasFatalFailure());
    World& world = app.world();
    // Puts the vertices at depth 2 with w = 1, outside the clip volume, so no pixel is drawn. The
    // count of 4 expected below is therefore of instances submitted, not of ones seen on screen.
    shader::register_source("embedded://test/offscreen.vert", R"(
void main() { gl_Position = vec4(0.0, 0.0, 2.0, 1.0); }
)");
    shader::register_source("embedded://test/offscreen.frag", R"(
layout(location = 0) out vec4 colour;
void main() { colour = vec4(1.0); }
)");
    MeshData cube;
    // 36 indices that all name vertex 0 are enough, since the vertex shader reads no attributes.
    cube.indices.assign(36, 0);
    RenderFrame& frame = world.resource_mut<RenderFrame>();
    InstancedDraw shards;
    shards.vertex_path = "embedded://test/offscreen.vert";
    shards.fragment_path = "embedded://test/offscreen.frag";
    shards.mesh = world.resource_mut<RendererResource>().renderer->add_mesh(cube);
    shards.instances = 4;
    // The label is the key under which the count comes back.
    shards.label = "shards";
    frame.scene.instanced.push_back(shards);
    // Temporal anti-aliasing blends with earlier frames, which gives the history reset something
    // to act on.
    frame.scene.camera.anti_alias = AntiAlias::taa;
    frame.scene.camera.reset_history = true;
    render_app::draw_frame(world);
    EXPECT_FALSE(world.resource<RenderFrame>().scene.camera.reset_history);
    // The count is written by the GPU and can arrive some frames after the draw. The loop stops
    // once it is there and gives up after 8 more frames, so a missing count fails the test and
    // does not hang it.
    for (int i = 0; i < 8 && !world.resource<DrawnInstances>().by_label.contains("shards"); ++i) {
        glFinish();
        render_app::draw_frame(world);
    }
    const auto& drawn = world.resource<DrawnInstances>().by_label;
    ASSERT_TRUE(drawn.contains("shards"));
    EXPECT_EQ(drawn.at("shards"), 4u);
}

TEST(RenderApp, ImageAssetsCarryTheirSamplerAndCubeFaces) {
    Image cube;
    cube.width = cube.height = 1;
    cube.format = ImageFormat::r8_unorm;
    cube.cube = true;
    // One mip level with the six faces one after another, each a single one-byte texel.
    cube.mips = {{10, 20, 30, 40, 50, 60}};
    cube.sampler = SamplerDesc{false, true, false, false, 4.0f};
    const ImageData data = render_app::from_asset(cube);
    EXPECT_TRUE(data.cube);
    // The one-channel texels grow to four bytes: 6 faces of 1 texel make 24 bytes.
    EXPECT_EQ(data.data.size(), material::expected_bytes(data));  // six widened faces
    // Byte 20 is the first of the sixth face, whose source value was 60, so the faces keep their
    // order when widened.
    EXPECT_EQ(data.data[4 * 5], std::byte{60});
    EXPECT_FALSE(data.sampler.repeat_u);
    EXPECT_TRUE(data.sampler.repeat_v);
    EXPECT_EQ(data.sampler.anisotropy, 4.0f);
}

}  // namespace
