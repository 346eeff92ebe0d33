#pragma once
// One rider's simulated state, with its ribbon inline, and the functions that move it through a
// tick and judge what it runs into.
//
// Coordinates are metres with y up; a heading h points along (sin h, 0, cos h), so heading 0
// faces +z and π/2 faces +x, and positive steer (right) lowers the heading.

#include <cstdint>
#include <optional>

#include "sim/input.hpp"
#include "sim/math.hpp"
#include "sim/ribbon.hpp"
#include "sim/walls.hpp"
#include "sim/world.hpp"

// The motion constants, the same in every match (speeds m/s, rates m/s², turn rates rad/s,
// responses 1/s, angles rad, gravity m/s²).
struct Tuning {
    float cruise_speed = 32.0f;  // target without boost or brake (and with both)
    float boost_speed = 48.0f;   // target while boosting; the speed ceiling
    float brake_speed = 15.0f;   // target while braking; the floor of a bounce's speed
    float boost_accel = 12.0f;
    float brake_decel = 24.0f;
    float coast_accel = 6.0f;
    float yaw_rate_slow = 2.35f;   // at brake speed and below
    float yaw_rate_fast = 1.435f;  // at boost speed and above
    float steer_response = 3.4f;
    float lean_response = 5.5f;
    float max_lean = 1.05f;
    float lean_gain_slow = 0.95f;  // lean per unit steer at brake speed
    float lean_gain_fast = 0.3f;   // at boost speed
    float gravity = 20.0f;

    friend bool operator==(const Tuning&, const Tuning&) = default;
};

// Why a bike was destroyed (`Bike::death_cause`).
namespace death {
inline constexpr std::uint8_t none = 0;
inline constexpr std::uint8_t impact = 1;     // a wall, face or ribbon hit too steeply
inline constexpr std::uint8_t collision = 2;  // a sharp collision with another bike
inline constexpr std::uint8_t fall = 3;       // fell below the arena
}  // namespace death

struct Bike {
    std::optional<std::uint64_t> died_at;  // set by the match step
    Ribbon ribbon;
    std::optional<std::uint64_t> finish;  // wind-down ticks left before standing still
    std::uint64_t touched_at = 0;         // tick of the last bounce off another rider's ribbon
    Vec3 pos;                             // base point on the ground
    float heading = 0.0f;                 // kept in (−π, π]
    float pitch = 0.0f;                   // nose up
    float roll = 0.0f;                    // from the ground's slope; positive tilts up to the left
    float speed = 32.0f;                  // forward, never negative
    float steer = 0.0f;                   // smoothed, −1..1
    float lean = 0.0f;                    // into turns, added to roll when drawn and laying ribbon
    float vy = 0.0f;                      // vertical speed while airborne
    float susp_offset = 0.0f;             // grounded: y = ground + offset
    float susp_vel = 0.0f;
    bool airborne = false;
    std::uint32_t id = 0;  // team = id % teams
    Vec3 spawn_pos;
    float spawn_heading = 0.0f;
    std::uint32_t bounces = 0;  // wraps
    Vec3 contact_point;         // of the last contact
    Vec3 contact_normal;        // of the last bounce
    float bounce_strength = 0.5f;
    Vec3 death_velocity;
    Vec3 push_normal;  // horizontal unit normal of the fatal contact
    std::int32_t last_toucher = -1;
    std::int32_t killer = -1;
    std::int32_t hit_by = -1;          // ribbon owner bounced off during this step
    std::int32_t pending_killer = -1;  // ribbon owner of a fatal contact during this step
    Vec3 last_ground;                  // last position at which the living bike was grounded
    // Bot state, written by the navigation advice and read by the bot driver.
    std::int32_t target = -1;
    Vec3 aim;
    std::int32_t target_link = -1;
    bool alive = true;
    bool advice_valid = false;
    std::uint8_t death_cause = death::none;
    std::int8_t advice_turn = 0;
    std::uint8_t target_rounds = 0;

    // A fresh bike at `pos` facing `heading`, its ribbon one sample at its rear point.
    [[nodiscard]] static Bike at(std::uint32_t id, Vec3 pos, float heading);
    // A fresh bike at the origin facing +z.
    [[nodiscard]] static Bike with_id(std::uint32_t id);
    // Replaces the bike by a fresh one at its spawn pose.
    void respawn();
};

namespace bike {

// Distance of the rear point, where the ribbon is laid, behind the base point.
inline constexpr float rear_offset = 1.02f;

struct Axes {
    Vec3 forward;
    Vec3 up;
    Vec3 side;
};

struct Angles {
    float pitch = 0.0f;
    float roll = 0.0f;
};

// One tick of motion from `input`; contacts with walls, faces and steps go to apply_wall.
void step_motion(Bike& bike, const TickInput& input, const Tuning& tuning, const Arena& arena,
                 float dt);

// Unit forward, up and side axes; at (0, 0, 0) they are +z, +y and +x.
[[nodiscard]] Axes bike_axes(float heading, float pitch, float roll);
// Pitch and roll of a bike with `heading` standing on ground of unit normal `normal`.
[[nodiscard]] Angles angles_on_surface(float heading, Vec3 normal);

// 0 at brake speed and below rising smoothly to 1 at boost speed and above.
[[nodiscard]] float speed_blend(float speed, const Tuning& tuning);
[[nodiscard]] float yaw_rate_for_speed(float speed, const Tuning& tuning);
[[nodiscard]] float max_turn_angle(float speed, const Tuning& tuning);
[[nodiscard]] float bank_for_speed(float speed, const Tuning& tuning);

[[nodiscard]] Vec3 travel_velocity(const Bike& bike);
[[nodiscard]] Vec3 rear_position(const Bike& bike);
// Lays the living bike's ribbon at its rear point.
void lay_ribbon(Bike& bike);

// Steepest impact angle (rad) a bike at `speed` survives.
[[nodiscard]] float fatal_angle(float speed, const Tuning& tuning);
[[nodiscard]] bool fatal_impact(float angle, float speed, const Tuning& tuning);
// Judges one contact: a steep, fast hit kills, a solid one bounces, a push-out only pushes.
void apply_wall(Bike& bike, const WallContact& contact, const Tuning& tuning, const Arena& arena);
// Kills the bike with `cause`, recording its travel velocity if it was alive.
void destroy_bike(Bike& bike, std::uint8_t cause);

}  // namespace bike
