// A busy arena-like frame on the software GL of the build machine: a glossy glass floor with a
// glowing grid, forty boxes, ten riders' lights, glass walls drawn with order-independent
// transparency, fog, reflections, bloom, TAA with sharpening. Reports milliseconds per pass
// and per frame as counters.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include <glm/gtc/matrix_transform.hpp>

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
            SDL_CreateWindow("render bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        gl = window ? SDL_GL_CreateContext(window) : nullptr;
        if (!gl) {
            std::fprintf(stderr, "no GL 4.5 context: %s\n", SDL_GetError());
            return;
        }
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

RenderScene arena(Renderer& r) {
    RenderScene scene;
    CameraView& c = scene.camera;
    c.world_from_view = camera::look_at({0, 3.2f, -8}, {0, 1.0f, 4}, {0, 1, 0});
    c.clear_colour = material::srgb(0.008f, 0.012f, 0.02f);
    c.fog = DistanceFog{material::srgb(0.005f, 0.01f, 0.022f), 0.00155f, 8.0f};
    c.bloom = Bloom{
        0.42f, 0.35f, 0.95f, 0.9f, 0.0f, 0.0f, 512, {1, 1}, BloomComposite::energy_conserving};
    c.anti_alias = AntiAlias::taa;
    c.sharpening = Sharpening{0.5f};
    ScreenSpaceReflections ssr;
    ssr.linear_steps = 20;
    c.reflections = ssr;
    c.oit = OrderIndependentTransparency{16, 8.0f, 0.0f};

    scene.directional_lights.push_back(
        {glm::vec3(0.75f, 0.85f, 1.0f), 4500.0f, glm::normalize(glm::vec3(0.3f, 1, 0.4f))});
    for (int i = 0; i < 10; ++i) {
        const float a = static_cast<float>(i) * 0.628f;
        scene.point_lights.push_back({glm::vec3(0.2f + 0.08f * static_cast<float>(i), 0.6f, 1.0f),
                                      18000.0f,
                                      16.0f,
                                      {std::sin(a) * 20, 1.4f, std::cos(a) * 20 + 20}});
    }

    PbrMaterial glass;
    glass.base_colour = material::srgb(0.012f, 0.016f, 0.024f);
    glass.emissive = glm::vec4(0.45f, 2.8f, 5.2f, 0.0f);
    glass.perceptual_roughness = 0.045f;
    glass.metallic = 0.94f;
    glass.reflectance = 0.62f;
    glass.cull = FaceCull::none;
    ImageData grid;
    grid.width = grid.height = 64;
    grid.levels = 7;
    grid.sampler = {true, true, true, true, 16.0f};
    grid.data.resize(material::expected_bytes(grid));
    for (std::size_t i = 0; i < grid.data.size(); i += 4) {
        const std::size_t p = i / 4;
        const bool line = p < 64 * 64 && (p % 64 < 2 || (p / 64) % 64 < 2);
        const auto v = std::byte{static_cast<unsigned char>(line ? 255 : 0)};
        grid.data[i] = grid.data[i + 1] = grid.data[i + 2] = v;
        grid.data[i + 3] = std::byte{255};
    }
    glass.emissive_texture = r.add_image(grid);
    glass.uv_transform = glm::mat3(glm::vec3(40, 0, 0), glm::vec3(0, 40, 0), glm::vec3(0, 0, 1));
    DrawItem floor;
    floor.mesh = r.add_mesh(mesh::plane(400, 400));
    floor.material = glass;
    scene.items.push_back(floor);

    const MeshId box = r.add_mesh(mesh::box({2, 2, 2}));
    for (int i = 0; i < 40; ++i) {
        PbrMaterial m;
        m.base_colour = glm::vec4(0.3f, 0.3f, 0.35f, 1.0f);
        m.perceptual_roughness = 0.4f;
        DrawItem d;
        d.mesh = box;
        d.material = m;
        d.transform = glm::translate(glm::mat4(1.0f), {static_cast<float>(i % 8 - 4) * 6.0f, 1.0f,
                                                       static_cast<float>(i / 8) * 8.0f + 4.0f});
        scene.items.push_back(d);
    }
    const MeshId wall = r.add_mesh(mesh::box({0.05f, 1.2f, 12.0f}));
    for (int i = 0; i < 12; ++i) {
        PbrMaterial m;
        m.base_colour = glm::vec4(0.2f, 0.8f, 1.0f, 0.45f);
        m.unlit = true;
        m.alpha_mode = AlphaMode::blend;
        m.cull = FaceCull::none;
        DrawItem d;
        d.mesh = wall;
        d.material = m;
        d.transform =
            glm::translate(glm::mat4(1.0f), {static_cast<float>(i - 6) * 2.5f, 0.8f, 14.0f});
        scene.items.push_back(d);
    }
    return scene;
}

void frame(benchmark::State& state) {
    Context& c = context();
    if (!c.renderer) {
        state.SkipWithError("no GL 4.5 context");
        return;
    }
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    const RenderScene scene = arena(*c.renderer);
    c.renderer->render(scene, width, height, true);  // warm: programs, targets
    std::map<std::string, double> pass_total;
    double frame_total = 0.0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        c.renderer->render(scene, width, height, true);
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

BENCHMARK(frame)->Args({1280, 720})->Args({640, 360})->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
