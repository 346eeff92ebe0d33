// Deferred lighting: one full-screen pass over the G-buffer. Pixels nothing was drawn on keep
// the clear colour.
#define GBUFFER_READ
#include "embedded://engine/gbuffer.glsl"

in vec2 uv;
layout(location = 0) out vec4 colour;
layout(location = 0) uniform vec4 clear_colour;

void main() {
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    float depth = texelFetch(depth_map, pixel, 0).r;
    if (depth <= 0.0) {
        colour = clear_colour;
        return;
    }
    Surface s = read_gbuffer(pixel, depth, uv);
    vec3 c = standard_lighting(s);
    if (s.fog) {
        c = apply_fog(c, s.world_position);
    }
    colour = vec4(c, 1.0);
}
