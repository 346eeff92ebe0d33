// The chase camera's frame at 640 x 360 on the offscreen driver (Mesa's software GL on a machine
// without a GPU), for each anti-aliasing mode and each reflection level, with the speed blur at
// full strength and the client's reflection shader: milliseconds per pass as counters. The
// goal is the default settings (TAA, medium reflections, one ray) within 16.7 ms a frame.
//
// The arena view is not drawn by the client yet, so the scene stands in for a huge-arena frame
// at a rider's height: a glossy grid floor, twelve riders (boxes with their lights) and their
// translucent ribbon walls.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "client/camera.hpp"
#include "client/speed_blur.hpp"
#include "client/ssr_denoise.hpp"
#include "engine/app.hpp"
#include "engine/render.hpp"

using namespace engine;

namespace {

struct Context {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    std::optional<Renderer> renderer;

    Context() {
        SDL_setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            std::fprintf(stderr, "no video: %s\n", SDL_GetError());
            return;
        }
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window =
            SDL_CreateWindow("camera bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        gl = window ? SDL_GL_CreateContext(window) : nullptr;
        if (!gl) {
            std::fprintf(stderr, "no GL 4.5 context: %s\n", SDL_GetError());
            return;
        }
        App app;  // the client's shaders, as the start-up registers them
        client::speed_blur::install(app);
        client::ssr_denoise::install(app);
        auto created = Renderer::create();
        if (auto* r = std::get_if<Renderer>(&created)) {
            renderer.emplace(std::move(*r));
        } else {
            std::fprintf(stderr, "%s\n", std::get<std::string>(created).c_str());
        }
    }
};

Context& context() {
    static Context c;
    return c;
}

RenderScene ride(Renderer& r, const client::settings::GameSettings& s) {
    RenderScene scene;
    scene.camera = client::camera::base_view(s);
    client::camera::apply_render_quality(scene.camera, s);
    scene.camera.world_from_view = camera::look_at({0, 4.05f, -9.2f}, {0, 1.05f, 8}, {0, 1, 0});
    scene.camera.oit->fragments_per_pixel =
        static_cast<float>(client::camera::oit_budget(640, 360));
    client::speed_blur::put_pass(scene.camera, {1.0f, 0.10f, 0.38f, 0.0f});
    scene.directional_lights.push_back(
        {glm::vec3(0.75f, 0.85f, 1.0f), 4500.0f, glm::normalize(glm::vec3(0.3f, 1, 0.4f))});
    scene.ambient = {glm::vec3(material::srgb(0.45f, 0.6f, 0.9f)), 28.0f};

    PbrMaterial glass;
    glass.base_colour = material::srgb(0.012f, 0.016f, 0.024f);
    glass.emissive = glm::vec4(0.45f, 2.8f, 5.2f, 0.0f);
    glass.perceptual_roughness = 0.045f;
    glass.metallic = 0.94f;
    glass.reflectance = 0.62f;
    ImageData grid;
    grid.width = grid.height = 64;
    grid.levels = 7;
    grid.sampler = {true, true, true, true, 1.0f};
    grid.data.resize(material::expected_bytes(grid));
    for (std::size_t i = 0; i < grid.data.size(); i += 4) {
        const std::size_t p = i / 4;
        const bool line = p < 64 * 64 && (p % 64 < 2 || (p / 64) % 64 < 2);
        const auto v = std::byte{static_cast<unsigned char>(line ? 255 : 0)};
        grid.data[i] = grid.data[i + 1] = grid.data[i + 2] = v;
        grid.data[i + 3] = std::byte{255};
    }
    glass.emissive_texture = r.add_image(grid);
    glass.uv_transform = glm::mat3(glm::vec3(330, 0, 0), glm::vec3(0, 330, 0), glm::vec3(0, 0, 1));
    DrawItem floor;
    floor.mesh = r.add_mesh(mesh::plane(1320, 1320));
    floor.material = glass;
    scene.items.push_back(floor);

    const MeshId bike = r.add_mesh(mesh::box({0.5f, 0.6f, 1.2f}));
    const MeshId wall = r.add_mesh(mesh::box({0.04f, 0.6f, 20.0f}));
    for (int i = 0; i < 12; ++i) {
        const float a = static_cast<float>(i) * 0.5236f;
        const glm::vec3 at(std::sin(a) * 18.0f, 0.6f, std::cos(a) * 18.0f + 22.0f);
        const glm::vec3 colour(0.2f + 0.06f * static_cast<float>(i), 0.6f, 1.0f);
        PbrMaterial body;
        body.base_colour = glm::vec4(0.05f, 0.05f, 0.06f, 1.0f);
        body.emissive = glm::vec4(colour * 3.0f, 0.0f);
        body.perceptual_roughness = 0.3f;
        DrawItem d;
        d.mesh = bike;
        d.material = body;
        d.transform = glm::translate(glm::mat4(1.0f), at);
        scene.items.push_back(d);
        PbrMaterial ribbon;
        ribbon.base_colour = glm::vec4(colour, 0.45f);
        ribbon.unlit = true;
        ribbon.alpha_mode = AlphaMode::blend;
        ribbon.cull = FaceCull::none;
        DrawItem w;
        w.mesh = wall;
        w.material = ribbon;
        w.transform = glm::translate(glm::mat4(1.0f), at - glm::vec3(0, 0, 20.0f));
        scene.items.push_back(w);
        scene.point_lights.push_back({colour, 18000.0f, 16.0f, at + glm::vec3(0, 0.7f, 0), 0.0f});
    }
    return scene;
}

void chase_frame(benchmark::State& state) {
    Context& c = context();
    if (!c.renderer) {
        state.SkipWithError("no GL 4.5 context");
        return;
    }
    client::settings::GameSettings s;
    s.anti_alias = static_cast<client::settings::AntiAlias>(state.range(0));
    s.reflections = static_cast<client::settings::Reflections>(state.range(1));
    s.reflection_denoise = static_cast<std::uint8_t>(state.range(2));
    RenderScene scene = ride(*c.renderer, s);
    c.renderer->render(scene, 640, 360, true);  // warm: programs, targets
    scene.camera.reset_history = false;
    std::map<std::string, double> pass_total;
    double frame_total = 0.0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        c.renderer->render(scene, 640, 360, true);
        for (const PassTime& p : c.renderer->stats().passes) {
            pass_total[p.pass] += p.milliseconds;
        }
        frame_total += c.renderer->stats().frame_milliseconds;
        ++frames;
    }
    for (const auto& [pass, total] : pass_total) {
        state.counters[pass + "_ms"] = total / static_cast<double>(frames);
    }
    state.counters["frame_ms"] = frame_total / static_cast<double>(frames);
}

// Anti-alias mode (off, FXAA, SMAA, TAA, TAA with sharpening) × reflection level (off, low,
// medium, high) with one ray, then the denoise levels on medium reflections under TAA.
void modes(benchmark::internal::Benchmark* b) {
    for (int aa = 0; aa < 5; ++aa) {
        for (int level = 0; level < 4; ++level) {
            b->Args({aa, level, 0});
        }
    }
    for (int denoise = 1; denoise < 4; ++denoise) {
        b->Args({3, 2, denoise});
    }
}
BENCHMARK(chase_frame)
    ->Apply(modes)
    ->ArgNames({"aa", "reflections", "denoise"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

}  // namespace
