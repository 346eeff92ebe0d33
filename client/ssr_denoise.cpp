/*
 * Swaps the renderer's reflection shader for the client's embedded one: install registers the text
 * under the engine's path, and a start-up system then makes the renderer reload its shaders.
 */
#include "client/ssr_denoise.hpp"

#include <string>

#include "embedded/client_shaders.hpp"
#include "engine/app.hpp"
#include "engine/render_app.hpp"
#include "engine/shader.hpp"
#include "engine/world.hpp"

namespace client::ssr_denoise {

std::string_view replacement() {
    for (const engine::EmbeddedFile& file : client::shaders::embedded_files()) {
        if (file.path == "shaders/ssr.frag") {
            // The view points into the embedded bytes without copying, and carries its length, so
            // no terminator is needed.
            return {reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()};
        }
    }
    return {};
}

void install(engine::App& app) {
    engine::shader::register_source(std::string(engine_path), std::string(replacement()));
    app.add_system(engine::Stage::startup, reload_ssr_shader_name, reload_ssr_shader);
}

void reload_ssr_shader(engine::World& world) {
    if (auto* r = world.try_resource_mut<engine::RendererResource>(); r && r->renderer) {
        r->renderer->reload_shaders();
    }
}

}  // namespace client::ssr_denoise
