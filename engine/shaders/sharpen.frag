// Contrast-adaptive sharpening: a cross-shaped sharpening kernel whose negative lobe shrinks
// where the neighbourhood already has strong contrast or sits near black or white, so edges
// sharpen without ringing.
in vec2 uv;
layout(binding = 0) uniform sampler2D source;
layout(location = 0) uniform vec4 params;  // texel size xy, strength 0..1
layout(location = 0) out vec4 colour;

void main() {
    vec2 t = params.xy;
    vec3 b = texture(source, uv + vec2(0.0, t.y)).rgb;
    vec3 d = texture(source, uv - vec2(t.x, 0.0)).rgb;
    vec3 e = texture(source, uv).rgb;
    vec3 f = texture(source, uv + vec2(t.x, 0.0)).rgb;
    vec3 h = texture(source, uv - vec2(0.0, t.y)).rgb;
    vec3 lowest = min(min(min(b, d), min(f, h)), e);
    vec3 highest = max(max(max(b, d), max(f, h)), e);
    vec3 amplitude = sqrt(clamp(min(lowest, 1.0 - highest) / max(highest, 1e-4), 0.0, 1.0));
    float peak = -1.0 / mix(8.0, 5.0, clamp(params.z, 0.0, 1.0));
    vec3 w = amplitude * peak;
    vec3 sharpened = (b * w + d * w + f * w + h * w + e) / (1.0 + 4.0 * w);
    colour = vec4(clamp(sharpened, 0.0, 1.0), 1.0);
}
