#pragma once
// The renderer's GPU-side state and the steps of a frame, shared by its source files:
// render.cpp orders the passes, render_resources.cpp keeps meshes, images and storage buffers,
// render_prepass.cpp prepares the frame and fills the G-buffer, render_lighting.cpp lights it,
// render_transparency.cpp blends what is see-through, post.cpp and smaa.cpp run the full-screen
// passes. Not part of the contract.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <glm/glm.hpp>

#include "engine/gl.hpp"
#include "engine/render.hpp"
#include "engine/shader.hpp"

namespace engine {

namespace render::detail {

struct GpuMesh {
    gl::VertexArray vertex_array;
    gl::Buffer vertices;
    gl::Buffer indices;
    GLsizei count = 0;
    bool indexed = false;
    GLenum mode = GL_TRIANGLES;
    Aabb bounds;
};

// A labelled instanced draw's primitive count on its way back from the GPU.
struct PendingCount {
    std::string label;
    gl::Query query;
    std::uint64_t primitives_per_instance = 1;
    int age = 0;  // frames waited
};

struct GpuImage {
    gl::Texture texture;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TextureFormat format = TextureFormat::rgba8;
    std::uint32_t levels = 1;        // on the GPU
    std::uint32_t given_levels = 1;  // in the caller's data
    bool cube = false;
};

struct GpuStorage {
    std::size_t bytes = 0;
    gl::Buffer buffer;  // empty until the next frame's preparation
};

struct PendingWrite {
    BufferId buffer;
    std::uint64_t offset = 0;
    std::vector<std::byte> bytes;
};

// Render targets of one size.
// The transparent-fragment pool's shares, each counted on a cache line of its own (oit.glsl).
inline constexpr std::uint32_t oit_shares = 64;
inline constexpr std::uint32_t oit_share_stride = 64;  // bytes

struct Targets {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    gl::Texture depth;
    std::array<gl::Texture, 4> gbuffer;
    std::array<gl::Texture, 2> colour;   // HDR ping-pong
    std::array<gl::Texture, 2> picture;  // 8-bit ping-pong
    std::array<gl::Texture, 2> history;  // temporal anti-aliasing
    gl::Texture oit_heads;
    gl::Buffer oit_nodes;
    std::size_t oit_capacity = 0;
    gl::Buffer oit_counter;  // the header of oit.glsl, then one counter per share of the pool
    std::vector<gl::Texture> bloom;
    std::vector<glm::ivec2> bloom_sizes;
    gl::Texture smaa_edges;
    gl::Texture smaa_weights;
    gl::Framebuffer gbuffer_framebuffer;
    gl::Framebuffer framebuffer;  // re-attached per pass
};

// GPU timestamps around each pass when measuring.
struct Timer {
    std::vector<gl::Query> queries;
    std::vector<std::string> names;
    std::size_t used = 0;
    bool on = false;
    void mark(const std::string& name);
};

}  // namespace render::detail

struct Renderer::State {
    ProgramCache programs;
    float max_anisotropy = 1.0f;
    std::map<std::tuple<bool, bool, bool, bool, float>, gl::Sampler> samplers;
    std::vector<render::detail::PendingCount> pending_counts;
    std::vector<gl::Query> spare_count_queries;
    std::map<std::string, std::uint64_t> drawn_instances;
    PassTimer* pass_timer = nullptr;  // this frame's, while drawing
    std::map<std::uint32_t, render::detail::GpuMesh> meshes;
    std::map<std::uint32_t, render::detail::GpuImage> images;
    std::map<std::uint32_t, render::detail::GpuStorage> storage;
    std::vector<render::detail::PendingWrite> writes;
    std::uint32_t next_id = 1;

    render::detail::Targets targets;
    render::detail::Timer timer;
    gl::VertexArray empty_vertex_array;
    gl::Buffer view_buffer;
    gl::Buffer light_buffer;
    std::size_t light_capacity = 0;
    gl::Buffer draw_buffer;
    std::size_t draw_capacity = 0;
    gl::Buffer scratch_uniform;  // post passes and custom materials
    std::size_t scratch_capacity = 0;
    GLint uniform_alignment = 256;
    gl::Texture white;
    gl::Texture black_cube;
    gl::Texture smaa_area;

