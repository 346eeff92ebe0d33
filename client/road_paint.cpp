/*
 * Computes paint coverage at a single road point from distances to lines, boxes and arcs.
 * packed_mask unpacks a road description and calls road_mask, which picks the pattern for that
 * kind of road; each pattern merges its shapes with max, so overlapping strokes never add up
 * beyond full paint. The calculations keep no state, so the result depends on the arguments alone.
 * glow_fade stands apart from the patterns, and install registers the shader files.
 */
#include "client/road_paint.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "embedded/client_shaders.hpp"
#include "engine/app.hpp"
#include "engine/assets.hpp"
#include "engine/shader.hpp"

// Written in the shader's vocabulary (smoothstep, fract, mix) so that the two copies can be
// read side by side: client/shaders/road_markings.frag.

namespace client::road_paint {

namespace {

struct V2 {
    float x;
    float y;
};

V2 operator-(V2 a, V2 b) {
    return {a.x - b.x, a.y - b.y};
}
V2 operator+(V2 a, V2 b) {
    return {a.x + b.x, a.y + b.y};
}
V2 operator*(V2 a, float s) {
    return {a.x * s, a.y * s};
}
float dot(V2 a, V2 b) {
    return a.x * b.x + a.y * b.y;
}
float length(V2 a) {
    return std::sqrt(dot(a, a));
}

// e0 and e1 must differ, or the division breaks down. A NaN x passes through the clamp and comes
// out as NaN.
float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
float fract(float x) {
    return x - std::floor(x);
}
// GLSL's mod: floored.
float fmod_floor(float x, float y) {
    // Flooring keeps the result in the positive repeat for negative x: -1 with y = 20 gives 19,
    // where std::fmod would give -1. Dash patterns therefore continue unchanged across zero.
    return x - y * std::floor(x / y);
}
float mix(float a, float b, float t) {
    return a + (b - a) * t;
}

// Coverage is one half exactly at half_width and blends over 0.05 to each side. A half width of
// 0.11 is full paint up to 0.06 and bare from 0.16.
float paint(float dist, float half_width) {
    return 1.0f - smoothstep(half_width - 0.05f, half_width + 0.05f, dist);
}

float segment_distance(V2 p, V2 a, V2 b) {
    const V2 ab = b - a;
    const float m = dot(ab, ab);
    // A segment of almost no length is treated as the point a, which avoids dividing by zero. The
    // clamp limits the nearest point to the segment, so strokes get round ends.
    const float t = m <= 1e-6f ? 0.0f : std::clamp(dot(p - a, ab) / m, 0.0f, 1.0f);
    return length(p - (a + ab * t));
}

float stroke(V2 p, V2 a, V2 b, float half_width) {
    return paint(segment_distance(p, a, b), half_width);
}

// The distance is signed: negative inside, zero on the border, positive outside. At the centre of
// a box with half size 1.15 it is -1.15. box_fill needs the sign to fill, and the junction takes
// its absolute value to get an outline.
float box_distance(V2 p, V2 half) {
    const V2 d{std::fabs(p.x) - half.x, std::fabs(p.y) - half.y};
    const V2 outside{std::max(d.x, 0.0f), std::max(d.y, 0.0f)};
    return length(outside) + std::min(std::max(d.x, d.y), 0.0f);
}

float box_fill(V2 p, V2 centre, V2 half) {
    return 1.0f - smoothstep(-0.05f, 0.05f, box_distance(p - centre, half));
}

float dash(float along, float on, float off) {
    // With on = 1.55 and off = 1.15 the repeat is 2.7: along = 3.0 wraps to 0.3 and is painted,
    // along = 2.0 falls in the gap. The switch is hard, with no blending.
    return fmod_floor(along, on + off) < on ? 1.0f : 0.0f;
}

float chevron(V2 p, V2 apex, float width, float height) {
    // Both arms fall back towards smaller y, so the chevron points to +y. Taking the nearer arm
    // before painting joins them cleanly at the apex.
    const float d = std::min(segment_distance(p, apex, apex - V2{width, height}),
                             segment_distance(p, apex, apex + V2{width, -height}));
    return paint(d, 0.12f);
}

float line_x(V2 p, float at, float half_width) {
    return paint(std::fabs(p.x - at), half_width);
}
float line_y(V2 p, float at, float half_width) {
    return paint(std::fabs(p.y - at), half_width);
}

// Four dashes in the middle stretch of each 20 m repeat; solid near the repeat's ends.
bool lane_gate(float along) {
    const float t = fmod_floor(along, 20.0f);
    if (t < 6.4f || t >= 13.6f)
        return true;
    // The 7.2 m middle stretch splits into four cells of 1.8 m, each painted from 22% to 58%,
    // about 0.65 m. At t = 7.0, f is 0.33 and paint shows; at t = 8.0, f is 0.89 and it does not.
    const float f = fract(4.0f * (t - 6.4f) / 7.2f);
    return f > 0.22f && f < 0.58f;
}

float edge_lines(V2 p) {
    // The plate is 12 m wide here, so 11.82 mirrors 0.18. The inner lanes at 1.45 and 10.55 mirror
    // each other in the same way.
    return std::max(line_x(p, 0.18f, 0.11f), line_x(p, 11.82f, 0.11f));
}

float straight(V2 p) {
    float m = edge_lines(p);
    if (lane_gate(p.y))
        m = std::max({m, line_x(p, 1.45f, 0.07f), line_x(p, 10.55f, 0.07f)});
    return m;
}

float ramp(V2 p, float len) {
    float m = edge_lines(p);
    const float lanes =
        std::max(line_x(p, 1.45f, 0.07f), line_x(p, 10.55f, 0.07f)) * dash(p.y, 1.55f, 1.15f);
    m = std::max(m, lanes);
    // A row of blocks 0.9 m before the ramp's end: each 0.72 m cell is painted for its first 36%,
    // about 0.26 m. The x limits hold the row between the inner lanes and give twelve blocks.
    if (p.x > 1.7f && p.x < 10.3f && fract((p.x - 1.7f) / 0.72f) < 0.36f)
        m = std::max(m, line_y(p, len - 0.9f, 0.09f));
    // Chevron positions scale with the run: a 20 m ramp has them at y = 8.4 and 12.4. The boxes
    // below stay fixed near the start.
    m = std::max(m, chevron(p, {6.0f, 0.42f * len}, 1.45f, 1.15f));
    m = std::max(m, chevron(p, {6.0f, 0.62f * len}, 1.45f, 1.15f));
    m = std::max(m, box_fill(p, {1.05f, 1.05f}, {0.72f, 0.62f}));
    m = std::max(m, box_fill(p, {10.95f, 1.05f}, {0.72f, 0.62f}));
    return m;
}

float kicker(V2 p, float len) {
    // The outline runs up both sides of a 20 m wide plate and across the lip, leaving the entry at
    // low y open.
    const float lip = len - 0.45f;
    float m = stroke(p, {0.45f, 0.7f}, {0.45f, lip}, 0.12f);
    m = std::max(m, stroke(p, {19.55f, 0.7f}, {19.55f, lip}, 0.12f));
    m = std::max(m, stroke(p, {0.45f, lip}, {19.55f, lip}, 0.12f));
    for (const float at : {0.34f, 0.52f, 0.70f})
        m = std::max(m, chevron(p, {10.0f, at * len}, 1.8f, 1.05f));
    return m;
}

float dots(V2 p, V2 s0, V2 s1) {
    float m = 0.0f;
    for (int i = 0; i < 3; ++i) {
        // The half step centres each dot in its third of the segment, at 1/6, 1/2 and 5/6, so no
        // dot sits on an endpoint.
        const float t = (static_cast<float>(i) + 0.5f) / 3.0f;
        const V2 at{mix(s0.x, s1.x, t), mix(s0.y, s1.y, t)};
        m = std::max(m, paint(length(p - at), 0.22f));
    }
    return m;
}

float corner_arc(V2 p, V2 centre, V2 quadrant) {
    const V2 d = p - centre;
    // Only the quarter towards `quadrant` is kept. The 0.08 of slack lets the arc overlap the
    // straight strokes it meets, so no gap shows at the joint.
    if (d.x * quadrant.x < -0.08f || d.y * quadrant.y < -0.08f)
        return 0.0f;
    return paint(std::fabs(length(d) - 2.6f), 0.11f);
}

float junction(V2 p, std::uint32_t arms) {
    const bool n = (arms & arm_n) != 0;
    const bool e = (arms & arm_e) != 0;
    const bool s = (arms & arm_s) != 0;
    const bool w = (arms & arm_w) != 0;
    constexpr float edge = 0.11f;
    float m = 0.0f;
    if (n || s) {
        // Where an arm is missing, the line stops at 4 or 16, on the opposite pair of edge lines,
        // instead of running to the plate border.
        const float y0 = s ? 0.0f : 4.0f;
        const float y1 = n ? 20.0f : 16.0f;
        for (const float x : {4.0f, 16.0f}) {
            // An edge line is broken when an arm opens through it. With n, e and w set, the line
            // at y = 4 runs unbroken from 0 to 20, while the one at y = 16 leaves an opening for
            // the north arm.
            const bool broken = x == 4.0f ? w : e;
            if (!broken) {
                m = std::max(m, stroke(p, {x, y0}, {x, y1}, edge));
                continue;
            }
            if (n)
                m = std::max(m, stroke(p, {x, 20.0f}, {x, 13.4f}, edge));
            if (s)
                m = std::max(m, stroke(p, {x, 0.0f}, {x, 6.6f}, edge));
        }
    }
    if (e || w) {
        const float x0 = w ? 0.0f : 4.0f;
        const float x1 = e ? 20.0f : 16.0f;
        for (const float y : {4.0f, 16.0f}) {
            const bool broken = y == 4.0f ? s : n;
            if (!broken) {
                m = std::max(m, stroke(p, {x0, y}, {x1, y}, edge));
                continue;
            }
            if (w)
                m = std::max(m, stroke(p, {0.0f, y}, {6.6f, y}, edge));
            if (e)
                m = std::max(m, stroke(p, {13.4f, y}, {20.0f, y}, edge));
        }
    }
    // Each pair of neighbouring arms gets an arc of radius 2.6 joining their broken edges. Here
    // 13.4 + 2.6 = 16, so the arc ends at (16, 13.4) and (13.4, 16), exactly where those strokes
    // stop. Moving one of these numbers means moving the others.
    if (n && e)
        m = std::max(m, corner_arc(p, {13.4f, 13.4f}, {1.0f, 1.0f}));
    if (n && w)
        m = std::max(m, corner_arc(p, {6.6f, 13.4f}, {-1.0f, 1.0f}));
    if (s && e)
        m = std::max(m, corner_arc(p, {13.4f, 6.6f}, {1.0f, -1.0f}));
    if (s && w)
        m = std::max(m, corner_arc(p, {6.6f, 6.6f}, {-1.0f, -1.0f}));
    constexpr float lane = 0.07f;
    // Each arm's lanes are solid up to the arc's start, then three dots lead on into the crossing.
    if (n) {
        m = std::max({m, stroke(p, {5.5f, 20.0f}, {5.5f, 13.4f}, lane),
                      stroke(p, {14.5f, 20.0f}, {14.5f, 13.4f}, lane),
                      dots(p, {5.5f, 13.15f}, {5.5f, 11.55f}),
                      dots(p, {14.5f, 13.15f}, {14.5f, 11.55f})});
    }
    if (s) {
        m = std::max({m, stroke(p, {5.5f, 0.0f}, {5.5f, 6.6f}, lane),
                      stroke(p, {14.5f, 0.0f}, {14.5f, 6.6f}, lane),
                      dots(p, {5.5f, 6.85f}, {5.5f, 8.45f}),
                      dots(p, {14.5f, 6.85f}, {14.5f, 8.45f})});
    }
    if (e) {
        m = std::max({m, stroke(p, {20.0f, 5.5f}, {13.4f, 5.5f}, lane),
                      stroke(p, {20.0f, 14.5f}, {13.4f, 14.5f}, lane),
                      dots(p, {13.15f, 5.5f}, {11.55f, 5.5f}),
                      dots(p, {13.15f, 14.5f}, {11.55f, 14.5f})});
    }
    if (w) {
        m = std::max({m, stroke(p, {0.0f, 5.5f}, {6.6f, 5.5f}, lane),
                      stroke(p, {0.0f, 14.5f}, {6.6f, 14.5f}, lane),
                      dots(p, {6.85f, 5.5f}, {8.45f, 5.5f}),
                      dots(p, {6.85f, 14.5f}, {8.45f, 14.5f})});
    }
    m = std::max(m, paint(std::fabs(box_distance(p - V2{10.0f, 10.0f}, {1.15f, 1.15f})), 0.09f));
    return m;
}

float bend(V2 p, std::uint32_t arms) {
    // The turn's centre is the plate corner between the two arms; a missing east or north bit
    // selects the west or south side.
    const V2 c{(arms & arm_e) != 0 ? 20.0f : 0.0f, (arms & arm_n) != 0 ? 20.0f : 0.0f};
    const V2 d = p - c;
    const float r = length(d);
    // The innermost line lies at radius 4.18, so this early return drops no paint.
    if (r < 0.5f)
        return 0.0f;
    float m = std::max(paint(std::fabs(r - 15.82f), 0.11f), paint(std::fabs(r - 4.18f), 0.11f));
    // The angle becomes a fraction of the quarter turn, 0 to 1, and the absolute values make it
    // work for all four corners. The limits 0.32 and 0.68 match lane_gate's 6.4 and 13.6 out of
    // 20.
    const float a = std::atan2(std::fabs(d.y), std::fabs(d.x)) / (std::numbers::pi_v<float> / 2);
    bool open = a < 0.32f || a > 0.68f;
    if (!open) {
        const float f = fract(4.0f * (a - 0.32f) / 0.36f);
        open = f > 0.22f && f < 0.58f;
    }
    if (open)
        m = std::max({m, paint(std::fabs(r - 14.55f), 0.07f), paint(std::fabs(r - 5.45f), 0.07f)});
    return m;
}

}  // namespace

float road_mask(float x, float y, std::uint32_t kind, std::uint32_t arms, float length) {
    const V2 p{x, y};
    float m = 0.0f;
    switch (kind) {
        case kind_straight:
            m = straight(p);
            break;
        case kind_ramp:
            m = ramp(p, length);
            break;
        case kind_kicker:
            m = kicker(p, length);
            break;
        case kind_junction:
            m = junction(p, arms);
            break;
        case kind_bend:
            m = bend(p, arms);
            break;
        default:
            m = 0.0f;
            break;
    }
    // A NaN coordinate can survive the max calls when it is the first value, so it is caught once
    // here for all kinds.
    return std::isnan(m) ? 0.0f : m;
}

float packed_mask(float x, float y, float uv1_x, float uv1_y) {
    // Saturating: a negative or NaN description reads as kind 0.
    const float packed = uv1_x + 0.5f;
    // The added 0.5 rounds to the nearest integer. The upper limit is the largest float below
    // 2^32, so the cast never sees a value it cannot represent; a saturated value decodes as kind
    // 255 and paints nothing.
    const std::uint32_t bits =
        packed > 0.0f ? (packed < 4294967040.0f ? static_cast<std::uint32_t>(packed) : UINT32_MAX)
                      : 0u;
    // A value of 772 is 3 × 256 + 4: kind 4, a junction, with arms 3, north and east.
    return road_mask(x, y, bits & 255u, (bits >> 8) & 255u, std::max(uv1_y, 1.0f));
}

float glow_fade(float fw) {
    if (std::isnan(fw))
        return 1.0f;
    // The lower bound keeps log2 away from zero and negative input. A footprint of 1/64 covers 4
    // texels, so mip is 2 and the fade 0.49; 1/256 or less gives no fade.
    const float mip = std::clamp(std::log2(std::max(fw, 1e-6f) * 256.0f), 0.0f, 12.0f);
    return std::pow(0.70f, mip);
}

}  // namespace client::road_paint

namespace client::road_paint {

void install(engine::App& app) {
    // As an embedded file for readers of the asset registry, and as a shader source for the
    // renderer's programs.
    engine::assets::embed(app.world(), client::shaders::embedded_files());
    engine::shader::register_embedded(client::shaders::embedded_files());
}

}  // namespace client::road_paint
