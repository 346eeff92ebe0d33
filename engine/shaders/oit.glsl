// Order-independent transparency: every transparent fragment is appended to a per-pixel list
// (a head image and one node pool sized by the average fragment budget); the resolve pass sorts
// each pixel's list by depth and blends it over the opaque colour. Colours stay in half floats
// in a shared-exponent form so HDR values survive for bloom.
//
// A fragment is three words (12 bytes): colour rgb as 9-bit mantissas with a shared 5-bit
// exponent; alpha in the top 8 bits over a 24-bit depth; the index of the pixel's next
// fragment.
//
// The pool is cut into `oit_shares` equal shares, one for every so many 64 x 64 tiles of
// the screen in turn, each share with its own counter on a cache line of its own: a software
// rasteriser shades tiles on many threads at once, and a single shared counter made every
// transparent fragment of every thread wait for the same line.
layout(std430, binding = 5) buffer OitNodes { uint oit_nodes[]; };
layout(std430, binding = 6) buffer OitCounter {
    uint oit_shares;
    uint oit_capacity;
    float oit_alpha_threshold;
    uint oit_layers;
    uint oit_counts[];  // share p counts at [16 p]
};
layout(binding = 0, r32ui) uniform coherent uimage2D oit_heads;

const uint OIT_END = 0xffffffffu;

uint oit_pack_colour(vec3 c) {
    c = clamp(c, vec3(0.0), vec3(65408.0));
    float brightest = max(max(c.r, c.g), max(c.b, 1e-10));
    int exponent = max(-16, int(floor(log2(brightest)))) + 16;
    float step_size = exp2(float(exponent - 24));
    if (floor(brightest / step_size + 0.5) >= 512.0) {
        step_size *= 2.0;
        exponent += 1;
    }
    uvec3 m = uvec3(min(floor(c / step_size + 0.5), vec3(511.0)));
    return m.r | (m.g << 9) | (m.b << 18) | (uint(exponent) << 27);
}

vec3 oit_unpack_colour(uint p) {
    return vec3(float(p & 511u), float((p >> 9) & 511u), float((p >> 18) & 511u)) * exp2(float(int(p >> 27) - 24));
}

// `premultiplied` holds rgb times alpha; fragments at or below the alpha threshold are dropped,
// as are those past the pool's end.
void oit_write(vec4 premultiplied, vec4 frag_coord) {
    if (premultiplied.a <= oit_alpha_threshold) {
        return;
    }
    uvec2 tile = uvec2(frag_coord.xy) >> 6u;
    uint tiles_across = (uint(imageSize(oit_heads).x) + 63u) >> 6u;
    uint share = (tile.y * tiles_across + tile.x) % oit_shares;
    uint share_size = oit_capacity / oit_shares;
    uint taken = atomicAdd(oit_counts[16u * share], 1u);
    if (taken >= share_size) {
        return;
    }
    uint index = share * share_size + taken;
    uint next = imageAtomicExchange(oit_heads, ivec2(frag_coord.xy), index);
    uint alpha = uint(clamp(premultiplied.a, 0.0, 1.0) * 255.0 + 0.5);
    uint depth = uint(clamp(frag_coord.z, 0.0, 1.0) * 16777215.0 + 0.5);
    oit_nodes[3u * index] = oit_pack_colour(premultiplied.rgb);
    oit_nodes[3u * index + 1u] = (alpha << 24) | depth;
    oit_nodes[3u * index + 2u] = next;
}
