// The ribbon wall's vertex stage: no vertex data is read. Each of the shared mesh's 2,040
// vertices names a segment, an end and a corner; the corner is built from the bike's samples,
// and the segments past the chunk's count collapse outside the depth range.
#include "embedded://engine/view.glsl"
#include "embedded://zarvo/ribbon_common.glsl"

const float RIBBON_MIN_HEIGHT = 0.22;
const float RIBBON_HEIGHT = 1.2;
const float RIBBON_GROW_DISTANCE = 2.05;
const float FOOT_LIFT = 0.03;
const float STRIPE_SPACING = 3.0;

out vec3 v_world_position;
out vec3 v_world_normal;
out vec2 v_uv0;
out vec2 v_uv1;
out vec4 v_colour;
out vec4 v_clip_now;
out vec4 v_clip_before;

// Wall height behind the head: 0.22 m at the head, easing out to 1.2 m at 2.05 m.
float wall_height(float distance) {
    float t = 1.0 - clamp(distance / RIBBON_GROW_DISTANCE, 0.0, 1.0);
    return RIBBON_MIN_HEIGHT + (RIBBON_HEIGHT - RIBBON_MIN_HEIGHT) * (1.0 - t * t * t);
}

void clipped() {
    v_world_position = vec3(0.0);
    v_world_normal = vec3(0.0, 1.0, 0.0);
    v_uv0 = vec2(0.0);
    v_uv1 = vec2(0.0);
    v_colour = vec4(0.0);
    v_clip_now = vec4(0.0, 0.0, 2.0, 1.0);
    v_clip_before = v_clip_now;
    gl_Position = v_clip_now;
}

void main() {
    uint vertex = uint(gl_VertexID);
    uint segment = vertex / 8u;
    uint end = (vertex / 4u) % 2u;
    uint corner = vertex % 4u;
    uint index = segment + end;
    if (params.count < 2u || segment + 1u >= params.count) {
        clipped();
        return;
    }
    RibbonSample s = samples[params.base + index];
    RibbonSample next = samples[params.base + min(index + 1u, params.count - 1u)];
    vec3 position = s.position_arc.xyz;

    vec3 up = s.up_bank.xyz;
    float up_length = length(up);
    up = up_length > 1e-6 ? up / up_length : vec3(0.0, 1.0, 0.0);

    vec3 tangent = next.position_arc.xyz - position;
    tangent -= up * dot(tangent, up);
    if (dot(tangent, tangent) < 1e-8) {
        // The chunk's last sample, or two samples on one spot: the stored forward axis.
        tangent = s.tangent_pad.xyz;
    }
    float tangent_length = length(tangent);
    tangent = tangent_length > 1e-6 ? tangent / tangent_length : vec3(0.0, 0.0, 1.0);

    vec3 side_raw = cross(up, tangent);
    float side_length = length(side_raw);
    vec3 side = side_length > 1e-6 ? side_raw / side_length : side_raw;

    float distance = max(params.tip_arc - s.position_arc.w, 0.0);
    float height = wall_height(distance) * params.height_scale;
    float along = corner >= 2u ? params.high : params.low;
    float sign_side = (corner == 1u || corner == 3u) ? 1.0 : -1.0;
    vec3 point = position + up * (FOOT_LIFT + height * along) +
                 side * (params.thickness * 0.5 * sign_side);

    v_world_position = point;
    v_world_normal = side_length > 1e-6 ? side : vec3(1.0, 0.0, 0.0);
    v_uv0 = vec2(max(s.position_arc.w - params.uv_origin, 0.0) / STRIPE_SPACING,
                 corner >= 2u ? 1.0 : 0.0);
    v_uv1 = vec2(0.0);
    v_colour = vec4(s.color.rgb * params.gain, params.color.a);
    vec4 clip = view.clip_from_world * vec4(point, 1.0);
    // The walls do not move once laid: the previous position is the current one.
    v_clip_now = view.unjittered_clip_from_world * vec4(point, 1.0);
    v_clip_before = view.prev_clip_from_world * vec4(point, 1.0);
    gl_Position = clip;
}
