// Screen-space reflections over the lit opaque colour. Each glossy pixel marches its mirror
// ray through the depth buffer (linear steps, then bisection or a secant step), takes the lit
// colour where it hits, weighs it by the environment BRDF and fades it by roughness and by the
// hit's distance from the screen edge. A client may register its own text at this path.
#define GBUFFER_READ
#include "embedded://engine/gbuffer.glsl"

in vec2 uv;
layout(binding = 0) uniform sampler2D lit_colour;
layout(std140, binding = 4) uniform Reflections {
    vec4 roughness_fades;  // starts, fully active, starts to fade, gone
    vec4 edge_and_depth;   // edge fully active, edge no longer active, thickness, march exponent
    ivec4 steps;           // linear steps, bisection steps, secant (1), unused
} ssr;
layout(location = 0) out vec4 colour;

float linear_depth(float depth) {
    // View distance from reversed depth: the projection maps distance d to near / d.
    return view.fog_params.w / max(depth, 1e-7);
}

vec3 project(vec3 world) {
    vec4 clip = view.unjittered_clip_from_world * vec4(world, 1.0);
    return vec3(clip.xy / clip.w * 0.5 + 0.5, clip.z / clip.w);
}

// How far in front of the depth buffer a point on the ray is (positive: behind the surface).
float behind(vec3 p) {
    float scene = texture(depth_map, p.xy).r;
    return linear_depth(p.z) - linear_depth(scene);
}

float roughness_fade(float r) {
    vec4 f = ssr.roughness_fades;
    return smoothstep(f.x, max(f.y, f.x + 1e-4), r) * (1.0 - smoothstep(f.z, max(f.w, f.z + 1e-4), r));
}

float edge_fade(vec2 p) {
    float border = min(min(p.x, 1.0 - p.x), min(p.y, 1.0 - p.y)) * 2.0;
    float full = ssr.edge_and_depth.x;
    float gone = ssr.edge_and_depth.y;
    if (full <= gone) {
        return border >= gone ? 1.0 : 0.0;
    }
    return smoothstep(gone, full, border);
}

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
    float reach = max(length(view.camera_position.xyz - s.world_position), 1.0) * 2.0;
    vec3 start = project(s.world_position + s.normal * 0.01);
    vec3 end_world = s.world_position + r * reach;
    vec4 end_clip = view.unjittered_clip_from_world * vec4(end_world, 1.0);
    if (end_clip.w <= 1e-3) {
        // The ray leaves towards the camera: shorten it to stay in front of the eye.
        float toward = dot(r, normalize(view.camera_position.xyz - s.world_position));
        reach = length(view.camera_position.xyz - s.world_position) * 0.9 / max(toward, 1e-3);
        end_world = s.world_position + r * reach;
    }
    vec3 end = project(end_world);
    int steps = max(ssr.steps.x, 1);
    float thickness = ssr.edge_and_depth.z;
    float exponent = max(ssr.edge_and_depth.w, 0.01);
    float previous_t = 0.0;
    bool hit = false;
    float hit_t = 0.0;
    for (int i = 1; i <= steps; ++i) {
        float t = pow(float(i) / float(steps), exponent);
        vec3 p = mix(start, end, t);
        if (any(lessThan(p.xy, vec2(0.0))) || any(greaterThan(p.xy, vec2(1.0))) || p.z <= 0.0) {
            break;
        }
        float b = behind(p);
        if (b > 0.0 && b < thickness) {
            float lo = previous_t;
            float hi = t;
            for (int k = 0; k < ssr.steps.y; ++k) {
                float mid = 0.5 * (lo + hi);
                if (behind(mix(start, end, mid)) > 0.0) {
                    hi = mid;
                } else {
                    lo = mid;
                }
            }
            hit_t = hi;
            if (ssr.steps.z != 0) {
                float b_lo = behind(mix(start, end, lo));
                float b_hi = behind(mix(start, end, hi));
                if (b_hi != b_lo) {
                    hit_t = clamp(lo + (hi - lo) * (-b_lo) / (b_hi - b_lo), lo, hi);
                }
            }
            hit = true;
            break;
        }
        previous_t = t;
    }
    if (!hit) {
        return;
    }
    vec3 at = mix(start, end, hit_t);
    vec3 reflected = texture(lit_colour, at.xy).rgb;
    float n_dot_v = max(dot(s.normal, v), 1e-4);
    vec3 response = environment_brdf(surface_f0(s), n_dot_v, s.perceptual_roughness);
    colour = vec4(base.rgb + reflected * response * fade * edge_fade(at.xy), base.a);
}
