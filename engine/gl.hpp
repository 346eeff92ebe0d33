#pragma once
// Move-only owners of OpenGL objects. Each handle frees its object when destroyed and is empty
// (name 0) once moved from; create them with the owning context current. One destroyed with no
// context current frees nothing (the context's end already did).

#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace engine {

namespace gl {

// One GL name and the call that deletes it.
template <void (*Delete)(GLuint)>
class Handle {
  public:
    Handle() = default;
    explicit Handle(GLuint name) : name_(name) {}
    Handle(Handle&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            name_ = std::exchange(other.name_, 0);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    [[nodiscard]] GLuint name() const { return name_; }
    [[nodiscard]] explicit operator bool() const { return name_ != 0; }
    void reset() {
        if (name_ != 0) {
            Delete(name_);
            name_ = 0;
        }
    }

  private:
    GLuint name_ = 0;
};

namespace detail {
void delete_buffer(GLuint name);
void delete_texture(GLuint name);
void delete_framebuffer(GLuint name);
void delete_vertex_array(GLuint name);
void delete_program(GLuint name);
void delete_shader(GLuint name);
void delete_query(GLuint name);
void delete_sampler(GLuint name);
}  // namespace detail

using Buffer = Handle<detail::delete_buffer>;
using Texture = Handle<detail::delete_texture>;
using Framebuffer = Handle<detail::delete_framebuffer>;
using VertexArray = Handle<detail::delete_vertex_array>;
using Program = Handle<detail::delete_program>;
using Shader = Handle<detail::delete_shader>;
using Query = Handle<detail::delete_query>;
using Sampler = Handle<detail::delete_sampler>;

// A buffer of `bytes` bytes, filled from `data` when given; dynamic storage so it can be
// rewritten by range.
[[nodiscard]] Buffer make_buffer(std::size_t bytes, const void* data = nullptr);
[[nodiscard]] Buffer make_buffer(std::span<const std::byte> data);
// A 2-D texture with `levels` mip levels of the given internal format.
[[nodiscard]] Texture make_texture_2d(GLenum format, int width, int height, int levels = 1);
[[nodiscard]] Framebuffer make_framebuffer();
[[nodiscard]] VertexArray make_vertex_array();
[[nodiscard]] Query make_query(GLenum target);
[[nodiscard]] Sampler make_sampler();

// The number of mip levels of a full chain down to 1 x 1.
[[nodiscard]] int full_mip_count(int width, int height);

}  // namespace gl

}  // namespace engine
