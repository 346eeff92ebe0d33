// The client's passes on the renderer, drawn offscreen: the speed blur, the multi-ray
// reflections and the camera's exposure.

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "client/camera.hpp"
#include "client/speed_blur.hpp"
#include "client/ssr_denoise.hpp"
#include "engine/app.hpp"
#include "engine/screenshot.hpp"
#include "engine/shader.hpp"
#include "engine/tests/render_fixture.hpp"

using namespace engine;

namespace {

glm::mat4 at(glm::vec3 p) {
    return glm::translate(glm::mat4(1.0f), p);
}

class SpeedBlurPass : public RenderTest {
  protected:
    void SetUp() override {
        RenderTest::SetUp();
        engine::App app;
        client::speed_blur::install(app);
    }

    // Small bright squares on black, seen from above: one where the bike sits (just below the
    // middle) and one near a corner.
    RgbaImage squares(float strength) {
        RenderScene scene = scene_looking({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
        const MeshId dot = renderer->add_mesh(mesh::plane(0.4f, 0.4f));
        scene.items.push_back(item(dot, glow({1.0f, 1.0f, 1.0f}), at({-2.9f, 0, -2.9f})));
        scene.items.push_back(item(dot, glow({1.0f, 1.0f, 1.0f}), at({0.0f, 0, -0.41f})));
        client::speed_blur::put_pass(scene.camera, {strength, 0.10f, 0.38f, 0.0f});
        return draw(scene);
    }

    static int lit(const RgbaImage& image, int x, int y) {
        return image.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))[1];
    }
};

TEST_F(SpeedBlurPass, SmearsTheEdgesRadiallyAndLeavesTheCentre) {
    const RgbaImage sharp = squares(0.0f);
    const RgbaImage blurred = squares(1.0f);
    // Left beside the test output for looking.
    EXPECT_EQ(screenshot::write_png(ZARVO_TEST_OUTPUT "/speed_blur_off.png", sharp), std::nullopt);
    EXPECT_EQ(screenshot::write_png(ZARVO_TEST_OUTPUT "/speed_blur_full.png", blurred),
              std::nullopt);
    // Find the corner square: the lit pixel farthest from the middle.
    int cx = 0;
    int cy = 0;
    float far = 0.0f;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const float r = std::hypot(x - 32.0f, y - 35.2f);
            if (lit(sharp, x, y) > 200 && r > far) {
                far = r;
                cx = x;
                cy = y;
            }
        }
    }
    ASSERT_GT(far, 20.0f) << "no corner square";
    // The square is about three pixels wide; along the line to the centre the blur reaches
    // 0.08 of the screen (five pixels) past it, across that line it adds nothing.
    const glm::vec2 radial = glm::normalize(glm::vec2(cx - 32.0f, cy - 35.2f));
    const glm::vec2 across(-radial.y, radial.x);
    const auto sample = [&](const RgbaImage& image, glm::vec2 offset) {
        return lit(image, cx + static_cast<int>(std::lround(offset.x)),
                   cy + static_cast<int>(std::lround(offset.y)));
    };
    EXPECT_EQ(sample(sharp, -radial * 6.0f), 0);
    EXPECT_GT(sample(blurred, -radial * 6.0f), 10);
    EXPECT_EQ(sample(blurred, across * 6.0f), 0);
    EXPECT_LT(sample(blurred, {0, 0}), sample(sharp, {0, 0}));
    // Within 0.10 of the centre (6.4 pixels) nothing moves.
    for (int y = 29; y <= 41; ++y) {
        for (int x = 26; x <= 38; ++x) {
            if (std::hypot(x + 0.5f - 32.0f, y + 0.5f - 35.2f) < 6.0f) {
                ASSERT_EQ(lit(sharp, x, y), lit(blurred, x, y)) << x << ", " << y;
            }
        }
    }
    EXPECT_GT(lit(blurred, 32, 35), 200);  // the centre square is there
}

