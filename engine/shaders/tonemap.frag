// Tone mapping and sRGB encoding into the 8-bit picture, with bloom's largest level spread over
// the scene first (the same 3 x 3 tent as bloom's other up steps) when the view has bloom.
//
// The neutral operator leaves colours below a knee alone, compresses the brightest channel
// above it with a rational shoulder that meets the line with equal slope and approaches 1, and
// scales all three channels by the same factor so hue is kept; what the shoulder takes away is
// given back as a blend towards white, so very bright lights wash out the way film does.
in vec2 uv;
layout(binding = 0) uniform sampler2D source;
layout(binding = 1) uniform sampler2D bloom_level;
layout(location = 0) uniform int mode;  // 0 none (clamp), 1 neutral
// x: bloom's factor (0: no bloom), y: 1 when the scene keeps only 1 - factor of itself,
// zw: the bloom level's texel size
layout(location = 1) uniform vec4 bloom;
layout(location = 0) out vec4 colour;

const float KNEE = 0.8;
const float WHITENING = 0.25;

vec3 tonemap_neutral(vec3 c) {
    c = max(c, vec3(0.0));
    float peak = max(c.r, max(c.g, c.b));
    if (peak <= KNEE) {
        return c;
    }
    float room = 1.0 - KNEE;
    float over = peak - KNEE;
    float mapped = KNEE + room * over / (over + room);
    c *= mapped / peak;
    float whitening = 1.0 - 1.0 / (1.0 + WHITENING * over);
    return mix(c, vec3(mapped), whitening);
}

vec3 srgb_encode(vec3 c) {
    c = clamp(c, 0.0, 1.0);
    return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}

vec3 tent(vec2 t) {
    return (4.0 * texture(bloom_level, uv).rgb +
            2.0 * (texture(bloom_level, uv + vec2(t.x, 0.0)).rgb + texture(bloom_level, uv - vec2(t.x, 0.0)).rgb +
                   texture(bloom_level, uv + vec2(0.0, t.y)).rgb + texture(bloom_level, uv - vec2(0.0, t.y)).rgb) +
            texture(bloom_level, uv + t).rgb + texture(bloom_level, uv - t).rgb +
            texture(bloom_level, uv + vec2(t.x, -t.y)).rgb + texture(bloom_level, uv + vec2(-t.x, t.y)).rgb) / 16.0;
}

void main() {
    vec3 c = texture(source, uv).rgb;
    if (bloom.x > 0.0) {
        vec3 b = tent(bloom.zw) * bloom.x;
        c = bloom.y > 0.5 ? c * (1.0 - bloom.x) + b : c + b;
    }
    if (mode == 1) {
        c = tonemap_neutral(c);
    }
    colour = vec4(srgb_encode(c), 1.0);
}
