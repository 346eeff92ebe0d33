/*
 * Moves the camera after the followed bike each frame and keeps the lighting and render settings
 * that go with it. A followed pose becomes a wanted eye and look target, the eye is lowered
 * beneath decks, both are eased, and then field of view and shake are set from speed. The shake
 * offset is stored in `ChaseCam` and taken off again at the start of the next frame, so easing
 * works on the unshaken position. The spawn functions set up the view, lights and reflection sky
 * that the later systems adjust when the settings or the window change.
 */
#include "client/camera.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <glm/gtc/packing.hpp>

#include "client/debug_view.hpp"
#include "client/launch.hpp"
#include "client/net.hpp"
#include "client/round.hpp"
#include "client/sim_driver.hpp"
#include "client/spawn_fx.hpp"
#include "client/speed_blur.hpp"
#include "client/speed_feel.hpp"
#include "engine/audio_app.hpp"
#include "engine/camera.hpp"
#include "engine/hierarchy.hpp"
#include "engine/render_app.hpp"
#include "engine/time.hpp"
#include "engine/window.hpp"
#include "engine/world.hpp"
#include "sim/world.hpp"

namespace client::camera {

namespace {

constexpr float quarter_pi = std::numbers::pi_v<float> / 4.0f;
// In radians, about 60 degrees, against the 45 degrees of `quarter_pi` that the other fixed views
// use.
constexpr float overview_fov = 1.05f;
constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;
constexpr float ring_radius = 1.75f;
constexpr float ring_diagonal = 1.2374369f;  // 1.75 / √2
// How far below a deck's underside `deck_cover` keeps the eye, in metres.
constexpr float deck_clearance = 0.45f;
constexpr float light_lumens = 18000.0f;

glm::vec3 srgb3(float r, float g, float b) {
    return glm::vec3(engine::material::srgb(r, g, b, 1.0f));
}

// The remainder keeps the index inside the four multipliers even for a level value outside the
// enum.
float feel_multiplier(settings::FeelLevel level) {
    return settings::feel_multipliers[static_cast<std::size_t>(level) % 4];
}

// A missing value means no deck there, not height zero, so it must not win the comparison: 1.8 and
// none give 1.8, and two missing values give none.
std::optional<float> lower(std::optional<float> a, std::optional<float> b) {
    if (a && b) {
        return std::min(*a, *b);
    }
    return a ? a : b;
}

// Yields just the rotation, with +Y as up; callers set the eye position on the transform
// themselves.
glm::quat looking(glm::vec3 eye, glm::vec3 target) {
    return glm::quat_cast(glm::mat3(engine::camera::look_at(eye, target, {0.0f, 1.0f, 0.0f})));
}

// Multiplying on the right turns about the camera's own viewing axis, so the point it looks at
// stays centred whatever its heading.
glm::quat roll(glm::quat rotation, float angle) {
    return rotation * glm::angleAxis(angle, glm::vec3(0.0f, 0.0f, 1.0f));
}

// The feel's easing toward `target` (nothing moves at dt ≤ 0).
float ease_feel(float feel, float target, float dt) {
    if (dt <= 0.0f) {
        return feel;
    }
    // At 60 frames per second the factor is 1 - e^-0.1, so about 9.5 % of the remaining gap closes
    // per frame.
    return feel + (target - feel) * ease_factor(6.0f, dt);
}

glm::vec3 to_glm(sim::Vec3 v) {
    return {v.x, v.y, v.z};
}

// The one camera the chase camera drives: with a transform, `ChaseCam` and a 3-D camera.
std::optional<engine::Entity> single_camera(engine::World& world) {
    std::optional<engine::Entity> found;
    int count = 0;
    for (auto [e, tf, chase, cam] :
         world.query<const engine::Transform, const ChaseCam, const engine::Camera3d>()) {
        found = e;
        ++count;
    }
    // With several matches none is returned, so `chase_camera` leaves them all alone instead of
    // driving an arbitrary one.
    return count == 1 ? found : std::nullopt;
}

// In the other modes the feel target is zero, which fades out the shake and the speed-dependent
// field of view.
bool shows_speed(std::uint8_t kind) {
    namespace mode = sim_driver::mode;
    return kind == mode::play || kind == mode::demo || kind == mode::crash_demo ||
           kind == mode::scenario;
}

}  // namespace

// A wrecked bike gets a framing without lean or pitch terms, so its attitude cannot move the
// camera. Otherwise the look target rises with the nose: at a pitch of 0.2 the lift is 1.05 + 5 ·
// 0.199, about 2.04, which lets the view see up a climb.
Framing framing(bool wrecked, bool closeup, float lean, float pitch) {
    const float lift = 1.05f + 5.0f * std::sin(pitch);
    if (closeup) {
        return wrecked ? Framing{4.5f, 1.4f, 0.0f, 0.0f, 1.15f}
                       : Framing{4.5f, 1.4f, 0.0f, 1.35f * lean, lift};
    }
    return wrecked ? Framing{22.0f, 12.5f, 0.0f, 0.0f, 1.15f}
                   : Framing{9.2f, 4.05f, 8.0f, 1.35f * lean, lift};
}

// Heading h faces (sin h, 0, cos h), so the eye goes back along it and the target ahead along it.
// For a bike at the origin with heading 0, distance 9.2, height 4.05, ahead 8 and no side offset,
// the eye is (0, 4.05, -9.2) and the target (0, lift, 8). A positive side moves the eye toward -X
// there.
Placement follow_placement(glm::vec3 p, float h, const Framing& f) {
    const float s = std::sin(h);
    const float c = std::cos(h);
    return {
        {p.x - f.distance * s - f.side * c, p.y + f.height, p.z - f.distance * c + f.side * s},
        {p.x + f.ahead * s, p.y + f.lift, p.z + f.ahead * c},
    };
}

// Samples the centre and eight points 1.75 m around it and keeps the lowest underside, so a deck
// edge close beside the point counts as well. The diagonal offsets are shortened to lie on the
// same circle. The result is empty if no sample has a deck overhead.
std::optional<float> ring_under(const sim::Arena& arena, float x, float z, float y) {
    constexpr std::array<glm::vec2, 9> offsets{{{0.0f, 0.0f},
                                                {ring_radius, 0.0f},
                                                {-ring_radius, 0.0f},
                                                {0.0f, ring_radius},
                                                {0.0f, -ring_radius},
                                                {ring_diagonal, ring_diagonal},
                                                {ring_diagonal, -ring_diagonal},
                                                {-ring_diagonal, ring_diagonal},
                                                {-ring_diagonal, -ring_diagonal}}};
    std::optional<float> lowest;
    for (const glm::vec2 o : offsets) {
        lowest = lower(lowest, arena.overhead_underside(x + o.x, z + o.y, y));
    }
    return lowest;
}

// Decides whether bike or camera is under a deck and how low the eye must be. The test differs by
// state: going under needs a deck over one of the two centres, while staying under needs just one
// ring sample, so a bike running along a deck edge does not switch back and forth.
CoverResult deck_cover(const sim::Arena& arena, glm::vec3 bike, glm::vec3 eye, float spawn_y,
                       bool was_under) {
    const std::optional<float> r_bike = ring_under(arena, bike.x, bike.z, bike.y);
    // Tested from the bike's height, not the eye's, so that a deck between the bike and a higher
    // eye is still found.
    const std::optional<float> r_cam = ring_under(arena, eye.x, eye.z, bike.y);
    CoverResult out;
    out.under = was_under ? (r_bike || r_cam)
                          : (arena.overhead_underside(bike.x, bike.z, bike.y).has_value() ||
                             arena.overhead_underside(eye.x, eye.z, bike.y).has_value());
    const std::optional<float> roof = out.under ? lower(r_bike, r_cam) : std::nullopt;
    // A bike 0.8 m below its spawn height gives 0, 1.6 m gives 0.5, and 2.4 m or more gives 1, so
    // the eye starts sinking gradually as the bike goes down a ramp.
    const float dropped = std::clamp((spawn_y - bike.y - 0.8f) / 1.6f, 0.0f, 1.0f);
    out.eye_y = eye.y;
    if (dropped > 0.0f) {
        // Moves the eye part of the way toward 0.85 m below spawn height; the minimum keeps it
        // from being raised. With spawn height 10, bike at 8 and eye at 12.05, `dropped` is 0.75
        // and the eye goes to 12.05 - 0.75 · 2.9, about 9.88.
        out.eye_y += (std::min(out.eye_y, spawn_y - 0.4f - deck_clearance) - out.eye_y) * dropped;
    }
    if (roof) {
        // The roof limit applies in full, unlike the gradual lowering above: an underside at 6 m
        // holds the wanted eye to 5.55 m at most.
        out.eye_y = std::min(out.eye_y, *roof - deck_clearance);
    }
    out.target = std::max(dropped, out.under ? 1.0f : 0.0f);
    return out;
}

// The share of a gap to close in `dt` seconds. What remains is e^(-rate · dt), so two half steps
// leave as much as one full step and the motion does not depend on frame rate. A `dt` of 0 gives
// 0.
float ease_factor(float rate, float dt) {
    return 1.0f - std::exp(-rate * dt);
}

// Steering decides first; the lean is consulted just for zero steer, and an upright bike gets -11.
float lean_check_side(float steer, float lean) {
    if (steer < 0.0f) {
        return -11.0f;
    }
    if (steer > 0.0f) {
        return 11.0f;
    }
    return lean >= 0.0f ? -11.0f : 11.0f;
}

// The setting is in tenths of a hertz, so 85 means 8.5 Hz. The phase is accumulated step by step
// instead of computed from the time, so a change of frequency with the feel does not make the
// shake jump.
float advance_shake_phase(float phase, float dt, std::uint16_t hz, float feel) {
    const float f = std::max(static_cast<float>(hz) * 0.1f, 0.0f);
    return phase + dt * speed_feel::shake_hz(f, feel) * two_pi;
}

// The setting is in thousandths: 40 at full feel and a multiplier of 1 gives 0.04. With no feel
// there is no shake.
float shake_amplitude(const settings::GameSettings& s, float feel) {
    return static_cast<float>(s.shake) * 0.001f * feel_multiplier(s.screen_shake) * feel;
}

// The weights add up to 1, so the result stays within -1 to 1 and the amplitude is a true bound.
// The uneven frequency ratios keep the motion from repeating with each cycle of `p`.
float shake_noise(float p, float a, float b, float c) {
    return 0.62f * std::sin(p + a) + 0.28f * std::sin(1.67f * p + b) +
           0.1f * std::sin(2.41f * p + c);
}

// Each axis gets its own phase offsets so they do not move in step. An amplitude of 0.05 bounds x
// at 0.05, y at 0.0325, z at 0.01 and the roll at 0.006 radians.
Shake shake(float amplitude, float p) {
    // Written as a negation so that a NaN amplitude also ends in no shake.
    if (!(amplitude > 0.0f)) {
        return {};
    }
    return {{amplitude * shake_noise(p, 0.3f, 0.51f, 0.12f),
             0.65f * amplitude * shake_noise(p, 1.7f, 2.89f, 0.68f),
             0.2f * amplitude * shake_noise(p, 2.9f, 4.93f, 1.16f)},
            0.12f * amplitude * shake_noise(p, 4.1f, 6.97f, 1.64f)};
}

glm::vec3 bike_light_srgb(color::Rgb rgb, float gain) {
    // Each channel times the glow's gain (the gain is not the green channel).
    return glm::vec3(rgb[0], rgb[1], rgb[2]) * gain;
}

// Counts how many 12-byte fragments per pixel fit the pool, between 1 and 12. At 1920 x 1080 one
// layer takes 24,883,200 bytes, so 5 fit; at 1280 x 720 it is 11. A zero width or height, as from
// a minimized window, counts as 1 and avoids a division by zero.
std::uint32_t oit_budget(std::uint32_t width, std::uint32_t height) {
    constexpr std::uint64_t pool_bytes = 125'829'120;  // 120 MiB
    const std::uint64_t per_fragment =
        static_cast<std::uint64_t>(std::max(width, 1u)) * std::max(height, 1u) * 12;
    if (per_fragment > pool_bytes) {
        return 1;
    }
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(pool_bytes / per_fragment, 1, 12));
}