TEST_F(SpeedBlurPass, NoPassWhileTooWeakAndClampsAtTheBorder) {
    EXPECT_FALSE(client::speed_blur::pass({1e-4f, 0.1f, 0.38f, 0.0f}).has_value());
    RenderScene scene = scene_looking({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
    scene.camera.post_passes.push_back({"embedded://zarvo/shaders/speed_blur.frag", {}, "other"});
    client::speed_blur::put_pass(scene.camera, {0.5f, 0.1f, 0.38f, 0.0f});
    ASSERT_EQ(scene.camera.post_passes.size(), 2u);
    EXPECT_EQ(scene.camera.post_passes[0].name, "speed_blur");
    client::speed_blur::put_pass(scene.camera, {0.0f, 0.1f, 0.38f, 0.0f});
    ASSERT_EQ(scene.camera.post_passes.size(), 1u);
    EXPECT_EQ(scene.camera.post_passes[0].name, "other");

    // A bright floor to the edges: taps past the border read the border, not black.
    RenderScene full = scene_looking({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
    full.items.push_back(item(renderer->add_mesh(mesh::plane(40, 40)), glow({0.5f, 0.5f, 0.5f})));
    client::speed_blur::put_pass(full.camera, {1.0f, 0.1f, 0.38f, 0.0f});
    const RgbaImage image = draw(full);
    EXPECT_NEAR(green(image, 0, 0), 0.5f, 0.01f);
    EXPECT_NEAR(green(image, 63, 63), 0.5f, 0.01f);
}

TEST(SpeedBlurStrength, FollowsTheFeelAndTheSettings) {
    client::settings::GameSettings s;  // blur 10, medium
    EXPECT_FLOAT_EQ(client::speed_blur::strength(s, 1.0f), 0.1f);
    EXPECT_FLOAT_EQ(client::speed_blur::strength(s, 0.5f), 0.05f);
    s.motion_blur = client::settings::FeelLevel::high;
    EXPECT_FLOAT_EQ(client::speed_blur::strength(s, 1.0f), 0.16f);
    s.blur = 100;
    EXPECT_FLOAT_EQ(client::speed_blur::strength(s, 1.0f), 1.0f);
    s.motion_blur = client::settings::FeelLevel::off;
    EXPECT_EQ(client::speed_blur::strength(s, 1.0f), 0.0f);
    s.motion_blur = client::settings::FeelLevel::medium;
    s.blur = 0;
    EXPECT_EQ(client::speed_blur::strength(s, 1.0f), 0.0f);
}

class Reflections : public RenderTest {
  protected:
    void TearDown() override {
        shader::register_source(std::string(client::ssr_denoise::engine_path), original);
        RenderTest::TearDown();
    }

    RenderScene glossy_floor(float roughness) {
        RenderScene scene = scene_looking({0, 2, 8}, {0, 0.5f, 0});
        PbrMaterial floor;
        floor.base_colour = glm::vec4(0.02f, 0.02f, 0.02f, 1.0f);
        floor.perceptual_roughness = roughness;
        floor.metallic = 1.0f;
        floor.fog = false;
        scene.items.push_back(item(renderer->add_mesh(mesh::plane(40, 40)), floor));
        scene.items.push_back(item(renderer->add_mesh(mesh::box({1.5f, 1.5f, 1.5f})),
                                   glow({0.0f, 4.0f, 0.0f}), at({0, 1.5f, 0})));
        return scene;
    }

    RgbaImage traced(RenderScene scene, std::uint8_t denoise) {
        auto r = client::camera::reflection_settings(client::settings::Reflections::high, denoise);
        r->max_perceptual_roughness_starts_to_fade = 0.5f;
        r->max_perceptual_roughness = 0.6f;
        scene.camera.reflections = r;
        return draw(scene);
    }

    void use_replacement() {
        engine::App app;
        app.install(client::ssr_denoise::install);
        renderer->reload_shaders();
    }

    // Second differences of the reflection's green gain along rows below the horizon.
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

    std::string original = *shader::find_source(client::ssr_denoise::engine_path);
};

TEST_F(Reflections, OneRayIsTheRenderersOwnAndMoreRaysAverageTheSpeckle) {
    // Each picture on its first frame of a new renderer: the march's jitter moves with the
    // frame count.
    const auto first_frame = [&](bool defaults) {
        renderer.reset();
        renderer.emplace(std::move(std::get<Renderer>(Renderer::create())));
        RenderScene mirror = glossy_floor(0.02f);
        if (defaults) {
            mirror.camera.reflections = ScreenSpaceReflections{};  // positive edge values
            return draw(mirror);
        }
        return traced(mirror, 0);
    };
    const RgbaImage own = first_frame(false);
    const RgbaImage own_defaults = first_frame(true);
    use_replacement();
    EXPECT_EQ(client::ssr_denoise::replacement(),
              *shader::find_source(client::ssr_denoise::engine_path));
    EXPECT_EQ(first_frame(false).pixels, own.pixels);
    EXPECT_EQ(first_frame(true).pixels, own_defaults.pixels);

    const RenderScene rough = glossy_floor(0.3f);
    const RgbaImage plain = draw(rough);
    const int two = speckle(plain, traced(rough, 1));
    const int eight = speckle(plain, traced(rough, 3));
    EXPECT_GT(two, 0);
    EXPECT_LT(eight * 10, two * 8) << "two rays " << two << ", eight " << eight;
    // The reflection is there: the mirrored box brightens the floor below it.
    const RgbaImage reflected = traced(rough, 3);
    int gained = 0;
    for (std::uint32_t y = 40; y < 64; ++y) {
        gained = std::max(gained, reflected.at(32, y)[1] - plain.at(32, y)[1]);
    }
    EXPECT_GT(gained, 10);
}

// Exposure scales what lights give (sun, bulbs, ambient) and never the emissive glow: the
// wrong way round, either the glowing trails or the lit floor would vanish.
TEST_F(RenderTest, ExposureScalesLightsAndNotEmissive) {
    const auto picture = [&](float ev100) {
        RenderScene scene = scene_looking({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
        scene.camera.exposure.ev100 = ev100;
        PbrMaterial grey;
        grey.base_colour = glm::vec4(0.5f, 0.5f, 0.5f, 1.0f);
        grey.perceptual_roughness = 1.0f;
        grey.fog = false;
        scene.items.push_back(item(renderer->add_mesh(mesh::plane(4, 8)), grey, at({-2, 0, 0})));
        scene.items.push_back(
            item(renderer->add_mesh(mesh::plane(4, 8)), glow({0.3f, 0.3f, 0.3f}), at({2, 0, 0})));
        DirectionalLight sun;
        sun.illuminance = 4500.0f;
        sun.direction = {0, 1, 0};
        scene.directional_lights.push_back(sun);
        scene.ambient = {glm::vec3(1.0f), 28.0f};
        return draw(scene);
    };
    // Two stops darker than the game's camera, so that one stop more stays below white.
    const RgbaImage normal = picture(11.7f);
    const RgbaImage brighter = picture(10.7f);
    // Which half is which: the lit plane is at −x, seen from above with +z up the picture.
    const auto mean = [](const RgbaImage& image, std::uint32_t x0) {
        float sum = 0.0f;
        for (std::uint32_t y = 24; y < 40; ++y) {
            for (std::uint32_t x = x0; x < x0 + 8; ++x) {
                sum += linear(image.at(x, y)[1]);
            }
        }
        return sum / 128.0f;
    };
    const float left_n = mean(normal, 8);
    const float right_n = mean(normal, 48);
    const float left_b = mean(brighter, 8);
    const float right_b = mean(brighter, 48);
    const bool lit_left = std::abs(left_b - left_n) > std::abs(right_b - right_n);
    const float lit_n = lit_left ? left_n : right_n;
    const float lit_b = lit_left ? left_b : right_b;
    const float glow_n = lit_left ? right_n : left_n;
    const float glow_b = lit_left ? right_b : left_b;
    EXPECT_GT(lit_n, 0.02f);
    EXPECT_NEAR(lit_b / lit_n, 2.0f, 0.15f);
    EXPECT_NEAR(glow_n, 0.3f, 0.02f);
    EXPECT_NEAR(glow_b, 0.3f, 0.02f);
    // Left beside the test output for looking.
    EXPECT_EQ(screenshot::write_png(ZARVO_TEST_OUTPUT "/exposure.png", normal), std::nullopt);
}

}  // namespace
