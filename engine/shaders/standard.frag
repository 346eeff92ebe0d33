#include "embedded://engine/standard_material.glsl"

void main() {
    Surface s = standard_surface();
    alpha_discard(s);
    write_surface(s);
}
