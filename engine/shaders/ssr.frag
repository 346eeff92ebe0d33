// Screen-space reflections over the lit opaque colour: one mirror ray per glossy pixel,
// weighed by the environment BRDF and faded by roughness and by the hit's distance from the
// screen edge; where a ray finds nothing the environment light's reflection stays. A client may
// register its own text at this path (see ssr_common.glsl for the pieces).
#include "embedded://engine/ssr_common.glsl"

in vec2 uv;
layout(location = 0) out vec4 colour;

void main() {
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec4 base = texelFetch(lit_colour, pixel, 0);
    colour = base;
    float depth = texelFetch(depth_map, pixel, 0).r;
    if (depth <= 0.0) {
        return;
    }
    Surface s = read_gbuffer(pixel, depth, uv);
    float fade = roughness_fade(s.perceptual_roughness);
    if (s.unlit || fade <= 0.0) {
        return;
    }
    vec3 v = normalize(view.camera_position.xyz - s.world_position);
    vec3 r = reflect(-v, s.normal);
    // Interleaved gradient noise, moved each frame, staggers the march between neighbours so
    // its steps turn into noise (which temporal anti-aliasing then averages) instead of bands.
    vec2 noise_at = gl_FragCoord.xy + 5.588238 * view.fog_params.z;
    float jitter = fract(52.9829189 * fract(dot(noise_at, vec2(0.06711056, 0.00583715))));
    SsrHit hit = ssr_trace(s.world_position + s.normal * 0.01, r, jitter);
    float n_dot_v = max(dot(s.normal, v), 1e-4);
    vec3 response = environment_brdf(surface_f0(s), n_dot_v, s.perceptual_roughness);
    if (hit.hit) {
        // The lit colour already holds the environment's reflection; a hit takes its place.
        vec3 reflected = texture(lit_colour, hit.uv).rgb - ssr_environment(r, s.perceptual_roughness);
        colour = vec4(max(base.rgb + reflected * response * fade * edge_fade(hit.uv), vec3(0.0)), base.a);
    }
}
