/*
 * Draws small scenes to check what a material or instanced draw does to the picture: sampling,
 * alpha cut-off, shader extensions, custom shaders, topologies, instance counts and clearcoat. A
 * test with its own shader registers the source under an embedded path before drawing, then puts
 * that path and the ids returned by the renderer into the material or draw. Several tests draw,
 * change one field inside the scene and draw again, so the difference between the pictures comes
 * from that field alone. Surfaces are unlit or emissive where exact colours matter.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/screenshot.hpp"
#include "engine/shader.hpp"
#include "engine/tests/render_fixture.hpp"

using namespace engine;

namespace {

// An extension that paints the emissive from its own uniform block, reusing every standard
// step; the same source serves the G-buffer and the transparent passes.
constexpr const char* tint_extension = R"(
#include "embedded://engine/standard_material.glsl"
layout(std140, binding = 3) uniform Tint { vec4 glow; } tint;
void main() {
    Surface s = standard_surface();
    alpha_discard(s);
    s.emissive = tint.glow.rgb;
    write_surface(s);
}
)";

class RenderMaterials : public RenderTest {
  protected:
    // From 10 m up with a 45-degree view, the picture spans about 8.3 m of floor, so a metre is
    // about 7.7 pixels. World +x runs to the picture's left.
    RenderScene top_down() { return scene_looking({0, 10, 0}, {0, 0, 0}, {0, 0, 1}); }
};

// A 64-texel texture whose mip levels are red, green, blue, then white, seen one texel to a
// pixel: the bias alone picks the level the centre pixel shows.
TEST_F(RenderMaterials, CameraMipBiasPicksTheSampledLevel) {
    const std::array<std::array<std::uint8_t, 4>, 4> level_colours = {
        {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}}};
    ImageData image;
    image.width = 64;
    image.height = 64;
    image.format = TextureFormat::rgba8;
    // Seven levels take the side from 64 down to 1, the complete chain; level 3 and the smaller
    // ones are white.
    image.levels = 7;
    // Nearest mip selection keeps two levels from blending, so the pixel holds one level's exact
    // colour.
    image.sampler.mip_linear = false;
    // The levels are packed one after another, largest first, with no padding between them.
    for (std::uint32_t level = 0, side = 64; level < image.levels; ++level, side /= 2) {
        const auto& colour = level_colours[std::min<std::size_t>(level, 3)];
        for (std::uint32_t i = 0; i < side * side; ++i) {
            for (const std::uint8_t c : colour) {
                image.data.push_back(std::byte{c});
            }
        }
    }
    PbrMaterial m;
    m.unlit = true;
    m.fog = false;
    m.base_colour_texture = renderer->add_image(image);
    // A 4 m plane filling the 45° view exactly: 64 texels over 64 pixels.
    const float height = 2.0f / std::tan(Perspective{}.fov_y / 2.0f);
    RenderScene scene = scene_looking({0, height, 0}, {0, 0, 0}, {0, 0, 1});
    scene.items.push_back(item(renderer->add_mesh(mesh::plane(4, 4)), m));
    struct Case {
        const char* name;
        std::optional<MipBias> bias;
        std::size_t level;
    };
    const Case cases[] = {
        {"no bias", std::nullopt, 0},
        {"zero bias", MipBias{0.0f}, 0},
        {"one level", MipBias{1.0f}, 1},
        {"two levels", MipBias{2.0f}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One texel to a pixel is level 0 before the bias, so a bias of 1 gives level 1, green.
        // The mesh and image stay the same between cases.
        scene.camera.mip_bias = c.bias;
        const RgbaImage picture = draw(scene);
        for (std::size_t channel = 0; channel < 3; ++channel) {
            // Exact equality works because 0 and 255 are unchanged by the sRGB encoding.
            EXPECT_EQ(picture.at(32, 32)[channel], level_colours[c.level][channel]);
        }
    }
}

TEST_F(RenderMaterials, ExtensionReplacesTheFragmentStageInEveryPass) {
    shader::register_source("embedded://test/tint_extension.frag", tint_extension);
    const MeshId quad = renderer->add_mesh(mesh::plane(20, 20));
    // Opaque goes through the G-buffer and blend through a transparent pass, with and without
    // order independence, so one source has to compile and agree in all of them.
    for (const AlphaMode mode : {AlphaMode::opaque, AlphaMode::blend}) {
        for (const bool oit : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "blend " << (mode == AlphaMode::blend) << " oit " << oit);
            RenderScene scene = top_down();
            if (oit) {
                scene.camera.oit = OrderIndependentTransparency{};
            }
            // The material's own glow is black, so any colour seen comes from the extension. Alpha
            // 1 keeps the background from mixing into the blended cases.
            PbrMaterial m = glow({0, 0, 0}, mode, 1.0f);
            // The 16 bytes of this vec4 fill the Tint block at binding 3, so their layout has to
            // match its std140 declaration.
            m.extension = MaterialExtension{"embedded://test/tint_extension.frag",
                                            material::bytes_of(glm::vec4(0.0f, 0.5f, 1.0f, 0.0f))};
            scene.items.push_back(item(quad, m));
            const RgbaImage image = draw(scene);
            EXPECT_EQ(image.at(32, 32)[0], 0);
            EXPECT_NEAR(green(image, 32, 32), 0.5f, 0.01f);
            EXPECT_EQ(image.at(32, 32)[2], 255);
        }
    }
}

TEST_F(RenderMaterials, MaskedMaterialsCutAtTheirThreshold) {
    RenderScene scene = top_down();
    PbrMaterial m = glow({1, 1, 1}, AlphaMode::mask, 0.4f);
    // Alpha 0.4 is below 0.5, so the fragment is discarded and the black background shows.
    // Lowering the cut-off to 0.3 keeps the same fragment.
    m.alpha_cutoff = 0.5f;
    scene.items.push_back(item(renderer->add_mesh(mesh::plane(20, 20)), m));
    EXPECT_EQ(draw(scene).at(32, 32)[0], 0);
    std::get<PbrMaterial>(scene.items[0].material).alpha_cutoff = 0.3f;
    EXPECT_EQ(draw(scene).at(32, 32)[0], 255);
}

TEST_F(RenderMaterials, CustomMaterialSamplesItsTexture) {
    shader::register_source("embedded://test/textured.frag", R"(
#include "embedded://engine/gbuffer.glsl"
layout(binding = 2) uniform sampler2D picture;
in vec3 v_world_position;
in vec2 v_uv0;
void main() {
    Surface s = default_surface();
    s.base_colour = texture(picture, v_uv0).rgb;
    s.alpha = 1.0;
    s.emissive = vec3(0.0);
    s.perceptual_roughness = 1.0;
    s.metallic = 0.0;
    s.reflectance = 0.0;
    s.normal = vec3(0.0, 1.0, 0.0);
    s.world_position = v_world_position;
    s.unlit = true;
    s.fog = false;
    write_gbuffer(s, vec2(0.0));
}
)");
    ImageData image;
    image.width = 2;
    image.height = 1;
    image.format = TextureFormat::rgba8_srgb;
    // Nearest filtering keeps red and blue from mixing across the plane.
    image.sampler.linear = false;
    image.data = {std::byte{255}, std::byte{0}, std::byte{0},   std::byte{255},
                  std::byte{0},   std::byte{0}, std::byte{188}, std::byte{255}};
    RenderScene scene = top_down();
    CustomMaterial m;
    m.fragment_path = "embedded://test/textured.frag";
    m.texture = renderer->add_image(image);
    scene.items.push_back(item(renderer->add_mesh(mesh::plane(20, 20)), m));
    const RgbaImage picture = draw(scene);
    // uv.x runs along world +x, which is the picture's left here.
    EXPECT_EQ(picture.at(50, 32)[0], 255);
    EXPECT_EQ(picture.at(14, 32)[0], 0);
    EXPECT_NEAR(picture.at(14, 32)[2], 188, 1);  // sRGB decoded on sampling, encoded on output
}

TEST_F(RenderMaterials, InstancedPipelineDrawsEachInstanceIntoTheGBuffer) {
    // The low two bits of gl_VertexID choose the corner: 0 is (0, 0), 1 is (1, 0), 2 is (0, 1) and
    // 3 is (1, 1). Subtracting 0.5 centres the 1 m square on its instance's offset.
    shader::register_source("embedded://test/instances.vert", R"(
#include "embedded://engine/view.glsl"
layout(std430, binding = 1) readonly buffer Instances { vec4 offsets[]; };
out vec3 v_world_position;
void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1)) - 0.5;
    vec3 world = offsets[gl_InstanceID].xyz + vec3(corner.x, 0.0, corner.y);
    v_world_position = world;
    gl_Position = view.clip_from_world * vec4(world, 1.0);
}
)");
    shader::register_source("embedded://test/instances.frag", R"(
#include "embedded://engine/gbuffer.glsl"
in vec3 v_world_position;
void main() {
    Surface s = default_surface();
    s.base_colour = vec3(1.0, 1.0, 0.0);
    s.alpha = 1.0;
    s.emissive = vec3(0.0);
    s.perceptual_roughness = 1.0;
    s.metallic = 0.0;
    s.reflectance = 0.0;
    s.normal = vec3(0.0, 1.0, 0.0);
    s.world_position = v_world_position;
    s.unlit = true;
    s.fog = false;
    write_gbuffer(s, vec2(0.0));
}
)");
    MeshData corners;
    corners.indices = {0, 1, 3, 0, 3, 2};  // no vertex data: the vertex stage makes the corners
    const std::vector<glm::vec4> offsets{{-3, 0, 0, 0}, {3, 0, 0, 0}};
    // Two vec4 offsets take 32 bytes; vec4 matches the 16-byte stride of the std430 array.
    const BufferId buffer = renderer->add_storage_buffer(offsets.size() * sizeof(glm::vec4));
    std::vector<std::byte> bytes(offsets.size() * sizeof(glm::vec4));
    std::memcpy(bytes.data(), offsets.data(), bytes.size());
    renderer->write_storage(buffer, 0, bytes);

    RenderScene scene = top_down();
    InstancedDraw d;
    d.vertex_path = "embedded://test/instances.vert";
    d.fragment_path = "embedded://test/instances.frag";
    d.mesh = renderer->add_mesh(corners);
    // Has to stay within the number of offsets written, since gl_InstanceID indexes the buffer
    // directly.
    d.instances = 2;
    // The single entry is what the vertex shader reads as Instances at binding 1.
    d.storage = {buffer};
    // Without culling, the winding of the generated corners does not matter.
    d.cull = FaceCull::none;
    scene.instanced.push_back(d);
    const RgbaImage image = draw(scene);
    // 3 m times 7.7 pixels is about 23, so the squares centre on columns 9 and 55. Each is about 8
    // pixels wide, which leaves the middle dark.
    const std::uint32_t left = 32 - 23;  // 3 m off centre, 10 m away, 45-degree view
    EXPECT_EQ(image.at(left, 32)[1], 255);
    EXPECT_EQ(image.at(64 - left, 32)[1], 255);
    EXPECT_EQ(image.at(32, 32)[1], 0);
    EXPECT_EQ(image.at(left, 32)[2], 0);
}

TEST_F(RenderMaterials, LineListsDraw) {
    MeshData line;
    line.topology = Topology::line_list;
    line.positions = {{-3, 0, 0}, {3, 0, 0}};
    line.normals.assign(2, {0, 1, 0});
    RenderScene scene = top_down();
    PbrMaterial m = glow({1, 1, 1});
    m.cull = FaceCull::none;
    scene.items.push_back(item(renderer->add_mesh(line), m));
    const RgbaImage image = draw(scene);
    int lit = 0;
    // The line runs through the exact middle of the picture, on the border between two pixel rows,
    // so a small band of rows is searched.
    for (std::uint32_t y = 30; y < 35; ++y) {
        lit += image.at(32, y)[0] == 255 ? 1 : 0;
    }
    EXPECT_GE(lit, 1);
    EXPECT_EQ(image.at(32, 10)[0], 0);
}

// Three points where a triangle's corners would be: drawn as points, the middle stays dark.
TEST_F(RenderMaterials, PointListsDrawPointsNotTriangles) {
    MeshData points;
    points.topology = Topology::point_list;
    points.positions = {{-3, 0, -3}, {3, 0, -3}, {0, 0, 3}};
    points.normals.assign(3, {0, 1, 0});
    RenderScene scene = top_down();
    PbrMaterial m = glow({1, 1, 1});
    m.cull = FaceCull::none;
    scene.items.push_back(item(renderer->add_mesh(points), m));
    const RgbaImage image = draw(scene);
    int lit = 0;
    // The whole picture is counted because the exact pixel of each point depends on rasterisation.
    // As a filled triangle this would cover about a thousand pixels, the centre among them.
    for (std::uint32_t i = 0; i < image.pixels.size() / 4; ++i) {
        lit += image.pixels[i * 4] == 255 ? 1 : 0;
    }
    EXPECT_GE(lit, 3);
    EXPECT_LE(lit, 12);  // a few pixels, not a filled triangle
    EXPECT_EQ(image.at(32, 32)[0], 0);
}

// The texture is shown unlit, so the picture holds the sampled colour; fields not set here keep
// what default_surface gives them.
constexpr const char* flat_custom = R"(
#include "embedded://engine/gbuffer.glsl"
layout(binding = 2) uniform sampler2D picture;
in vec3 v_world_position;
in vec2 v_uv0;
void main() {
    Surface s = default_surface();
    s.base_colour = texture(picture, v_uv0).rgb;
    s.world_position = v_world_position;
    s.unlit = true;
    s.fog = false;
    write_gbuffer(s, vec2(0.0));
}
)";

// A custom material naming an image the GPU does not have is not drawn with whatever texture 0
// would give; without a texture it samples white.
TEST_F(RenderMaterials, CustomMaterialWithATextureNotOnTheGpuIsSkipped) {
    shader::register_source("embedded://test/flat_custom.frag", flat_custom);
    RenderScene scene = top_down();
    CustomMaterial m;
    m.fragment_path = "embedded://test/flat_custom.frag";
    scene.items.push_back(item(renderer->add_mesh(mesh::plane(20, 20)), m));
    // This draw proves that the shader and mesh work, so a dark second picture can only come from
    // the changed texture id.
    EXPECT_EQ(draw(scene).at(32, 32)[0], 255);
    // An id that this test never got from the renderer.
    std::get<CustomMaterial>(scene.items[0].material).texture = ImageId{9999};
    EXPECT_EQ(draw(scene).at(32, 32)[0], 0);
}

// The material's own sampler wins over the image's: a nearest image sampled linearly blends its
// two texels in the middle.
TEST_F(RenderMaterials, CustomMaterialSamplerReplacesTheImagesOwn) {
    // Registered again here so that the test also works when run without the one above.
    shader::register_source("embedded://test/flat_custom.frag", flat_custom);
    ImageData image;
    image.width = 2;
    image.height = 1;
    image.format = TextureFormat::rgba8;
    image.sampler.linear = false;
    image.data = {std::byte{255}, std::byte{0}, std::byte{0}, std::byte{255},
                  std::byte{0},   std::byte{0}, std::byte{0}, std::byte{255}};
    RenderScene scene = top_down();
    CustomMaterial m;
    m.fragment_path = "embedded://test/flat_custom.frag";
    m.texture = renderer->add_image(image);
    scene.items.push_back(item(renderer->add_mesh(mesh::plane(20, 20)), m));
    const int nearest = draw(scene).at(32, 32)[0];
    // The pixel sits almost on the border between the two texels, so either one is accepted, but
    // no mixture.
    EXPECT_TRUE(nearest == 0 || nearest == 255) << nearest;
    // Setting the material's sampler switches to linear filtering. Halfway between red and black
    // is about 0.5 linear, near byte 188, well inside the wide bounds below.
    std::get<CustomMaterial>(scene.items[0].material).sampler = SamplerDesc{};
    const int linear = draw(scene).at(32, 32)[0];
    EXPECT_GT(linear, 40);
    EXPECT_LT(linear, 250);
}

// The count is the GPU's primitive counter over the draw, divided by the mesh's primitives; a
// draw without a label is not tracked, and a changed count arrives a frame or more later.
TEST_F(RenderMaterials, LabelledInstancedDrawsReportWhatTheGpuDrew) {
    // Every vertex lands at depth 2 with w 1, outside the clip volume, so the triangles reach the
    // primitive counter but no pixel is drawn.
    shader::register_source("embedded://test/count.vert", R"(
#include "embedded://engine/view.glsl"
void main() { gl_Position = vec4(0.0, 0.0, 2.0, 1.0); }
)");
    shader::register_source("embedded://test/count.frag", R"(
layout(location = 0) out vec4 colour;
void main() { colour = vec4(1.0); }
)");
    MeshData cube;
    // 36 indices make 12 triangles, so five instances count as 60 primitives, and 60 / 12 gives
    // back 5. Index 0 throughout is enough because the shader ignores the vertex.
    cube.indices.assign(36, 0);
    RenderScene scene = top_down();
    InstancedDraw d;
    d.vertex_path = "embedded://test/count.vert";
    d.fragment_path = "embedded://test/count.frag";
    d.mesh = renderer->add_mesh(cube);
    d.instances = 5;
    d.label = "shards";
    scene.instanced.push_back(d);
    // push_back stored a copy, so these changes affect only the second draw. Its 7 instances must
    // neither appear as an entry nor add to the labelled count.
    d.label.clear();
    d.instances = 7;
    scene.instanced.push_back(d);
    // The wait is bounded, so a count that never arrives fails the assertion below instead of
    // hanging.
    for (int frame = 0; frame < 4 && !renderer->drawn_instances().contains("shards"); ++frame) {
        draw(scene);
        // Waits for the GPU to finish, so that this frame's count is ready to be collected by a
        // later one.
        glFinish();
    }
    draw(scene);
    ASSERT_TRUE(renderer->drawn_instances().contains("shards"));
    EXPECT_EQ(renderer->drawn_instances().at("shards"), 5u);
    EXPECT_EQ(renderer->drawn_instances().size(), 1u);
    scene.instanced[0].instances = 3;
    // The old count of 5 is still stored under the label, so its presence says nothing about the
    // new one; a fixed number of frames is drawn instead.
    for (int frame = 0; frame < 4; ++frame) {
        draw(scene);
        glFinish();
    }
    EXPECT_EQ(renderer->drawn_instances().at("shards"), 3u);
}

// A lacquer over a dark, rough base: the coat's sharp highlight shows where the base alone has
// none, in the deferred and the forward path alike.
TEST_F(RenderMaterials, ClearcoatAddsASharpHighlight) {
    for (const AlphaMode mode : {AlphaMode::opaque, AlphaMode::blend}) {
        RenderScene scene = scene_looking({0, 6, 6}, {0, 0, 0});
        // The camera looks along 45 degrees from +z and the light comes from 45 degrees on the -z
        // side, so their half vector is the floor's normal and the centre pixel sees the mirror
        // reflection.
        scene.directional_lights.push_back(
            {glm::vec3(1.0f), 10000.0f, glm::normalize(glm::vec3(0, 1, -1))});
        // At EV 12 the 10000 lux light leaves the one-percent-grey base at about 0.005 linear,
        // near byte 15, so the coat has room to stand out.
        scene.camera.exposure.ev100 = 12.0f;
        PbrMaterial m;
        m.base_colour = glm::vec4(0.01f, 0.01f, 0.01f, 1.0f);
        m.perceptual_roughness = 1.0f;
        m.reflectance = 0.0f;
        m.fog = false;
        m.alpha_mode = mode;
        scene.items.push_back(item(renderer->add_mesh(mesh::plane(20, 20)), m));
        const RgbaImage plain = draw(scene);
        // A reference into the scene, so the next draw differs only in the coat.
        auto& coated = std::get<PbrMaterial>(scene.items[0].material);
        coated.clearcoat = 1.0f;
        coated.clearcoat_perceptual_roughness = 0.1f;
        const RgbaImage shiny = draw(scene);
        if (mode == AlphaMode::opaque) {  // left beside the test's output for looking at
            // A result that tests true counts as a failed write.
            EXPECT_FALSE(screenshot::write_png(testing::TempDir() + "clearcoat.png", shiny));
        }
        EXPECT_LT(plain.at(32, 32)[0], 40) << static_cast<int>(mode);
        EXPECT_GT(shiny.at(32, 32)[0], plain.at(32, 32)[0] + 80) << static_cast<int>(mode);
        // Away from the mirror direction the coat adds next to nothing.
        EXPECT_LT(shiny.at(32, 3)[0], plain.at(32, 3)[0] + 20) << static_cast<int>(mode);
    }
}

}  // namespace