// Picks out the settings that `sync_render_quality` compares; a setting that needs the views
// rebuilt must be part of this value.
AppliedRenderQuality quality_of(const settings::GameSettings& s) {
    return {s.reflections, s.reflection_denoise, s.anti_alias};
}

// Values above 3 are held at the last entry, 8 rays.
std::uint32_t reflection_rays(std::uint8_t denoise) {
    constexpr std::array<std::uint32_t, 4> rays{1, 2, 4, 8};
    return rays[std::min<std::size_t>(denoise, 3)];
}

std::optional<engine::ScreenSpaceReflections> reflection_settings(settings::Reflections level,
                                                                  std::uint8_t denoise) {
    if (level == settings::Reflections::off) {
        return std::nullopt;
    }
    engine::ScreenSpaceReflections r;
    r.min_perceptual_roughness = 0.0f;
    r.min_perceptual_roughness_fully_active = 0.03f;
    r.thickness = 0.4f;
    r.linear_march_exponent = 1.0f;
    r.bisection_steps = 5;
    r.use_secant = true;
    const bool low = level == settings::Reflections::low;
    // Low marches 10 steps and stops reflecting at a smaller roughness than the other levels;
    // medium and high differ in step count alone.
    r.linear_steps = low ? 10 : (level == settings::Reflections::medium ? 20 : 32);
    r.max_perceptual_roughness_starts_to_fade = low ? 0.08f : 0.15f;
    r.max_perceptual_roughness = low ? 0.14f : 0.35f;
    // A negative edge threshold never fades, so carrying the count there costs the edge fade.
    const float rays = -static_cast<float>(reflection_rays(denoise));
    // Both fields carry the same negated count: a denoise value of 2 means 4 rays and stores -4.
    r.edge_fadeout_fully_active = rays;
    r.edge_fadeout_no_longer_active = rays;
    return r;
}

