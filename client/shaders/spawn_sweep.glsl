// A bike part shown only below the spawn effect's reveal front, with a dithered band under it;
// every other step is the standard material's, so the part keeps its own render path.
#include "embedded://engine/standard_material.glsl"

layout(std140, binding = 3) uniform Sweep {
    vec4 origin;
    vec4 up;
    float high;
    float low;
    float gain;
    float band;
} sweep;

// 4 x 4 ordered dither threshold of the pixel.
float bayer(vec2 pixel) {
    const float m[16] = float[16](0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0, 3.0, 11.0, 1.0,
                                  9.0, 15.0, 7.0, 13.0, 5.0);
    int x = int(pixel.x) & 3;
    int y = int(pixel.y) & 3;
    return (m[4 * y + x] + 0.5) / 16.0;
}

void main() {
    float h = dot(v_world_position - sweep.origin.xyz, sweep.up.xyz);
    float edge = clamp((sweep.high - h) / max(sweep.band, 0.0001), 0.0, 1.0);
    if (edge <= bayer(gl_FragCoord.xy) || h < sweep.low) {
        discard;
    }
    Surface s = standard_surface();
    alpha_discard(s);
    if (sweep.gain < 1.0) {
        s.base_colour *= max(sweep.gain, 0.02);
        s.emissive *= sweep.gain;
    }
    write_surface(s);
}
