// Debug lines: instance i draws line i of the storage buffer, vertex 0 at its start and 1 at
// its end.
#include "embedded://engine/view.glsl"

struct DebugLine {
    vec4 from;
    vec4 to;
    vec4 colour;  // linear
};
layout(std430, binding = 1) readonly buffer Lines { DebugLine lines[]; };

out vec3 v_world_position;
out vec4 v_colour;

void main() {
    DebugLine line = lines[gl_InstanceID];
    vec3 world = gl_VertexID == 0 ? line.from.xyz : line.to.xyz;
    v_world_position = world;
    v_colour = line.colour;
    gl_Position = view.clip_from_world * vec4(world, 1.0);
}
