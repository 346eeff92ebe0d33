#pragma once
// The radial speed blur: a full-screen pass over the HDR colour whose strength follows the
// chase camera's speed feel and the player's motion-blur settings.
//
// Its place in the frame is fixed: the first of the camera's post passes, which the renderer
// runs after temporal anti-aliasing and before bloom and tone mapping. So the blur smears the
// lit HDR scene (bright trails keep their energy and bloom then glows along them), and the
// anti-aliasing history never holds a blurred picture.

#include <optional>
#include <string_view>

#include "client/settings.hpp"
#include "engine/render.hpp"

namespace engine {
class App;
class World;
}  // namespace engine

namespace client::speed_blur {

// On the camera, and the pass's 16-byte uniform.
struct SpeedBlur {
    float strength = 0.0f;  // 0..1; no pass at or below 1e-4
    float inner = 0.10f;    // the shader's own constants, uploaded for the record
    float outer = 0.38f;
    float pad = 0.0f;
};
static_assert(sizeof(SpeedBlur) == 16);

inline constexpr std::string_view shader_path = "embedded://zarvo/shaders/speed_blur.frag";
inline constexpr std::string_view pass_name = "speed_blur";
inline constexpr float min_strength = 1e-4f;

// The blur's strength for the camera's feel: "blur" hundredths times the motion-blur level.
[[nodiscard]] float strength(const settings::GameSettings& s, float feel);

// The pass for `blur`; none while it is too weak to see.
[[nodiscard]] std::optional<engine::PostPass> pass(const SpeedBlur& blur);

// Puts the pass first among the view's post passes, or takes it out; other passes stay.
void put_pass(engine::CameraView& view, const SpeedBlur& blur);

// Registers the embedded shaders so that the renderer finds the pass's fragment stage.
void install(engine::App& app);

inline constexpr const char* sync_speed_blur_name = "camera::sync_speed_blur";

// The strength of every camera with `ChaseCam` from its feel, and the pass on its view.
void sync_speed_blur(engine::World& world);

}  // namespace client::speed_blur