// Rewrites each field that depends on the anti-aliasing choice, including those the new choice
// does not use, so switching modes on a live view leaves nothing behind from the previous one.
void apply_render_quality(engine::CameraView& view, const settings::GameSettings& s) {
    view.reflections = reflection_settings(s.reflections, s.reflection_denoise);
    // Cleared before the switch because just one mode sets it again.
    view.sharpening.reset();
    switch (s.anti_alias) {
        case settings::AntiAlias::off:
        case settings::AntiAlias::fxaa:
        case settings::AntiAlias::smaa:
            view.mip_bias.reset();
            view.motion_vector_prepass = false;
            view.anti_alias = s.anti_alias == settings::AntiAlias::fxaa   ? engine::AntiAlias::fxaa
                              : s.anti_alias == settings::AntiAlias::smaa ? engine::AntiAlias::smaa
                                                                          : engine::AntiAlias::off;
            view.fxaa = engine::render::fxaa_sensitivity(engine::FxaaSensitivity::high);
            view.smaa = engine::render::smaa_preset(engine::SmaaPreset::high);
            return;
        case settings::AntiAlias::taa:
        case settings::AntiAlias::taa_sharp:
            break;
    }
    view.anti_alias = engine::AntiAlias::taa;
    // Frames accumulated under the previous settings would otherwise blend into the new image.
    view.reset_history = true;
    view.mip_bias = engine::MipBias{0.0f};
    // Temporal anti-aliasing needs motion vectors to find where each pixel was in the previous
    // frame.
    view.motion_vector_prepass = true;
    if (s.anti_alias == settings::AntiAlias::taa_sharp) {
        view.sharpening = engine::Sharpening{0.5f};
    }
}

