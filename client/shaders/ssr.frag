// Screen-space reflections with several rays per pixel, averaged: the glass floor is rough
// enough that one ray a pixel speckles. The ray count n travels as −n in the edge fade-out
// values (which therefore never fade). One ray traces the mirror direction exactly as the
// renderer's own pass does; more rays sample the GGX lobe from the pixel's own position and
// normal, so the average blurs only within a surface, never across depth or normal edges.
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
    int n = clamp(int(round(-ssr.edge_and_depth.y)), 1, 16);
    vec3 v = normalize(view.camera_position.xyz - s.world_position);
    vec3 origin = s.world_position + s.normal * 0.01;
    if (n == 1) {
        vec3 r = reflect(-v, s.normal);
        vec2 noise_at = gl_FragCoord.xy + 5.588238 * view.fog_params.z;
        float jitter = fract(52.9829189 * fract(dot(noise_at, vec2(0.06711056, 0.00583715))));
        SsrHit hit = ssr_trace(origin, r, jitter);
        float n_dot_v = max(dot(s.normal, v), 1e-4);
        vec3 response = environment_brdf(surface_f0(s), n_dot_v, s.perceptual_roughness);
        if (hit.hit) {
            vec3 reflected = texture(lit_colour, hit.uv).rgb - ssr_environment(r, s.perceptual_roughness);
            colour = vec4(max(base.rgb + reflected * response * fade * edge_fade(hit.uv), vec3(0.0)), base.a);
        }
        return;
    }
    // The lit colour already holds the environment's reflection, so a ray that misses keeps
    // it and each hit replaces its share.
    vec3 specular = vec3(0.0);
    uint frame = uint(view.fog_params.z);
    for (int i = 0; i < n; ++i) {
        uint state = (uint(pixel.x) * 2131358057u) ^ (uint(pixel.y) * 3416869721u) ^
                     (frame * 1199786941u) ^ (uint(i) * 2654435761u);
        vec2 u = vec2(ssr_random(state), ssr_random(state));
        float jitter = ssr_random(state);
        vec3 weight;
        vec3 l = ssr_sample_ggx(s.normal, v, s.perceptual_roughness, surface_f0(s), u, weight);
        SsrHit hit = ssr_trace(origin, l, jitter);
        if (hit.hit) {
            vec3 reflected = texture(lit_colour, hit.uv).rgb - ssr_environment(l, s.perceptual_roughness);
            specular += reflected * weight * edge_fade(hit.uv);
        }
    }
    specular /= float(n);
    colour = vec4(max(base.rgb + specular * fade, vec3(0.0)), base.a);
}
