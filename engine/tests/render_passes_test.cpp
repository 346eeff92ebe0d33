#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/shader.hpp"
#include "engine/smaa.hpp"
#include "engine/tests/render_fixture.hpp"

using namespace engine;

namespace {

glm::mat4 at(glm::vec3 p) {
    return glm::translate(glm::mat4(1.0f), p);
}

// Three overlapping glass panes facing the camera at different depths.
class RenderTransparency : public RenderTest {
  protected:
    RenderScene panes(const std::array<int, 3>& order, bool oit) {
        RenderScene scene = scene_looking({0, 0, 10}, {0, 0, 0});
        if (oit) {
            scene.camera.oit = OrderIndependentTransparency{};
        }
        const MeshId quad = renderer->add_mesh(facing_quad());
        const glm::vec3 colours[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
        for (const int i : order) {
            PbrMaterial m = glow(colours[i], AlphaMode::blend, 0.5f);
            m.unlit = true;
            m.base_colour = glm::vec4(colours[i], 0.5f);
            m.emissive = glm::vec4(0.0f);
            scene.items.push_back(item(
                quad, m, at({0.3f * static_cast<float>(i), 0, -1.0f * static_cast<float>(i)})));
        }
        return scene;
    }

    static MeshData facing_quad() {
        MeshData m = mesh::plane(3, 3);
        for (glm::vec3& p : m.positions) {
            p = {p.x, -p.z, 0.0f};
        }
        m.normals.assign(4, {0, 0, 1});
        return m;
    }
};

TEST_F(RenderTransparency, OrderIndependentResultDoesNotDependOnDrawOrder) {
    const RgbaImage first = draw(panes({0, 1, 2}, true));
    for (const auto& order : {std::array{2, 1, 0}, std::array{1, 2, 0}, std::array{2, 0, 1}}) {
        EXPECT_EQ(draw(panes(order, true)).pixels, first.pixels);
    }
    // The nearest pane (red) lies over green over blue where all three overlap.
    const float r = red(first, 30, 32);
    const float g = green(first, 30, 32);
    const float b = blue(first, 30, 32);
    EXPECT_NEAR(r, 0.5f, 0.02f);
    EXPECT_NEAR(g, 0.25f, 0.02f);
    EXPECT_NEAR(b, 0.125f, 0.02f);
}

TEST_F(RenderTransparency, SortedBlendingMatchesOrderIndependentOne) {
    // One screen tile, and many (with partial ones at the edges), whose fragments go to shares
    // of the pool of their own.
    for (const auto& [w, h] : {std::pair{64u, 64u}, std::pair{330u, 200u}}) {
        const RgbaImage oit = draw(panes({1, 0, 2}, true), w, h);
        const RgbaImage sorted = draw(panes({1, 0, 2}, false), w, h);
        ASSERT_EQ(oit.pixels.size(), sorted.pixels.size());
        for (std::size_t i = 0; i < oit.pixels.size(); ++i) {
            ASSERT_NEAR(oit.pixels[i], sorted.pixels[i], 2) << w << " x " << h << " byte " << i;
        }
    }
}

TEST_F(RenderTransparency, SortedLimitAndAlphaThresholdDropFragments) {
    RenderScene limited = panes({0, 1, 2}, true);
    limited.camera.oit->sorted_fragment_limit = 1;
    const RgbaImage one = draw(limited);
    EXPECT_NEAR(red(one, 30, 32), 0.5f, 0.02f);
    EXPECT_EQ(one.at(30, 32)[1], 0);  // the farther panes were dropped

    RenderScene thresholded = panes({0, 1, 2}, true);
    thresholded.camera.oit->alpha_threshold = 0.6f;
    const RgbaImage none = draw(thresholded);
    EXPECT_EQ(none.at(30, 32)[0], 0);
}

TEST_F(RenderTransparency, KeepsHdrColourForBloom) {
    RenderScene scene = panes({0}, true);
    auto& m = std::get<PbrMaterial>(scene.items[0].material);
    m.base_colour = glm::vec4(8.0f, 0.0f, 0.0f, 0.5f);
    scene.camera.tonemapping = Tonemapping::neutral;
    const RgbaImage image = draw(scene);
    // 4.0 after blending: only an HDR value tone-maps this close to white.
    EXPECT_GT(image.at(32, 32)[0], 245);
    EXPECT_GT(image.at(32, 32)[1], 40);
}

class RenderPost : public RenderTest {
  protected:
    RenderScene dot_scene() {
        RenderScene scene = scene_looking({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
        scene.items.push_back(
            item(renderer->add_mesh(mesh::plane(0.3f, 0.3f)), glow({60.0f, 60.0f, 60.0f})));
        return scene;
    }
};

TEST_F(RenderPost, BloomSpreadsABrightPixel) {
    RenderScene scene = dot_scene();
    const RgbaImage plain = draw(scene);
    scene.camera.bloom = Bloom{};
    const RgbaImage bloomed = draw(scene);
    EXPECT_EQ(plain.at(32, 40)[0], 0);
    EXPECT_GT(bloomed.at(32, 40)[0], 10);
    EXPECT_GT(bloomed.at(32, 40)[0], bloomed.at(32, 56)[0]);
}

TEST_F(RenderPost, EnergyConservingBloomKeepsAnEvenFieldAndAdditiveBrightensIt) {
    // An even field blurs to itself at every level: the energy-conserving composite gives it
    // back unchanged, the additive one adds its factors' worth on top.
    RenderScene scene = scene_looking({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
    scene.camera.clear_colour = {0.2f, 0.2f, 0.2f, 1.0f};
    const RgbaImage plain = draw(scene);
    scene.camera.bloom = Bloom{};
    const RgbaImage kept = draw(scene);
    scene.camera.bloom->composite = BloomComposite::additive;
    const RgbaImage added = draw(scene);
    for (const auto& [x, y] : {std::pair{2u, 2u}, std::pair{32u, 32u}, std::pair{61u, 45u}}) {
        EXPECT_NEAR(kept.at(x, y)[1], plain.at(x, y)[1], 2) << x << ", " << y;
        EXPECT_GT(added.at(x, y)[1], plain.at(x, y)[1] + 20) << x << ", " << y;
    }
}

TEST(RenderBloom, LevelFactorsFollowTheirParameters) {
    Bloom b;
    b.intensity = 0.42f;
    b.low_frequency_boost = 0.35f;
    b.low_frequency_boost_curvature = 0.95f;
    b.high_pass_frequency = 0.9f;
    // The top level carries the intensity alone; the boost raises lower levels; the high pass
    // cuts the ones past its frequency.
    EXPECT_NEAR(render::bloom_level_factor(b, 0, 8), 0.42f, 1e-5f);
    EXPECT_NEAR(render::bloom_level_factor(b, 4, 8), 0.42f + 0.35f * 0.58f, 1e-3f);
    EXPECT_LT(render::bloom_level_factor(b, 8, 8), render::bloom_level_factor(b, 7, 8));
    b.composite = BloomComposite::additive;
    EXPECT_NEAR(render::bloom_level_factor(b, 4, 8), 0.42f + 0.35f, 1e-3f);
}

TEST_F(RenderPost, NeutralToneMappingKeepsHueAndWhitensHighlights) {
    RenderScene scene = scene_looking({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
    scene.camera.tonemapping = Tonemapping::neutral;
    const MeshId quad = renderer->add_mesh(mesh::plane(20, 20));
    scene.items.push_back(item(quad, glow({0.5f, 0.25f, 0.1f})));
    RgbaImage low = draw(scene);
    // Below the knee colours pass unchanged.
    EXPECT_NEAR(red(low, 32, 32), 0.5f, 0.01f);
    EXPECT_NEAR(green(low, 32, 32), 0.25f, 0.01f);
    scene.items[0] = item(quad, glow({4.0f, 2.0f, 0.0f}));
    RgbaImage high = draw(scene);
    EXPECT_LT(high.at(32, 32)[0], 255);
    EXPECT_GT(high.at(32, 32)[0], 240);
    EXPECT_GT(green(high, 32, 32), red(high, 32, 32) * 0.5f);  // washed towards white
    EXPECT_GT(high.at(32, 32)[2], 0);
}

TEST_F(RenderPost, FullScreenPassGetsItsUniform) {
    shader::register_source("embedded://test/tint.frag", R"(
in vec2 uv;
layout(binding = 0) uniform sampler2D source;
layout(std140, binding = 4) uniform Tint { vec4 factor; } tint;
layout(location = 0) out vec4 colour;
void main() { colour = texture(source, uv) * tint.factor; }
)");
    RenderScene scene = scene_looking({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
    scene.items.push_back(item(renderer->add_mesh(mesh::plane(20, 20)), glow({0.5f, 0.5f, 0.5f})));
    const glm::vec4 factor(1.0f, 0.5f, 0.0f, 1.0f);
    scene.camera.post_passes.push_back({"embedded://test/tint.frag", material::bytes_of(factor)});
    const RgbaImage image = draw(scene);
    EXPECT_NEAR(red(image, 32, 32), 0.5f, 0.01f);
    EXPECT_NEAR(green(image, 32, 32), 0.25f, 0.01f);
    EXPECT_EQ(image.at(32, 32)[2], 0);

    // Each pass gets its own timing span under its name, inside the whole post step's.
    scene.camera.post_passes.push_back(
        {"embedded://test/tint.frag", material::bytes_of(factor), "speed_blur"});
    scene.camera.post_passes[0].name = "tint";
    PassTimer timer;
    renderer->render(scene, size, size, false, &timer);
    Diagnostics diagnostics;
    timer.collect(diagnostics);
    for (const char* path : {"render/post/elapsed_cpu", "render/post/tint/elapsed_cpu",
                             "render/post/speed_blur/elapsed_cpu"}) {
        EXPECT_NE(diagnostics.find(path), nullptr) << path;
    }
}

// A white triangle edge across a black picture, off the pixel grid.
class RenderAntiAlias : public RenderTest {
  protected:
    RenderScene edge_scene(AntiAlias mode) {
        RenderScene scene = scene_looking({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
        scene.camera.anti_alias = mode;
        MeshData tri;
        tri.positions = {{-3, 0, -3.3f}, {3.1f, 0, 3}, {3, 0, -3}};
        tri.normals.assign(3, {0, 1, 0});
        tri.indices = {0, 1, 2};
        PbrMaterial m = glow({1, 1, 1});
        m.cull = FaceCull::none;
        scene.items.push_back(item(renderer->add_mesh(tri), m));
        return scene;
    }

    // Pixels neither black nor white: the edge's blend.
    static int partial(const RgbaImage& image) {
        int count = 0;
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
            count += image.pixels[i] > 8 && image.pixels[i] < 247 ? 1 : 0;
        }
        return count;
    }
};

TEST_F(RenderAntiAlias, EveryModeSoftensTheEdge) {
    const int aliased = partial(draw(edge_scene(AntiAlias::off)));
    struct Case {
        const char* name;
        AntiAlias mode;
        bool sharpen;
    };
    for (const Case c :
         {Case{"fxaa", AntiAlias::fxaa, false}, Case{"smaa", AntiAlias::smaa, false},
          Case{"taa", AntiAlias::taa, false}, Case{"taa + sharpening", AntiAlias::taa, true}}) {
        SCOPED_TRACE(c.name);
        RenderScene scene = edge_scene(c.mode);
        if (c.sharpen) {
            scene.camera.sharpening = Sharpening{0.5f};
        }
        RgbaImage image;
        for (int frame = 0; frame < 8; ++frame) {
            image = draw(scene);
        }
        EXPECT_GT(partial(image), aliased + 20);
        // Flat areas stay flat.
        EXPECT_EQ(image.at(2, 2)[0], 0);
    }
}

// A glowing box sliding across the view, with its motion given, for `frames` frames.
class RenderMotion : public RenderTest {
  protected:
    RgbaImage slide(AntiAlias mode, bool motion_vectors, int frames) {
        RenderScene scene = scene_looking({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
        scene.camera.anti_alias = mode;
        scene.camera.motion_vector_prepass = motion_vectors;
        scene.items.push_back(
            item(renderer->add_mesh(mesh::box({3.0f, 3.0f, 3.0f})), glow({0.0f, 1.0f, 0.0f})));
        RgbaImage image;
        for (int frame = 0; frame < frames; ++frame) {
            const auto x = [](int f) { return static_cast<float>(f) * 0.3f; };
            scene.camera.reset_history = frame == 0;
            scene.items[0].transform = glm::translate(glm::mat4(1.0f), {x(frame), 0, 0});
            scene.items[0].previous_transform =
                glm::translate(glm::mat4(1.0f), {x(frame - 1), 0, 0});
            image = draw(scene);
        }
        return image;
    }
};

TEST_F(RenderMotion, FramesRenderWithoutMotionVectorsInEveryMode) {
    for (const AntiAlias mode :
         {AntiAlias::off, AntiAlias::fxaa, AntiAlias::smaa, AntiAlias::taa}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const RgbaImage image = slide(mode, false, 4);
        // The box has slid 0.9 m of its 1.5 m half width: the centre is still covered.
        EXPECT_GT(image.at(32, 32)[1], 200);
        EXPECT_EQ(image.at(2, 2)[1], 0);
    }
}

// Temporal anti-aliasing cannot reproject its history without motion vectors, so it brings
// them back: a moving scene comes out the same whether the camera asked for them or not.
TEST_F(RenderMotion, TemporalAntiAliasWritesMotionVectorsRegardless) {
    // Eight frames: a whole jitter cycle, so the second run starts on the same jitter.
    const RgbaImage with = slide(AntiAlias::taa, true, 8);
    const RgbaImage without = slide(AntiAlias::taa, false, 8);
    EXPECT_EQ(with.pixels, without.pixels);
}

TEST(RenderSmaa, AreasFollowTheRunShape) {
    // No turn at either end: nothing to blend.
    EXPECT_EQ(smaa::area(0, 3, 0, 3), glm::vec2(0.0f));
    // An L shape turning towards the positive side: largest at the turning end, none past the
    // middle.
    EXPECT_GT(smaa::area(1, 0, 0, 7).y, smaa::area(1, 2, 0, 5).y);
    EXPECT_EQ(smaa::area(1, 6, 0, 1), glm::vec2(0.0f));
    EXPECT_EQ(smaa::area(1, 0, 0, 7).x, 0.0f);
    // A Z shape crosses the edge in the middle of the run, symmetric about it.
    const glm::vec2 first = smaa::area(1, 0, 2, 4);
    const glm::vec2 last = smaa::area(1, 4, 2, 0);
    EXPECT_NEAR(first.y, last.x, 1e-6f);
    EXPECT_NEAR(first.y, 0.4f, 1e-3f);  // mean of the line over the first of five pixels
    // Both-ways turns count as no turn.
    EXPECT_EQ(smaa::area(3, 1, 3, 1), glm::vec2(0.0f));
    const std::vector<glm::vec2> lookup = smaa::area_lookup();
    ASSERT_EQ(lookup.size(), static_cast<std::size_t>(4 * smaa::distances * 4 * smaa::distances));
    EXPECT_EQ(lookup[static_cast<std::size_t>(2 * smaa::distances + 4) * 4 * smaa::distances +
                     1 * smaa::distances + 0],
              first);
}

class RenderReflections : public RenderTest {
  protected:
    RenderScene glossy_floor() {
        RenderScene scene = scene_looking({0, 2, 8}, {0, 0.5f, 0});
        PbrMaterial floor;
        floor.base_colour = glm::vec4(0.02f, 0.02f, 0.02f, 1.0f);
        floor.perceptual_roughness = 0.02f;
        floor.metallic = 1.0f;
        floor.fog = false;
        scene.items.push_back(item(renderer->add_mesh(mesh::plane(40, 40)), floor));
        scene.items.push_back(item(renderer->add_mesh(mesh::box({1.5f, 1.5f, 1.5f})),
                                   glow({0.0f, 4.0f, 0.0f}), at({0, 1.5f, 0})));
        return scene;
    }

    // How much the reflection's green gain bends from pixel to pixel below the horizon (its
    // second difference along rows): the speckle of a reflection traced with few rays, which a
    // smooth blur or a clean edge hardly shows.
    static int speckle(const RgbaImage& plain, const RgbaImage& reflected) {
        const auto gain = [&](std::uint32_t x, std::uint32_t y) {
            return reflected.at(x, y)[1] - plain.at(x, y)[1];
        };
        int total = 0;
        for (std::uint32_t y = 40; y < 64; ++y) {
            for (std::uint32_t x = 16; x < 47; ++x) {
                total += std::abs(gain(x + 1, y) - 2 * gain(x, y) + gain(x - 1, y));
            }
        }
        return total;
    }

    // The largest green gain in the column below the box, where the floor mirrors it.
    static int mirrored_gain(const RgbaImage& plain, const RgbaImage& reflected) {
        int gained = 0;
        for (std::uint32_t y = 40; y < 64; ++y) {
            gained = std::max(gained, reflected.at(32, y)[1] - plain.at(32, y)[1]);
        }
        return gained;
    }
};

TEST_F(RenderReflections, ShowABrightObjectInAGlossyFloor) {
    RenderScene scene = glossy_floor();
    const RgbaImage plain = draw(scene);
    scene.camera.reflections = ScreenSpaceReflections{};
    const RgbaImage reflected = draw(scene);
    EXPECT_GT(mirrored_gain(plain, reflected), 60);
    // Above the horizon nothing reflects.
    EXPECT_EQ(reflected.at(5, 3)[1], plain.at(5, 3)[1]);
}

// A replacement in the way a client writes one: several GGX rays per pixel, the count carried
// as a negative edge value, built from the shared pieces.
TEST_F(RenderReflections, ReplacementTracesSeveralRaysWithTheSharedPieces) {
    const std::string original = *shader::find_source("embedded://engine/ssr.frag");
    shader::register_source("embedded://engine/ssr.frag", R"(
#include "embedded://engine/ssr_common.glsl"
in vec2 uv;
layout(location = 0) out vec4 colour;
void main() {
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec4 base = texelFetch(lit_colour, pixel, 0);
    colour = base;
    float depth = texelFetch(depth_map, pixel, 0).r;
    if (depth <= 0.0) {
        return;
    }
    Surface s = read_gbuffer(pixel, depth, uv);
    float fade = roughness_fade(s.perceptual_roughness);
    if (s.unlit || fade <= 0.0) {
        return;
    }
    int n = clamp(int(round(-ssr.edge_and_depth.y)), 1, 16);
    vec3 v = normalize(view.camera_position.xyz - s.world_position);
    vec3 sum = vec3(0.0);
    for (int i = 0; i < n; ++i) {
        uint state = uint(pixel.x) * 2131358057u ^ uint(pixel.y) * 3416869721u ^ uint(i) * 2654435761u;
        vec2 u = vec2(ssr_random(state), ssr_random(state));
        vec3 weight;
        vec3 l = ssr_sample_ggx(s.normal, v, s.perceptual_roughness, surface_f0(s), u, weight);
        SsrHit hit = ssr_trace(s.world_position + s.normal * 0.01, l, ssr_random(state));
        if (hit.hit) {
            sum += texture(lit_colour, hit.uv).rgb * weight;
        }
    }
    colour = vec4(base.rgb + sum / float(n) * fade, base.a);
}
)");
    renderer->reload_shaders();
    RenderScene scene = glossy_floor();
    const RgbaImage plain = draw(scene);
    const auto traced = [&](float rays, float roughness) {
        ScreenSpaceReflections settings;
        settings.max_perceptual_roughness_starts_to_fade = 0.5f;
        settings.max_perceptual_roughness = 0.6f;
        settings.edge_fadeout_fully_active = -rays;
        settings.edge_fadeout_no_longer_active = -rays;
        scene.camera.reflections = settings;
        std::get<PbrMaterial>(scene.items[0].material).perceptual_roughness = roughness;
        return draw(scene);
    };
    const RgbaImage mirror = traced(4, 0.02f);
    scene.camera.reflections.reset();
    std::get<PbrMaterial>(scene.items[0].material).perceptual_roughness = 0.3f;
    const RgbaImage rough = draw(scene);
    // On a rougher floor one ray a pixel scatters: neighbours differ a lot. Sixteen rays
    // average much of that out (about half here, the pixel seeds being fixed), which a shader
    // ignoring the count cannot do.
    const int one = speckle(rough, traced(1, 0.3f));
    const int sixteen = speckle(rough, traced(16, 0.3f));
    shader::register_source("embedded://engine/ssr.frag", original);
    renderer->reload_shaders();
    EXPECT_GT(mirrored_gain(plain, mirror), 60);
    EXPECT_GT(one, 0);
    EXPECT_LT(sixteen * 10, one * 7) << "one ray " << one << ", sixteen " << sixteen;
}

TEST_F(RenderPost, ReplacedReflectionShaderIsUsedAfterReload) {
    RenderScene scene = scene_looking({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
    scene.items.push_back(item(renderer->add_mesh(mesh::plane(20, 20)), glow({0.2f, 0.2f, 0.2f})));
    scene.camera.reflections = ScreenSpaceReflections{};
    const std::string original = *shader::find_source("embedded://engine/ssr.frag");
    EXPECT_NEAR(red(draw(scene), 32, 32), 0.2f, 0.01f);
    shader::register_source("embedded://engine/ssr.frag", R"(
in vec2 uv;
layout(location = 0) out vec4 colour;
void main() { colour = vec4(0.0, 0.0, 1.0, 1.0); }
)");
    renderer->reload_shaders();
    const RgbaImage replaced = draw(scene);
    shader::register_source("embedded://engine/ssr.frag", original);
    EXPECT_EQ(replaced.at(32, 32)[0], 0);
    EXPECT_EQ(replaced.at(32, 32)[2], 255);
}

}  // namespace
