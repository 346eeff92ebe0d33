// Temporal anti-aliasing on the HDR colour: the history is fetched where the motion vectors
// say this pixel was last frame, clamped to the colour range of this frame's 3 x 3
// neighbourhood (in YCoCg, on tone-compressed values) so that stale history cannot ghost, and
// blended in with a fixed share of the new frame.
in vec2 uv;
layout(binding = 0) uniform sampler2D current;
layout(binding = 1) uniform sampler2D history;
layout(binding = 7) uniform sampler2D motion_map;  // G-buffer 3
layout(location = 0) uniform vec4 params;  // texel size xy, current weight, reset (1)
layout(location = 0) out vec4 colour;    // the new history
layout(location = 1) out vec4 resolved;  // the same, on down the chain

vec3 compress(vec3 c) { return c / (1.0 + max(c.r, max(c.g, c.b))); }
vec3 expand(vec3 c) { return c / max(1.0 - max(c.r, max(c.g, c.b)), 1e-4); }
vec3 to_ycocg(vec3 c) {
    return vec3(0.25 * c.r + 0.5 * c.g + 0.25 * c.b, 0.5 * c.r - 0.5 * c.b, -0.25 * c.r + 0.5 * c.g - 0.25 * c.b);
}
vec3 from_ycocg(vec3 c) { return vec3(c.x + c.y - c.z, c.x + c.z, c.x - c.y - c.z); }

void main() {
    // The neighbourhood lies on texel centres: single reads, clamped to the edge as the sampler
    // would.
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    ivec2 last = textureSize(current, 0) - 1;
    vec3 now = compress(texelFetch(current, pixel, 0).rgb);
    if (params.w > 0.5) {
        colour = vec4(expand(now), 1.0);
        resolved = colour;
        return;
    }
    vec3 lowest = vec3(1e9);
    vec3 highest = vec3(-1e9);
    for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
            vec3 c = to_ycocg(compress(texelFetch(current, clamp(pixel + ivec2(x, y), ivec2(0), last), 0).rgb));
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
    resolved = colour;
}
