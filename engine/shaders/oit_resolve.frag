// Sorts each pixel's transparent fragments far to near and blends them over the opaque colour.
// Past the sorted limit the farthest are dropped. Equal depths are ordered by colour so the
// result never depends on the order the fragments arrived in.
#include "embedded://engine/oit.glsl"

layout(binding = 0) uniform sampler2D opaque_colour;
layout(location = 0) out vec4 colour;

const int OIT_MAX_LAYERS = 32;

bool nearer(uvec4 a, uvec4 b) {
    float da = uintBitsToFloat(a.z);
    float db = uintBitsToFloat(b.z);
    if (da != db) {
        return da > db;  // reversed depth: larger is nearer
    }
    return a.x != b.x ? a.x > b.x : a.y > b.y;
}

void main() {
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec4 c = texelFetch(opaque_colour, pixel, 0);
    uint node = imageLoad(oit_heads, pixel).r;
    if (node == OIT_END) {
        colour = c;
        return;
    }
    int limit = clamp(int(oit_layers), 1, OIT_MAX_LAYERS);
    uvec4 kept[OIT_MAX_LAYERS];
    int count = 0;
    // Keeps the `limit` nearest fragments in order, nearest first.
    while (node != OIT_END && node < oit_capacity) {
        uvec4 f = oit_nodes[node];
        node = f.w;
        int at = count;
        while (at > 0 && nearer(f, kept[at - 1])) {
            if (at < limit) {
                kept[at] = kept[at - 1];
            }
            --at;
        }
        if (at < limit) {
            kept[at] = f;
            count = min(count + 1, limit);
        }
    }
    for (int i = count - 1; i >= 0; --i) {
        vec4 f = vec4(unpackHalf2x16(kept[i].x), unpackHalf2x16(kept[i].y));
        c.rgb = f.rgb + c.rgb * (1.0 - f.a);
    }
    colour = vec4(c.rgb, 1.0);
}
