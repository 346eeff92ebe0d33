/*
 * Turns coloured text spans into positioned glyph rectangles and strikethrough rules. text::shape
 * decodes the UTF-8, asks Fonts for each glyph and moves a pen along; Fonts renders a glyph with
 * FreeType on first use, finds room for it through AtlasPacker, copies it into the shared atlas
 * and caches it. The atlas records which rows changed, and a generation number that rises when it
 * is emptied. Once it is full, new glyphs come back as null and the shaped text is marked
 * incomplete. Clearing the atlas makes room but leaves earlier rectangles stale, so text must then
 * be shaped again.
 */
#include "engine/text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace engine {

TextContent TextContent::plain(std::string text, float size, Srgba colour) {
    TextContent content;
    content.spans.push_back({std::move(text), colour});
    content.size = size;
    return content;
}

// Spans follow each other with nothing in between, so a line break appears only where a span
// contains one.
std::string TextContent::joined() const {
    std::string all;
    for (const TextSpan& span : spans) {
        all += span.text;
    }
    return all;
}

AtlasPacker::AtlasPacker(int width, int height) : width_(width), height_(height) {}

// Places rectangles on horizontal shelves, filling each from left to right. A height of 10 accepts
// an existing shelf up to 10 + 10 / 4 = 12 high; a 13 high one is used only when no new shelf fits
// below. The result is empty for sides that are not positive, for sides larger than the area, and
// when no room is left.
std::optional<AtlasRect> AtlasPacker::pack(int width, int height) {
    if (width <= 0 || height <= 0 || width > width_ || height > height_) {
        return std::nullopt;
    }
    // The lowest shelf that fits, wasting as little height as possible.
    Shelf* best = nullptr;
    for (Shelf& shelf : shelves_) {
        if (shelf.height >= height && width_ - shelf.used >= width &&
            (!best || shelf.height < best->height)) {
            best = &shelf;
        }
    }
    // A shelf much taller than the glyph would waste its rows: open a snug one while there
    // is room below.
    if (!best || (best->height > height + height / 4 && top_ + height <= height_)) {
        if (top_ + height > height_) {
            if (!best) {
                return std::nullopt;
            }
        } else {
            shelves_.push_back({top_, height, 0});
            top_ += height;
            // push_back may move the shelves in memory, so the pointer is taken afresh instead of
            // relying on the earlier `best`.
            best = &shelves_.back();
        }
    }
    // Positions and sizes are stored in 16 bits, so the packer's sides must not exceed 65535.
    const AtlasRect rect{static_cast<std::uint16_t>(best->used),
                         static_cast<std::uint16_t>(best->y), static_cast<std::uint16_t>(width),
                         static_cast<std::uint16_t>(height)};
    best->used += width;
    return rect;
}

// Single rectangles cannot be given back; this forgets all of them at once, and the same places
// will then be handed out again.
void AtlasPacker::clear() {
    top_ = 0;
    shelves_.clear();
}

namespace text::detail {

// Owns the FreeType library, its faces and everything rendered from them. It cannot be copied,
// because two copies would release the same handles twice.
struct FontState {
    FT_Library library = nullptr;
    std::array<FT_Face, 2> faces{};
    std::array<unsigned, 2> face_px{};  // the pixel size each face is set to now
    // Fonts::glyph returns pointers into this map. They survive later insertions, since an
    // unordered_map does not move its elements, but not a clear.
    std::unordered_map<std::uint64_t, Glyph> glyphs;
    GlyphAtlas atlas;
    AtlasPacker packer{GlyphAtlas::size, GlyphAtlas::size};

    FontState() = default;
    FontState(const FontState&) = delete;
    FontState& operator=(const FontState&) = delete;
    // The faces go first, because closing the library also destroys the faces it still has. The
    // null checks cover a load that stopped halfway.
    ~FontState() {
        for (FT_Face face : faces) {
            if (face) {
                FT_Done_Face(face);
            }
        }
        if (library) {
            FT_Done_FreeType(library);
        }
    }

    // One face object serves every size, so its size is switched only when it differs. face_px
    // starts at 0 and pixel_size gives at least 1, so the first call does set it. The returned
    // face keeps this size only until the next call with another one.
    FT_Face sized(FontFace which, unsigned px) {
        const auto index = static_cast<std::size_t>(which);
        if (face_px[index] != px) {
            FT_Set_Pixel_Sizes(faces[index], 0, px);
            face_px[index] = px;
        }
        return faces[index];
    }
};

}  // namespace text::detail

