#include "engine/render_app.hpp"

#include "engine/app.hpp"
#include "engine/diagnostics.hpp"
#include "engine/ui_app.hpp"
#include "engine/window.hpp"

namespace render_app {

void install(App& app) {
    World& world = app.world();
    if (world.has_resource<RendererResource>()) {
        return;
    }
    auto created = Renderer::create();
    if (auto* error = std::get_if<std::string>(&created)) {
        app.fail("renderer: " + *error);
        return;
    }
    world.insert_resource(RendererResource{std::move(std::get<Renderer>(created))});
    world.insert_resource_if_absent(RenderFrame{});
    auto ordering = app.add_system(Stage::render, draw_frame_name, draw_frame);
    if (app.has_system(Stage::render, ui_app::draw_ui_name)) {
        ordering.before(ui_app::draw_ui_name);
    }
}

void draw_frame(World& world) {
    auto* holder = world.try_resource_mut<RendererResource>();
    const auto* frame = world.try_resource<RenderFrame>();
    const auto* window = world.try_resource<Window>();
    if (holder == nullptr || !holder->renderer || frame == nullptr || !frame->enabled ||
        window == nullptr) {
        return;
    }
    const std::uint32_t width =
        window->drawable_width != 0 ? window->drawable_width : window->width;
    const std::uint32_t height =
        window->drawable_height != 0 ? window->drawable_height : window->height;
    holder->renderer->render(frame->scene, width, height, false,
                             world.try_resource_mut<PassTimer>());
    holder->renderer->blit_to(0, width, height);
}

}  // namespace render_app
