/*
 * Checks the way from bytes to placed glyphs: UTF-8 decoding, rectangle packing, rasterising into
 * an atlas page, and shaping content into quads, strikethrough rules and a size. Decoding and
 * packing need no font. The font and shaping tests mostly compare results with metrics asked from
 * the same Fonts object, so they do not depend on the exact measurements of a typeface. Three of
 * them share one lazily loaded Fonts, while the test that fills the atlas loads its own.
 */
#include "engine/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace engine;

namespace {

// Loaded on the first call and kept for the rest of the run, so glyphs rasterised by one test are
// still in the atlas for the next. A test that fills or clears the page needs its own Fonts.
Fonts& shared_fonts() {
    static std::optional<Fonts> fonts = Fonts::load();
    return *fonts;
}

TEST(DecodeUtf8, DecodesAndReplacesMalformedSequences) {
    struct Case {
        std::string bytes;
        std::u32string codes;
    };
    // The number of replacements matters as much as their place. ED A0 80 is complete but
    // forbidden and yields one U+FFFD for three bytes, whereas F8 starts no valid sequence, so it
    // and the four continuation bytes after it are replaced one by one, giving five.
    const std::vector<Case> cases{
        {"Zarvo", U"Zarvo"},
        {"\xC3\xA9t\xC3\xA9", U"\u00E9t\u00E9"},
        {"\xE2\x82\xAC", U"\u20AC"},
        {"\xF0\x9F\x8F\x81", U"\U0001F3C1"},
        {"\xC0\xAF", U"\uFFFD"},      // overlong '/'
        {"\xED\xA0\x80", U"\uFFFD"},  // a UTF-16 surrogate
        {"a\x80z", U"a\uFFFDz"},      // stray continuation byte
        {"a\xE2\x82", U"a\uFFFD"},    // cut short at the end
        {"\xE2\x82z", U"\uFFFDz"},    // cut short before a plain byte, which survives
        {"\xF8\x88\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::decode_utf8(c.bytes), c.codes) << c.bytes;
    }
}

// The strict comparisons let rectangles share an edge: spans 0 to 10 and 10 to 17 do not overlap,
// because 10 < 10 is false.
bool overlaps(const AtlasRect& a, const AtlasRect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

TEST(AtlasPacker, PacksWithoutOverlapUntilFullThenStartsAgainWhenCleared) {
    AtlasPacker packer(64, 64);
    std::vector<AtlasRect> placed;
    // Mixed heights, as glyphs of several sizes are.
    const std::vector<std::pair<int, int>> sizes{{10, 12}, {7, 20}, {12, 12}, {30, 9}, {5, 20}};
    // The five sizes cover 774 pixels together, so 40 rounds would ask for 6192 of the page's
    // 4096. A correct packer therefore has to end this loop through the break.
    for (int round = 0; round < 40; ++round) {
        const auto [w, h] = sizes[round % sizes.size()];
        const auto rect = packer.pack(w, h);
        if (!rect) {
            break;
        }
        EXPECT_EQ(rect->w, w);
        EXPECT_EQ(rect->h, h);
        EXPECT_LE(rect->x + rect->w, 64);
        EXPECT_LE(rect->y + rect->h, 64);
        for (const AtlasRect& other : placed) {
            EXPECT_FALSE(overlaps(*rect, other));
        }
        placed.push_back(*rect);
    }
    EXPECT_GT(placed.size(), 8u);
    // The page already holds rectangles, so the full-page request must fail. The next two would
    // fail on an empty page as well: one is wider than 64, the other has no width.
    EXPECT_FALSE(packer.pack(64, 64));
    EXPECT_FALSE(packer.pack(65, 1));
    EXPECT_FALSE(packer.pack(0, 4));
    packer.clear();
    // Getting the whole page in one piece shows that clearing forgets the earlier rectangles and
    // that no border is held back.
    EXPECT_EQ(packer.pack(64, 64), (AtlasRect{0, 0, 64, 64}));
}

TEST(Fonts, RasterisesGlyphsOnceIntoTheAtlas) {
    Fonts& fonts = shared_fonts();
    const Glyph* a = fonts.glyph(FontFace::Mono, 28, U'A');
    ASSERT_NE(a, nullptr);
    EXPECT_GT(a->rect.w, 8);
    EXPECT_GT(a->rect.h, 12);
    EXPECT_GT(a->advance, 10.0f);
    EXPECT_EQ(fonts.glyph(FontFace::Mono, 28, U'A'), a);  // cached, not rasterised again
    EXPECT_NE(fonts.glyph(FontFace::Mono, 44, U'A'), a);  // another size is another glyph
    const GlyphAtlas& atlas = fonts.atlas();
    int covered = 0;
    // The atlas is stored row by row with one coverage value per pixel, so a step down is
    // GlyphAtlas::size entries.
    for (int y = a->rect.y; y < a->rect.y + a->rect.h; ++y) {
        for (int x = a->rect.x; x < a->rect.x + a->rect.w; ++x) {
            covered += atlas.pixels[static_cast<std::size_t>(y) * GlyphAtlas::size + x] > 128;
        }
    }
    EXPECT_GT(covered, a->rect.w * a->rect.h / 8);
    const Glyph* space = fonts.glyph(FontFace::Mono, 28, U' ');
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->rect.w, 0);
    EXPECT_EQ(space->advance, a->advance);
}

TEST(Shape, MonospacedLabelsLineUpAndSansDoesNot) {
    Fonts& fonts = shared_fonts();
    const auto width = [&](const char* s, FontFace face) {
        TextContent content = TextContent::plain(s, 28, {});
        content.face = face;
        return text::shape(fonts, content).size.width;
    };
    // Both labels are padded to 14 characters, so they match only if trailing spaces count towards
    // the width.
    EXPECT_EQ(width("Resolution    ", FontFace::Mono), width("VSync         ", FontFace::Mono));
    EXPECT_EQ(width("iiii", FontFace::Mono), width("MMMM", FontFace::Mono));
    EXPECT_LT(width("iiii", FontFace::Sans), width("MMMM", FontFace::Sans));
}

TEST(Shape, LinesSpansAndStrikethrough) {
    Fonts& fonts = shared_fonts();
    const LineMetrics line = fonts.line_metrics(FontFace::Mono, 24);
    const float advance = fonts.glyph(FontFace::Mono, 24, U'x')->advance;
    EXPECT_GT(line.height, 24.0f);
    EXPECT_GT(line.ascender, 12.0f);

    const ShapedText lines = text::shape(fonts, TextContent::plain("ab\ncdef\n", 24, {}));
    EXPECT_EQ(lines.size.width, 4 * advance);
    EXPECT_EQ(lines.size.height, 3 * line.height);  // the trailing break opens an empty line
    ASSERT_EQ(lines.glyphs.size(), 6u);
    EXPECT_LT(lines.glyphs[1].y, line.height);
    EXPECT_GE(lines.glyphs[2].y, line.height);
    EXPECT_LT(lines.glyphs[2].x, advance);  // the second line starts again at the left

    const Srgba red{1, 0, 0, 1};
    const Srgba grey{0.8f, 0.9f, 0.95f, 1};
    TextContent feed;
    feed.size = 24;
    feed.strikethrough = true;
    feed.spans = {{"Ada", red}, {" was derezzed", grey}, {"", red}};
    const ShapedText shaped = text::shape(fonts, feed);
    ASSERT_EQ(shaped.glyphs.size(), 3u + 11u);  // the space makes no quad
    EXPECT_EQ(shaped.glyphs[0].colour, red);
    EXPECT_EQ(shaped.glyphs[3].colour, grey);
    ASSERT_EQ(shaped.rules.size(), 2u);  // one per non-empty span
    EXPECT_EQ(shaped.rules[0].x, 0.0f);
    EXPECT_EQ(shaped.rules[0].w, 3 * advance);
    EXPECT_EQ(shaped.rules[1].x, 3 * advance);
    // The span has 13 characters but only 11 quads: its rule is measured by advances and so runs
    // across the two spaces as well.
    EXPECT_EQ(shaped.rules[1].w, 13 * advance);
    EXPECT_EQ(shaped.rules[1].colour, grey);
    // Through the middle of the lower-case letters, not along the baseline or the top.
    EXPECT_GT(shaped.rules[0].y, line.ascender * 0.4f);
    EXPECT_LT(shaped.rules[0].y, line.ascender * 0.9f);

    // Empty text has no height at all, unlike the empty line after a trailing break, which counts
    // in full.
    EXPECT_EQ(text::shape(fonts, TextContent::plain("", 24, {})).size.height, 0.0f);
    EXPECT_EQ(text::shape(fonts, TextContent{}).glyphs.size(), 0u);
}

TEST(Shape, AFullAtlasIsReportedAndClearingRecovers) {
    std::optional<Fonts> own = Fonts::load();
    ASSERT_TRUE(own);
    const TextContent huge = TextContent::plain("WMQ@#&%BDOGHKNRSUXZ", 700, {});
    const ShapedText first = text::shape(*own, huge);
    EXPECT_FALSE(first.complete);
    // The generation rises by one with a clear, which lets a holder of older atlas rectangles
    // notice that they no longer apply.
    const std::uint32_t generation = own->atlas().generation;
    own->clear_atlas();
    EXPECT_EQ(own->atlas().generation, generation + 1);
    const ShapedText small = text::shape(*own, TextContent::plain("GO", 160, {}));
    EXPECT_TRUE(small.complete);
    EXPECT_EQ(small.glyphs.size(), 2u);
}

}  // namespace
