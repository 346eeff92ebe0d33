// A busy arena-like frame on the software GL of the build machine: a glossy glass floor with a
// glowing grid, forty boxes, ten riders' lights, glass walls drawn with order-independent
// transparency, fog, reflections, bloom, TAA with sharpening. Reports milliseconds per pass
// and per frame as counters.
//
// Also: a wrapped, minified floor texture asking for anisotropy 16 (which stalls llvmpipe
// before Mesa 25.1 unless the renderer caps it), the extraction of 2,000 entities with mixed
// materials (CPU time per frame), and a long run that edits materials every frame (memory and
// change logs must stay flat).

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/app.hpp"
#include "engine/hierarchy.hpp"
#include "engine/mesh.hpp"
#include "engine/render.hpp"
#include "engine/render_app.hpp"

using namespace engine;

namespace {

// Owns the window, the GL context and the renderer that the benchmarks here check before they run.
// The constructor does not throw on its failure paths: it prints the reason to stderr and leaves
// `renderer` empty, and each benchmark turns that into a skip.
struct Context {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    std::optional<Renderer> renderer;

    Context() {
        // The last argument 0 means do not overwrite, so a driver already chosen in the
        // environment wins over "offscreen".
        SDL_setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            std::fprintf(stderr, "no video: %s\n", SDL_GetError());
            return;
        }
        // SDL reads these attributes when it creates the window and the context, so they have to
        // be set before both.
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
        // Runs only after SDL_GL_CreateContext has succeeded, which also makes the new context
        // current on this thread. The result holds either a Renderer or a message, and the
        // renderer is moved out into the optional.
        auto created = Renderer::create();
        if (auto* r = std::get_if<Renderer>(&created)) {
            renderer.emplace(std::move(*r));
        } else {
            std::fprintf(stderr, "%s\n", std::get<std::string>(created).c_str());
        }
    }
};

// The context is built on the first call and then shared by every benchmark. A failed set-up is
// not tried again, so later callers find the same empty renderer.
Context& context() {
    static Context c;
    return c;
}

// Fills a scene by value, but uploads its grid image and its three meshes to `r`, so the ids
// inside the items belong to that renderer. Each call uploads them again, which is why the caller
// builds the scene once, outside its timed loop.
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
        // 0.628 is about a tenth of a full turn in radians, so the ten lights stand evenly on a
        // circle of radius 20 around (0, 1.4, 20). Light 0 is at z = 40 and light 5 close to z =
        // 0.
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
    // Seven levels are the full mip chain of a 64-texel image: 64, 32, 16, 8, 4, 2, 1. The level
    // count must be set before `expected_bytes` sizes the data below.
    grid.levels = 7;
    grid.sampler = {true, true, true, true, 16.0f};
    grid.data.resize(material::expected_bytes(grid));
    for (std::size_t i = 0; i < grid.data.size(); i += 4) {
        const std::size_t p = i / 4;
        // Lines are two texels wide and lie only in the first 64 × 64 texels; every texel after
        // those is black. Texel 65 is column 1 of row 1 and lit, texel 130 is column 2 of row 2
        // and dark.
        const bool line = p < 64 * 64 && (p % 64 < 2 || (p / 64) % 64 < 2);
        const auto v = std::byte{static_cast<unsigned char>(line ? 255 : 0)};
        grid.data[i] = grid.data[i + 1] = grid.data[i + 2] = v;
        grid.data[i + 3] = std::byte{255};
    }
    glass.emissive_texture = r.add_image(grid);
    // Scales both texture coordinates by 40, so one unit of uv runs through the grid 40 times.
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
        // Eight boxes to a row and five rows: x runs from -24 to 18 in steps of 6, z from 4 to 36
        // in steps of 8. Box 13 is column 5 of row 1 and lands at x = 6, z = 12.
        d.transform = glm::translate(glm::mat4(1.0f), {static_cast<float>(i % 8 - 4) * 6.0f, 1.0f,
                                                       static_cast<float>(i / 8) * 8.0f + 4.0f});
        scene.items.push_back(d);
    }
    const MeshId wall = r.add_mesh(mesh::box({0.05f, 1.2f, 12.0f}));
    // Twelve long thin panes side by side, 2.5 apart from x = -15 to 12.5. Blending at alpha 0.45
    // without culling gives the transparency pass several layers wherever panes overlap in the
    // view.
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

