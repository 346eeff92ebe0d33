// The ribbon material, its shared chunk mesh and gradient, and the module's install.
#include <algorithm>
#include <cmath>
#include <string>

#include "client/ribbon_view.hpp"
#include "client/upload.hpp"
#include "embedded/client_ribbon_shaders.hpp"
#include "engine/app.hpp"
#include "engine/material.hpp"
#include "engine/shader.hpp"

namespace client::ribbon_view::gpu {

// Every position starts at zero, so the mesh carries only vertex count and topology; the shape has
// to come from the vertex stage. Each segment owns eight vertices of its own, none shared with its
// neighbours, so a segment can be placed independently.
engine::Mesh chunk_mesh() {
    constexpr std::uint32_t vertices = chunk_segments * 8;
    engine::Mesh mesh;
    mesh.positions.assign(vertices, glm::vec3(0.0f));
    mesh.uvs.assign(vertices, glm::vec2(0.0f));
    mesh.colors.assign(vertices, glm::vec4(1.0f));
    engine::Indices32 indices;
    indices.reserve(std::size_t{chunk_segments} * 18);
    for (std::uint32_t s = 0; s < chunk_segments; ++s) {
        // Segment 1 starts at vertex 8, so its first triangle is 8, 10, 14. Six triangles of three
        // indices give the 18 per segment reserved above; change both together.
        const std::uint32_t o = 8 * s;
        // The side at −side, the side at +side, the top; no bottom and no end caps.
        for (const std::uint32_t i : {o, o + 2, o + 6, o, o + 6, o + 4, o + 1, o + 5, o + 7, o + 1,
                                      o + 7, o + 3, o + 2, o + 3, o + 7, o + 2, o + 7, o + 6}) {
            indices.push_back(i);
        }
    }
    mesh.indices = std::move(indices);
    return mesh;
}

// Rows carry the fade and columns carry the bright line.
engine::Image ribbon_gradient() {
    constexpr std::uint32_t size = 64;
    engine::Image image;
    image.width = size;
    image.height = size;
    image.format = engine::ImageFormat::rgba8_unorm;
    std::vector<std::uint8_t> texels(std::size_t{size} * size * 4);
    for (std::uint32_t i = 0; i < size; ++i) {
        // Dividing by 63, the last row index, makes the ends exact: row 0 gives 1.0 and byte 255,
        // row 21 gives 0.8 and 204, row 63 gives 0.4 and 102.
        const float fade = 1.0f - 0.6f * static_cast<float>(i) / 63.0f;
        const auto a = static_cast<std::uint8_t>(std::clamp(std::lround(fade * 255.0f), 0L, 255L));
        for (std::uint32_t j = 0; j < size; ++j) {
            const float d = 3.0f * static_cast<float>(j) / 64.0f;
            // The white line overrides colour only; alpha keeps the row's fade. Column 0 has d = 0
            // and passes, while column 1 already has d = 0.046875 and does not.
            const std::uint8_t c = std::min(d, 3.0f - d) <= 0.045f ? 255 : a;
            std::uint8_t* texel = &texels[(std::size_t{i} * size + j) * 4];
            texel[0] = c;
            texel[1] = c;
            texel[2] = c;
            texel[3] = a;
        }
    }
    image.mips = {std::move(texels)};
    // One level only: a mipmap filter would leave the texture incomplete and sampling black.
    image.sampler = engine::SamplerDesc{true, false, true, false, 1.0f};
    return image;
}

engine::ShaderMaterial ribbon_material(const RibbonParams& params,
                                       engine::Handle<engine::StorageBuffer> samples,
                                       engine::Handle<engine::Image> gradient) {
    engine::ShaderMaterial m;
    // This one flag picks both the fragment shader and the alpha mode, so the two cannot disagree.
    const bool opaque = (params.flags & flag::opaque) != 0;
    m.vertex_path = vertex_path;
    m.fragment_path = opaque ? foot_fragment_path : glass_fragment_path;
    m.uniform = engine::material::bytes_of(params);
    m.storage = samples;
    m.texture = gradient;
    m.alpha_mode = opaque ? engine::AlphaMode::opaque : engine::AlphaMode::blend;
    // The chunk mesh has no bottom or end caps, so the inner faces of its walls can come into view
    // and must be drawn too.
    m.cull = engine::FaceCull::none;
    return m;
}

void install(engine::App& app) {
    // The sources live in shaders/; they are found by their file names alone.
    for (const engine::EmbeddedFile& file : client::ribbon_shaders::embedded_files()) {
        const std::string_view path = file.path;
        // Without a slash, find_last_of returns npos, and npos + 1 wraps to 0, which keeps the
        // whole path. Two files with the same name in different folders would share one key.
        const std::string_view name = path.substr(path.find_last_of('/') + 1);
        engine::shader::register_source(std::string(engine::embedded_prefix) + std::string(name),
                                        std::string(file.bytes.begin(), file.bytes.end()));
    }
    engine::World& world = app.world();
    // These two resources exist even when the function returns early below.
    world.insert_resource_if_absent(upload::RibbonTransfers{});
    world.insert_resource_if_absent(ChunkSet{});
    // The shader material needs no registration with the renderer. Without one (no
    // `StorageWrites`) there is nowhere to write the jobs to.
    if (!world.has_resource<engine::StorageWrites>()) {
        return;
    }
    world.insert_resource_if_absent(upload::RenderRibbonTransfers{});
    app.add_system(engine::Stage::extract, upload::extract_ribbon_uploads_name,
                   upload::extract_ribbon_uploads);
    app.add_system(engine::Stage::extract, upload::write_ribbon_uploads_name,
                   upload::write_ribbon_uploads);
    // Both systems run in the same stage, so the order is stated: extraction comes before the
    // write.
    app.order(engine::Stage::extract, upload::extract_ribbon_uploads_name,
              upload::write_ribbon_uploads_name);
}

void spawn_ribbons(engine::World& world) {
    // The mesh and gradient are built once here and kept as handles for ribbons to share.
    RibbonGpu gpu;
    gpu.mesh = world.resource_mut<engine::Assets<engine::Mesh>>().add(chunk_mesh());
    gpu.gradient = world.resource_mut<engine::Assets<engine::Image>>().add(ribbon_gradient());
    world.insert_resource(std::move(gpu));
}

}  // namespace client::ribbon_view::gpu
