// Sorts each pixel's transparent fragments far to near and blends them over the opaque colour.
// Past the sorted limit the farthest are dropped. Equal depths are ordered by colour so the
// result never depends on the order the fragments arrived in.
#include "embedded://engine/oit.glsl"

layout(binding = 0) uniform sampler2D opaque_colour;
layout(location = 0) out vec4 colour;

const int OIT_MAX_LAYERS = 32;

// x colour, y alpha and depth.
bool nearer(uvec2 a, uvec2 b) {
    uint da = a.y & 0xffffffu;
    uint db = b.y & 0xffffffu;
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
    uvec2 kept[OIT_MAX_LAYERS];
    int count = 0;
    // Keeps the `limit` nearest fragments in order, nearest first.
    while (node != OIT_END && node < oit_capacity) {
        uvec2 f = uvec2(oit_nodes[3u * node], oit_nodes[3u * node + 1u]);
        node = oit_nodes[3u * node + 2u];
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
        float alpha = float(kept[i].y >> 24) / 255.0;
        c.rgb = oit_unpack_colour(kept[i].x) + c.rgb * (1.0 - alpha);
    }
    colour = vec4(c.rgb, 1.0);
}