// Renders the arena at the size given by the two arguments and reports the mean time of each pass
// and of the whole frame, as the renderer's own statistics give them, beside the time the library
// measures.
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
        // The statistics are read after each render and summed by pass name, so passes that share
        // a name within a frame are added together.
        for (const PassTime& p : c.renderer->stats().passes) {
            pass_total[p.pass] += p.milliseconds;
        }
        frame_total += c.renderer->stats().frame_milliseconds;
        ++frames;
    }
    for (const auto& [pass, total] : pass_total) {
        // Divides by all frames, even for a pass that is missing from some: 6 ms in total over 5
        // frames is reported as 1.2.
        state.counters[pass + "_ms"] = total / static_cast<double>(frames);
    }
    state.counters["frame_ms"] = frame_total / static_cast<double>(frames);
}

// The arguments are width and height. The iteration count is fixed at five, so the library does
// not search for one by running the slow frame more often.
BENCHMARK(frame)->Args({1280, 720})->Args({640, 360})->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

namespace {

// The floor of a large arena seen low from a rider's height: a 64-texel grid image repeated
// 400 times across it, minified and sampled at grazing angles.
void anisotropic_floor(benchmark::State& state) {
    Context& c = context();
    if (!c.renderer) {
        state.SkipWithError("no GL 4.5 context");
        return;
    }
    ImageData grid;
    grid.width = grid.height = 64;
    grid.levels = 7;
    grid.sampler = {true, true, true, true, 16.0f};
    grid.data.resize(material::expected_bytes(grid));
    for (std::size_t i = 0; i < grid.data.size(); i += 4) {
        const std::size_t p = i / 4;
        // The lines are three texels wide at 255 on a ground of 30, and texels past the first 64 ×
        // 64 get the ground value. The gap between the two values is what lets the bright-pixel
        // count below tell line from ground.
        const bool line = p < 64 * 64 && (p % 64 < 3 || (p / 64) % 64 < 3);
        const auto v = std::byte{static_cast<unsigned char>(line ? 255 : 30)};
        grid.data[i] = grid.data[i + 1] = grid.data[i + 2] = v;
        grid.data[i + 3] = std::byte{255};
    }
    RenderScene scene;
    scene.camera.world_from_view = camera::look_at({0, 1.4f, -200}, {0, 0.6f, 0}, {0, 1, 0});
    scene.ambient = {glm::vec3(1.0f), 3000.0f};
    PbrMaterial floor;
    floor.base_colour_texture = c.renderer->add_image(grid);
    floor.uv_transform = glm::mat3(glm::vec3(400, 0, 0), glm::vec3(0, 400, 0), glm::vec3(0, 0, 1));
    DrawItem item;
    item.mesh = c.renderer->add_mesh(mesh::plane(2000, 2000));
    item.material = floor;
    scene.items.push_back(item);
    // One render outside the timed loop, so first-use work is not charged to the measured frames.
    c.renderer->render(scene, 640, 360, true);
    double total = 0.0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        c.renderer->render(scene, 640, 360, true);
        total += c.renderer->stats().frame_milliseconds;
        ++frames;
    }
    // At least 1 in the divisor, so that a loop without frames gives 0 and not a division by zero.
    state.counters["frame_ms"] = total / static_cast<double>(std::max<std::int64_t>(frames, 1));
    state.counters["anisotropy"] = c.renderer->max_anisotropy();
    // The share of the picture showing the floor's bright lines: not a blank frame.
    const RgbaImage picture = c.renderer->read_picture();
    std::size_t bright = 0;
    // Four bytes to a pixel, and only the first channel is tested. Of the 230,400 pixels of a 640
    // × 360 picture, 23,040 bright ones would give a share of 0.1.
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
        bright += picture.pixels[i] > 128 ? 1 : 0;
    }
    state.counters["bright_share"] =
        static_cast<double>(bright) / static_cast<double>(picture.pixels.size() / 4);
}

BENCHMARK(anisotropic_floor)->Unit(benchmark::kMillisecond)->Iterations(5);

