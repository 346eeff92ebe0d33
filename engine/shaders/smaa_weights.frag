// Morphological anti-aliasing, step 2: for each pixel, how much of each neighbour's colour it
// takes (x right, y up, z left, w down). Every edge on the pixel's border is followed both
// ways to its ends, the crossing edges there give the run's shape, and the area lookup gives
// the share of this pixel that lies on the far side of the rebuilt silhouette.
in vec2 uv;
layout(binding = 0) uniform sampler2D edge_map;
layout(binding = 1) uniform sampler2D area_map;
layout(location = 0) uniform int max_steps;
layout(location = 0) out vec4 weights;

const int DISTANCES = 33;

vec2 edge_at(ivec2 p) {
    ivec2 size = textureSize(edge_map, 0);
    if (any(lessThan(p, ivec2(0))) || any(greaterThanEqual(p, size))) {
        return vec2(0.0);
    }
    return texelFetch(edge_map, p, 0).rg;
}

// channel: 0 for an edge to the right (run along y), 1 for an edge above (run along x).
// The flag sits on pixel p, the negative side; p + n is the positive side.
vec2 run_area(ivec2 p, int channel) {
    ivec2 t = channel == 0 ? ivec2(0, 1) : ivec2(1, 0);
    ivec2 n = channel == 0 ? ivec2(1, 0) : ivec2(0, 1);
    int cross = 1 - channel;
    int d1 = 0;
    while (d1 < max_steps && edge_at(p - (d1 + 1) * t)[channel] > 0.5) {
        ++d1;
    }
    int d2 = 0;
    while (d2 < max_steps && edge_at(p + (d2 + 1) * t)[channel] > 0.5) {
        ++d2;
    }
    ivec2 start = p - d1 * t;
    ivec2 end = p + d2 * t;
    bool start_negative = edge_at(start - t)[cross] > 0.5;
    bool start_positive = edge_at(start - t + n)[cross] > 0.5;
    bool end_negative = edge_at(end)[cross] > 0.5;
    bool end_positive = edge_at(end + n)[cross] > 0.5;
    int e1 = (start_positive ? 1 : 0) + (start_negative ? 2 : 0);
    int e2 = (end_positive ? 1 : 0) + (end_negative ? 2 : 0);
    return texelFetch(area_map, ivec2(e1 * DISTANCES + d1, e2 * DISTANCES + d2), 0).rg;
}

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec2 own = edge_at(p);
    weights = vec4(0.0);
    if (own.x > 0.5) {
        weights.x = run_area(p, 0).x;
    }
    if (own.y > 0.5) {
        weights.y = run_area(p, 1).x;
    }
    if (edge_at(p - ivec2(1, 0)).x > 0.5) {
        weights.z = run_area(p - ivec2(1, 0), 0).y;
    }
    if (edge_at(p - ivec2(0, 1)).y > 0.5) {
        weights.w = run_area(p - ivec2(0, 1), 1).y;
    }
}
