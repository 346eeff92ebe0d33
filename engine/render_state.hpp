#pragma once
// The renderer's GPU-side state, shared by its source files (render.cpp for resources and the
// geometry passes, post.cpp for the full-screen passes). Not part of the contract.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "engine/gl.hpp"
#include "engine/render.hpp"
#include "engine/shader.hpp"

namespace render_detail {

struct GpuMesh {
    gl::VertexArray vertex_array;
    gl::Buffer vertices;
    gl::Buffer indices;
    GLsizei count = 0;
    bool indexed = false;
    GLenum mode = GL_TRIANGLES;
    Aabb bounds;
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
    gl::Buffer oit_counter;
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

}  // namespace render_detail

struct Renderer::State {
    ProgramCache programs;
    std::map<std::uint32_t, render_detail::GpuMesh> meshes;
    std::map<std::uint32_t, render_detail::GpuImage> images;
    std::map<std::uint32_t, render_detail::GpuStorage> storage;
    std::vector<render_detail::PendingWrite> writes;
    std::uint32_t next_id = 1;

    render_detail::Targets targets;
    render_detail::Timer timer;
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
    int history_index = 0;
    bool history_valid = false;
    glm::mat4 previous_clip_from_world{1.0f};
    bool has_previous = false;
    std::uint64_t frame = 0;
    FrameStats stats;
};

namespace render_detail {

void draw_fullscreen(Renderer::State& s);
// Attaches `colour` (and `depth` when non-zero) to the scratch framebuffer and binds it.
void bind_target(Renderer::State& s, GLuint colour, GLuint depth = 0);
// Uploads bytes into the scratch uniform buffer and binds it at `binding`.
void bind_scratch_uniform(Renderer::State& s, GLuint binding, const std::vector<std::byte>& bytes);

// Post-processing over the HDR colour and the picture (post.cpp).
void reflections(Renderer::State& s, const ScreenSpaceReflections& settings);
void temporal(Renderer::State& s, const CameraView& camera);
void post_passes(Renderer::State& s, const std::vector<PostPass>& passes);
void bloom(Renderer::State& s, const Bloom& settings);
void tonemap(Renderer::State& s, Tonemapping mode);
void edge_anti_alias(Renderer::State& s, const CameraView& camera);
void sharpen(Renderer::State& s, const Sharpening& settings);
// Morphological anti-aliasing on the picture (smaa.cpp).
void smaa(Renderer::State& s, const Smaa& settings);

}  // namespace render_detail