// A world as the render app sees it, on the benchmark's context, with `count` entities whose
// materials cycle through standard (every fourth textured), extended and shader ones.
struct ExtractionWorld {
    World world;
    // Handles of the 64 standard materials in creation order; the entities index into it, and the
    // long run edits the materials through it.
    std::vector<Handle<StandardMaterial>> standard;

    // Makes a second Renderer, owned by the world, on the GL context that is current. Callers must
    // have found `renderer` set in the shared Context first: `std::get` throws if creation fails
    // here.
    ExtractionWorld(Context& c, int count) {
        auto created = Renderer::create();
        world.insert_resource(RendererResource{std::move(std::get<Renderer>(created))});
        world.insert_resource(RenderFrame{});
        world.insert_resource(RenderAssetCache{});
        // These references are used after further resources have been inserted, so the code relies
        // on a resource keeping its address when others join the world.
        auto& meshes = world.insert_resource(Assets<Mesh>{});
        auto& standards = world.insert_resource(Assets<StandardMaterial>{});
        auto& extended = world.insert_resource(Assets<ExtendedMaterial>{});
        auto& custom = world.insert_resource(Assets<ShaderMaterial>{});
        auto& images = world.insert_resource(Assets<Image>{});
        auto& buffers = world.insert_resource(Assets<StorageBuffer>{});
        (void)c;
        const Handle<Mesh> box = meshes.add(mesh::box_asset({1, 1, 1}));
        const Handle<Mesh> plate = meshes.add(mesh::plane_asset(4, 4));
        // 2 × 2 texels of four bytes each make the 16 bytes, all of value 200.
        const Handle<Image> texture =
            images.add(Image{2, 2, ImageFormat::rgba8_srgb, {std::vector<std::uint8_t>(16, 200)}});
        ShaderMaterial ribbon;
        ribbon.fragment_path = "embedded://engine/standard.frag";
        ribbon.storage = buffers.add(StorageBuffer{4096});
        const Handle<ShaderMaterial> ribbon_handle = custom.add(ribbon);
        // Every material gets its own red value, i / 64, and every fourth the texture, which makes
        // 16 textured ones.
        for (int i = 0; i < 64; ++i) {
            StandardMaterial m;
            m.base_color = glm::vec4(static_cast<float>(i) / 64.0f, 0.5f, 0.5f, 1.0f);
            if (i % 4 == 0) {
                m.base_color_texture = texture;
            }
            standard.push_back(standards.add(m));
        }
        ExtendedMaterial road;
        road.fragment_path = "embedded://engine/standard.frag";
        road.uniform.resize(32);
        const Handle<ExtendedMaterial> road_handle = extended.add(road);
        world.spawn_with(Camera3d{},
                         GlobalTransform{camera::look_at({0, 30, -60}, {0, 0, 40}, {0, 1, 0})});
        for (int i = 0; i < count; ++i) {
            // Rows of 50 entities, 3 apart both ways, with x from -75 to 72. Entity 123 is column
            // 23 of row 2 and stands at x = -6, z = 6.
            const glm::vec3 at(static_cast<float>(i % 50 - 25) * 3.0f, 0.5f,
                               static_cast<float>(i / 50) * 3.0f);
            const Entity e = world.spawn_with(MeshRef{i % 2 == 0 ? box : plate},
                                              GlobalTransform{glm::translate(glm::mat4(1.0f), at)});
            // The mesh follows i % 2 and the material kind i % 3, so all six pairings come round
            // every six entities. Standard materials are picked by i % 64: entity 66 takes number
            // 2, and from 192 entities on all 64 are in use.
            switch (i % 3) {
                case 0:
                    world.insert(e, MaterialRef{standard[static_cast<std::size_t>(i) % 64]});
                    break;
                case 1:
                    world.insert(e, ExtendedMaterialRef{road_handle});
                    break;
                default:
                    world.insert(e, ShaderMaterialRef{ribbon_handle});
                    break;
            }
        }
    }

    // Steps the visibility check, the mesh extraction and the view extraction by hand, in this
    // order, without an App to schedule them.
    void frame() {
        render_app::check_view_visibility(world);
        render_app::extract_meshes(world);
        render_app::extract_view(world);
    }
};