// A thin glow at the horizon over a faint base that is half as bright below it. The power of 24
// makes the glow fall off fast: at a height of 0.1 it is down to 0.9^24, about 0.08. Clamping
// keeps the base of the power from going negative, which would give NaN.
glm::vec4 sky_texel(float y) {
    const float v = std::clamp(y, -1.0f, 1.0f);
    const float t = v >= 0.0f ? 1.0f : 0.5f;
    const float u = std::pow(1.0f - std::abs(v), 24.0f);
    return {0.004f * u + 0.0006f * t, 0.012f * u + 0.0009f * t, 0.018f * u + 0.0016f * t, 1.0f};
}

engine::Image reflection_sky_image() {
    constexpr std::uint32_t side = 64;
    engine::Image image;
    image.width = side;
    image.height = side;
    image.format = engine::ImageFormat::rgba16_float;
    image.cube = true;
    image.sampler = engine::SamplerDesc{false, false, true, true, 1.0f};
    std::vector<std::uint8_t> texels;
    // Six faces of 64 x 64 texels at 8 bytes, four half floats each, make 196,608 bytes.
    texels.reserve(static_cast<std::size_t>(side) * side * 6 * 8);
    for (int face = 0; face < 6; ++face) {
        for (std::uint32_t i = 0; i < side; ++i) {
            for (std::uint32_t j = 0; j < side; ++j) {
                const float f = 2.0f * (static_cast<float>(i) + 0.5f) / side - 1.0f;
                const float k = 2.0f * (static_cast<float>(j) + 0.5f) / side - 1.0f;
                // The vertical component; the other two are ±1 and ±k or ±f in some order,
                // whose signs do not change the length.
                const float vertical = face == 2 ? 1.0f : (face == 3 ? -1.0f : -f);
                const float length = std::sqrt(1.0f + f * f + k * k);
                const glm::vec4 c = sky_texel(length > 0.0f ? vertical / length : 0.0f);
                for (int ch = 0; ch < 4; ++ch) {
                    const std::uint16_t half = glm::packHalf1x16(c[ch]);
                    // Low byte first, the layout of a 16-bit value in little-endian memory.
                    texels.push_back(static_cast<std::uint8_t>(half & 0xff));
                    texels.push_back(static_cast<std::uint8_t>(half >> 8));
                }
            }
        }
    }
    image.mips.push_back(std::move(texels));
    return image;
}

