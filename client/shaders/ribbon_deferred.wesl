// The opaque foot of a ribbon wall: unlit rider colour written into the G-buffer, so the
// floor's reflections see it.
#include "embedded://engine/gbuffer.glsl"
#include "embedded://zarvo/ribbon_common.glsl"
#ifdef PASS_OIT
#include "embedded://engine/oit.glsl"
#endif

in vec3 v_world_position;
in vec3 v_world_normal;
in vec2 v_uv0;
in vec2 v_uv1;
in vec4 v_colour;
in vec4 v_clip_now;
in vec4 v_clip_before;

#ifndef PASS_DEFERRED
layout(location = 0) out vec4 fragment_colour;
#endif

void main() {
    vec3 n = v_world_normal;
    n = dot(n, n) < 1e-8 ? vec3(0.0, 1.0, 0.0) : normalize(n);
    Surface s = default_surface();
    s.base_colour = v_colour.rgb;
    s.alpha = 1.0;
    s.normal = n;
    s.world_position = v_world_position;
    s.unlit = true;
    s.fog = true;
#if defined(PASS_DEFERRED)
    write_gbuffer(s, motion_from_clip(v_clip_now, v_clip_before));
#elif defined(PASS_OIT)
    oit_write(vec4(s.base_colour, 1.0), gl_FragCoord);
    discard;
#else
    fragment_colour = vec4(apply_fog(s.base_colour, s.world_position), 1.0);
#endif
}
