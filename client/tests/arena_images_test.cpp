/*
 * Pins the floor textures' pixel bytes, mip chains and opacity conversions to exact values. Two
 * helpers serve the mip tests: one builds single-colour RGBA input, the other walks the finished
 * chain and picks one byte per level, so a whole chain compares against a short list. Images are
 * tightly packed, four bytes per pixel in row order, with alpha last. The opacity tests follow a
 * cover fraction to a whole percent, then to an alpha byte, and finally into the pixels the line
 * mask leaves unlit.
 */
#include "client/arena_images.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

namespace arena = client::arena;

std::vector<std::uint8_t> uniform(std::uint32_t w, std::uint32_t h, std::uint8_t grey,
                                  std::uint8_t alpha) {
    // Sized first and written in place: inserting a pixel at a time meets a false
    // -Wstringop-overflow in g++ 12's hardened optimised builds.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4, grey);
    for (std::size_t i = 3; i < out.size(); i += 4) {
        out[i] = alpha;
    }
    return out;
}

// The red byte of the single-level-sized entry `level` of a uniform chain (every pixel alike).
std::vector<std::uint8_t> level_reds(const arena::MipChain& chain, std::uint32_t w, std::uint32_t h,
                                     std::size_t channel = 0) {
    std::vector<std::uint8_t> out;
    // Levels lie back to back, largest first, so the offset grows by each level's byte size: for
    // 256 × 256, level 1 starts at byte 262144. Only the first pixel of a level is read, which
    // represents the level only when the input was uniform.
    std::size_t at = 0;
    for (std::uint32_t level = 0; level < chain.levels; ++level) {
        out.push_back(chain.bytes[at + channel]);
        at += static_cast<std::size_t>(w) * h * 4;
        w = std::max(w / 2, 1u);
        h = std::max(h / 2, 1u);
    }
    return out;
}

TEST(FloorImages, GridValuesAtKnownPixels) {
    EXPECT_EQ(arena::grid_line(128, 128), 0);
    EXPECT_EQ(arena::grid_line(25, 128), 246);
    EXPECT_EQ(arena::grid_line(24, 128), 163);
    EXPECT_EQ(arena::grid_line(62, 128), 123);
    // Column 25 is bright at row 128 but dark here, so a line does not run the full height of the
    // image.
    EXPECT_EQ(arena::grid_line(25, 25), 0);
    int lit = 0;
    for (std::uint32_t y = 0; y < 256; ++y)
        for (std::uint32_t x = 0; x < 256; ++x)
            lit += arena::grid_line(x, y) > 8 ? 1 : 0;
    EXPECT_EQ(lit, 6200);

    const std::vector<std::uint8_t> fill = arena::fill_level0();
    const std::vector<std::uint8_t> lines = arena::lines_level0();
    ASSERT_EQ(fill.size(), 256u * 256u * 4u);
    // The index is (row × 256 + column) × 4 + channel. Unlit glass carries alpha 242, the value
    // for 95 percent, while a pixel on a line is opaque.
    EXPECT_EQ(fill[(128 * 256 + 128) * 4 + 3], 242);
    EXPECT_EQ(fill[(128 * 256 + 24) * 4 + 3], 255);
    EXPECT_EQ(lines[(128 * 256 + 25) * 4 + 0], 246);
    EXPECT_EQ(lines[(128 * 256 + 25) * 4 + 3], 255);
}

TEST(FloorImages, FullChainOfTheGridIsNineLevels) {
    const arena::MipChain chain = arena::grid_mips(arena::lines_level0(), 256, 256, true, 0.0f);
    EXPECT_EQ(chain.levels, 9u);
    EXPECT_EQ(chain.bytes.size(), 349524u);
}

TEST(FloorImages, DimmedChainsCompoundLevelByLevel) {
    {
        // Grey 200 with no floor: 140, 69, 24, 6, 1, 0 and 0 below; alpha untouched.
        const arena::MipChain chain =
            arena::grid_mips(uniform(256, 256, 200, 77), 256, 256, true, 0.0f);
        // Level n scales the already dimmed level above it by 0.7 to the power n: 200 × 0.7 = 140,
        // 140 × 0.49 = 68.6 gives 69, 69 × 0.343 = 23.7 gives 24.
        const std::vector<std::uint8_t> expected = {200, 140, 69, 24, 6, 1, 0, 0, 0};
        EXPECT_EQ(level_reds(chain, 256, 256), expected);
        EXPECT_EQ(level_reds(chain, 256, 256, 3), std::vector<std::uint8_t>(9, 77));
    }
    {
        // White with floor 0.09: the single-precision 178.5 rounds up to 179; floor 23 from
        // level 4 on.
        const arena::MipChain chain =
            arena::grid_mips(uniform(256, 256, 255, 255), 256, 256, true, 0.09f);
        const std::vector<std::uint8_t> expected = {255, 179, 88, 30, 23, 23, 23, 23, 23};
        EXPECT_EQ(level_reds(chain, 256, 256), expected);
    }
    {
        // Undimmed: a plain truncated box average.
        const arena::MipChain chain = arena::grid_mips(uniform(4, 4, 201, 9), 4, 4, false, 0.0f);
        EXPECT_EQ(chain.levels, 3u);
        EXPECT_EQ(level_reds(chain, 4, 4), (std::vector<std::uint8_t>{201, 201, 201}));
    }
}