// Builds the parts of the view that do not depend on the quality settings; `spawn_camera` calls
// `apply_render_quality` on the result to add reflections and anti-aliasing.
engine::CameraView base_view(const settings::GameSettings& s) {
    engine::CameraView view;
    view.perspective.fov_y = quarter_pi;
    view.clear_colour = engine::material::srgb(0.008f, 0.012f, 0.02f, 1.0f);
    // The renderer's own tone-mapping operator stands for the one the look was tuned with.
    view.tonemapping = engine::Tonemapping::neutral;
    engine::Bloom bloom;
    bloom.intensity = 0.42f;
    bloom.low_frequency_boost = 0.35f;
    bloom.low_frequency_boost_curvature = 0.95f;
    bloom.high_pass_frequency = 0.9f;
    bloom.threshold = 0.0f;
    bloom.max_mip_dimension = 512;
    bloom.scale = {1.0f, 1.0f};
    bloom.composite = engine::BloomComposite::energy_conserving;
    view.bloom = bloom;
    engine::DistanceFog fog;
    fog.colour = engine::material::srgb(0.005f, 0.01f, 0.022f, 1.0f);
    fog.directional_exponent = 8.0f;
    fog.density = 0.00155f;
    view.fog = fog;
    view.motion_vector_prepass = false;
    // Starts from the size of the chosen resolution preset; `fit_oit_budget` later replaces the
    // budget with one for the real window.
    const settings::Size size = settings::preset_size(s.resolution);
    view.oit = engine::OrderIndependentTransparency{
        16, static_cast<float>(oit_budget(size.width, size.height)), 0.0f};
    return view;
}

// ---- systems ----

void spawn_camera(engine::World& world) {
    const auto& s = world.resource<settings::GameSettings>();
    // Without a stored player colour the default one is used, so the light can be spawned either
    // way.
    const color::PlayerColor player = world.try_resource<color::PlayerColor>() != nullptr
                                          ? world.resource<color::PlayerColor>()
                                          : color::PlayerColor{};
    engine::Camera3d camera{base_view(s)};
    apply_render_quality(camera.view, s);
    const glm::vec3 eye(0.0f, 3.2f, -8.0f);
    const engine::Transform placed{eye, looking(eye, eye + glm::vec3(0.0f, -2.2f, 12.0f)),
                                   glm::vec3(1.0f)};
    // The global transform is filled from the same placement, so it is right even before the first
    // propagation.
    world.spawn_with(placed, engine::GlobalTransform{placed.matrix()}, std::move(camera),
                     ChaseCam{}, speed_blur::SpeedBlur{}, engine::AudioListener{});

    engine::DirectionalLight sun;
    sun.colour = srgb3(0.75f, 0.85f, 1.0f);
    sun.illuminance = 4500.0f;
    engine::Transform sun_at;
    sun_at.rotation =
        glm::angleAxis(-0.95f, glm::vec3(1, 0, 0)) * glm::angleAxis(0.45f, glm::vec3(0, 1, 0));
    world.spawn_with(sun_at, engine::GlobalTransform{sun_at.matrix()}, sun);

    // The colour and position are starting values; `sync_bike_light` finds the light by its
    // `BikeLight` marker and overwrites both.
    engine::PointLight bulb;
    bulb.colour = srgb3(player.rgb[0], player.rgb[1], player.rgb[2]);
    bulb.intensity = light_lumens;
    bulb.range = 16.0f;
    bulb.radius = 0.0f;
    const engine::Transform bulb_at = engine::Transform::from_translation({0.0f, 1.4f, 0.0f});
    world.spawn_with(bulb_at, engine::GlobalTransform{bulb_at.matrix()}, bulb, BikeLight{});
}

// Without image assets no sky is stored, and `sync_render_quality` then sets no environment map,
// whatever the reflection level.
void spawn_reflection_sky(engine::World& world) {
    auto* images = world.try_resource_mut<engine::Assets<engine::Image>>();
    if (images == nullptr) {
        return;
    }
    world.insert_resource(ReflectionSky{images->add(reflection_sky_image())});
}

