// The road plates' and ramps' glass with painted markings. The markings are distance functions of
// the road position (uv0, metres in the plate frame) and the packed road description (uv1: x =
// arms × 256 + kind, y = run length); client/road_paint.cpp holds the same function for the CPU,
// line for line, and its tests pin the table both must agree on.
#include "embedded://engine/standard_material.glsl"

layout(std140, binding = 3) uniform RoadParams {
    vec4 road_params;  // x: fill alpha, y: metres per glow repeat, zw: padding
    vec4 road_glow;    // rgb: the paint's emissive colour
};

// A fixed anti-aliasing width: derivatives taken inside the per-kind branches are non-uniform and
// come back as NaN on some drivers.
float paint(float dist, float half_width) {
    return 1.0 - smoothstep(half_width - 0.05, half_width + 0.05, dist);
}

float segment_distance(vec2 p, vec2 a, vec2 b) {
    vec2 ab = b - a;
    float m = dot(ab, ab);
    float t = m <= 1e-6 ? 0.0 : clamp(dot(p - a, ab) / m, 0.0, 1.0);
    return length(p - (a + ab * t));
}

float stroke(vec2 p, vec2 a, vec2 b, float half_width) {
    return paint(segment_distance(p, a, b), half_width);
}

float box_distance(vec2 p, vec2 half_size) {
    vec2 d = abs(p) - half_size;
    return length(max(d, vec2(0.0))) + min(max(d.x, d.y), 0.0);
}

float box_fill(vec2 p, vec2 centre, vec2 half_size) {
    return 1.0 - smoothstep(-0.05, 0.05, box_distance(p - centre, half_size));
}

float dash(float along, float on, float off) {
    return mod(along, on + off) < on ? 1.0 : 0.0;
}

float chevron(vec2 p, vec2 apex, float width, float height) {
    float d = min(segment_distance(p, apex, apex - vec2(width, height)),
                  segment_distance(p, apex, apex + vec2(width, -height)));
    return paint(d, 0.12);
}

float line_x(vec2 p, float at, float half_width) { return paint(abs(p.x - at), half_width); }
float line_y(vec2 p, float at, float half_width) { return paint(abs(p.y - at), half_width); }

bool lane_gate(float along) {
    float t = mod(along, 20.0);
    if (t < 6.4 || t >= 13.6) {
        return true;
    }
    float f = fract(4.0 * (t - 6.4) / 7.2);
    return f > 0.22 && f < 0.58;
}

float edge_lines(vec2 p) { return max(line_x(p, 0.18, 0.11), line_x(p, 11.82, 0.11)); }

float straight_mask(vec2 p) {
    float m = edge_lines(p);
    if (lane_gate(p.y)) {
        m = max(m, max(line_x(p, 1.45, 0.07), line_x(p, 10.55, 0.07)));
    }
    return m;
}

float ramp_mask(vec2 p, float len) {
    float m = edge_lines(p);
    m = max(m, max(line_x(p, 1.45, 0.07), line_x(p, 10.55, 0.07)) * dash(p.y, 1.55, 1.15));
    if (p.x > 1.7 && p.x < 10.3 && fract((p.x - 1.7) / 0.72) < 0.36) {
        m = max(m, line_y(p, len - 0.9, 0.09));
    }
    m = max(m, chevron(p, vec2(6.0, 0.42 * len), 1.45, 1.15));
    m = max(m, chevron(p, vec2(6.0, 0.62 * len), 1.45, 1.15));
    m = max(m, box_fill(p, vec2(1.05, 1.05), vec2(0.72, 0.62)));
    m = max(m, box_fill(p, vec2(10.95, 1.05), vec2(0.72, 0.62)));
    return m;
}

