/*
 * Computes the pixels of a repeating line pattern and the smaller levels derived from them.
 * grid_line is the single source of brightness: lines_level0 copies it into the colour bytes and
 * fill_level0 thresholds it into alpha, so both images line up pixel for pixel. grid_mips takes a
 * level 0 and appends the rest. The remaining functions turn a camera cover into a percentage, and
 * a percentage into a label or an alpha byte that apply_fill_alpha writes into an existing image.
 * Only the label table outlives a call.
 */
#include "client/arena_images.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace client::arena {

namespace {

// Signed distance to a rounded square of half size s and corner radius r around the centre.
float rounded_square(float u, float v, float s, float r) {
    const float qx = u - (s - r);
    const float qy = v - (s - r);
    const float ox = std::max(qx, 0.0f);
    const float oy = std::max(qy, 0.0f);
    // The root measures outside the inset square and the min term inside it; at least one of them
    // is zero. With s 0.4 and r 0.09 the edge point (0.4, 0) gives 0.09 + 0 - 0.09 = 0, and the
    // centre gives 0 - 0.31 - 0.09 = -0.4.
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
}

// Rounds halves away from zero and keeps the result in 0..255.
std::uint8_t clamp_byte(float value) {
    const float rounded = std::round(value);
    // Negated so that NaN also ends at 0. Together with the test against 255 it keeps the cast in
    // range, as converting an out-of-range float is undefined.
    if (!(rounded > 0.0f))
        return 0;
    return rounded >= 255.0f ? 255 : static_cast<std::uint8_t>(rounded);
}

// 0.7 to an integer power in single precision: std::pow with an int argument works in double.
float dim_factor(std::uint32_t level) {
    return std::pow(0.7f, static_cast<float>(level));
}

}  // namespace

std::uint8_t grid_line(std::uint32_t x, std::uint32_t y) {
    const float size = static_cast<float>(grid_size);
    // Pixel centres folded about the middle, which makes the pattern symmetric: x 0 and x 255 both
    // give about 0.498.
    const float u = std::fabs((static_cast<float>(x) + 0.5f) / size - 0.5f);
    const float v = std::fabs((static_cast<float>(y) + 0.5f) / size - 0.5f);
    const float d1 = rounded_square(u, v, 0.4f, 0.09f);
    // Full brightness on the edge, fading linearly to nothing 0.012 away, about 3 of the 256
    // pixels. The inner line is thinner and peaks at 0.55, so at 140 after truncation.
    const float outer = std::clamp((0.012f - std::fabs(d1)) / 0.012f, 0.0f, 1.0f);
    const float d2 = rounded_square(u, v, 0.255f, 0.07f);
    const float inner = std::clamp((0.007f - std::fabs(d2)) / 0.007f, 0.0f, 1.0f) * 0.55f;
    // The integer part, not the rounded value.
    return static_cast<std::uint8_t>(std::clamp(std::max(outer, inner) * 255.0f, 0.0f, 255.0f));
}

std::vector<std::uint8_t> lines_level0() {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(grid_size) * grid_size * 4);
    for (std::uint32_t y = 0; y < grid_size; ++y)
        for (std::uint32_t x = 0; x < grid_size; ++x) {
            const std::uint8_t l = grid_line(x, y);
            const std::size_t at = (static_cast<std::size_t>(y) * grid_size + x) * 4;
            out[at] = l;
            out[at + 1] = l;
            out[at + 2] = l;
            out[at + 3] = 255;
        }
    return out;
}

std::vector<std::uint8_t> fill_level0() {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(grid_size) * grid_size * 4, 255);
    for (std::uint32_t y = 0; y < grid_size; ++y)
        for (std::uint32_t x = 0; x < grid_size; ++x)
            out[(static_cast<std::size_t>(y) * grid_size + x) * 4 + 3] =
                grid_line(x, y) > 8 ? 255 : 242;
    return out;
}

