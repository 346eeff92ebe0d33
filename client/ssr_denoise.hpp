#pragma once
// The reflection pass traced with several rays per pixel: the client's own fragment stage for
// the renderer's screen-space reflections, registered at the renderer's path so its pipeline
// uses it. The ray count comes from the reflection denoise setting (see camera.hpp).

#include <string_view>

namespace engine {
class App;
class World;
}  // namespace engine

namespace client::ssr_denoise {

// Where the renderer looks for its reflection shader.
inline constexpr std::string_view engine_path = "embedded://engine/ssr.frag";

// The replacement's text, as embedded in the client.
[[nodiscard]] std::string_view replacement();

// Registers the replacement and the start-up reload.
void install(engine::App& app);

inline constexpr const char* reload_ssr_shader_name = "ssr_denoise::reload_ssr_shader";

// Drops programs the renderer built from the reflection shader before the replacement was
// registered.
void reload_ssr_shader(engine::World& world);

}  // namespace client::ssr_denoise