TEST(FloorImages, ChainShapes) {
    const arena::MipChain row = arena::grid_mips(uniform(256, 1, 10, 10), 256, 1, false, 0.0f);
    EXPECT_EQ(row.levels, 9u);
    EXPECT_EQ(row.bytes.size(), (256u + 128 + 64 + 32 + 16 + 8 + 4 + 2 + 1) * 4);

    const std::vector<std::uint8_t> one = {1, 2, 3, 4};
    // Level 0 is copied as it is: neither the dimming nor the 0.5 floor touches these low values.
    const arena::MipChain single = arena::grid_mips(one, 1, 1, true, 0.5f);
    EXPECT_EQ(single.levels, 1u);
    EXPECT_EQ(single.bytes, one);

    // An odd width repeats its last column: columns 2 and min(3, 2) average (10, 30, 30, 30).
    const std::vector<std::uint8_t> odd = {10, 0, 0, 0, 10, 0, 0, 0, 30, 0, 0, 0};
    const arena::MipChain three = arena::grid_mips(odd, 3, 1, false, 0.0f);
    ASSERT_EQ(three.levels, 2u);
    // Level 0 takes 12 bytes, so byte 12 opens level 1, whose one pixel covers columns 0 and 1
    // with the single row counted twice.
    EXPECT_EQ(three.bytes[12], 10);  // (10 + 10 + 10 + 10) / 4
}

TEST(FloorImages, DimRaisesToTheFloor) {
    // Level 1 of grey 4 dims to round(4 × 0.7) = 3, raised to round(0.09 × 255) = 23.
    const arena::MipChain chain = arena::grid_mips(uniform(2, 2, 4, 255), 2, 2, true, 0.09f);
    ASSERT_EQ(chain.levels, 2u);
    EXPECT_EQ(chain.bytes[16], 23);
    EXPECT_EQ(chain.bytes[19], 255);
}

TEST(FloorOpacity, CoverToPercentAndAlpha) {
    struct Case {
        float cover;
        std::uint8_t percent;
        std::uint8_t alpha;
    };
    // Cover outside 0 to 1 clamps to the end values. Between them the percent falls from 95 to 10
    // and rounds: 0.5 gives 52.5, shown as 53.
    for (const Case c :
         {Case{0.0f, 95, 242}, Case{0.5f, 53, 135}, Case{1.0f, 10, 26}, Case{-3.0f, 95, 242},
          Case{7.0f, 10, 26}, Case{0.2f, 78, 199}, Case{0.2004f, 78, 199}}) {
        EXPECT_EQ(arena::shown_floor_opacity(c.cover), c.percent) << c.cover;
        EXPECT_EQ(arena::floor_fill_alpha(c.percent), c.alpha) << c.cover;
    }
    for (int p = 0; p <= 100; ++p)
        EXPECT_EQ(arena::floor_fill_alpha(static_cast<std::uint8_t>(p)), (p * 255 + 50) / 100);
    EXPECT_EQ(arena::floor_fill_alpha(200), 255);
    EXPECT_EQ(arena::fill_label(95), "floor-fill-95");
    // Equal addresses show that repeated calls return a reference to the same stored string.
    EXPECT_EQ(&arena::fill_label(95), &arena::fill_label(95));
    EXPECT_EQ(arena::fill_label(250), "floor-fill-100");
}

TEST(FloorOpacity, FillAlphaFollowsTheLineMask) {
    std::vector<std::uint8_t> fill = {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9};
    arena::apply_fill_alpha({8, 9}, 100, fill);
    // Mask value 8 still counts as unlit and takes the given alpha, 9 becomes opaque, and the
    // third pixel, beyond the mask's end, stays unchanged.
    EXPECT_EQ(fill, (std::vector<std::uint8_t>{1, 2, 3, 100, 5, 6, 7, 255, 9, 9, 9, 9}));
}

}  // namespace
