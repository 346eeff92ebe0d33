#pragma once
// The 3-D renderer: a frame of plain data (`RenderScene`) drawn with the GL 4.5 context current.
//
// Passes, in order: opaque prepass into the G-buffer (depth, normals, motion vectors unless
// the camera turns them off);
// deferred lighting (directional and point lights, ambient, environment cube, distance fog);
// screen-space reflections; transparent pass (order-independent or sorted back to front);
// temporal anti-aliasing; full-screen post passes; bloom; tone mapping into the 8-bit picture;
// FXAA or SMAA; contrast-adaptive sharpening. The picture stays in the renderer until
// `blit_to` copies it to a framebuffer or `read_picture` reads it back.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <glm/glm.hpp>

#include "engine/camera.hpp"
#include "engine/diagnostics.hpp"
#include "engine/material.hpp"
#include "engine/mesh.hpp"
#include "engine/screenshot.hpp"

namespace engine {

struct DirectionalLight {
    glm::vec3 colour{1.0f};                 // linear
    float illuminance = 10000.0f;           // lux
    glm::vec3 direction{0.0f, 1.0f, 0.0f};  // towards the light
};

struct PointLight {
    glm::vec3 colour{1.0f};
    float intensity = 1000.0f;  // lumens
    float range = 20.0f;        // metres; the light fades smoothly to nothing there
    glm::vec3 position{0.0f};
    float radius = 0.0f;  // metres of the emitting sphere; 0: a point source
};

struct AmbientLight {
    glm::vec3 colour{1.0f};
    float brightness = 0.0f;  // cd/m²
};

// ImageData-based light from a cube image; its mip chain stands for the blur of rough surfaces.
struct EnvironmentLight {
    ImageId cube;
    float intensity = 1000.0f;  // cd/m² per unit of the image
};

enum class BloomComposite : std::uint8_t { energy_conserving, additive };

struct Bloom {
    float intensity = 0.15f;
    float low_frequency_boost = 0.7f;
    float low_frequency_boost_curvature = 0.95f;
    float high_pass_frequency = 1.0f;
    float threshold = 0.0f;  // 0: no prefilter
    float threshold_softness = 0.0f;
    std::uint32_t max_mip_dimension = 512;
    glm::vec2 scale{1.0f};
    BloomComposite composite = BloomComposite::energy_conserving;
};

struct DistanceFog {
    glm::vec4 colour{0.0f, 0.0f, 0.0f, 1.0f};  // linear rgb, a strength
    float density = 0.01f;                     // per metre, exponential
    float directional_exponent = 8.0f;
};

enum class Tonemapping : std::uint8_t { none, neutral };
enum class AntiAlias : std::uint8_t { off, fxaa, smaa, taa };

struct Fxaa {
    float edge_threshold = 0.125f;       // relative to the brightest neighbour
    float edge_threshold_min = 0.0625f;  // absolute
};

// The usual FXAA sensitivity levels (`high` gives the defaults above).
enum class FxaaSensitivity : std::uint8_t { low, medium, high, ultra, extreme };

// Morphological anti-aliasing; `smaa_preset` gives the usual quality levels.
struct Smaa {
    float threshold = 0.1f;     // luma step that counts as an edge
    int max_search_steps = 16;  // pixels searched along an edge each way, at most 32
};

enum class SmaaPreset : std::uint8_t { low, medium, high, ultra };

namespace render {
[[nodiscard]] Smaa smaa_preset(SmaaPreset preset);
[[nodiscard]] Fxaa fxaa_sensitivity(FxaaSensitivity level);
}  // namespace render

struct Sharpening {
    float strength = 0.5f;  // 0..1
};

// Reflection ray march settings; the edge values are handed to the shader as they are (a
// replacement shader may read its own meaning into them).
struct ScreenSpaceReflections {
    float min_perceptual_roughness = 0.0f;
    float min_perceptual_roughness_fully_active = 0.03f;
    float max_perceptual_roughness_starts_to_fade = 0.15f;
    float max_perceptual_roughness = 0.35f;
    float edge_fadeout_fully_active = 0.25f;
    float edge_fadeout_no_longer_active = 0.0f;
    float thickness = 0.4f;  // metres behind a surface that still count as a hit
    float linear_march_exponent = 1.0f;
    std::uint32_t linear_steps = 16;
    std::uint32_t bisection_steps = 5;
    bool use_secant = true;
};

struct OrderIndependentTransparency {
    std::uint32_t sorted_fragment_limit = 16;  // per pixel, at most 32
    float fragments_per_pixel = 8.0f;          // average budget; sizes the fragment pool
    float alpha_threshold = 0.0f;              // fragments with alpha at or below are dropped
};

// A full-screen pass over the HDR colour: the fragment stage reads texture 0 at `uv` and gets
// `uniform` as block 4; it writes the new colour. Its timings are filed as "post/<name>".
struct PostPass {
    std::string fragment_path;
    std::vector<std::byte> uniform;
    std::string name = "pass";
};

// Shifts the mip level every material texture is sampled at (temporal anti-aliasing runs with
// one, as its jitter already gathers detail across frames).
struct MipBias {
    float levels = 0.0f;  // positive: blurrier, smaller mips
};

struct CameraView {
    glm::mat4 world_from_view{1.0f};
    Perspective perspective;
    glm::vec4 clear_colour{0.0f, 0.0f, 0.0f, 1.0f};  // linear, shown as is (not exposed)
    Exposure exposure;
    std::optional<DistanceFog> fog;
    std::optional<Bloom> bloom;
    Tonemapping tonemapping = Tonemapping::neutral;
    AntiAlias anti_alias = AntiAlias::off;
    Fxaa fxaa;
    Smaa smaa;
    std::optional<Sharpening> sharpening;
    std::optional<ScreenSpaceReflections> reflections;
    std::optional<OrderIndependentTransparency> oit;  // none: sorted blending
    std::vector<PostPass> post_passes;
    bool reset_history = false;       // temporal anti-aliasing starts over this frame
    std::optional<MipBias> mip_bias;  // none: textures sampled at their natural level
    // Whether the prepass writes motion vectors. Temporal anti-aliasing reprojects its history
    // with them, so it turns them on whatever this says.
    bool motion_vector_prepass = true;
};

struct DrawItem {
    MeshId mesh;
    Material material;
    glm::mat4 transform{1.0f};
    std::optional<glm::mat4> previous_transform;  // for motion vectors; none: not moving
    std::optional<Aabb> bounds;                   // replaces the mesh's own box for culling
    bool no_frustum_culling = false;
};

// A pipeline of its own: `instances` copies of `mesh` (which may hold only indices) with
// storage buffers 1, 2, ... and `uniform` as block 2. Opaque draws go into the G-buffer with
// `prepass_fragment_path` (or `fragment_path` compiled with PASS_DEFERRED when empty); blended
// ones into the transparent pass.
struct InstancedDraw {
    std::string vertex_path;
    std::string fragment_path;
    std::string prepass_fragment_path;
    MeshId mesh;
    std::uint32_t instances = 1;
    std::vector<std::byte> uniform;
    std::vector<BufferId> storage;
    AlphaMode alpha_mode = AlphaMode::opaque;
    FaceCull cull = FaceCull::back;
    // Non-empty: the GPU counts the instances this draw really made, read back a frame or
    // more later into `Renderer::drawn_instances` under this label.
    std::string label;
};

struct RenderScene {
    CameraView camera;
    std::vector<DirectionalLight> directional_lights;
    std::vector<PointLight> point_lights;
    AmbientLight ambient;
    std::optional<EnvironmentLight> environment;
    std::vector<DrawItem> items;
    std::vector<InstancedDraw> instanced;
};

struct PassTime {
    std::string pass;
    double milliseconds = 0.0;
};

struct FrameStats {
    std::uint32_t drawn = 0;
    std::uint32_t culled = 0;
    std::uint32_t transparent_fragments = 0;  // only counted when measuring
    std::vector<PassTime> passes;             // GPU time per pass, when measuring
    double frame_milliseconds = 0.0;
};

namespace render {
// The blend factor of bloom level `level` (0 the largest) of a chain whose smallest is `top`.
[[nodiscard]] float bloom_level_factor(const Bloom& bloom, float level, float top);

// Whether anisotropic filtering above 1 stalls the driver named by GL_RENDERER and GL_VERSION:
// Mesa's llvmpipe before 25.1 takes seconds to minutes for a frame wherever texture
// coordinates jump inside a pixel quad (wrapped coordinates, cube seams).
[[nodiscard]] bool anisotropy_stalls(std::string_view renderer, std::string_view version);
}  // namespace render

class Renderer {
  public:
    // Needs a current GL 4.5 core context; the message says what is missing.
    [[nodiscard]] static std::variant<Renderer, std::string> create();

