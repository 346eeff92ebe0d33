#pragma once
// Materials as the renderer draws them: the standard physically based material (with optional
// extensions that replace its fragment stage and add a uniform block), custom materials with
// shaders of their own, and the images and storage buffers they read.
//
// Shader bindings a material's code can count on (GLSL 4.50):
//   uniform blocks  0 View, 1 Draw (standard material), 2 custom material's uniform,
//                   3 a standard-material extension's uniform
//   storage buffers 0 lights, 1 a custom material's storage buffer
//   textures        0 base colour, 1 emissive, 2 a custom material's texture, 3 environment
// A custom material sampling its own images passes view_mip_bias() (view.glsl) as the bias of
// texture() to follow the camera's mip bias.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <glm/glm.hpp>

#include "engine/assets.hpp"

namespace engine {

// Names of renderer-held objects; 0 names nothing.
struct MeshId {
    std::uint32_t value = 0;
    friend bool operator==(MeshId, MeshId) = default;
};
struct ImageId {
    std::uint32_t value = 0;
    friend bool operator==(ImageId, ImageId) = default;
};
struct BufferId {
    std::uint32_t value = 0;
    friend bool operator==(BufferId, BufferId) = default;
};

enum class TextureFormat : std::uint8_t { rgba8, rgba8_srgb, rgba16f, rgba32f };

// Pixels with their mip chain as the caller made it: level 0, then each smaller level (width
// and height halved, at least 1), tightly packed, top row first. A cube image holds six faces
// (+x, −x, +y, −y, +z, −z) per level.
struct ImageData {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TextureFormat format = TextureFormat::rgba8_srgb;
    std::uint32_t levels = 1;
    bool cube = false;
    std::vector<std::byte> data;
    SamplerDesc sampler;
};

// Replaces the standard fragment stage (forward and deferred) with `fragment_path`, which
// includes "embedded://engine/standard_material.glsl" to reuse the standard steps; `uniform`
// is bound as block 3.
struct MaterialExtension {
    std::string fragment_path;
    std::vector<std::byte> uniform;
};

// The standard material as the renderer draws it (the asset store's `StandardMaterial` is the
// form a loaded scene carries).
struct PbrMaterial {
    glm::vec4 base_colour{1.0f};  // linear rgb, alpha
    std::optional<ImageId> base_colour_texture;
    // Linear rgb; the fourth value is the exposure weight: 0 keeps the colour unexposed (so a
    // glow stays bright at any exposure), 1 scales it like reflected light.
    glm::vec4 emissive{0.0f};
    std::optional<ImageId> emissive_texture;
    float perceptual_roughness = 0.5f;
    float metallic = 0.0f;
    float reflectance = 0.5f;
    AlphaMode alpha_mode = AlphaMode::opaque;
    float alpha_cutoff = 0.5f;  // for `AlphaMode::mask`
    FaceCull cull = FaceCull::back;
    bool unlit = false;
    bool fog = true;
    glm::mat3 uv_transform{1.0f};  // applied to the first texture coordinates
    // A colourless second specular lobe over the base: strength 0..1 and its roughness.
    float clearcoat = 0.0f;
    float clearcoat_perceptual_roughness = 0.5f;
    std::optional<MaterialExtension> extension;
};

// A material with its own shaders. Opaque ones are drawn into the G-buffer (the fragment stage
// sees PASS_DEFERRED and writes through `write_gbuffer`), blended ones in the transparent pass
// (PASS_FORWARD or PASS_OIT).
struct CustomMaterial {
    std::string vertex_path = "embedded://engine/mesh.vert";
    std::string fragment_path;
    std::vector<std::byte> uniform;   // block 2
    std::optional<BufferId> storage;  // read-only storage buffer 1
    // Texture 2, sampled with `sampler` when given, else with the image's own. A texture that
    // is not (or no longer) on the GPU keeps the draw from being made.
    std::optional<ImageId> texture;
    std::optional<SamplerDesc> sampler;
    AlphaMode alpha_mode = AlphaMode::opaque;
    FaceCull cull = FaceCull::back;
};

using Material = std::variant<PbrMaterial, CustomMaterial>;

namespace material {

// An sRGB-encoded colour in linear terms.
[[nodiscard]] glm::vec4 srgb(float r, float g, float b, float a = 1.0f);
[[nodiscard]] float srgb_to_linear(float c);

// Bytes of a plain value, for uniforms.
template <typename T>
[[nodiscard]] std::vector<std::byte> bytes_of(const T& value) {
    const auto* p = reinterpret_cast<const std::byte*>(&value);
    return {p, p + sizeof(T)};
}

// Bytes per pixel of a format.
[[nodiscard]] std::size_t pixel_bytes(TextureFormat format);
// The byte count an image's data must have for its size, levels and faces.
[[nodiscard]] std::size_t expected_bytes(const ImageData& image);

}  // namespace material

}  // namespace engine