namespace {

// FreeType takes whole pixel sizes; fractional UI sizes round to the nearest.
unsigned pixel_size(float size) {
    // Halves round away from zero, so 12.5 becomes 13, while 0.2 is raised to 1. The upper limit
    // also keeps the size within its bits of the glyph key.
    return static_cast<unsigned>(std::clamp(std::lround(size), 1L, 1000L));
}

// Packs three values without overlap: the code in the low 32 bits, the pixel size from bit 32 and
// the face from bit 53. Sizes up to 1000 need 10 of the 21 bits between them.
std::uint64_t glyph_key(FontFace face, unsigned px, char32_t code) {
    return (static_cast<std::uint64_t>(face) << 53) | (static_cast<std::uint64_t>(px) << 32) |
           static_cast<std::uint64_t>(code);
}

// FreeType counts in 64ths of a pixel here, so 96 means 1.5.
float from_26_6(FT_Pos value) {
    return static_cast<float>(value) / 64.0f;
}

// Glyphs sit one texel apart so that neighbours never bleed into each other.
constexpr int glyph_gap = 1;

}  // namespace

Fonts::Fonts(std::unique_ptr<text::detail::FontState> state) : state_(std::move(state)) {}
// The move operations and the destructor are defaulted here, where FontState is complete, because
// unique_ptr needs the full type to delete it.
Fonts::Fonts(Fonts&&) noexcept = default;
Fonts& Fonts::operator=(Fonts&&) noexcept = default;
Fonts::~Fonts() = default;

// Gives back fonts only if the library and both faces open. On an early return the state's
// destructor releases what was opened so far.
std::optional<Fonts> Fonts::load() {
    auto state = std::make_unique<text::detail::FontState>();
    if (FT_Init_FreeType(&state->library) != 0) {
        return std::nullopt;
    }
    for (const FontFace face : {FontFace::Mono, FontFace::Sans}) {
        const auto bytes = fonts::face_bytes(face);
        FT_Face opened = nullptr;
        // FreeType does not copy this memory but reads from it as long as the face lives, so the
        // bytes must outlast the Fonts object.
        if (FT_New_Memory_Face(state->library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0,
                               &opened) != 0) {
            return std::nullopt;
        }
        state->faces[static_cast<std::size_t>(face)] = opened;
    }
    return Fonts{std::move(state)};
}

GlyphAtlas& Fonts::atlas() {
    return state_->atlas;
}

// Cache and packer must be emptied together: a glyph left in the cache would point at a place that
// the packer gives to another. All rows are marked dirty because all pixels were reset, and the
// new generation tells holders of old rectangles that they are stale.
void Fonts::clear_atlas() {
    GlyphAtlas& atlas = state_->atlas;
    state_->glyphs.clear();
    state_->packer.clear();
    std::fill(atlas.pixels.begin(), atlas.pixels.end(), std::uint8_t{0});
    atlas.dirty_begin = 0;
    atlas.dirty_end = GlyphAtlas::size;
    ++atlas.generation;
}

// Looks in the cache under the rounded size, so 12.8 and 13.2 share one entry. Null means the
// glyph could not be loaded or the atlas is full; neither is cached, so a later call tries again.
// A returned pointer is valid until clear_atlas.
const Glyph* Fonts::glyph(FontFace face, float size, char32_t code) {
    const unsigned px = pixel_size(size);
    const std::uint64_t key = glyph_key(face, px, code);
    if (const auto found = state_->glyphs.find(key); found != state_->glyphs.end()) {
        return &found->second;
    }
    FT_Face ft = state_->sized(face, px);
    // A code the face lacks loads glyph 0, the face's own "missing" box.
    if (FT_Load_Char(ft, code, FT_LOAD_RENDER) != 0) {
        if (FT_Load_Glyph(ft, 0, FT_LOAD_RENDER) != 0) {
            return nullptr;
        }
    }
    // The face has a single glyph slot that the next load overwrites, so everything needed is
    // copied out during this call.
    const FT_GlyphSlot slot = ft->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    Glyph glyph;
    glyph.advance = from_26_6(slot->advance.x);
    glyph.left = static_cast<float>(slot->bitmap_left);
    glyph.top = static_cast<float>(slot->bitmap_top);
    const int w = static_cast<int>(bitmap.width);
    const int h = static_cast<int>(bitmap.rows);
    // A space has an advance but no bitmap. It takes no atlas room and is cached all the same.
    if (w > 0 && h > 0) {
        // The gap is reserved to the right and below: a 9 by 12 bitmap takes up 10 by 13, while
        // the stored rectangle stays 9 by 12.
        const auto place = state_->packer.pack(w + glyph_gap, h + glyph_gap);
        if (!place) {
            return nullptr;
        }
        GlyphAtlas& atlas = state_->atlas;
        for (int row = 0; row < h; ++row) {
            // Rows are `pitch` bytes apart, which need not equal the width, so they are copied one
            // by one.
            const std::uint8_t* from =
                bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
            std::uint8_t* to = atlas.pixels.data() +
                               static_cast<std::size_t>(place->y + row) * GlyphAtlas::size +
                               place->x;
            std::memcpy(to, from, static_cast<std::size_t>(w));
        }
        // The dirty range is half open, and equal ends mean that nothing is waiting. Otherwise it
        // grows to cover both areas: rows 10 to 22 and 30 to 40 become 10 to 40.
        if (atlas.dirty_begin == atlas.dirty_end) {
            atlas.dirty_begin = place->y;
            atlas.dirty_end = place->y + h;
        } else {
            atlas.dirty_begin = std::min(atlas.dirty_begin, static_cast<int>(place->y));
            atlas.dirty_end = std::max(atlas.dirty_end, place->y + h);
        }
        glyph.rect = {place->x, place->y, static_cast<std::uint16_t>(w),
                      static_cast<std::uint16_t>(h)};
    }
    return &state_->glyphs.emplace(key, glyph).first->second;
}

