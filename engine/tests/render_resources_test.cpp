/*
 * Checks the renderer's supporting parts: driver detection, camera maths, shader source expansion,
 * storage buffers, culling counts and images. The plain tests call free functions and compare the
 * values they return. The fixture tests build a scene, hand it to the shared renderer and then
 * read back a pixel, the error list or the frame's counters. Meshes, buffers and images belong to
 * the renderer and are referred to by id, so one buffer or image can be changed between draws
 * while materials keep pointing at it. Shader sources are registered by path and have to be in
 * place before the render that uses them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/shader.hpp"
#include "engine/tests/render_fixture.hpp"

using namespace engine;

namespace {

// The verdict takes both strings: the renderer must be llvmpipe and the Mesa version must be below
// 25.1. LLVM 19.1.7 appears on both sides of that limit, so the LLVM number must not decide, and
// the radeonsi row shows that an old Mesa alone is not enough.
TEST(RenderAnisotropy, StallingDriversAreOldLlvmpipesOnly) {
    struct Case {
        const char* renderer;
        const char* version;
        bool stalls;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Core Profile) Mesa 22.3.6", true},
        {"llvmpipe (LLVM 19.1.7, 256 bits)", "4.5 (Core Profile) Mesa 25.0.7", true},
        {"llvmpipe (LLVM 19.1.7, 256 bits)", "4.5 (Core Profile) Mesa 25.1.0", false},
        {"llvmpipe (LLVM 20.1.2, 256 bits)", "4.5 (Core Profile) Mesa 26.0", false},
        {"llvmpipe", "4.5 (Core Profile)", true},  // no version said: take it for an old one
        {"AMD Radeon RX 6600 (radeonsi, navi23)", "4.6 (Core Profile) Mesa 22.3.6", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", "4.6.0 NVIDIA 535.54.03", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render::anisotropy_stalls(c.renderer, c.version), c.stalls)
            << c.renderer << " / " << c.version;
    }
}

TEST(RenderCamera, WorldPointsLandOnUiPixelsCountedFromTheTopLeft) {
    // look_at gives the camera's own placement in the world, not a view matrix. world_to_viewport
    // takes it as it is, while the frustum test below has to invert it first.
    const glm::mat4 eye = camera::look_at({0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    const Perspective p{1.5707963f, 0.1f};  // 90 degrees: the edges are at 45 degrees
    const glm::vec2 size(200, 100);
    const auto centre = camera::world_to_viewport(eye, p, size, {0, 0, -10});
    ASSERT_TRUE(centre.has_value());
    EXPECT_NEAR(centre->x, 100.0f, 1e-3f);
    EXPECT_NEAR(centre->y, 50.0f, 1e-3f);
    const auto top = camera::world_to_viewport(eye, p, size, {0, 10, -10});
    ASSERT_TRUE(top.has_value());
    EXPECT_NEAR(top->y, 0.0f, 1e-3f);  // up in the world is the top row
    // At depth 10 the vertical half extent is 10, and the 2:1 viewport makes the horizontal one
    // 20. So x = 10 lies halfway from the centre to the right edge: 100 + 0.5 * 100 = 150.
    const auto right = camera::world_to_viewport(eye, p, size, {10, 0, -10});
    ASSERT_TRUE(right.has_value());
    EXPECT_NEAR(right->x, 150.0f, 1e-3f);  // the wider side spans more than 45 degrees
    // Points without a place on screen give an empty result: this one is behind the camera, the
    // next is in front but closer than the near distance of 0.1.
    EXPECT_FALSE(camera::world_to_viewport(eye, p, size, {0, 0, 10}).has_value());
    EXPECT_FALSE(camera::world_to_viewport(eye, p, size, {0, 0, -0.05f}).has_value());
}

TEST(RenderShader, EmbeddedFilesRegisterInOneCallAndIncludeEachOther) {
    // Spelled out as characters so that there is no terminating zero, as with real embedded bytes.
    // The registered text must take its length from the array, 11 bytes.
    static constexpr std::uint8_t shared[] = {'#', 'd', 'e', 'f', 'i', 'n',
                                              'e', ' ', 'A', ' ', '1'};
    const std::string main_text = "#include \"embedded://zarvo/fx/shared.glsl\"\nvoid main() {}\n";
    // The second entry points into main_text, which therefore has to outlive the registration
    // call.
    const std::vector<EmbeddedFile> files{
        {"fx/shared.glsl", shared},
        {"fx/main.frag",
         {reinterpret_cast<const std::uint8_t*>(main_text.data()), main_text.size()}},
    };
    shader::register_embedded(files);
    EXPECT_EQ(shader::find_source("embedded://zarvo/fx/shared.glsl"), "#define A 1");
    const auto expanded = shader::expand("embedded://zarvo/fx/main.frag", {});
    // The streamed std::get runs only when the assertion fails, when the variant does hold the
    // error string. On success it would throw.
    ASSERT_TRUE(std::holds_alternative<shader::Expanded>(expanded))
        << std::get<std::string>(expanded);
    EXPECT_NE(std::get<shader::Expanded>(expanded).text.find("#define A 1"), std::string::npos);
}

TEST(RenderCamera, ReversedDepthPutsNearAtOneAndInfinityAtZero) {
    const glm::mat4 p = camera::projection({0.8f, 0.5f}, 1.5f);
    const glm::vec4 near = p * glm::vec4(0, 0, -0.5f, 1);
    // There is no far plane, so depth only approaches zero: with near at 0.5, a point 1e7 away
    // comes to about 5e-8, within the tolerance.
    const glm::vec4 far = p * glm::vec4(0, 0, -1e7f, 1);
    EXPECT_NEAR(near.z / near.w, 1.0f, 1e-6f);
    EXPECT_NEAR(far.z / far.w, 0.0f, 1e-6f);
    EXPECT_NEAR(camera::exposure_scale({9.7f}), 0.001f, 0.00005f);
}

TEST(RenderCamera, FrustumKeepsWhatTheCameraSees) {
    const glm::mat4 view = glm::inverse(camera::look_at({0, 0, 0}, {0, 0, -1}, {0, 1, 0}));
    const Frustum f = camera::frustum(camera::projection({1.0f, 0.1f}, 1.0f) * view);
    const Aabb unit{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
    struct Case {
        glm::vec3 where;
        bool seen;
    };
    // The half angle is 0.5 rad, so at depth 5 the view reaches about 2.73 to the side. The box at
    // x = 3 starts at 2.5 and is seen although its centre is outside. The last case is very far
    // away and still seen, as nothing is cut off by distance.
    for (const Case c :
         {Case{{0, 0, -5}, true}, Case{{0, 0, 5}, false}, Case{{40, 0, -5}, false},
          Case{{3.0f, 0, -5}, true}, Case{{0, -40, -5}, false}, Case{{0, 0, -1e5f}, true}}) {
        SCOPED_TRACE(testing::Message() << c.where.x << " " << c.where.y << " " << c.where.z);
        EXPECT_EQ(camera::may_see(f, unit, glm::translate(glm::mat4(1.0f), c.where)), c.seen);
    }
}

// main.glsl reaches a.glsl twice, directly and through b.glsl. A second copy would define a()
// again and break the GLSL compile.
TEST(RenderShader, IncludesSpliceEachFileOnceAndNameTheirLines) {
    shader::register_source("embedded://test/a.glsl", "float a() { return 1.0; }\n");
    shader::register_source("embedded://test/b.glsl",
                            "#include \"embedded://test/a.glsl\"\nfloat b() { return a(); }\n");
    shader::register_source("embedded://test/main.glsl",
                            "#include \"embedded://test/a.glsl\"\n#include "
                            "\"embedded://test/b.glsl\"\nvoid main() {}\n");
    auto expanded = shader::expand("embedded://test/main.glsl", std::vector<std::string>{"X 1"});
    ASSERT_TRUE(std::holds_alternative<shader::Expanded>(expanded));
    const std::string& text = std::get<shader::Expanded>(expanded).text;
    // rfind with position 0 can match only at the very start, so this is a prefix check: the
    // version line has to come first, then the caller's defines.
    EXPECT_EQ(text.rfind("#version 450 core\n#define X 1\n", 0), 0u);
    // Equal first and last positions mean a single copy. They would also be equal if the text were
    // absent, but then the next check fails, since npos is not less than anything.
    EXPECT_EQ(text.find("float a()"), text.rfind("float a()"));
    EXPECT_LT(text.find("float a()"), text.find("float b()"));

    shader::register_source("embedded://test/broken.glsl",
                            "void f();\n#include \"embedded://test/missing.glsl\"\n");
    auto broken = shader::expand("embedded://test/broken.glsl", {});
    ASSERT_TRUE(std::holds_alternative<std::string>(broken));
    EXPECT_EQ(
        std::get<std::string>(broken),
        "embedded://test/broken.glsl:2: no shader source at \"embedded://test/missing.glsl\"");
}

TEST(RenderShader, RendererSourcesAreEmbedded) {
    for (const char* path :
         {"embedded://engine/lighting.glsl", "embedded://engine/standard_material.glsl",
          "embedded://engine/ssr.frag"}) {
        EXPECT_TRUE(shader::find_source(path).has_value()) << path;
    }
}

class RenderResources : public RenderTest {};

// Compilation happens while rendering, so the error shows up after the first frame. Drawing the
// same broken material again must not add a second entry, or a long run would fill the list.
TEST_F(RenderResources, CompileErrorsNameTheStageAndFiles) {
    shader::register_source("embedded://test/bad.frag", "void main() { undefined_thing = 1; }\n");
    RenderScene scene = scene_looking({0, 0, 5}, {0, 0, 0});
    CustomMaterial m;
    m.fragment_path = "embedded://test/bad.frag";
    scene.items.push_back(item(renderer->add_mesh(mesh::box({1, 1, 1})), m));
    renderer->render(scene, size, size);
    ASSERT_EQ(renderer->errors().size(), 1u);
    EXPECT_NE(renderer->errors()[0].find("fragment stage does not compile"), std::string::npos);
    EXPECT_NE(renderer->errors()[0].find("embedded://test/bad.frag"), std::string::npos);
    renderer->render(scene, size, size);
    EXPECT_EQ(renderer->errors().size(), 1u);  // reported once
}

// A custom material whose colour comes from a storage buffer written by byte range.
class RenderStorage : public RenderTest {
  protected:
    void SetUp() override {
        RenderTest::SetUp();
        // The surface is unlit, free of fog and black apart from its emission, so the pixel shows
        // the picked buffer entry itself and a channel of 1.0 reads back as 255.
        shader::register_source("embedded://test/storage.frag", R"(
#include "embedded://engine/gbuffer.glsl"
layout(std430, binding = 1) readonly buffer Colours { vec4 colours[]; };
layout(std140, binding = 2) uniform Pick { ivec4 index; } pick;
in vec3 v_world_position;
void main() {
    Surface s = default_surface();
    s.base_colour = vec3(0.0);
    s.alpha = 1.0;
    s.emissive = colours[pick.index.x].rgb;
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
    }

    // Builds a fresh scene around an existing buffer, so several draws can look at different
    // entries of the same contents. The camera looks straight down, hence +z as its up vector: +y
    // would be parallel to the view.
    RenderScene scene_with(BufferId buffer, int index) {
        RenderScene scene = scene_looking({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
        CustomMaterial m;
        m.fragment_path = "embedded://test/storage.frag";
        m.storage = buffer;
        // The uniform block is declared as an ivec4, so four integers are sent although the shader
        // reads only x.
        m.uniform = material::bytes_of(glm::ivec4(index, 0, 0, 0));
        scene.items.push_back(item(renderer->add_mesh(mesh::plane(20, 20)), m));
        return scene;
    }

    // The tightly packed vec4s, 16 bytes each, match the std430 array stride, so entry i starts at
    // byte 16 * i.
    static std::vector<std::byte> colour_bytes(std::initializer_list<glm::vec4> colours) {
        std::vector<std::byte> out(colours.size() * sizeof(glm::vec4));
        std::memcpy(out.data(), std::data(colours), out.size());
        return out;
    }
};

TEST_F(RenderStorage, WritesLandBeforeTheDrawInQueueOrder) {
    const BufferId buffer = renderer->add_storage_buffer(4 * sizeof(glm::vec4));
    // Made and written in the same frame; the second write overlaps the first and wins.
    renderer->write_storage(buffer, 0, colour_bytes({{1, 0, 0, 1}, {0, 1, 0, 1}}));
    // Starts at byte 16 and so replaces entry 1, green from the first write, with blue. Entry 0
    // stays red.
    renderer->write_storage(buffer, sizeof(glm::vec4), colour_bytes({{0, 0, 1, 1}}));
    RgbaImage image = draw(scene_with(buffer, 1));
    EXPECT_EQ(image.at(32, 32)[0], 0);
    EXPECT_EQ(image.at(32, 32)[1], 0);
    EXPECT_EQ(image.at(32, 32)[2], 255);
    image = draw(scene_with(buffer, 0));
    EXPECT_EQ(image.at(32, 32)[0], 255);
    image = draw(scene_with(buffer, 2));  // never written: zero-filled
    EXPECT_EQ(image.at(32, 32)[0], 0);
}

TEST_F(RenderStorage, BadWritesAreSkipped) {
    const BufferId buffer = renderer->add_storage_buffer(2 * sizeof(glm::vec4));
    renderer->write_storage(buffer, 0, colour_bytes({{1, 0, 0, 1}}));
    // 16 + 32 = 48 bytes, but the buffer holds 32. The write is dropped whole, not clipped: if its
    // first half landed, entry 1 would be green and the last check here would fail.
    renderer->write_storage(buffer, sizeof(glm::vec4),
                            colour_bytes({{0, 1, 0, 1}, {0, 0, 1, 1}}));  // past the end
    renderer->write_storage(buffer, 0, {});
    const BufferId gone = renderer->add_storage_buffer(64);
    // This write is followed by the buffer's removal before any frame is drawn, so the next draw
    // must cope with a write whose target is gone.
    renderer->write_storage(gone, 0, colour_bytes({{1, 1, 1, 1}}));
    renderer->remove_storage_buffer(gone);
    EXPECT_FALSE(renderer->has_storage_buffer(gone));
    EXPECT_GE(renderer->max_storage_binding(), 1u << 24);  // GL 4.5 guarantees 16 MiB
    const RgbaImage image = draw(scene_with(buffer, 0));
    EXPECT_EQ(image.at(32, 32)[0], 255);
    EXPECT_EQ(draw(scene_with(buffer, 1)).at(32, 32)[1], 0);
}

TEST_F(RenderResources, FrustumCullingHonoursBoxesAndTheExemption) {
    RenderScene scene = scene_looking({0, 0, 10}, {0, 0, 0});
    const MeshId box = renderer->add_mesh(mesh::box({1, 1, 1}));
    PbrMaterial m = glow({1, 1, 1});
    scene.items.push_back(item(box, m));                                                // seen
    scene.items.push_back(item(box, m, glm::translate(glm::mat4(1.0f), {100, 0, 0})));  // culled
    DrawItem exempt = item(box, m, glm::translate(glm::mat4(1.0f), {100, 0, 0}));
    exempt.no_frustum_culling = true;
    scene.items.push_back(exempt);
    // A mesh drawn far from its own vertices (as a vertex shader may) needs its own box.
    DrawItem boxed = item(box, m, glm::translate(glm::mat4(1.0f), {100, 0, 0}));
    // Bounds are in the mesh's own space and move with the transform: -101 to -99 shifted by 100
    // gives -1 to 1, in view. The item counts as drawn although the box's real vertices lie far
    // outside.
    boxed.bounds = Aabb{{-101, -1, -1}, {-99, 1, 1}};
    scene.items.push_back(boxed);
    renderer->render(scene, size, size);
    // Drawn are the box at the origin, the exempt one and the one with its own bounds.
    EXPECT_EQ(renderer->stats().drawn, 3u);
    EXPECT_EQ(renderer->stats().culled, 1u);
}

TEST_F(RenderResources, ImagesTakeTheCallersMipsAndChangeInPlace) {
    ImageData image;
    image.width = image.height = 2;
    image.levels = 2;
    image.format = TextureFormat::rgba8;
    image.data.assign(material::expected_bytes(image), std::byte{255});
    // Both levels are counted: 2 x 2 texels plus 1 x 1 make 5, at 4 bytes each.
    EXPECT_EQ(image.data.size(), 20u);
    const ImageId id = renderer->add_image(image);
    ASSERT_NE(id.value, 0u);
    RenderScene scene = scene_looking({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
    PbrMaterial m = glow({1, 1, 1});
    m.emissive_texture = id;
    scene.items.push_back(item(renderer->add_mesh(mesh::plane(20, 20)), m));
    EXPECT_EQ(draw(scene).at(32, 32)[0], 255);

    // Steps texel by texel through both levels, so whichever level is sampled has lost its red.
    for (std::size_t i = 0; i < image.data.size(); i += 4) {
        image.data[i] = std::byte{0};  // red off everywhere
    }
    // The id stays valid, so the scene and its material show the new pixels without being touched.
    EXPECT_TRUE(renderer->update_image(id, image));
    EXPECT_EQ(draw(scene).at(32, 32)[0], 0);
    EXPECT_EQ(draw(scene).at(32, 32)[1], 255);

    // With 19 bytes the data no longer fits the stated size and levels. An update then reports
    // false, and an add returns the id value 0, which stands for no image.
    image.data.pop_back();
    EXPECT_FALSE(renderer->update_image(id, image));
    EXPECT_EQ(renderer->add_image(image).value, 0u);
}

// The expected value depends on the driver the test runs on, so it is worked out from the live
// context's strings and limit.
TEST_F(RenderResources, AnisotropyIsCappedOnlyWhereItStalls) {
    const auto text = [](GLenum name) {
        return std::string(reinterpret_cast<const char*>(glGetString(name)));
    };
    if (render::anisotropy_stalls(text(GL_RENDERER), text(GL_VERSION))) {
        EXPECT_EQ(renderer->max_anisotropy(), 1.0f);
    } else {
        // Starts at 1 because glGetFloatv leaves its output alone when the driver does not know
        // the name.
        GLfloat most = 1.0f;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
        EXPECT_EQ(renderer->max_anisotropy(), std::max(most, 1.0f));
    }
}

}  // namespace
