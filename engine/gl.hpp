#pragma once
// Move-only owners of OpenGL objects: every GL object the engine makes sits in one of these.
// Each handle remembers the context that was current when it took its name, frees the object
// when destroyed or reset while that context is current, and is empty (name 0) once moved from
// or reset. One destroyed or reset when its context has ended, or is not current on this
// thread, frees nothing: the context's end already took the object, and the same name may
// belong to another context's object by now.

#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace engine {

namespace gl {

namespace detail {
// The context current on this thread (null when none); opaque, only ever compared.
[[nodiscard]] const void* current_context();
}  // namespace detail

// One GL name, the context it lives in, and the call that deletes it.
template <void (*Delete)(GLuint)>
class Handle {
  public:
    Handle() = default;
    // Takes `name`, made just now in the current context.
    explicit Handle(GLuint name)
        : name_(name), context_(name ? detail::current_context() : nullptr) {}
    Handle(Handle&& other) noexcept
        : name_(std::exchange(other.name_, 0)), context_(std::exchange(other.context_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            name_ = std::exchange(other.name_, 0);
            context_ = std::exchange(other.context_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    [[nodiscard]] GLuint name() const { return name_; }
    [[nodiscard]] explicit operator bool() const { return name_ != 0; }
    // Frees the object when its context is current (see the top of this header); empty after.
    void reset() {
        if (name_ != 0 && context_ != nullptr && detail::current_context() == context_) {
            Delete(name_);
        }
        name_ = 0;
        context_ = nullptr;
    }

  private:
    GLuint name_ = 0;
    const void* context_ = nullptr;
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
