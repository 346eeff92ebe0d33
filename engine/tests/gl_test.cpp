#include "engine/gl.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "engine/tests/gl_fixture.hpp"

using namespace engine;

namespace {

TEST(GlHandle, FreesItsObjectInItsOwnContextAndEmptiesWhenMoved) {
    ScratchContext context;
    ASSERT_TRUE(context.ok()) << SDL_GetError();
    gl::Buffer buffer = gl::make_buffer(64);
    const GLuint name = buffer.name();
    ASSERT_TRUE(glIsBuffer(name));
    gl::Buffer moved = std::move(buffer);
    EXPECT_FALSE(buffer);
    EXPECT_EQ(moved.name(), name);
    buffer.reset();  // an empty handle frees nothing
    EXPECT_TRUE(glIsBuffer(name));
    moved.reset();
    EXPECT_FALSE(moved);
    EXPECT_FALSE(glIsBuffer(name));

    gl::Texture texture = gl::make_texture_2d(GL_RGBA8, 4, 4);
    const GLuint texture_name = texture.name();
    { const gl::Texture doomed = std::move(texture); }
    EXPECT_FALSE(glIsTexture(texture_name));
}

// A context's GL names start over from 1, so a handle that outlived its context names, in the
// next context, an object it never made: freeing it would delete that one.
TEST(GlHandle, OneWhoseContextEndedFreesNothingByResetOrDestruction) {
    std::optional<ScratchContext> first(std::in_place);
    ASSERT_TRUE(first->ok()) << SDL_GetError();
    gl::Buffer old_buffer = gl::make_buffer(16);
    gl::Texture old_texture = gl::make_texture_2d(GL_RGBA8, 2, 2);
    std::optional<gl::VertexArray> old_array(gl::make_vertex_array());
    first->end();  // nothing current now
    old_buffer.reset();
    EXPECT_FALSE(old_buffer);

    ScratchContext second;
    ASSERT_TRUE(second.ok()) << SDL_GetError();
    const gl::Texture texture = gl::make_texture_2d(GL_RGBA8, 2, 2);
    const gl::VertexArray array = gl::make_vertex_array();
    ASSERT_EQ(texture.name(), old_texture.name());  // the same number, another object
    ASSERT_EQ(array.name(), old_array->name());
    old_texture.reset();
    old_array.reset();
    EXPECT_TRUE(glIsTexture(texture.name()));
    EXPECT_TRUE(glIsVertexArray(array.name()));
    first.reset();
}

}  // namespace