namespace {

// The index followed in the previous frame. It is empty at first, so the first followed frame
// counts as a change of bike.
struct Followed {
    std::optional<std::uint64_t> index;
};

// Steps 13 to 18 of a follow frame: feel, field of view and shake.
void feel_and_shake(engine::World& world, ChaseCam& cc, engine::Transform& tf,
                    engine::CameraView& view, float target, float dt) {
    const auto& s = world.resource<settings::GameSettings>();
    // Must come first: field of view, shake phase and shake amplitude below all read the new
    // value.
    cc.feel = ease_feel(cc.feel, target, dt);
    view.perspective.fov_y =
        speed_feel::chase_fov(static_cast<float>(s.fov_wide) * 0.001f, cc.feel);
    cc.shake_phase = advance_shake_phase(cc.shake_phase, dt, s.shake_hz, cc.feel);
    const Shake sh = shake(shake_amplitude(s, cc.feel), cc.shake_phase);
    // The shake is given in the camera's axes and turned into world space before the roll is
    // added. The roll is not stored for undoing, because `chase_camera` rebuilds the rotation from
    // scratch on each frame it follows or uses a fixed view.
    const glm::vec3 offset = tf.rotation * glm::vec3(sh.local.x, sh.local.y, -sh.local.z);
    cc.last_shake = offset;
    tf.translation += offset;
    if (sh.roll != 0.0f) {
        tf.rotation = roll(tf.rotation, sh.roll);
    }
}

}  // namespace