float kicker_mask(vec2 p, float len) {
    float lip = len - 0.45;
    float m = stroke(p, vec2(0.45, 0.7), vec2(0.45, lip), 0.12);
    m = max(m, stroke(p, vec2(19.55, 0.7), vec2(19.55, lip), 0.12));
    m = max(m, stroke(p, vec2(0.45, lip), vec2(19.55, lip), 0.12));
    m = max(m, chevron(p, vec2(10.0, 0.34 * len), 1.8, 1.05));
    m = max(m, chevron(p, vec2(10.0, 0.52 * len), 1.8, 1.05));
    m = max(m, chevron(p, vec2(10.0, 0.70 * len), 1.8, 1.05));
    return m;
}

float dots(vec2 p, vec2 s0, vec2 s1) {
    float m = 0.0;
    for (int i = 0; i < 3; ++i) {
        vec2 at = mix(s0, s1, (float(i) + 0.5) / 3.0);
        m = max(m, paint(length(p - at), 0.22));
    }
    return m;
}

float corner_arc(vec2 p, vec2 centre, vec2 quadrant) {
    vec2 d = p - centre;
    if (d.x * quadrant.x < -0.08 || d.y * quadrant.y < -0.08) {
        return 0.0;
    }
    return paint(abs(length(d) - 2.6), 0.11);
}

float junction_mask(vec2 p, uint arms) {
    bool n = (arms & 1u) != 0u;
    bool e = (arms & 2u) != 0u;
    bool s = (arms & 4u) != 0u;
    bool w = (arms & 8u) != 0u;
    float m = 0.0;
    if (n || s) {
        float y0 = s ? 0.0 : 4.0;
        float y1 = n ? 20.0 : 16.0;
        for (int k = 0; k < 2; ++k) {
            float x = k == 0 ? 4.0 : 16.0;
            bool broken = k == 0 ? w : e;
            if (!broken) {
                m = max(m, stroke(p, vec2(x, y0), vec2(x, y1), 0.11));
            } else {
                if (n) m = max(m, stroke(p, vec2(x, 20.0), vec2(x, 13.4), 0.11));
                if (s) m = max(m, stroke(p, vec2(x, 0.0), vec2(x, 6.6), 0.11));
            }
        }
    }
    if (e || w) {
        float x0 = w ? 0.0 : 4.0;
        float x1 = e ? 20.0 : 16.0;
        for (int k = 0; k < 2; ++k) {
            float y = k == 0 ? 4.0 : 16.0;
            bool broken = k == 0 ? s : n;
            if (!broken) {
                m = max(m, stroke(p, vec2(x0, y), vec2(x1, y), 0.11));
            } else {
                if (w) m = max(m, stroke(p, vec2(0.0, y), vec2(6.6, y), 0.11));
                if (e) m = max(m, stroke(p, vec2(13.4, y), vec2(20.0, y), 0.11));
            }
        }
    }
    if (n && e) m = max(m, corner_arc(p, vec2(13.4, 13.4), vec2(1.0, 1.0)));
    if (n && w) m = max(m, corner_arc(p, vec2(6.6, 13.4), vec2(-1.0, 1.0)));
    if (s && e) m = max(m, corner_arc(p, vec2(13.4, 6.6), vec2(1.0, -1.0)));
    if (s && w) m = max(m, corner_arc(p, vec2(6.6, 6.6), vec2(-1.0, -1.0)));
    if (n) {
        m = max(m, stroke(p, vec2(5.5, 20.0), vec2(5.5, 13.4), 0.07));
        m = max(m, stroke(p, vec2(14.5, 20.0), vec2(14.5, 13.4), 0.07));
        m = max(m, dots(p, vec2(5.5, 13.15), vec2(5.5, 11.55)));
        m = max(m, dots(p, vec2(14.5, 13.15), vec2(14.5, 11.55)));
    }
    if (s) {
        m = max(m, stroke(p, vec2(5.5, 0.0), vec2(5.5, 6.6), 0.07));
        m = max(m, stroke(p, vec2(14.5, 0.0), vec2(14.5, 6.6), 0.07));
        m = max(m, dots(p, vec2(5.5, 6.85), vec2(5.5, 8.45)));
        m = max(m, dots(p, vec2(14.5, 6.85), vec2(14.5, 8.45)));
    }
    if (e) {
        m = max(m, stroke(p, vec2(20.0, 5.5), vec2(13.4, 5.5), 0.07));
        m = max(m, stroke(p, vec2(20.0, 14.5), vec2(13.4, 14.5), 0.07));
        m = max(m, dots(p, vec2(13.15, 5.5), vec2(11.55, 5.5)));
        m = max(m, dots(p, vec2(13.15, 14.5), vec2(11.55, 14.5)));
    }
    if (w) {
        m = max(m, stroke(p, vec2(0.0, 5.5), vec2(6.6, 5.5), 0.07));
        m = max(m, stroke(p, vec2(0.0, 14.5), vec2(6.6, 14.5), 0.07));
        m = max(m, dots(p, vec2(6.85, 5.5), vec2(8.45, 5.5)));
        m = max(m, dots(p, vec2(6.85, 14.5), vec2(8.45, 14.5)));
    }
    m = max(m, paint(abs(box_distance(p - vec2(10.0), vec2(1.15))), 0.09));
    return m;
}

