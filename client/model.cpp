/*
 * Puts the bike model's embedded files into the engine's asset registry and loads the model's
 * scene by its asset path. install comes first, since that path refers to what it registers.
 */
#include "client/model.hpp"

#include <string>

#include "embedded/client_model_files.hpp"
#include "engine/app.hpp"

namespace client::model {

void install(engine::App& app) {
    engine::World& world = app.world();
    if (!world.has_resource<engine::EmbeddedAssets>()) {
        app.fail(
            "model: the engine's embedded asset registry is missing (install the engine's "
            "assets first)");
        return;
    }
    engine::assets::embed(world.resource_mut<engine::EmbeddedAssets>(),
                          client::model_files::embedded_files());
}

engine::Handle<engine::Scene> bike_scene(engine::World& world) {
    return engine::assets::load_scene(world, std::string(asset_path) + "#Scene0");
}

// With no dot, find returns npos and substr keeps everything.
std::string_view part_name(std::string_view name) {
    return name.substr(0, name.find('.'));
}

}  // namespace client::model
