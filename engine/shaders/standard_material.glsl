// The standard material's fragment side, in steps a replacing fragment shader can reuse:
// build the surface, discard by alpha, light it, fog it, and write it out for the pass.
// One of PASS_DEFERRED, PASS_FORWARD or PASS_OIT is defined by the renderer.
#include "embedded://engine/draw.glsl"
#include "embedded://engine/gbuffer.glsl"
#ifdef PASS_OIT
#include "embedded://engine/oit.glsl"
layout(early_fragment_tests) in;
#endif

layout(binding = 0) uniform sampler2D base_colour_texture;
layout(binding = 1) uniform sampler2D emissive_texture;

in vec3 v_world_position;
in vec3 v_world_normal;
in vec2 v_uv0;
in vec2 v_uv1;
in vec4 v_clip_now;
in vec4 v_clip_before;

#ifndef PASS_DEFERRED
layout(location = 0) out vec4 fragment_colour;
#endif

vec2 material_uv() {
    vec3 uv = vec3(v_uv0, 1.0);
    return vec2(dot(draw.uv_row0.xyz, uv), dot(draw.uv_row1.xyz, uv));
}

Surface standard_surface() {
    int flags = draw.flags.x;
    vec2 uv = material_uv();
    vec4 base = draw.base_colour;
    if ((flags & MATERIAL_BASE_TEXTURE) != 0) {
        base *= texture(base_colour_texture, uv, view_mip_bias());
    }
    vec3 emissive = draw.emissive.rgb;
    if ((flags & MATERIAL_EMISSIVE_TEXTURE) != 0) {
        emissive *= texture(emissive_texture, uv, view_mip_bias()).rgb;
    }
    Surface s;
    s.base_colour = base.rgb;
    s.alpha = (flags & (MATERIAL_BLEND | MATERIAL_MASK)) != 0 ? base.a : 1.0;
    s.emissive = emissive * mix(1.0, view_exposure(), draw.emissive.a);
    s.perceptual_roughness = draw.pbr.x;
    s.metallic = draw.pbr.y;
    s.reflectance = draw.pbr.z;
    vec3 n = normalize(v_world_normal);
    s.normal = gl_FrontFacing ? n : -n;
    s.world_position = v_world_position;
    s.unlit = (flags & MATERIAL_UNLIT) != 0;
    s.fog = (flags & MATERIAL_FOG) != 0;
    s.clearcoat = draw.clearcoat.x;
    s.clearcoat_perceptual_roughness = draw.clearcoat.y;
    return s;
}

// Opaque materials never discard; masked ones drop what lies below the cutoff, blended ones
// what is fully transparent.
void alpha_discard(inout Surface s) {
    int flags = draw.flags.x;
    if ((flags & MATERIAL_MASK) != 0) {
        if (s.alpha < draw.pbr.w) {
            discard;
        }
        s.alpha = 1.0;
    } else if ((flags & MATERIAL_BLEND) != 0 && s.alpha <= 0.0) {
        discard;
    }
}

// Lighting result plus fog, as the forward passes show it.
vec4 shade(Surface s) {
    vec3 colour = standard_lighting(s);
    if (s.fog) {
        colour = apply_fog(colour, s.world_position);
    }
    return vec4(colour, s.alpha);
}

void write_surface(Surface s) {
#if defined(PASS_DEFERRED)
    write_gbuffer(s, motion_from_clip(v_clip_now, v_clip_before));
#elif defined(PASS_OIT)
    vec4 c = shade(s);
    oit_write(vec4(c.rgb * c.a, c.a), gl_FragCoord);
    discard;
#else
    vec4 c = shade(s);
    fragment_colour = vec4(c.rgb * c.a, c.a);
#endif
}