    Renderer(Renderer&&) noexcept;
    Renderer& operator=(Renderer&&) noexcept;
    ~Renderer();

    [[nodiscard]] MeshId add_mesh(const MeshData& mesh);
    void remove_mesh(MeshId id);
    [[nodiscard]] Aabb mesh_bounds(MeshId id) const;
    // Indices a draw of the mesh takes (its vertex count without an index list); 0 when unknown.
    [[nodiscard]] std::uint32_t mesh_index_count(MeshId id) const;

    // An image with the caller's mip chain; a malformed one (data size not matching) gives 0.
    [[nodiscard]] ImageId add_image(const ImageData& image);
    // Rewrites an image in place (same size and format: texels replaced; else re-created).
    bool update_image(ImageId id, const ImageData& image);
    void remove_image(ImageId id);

    // A storage buffer of `bytes` bytes, zero-filled. Its GPU buffer is made when the next
    // frame is prepared, before any write queued for it lands.
    [[nodiscard]] BufferId add_storage_buffer(std::size_t bytes);
    void remove_storage_buffer(BufferId id);
    // Queues bytes for `id` at `offset`; writes land in queue order after the frame's buffers
    // are prepared and before anything is drawn. A write for a buffer that no longer exists,
    // an empty one, or one past the buffer's end is skipped.
    void write_storage(BufferId id, std::uint64_t offset, std::vector<std::byte> bytes);
    [[nodiscard]] bool has_storage_buffer(BufferId id) const;
    // The largest storage buffer one binding may cover, in bytes (callers split bigger data).
    [[nodiscard]] std::uint64_t max_storage_binding() const;

