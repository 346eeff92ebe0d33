/*
 * Checks lights, exposure, emission, environment light, clear colour and fog by rendering a plane
 * and comparing pixels with values worked out by hand. The lit tests share floor_scene, whose
 * matte floor reduces shading to the Lambert term, so the expected value is a short product of
 * exposure, light and distance. The usual probe is pixel (32, 32), which looks at the world
 * origin, so a light's distance is simply the length of its position. Expected values are kept
 * below 1, where the picture would clip.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/tests/render_fixture.hpp"

using namespace engine;

namespace {

constexpr float pi = 3.14159265f;

// Uses plain TEST instead of the fixture, so nothing here makes a context current and create() has
// to answer with its error string.
TEST(RendererContext, WithoutContextSaysSo) {
    auto created = Renderer::create();
    ASSERT_TRUE(std::holds_alternative<std::string>(created));
    EXPECT_NE(std::get<std::string>(created).find("OpenGL"), std::string::npos);
}

class RenderLighting : public RenderTest {
  protected:
    // A matte white floor seen from straight above, so the centre pixel has n = v.
    RenderScene floor_scene() {
        // Looking straight down makes the default up vector parallel to the view direction, which
        // gives look_at no sideways axis; +z avoids that.
        RenderScene scene = scene_looking({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
        scene.camera.exposure.ev100 = 0.0f;
        PbrMaterial matte;
        matte.perceptual_roughness = 1.0f;
        matte.reflectance = 0.0f;
        matte.fog = false;
        scene.items.push_back(item(renderer->add_mesh(mesh::plane(40, 40)), matte));
        return scene;
    }
};

// Lambert: radiance = albedo / pi × illuminance, times the exposure 1 / 1.2 at EV 0.
TEST_F(RenderLighting, LightsAreLuxAndLumensWithInverseSquareFallOff) {
    struct Case {
        const char* name;
        std::optional<float> point_height;  // none: a directional light straight above
        float amount;                       // lumens or lux
        float expected;
    };
    const float exposure = 1.0f / 1.2f;
    // The 2 m case: 95 lm over 4 pi is 7.56 cd, divided by 4 gives 1.89 lux, and times 0.833 / pi
    // gives about 0.50. Twice the distance leaves a quarter, about 0.13, and the 1.5 lux sun gives
    // about 0.40.
    const Case cases[] = {
        {"point at 2 m", 2.0f, 95.0f, exposure / pi * (95.0f / (4 * pi)) / 4.0f},
        {"point at 4 m", 4.0f, 95.0f, exposure / pi * (95.0f / (4 * pi)) / 16.0f},
        {"sun", std::nullopt, 1.5f, exposure / pi * 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderScene scene = floor_scene();
        if (c.point_height) {
            PointLight light;
            light.intensity = c.amount;
            // A range this long keeps the range window at practically 1, leaving inverse square
            // alone to be measured.
            light.range = 1000.0f;
            light.position = {0, *c.point_height, 0};
            scene.point_lights.push_back(light);
        } else {
            // The direction points from the surface towards the light, so +y lights the floor from
            // above.
            scene.directional_lights.push_back({glm::vec3(1.0f), c.amount, {0, 1, 0}});
        }
        const RgbaImage image = draw(scene);
        // The relative tolerance leaves room for rounding to 8 bits; checking blue as well catches
        // a tint.
        EXPECT_NEAR(red(image, 32, 32), c.expected, c.expected * 0.04f);
        EXPECT_NEAR(blue(image, 32, 32), c.expected, c.expected * 0.04f);
    }
}

TEST_F(RenderLighting, PointLightStopsAtItsRange) {
    RenderScene scene = floor_scene();
    PointLight light;
    light.intensity = 95.0f;
    // The floor lies 0.1 m past the range. The same light with a long range reads about 0.50
    // there, so an exact zero shows the cut-off.
    light.range = 1.9f;
    light.position = {0, 2, 0};
    scene.point_lights.push_back(light);
    EXPECT_EQ(draw(scene).at(32, 32)[0], 0);
}

// A bike-sized light (18000 lm, 16 m range) at several heights over the floor: inverse square
// windowed by (1 − (d / range)^4)^2, nothing past the range, never nearer than the radius.
TEST_F(RenderLighting, PointLightFadesSmoothlyToItsRange) {
    struct Case {
        const char* name;
        float height;
        float radius;
        float ev100;  // keeps the expected value mid-scale
    };
    const float range = 16.0f;
    const float candela = 18000.0f / (4 * pi);
    const Case cases[] = {
        {"well inside", 4.0f, 0.0f, 5.5f},
        {"three quarters out", 12.0f, 0.0f, 1.0f},
        {"just past the range", 16.5f, 0.0f, -4.0f},
        {"inside a sphere light's radius", 1.0f, 2.0f, 7.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderScene scene = floor_scene();
        // One more EV halves the exposure. At 4 m, EV 5.5 brings the result to about 0.52; past
        // the range, EV -4 brightens the picture so that stray light would show.
        scene.camera.exposure.ev100 = c.ev100;
        PointLight light;
        light.intensity = 18000.0f;
        light.range = range;
        light.radius = c.radius;
        light.position = {0, c.height, 0};
        scene.point_lights.push_back(light);
        // This is already (d / range) squared, so squaring it again gives the fourth power. At 12
        // m it is 0.5625, and the window comes to about 0.47.
        const float ratio = c.height * c.height / (range * range);
        // The clamp has to come before the square: at 16.5 m the bracket is about -0.13, which
        // squared would give a false 0.017 of light.
        const float window = std::pow(std::max(1.0f - ratio * ratio, 0.0f), 2.0f);
        // At 1 m from a light of radius 2 the divisor is 4, not 1.
        const float nearest = std::max(c.height, c.radius);
        const float expected = camera::exposure_scale(scene.camera.exposure) / pi * candela *
                               window / (nearest * nearest);
        const RgbaImage image = draw(scene);
        if (window == 0.0f) {
            EXPECT_EQ(image.at(32, 32)[0], 0);
        } else {
            ASSERT_LT(expected, 0.9f);
            EXPECT_NEAR(red(image, 32, 32), expected, expected * 0.04f);
        }
    }
}

// The frame leaves out point lights whose reach ends outside the view; one that stands outside
// it (beside the view, behind the camera) yet reaches into it still lights what it reaches, and
// one that reaches nothing on screen does not take the others' place.
TEST_F(RenderLighting, PointLightsOutsideTheViewLightWhatTheyReach) {
    struct Case {
        const char* name;
        glm::vec3 position;
    };
    const float range = 16.0f;
    const float candela = 18000.0f / (4 * pi);
    // At the floor the view reaches about 4.1 m from the centre and the camera stands at 10 m, so
    // both positions are off screen yet within 16 m of the origin. The expected values are about
    // 0.19 and 0.33.
    const Case cases[] = {
        {"beside the view", {12, 2, 0}},
        {"behind the camera", {0, 14, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderScene scene = floor_scene();
        PointLight far_away;  // listed first: its range ends far from the view
        far_away.intensity = 18000.0f;
        far_away.range = range;
        far_away.position = {600, 2, 0};
        scene.point_lights.push_back(far_away);
        // A copy, so the two lights differ in position alone.
        PointLight light = far_away;
        light.position = c.position;
        scene.point_lights.push_back(light);
        const float d2 = glm::dot(c.position, c.position);
        const float ratio = d2 / (range * range);
        const float window = std::pow(1.0f - ratio * ratio, 2.0f);
        const float n_dot_l = c.position.y / std::sqrt(d2);
        const float expected =
            camera::exposure_scale(scene.camera.exposure) / pi * candela * window / d2 * n_dot_l;
        // A value near zero could not tell a lit floor from a dropped light, and one near 1 would
        // hide an excess.
        ASSERT_GT(expected, 0.1f);
        ASSERT_LT(expected, 0.9f);
        EXPECT_NEAR(red(draw(scene), 32, 32), expected, expected * 0.04f);
    }
}

TEST_F(RenderLighting, EmissiveIgnoresExposureWhileLitSurfacesFollowIt) {
    const MeshId quad = renderer->add_mesh(mesh::plane(4, 4));
    std::optional<std::uint8_t> emissive_seen;
    std::optional<std::uint8_t> lit_seen;
    // Three stops cut the reflected light to an eighth. The sRGB bytes shrink less, roughly from
    // 193 to 73 for the diffuse part, so the check below asks for under half.
    for (const float ev : {0.0f, 3.0f}) {
        SCOPED_TRACE(ev);
        RenderScene scene = scene_looking({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
        scene.camera.exposure.ev100 = ev;
        scene.directional_lights.push_back({glm::vec3(1.0f), 2.0f, {0, 1, 0}});
        PbrMaterial lit;
        lit.perceptual_roughness = 1.0f;
        lit.fog = false;
        scene.items.push_back(
            item(quad, glow({0.4f, 0.2f, 0.1f}), glm::translate(glm::mat4(1.0f), {-2.5f, 0, 0})));
        scene.items.push_back(item(quad, lit, glm::translate(glm::mat4(1.0f), {2.5f, 0, 0})));
        const RgbaImage image = draw(scene);
        // The camera's +x points to the picture's left when looking down with +z up.
        const std::uint8_t emissive = image.at(44, 32)[0];
        const std::uint8_t surface = image.at(20, 32)[0];
        // The first pass only records; the second compares against it.
        if (emissive_seen) {
            EXPECT_EQ(emissive, *emissive_seen);
            EXPECT_LT(surface, *lit_seen / 2);
        }
        EXPECT_NEAR(linear(emissive), 0.4f, 0.01f);
        emissive_seen = emissive;
        lit_seen = surface;
    }
}

TEST_F(RenderLighting, ClearColourShowsWhereNothingIsDrawn) {
    RenderScene scene = scene_looking({0, 0, 5}, {0, 0, 0});
    scene.camera.clear_colour = material::srgb(0.2f, 0.4f, 0.6f);
    const RgbaImage image = draw(scene);
    // The components are given sRGB encoded, so they come back as 255 times themselves: 0.2 gives
    // 51.
    EXPECT_NEAR(image.at(3, 60)[0], 51, 1);
    EXPECT_NEAR(image.at(3, 60)[1], 102, 1);
    EXPECT_NEAR(image.at(3, 60)[2], 153, 1);
}

TEST_F(RenderLighting, EnvironmentLightsAGlossyMetal) {
    ImageData cube;
    cube.width = cube.height = 4;
    cube.levels = 3;
    cube.cube = true;
    cube.format = TextureFormat::rgba32f;
    cube.data.resize(material::expected_bytes(cube));
    auto* texels = reinterpret_cast<float*>(cube.data.data());
    // A texel is four floats, 16 bytes. Filling every face and mip level alike makes the result
    // independent of the reflection direction and of the level that roughness selects.
    for (std::size_t i = 0; i < cube.data.size() / 16; ++i) {
        texels[i * 4 + 0] = 0.0f;
        texels[i * 4 + 1] = 0.001f;
        texels[i * 4 + 2] = 0.0f;
        texels[i * 4 + 3] = 1.0f;
    }
    const ImageId id = renderer->add_image(cube);
    ASSERT_NE(id.value, 0u);
    RenderScene scene = scene_looking({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
    scene.camera.exposure.ev100 = 0.0f;
    PbrMaterial metal;
    metal.metallic = 1.0f;
    metal.perceptual_roughness = 0.1f;
    metal.fog = false;
    scene.items.push_back(item(renderer->add_mesh(mesh::plane(40, 40)), metal));
    // Drawn before the environment is set: with no lights the metal must be black, so the later
    // green comes from the cube alone.
    const std::uint8_t dark = draw(scene).at(32, 32)[1];
    // 0.001 times 1000 is 1, which exposure brings to about 0.83 before reflection losses; byte
    // 100 is only about 0.13 linear.
    scene.environment = EnvironmentLight{id, 1000.0f};
    const RgbaImage lit = draw(scene);
    EXPECT_EQ(dark, 0);
    EXPECT_GT(lit.at(32, 32)[1], 100);
    EXPECT_EQ(lit.at(32, 32)[0], 0);
}

TEST_F(RenderLighting, FogGrowsWithDistance) {
    const MeshId quad = renderer->add_mesh(mesh::plane(400, 400));
    const float density = 0.02f;
    float previous = -1.0f;
    for (const float distance : {5.0f, 20.0f, 80.0f}) {
        SCOPED_TRACE(distance);
        RenderScene scene = scene_looking({0, distance, 0}, {0, 0, 0}, {0, 0, 1});
        scene.camera.fog = DistanceFog{{1.0f, 0.0f, 0.0f, 1.0f}, density, 8.0f};
        PbrMaterial m = glow({0.0f, 0.0f, 0.5f});
        // glow turns fog off, so it has to be switched back on here.
        m.fog = true;
        scene.items.push_back(item(quad, m));
        const RgbaImage image = draw(scene);
        // The centre ray is vertical, so its length equals the camera height. The fog share is
        // about 0.10 at 5 m, 0.33 at 20 m and 0.80 at 80 m, and the blue glow keeps the rest.
        const float amount = 1.0f - std::exp(-distance * density);
        EXPECT_NEAR(red(image, 32, 32), amount, 0.02f);
        EXPECT_NEAR(blue(image, 32, 32), 0.5f * (1.0f - amount), 0.02f);
        EXPECT_GT(red(image, 32, 32), previous);
        previous = red(image, 32, 32);
    }
}

TEST_F(RenderLighting, FogOffMaterialsStayClear) {
    RenderScene scene = scene_looking({0, 50, 0}, {0, 0, 0}, {0, 0, 1});
    // At 50 m this density would turn the pixel about 92 percent red if the material took part.
    scene.camera.fog = DistanceFog{{1.0f, 0.0f, 0.0f, 1.0f}, 0.05f, 8.0f};
    scene.items.push_back(
        item(renderer->add_mesh(mesh::plane(400, 400)), glow({0.0f, 0.0f, 0.5f})));
    const RgbaImage image = draw(scene);
    EXPECT_EQ(image.at(32, 32)[0], 0);
    EXPECT_NEAR(blue(image, 32, 32), 0.5f, 0.01f);
}

}  // namespace