float bend_mask(vec2 p, uint arms) {
    vec2 c = vec2((arms & 2u) != 0u ? 20.0 : 0.0, (arms & 1u) != 0u ? 20.0 : 0.0);
    vec2 d = p - c;
    float r = length(d);
    if (r < 0.5) {
        return 0.0;
    }
    float m = max(paint(abs(r - 15.82), 0.11), paint(abs(r - 4.18), 0.11));
    float a = atan(abs(d.y), abs(d.x)) / 1.5707963;
    bool open = a < 0.32 || a > 0.68;
    if (!open) {
        float f = fract(4.0 * (a - 0.32) / 0.36);
        open = f > 0.22 && f < 0.58;
    }
    if (open) {
        m = max(m, max(paint(abs(r - 14.55), 0.07), paint(abs(r - 5.45), 0.07)));
    }
    return m;
}

float road_mask(vec2 p, uint kind, uint arms, float len) {
    if (kind == 1u) return straight_mask(p);
    if (kind == 2u) return ramp_mask(p, len);
    if (kind == 3u) return kicker_mask(p, len);
    if (kind == 4u) return junction_mask(p, arms);
    if (kind == 5u) return bend_mask(p, arms);
    return 0.0;
}

// The fall-off of a virtual 256 × 256 texture repeating every repeat_m metres whose every coarser
// mip step is 0.70 times as bright. Taken in uniform control flow, before any branch.
float glow_fade(vec3 world_position) {
    vec2 q = world_position.xz / max(road_params.y, 0.001);
    vec2 dx = dFdx(q);
    vec2 dy = dFdy(q);
    float fw = max(max(abs(dx.x), abs(dx.y)), max(abs(dy.x), abs(dy.y)));
    if (isnan(fw)) {
        return 1.0;
    }
    float level = clamp(log2(max(fw, 1e-6) * 256.0), 0.0, 12.0);
    return pow(0.70, level);
}

void main() {
    float fade = glow_fade(v_world_position);
    Surface s = standard_surface();
    alpha_discard(s);
    float description = v_uv1.x + 0.5;
    uint bits = description > 0.0 ? uint(description) : 0u;
    uint kind = bits & 255u;
    uint arms = (bits >> 8u) & 255u;
    float len = max(v_uv1.y, 1.0);
    float mark = road_mask(v_uv0, kind, arms, len);
    if (isnan(mark)) {
        mark = 0.0;
    }
    s.alpha = mix(road_params.x, 1.0, mark);
    // Unexposed, like the deck's grid: the paint stays bright enough for bloom to pick it up.
    s.emissive = road_glow.rgb * (mark * fade);
    write_surface(s);
}
