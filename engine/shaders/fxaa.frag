// Fast approximate anti-aliasing on the encoded picture: find a luma edge through the pixel,
// walk along it to both ends, and blend across it by where the pixel sits on the edge, plus a
// sub-pixel blend for isolated specks.
in vec2 uv;
layout(binding = 0) uniform sampler2D source;
layout(location = 0) uniform vec4 params;  // texel size xy, edge threshold, minimum threshold
layout(location = 0) out vec4 colour;

float luma_at(vec2 p) { return dot(texture(source, p).rgb, vec3(0.299, 0.587, 0.114)); }

void main() {
    vec2 t = params.xy;
    vec4 centre = texture(source, uv);
    float m = dot(centre.rgb, vec3(0.299, 0.587, 0.114));
    float n = luma_at(uv + vec2(0.0, t.y));
    float s = luma_at(uv - vec2(0.0, t.y));
    float e = luma_at(uv + vec2(t.x, 0.0));
    float w = luma_at(uv - vec2(t.x, 0.0));
    float highest = max(m, max(max(n, s), max(e, w)));
    float lowest = min(m, min(min(n, s), min(e, w)));
    float contrast = highest - lowest;
    if (contrast < max(params.w, params.z * highest)) {
        colour = centre;
        return;
    }
    float ne = luma_at(uv + t);
    float nw = luma_at(uv + vec2(-t.x, t.y));
    float se = luma_at(uv + vec2(t.x, -t.y));
    float sw = luma_at(uv - t);

    float average = (2.0 * (n + s + e + w) + ne + nw + se + sw) / 12.0;
    float subpixel = clamp(abs(average - m) / contrast, 0.0, 1.0);
    subpixel = smoothstep(0.0, 1.0, subpixel);
    subpixel = subpixel * subpixel * 0.75;

    float horizontal = abs(n + s - 2.0 * m) * 2.0 + abs(ne + se - 2.0 * e) + abs(nw + sw - 2.0 * w);
    float vertical = abs(e + w - 2.0 * m) * 2.0 + abs(ne + nw - 2.0 * n) + abs(se + sw - 2.0 * s);
    bool is_horizontal = horizontal >= vertical;

    float positive = is_horizontal ? n : e;
    float negative = is_horizontal ? s : w;
    float step_length = is_horizontal ? t.y : t.x;
    float gradient_p = abs(positive - m);
    float gradient_n = abs(negative - m);
    float opposite;
    float gradient;
    if (gradient_p < gradient_n) {
        step_length = -step_length;
        opposite = negative;
        gradient = gradient_n;
    } else {
        opposite = positive;
        gradient = gradient_p;
    }

    vec2 edge_uv = uv;
    vec2 along = is_horizontal ? vec2(t.x, 0.0) : vec2(0.0, t.y);
    if (is_horizontal) {
        edge_uv.y += step_length * 0.5;
    } else {
        edge_uv.x += step_length * 0.5;
    }
    float edge_luma = (m + opposite) * 0.5;
    float threshold = gradient * 0.25;

    vec2 up = edge_uv + along;
    vec2 down = edge_uv - along;
    float delta_up = luma_at(up) - edge_luma;
    float delta_down = luma_at(down) - edge_luma;
    bool done_up = abs(delta_up) >= threshold;
    bool done_down = abs(delta_down) >= threshold;
    for (int i = 0; i < 10 && !(done_up && done_down); ++i) {
        if (!done_up) {
            up += along * 1.5;
            delta_up = luma_at(up) - edge_luma;
            done_up = abs(delta_up) >= threshold;
        }
        if (!done_down) {
            down -= along * 1.5;
            delta_down = luma_at(down) - edge_luma;
            done_down = abs(delta_down) >= threshold;
        }
    }
    float distance_up = is_horizontal ? up.x - uv.x : up.y - uv.y;
    float distance_down = is_horizontal ? uv.x - down.x : uv.y - down.y;
    bool nearer_up = distance_up <= distance_down;
    float nearest = min(distance_up, distance_down);
    float edge_length = distance_up + distance_down;
    bool centre_below = m - edge_luma < 0.0;
    bool correct = ((nearer_up ? delta_up : delta_down) < 0.0) != centre_below;
    float edge_blend = correct ? 0.5 - nearest / edge_length : 0.0;
    float blend = max(edge_blend, subpixel);

    vec2 final_uv = uv;
    if (is_horizontal) {
        final_uv.y += blend * step_length;
    } else {
        final_uv.x += blend * step_length;
    }
    colour = vec4(texture(source, final_uv).rgb, centre.a);
}
