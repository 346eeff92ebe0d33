// Screen-space reflection building blocks: G-buffer decoding, the roughness and screen-edge
// fades, the depth-buffer ray march with bisection and secant refinement, GGX sampling of the
// visible normals, a small hash for random numbers, and the environment fallback for rays
// that leave the screen. "embedded://engine/ssr.frag" traces one mirror ray with them; a
// replacement may trace several.
#define GBUFFER_READ
#include "embedded://engine/gbuffer.glsl"

layout(binding = 0) uniform sampler2D lit_colour;
layout(std140, binding = 4) uniform Reflections {
    vec4 roughness_fades;  // starts, fully active, starts to fade, gone
    vec4 edge_and_depth;   // edge fully active, edge no longer active, thickness, march exponent
    ivec4 steps;           // linear steps, bisection steps, secant (1), unused
} ssr;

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


struct SsrHit {
    bool hit;
    vec2 uv;
};

// Marches from world point `origin` along unit `direction`; `jitter` (0..1) shifts the linear
// steps so neighbouring pixels sample between each other's steps.
SsrHit ssr_trace(vec3 origin, vec3 direction, float jitter) {
    SsrHit result = SsrHit(false, vec2(0.0));
    float eye_distance = length(view.camera_position.xyz - origin);
    float reach = max(eye_distance, 1.0) * 2.0;
    vec4 end_clip = view.unjittered_clip_from_world * vec4(origin + direction * reach, 1.0);
    if (end_clip.w <= 1e-3) {
        // The ray heads towards the camera: stop it in front of the eye.
        float toward = dot(direction, normalize(view.camera_position.xyz - origin));
        reach = eye_distance * 0.9 / max(toward, 1e-3);
    }
    vec3 start = project(origin);
    vec3 end = project(origin + direction * reach);
    int steps = max(ssr.steps.x, 1);
    float thickness = ssr.edge_and_depth.z;
    float exponent = max(ssr.edge_and_depth.w, 0.01);
    float previous_t = 0.0;
    for (int i = 1; i <= steps; ++i) {
        float t = pow((float(i) - 1.0 + clamp(jitter, 0.0, 1.0)) / float(steps), exponent);
        if (i == steps) {
            t = 1.0;
        }
        vec3 p = mix(start, end, t);
        if (any(lessThan(p.xy, vec2(0.0))) || any(greaterThan(p.xy, vec2(1.0))) || p.z <= 0.0) {
            return result;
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
            float hit_t = hi;
            if (ssr.steps.z != 0) {
                float b_lo = behind(mix(start, end, lo));
                float b_hi = behind(mix(start, end, hi));
                if (b_hi != b_lo) {
                    hit_t = clamp(lo + (hi - lo) * (-b_lo) / (b_hi - b_lo), lo, hi);
                }
            }
            result.hit = true;
            result.uv = mix(start, end, hit_t).xy;
            return result;
        }
        previous_t = t;
    }
    return result;
}

// The environment's radiance along a direction, already exposed, for rays that find nothing.
vec3 ssr_environment(vec3 direction, float perceptual_roughness) {
    if (view.environment.z <= 0.0) {
        return vec3(0.0);
    }
    float top = view.environment.y - 1.0;
    return textureLod(environment_map, direction, perceptual_roughness * top).rgb * view.environment.x *
           view_exposure();
}

// A 32-bit integer hash (wrapping arithmetic) and a float in 0..1 from it.
uint ssr_hash(uint x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}
float ssr_random(inout uint state) {
    state = ssr_hash(state);
    return float(state >> 8) / 16777216.0;
}

// A GGX half vector sampled from the normals visible from `v` (tangent frame around n), for
// the random numbers u; returns the reflected direction, with its weight (value over
// probability, the Fresnel term included) in `weight`.
vec3 ssr_sample_ggx(vec3 n, vec3 v, float perceptual_roughness, vec3 f0, vec2 u, out vec3 weight) {
    float a = max(perceptual_roughness * perceptual_roughness, 1e-3);
    vec3 up = abs(n.z) < 0.999 ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);
    vec3 tx = normalize(cross(up, n));
    vec3 ty = cross(n, tx);
    vec3 vl = vec3(dot(v, tx), dot(v, ty), dot(v, n));
    vec3 vh = normalize(vec3(a * vl.x, a * vl.y, vl.z));
    float lensq = vh.x * vh.x + vh.y * vh.y;
    vec3 t1 = lensq > 0.0 ? vec3(-vh.y, vh.x, 0.0) * inversesqrt(lensq) : vec3(1.0, 0.0, 0.0);
    vec3 t2 = cross(vh, t1);
    float r = sqrt(u.x);
    float phi = 2.0 * PI * u.y;
    float p1 = r * cos(phi);
    float p2 = r * sin(phi);
    float s = 0.5 * (1.0 + vh.z);
    p2 = (1.0 - s) * sqrt(1.0 - p1 * p1) + s * p2;
    vec3 nh = p1 * t1 + p2 * t2 + sqrt(max(0.0, 1.0 - p1 * p1 - p2 * p2)) * vh;
    vec3 hl = normalize(vec3(a * nh.x, a * nh.y, max(0.0, nh.z)));
    vec3 h = hl.x * tx + hl.y * ty + hl.z * n;
    vec3 l = reflect(-v, h);
    float n_dot_l = max(dot(n, l), 0.0);
    float n_dot_v = max(dot(n, v), 1e-4);
    // With visible-normal sampling the weight reduces to F × G2 / G1(v).
    float a2 = a * a;
    float g1v = 2.0 * n_dot_v / (n_dot_v + sqrt(a2 + (1.0 - a2) * n_dot_v * n_dot_v));
    float g2 = 4.0 * smith_visibility(n_dot_v, max(n_dot_l, 1e-4), a) * n_dot_v * n_dot_l;
    weight = n_dot_l > 0.0 ? fresnel_schlick(f0, clamp(dot(v, h), 0.0, 1.0)) * g2 / max(g1v, 1e-4) : vec3(0.0);
    return l;
}
