#pragma once
// The bike model: one binary glTF file made by the build (tools/make_bike_model.cpp), embedded
// in the client and loaded through the engine's scene loader. The bike slots and the credits
// screen spawn its first scene.
//
// The model is in metres, +Y up, +Z forward, with its origin on the ground under the bike; its
// parts are named "body", "hub", "glow" and "glass" (a name the engine extends with a dot and
// a number still names the same part).

#include <string_view>

#include "engine/assets.hpp"

namespace engine {
class App;
class World;
}  // namespace engine

namespace client::model {

inline constexpr std::string_view asset_path = "embedded://zarvo/embedded/light_cycle.glb";

// Registers the embedded model under `asset_path`. Needs the engine's asset registry (installed
// by the engine's default set); without it the app fails with a message saying so.
void install(engine::App& app);

// Scene 0 of the model, loaded by path on first use; later calls give the same handle. A model
// that fails to load leaves the handle empty (the store keeps the reason).
[[nodiscard]] engine::Handle<engine::Scene> bike_scene(engine::World& world);

// A part's name up to its first '.', the whole name when it has none.
[[nodiscard]] std::string_view part_name(std::string_view name);

}  // namespace client::model
