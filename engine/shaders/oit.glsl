// Order-independent transparency: every transparent fragment is appended to a per-pixel list
// (a head image and one node pool sized by the average fragment budget); the resolve pass sorts
// each pixel's list by depth and blends it over the opaque colour. Colours stay in half floats
// so HDR values survive for bloom.
layout(std430, binding = 5) buffer OitNodes { uvec4 oit_nodes[]; };
layout(std430, binding = 6) buffer OitCounter { uint oit_count; uint oit_capacity; float oit_alpha_threshold; uint oit_layers; };
layout(binding = 0, r32ui) uniform coherent uimage2D oit_heads;

const uint OIT_END = 0xffffffffu;

// `premultiplied` holds rgb times alpha; fragments at or below the alpha threshold are dropped,
// as are those past the pool's end.
void oit_write(vec4 premultiplied, vec4 frag_coord) {
    if (premultiplied.a <= oit_alpha_threshold) {
        return;
    }
    uint index = atomicAdd(oit_count, 1u);
    if (index >= oit_capacity) {
        return;
    }
    uint next = imageAtomicExchange(oit_heads, ivec2(frag_coord.xy), index);
    oit_nodes[index] = uvec4(packHalf2x16(premultiplied.rg), packHalf2x16(premultiplied.ba),
                             floatBitsToUint(frag_coord.z), next);
}
