#pragma once
// The UI's GL 4.5 pass: backgrounds, text shadows, glyphs and rules as one batch of textured
// quads from the glyph atlas, back to front by global z-order, blended over whatever the bound
// draw framebuffer holds.

#include <cstdint>
#include <optional>
#include <span>

#include "engine/gl.hpp"
#include "engine/text.hpp"
#include "engine/ui.hpp"

namespace engine {

// Owns the pass's GL objects (in `gl` handles). Create and use it with the context current;
// destroyed after the context, it leaves the objects to the context's own end.
class UiRenderer {
  public:
    // Nothing when the shaders do not build; the reason goes to the error stream.
    [[nodiscard]] static std::optional<UiRenderer> create();

    UiRenderer(UiRenderer&&) noexcept = default;
    UiRenderer& operator=(UiRenderer&&) noexcept = default;
    UiRenderer(const UiRenderer&) = delete;
    UiRenderer& operator=(const UiRenderer&) = delete;
    ~UiRenderer() = default;

    // Draws `roots` into a target of width x height device pixels. UI lengths are logical
    // pixels, `scale` device pixels each (the window's scale factor on a dense display).
    // Colours are taken as sRGB and converted when the target stores sRGB, so blending happens
    // in linear light there.
    void draw(std::span<const UiNode> roots, int width, int height, Fonts& fonts,
              float scale = 1.0f);

    // Quads in the last draw (backgrounds, shadows, glyphs and rules).
    [[nodiscard]] std::size_t last_quads() const { return last_quads_; }

  private:
    UiRenderer() = default;
    void upload_atlas(GlyphAtlas& atlas);

    gl::Program program_;
    gl::VertexArray vertex_array_;
    gl::Buffer buffer_;
    gl::Texture texture_;
    std::uint32_t atlas_generation_ = ~0u;
    std::size_t last_quads_ = 0;
};

}  // namespace engine