void chase_camera(engine::World& world) {
    const std::optional<engine::Entity> entity = single_camera(world);
    if (!entity) {
        return;
    }
    auto& tf = *world.get<engine::Transform>(*entity);
    auto& cc = *world.get<ChaseCam>(*entity);
    auto& view = world.get<engine::Camera3d>(*entity)->view;
    const auto* time = world.try_resource<engine::Time>();
    // Without a clock the step is 0, so nothing eases and the camera stays where it is unless it
    // snaps.
    const float dt = time != nullptr ? time->delta : 0.0f;
    const launch::DemoKind demo = world.try_resource<launch::DemoKind>() != nullptr
                                      ? world.resource<launch::DemoKind>()
                                      : launch::DemoKind{};
    const auto* debug = world.try_resource<debug_view::DebugView>();
    const auto& cs = world.resource<sim_driver::ClientSim>();
    auto& cover_out = world.insert_resource_if_absent(TunnelCover{});

    // Takes back last frame's shake before anything reads the position. Left in, the offsets would
    // feed into the easing and pile up; it also precedes the free-camera exit, so that view starts
    // unshaken.
    tf.translation -= cc.last_shake;
    cc.last_shake = glm::vec3(0.0f);

    // The free camera keeps its own position and rotation; just the speed effects are wound down.
    if (debug != nullptr && debug->free_camera) {
        cc.last_speed = 0.0f;
        cc.feel = ease_feel(cc.feel, 0.0f, dt);
        view.perspective.fov_y = quarter_pi;
        return;
    }
    namespace mode = sim_driver::mode;
    // The lens for the fixed views; when a bike is followed, `feel_and_shake` replaces it later in
    // the frame.
    view.perspective.fov_y = demo.kind == mode::overview ? overview_fov : quarter_pi;
    const auto fixed_view = [&](glm::vec3 eye, glm::vec3 target) {
        cover_out.value = 0.0f;
        cc.last_speed = 0.0f;
        cc.feel = ease_feel(cc.feel, 0.0f, dt);
        tf.translation = eye;
        tf.rotation = looking(eye, target);
    };
    const sim::Sim& sim = cs.sim;
    if (demo.kind == mode::overview) {
        // Scaled by the arena so that it fits at any size: an extent of 100 puts the eye at (62,
        // 105, -122), looking at (0, 2.2, 6).
        const float e = sim.arena.extent;
        fixed_view({0.62f * e, 1.05f * e, -1.22f * e}, {0.0f, 2.2f, 0.06f * e});
        return;
    }
    if (demo.kind >= 5 && demo.kind <= mode::mark_shot && sim.arena.field) {
        const sim::HeightField& field = *sim.arena.field;
        const std::optional<sim::field::View> shot = demo.kind == 5   ? field.down_ramp_view()
                                                     : demo.kind == 6 ? field.tunnel_view()
                                                     : demo.kind == 7
                                                         ? field.viaduct_view()
                                                         : field.feature_view(demo.arg, demo.wide);
        // A shot that the field cannot supply falls through to the ordinary follow camera.
        if (shot) {
            fixed_view(to_glm(shot->eye), to_glm(shot->target));
            return;
        }
    }

    const auto* watch = world.try_resource<round::Watch>();
    const round::Watch w = watch != nullptr ? *watch : round::Watch{};
    const auto* play = world.try_resource<NetPlay>();
    const std::uint8_t teams = play != nullptr ? play->teams : sim.teams;
    // `sync_bike_light` makes the same call with the same inputs, so camera and light agree on the
    // bike. Change both together.
    const std::uint64_t i =
        round::follow_index(sim, w.watched, w.own, w.observing, w.spectate_from, teams);
    Followed& followed = world.local<Followed>();
    // A new bike makes the camera snap instead of gliding across the arena, and the deck state of
    // the previous bike is dropped.
    if (followed.index != i) {
        cc.initialised = false;
        cc.under = false;
        followed.index = i;
    }
    const sim_driver::Pose pose = cs.render_bike(static_cast<std::size_t>(i));
    const glm::vec3 p = to_glm(pose.pos);
    const float h = pose.heading;
    const glm::vec3 forward(std::sin(h), 0.0f, std::cos(h));
    // Null when the index lies past the end of the list; the uses below each fall back to a
    // neutral value.
    const sim::Bike* bike = i < sim.bikes.size() ? &sim.bikes[i] : nullptr;

    if (demo.kind == mode::lean_check) {
        // Looks from 10 m behind, 11 m to one side and 3.3 m up, which shows the lean from an
        // angle.
        const float side = lean_check_side(bike != nullptr ? bike->motion.steer : 0.0f, pose.lean);
        fixed_view(p - 10.0f * forward + side * glm::vec3(std::cos(h), 0.0f, -std::sin(h)) +
                       glm::vec3(0.0f, 3.3f, 0.0f),
                   p + glm::vec3(0.0f, 0.9f, 0.0f));
        return;
    }

    const bool alive = bike != nullptr && bike->books.alive;
    // Holds while the bike is dead and before the tick where spectating starts: with
    // `spectate_from` 600, up to tick 599. Zero means no spectating is set.
    const bool wrecked = w.spectate_from != 0 && sim.tick < w.spectate_from && !alive;
    const bool closeup = spawn_fx::closeup();
    const Framing f = framing(wrecked, closeup, pose.lean, pose.pitch);
    Placement want = follow_placement(p, h, f);
    float cover_target = 0.0f;
    // The wide wreck framing is not lowered beneath decks, so its cover target stays 0.
    if (!wrecked) {
        // Falling back to the bike's own height makes the drop zero, so no lowering is applied.
        const float spawn_y = bike != nullptr ? bike->books.spawn_pos.y : p.y;
        const CoverResult c = deck_cover(sim.arena, p, want.eye, spawn_y, cc.under);
        cc.under = c.under;
        want.eye.y = c.eye_y;
        cover_target = c.target;
    }
    // The first frame on a bike takes the wanted values at once. Such a jump makes the accumulated
    // temporal history useless, so it is discarded as well.
    if (!cc.initialised) {
        tf.translation = want.eye;
        cc.look_target = want.target;
        cc.cover = cover_target;
        cc.initialised = true;
        if (view.anti_alias == engine::AntiAlias::taa) {
            view.reset_history = true;
        }
    } else {
        // The eye moves at rate 4.2, closing about 6.8 % of the gap per frame at 60 Hz, or 14 % at
        // the wreck's rate of 9. The look target follows at rate 7, so the view turns toward the
        // bike sooner than the eye catches up.
        const float a = ease_factor(wrecked ? 9.0f : 4.2f, dt);
        const float b = ease_factor(7.0f, dt);
        tf.translation += (want.eye - tf.translation) * a;
        cc.look_target += (want.target - cc.look_target) * b;
        cc.cover += (cover_target - cc.cover) * a;
    }
    cover_out.value = cc.cover;
    // Built from the eased eye and target, not the wanted ones, so aim and position match. The
    // horizon tilts against the lean: 0.5 radians of lean gives a roll of -0.08.
    tf.rotation = roll(looking(tf.translation, cc.look_target), -0.16f * pose.lean);

    cc.last_speed = bike != nullptr ? bike->motion.speed : 0.0f;
    const float target =
        shows_speed(demo.kind) && !wrecked
            ? speed_feel::boost_feel(cc.last_speed, sim.tuning.cruise_speed, sim.tuning.boost_speed)
            : 0.0f;
    // Comes last, so the shake sits on top of the finished placement and is not eased away.
    feel_and_shake(world, cc, tf, view, target, dt);
}

