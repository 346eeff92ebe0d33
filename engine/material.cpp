/*
 * Converts sRGB colours to linear, leaving alpha as given, and works out how many bytes an image's
 * pixels take.
 */
#include "engine/material.hpp"

#include <algorithm>
#include <cmath>

namespace engine {

namespace material {

float srgb_to_linear(float c) {
    // A straight segment near black joins the power curve above it; 0 and 1 map to themselves.
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

glm::vec4 srgb(float r, float g, float b, float a) {
    return {srgb_to_linear(r), srgb_to_linear(g), srgb_to_linear(b), a};
}

std::size_t pixel_bytes(TextureFormat format) {
    switch (format) {
        case TextureFormat::rgba8:
        case TextureFormat::rgba8_srgb:
            return 4;
        case TextureFormat::rgba16f:
            return 8;
        case TextureFormat::rgba32f:
            break;
    }
    return 16;
}

std::size_t expected_bytes(const ImageData& image) {
    std::size_t total = 0;
    std::size_t w = image.width;
    std::size_t h = image.height;
    // A 4 x 2 rgba8 image with 3 levels takes 32 + 8 + 4 = 44 bytes, or 264 as a cube.
    for (std::uint32_t level = 0; level < image.levels; ++level) {
        total += w * h * pixel_bytes(image.format);
        w = std::max<std::size_t>(w / 2, 1);
        h = std::max<std::size_t>(h / 2, 1);
    }
    return total * (image.cube ? 6 : 1);
}

}  // namespace material

}  // namespace engine
