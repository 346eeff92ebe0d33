// Morphological anti-aliasing, step 1: luma edges. r marks an edge between this pixel and the
// one to its right, g one with the pixel above. An edge is kept only when its step is at least
// half the largest step around it, so a strong edge hides the weak ones beside it.
in vec2 uv;
layout(binding = 0) uniform sampler2D picture;
layout(location = 0) uniform float threshold;
layout(location = 0) out vec2 edges;

float luma_at(ivec2 p) {
    ivec2 size = textureSize(picture, 0);
    return dot(texelFetch(picture, clamp(p, ivec2(0), size - 1), 0).rgb, vec3(0.2126, 0.7152, 0.0722));
}

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    float l = luma_at(p);
    float right = abs(l - luma_at(p + ivec2(1, 0)));
    float up = abs(l - luma_at(p + ivec2(0, 1)));
    vec2 found = step(vec2(threshold), vec2(right, up));
    if (found == vec2(0.0)) {
        discard;
    }
    float left = abs(l - luma_at(p - ivec2(1, 0)));
    float down = abs(l - luma_at(p - ivec2(0, 1)));
    float right2 = abs(luma_at(p + ivec2(1, 0)) - luma_at(p + ivec2(2, 0)));
    float up2 = abs(luma_at(p + ivec2(0, 1)) - luma_at(p + ivec2(0, 2)));
    float strongest = max(max(max(right, up), max(left, down)), max(right2, up2));
    found *= step(0.5 * strongest, vec2(right, up));
    edges = found;
}
