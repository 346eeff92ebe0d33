// Temporal anti-aliasing on the HDR colour: the history is fetched where the motion vectors
// say this pixel was last frame, clamped to the colour range of this frame's 3 x 3
// neighbourhood (in YCoCg, on tone-compressed values) so that stale history cannot ghost, and
// blended in with a fixed share of the new frame.
in vec2 uv;
layout(binding = 0) uniform sampler2D current;
layout(binding = 1) uniform sampler2D history;
layout(binding = 7) uniform sampler2D motion_map;  // G-buffer 3
layout(location = 0) uniform vec4 params;  // texel size xy, current weight, reset (1)
layout(location = 0) out vec4 colour;

vec3 compress(vec3 c) { return c / (1.0 + max(c.r, max(c.g, c.b))); }
vec3 expand(vec3 c) { return c / max(1.0 - max(c.r, max(c.g, c.b)), 1e-4); }
vec3 to_ycocg(vec3 c) {
    return vec3(0.25 * c.r + 0.5 * c.g + 0.25 * c.b, 0.5 * c.r - 0.5 * c.b, -0.25 * c.r + 0.5 * c.g - 0.25 * c.b);
}
vec3 from_ycocg(vec3 c) { return vec3(c.x + c.y - c.z, c.x + c.z, c.x - c.y - c.z); }

void main() {
    vec3 now = compress(texture(current, uv).rgb);
    if (params.w > 0.5) {
        colour = vec4(expand(now), 1.0);
        return;
    }
    vec3 lowest = vec3(1e9);
    vec3 highest = vec3(-1e9);
    for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
            vec3 c = to_ycocg(compress(texture(current, uv + vec2(x, y) * params.xy).rgb));
            lowest = min(lowest, c);
            highest = max(highest, c);
        }
    }
    vec2 motion = texelFetch(motion_map, ivec2(gl_FragCoord.xy), 0).xy;
    vec2 before = uv - motion;
    float weight = params.z;
    if (any(lessThan(before, vec2(0.0))) || any(greaterThan(before, vec2(1.0)))) {
        weight = 1.0;
    }
    vec3 past = to_ycocg(compress(texture(history, before).rgb));
    past = from_ycocg(clamp(past, lowest, highest));
    colour = vec4(expand(mix(past, now, weight)), 1.0);
}
