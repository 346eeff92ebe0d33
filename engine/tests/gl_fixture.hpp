#pragma once
// A hidden window with a GL 4.5 core context on SDL's offscreen driver, and a framebuffer to
// draw into and read back. A machine without such a context fails these tests loudly: CI's
// machine has one (Mesa llvmpipe through EGL), so a missing context is a broken set-up.

#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "engine/gl.hpp"

class OffscreenGl : public testing::Test {
  protected:
    static constexpr int width = 160;
    static constexpr int height = 96;

    void SetUp() override {
        SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            GTEST_FAIL() << "no video: " << SDL_GetError();
        }
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window_ =
            SDL_CreateWindow("ui test", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window_) {
            GTEST_FAIL() << "no window: " << SDL_GetError();
        }
        context_ = SDL_GL_CreateContext(window_);
        if (!context_) {
            GTEST_FAIL() << "no GL 4.5 context: " << SDL_GetError();
        }
    }

    void TearDown() override {
        framebuffer_.reset();
        colour_.reset();
        if (context_) {
            SDL_GL_DeleteContext(context_);
        }
        if (window_) {
            SDL_DestroyWindow(window_);
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Binds a fresh colour target, cleared to opaque black; `srgb` stores sRGB-encoded texels.
    void target(bool srgb) {
        colour_ = engine::gl::make_texture_2d(srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, width, height);
        framebuffer_ = engine::gl::make_framebuffer();
        glNamedFramebufferTexture(framebuffer_.name(), GL_COLOR_ATTACHMENT0, colour_.name(), 0);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_.name());
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // Pixel (x, y) with y counted from the top, as the UI counts.
    std::array<std::uint8_t, 4> pixel(int x, int y) {
        std::array<std::uint8_t, 4> rgba{};
        glFinish();
        glReadPixels(x, height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    }

    // The red channel of the whole target, top row first.
    std::vector<std::uint8_t> reds() {
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
        glFinish();
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                out[static_cast<std::size_t>(y) * width + x] =
                    rgba[(static_cast<std::size_t>(height - 1 - y) * width + x) * 4];
            }
        }
        return out;
    }

  private:
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    engine::gl::Framebuffer framebuffer_;
    engine::gl::Texture colour_;
};

// A hidden window with its own GL 4.5 core context, current from construction, that a test can
// end while GL objects made in it are still held.
class ScratchContext {
  public:
    ScratchContext() {
        SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
        video_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window_ = video_ ? SDL_CreateWindow("scratch", 0, 0, 16, 16,
                                            SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN)
                         : nullptr;
        context_ = window_ ? SDL_GL_CreateContext(window_) : nullptr;
    }
    ScratchContext(const ScratchContext&) = delete;
    ScratchContext& operator=(const ScratchContext&) = delete;
    ~ScratchContext() {
        end();
        if (window_) {
            SDL_DestroyWindow(window_);
        }
        if (video_) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }

    [[nodiscard]] bool ok() const { return context_ != nullptr; }
    // Deletes the context; none is current afterwards.
    void end() {
        if (context_) {
            SDL_GL_DeleteContext(context_);
            context_ = nullptr;
        }
    }

  private:
    bool video_ = false;
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
};
