// The spawn effect's wireframe: unlit, over-bright lines between the erase and the draw
// heights, three times as bright at the drawing front. Blended, so with order-independent
// transparency the lines and the glass floor sort per pixel.
#ifdef PASS_OIT
#include "embedded://engine/oit.glsl"
layout(early_fragment_tests) in;
#endif

layout(std140, binding = 2) uniform Lines {
    vec4 colour;
    vec4 origin;
    vec4 up;
    float high;
    float low;
    float gain;
    float band;
} lines;

in vec3 v_world_position;

#ifndef PASS_OIT
layout(location = 0) out vec4 fragment_colour;
#endif

void main() {
    float h = dot(v_world_position - lines.origin.xyz, lines.up.xyz);
    if (h > lines.high || h < lines.low) {
        discard;
    }
    float front = 1.0 + 2.0 * clamp(1.0 - (lines.high - h) / 0.08, 0.0, 1.0);
    vec4 c = vec4(lines.colour.rgb * front, 1.0);
#ifdef PASS_OIT
    oit_write(c, gl_FragCoord);
    discard;
#else
    fragment_colour = c;
#endif
}
