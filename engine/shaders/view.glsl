// The per-view uniform block, shared by every pass, and helpers on it. Depth is reversed:
// 1 at the near plane, 0 at infinity.
layout(std140, binding = 0) uniform View {
    mat4 clip_from_world;        // jittered when temporal anti-aliasing runs
    mat4 world_from_clip;
    mat4 unjittered_clip_from_world;
    mat4 prev_clip_from_world;   // last frame's, unjittered
    vec4 camera_position;        // xyz world, w exposure
    vec4 viewport;               // width, height, 1 / width, 1 / height
    vec4 fog_colour;             // linear rgb, a strength (0 without fog)
    vec4 fog_params;             // density, directional exponent, frame count, near plane
    vec4 ambient;                // linear rgb times brightness
    vec4 environment;            // intensity, mip count, 1 when present, unused
    vec4 jitter;                 // this frame's clip-space jitter xy
    ivec4 light_counts;          // directional, point
    vec4 sampling;               // material mip bias, 1 when motion vectors are written
} view;

float view_exposure() { return view.camera_position.w; }

// Pass as the bias argument of texture() when sampling a material's own images.
float view_mip_bias() { return view.sampling.x; }
bool view_writes_motion() { return view.sampling.y > 0.0; }

vec3 world_from_depth(vec2 uv, float depth) {
    vec4 world = view.world_from_clip * vec4(uv * 2.0 - 1.0, depth, 1.0);
    return world.xyz / world.w;
}

// Distance fog of the exponential kind; the colour is not exposed, like the clear colour.
vec3 apply_fog(vec3 colour, vec3 world_position) {
    if (view.fog_colour.a <= 0.0) {
        return colour;
    }
    float distance = length(world_position - view.camera_position.xyz);
    float amount = (1.0 - exp(-distance * view.fog_params.x)) * view.fog_colour.a;
    return mix(colour, view.fog_colour.rgb, amount);
}

float luminance(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }
