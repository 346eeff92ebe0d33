in vec2 uv;
layout(binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 colour;
void main() { colour = texture(source, uv); }
