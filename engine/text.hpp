#pragma once
// Text: styled text blocks, the glyph atlas that FreeType fills from the embedded fonts, and the
// shaping of a block into glyph quads and rules (strikethrough) ready to draw.
//
// Positions are in pixels with y growing downwards, relative to the top-left corner of the
// block's box. Lines break only at '\n'; text is left-aligned.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fonts.hpp"

namespace engine {

// A colour in sRGB encoding with straight alpha, as UI colours are written.
struct Srgba {
    float r = 1.0f;
    float g = 1.0f;
    float b = 1.0f;
    float a = 1.0f;

    friend bool operator==(const Srgba&, const Srgba&) = default;
};

// One run of text in its own colour.
struct TextSpan {
    std::string text;  // UTF-8
    Srgba colour;
};

// A copy of the glyphs drawn behind the text, offset and in its own colour.
struct TextShadow {
    float dx = 4.0f;  // pixels to the right
    float dy = 4.0f;  // pixels down
    Srgba colour{0.0f, 0.0f, 0.0f, 0.75f};
};

struct TextContent {
    std::vector<TextSpan> spans;
    float size = 20.0f;  // font size in pixels
    FontFace face = FontFace::Mono;
    bool strikethrough = false;
    std::optional<TextShadow> shadow = std::nullopt;

    [[nodiscard]] static TextContent plain(std::string text, float size, Srgba colour);
    // The spans' texts, one after the other.
    [[nodiscard]] std::string joined() const;
};

// A rectangle of the atlas, in texels.
struct AtlasRect {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t w = 0;
    std::uint16_t h = 0;

    friend bool operator==(const AtlasRect&, const AtlasRect&) = default;
};

// Shelf packing of glyph bitmaps into one fixed-size page: glyphs of one size have about the
// same height, so shelves waste little, and packing is a few comparisons.
class AtlasPacker {
  public:
    AtlasPacker(int width, int height);
    // Nothing when the page is full; the owner then clears and starts again.
    [[nodiscard]] std::optional<AtlasRect> pack(int width, int height);
    void clear();

  private:
    struct Shelf {
        int y;
        int height;
        int used;
    };
    int width_;
    int height_;
    int top_ = 0;  // first row below the last shelf
    std::vector<Shelf> shelves_;
};

// The atlas page: one byte of coverage per texel.
struct GlyphAtlas {
    static constexpr int size = 2048;
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(size * size, 0);
    // Rows written since the last upload, [dirty_begin, dirty_end); empty when equal.
    int dirty_begin = 0;
    int dirty_end = 0;
    // Counts clears, so that a renderer knows its copy is stale.
    std::uint32_t generation = 0;
};

// A rasterised glyph at one pixel size.
struct Glyph {
    float advance = 0.0f;  // pen move in pixels
    float left = 0.0f;     // bitmap's left edge from the pen
    float top = 0.0f;      // bitmap's top edge above the baseline
    AtlasRect rect;        // empty for blank glyphs such as the space
};

struct LineMetrics {
    float ascender = 0.0f;  // baseline below the line's top
    float height = 0.0f;    // distance between baselines
    float strike_y = 0.0f;  // strikethrough's top, from the line's top
    float strike_thickness = 1.0f;
};

struct TextSize {
    float width = 0.0f;
    float height = 0.0f;
};

struct GlyphQuad {
    float x = 0.0f;  // top-left corner of the bitmap
    float y = 0.0f;
    AtlasRect rect;
    Srgba colour;
};

// A solid bar drawn with the text (strikethrough).
struct TextRule {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
    Srgba colour;
};

struct ShapedText {
    std::vector<GlyphQuad> glyphs;
    std::vector<TextRule> rules;
    TextSize size;
    bool complete = true;  // false when the atlas ran full: clear it and shape again
};

namespace text::detail {
struct FontState;
}

// The embedded faces opened in FreeType, with their glyph cache and atlas. Move-only.
class Fonts {
  public:
    // Nothing when FreeType cannot open the embedded faces.
    [[nodiscard]] static std::optional<Fonts> load();

    Fonts(Fonts&&) noexcept;
    Fonts& operator=(Fonts&&) noexcept;
    ~Fonts();

    // Rasterises on first use. Nothing when the atlas is full.
    [[nodiscard]] const Glyph* glyph(FontFace face, float size, char32_t code);
    [[nodiscard]] LineMetrics line_metrics(FontFace face, float size);

    [[nodiscard]] GlyphAtlas& atlas();
    // Forgets every glyph and empties the page.
    void clear_atlas();

  private:
    explicit Fonts(std::unique_ptr<text::detail::FontState> state);
    std::unique_ptr<text::detail::FontState> state_;
};

namespace text {

// Decodes UTF-8; a malformed sequence becomes U+FFFD and decoding goes on after it.
[[nodiscard]] std::u32string decode_utf8(std::string_view bytes);

// Glyphs and rules of a block, and the size of its box: the widest line by the number of lines
// times the line height. An empty block measures 0 by 0.
[[nodiscard]] ShapedText shape(Fonts& fonts, const TextContent& content);

}  // namespace text

}  // namespace engine
