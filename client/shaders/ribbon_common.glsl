// The ribbon material's bindings, shared by its vertex and fragment stages: the layer's
// parameters (uniform block 2), the bike's samples (storage buffer 1) and the gradient
// (texture 2).
layout(std140, binding = 2) uniform RibbonParams {
    uint base;          // the chunk's first sample in the buffer
    uint count;         // samples in the chunk
    uint flags;         // RIBBON_TEXTURED, RIBBON_OPAQUE
    uint pad;
    float low;          // fractions of the wall height the layer spans
    float high;
    float thickness;    // metres across the wall
    float gain;         // multiplier of the rider colour
    float tip_arc;      // arc of the ribbon's head, metres
    float height_scale; // 0..1, the collapse of the whole wall
    float uv_origin;    // arc the stripes are measured from
    float fade;
    vec4 color;         // (1, 1, 1, layer alpha)
} params;

struct RibbonSample {
    vec4 position_arc;  // world position, arc from the first sample
    vec4 up_bank;       // up axis, lean
    vec4 tangent_pad;   // forward axis
    vec4 color;         // rider colour, 1
};

layout(std430, binding = 1) readonly buffer RibbonSamples { RibbonSample samples[]; };

layout(binding = 2) uniform sampler2D ribbon_gradient;

const uint RIBBON_TEXTURED = 2u;
const uint RIBBON_OPAQUE = 8u;
