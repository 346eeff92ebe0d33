/*
 * Keeps the blur pass on each chase camera's view in step with the camera's feel and the player's
 * settings. sync_speed_blur stores the new strength in SpeedBlur, then put_pass rebuilds the pass
 * from that struct. A feel changed after this system runs shows only on its next run.
 */
#include "client/speed_blur.hpp"

#include <algorithm>

#include "client/camera.hpp"
#include "client/speed_feel.hpp"
#include "embedded/client_shaders.hpp"
#include "engine/app.hpp"
#include "engine/render_app.hpp"
#include "engine/shader.hpp"
#include "engine/world.hpp"

namespace client::speed_blur {

float strength(const settings::GameSettings& s, float feel) {
    const float level = settings::feel_multipliers[static_cast<std::size_t>(s.motion_blur) % 4];
    return speed_feel::blur_strength(static_cast<float>(s.blur) * 0.01f * level, feel);
}

std::optional<engine::PostPass> pass(const SpeedBlur& blur) {
    // The negated test makes a NaN strength give no pass as well.
    if (!(blur.strength > min_strength)) {
        return std::nullopt;
    }
    return engine::PostPass{std::string(shader_path), engine::material::bytes_of(blur),
                            std::string(pass_name)};
}

void put_pass(engine::CameraView& view, const SpeedBlur& blur) {
    // Removing the old pass first prevents duplicates, and is all that happens when the blur is
    // too weak.
    std::erase_if(view.post_passes, [](const engine::PostPass& p) { return p.name == pass_name; });
    if (std::optional<engine::PostPass> p = pass(blur)) {
        view.post_passes.insert(view.post_passes.begin(), std::move(*p));
    }
}

void install(engine::App&) {
    engine::shader::register_embedded(client::shaders::embedded_files());
}

void sync_speed_blur(engine::World& world) {
    const auto& s = world.resource<settings::GameSettings>();
    for (auto [e, chase, blur, cam] :
         world.query<const camera::ChaseCam, SpeedBlur, engine::Camera3d>()) {
        blur.strength = strength(s, chase.feel);
        put_pass(cam.view, blur);
    }
}

}  // namespace client::speed_blur
