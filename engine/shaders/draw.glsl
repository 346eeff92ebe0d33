// Per-draw data of the standard material: the transform and the material's fields.
#include "embedded://engine/view.glsl"

const int MATERIAL_BASE_TEXTURE = 1;
const int MATERIAL_EMISSIVE_TEXTURE = 2;
const int MATERIAL_UNLIT = 4;
const int MATERIAL_FOG = 8;
const int MATERIAL_BLEND = 16;
const int MATERIAL_MASK = 32;

layout(std140, binding = 1) uniform Draw {
    mat4 world_from_local;
    mat4 prev_world_from_local;
    mat4 normal_from_local;
    vec4 base_colour;        // linear rgb, alpha
    vec4 emissive;           // linear rgb, a: exposure weight (0 keeps it unexposed)
    vec4 pbr;                // perceptual roughness, metallic, reflectance, alpha cutoff
    vec4 uv_row0;            // texture-coordinate transform, first row (a, b, translation)
    vec4 uv_row1;
    ivec4 flags;             // x: MATERIAL_* bits
    vec4 clearcoat;          // strength 0..1, perceptual roughness
} draw;
