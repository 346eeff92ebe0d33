// Deferred lighting: one full-screen pass over the G-buffer into the HDR colour.

#include "engine/render.hpp"
#include "engine/render_state.hpp"

namespace engine::render::detail {

void lighting_pass(Renderer::State& s, const RenderScene& scene) {
    const GLuint program =
        s.programs.get(fullscreen_vertex, "embedded://engine/deferred_lighting.frag");
    bind_target(s, s.targets.colour[0].name());
    s.current_colour = 0;
    glDisable(GL_DEPTH_TEST);
    if (program == 0) {
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);  // a loud colour: the lighting shader is broken
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    glUseProgram(program);
    for (int i = 0; i < 4; ++i) {
        glBindTextureUnit(static_cast<GLuint>(4 + i),
                          s.targets.gbuffer[static_cast<std::size_t>(i)].name());
    }
    glBindTextureUnit(8, s.targets.depth.name());
    glProgramUniform4fv(program, 0, 1, &scene.camera.clear_colour[0]);
    draw_fullscreen(s);
}

}  // namespace engine::render::detail
