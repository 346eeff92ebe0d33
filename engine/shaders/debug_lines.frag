// Debug lines go into the G-buffer unlit and unfogged, so they read at their own colour.
#include "embedded://engine/gbuffer.glsl"

in vec3 v_world_position;
in vec4 v_colour;

void main() {
    Surface s = default_surface();
    s.base_colour = v_colour.rgb;
    s.alpha = 1.0;
    s.emissive = vec3(0.0);
    s.perceptual_roughness = 1.0;
    s.metallic = 0.0;
    s.reflectance = 0.0;
    s.normal = vec3(0.0, 1.0, 0.0);
    s.world_position = v_world_position;
    s.unlit = true;
    s.fog = false;
    write_gbuffer(s, vec2(0.0));
}