void sync_bike_light(engine::World& world) {
    const auto& cs = world.resource<sim_driver::ClientSim>();
    const auto* watch = world.try_resource<round::Watch>();
    const round::Watch w = watch != nullptr ? *watch : round::Watch{};
    const auto* play = world.try_resource<NetPlay>();
    const std::uint8_t teams = play != nullptr ? play->teams : cs.sim.teams;
    const std::uint64_t i =
        round::follow_index(cs.sim, w.watched, w.own, w.observing, w.spectate_from, teams);
    const sim_driver::Pose pose = cs.render_bike(static_cast<std::size_t>(i));
    // Ids and list positions are different things: colour and glow go by id, the pose by position.
    const std::uint32_t id = i < cs.sim.bikes.size() ? cs.sim.bikes[i].id : 0;
    const color::PlayerColor player = world.try_resource<color::PlayerColor>() != nullptr
                                          ? world.resource<color::PlayerColor>()
                                          : color::PlayerColor{};
    const std::span<const std::uint8_t> seats =
        play != nullptr ? std::span<const std::uint8_t>(play->seat_colors)
                        : std::span<const std::uint8_t>();
    const auto* glow = world.try_resource<spawn_fx::SpawnGlow>();
    // Without a spawn glow resource the colour is used at full strength.
    const float gain = glow != nullptr ? glow->of(id) : 1.0f;
    const glm::vec3 srgb = bike_light_srgb(color::rider_rgb(id, player, teams, seats), gain);
    for (auto [e, tf, light, marker] :
         world.query<engine::Transform, engine::PointLight, const BikeLight>()) {
        tf.translation = to_glm(pose.pos) + glm::vec3(0.0f, 1.3f, 0.0f);
        light.colour = srgb3(srgb.r, srgb.g, srgb.b);
        // The intensity is fixed, so a change in the glow reaches the light through its colour
        // alone.
        light.intensity = light_lumens;
    }
}

void sync_render_quality(engine::World& world) {
    if (!world.changed<settings::GameSettings>()) {
        return;
    }
    const auto& s = world.resource<settings::GameSettings>();
    // Empty before the first run, so the first comparison differs and the environment map gets set
    // up.
    auto& applied = world.local<std::optional<AppliedRenderQuality>>();
    const AppliedRenderQuality now = quality_of(s);
    if (applied == now) {
        return;
    }
    const bool first = !applied.has_value();
    for (auto [e, cam] : world.query<engine::Camera3d>()) {
        // `spawn_camera` has already applied the quality, so the first run leaves the views alone
        // and handles just the environment map.
        if (!first) {
            apply_render_quality(cam.view, s);
        }
    }
    const auto* sky = world.try_resource<ReflectionSky>();
    // Reflections need something to show where the screen has no data, hence the sky; with
    // reflections off the map is removed so that it adds no light.
    if (s.reflections != settings::Reflections::off && sky != nullptr) {
        world.insert_resource(engine::EnvironmentMap{sky->cube, 1000.0f});
    } else if (world.has_resource<engine::EnvironmentMap>()) {
        world.remove_resource<engine::EnvironmentMap>();
    }
    applied = now;
}

// Recomputes the fragments per pixel for the actual window, so enlarging it does not outgrow the
// fixed pool: from 1280 x 720 to 1920 x 1080 the budget goes from 11 to 5.
void fit_oit_budget(engine::World& world) {
    const auto* window = world.try_resource<engine::Window>();
    if (window == nullptr) {
        return;
    }
    const float budget = static_cast<float>(oit_budget(window->width, window->height));
    // Read first and write only what differs, so an unchanged window marks nothing changed.
    std::vector<engine::Entity> stale;
    for (auto [e, cam, chase] : world.query<const engine::Camera3d, const ChaseCam>()) {
        // Budgets are whole numbers, so the small tolerance just absorbs float noise. Views
        // without order-independent transparency are left out, which the unchecked access in the
        // loop below depends on.
        if (cam.view.oit && std::abs(cam.view.oit->fragments_per_pixel - budget) > 0.01f) {
            stale.push_back(e);
        }
    }
    for (const engine::Entity e : stale) {
        world.get<engine::Camera3d>(e)->view.oit->fragments_per_pixel = budget;
    }
}

}  // namespace client::camera