    int current_colour = 0;
    int current_picture = 0;
    // Bloom's last step, the largest level spread over the scene, done by tone mapping as it
    // reads the scene (one full-screen pass fewer): set by the bloom pass, used once.
    struct BloomComposite {
        GLuint level = 0;
        glm::vec2 texel{0.0f};
        float factor = 0.0f;
        bool energy_conserving = true;
    };
    std::optional<BloomComposite> bloom_composite;
    int history_index = 0;
    bool history_valid = false;
    glm::mat4 previous_clip_from_world{1.0f};
    bool has_previous = false;
    std::uint64_t frame = 0;
    FrameStats stats;
};

namespace render::detail {

inline constexpr const char* fullscreen_vertex = "embedded://engine/fullscreen.vert";

// Which variant of a material's program a pass draws with.
enum class Pass : std::uint8_t { deferred, forward, oit };

struct Matrices {
    glm::mat4 clip_from_world{1.0f};
    glm::mat4 unjittered{1.0f};
    glm::vec2 jitter{0.0f};
};

// A byte range of the frame's draw buffer.
struct Range {
    std::size_t offset = 0;
    std::size_t size = 0;
};

struct Visible {
    const DrawItem* item;
    std::size_t draw_offset;
    Range material_uniform;  // the extension's or custom material's block
    float depth;             // view distance, for sorting blended draws
};

struct Prepared {
    std::vector<Visible> visible;
    std::vector<Range> instanced_uniforms;  // one per `RenderScene::instanced`
};

[[nodiscard]] bool blended(AlphaMode mode);
[[nodiscard]] bool blended(const Material& m);

// Creates storage buffers added since the last frame and applies the pending writes
// (render_resources.cpp).
void prepare_storage(Renderer::State& s);

// The frame's preparation and the G-buffer pass (render_prepass.cpp).
[[nodiscard]] Matrices view_matrices(const Renderer::State& s, const CameraView& camera);
// Uploads and binds the view block, the lights and the environment.
void upload_view(Renderer::State& s, const RenderScene& scene, const Matrices& m);
// Culls the scene's items and uploads their draw and material blocks.
[[nodiscard]] Prepared cull_and_upload(Renderer::State& s, const RenderScene& scene,
                                       const Matrices& m);
void draw_items(Renderer::State& s, const std::vector<Visible>& items, Pass pass);
// Draws the scene's instanced draws that belong in `pass` (blended ones outside the deferred).
void draw_instanced(Renderer::State& s, const RenderScene& scene,
                    const std::vector<Range>& uniforms, Pass pass);
void geometry_pass(Renderer::State& s, const RenderScene& scene, const Prepared& prepared,
                   const std::vector<Visible>& opaque);

// Deferred lighting of the G-buffer into the HDR colour (render_lighting.cpp).
void lighting_pass(Renderer::State& s, const RenderScene& scene);
// Blended items over the lit colour, sorted or order-independent (render_transparency.cpp).
void transparent_pass(Renderer::State& s, const RenderScene& scene, const Prepared& prepared,
                      std::vector<Visible> items);

// Files the labelled instanced draws' counts that have come back, without waiting for the
// others; a count that never arrives is given up after a while, so the list stays bounded.
void collect_counts(Renderer::State& s);

// Sampler settings: the minification filter, whether the context filters anisotropically, and
// a sampler object per distinct description (made on first use, kept by the state).
[[nodiscard]] GLint min_filter(const SamplerDesc& d, bool mips);
[[nodiscard]] bool has_anisotropy();
[[nodiscard]] GLuint sampler_for(Renderer::State& s, const SamplerDesc& d);

void draw_fullscreen(Renderer::State& s);
// Attaches `colour` (and `depth` when non-zero) to the scratch framebuffer and binds it.
void bind_target(Renderer::State& s, GLuint colour, GLuint depth = 0);
// Uploads bytes into the scratch uniform buffer and binds it at `binding`.
void bind_scratch_uniform(Renderer::State& s, GLuint binding, const std::vector<std::byte>& bytes);

// Post-processing over the HDR colour and the picture (post.cpp).
void reflections(Renderer::State& s, const ScreenSpaceReflections& settings);
void temporal(Renderer::State& s, const CameraView& camera);
// Each pass is bracketed as "post/<name>" on the frame's pass timer.
void post_passes(Renderer::State& s, const std::vector<PostPass>& passes);
void bloom(Renderer::State& s, const Bloom& settings);
void tonemap(Renderer::State& s, Tonemapping mode);
void edge_anti_alias(Renderer::State& s, const CameraView& camera);
void sharpen(Renderer::State& s, const Sharpening& settings);
// Morphological anti-aliasing on the picture (smaa.cpp).
void smaa(Renderer::State& s, const Smaa& settings);

}  // namespace render::detail

}  // namespace engine
