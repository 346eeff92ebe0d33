// The standard mesh vertex stage: world position, normal, both texture coordinate sets and the
// clip positions of this frame and the last for motion vectors.
#include "embedded://engine/draw.glsl"

layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv0;
layout(location = 3) in vec2 uv1;

out vec3 v_world_position;
out vec3 v_world_normal;
out vec2 v_uv0;
out vec2 v_uv1;
out vec4 v_clip_now;
out vec4 v_clip_before;

void main() {
    vec4 world = draw.world_from_local * vec4(position, 1.0);
    v_world_position = world.xyz;
    v_world_normal = mat3(draw.normal_from_local) * normal;
    v_uv0 = uv0;
    v_uv1 = uv1;
    v_clip_now = view.unjittered_clip_from_world * world;
    v_clip_before = view.prev_clip_from_world * (draw.prev_world_from_local * vec4(position, 1.0));
    gl_Position = view.clip_from_world * world;
}