    // Forgets every built program, so sources registered since are used.
    void reload_shaders();

    // The highest anisotropy any sampler gets: 1 on a driver where anisotropic filtering
    // stalls (see `render::anisotropy_stalls`), else what the driver allows.
    [[nodiscard]] float max_anisotropy() const;

    // By label, the instances the GPU made in the latest labelled draw whose count has come
    // back (see `InstancedDraw::label`).
    [[nodiscard]] const std::map<std::string, std::uint64_t>& drawn_instances() const;

    // Draws the scene at width x height pixels. `measure` waits for the GPU and fills the
    // per-pass times (slower; for benchmarks). `pass_timer`, when given, gets every pass
    // bracketed for the engine's diagnostics, without waiting.
    void render(const RenderScene& scene, std::uint32_t width, std::uint32_t height,
                bool measure = false, PassTimer* pass_timer = nullptr);

    [[nodiscard]] const FrameStats& stats() const;
    // Shader build failures so far, one message each.
    [[nodiscard]] const std::vector<std::string>& errors() const;

    // The last frame's picture, sRGB-encoded, top row first.
    [[nodiscard]] RgbaImage read_picture() const;
    // Copies the picture to a framebuffer (0: the window) of the given size.
    void blit_to(unsigned framebuffer, std::uint32_t width, std::uint32_t height) const;

    struct State;

  private:
    explicit Renderer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace engine