MipChain grid_mips(const std::vector<std::uint8_t>& data, std::uint32_t w, std::uint32_t h,
                   bool dim, float floor) {
    MipChain chain{data, 1};
    if (w < 2 && h < 2)
        return chain;
    const std::uint8_t lift = floor > 0.0f ? clamp_byte(floor * 255.0f) : 0;
    std::size_t source = 0;  // where the previous level starts in chain.bytes
    for (std::uint32_t level = 1;; ++level) {
        const std::uint32_t w2 = std::max(w / 2, 1u);
        const std::uint32_t h2 = std::max(h / 2, 1u);
        const float f = dim_factor(level);
        const std::size_t start = chain.bytes.size();
        // Growing the vector may move its storage, so levels are addressed by offset and not by
        // pointer.
        chain.bytes.resize(start + static_cast<std::size_t>(w2) * h2 * 4);
        for (std::uint32_t y = 0; y < h2; ++y) {
            const std::array<std::uint32_t, 2> rows{std::min(2 * y, h - 1),
                                                    std::min(2 * y + 1, h - 1)};
            for (std::uint32_t x = 0; x < w2; ++x) {
                // A side already down to 1 is read twice, which keeps the division by 4 right. An
                // odd side loses its last pixel: width 5 gives two columns, made from 0 to 3.
                const std::array<std::uint32_t, 2> cols{std::min(2 * x, w - 1),
                                                        std::min(2 * x + 1, w - 1)};
                for (std::size_t c = 0; c < 4; ++c) {
                    std::uint32_t sum = 0;
                    for (const std::uint32_t row : rows)
                        for (const std::uint32_t col : cols)
                            sum += chain.bytes[source +
                                               (static_cast<std::size_t>(row) * w + col) * 4 + c];
                    std::uint8_t value = static_cast<std::uint8_t>(sum / 4);
                    if (dim && c < 3) {
                        // The source level is already dimmed: a flat 200 becomes 140 at level 1,
                        // then 140 × 0.49 = 69 at level 2. Alpha is averaged only.
                        value = clamp_byte(static_cast<float>(value) * f);
                        value = std::max(value, lift);
                    }
                    chain.bytes[start + (static_cast<std::size_t>(y) * w2 + x) * 4 + c] = value;
                }
            }
        }
        ++chain.levels;
        source = start;
        w = w2;
        h = h2;
        if (w2 < 2 && h2 < 2)
            break;
    }
    return chain;
}

std::uint8_t floor_fill_alpha(std::uint8_t percent) {
    const std::uint32_t p = std::min<std::uint32_t>(percent, 100);
    // 51 / 20 is 255 / 100, and the added 10 rounds to nearest: 95 gives 4855 / 20 = 242.
    return static_cast<std::uint8_t>((p * 51 + 10) / 20);
}

std::uint8_t shown_floor_opacity(float cover) {
    // NaN reads as uncovered, like a cover below 0.
    const float c = cover > 0.0f ? std::min(cover, 1.0f) : 0.0f;
    // Half cover gives 95 - 42.5 = 52.5, which rounds to 53.
    const float p = std::round(95.0f - 85.0f * c);
    return static_cast<std::uint8_t>(std::clamp(p, 0.0f, 100.0f));
}

const std::string& fill_label(std::uint8_t percent) {
    // Built on the first call and not changed afterwards, so returned references stay valid.
    static const std::vector<std::string> labels = [] {
        std::vector<std::string> out;
        out.reserve(101);
        for (int p = 0; p <= 100; ++p)
            out.push_back("floor-fill-" + std::to_string(p));
        return out;
    }();
    return labels[std::min<std::size_t>(percent, 100)];
}

void apply_fill_alpha(const std::vector<std::uint8_t>& line_mask, std::uint8_t alpha,
                      std::vector<std::uint8_t>& fill_rgba) {
    const std::size_t n = std::min(fill_rgba.size() / 4, line_mask.size());
    // The threshold must match the one in fill_level0, where above 8 means on a line. The shorter
    // buffer sets the count.
    for (std::size_t j = 0; j < n; ++j)
        fill_rgba[j * 4 + 3] = line_mask[j] >= 9 ? 255 : alpha;
}

}  // namespace client::arena
