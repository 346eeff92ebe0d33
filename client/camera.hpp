#pragma once
// The chase camera, the sun and the bike light, and the player's render-quality settings on the
// camera (anti-aliasing, reflections with their ray count, the environment light, the
// transparency budget).
//
// What the camera does each frame is worked out by the pure functions in the first half (the
// framing, the deck cover, the shake, the quality features), so tests check them without a
// window; the systems at the bottom read the engine's resources and call them.

#include <array>
#include <cstdint>
#include <optional>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "client/color.hpp"
#include "client/settings.hpp"
#include "engine/assets.hpp"
#include "engine/render.hpp"

namespace sim {
struct Arena;
}

namespace engine {
class World;
}

namespace client::camera {

// On the camera: its smoothed state between frames.
struct ChaseCam {
    glm::vec3 look_target{0.0f, 1.0f, 6.0f};
    float cover = 0.0f;          // 0..1, the smoothed deck cover
    float feel = 0.0f;           // 0..1, the smoothed speed feel
    float last_speed = 0.0f;     // the followed bike's speed (0 in the fixed and free views)
    float shake_phase = 0.0f;    // radians, grows without bound
    glm::vec3 last_shake{0.0f};  // added to the translation last frame, taken off this one
    bool initialised = false;    // false: the next follow frame snaps instead of gliding
    bool under = false;          // the camera counted as under a deck last frame
};

// How much an overhead deck covers the camera, 0..1 (the floor fades its glass by it).
struct TunnelCover {
    float value = 0.0f;
};

// Marks the point light that rides with the watched bike.
struct BikeLight {};

// The sky cube that lights reflections.
struct ReflectionSky {
    engine::Handle<engine::Image> cube;
};

// ---- framing ----

struct Framing {
    float distance = 0.0f;
    float height = 0.0f;
    float ahead = 0.0f;
    float side = 0.0f;  // offset along the bike's side axis
    float lift = 0.0f;  // of the target above the bike
};

// The camera's distance, height and target for a bike of `lean` and `pitch` (radians).
[[nodiscard]] Framing framing(bool wrecked, bool closeup, float lean, float pitch);

struct Placement {
    glm::vec3 eye{0.0f};
    glm::vec3 target{0.0f};
};

// The desired camera and target for a bike at `bike` with `heading`.
[[nodiscard]] Placement follow_placement(glm::vec3 bike, float heading, const Framing& f);

// The lowest deck underside over the point and eight points 1.75 m around it, at height y.
[[nodiscard]] std::optional<float> ring_under(const sim::Arena& arena, float x, float z, float y);

struct CoverResult {
    float eye_y = 0.0f;   // the camera height after the deck and drop rules
    float target = 0.0f;  // the cover to ease toward
    bool under = false;   // for next frame's hysteresis
};

// The deck cover of a living bike at `bike` with the desired eye `eye`. Once under, any ring
// sample keeps the camera under; to count as under at first the point itself must be under a
// deck, so the cover does not flicker at a deck's edge. `spawn_y` is the bike's spawn height.
[[nodiscard]] CoverResult deck_cover(const sim::Arena& arena, glm::vec3 bike, glm::vec3 eye,
                                     float spawn_y, bool was_under);

// value eased toward target at `rate` per second over dt: the factor 1 − exp(−rate·dt).
[[nodiscard]] float ease_factor(float rate, float dt);

// The lean-check shot's side: −11 or +11 metres, from the steer, else from the lean.
[[nodiscard]] float lean_check_side(float steer, float lean);

// ---- shake ----

// The phase after one frame: `hz` the "shake_hz" setting (tenths of a hertz).
[[nodiscard]] float advance_shake_phase(float phase, float dt, std::uint16_t hz, float feel);
// The shake amplitude in metres.
[[nodiscard]] float shake_amplitude(const settings::GameSettings& s, float feel);
// 0.62 sin(p + a) + 0.28 sin(1.67 p + b) + 0.1 sin(2.41 p + c)
[[nodiscard]] float shake_noise(float p, float a, float b, float c);

struct Shake {
    glm::vec3 local{0.0f};  // right, up, forward along the camera's own axes
    float roll = 0.0f;      // radians about the viewing axis
};

// Zero for an amplitude of 0 or below.
[[nodiscard]] Shake shake(float amplitude, float phase);

// ---- lights ----

// The bike light's sRGB colour: the rider's colour times the spawn glow's gain.
[[nodiscard]] glm::vec3 bike_light_srgb(color::Rgb rgb, float gain);

// ---- render quality ----

// The transparency fragment budget per pixel for a w × h picture: the fragment pool within
// 120 MiB, 1 to 12.
[[nodiscard]] std::uint32_t oit_budget(std::uint32_t width, std::uint32_t height);

// The settings that choose the camera's rendering, as last applied.
struct AppliedRenderQuality {
    settings::Reflections reflections = settings::Reflections::off;
    std::uint8_t denoise = 0;
    settings::AntiAlias anti_alias = settings::AntiAlias::off;
    friend bool operator==(const AppliedRenderQuality&, const AppliedRenderQuality&) = default;
};

[[nodiscard]] AppliedRenderQuality quality_of(const settings::GameSettings& s);

// Rays per pixel of the reflection pass by denoise level: 1, 2, 4, 8.
[[nodiscard]] std::uint32_t reflection_rays(std::uint8_t denoise);

// The reflection settings of a level that is on; none for off. The ray count travels in both
// edge values as its negative, which the replacement shader reads back.
[[nodiscard]] std::optional<engine::ScreenSpaceReflections> reflection_settings(
    settings::Reflections level, std::uint8_t denoise);

// Puts the anti-aliasing, sharpening and reflection features of `s` on the camera; everything
// else of the view stays.
void apply_render_quality(engine::CameraView& view, const settings::GameSettings& s);

// The sky cube texel for a direction of normalised vertical component `y`.
[[nodiscard]] glm::vec4 sky_texel(float y);
// The six 64 × 64 faces of the reflection sky (half floats; +x, −x, +y, −y, +z, −z).
[[nodiscard]] engine::Image reflection_sky_image();

// The camera view `spawn_camera` gives the camera (before the quality features).
[[nodiscard]] engine::CameraView base_view(const settings::GameSettings& s);

// ---- systems ----

inline constexpr const char* spawn_camera_name = "camera::spawn_camera";
inline constexpr const char* spawn_reflection_sky_name = "camera::spawn_reflection_sky";
inline constexpr const char* chase_camera_name = "camera::chase_camera";
inline constexpr const char* sync_bike_light_name = "camera::sync_bike_light";
inline constexpr const char* sync_render_quality_name = "camera::sync_render_quality";
inline constexpr const char* fit_oit_budget_name = "camera::fit_oit_budget";

// Start-up: the camera, the sun and the bike light.
void spawn_camera(engine::World& world);
// Start-up: the sky cube and `ReflectionSky`.
void spawn_reflection_sky(engine::World& world);
// Places the camera every frame and writes `TunnelCover`.
void chase_camera(engine::World& world);
// Moves and tints the bike light.
void sync_bike_light(engine::World& world);
// Reapplies the quality features when the settings changed them, and keeps the environment
// light with the reflections.
void sync_render_quality(engine::World& world);
// Sizes the transparency budget to the window.
void fit_oit_budget(engine::World& world);

}  // namespace client::camera
