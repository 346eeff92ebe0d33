#include "engine/ui_gl.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "engine/tests/gl_fixture.hpp"

using namespace engine;

namespace {

Fonts& shared_fonts() {
    static std::optional<Fonts> fonts = Fonts::load();
    return *fonts;
}

UiNode block(float x, float y, int z_order, Srgba colour) {
    UiNode node;
    node.style.position = Position::Absolute;
    node.style.left = Length::px(x);
    node.style.top = Length::px(y);
    node.style.width = Length::px(40);
    node.style.height = Length::px(40);
    node.background = colour;
    node.z = z_order;
    return node;
}

using UiDrawing = OffscreenGl;

TEST_F(UiDrawing, HigherZDrawsOnTopWhateverTheTreeOrder) {
    std::optional<Fonts> fonts = Fonts::load();
    ASSERT_TRUE(fonts);
    auto renderer = UiRenderer::create();
    ASSERT_TRUE(renderer);
    target(false);
    // Name labels: the nearer gets the higher z and must win where they overlap.
    const std::vector<UiNode> roots{block(10, 10, 5, {1, 0, 0, 1}), block(30, 30, 2, {0, 1, 0, 1}),
                                    block(60, 10, 3, {0, 0, 1, 1}), block(80, 30, 3, {1, 1, 1, 1})};
    renderer->draw(roots, width, height, *fonts);
    EXPECT_EQ(renderer->last_quads(), 4u);
    using Rgba = std::array<std::uint8_t, 4>;
    EXPECT_EQ(pixel(35, 35), (Rgba{255, 0, 0, 255}));      // z 5 over z 2
    EXPECT_EQ(pixel(65, 65), (Rgba{0, 255, 0, 255}));      // only the green block
    EXPECT_EQ(pixel(85, 35), (Rgba{255, 255, 255, 255}));  // equal z: the later tree on top
    EXPECT_EQ(pixel(150, 90), (Rgba{0, 0, 0, 255}));
}

TEST_F(UiDrawing, TranslucentBackgroundsBlendInLinearLightOnSrgbTargets) {
    std::optional<Fonts> fonts = Fonts::load();
    ASSERT_TRUE(fonts);
    auto renderer = UiRenderer::create();
    ASSERT_TRUE(renderer);
    for (const bool srgb : {false, true}) {
        target(srgb);
        const std::vector<UiNode> roots{block(0, 0, 0, {0.5f, 0.5f, 0.5f, 1}),
                                        block(50, 0, 0, {1, 1, 1, 0.5f})};
        renderer->draw(roots, width, height, *fonts);
        // An opaque sRGB colour reads back as written on either kind of target.
        EXPECT_NEAR(pixel(10, 10)[0], 128, 1) << srgb;
        // Half-white over black: half the light, which sRGB encodes as about 188.
        EXPECT_NEAR(pixel(60, 10)[0], srgb ? 188 : 128, 1) << srgb;
    }
}

TEST_F(UiDrawing, ScaleFactorEnlargesBoxesAndTextTogether) {
    std::optional<Fonts> fonts = Fonts::load();
    ASSERT_TRUE(fonts);
    auto renderer = UiRenderer::create();
    ASSERT_TRUE(renderer);
    UiNode box = block(5, 5, 0, {1, 0, 0, 1});
    box.text = TextContent::plain("Hi", 16, {0, 1, 0, 1});
    const auto ink = [&](float scale) {
        target(false);
        renderer->draw({&box, 1}, width, height, *fonts, scale);
        std::array<int, 2> count{};
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const auto p = pixel(x, y);
                count[0] += p[0] == 255 && p[1] == 0;  // box, not text
                count[1] += p[1] > 128;                // text
            }
        }
        return count;
    };
    const auto one = ink(1.0f);
    const auto two = ink(2.0f);
    EXPECT_EQ(pixel(85, 85)[0], 255);  // the 40 px box now ends at 90 device pixels
    EXPECT_EQ(pixel(92, 50)[0], 0);
    EXPECT_GT(one[1], 20);
    const float area = static_cast<float>(two[0] + two[1]) / static_cast<float>(one[0] + one[1]);
    EXPECT_NEAR(area, 4.0f, 0.1f);
    const float text = static_cast<float>(two[1]) / static_cast<float>(one[1]);
    EXPECT_NEAR(text, 4.0f, 1.0f);  // hinting makes glyphs scale only roughly
}

using GlyphDrawing = OffscreenGl;

UiNode absolute_label(float left, float top, std::string text, float size) {
    UiNode label;
    label.style.position = Position::Absolute;
    label.style.left = Length::px(left);
    label.style.top = Length::px(top);
    label.text = TextContent::plain(std::move(text), size, {1, 1, 1, 1});
    return label;
}

