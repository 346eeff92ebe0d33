#include "engine/shader_sources.hpp"

#include <array>
#include <cstdint>

namespace engine {

// Each shader file is pulled in by the assembler, byte for byte, between a start and an end
// label; ZARVO_SHADER_DIR comes from the build.
#define ZARVO_SHADER_STRINGIFY_(x) #x
#define ZARVO_SHADER_STRINGIFY(x) ZARVO_SHADER_STRINGIFY_(x)
#define ZARVO_SHADER(name, file)                                                           \
    asm(".pushsection .rodata\n"                                                           \
        ".globl zarvo_shader_" #name "_start\nzarvo_shader_" #name                         \
        "_start:\n"                                                                        \
        ".incbin \"" ZARVO_SHADER_STRINGIFY(ZARVO_SHADER_DIR) "/" file                     \
                                                              "\"\n"                       \
                                                              ".globl zarvo_shader_" #name \
                                                              "_end\nzarvo_shader_" #name  \
                                                              "_end:\n"                    \
                                                              ".popsection\n");            \
    extern "C" const char zarvo_shader_##name##_start[];                                   \
    extern "C" const char zarvo_shader_##name##_end[]

ZARVO_SHADER(bloom_frag, "bloom.frag");
ZARVO_SHADER(copy_frag, "copy.frag");
ZARVO_SHADER(debug_lines_frag, "debug_lines.frag");
ZARVO_SHADER(debug_lines_vert, "debug_lines.vert");
ZARVO_SHADER(deferred_lighting_frag, "deferred_lighting.frag");
ZARVO_SHADER(draw_glsl, "draw.glsl");
ZARVO_SHADER(fullscreen_vert, "fullscreen.vert");
ZARVO_SHADER(fxaa_frag, "fxaa.frag");
ZARVO_SHADER(gbuffer_glsl, "gbuffer.glsl");
ZARVO_SHADER(lighting_glsl, "lighting.glsl");
ZARVO_SHADER(mesh_vert, "mesh.vert");
ZARVO_SHADER(oit_glsl, "oit.glsl");
ZARVO_SHADER(oit_resolve_frag, "oit_resolve.frag");
ZARVO_SHADER(smaa_blend_frag, "smaa_blend.frag");
ZARVO_SHADER(smaa_edges_frag, "smaa_edges.frag");
ZARVO_SHADER(smaa_weights_frag, "smaa_weights.frag");
ZARVO_SHADER(sharpen_frag, "sharpen.frag");
ZARVO_SHADER(ssr_frag, "ssr.frag");
ZARVO_SHADER(ssr_common_glsl, "ssr_common.glsl");
ZARVO_SHADER(standard_frag, "standard.frag");
ZARVO_SHADER(standard_material_glsl, "standard_material.glsl");
ZARVO_SHADER(taa_frag, "taa.frag");
ZARVO_SHADER(tonemap_frag, "tonemap.frag");
ZARVO_SHADER(view_glsl, "view.glsl");

namespace shader_sources {

namespace {
#define ZARVO_SOURCE(name, file)                                   \
    Source {                                                       \
        "embedded://engine/" file, {                               \
            zarvo_shader_##name##_start, zarvo_shader_##name##_end \
        }                                                          \
    }
const auto sources = std::array{
    ZARVO_SOURCE(bloom_frag, "bloom.frag"),
    ZARVO_SOURCE(copy_frag, "copy.frag"),
    ZARVO_SOURCE(debug_lines_frag, "debug_lines.frag"),
    ZARVO_SOURCE(debug_lines_vert, "debug_lines.vert"),
    ZARVO_SOURCE(deferred_lighting_frag, "deferred_lighting.frag"),
    ZARVO_SOURCE(draw_glsl, "draw.glsl"),
    ZARVO_SOURCE(fullscreen_vert, "fullscreen.vert"),
    ZARVO_SOURCE(fxaa_frag, "fxaa.frag"),
    ZARVO_SOURCE(gbuffer_glsl, "gbuffer.glsl"),
    ZARVO_SOURCE(lighting_glsl, "lighting.glsl"),
    ZARVO_SOURCE(mesh_vert, "mesh.vert"),
    ZARVO_SOURCE(oit_glsl, "oit.glsl"),
    ZARVO_SOURCE(oit_resolve_frag, "oit_resolve.frag"),
    ZARVO_SOURCE(smaa_blend_frag, "smaa_blend.frag"),
    ZARVO_SOURCE(smaa_edges_frag, "smaa_edges.frag"),
    ZARVO_SOURCE(smaa_weights_frag, "smaa_weights.frag"),
    ZARVO_SOURCE(sharpen_frag, "sharpen.frag"),
    ZARVO_SOURCE(ssr_frag, "ssr.frag"),
    ZARVO_SOURCE(ssr_common_glsl, "ssr_common.glsl"),
    ZARVO_SOURCE(standard_frag, "standard.frag"),
    ZARVO_SOURCE(standard_material_glsl, "standard_material.glsl"),
    ZARVO_SOURCE(taa_frag, "taa.frag"),
    ZARVO_SOURCE(tonemap_frag, "tonemap.frag"),
    ZARVO_SOURCE(view_glsl, "view.glsl"),
};
}  // namespace

std::span<const Source> all() {
    return sources;
}

}  // namespace shader_sources

}  // namespace engine