// Times `frame()` on a world that does not change between iterations, so the figure is the steady
// cost per frame and not that of first uploads.
void extract_mixed(benchmark::State& state) {
    Context& c = context();
    if (!c.renderer) {
        state.SkipWithError("no GL 4.5 context");
        return;
    }
    ExtractionWorld w(c, static_cast<int>(state.range(0)));
    w.frame();  // uploads on first sight
    for (auto _ : state) {
        w.frame();
    }
    // Reported so that a fast result can be told from one where few entities were extracted.
    state.counters["extracted"] =
        static_cast<double>(w.world.resource<RenderFrame>().extracted.size());
}

BENCHMARK(extract_mixed)->Arg(2000)->Unit(benchmark::kMicrosecond);

// Resident memory of this process in KiB. The second number in statm counts resident pages, taken
// here as 4 KiB each: 2,560 pages give 10,240. Returns 0 if the file cannot be opened or parsed.
std::size_t resident_kib() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) {
        return 0;
    }
    unsigned long size = 0;
    unsigned long resident = 0;
    const int read = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    return read == 2 ? resident * 4 : 0;
}

// Ten minutes at 60 frames a second of a client that edits its materials every frame (the
// floor opacity, the bike glow), through the app's frame loop with the store upkeep and the
// extraction. Resident memory and the stores' change logs must not grow with the frames.
void long_run_material_edits(benchmark::State& state) {
    Context& c = context();
    if (!c.renderer) {
        state.SkipWithError("no GL 4.5 context");
        return;
    }
    constexpr int frames = 36000;
    for (auto _ : state) {
        App app;
        ExtractionWorld w(c, 200);
        // Has to come before the `resource_mut` calls below, which expect the asset stores to be
        // in the app's world.
        assets::install(app, ".");
        // The app's own world runs the upkeep; the extraction world is stepped beside it.
        auto& app_materials = app.world().resource_mut<Assets<StandardMaterial>>();
        const Handle<StandardMaterial> edited = app_materials.add(StandardMaterial{});
        const Handle<Scene> scene = app.world().resource_mut<Assets<Scene>>().add(Scene{});
        // The lambda holds `edited` and `scene` by reference, so `app.update()` may run only while
        // both are in scope, as in the loop below. The scene is fetched for writing but left as it
        // is, so mutable access alone is exercised too.
        app.add_system(Stage::update, "edit", [&](World& world) {
            world.resource_mut<Assets<StandardMaterial>>().get_mut(edited)->base_color.a *= 0.999f;
            (void)world.resource_mut<Assets<Scene>>().get_mut(scene);
        });
        std::size_t start_kib = 0;
        for (int f = 0; f < frames; ++f) {
            auto& materials = w.world.resource_mut<Assets<StandardMaterial>>();
            for (const Handle<StandardMaterial> h : w.standard) {
                // Cycles through 0 to 0.99 every 100 frames, so each of the 64 materials gets a
                // new value every frame; frame 250 writes 0.5.
                materials.get_mut(h)->emissive.g = static_cast<float>(f % 100) * 0.01f;
            }
            w.frame();
            (void)app.update();
            // The baseline is taken at frame 3,600, after a tenth of the run, so that memory
            // claimed while caches and pools fill up does not count as growth.
            if (f == frames / 10) {
                start_kib = resident_kib();
            }
        }
        const std::size_t end_kib = resident_kib();
        // Both sides become double before the subtraction, so memory that shrank shows as a
        // negative number where unsigned values would wrap.
        state.counters["rss_growth_kib"] =
            static_cast<double>(end_kib) - static_cast<double>(start_kib);
        // Adds up the material stores of both worlds, since each is edited every frame.
        state.counters["pending_material_changes"] =
            static_cast<double>(w.world.resource<Assets<StandardMaterial>>().pending_events() +
                                app.world().resource<Assets<StandardMaterial>>().pending_events());
        state.counters["pending_scene_changes"] =
            static_cast<double>(app.world().resource<Assets<Scene>>().pending_events());
    }
}

// A single iteration already holds all 36,000 frames.
BENCHMARK(long_run_material_edits)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