LineMetrics Fonts::line_metrics(FontFace face, float size) {
    const unsigned px = pixel_size(size);
    FT_Face ft = state_->sized(face, px);
    const FT_Size_Metrics& m = ft->size->metrics;
    LineMetrics metrics;
    metrics.ascender = std::round(from_26_6(m.ascender));
    metrics.height = std::round(from_26_6(m.height));
    float strike_above = static_cast<float>(px) * 0.3f;
    float thickness = std::max(1.0f, std::round(static_cast<float>(px) / 14.0f));
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2))) {
        // The table holds font units; multiplying by y_scale turns them into 64ths of a pixel at
        // the current size.
        strike_above = from_26_6(FT_MulFix(os2->yStrikeoutPosition, m.y_scale));
        thickness =
            std::max(1.0f, std::round(from_26_6(FT_MulFix(os2->yStrikeoutSize, m.y_scale))));
    }
    // Measured downwards from the top of the line, as the ascender is the distance from there to
    // the baseline: 15 - 4.8 rounds to 10.
    metrics.strike_y = std::round(metrics.ascender - strike_above);
    metrics.strike_thickness = thickness;
    return metrics;
}

namespace text {

// Decodes without ever failing: malformed input becomes U+FFFD. For example C3 A9 starts with 3
// from the lead byte, then (3 << 6) | 0x29 gives 0xE9.
std::u32string decode_utf8(std::string_view bytes) {
    constexpr char32_t replacement = 0xFFFD;
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        int extra = 0;
        char32_t code = 0;
        char32_t least = 0;  // smallest code this length may carry: longer forms are malformed
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            code = lead & 0x07;
            least = 0x10000;
        } else {
            out.push_back(replacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool good = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= bytes.size() || (static_cast<unsigned char>(bytes[j]) & 0xC0) != 0x80) {
                good = false;
                break;
            }
            code = (code << 6) | (static_cast<unsigned char>(bytes[j]) & 0x3F);
        }
        if (!good || code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out.push_back(replacement);
            // A complete but forbidden sequence is skipped whole. A broken one is skipped up to
            // the byte that broke it, which is then read as a new start: E2 82 41 gives one
            // replacement and then 'A'.
            i = good ? j : std::max(j, i + 1);
            continue;
        }
        out.push_back(code);
        i = j;
    }
    return out;
}

// Lays spans out one after another on the same line, with y growing downwards; only a newline
// starts another line. Content without any text returns early with a default result, whereas a
// lone newline counts as text and gives two lines of height.
ShapedText shape(Fonts& fonts, const TextContent& content) {
    ShapedText shaped;
    bool any = false;
    for (const TextSpan& span : content.spans) {
        any = any || !span.text.empty();
    }
    if (!any) {
        return shaped;
    }
    const LineMetrics metrics = fonts.line_metrics(content.face, content.size);
    float pen = 0.0f;
    float widest = 0.0f;
    int line = 0;
    for (const TextSpan& span : content.spans) {
        float run_start = pen;
        // Adds one rule for the stretch since run_start, so a span broken over two lines gets two.
        // It must be called before the pen is reset, and it skips stretches without width.
        const auto strike = [&] {
            if (content.strikethrough && pen > run_start) {
                shaped.rules.push_back(
                    {run_start, static_cast<float>(line) * metrics.height + metrics.strike_y,
                     pen - run_start, metrics.strike_thickness, span.colour});
            }
        };
        for (const char32_t code : decode_utf8(span.text)) {
            if (code == U'\n') {
                strike();
                widest = std::max(widest, pen);
                pen = 0.0f;
                run_start = 0.0f;
                ++line;
                continue;
            }
            const Glyph* glyph = fonts.glyph(content.face, content.size, code);
            if (!glyph) {
                // The missing glyph takes no width and the rest is still laid out, so the caller
                // gets a usable result along with the sign that it is partial.
                shaped.complete = false;
                continue;
            }
            if (glyph->rect.w > 0) {
                shaped.glyphs.push_back(
                    {pen + glyph->left,
                     static_cast<float>(line) * metrics.height + metrics.ascender - glyph->top,
                     glyph->rect, span.colour});
            }
            pen += glyph->advance;
        }
        strike();
    }
    // `widest` covers only lines ended by a newline, so the last line's pen is compared here. A
    // trailing newline still adds an empty line to the height.
    shaped.size.width = std::max(widest, pen);
    shaped.size.height = static_cast<float>(line + 1) * metrics.height;
    return shaped;
}

}  // namespace text

}  // namespace engine