// White text on black, no blending surprises: every pixel of a glyph's quad shows exactly the
// coverage that FreeType wrote into the atlas, at the place that shaping gave it.
TEST_F(GlyphDrawing, DrawsAtlasCoverageAtTheShapedPlaces) {
    Fonts& fonts = shared_fonts();
    auto renderer = UiRenderer::create();
    ASSERT_TRUE(renderer);
    target(false);
    UiNode label = absolute_label(20, 10, "Zarvo 42", 24);
    renderer->draw({&label, 1}, width, height, fonts);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    const ShapedText shaped = text::shape(fonts, *label.text);
    const auto image = reds();
    std::vector<bool> inside(image.size(), false);
    int compared = 0;
    for (const GlyphQuad& g : shaped.glyphs) {
        for (int y = 0; y < g.rect.h; ++y) {
            for (int x = 0; x < g.rect.w; ++x) {
                const int px = 20 + static_cast<int>(g.x) + x;
                const int py = 10 + static_cast<int>(g.y) + y;
                const std::uint8_t cover =
                    fonts.atlas().pixels[static_cast<std::size_t>(g.rect.y + y) * GlyphAtlas::size +
                                         g.rect.x + x];
                const std::size_t at = static_cast<std::size_t>(py) * width + px;
                EXPECT_NEAR(image[at], cover, 1) << "glyph pixel " << px << "," << py;
                inside[at] = true;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 200);
    for (std::size_t i = 0; i < image.size(); ++i) {
        if (!inside[i]) {
            ASSERT_EQ(image[i], 0) << "stray ink at " << i % width << "," << i / width;
        }
    }
}

TEST_F(GlyphDrawing, ShadowSitsBehindTheTextAtItsOffset) {
    Fonts& fonts = shared_fonts();
    auto renderer = UiRenderer::create();
    ASSERT_TRUE(renderer);
    target(false);
    UiNode big;
    big.style.position = Position::Absolute;
    big.style.left = Length::px(10);
    big.style.top = Length::px(0);
    big.text = TextContent::plain("I", 80, {0, 0, 1, 1});  // blue, so the shadow's red shows
    big.text->shadow = TextShadow{6, 6, {1, 0, 0, 1}};
    renderer->draw({&big, 1}, width, height, fonts);
    const ShapedText shaped = text::shape(fonts, *big.text);
    ASSERT_EQ(shaped.glyphs.size(), 1u);
    const GlyphQuad& g = shaped.glyphs[0];
    // The "I" is a bar: its middle is solid. There the text covers the shadow; just past the
    // bar's right and bottom edges only the shadow shows.
    const int mid_x = 10 + static_cast<int>(g.x) + g.rect.w / 2;
    const int mid_y = static_cast<int>(g.y) + g.rect.h / 2;
    EXPECT_EQ(pixel(mid_x, mid_y)[2], 255);
    EXPECT_EQ(pixel(mid_x, mid_y)[0], 0);
    const int below = static_cast<int>(g.y) + g.rect.h + 3;
    EXPECT_EQ(pixel(mid_x + 6, below)[0], 255);
    EXPECT_EQ(pixel(mid_x + 6, below)[2], 0);
}

TEST_F(GlyphDrawing, AFullAtlasIsClearedAndTheFrameShapedAgain) {
    std::optional<Fonts> fonts = Fonts::load();
    ASSERT_TRUE(fonts);
    auto renderer = UiRenderer::create();
    ASSERT_TRUE(renderer);
    // Fill the page with glyphs of sizes nobody draws any more, until a "W" no longer fits: a
    // "W" one pixel larger cannot fit either.
    float size = 300;
    while (text::shape(*fonts, TextContent::plain("WM", size, {})).complete) {
        size += 1;
    }
    const std::uint32_t generation = fonts->atlas().generation;
    target(false);
    UiNode big = absolute_label(-60, -100, "WM", size + 1);
    renderer->draw({&big, 1}, width, height, *fonts);
    EXPECT_EQ(fonts->atlas().generation, generation + 1);
    EXPECT_EQ(renderer->last_quads(), 2u);
    const auto image = reds();
    EXPECT_GT(std::count_if(image.begin(), image.end(), [](std::uint8_t r) { return r > 200; }),
              300);
}

// The renderer holds its objects in handles: one that outlives its context leaves the objects of
// the next context alone, though their names are the same numbers.
TEST(UiRendererLifetime, OutlivingItsContextFreesNothingOfTheNextOne) {
    std::optional<ScratchContext> first(std::in_place);
    ASSERT_TRUE(first->ok()) << SDL_GetError();
    std::optional<UiRenderer> renderer = UiRenderer::create();
    ASSERT_TRUE(renderer);
    first->end();

    ScratchContext second;
    ASSERT_TRUE(second.ok()) << SDL_GetError();
    std::optional<UiRenderer> next = UiRenderer::create();
    ASSERT_TRUE(next);
    // Which low names are live objects of each kind: a fresh context numbers from 1, so the
    // old renderer's names are among these.
    const auto live = [] {
        std::vector<std::array<bool, 4>> kinds;
        for (GLuint name = 1; name <= 8; ++name) {
            kinds.push_back({glIsProgram(name) == GL_TRUE, glIsBuffer(name) == GL_TRUE,
                             glIsVertexArray(name) == GL_TRUE, glIsTexture(name) == GL_TRUE});
        }
        return kinds;
    };
    const auto before = live();
    for (std::size_t kind = 0; kind < 4; ++kind) {
        ASSERT_TRUE(
            std::any_of(before.begin(), before.end(), [&](const auto& k) { return k[kind]; }))
            << "kind " << kind;
    }
    renderer.reset();
    EXPECT_EQ(live(), before);
    next.reset();  // its own context is current: it frees its objects
    for (const auto& kinds : live()) {
        EXPECT_EQ(kinds, (std::array<bool, 4>{}));
    }
}

}  // namespace
