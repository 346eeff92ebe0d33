// The G-buffer: what the opaque prepass writes and deferred lighting reads.
//   0: base colour rgb, metallic
//   1: world normal xyz, perceptual roughness
//   2: emissive rgb (weighted for exposure), reflectance
//   3: motion in uv units xy (0 when the view writes none), flags (1 unlit, 2 fog) plus 4 times
//      the clearcoat strength in 255ths (exact in half floats up to 2048), clearcoat roughness
#include "embedded://engine/lighting.glsl"

const float GBUFFER_UNLIT = 1.0;
const float GBUFFER_FOG = 2.0;

#ifdef PASS_DEFERRED
layout(location = 0) out vec4 gbuffer0;
layout(location = 1) out vec4 gbuffer1;
layout(location = 2) out vec4 gbuffer2;
layout(location = 3) out vec4 gbuffer3;

vec2 motion_from_clip(vec4 now, vec4 before) {
    return (now.xy / now.w - before.xy / before.w) * 0.5;
}

void write_gbuffer(Surface s, vec2 motion) {
    float flags = (s.unlit ? GBUFFER_UNLIT : 0.0) + (s.fog ? GBUFFER_FOG : 0.0) +
                  4.0 * round(clamp(s.clearcoat, 0.0, 1.0) * 255.0);
    gbuffer0 = vec4(s.base_colour, s.metallic);
    gbuffer1 = vec4(s.normal, s.perceptual_roughness);
    gbuffer2 = vec4(s.emissive, s.reflectance);
    gbuffer3 = vec4(view_writes_motion() ? motion : vec2(0.0), flags,
                    s.clearcoat_perceptual_roughness);
}
#endif

#ifdef GBUFFER_READ
layout(binding = 4) uniform sampler2D gbuffer0_map;
layout(binding = 5) uniform sampler2D gbuffer1_map;
layout(binding = 6) uniform sampler2D gbuffer2_map;
layout(binding = 7) uniform sampler2D gbuffer3_map;
layout(binding = 8) uniform sampler2D depth_map;

Surface read_gbuffer(ivec2 pixel, float depth, vec2 uv) {
    vec4 g0 = texelFetch(gbuffer0_map, pixel, 0);
    vec4 g1 = texelFetch(gbuffer1_map, pixel, 0);
    vec4 g2 = texelFetch(gbuffer2_map, pixel, 0);
    vec4 g3 = texelFetch(gbuffer3_map, pixel, 0);
    Surface s;
    s.base_colour = g0.rgb;
    s.metallic = g0.a;
    s.normal = normalize(g1.xyz);
    s.perceptual_roughness = g1.a;
    s.emissive = g2.rgb;
    s.reflectance = g2.a;
    s.alpha = 1.0;
    int flags = int(g3.z + 0.5);
    s.unlit = (flags & 1) != 0;
    s.fog = (flags & 2) != 0;
    s.clearcoat = float(flags >> 2) / 255.0;
    s.clearcoat_perceptual_roughness = g3.w;
    s.world_position = world_from_depth(uv, depth);
    return s;
}
#endif
