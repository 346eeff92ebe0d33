// Bloom: a mip chain of the HDR colour, down by a 4 x 4 box of bilinear taps and back up by a
// 3 x 3 tent; the renderer blends each upsampled level into the one above with a per-level
// factor (constant blend colour), the last one into the scene.
in vec2 uv;
layout(binding = 0) uniform sampler2D source;
layout(location = 0) uniform vec4 params;  // texel size of source xy, threshold, softness
layout(location = 0) out vec4 colour;

vec3 prefilter(vec3 c) {
    float threshold = params.z;
    if (threshold <= 0.0) {
        return c;
    }
    float brightness = max(c.r, max(c.g, c.b));
    float knee = threshold * params.w;
    float soft = clamp(brightness - threshold + knee, 0.0, 2.0 * knee);
    soft = soft * soft / (4.0 * knee + 1e-4);
    float contribution = max(soft, brightness - threshold) / max(brightness, 1e-4);
    return c * contribution;
}

void main() {
    vec2 t = params.xy;
#if defined(BLOOM_DOWN) || defined(BLOOM_FIRST)
    vec3 c = 0.25 * (texture(source, uv + vec2(-t.x, -t.y)).rgb + texture(source, uv + vec2(t.x, -t.y)).rgb +
                     texture(source, uv + vec2(-t.x, t.y)).rgb + texture(source, uv + vec2(t.x, t.y)).rgb);
#ifdef BLOOM_FIRST
    c = prefilter(c);
#endif
#else
    vec3 c = (4.0 * texture(source, uv).rgb +
              2.0 * (texture(source, uv + vec2(t.x, 0.0)).rgb + texture(source, uv - vec2(t.x, 0.0)).rgb +
                     texture(source, uv + vec2(0.0, t.y)).rgb + texture(source, uv - vec2(0.0, t.y)).rgb) +
              texture(source, uv + t).rgb + texture(source, uv - t).rgb +
              texture(source, uv + vec2(t.x, -t.y)).rgb + texture(source, uv + vec2(-t.x, t.y)).rgb) / 16.0;
#endif
    colour = vec4(c, 1.0);
}
