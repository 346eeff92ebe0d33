/*
 * Makes GL objects and hands each to a Handle, which records the context current at that moment
 * and later calls the matching delete function here. The makers create and configure objects by
 * name, so the caller's bindings stay as they were. They need a current context that offers these
 * direct-state-access calls (OpenGL 4.5).
 */
#include "engine/gl.hpp"

#include <SDL.h>

#include <algorithm>
#include <bit>

namespace engine {

namespace gl {

namespace detail {
// Handle compares this with the context it stored to decide whether its name may be deleted.
const void* current_context() {
    return SDL_GL_GetCurrentContext();
}

void delete_buffer(GLuint name) {
    glDeleteBuffers(1, &name);
}
void delete_texture(GLuint name) {
    glDeleteTextures(1, &name);
}
void delete_framebuffer(GLuint name) {
    glDeleteFramebuffers(1, &name);
}
void delete_vertex_array(GLuint name) {
    glDeleteVertexArrays(1, &name);
}
void delete_program(GLuint name) {
    glDeleteProgram(name);
}
void delete_shader(GLuint name) {
    glDeleteShader(name);
}
void delete_query(GLuint name) {
    glDeleteQueries(1, &name);
}
void delete_sampler(GLuint name) {
    glDeleteSamplers(1, &name);
}
}  // namespace detail

Buffer make_buffer(std::size_t bytes, const void* data) {
    GLuint name = 0;
    glCreateBuffers(1, &name);
    // Never zero bytes: GL refuses to bind an empty range, and callers size buffers from data.
    glNamedBufferStorage(name, static_cast<GLsizeiptr>(std::max<std::size_t>(bytes, 16)), nullptr,
                         GL_DYNAMIC_STORAGE_BIT);
    // The upload covers just the caller's bytes: a request for 4 bytes gets 16 of storage, the
    // last 12 left unwritten.
    if (data != nullptr && bytes > 0) {
        glNamedBufferSubData(name, 0, static_cast<GLsizeiptr>(bytes), data);
    }
    return Buffer(name);
}

Buffer make_buffer(std::span<const std::byte> data) {
    return make_buffer(data.size(), data.data());
}

Texture make_texture_2d(GLenum format, int width, int height, int levels) {
    GLuint name = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &name);
    // This storage is immutable: format, size and level count can't change later, so resizing
    // means making a new texture.
    glTextureStorage2D(name, levels, format, std::max(width, 1), std::max(height, 1));
    glTextureParameteri(name, GL_TEXTURE_MIN_FILTER,
                        levels > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(name, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(name, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return Texture(name);
}

Framebuffer make_framebuffer() {
    GLuint name = 0;
    glCreateFramebuffers(1, &name);
    return Framebuffer(name);
}

VertexArray make_vertex_array() {
    GLuint name = 0;
    glCreateVertexArrays(1, &name);
    return VertexArray(name);
}

Query make_query(GLenum target) {
    GLuint name = 0;
    glCreateQueries(target, 1, &name);
    return Query(name);
}

Sampler make_sampler() {
    GLuint name = 0;
    glCreateSamplers(1, &name);
    return Sampler(name);
}

int full_mip_count(int width, int height) {
    // The 1 in the list keeps zero or negative sizes at one level. The bit width counts the
    // halvings down to 1: 800 x 600 gives 10, for widths 800, 400, 200, 100, 50, 25, 12, 6, 3 and
    // 1.
    const auto largest = static_cast<unsigned>(std::max({width, height, 1}));
    return static_cast<int>(std::bit_width(largest));
}

}  // namespace gl

}  // namespace engine
