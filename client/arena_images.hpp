#pragma once
// The glass floor's two procedural 256 × 256 images and their mip chains: "floor-lines", a glowing
// grid of two nested rounded squares that serves as the emissive texture, and "floor-fill", a
// white image whose alpha keeps the glass 95 % opaque between the lines and fully opaque on them.
// The grid's chain darkens level by level so that distant decks fade. Also the mapping from the
// camera's deck cover to the fill opacity. Pure functions; the systems that store the images and
// follow the cover call them.

#include <cstdint>
#include <string>
#include <vector>

namespace client::arena {

inline constexpr std::uint32_t grid_size = 256;

// Level 0 followed by every smaller level, and how many levels that is.
struct MipChain {
    std::vector<std::uint8_t> bytes;
    std::uint32_t levels = 1;
};

// The grid's brightness at pixel (x, y) of a 256 × 256 repeat, 0..255.
[[nodiscard]] std::uint8_t grid_line(std::uint32_t x, std::uint32_t y);
// Level 0 of "floor-lines" (L, L, L, 255) and of "floor-fill" (255, 255, 255, 255 on a line,
// else 242), RGBA8, top row first.
[[nodiscard]] std::vector<std::uint8_t> lines_level0();
[[nodiscard]] std::vector<std::uint8_t> fill_level0();

// The mip chain of an RGBA8 image of w × h pixels: each level the truncated box average of the
// level before as it was appended; with `dim`, red, green and blue of level k are then scaled by
// 0.7^k and raised to at least round(floor × 255) (so the darkening compounds down the chain).
// `data` must hold w × h × 4 bytes.
[[nodiscard]] MipChain grid_mips(const std::vector<std::uint8_t>& data, std::uint32_t w,
                                 std::uint32_t h, bool dim, float floor);

// The fill's alpha for an opacity percentage: 242 at 95 %, 255 at 100 % and above.
[[nodiscard]] std::uint8_t floor_fill_alpha(std::uint8_t percent);
// The shown floor opacity in per cent for how much a deck covers the camera (0..1, clamped):
// 95 % uncovered down to 10 % fully covered.
[[nodiscard]] std::uint8_t shown_floor_opacity(float cover);
// "floor-fill-{percent}", built once for 0 to 100 and shared; above 100 reads as 100.
[[nodiscard]] const std::string& fill_label(std::uint8_t percent);

// Level 0 of the fill image with its alpha set from the line mask (the red bytes of the lines
// image's level 0): 255 where the mask is at least 9, else `alpha`; colour bytes untouched.
void apply_fill_alpha(const std::vector<std::uint8_t>& line_mask, std::uint8_t alpha,
                      std::vector<std::uint8_t>& fill_rgba);

}  // namespace client::arena
