/*
 * Gives a test its own renderer and turns a small scene into numbers that a formula can be checked
 * against. A test starts from scene_looking, adds entries made with item, and passes the scene to
 * draw, which fails the test if the renderer reports errors. The picture holds sRGB bytes, so red,
 * green and blue decode them to linear light before any comparison.
 */
#pragma once
// A renderer on a hidden offscreen GL 4.5 context, with helpers for small scenes. A machine
// without the context fails loudly (see gl_fixture.hpp).

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "engine/render.hpp"
#include "engine/tests/gl_fixture.hpp"

class RenderTest : public OffscreenGl {
  protected:
    static constexpr std::uint32_t size = 64;

    void SetUp() override {
        OffscreenGl::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this check
        // the renderer would be created with no context.
        if (HasFatalFailure()) {
            return;
        }
        auto created = engine::Renderer::create();
        if (auto* error = std::get_if<std::string>(&created)) {
            GTEST_FAIL() << *error;
        }
        renderer.emplace(std::move(std::get<engine::Renderer>(created)));
    }

    void TearDown() override {
        // The renderer goes first because its GL objects need the context. When SetUp stopped
        // early the optional is empty and reset does nothing.
        renderer.reset();
        OffscreenGl::TearDown();
    }

    // A camera at `eye` looking at `target`, with no tone mapping so values read back plainly.
    static engine::RenderScene scene_looking(glm::vec3 eye, glm::vec3 target,
                                             glm::vec3 up = {0, 1, 0}) {
        engine::RenderScene scene;
        scene.camera.world_from_view = engine::camera::look_at(eye, target, up);
        scene.camera.tonemapping = engine::Tonemapping::none;
        return scene;
    }

    engine::RgbaImage draw(const engine::RenderScene& scene, std::uint32_t w = size,
                           std::uint32_t h = size) {
        renderer->render(scene, w, h);
        // front() is evaluated only when the check fails, so it never reads an empty list.
        EXPECT_TRUE(renderer->errors().empty()) << renderer->errors().front();
        return renderer->read_picture();
    }

    // Byte 188 decodes to about 0.50, not 0.74.
    static float linear(std::uint8_t c) {
        return engine::material::srgb_to_linear(static_cast<float>(c) / 255.0f);
    }
    static float red(const engine::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
        return linear(image.at(x, y)[0]);
    }
    static float green(const engine::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
        return linear(image.at(x, y)[1]);
    }
    static float blue(const engine::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
        return linear(image.at(x, y)[2]);
    }

    static engine::DrawItem item(engine::MeshId mesh, engine::Material material,
                                 glm::mat4 transform = glm::mat4(1.0f)) {
        engine::DrawItem d;
        d.mesh = mesh;
        d.material = std::move(material);
        d.transform = transform;
        return d;
    }

    static engine::PbrMaterial glow(glm::vec3 colour,
                                    engine::AlphaMode mode = engine::AlphaMode::opaque,
                                    float alpha = 1.0f) {
        engine::PbrMaterial m;
        // Black base colour and zero reflectance leave the lights nothing to reflect, so the pixel
        // shows `colour` alone.
        m.base_colour = glm::vec4(0.0f, 0.0f, 0.0f, alpha);
        m.emissive = glm::vec4(colour, 0.0f);
        m.alpha_mode = mode;
        m.perceptual_roughness = 1.0f;  // no highlight from the lights in a scene
        m.reflectance = 0.0f;
        m.fog = false;
        return m;
    }

    std::optional<engine::Renderer> renderer;
};
