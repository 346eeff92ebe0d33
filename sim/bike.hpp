#pragma once
// One rider's simulated state, with its ribbon inline, and the functions that move it through a
// tick and judge what it runs into.
//
// Coordinates are metres with y up; a heading h points along (sin h, 0, cos h), so heading 0
// faces +z and π/2 faces +x, and positive steer (right) lowers the heading.

#include <cstdint>
#include <optional>
#include <type_traits>

#include "sim/input.hpp"
#include "sim/math.hpp"
#include "sim/ribbon.hpp"
#include "sim/walls.hpp"
#include "sim/world.hpp"

namespace sim {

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

// Why a bike was destroyed (`RoundBooks::death_cause`).
namespace death {
inline constexpr std::uint8_t none = 0;
inline constexpr std::uint8_t impact = 1;     // a wall, face or ribbon hit too steeply
inline constexpr std::uint8_t collision = 2;  // a sharp collision with another bike
inline constexpr std::uint8_t fall = 3;       // fell below the arena
}  // namespace death

// How the bike moves: the part the bot's look-ahead copies and steps on its own.
struct BikeMotion {
    Vec3 pos;                  // base point on the ground
    float heading = 0.0f;      // kept in (−π, π]
    float pitch = 0.0f;        // nose up
    float roll = 0.0f;         // from the ground's slope; positive tilts up to the left
    float speed = 32.0f;       // forward, never negative
    float steer = 0.0f;        // smoothed, −1..1
    float lean = 0.0f;         // into turns, added to roll when drawn and laying ribbon
    float vy = 0.0f;           // vertical speed while airborne
    float susp_offset = 0.0f;  // grounded: y = ground + offset
    float susp_vel = 0.0f;
    bool airborne = false;
};

// A field added to BikeMotion escapes the match hash (tools/match_hash.cpp) and the bot's
// look-ahead unless `visit_fields` below lists it.
static_assert(sizeof(BikeMotion) == 52,
              "BikeMotion changed: list the new field in visit_fields(BikeMotion), which the match "
              "hash reads, then renew the pinned hashes");

// Every field of the motion, in the order the match hash reads them.
template <typename M, typename Visit>
void visit_fields(M& m, Visit&& visit) requires std::is_same_v<std::remove_const_t<M>, BikeMotion> {
    visit(m.pos);
    visit(m.heading);
    visit(m.pitch);
    visit(m.roll);
    visit(m.speed);
    visit(m.steer);
    visit(m.lean);
    visit(m.vy);
    visit(m.susp_offset);
    visit(m.susp_vel);
    visit(m.airborne);
}

// What the round records about the bike: its life, spawn, contacts and who gets the kill.
struct RoundBooks {
    std::optional<std::uint64_t> died_at;  // set by the match step
    std::optional<std::uint64_t> finish;   // wind-down ticks left before standing still
    std::uint64_t touched_at = 0;          // tick of the last bounce off another rider's ribbon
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
    bool alive = true;
    std::uint8_t death_cause = death::none;
};

// The bot's memory, written by the navigation advice and read by the bot driver.
struct BotMemory {
    std::int32_t target = -1;
    Vec3 aim;
    std::int32_t target_link = -1;
    bool advice_valid = false;
    std::int8_t advice_turn = 0;
    std::uint8_t target_rounds = 0;
};

struct Bike {
    std::uint32_t id = 0;  // team = id % teams
    BikeMotion motion;
    RoundBooks books;
    BotMemory bot;
    Ribbon ribbon;

    // A fresh bike at `pos` facing `heading`, its ribbon one sample at its rear point.
    [[nodiscard]] static Bike at(std::uint32_t id, Vec3 pos, float heading);
    // Replaces the bike by a fresh one at its spawn pose.
    void respawn();
};

// Every field of the bike but its ribbon, in the order the match hash reads them (the books and
// the bot memory interleave there, and the pinned hashes keep that order).
template <typename B, typename Visit>
void visit_fields(B& b, Visit&& visit) requires std::is_same_v<std::remove_const_t<B>, Bike> {
    visit(b.books.died_at);
    visit(b.books.finish);
    visit(b.books.touched_at);
    visit_fields(b.motion, visit);
    visit(b.id);
    visit(b.books.spawn_pos);
    visit(b.books.spawn_heading);
    visit(b.books.bounces);
    visit(b.books.contact_point);
    visit(b.books.contact_normal);
    visit(b.books.bounce_strength);
    visit(b.books.death_velocity);
    visit(b.books.push_normal);
    visit(b.books.last_toucher);
    visit(b.books.killer);
    visit(b.books.hit_by);
    visit(b.books.pending_killer);
    visit(b.books.last_ground);
    visit(b.bot.target);
    visit(b.bot.aim);
    visit(b.bot.target_link);
    visit(b.books.alive);
    visit(b.bot.advice_valid);
    visit(b.books.death_cause);
    visit(b.bot.advice_turn);
    visit(b.bot.target_rounds);
}

// Fields added to the books or the bot memory escape the match hash unless visit_fields(Bike)
// lists them.
static_assert(sizeof(RoundBooks) == 144,
              "RoundBooks changed: list the new field in visit_fields(Bike), which the match hash "
              "reads");
static_assert(sizeof(BotMemory) == 24,
              "BotMemory changed: list the new field in visit_fields(Bike), which the match hash "
              "reads");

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

}  // namespace sim
