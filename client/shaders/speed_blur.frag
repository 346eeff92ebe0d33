// Radial speed blur: the picture smears outward from the point just below the middle where the
// chase bike sits, not at all within INNER of it and fully beyond OUTER. Five taps along the
// line to that point, weighted toward the pixel itself.
in vec2 uv;
layout(binding = 0) uniform sampler2D source;
layout(std140, binding = 4) uniform SpeedBlur {
    float strength;  // 0..1
    float inner;     // uploaded for the record; the constants below are what counts
    float outer;
    float pad;
} blur;
layout(location = 0) out vec4 colour;

// In screen terms (y down from the top), as the framing is described.
const vec2 CENTER = vec2(0.5, 0.55);
const float INNER = 0.10;
const float OUTER = 0.38;

vec4 tap(vec2 screen) {
    vec2 s = clamp(screen, vec2(0.0), vec2(1.0));
    return texture(source, vec2(s.x, 1.0 - s.y));
}

void main() {
    vec2 screen = vec2(uv.x, 1.0 - uv.y);
    vec2 d = screen - CENTER;
    float r = length(d);
    float t = clamp((r - INNER) / (OUTER - INNER), 0.0, 1.0);
    float mask = t * t * (3.0 - 2.0 * t);
    float reach = blur.strength * 0.08 * mask;
    vec2 dir = d / max(r, 0.0001);
    vec4 c0 = tap(screen);
    vec4 c1 = tap(screen - dir * reach);
    vec4 c2 = tap(screen - dir * reach * 0.5);
    vec4 c3 = tap(screen + dir * reach * 0.5);
    vec4 c4 = tap(screen + dir * reach);
    colour = 0.36 * c0 + 0.20 * c2 + 0.20 * c3 + 0.12 * c1 + 0.12 * c4;
}
