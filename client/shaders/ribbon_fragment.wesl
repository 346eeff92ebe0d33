// The glass layers of a ribbon wall (the wall and its top edge): unlit, tinted by the
// gradient's stripes and upward fade, fogged, blended.
#include "embedded://engine/view.glsl"
#include "embedded://zarvo/ribbon_common.glsl"
#ifdef PASS_OIT
#include "embedded://engine/oit.glsl"
layout(early_fragment_tests) in;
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
#else
layout(location = 0) out vec4 gbuffer0;
layout(location = 1) out vec4 gbuffer1;
layout(location = 2) out vec4 gbuffer2;
layout(location = 3) out vec4 gbuffer3;
#endif

void main() {
    vec4 colour = v_colour;
    if ((params.flags & RIBBON_TEXTURED) != 0u) {
        vec4 t = texture(ribbon_gradient, v_uv0);
        colour = vec4(colour.rgb * t.rgb, colour.a * t.a);
    }
    colour.rgb = apply_fog(colour.rgb, v_world_position);
#if defined(PASS_OIT)
    oit_write(vec4(colour.rgb * colour.a, colour.a), gl_FragCoord);
    discard;
#elif defined(PASS_DEFERRED)
    // Glass is never drawn opaque; a G-buffer pass of it leaves nothing behind.
    discard;
#else
    fragment_colour = vec4(colour.rgb * colour.a, colour.a);
#endif
}
