// Morphological anti-aliasing, step 3: mix each pixel with its neighbours by its weights.
in vec2 uv;
layout(binding = 0) uniform sampler2D picture;
layout(binding = 1) uniform sampler2D weight_map;
layout(location = 0) out vec4 colour;

vec4 at(ivec2 p) {
    ivec2 size = textureSize(picture, 0);
    return texelFetch(picture, clamp(p, ivec2(0), size - 1), 0);
}

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 w = texelFetch(weight_map, p, 0);
    float total = w.x + w.y + w.z + w.w;
    if (total > 1.0) {
        w /= total;
        total = 1.0;
    }
    colour = at(p) * (1.0 - total) + at(p + ivec2(1, 0)) * w.x + at(p + ivec2(0, 1)) * w.y +
             at(p - ivec2(1, 0)) * w.z + at(p - ivec2(0, 1)) * w.w;
}
