/*
 * Advances a bike by one tick and decides what a wall or the ground does to it. A tick updates
 * speed, then steering, heading and lean, and then moves the bike in one of three ways: a wall
 * contact, riding on the surface, or flight. While grounded, pos.y is the surface height plus the
 * suspension offset; in the air the offset is kept apart from pos.y. Speed is horizontal, with
 * vertical speed held separately in vy. A death clears alive and zeroes both speeds, after which
 * motion and ribbon laying do nothing.
 */
#include "sim/bike.hpp"

#include <algorithm>

namespace sim {

namespace bike {
namespace {

// Heights a grounded bike climbs without meeting a wall, and re-seats across.
constexpr float climb_height = 0.45f;
constexpr float fall_height = -4.0f;
// Distance along the contact normal at which a bike is set down, measured from the contact point.
constexpr float push_out = 0.4f;
constexpr float min_fatal_speed = 4.0f;
// In seconds: times the yaw rate it gives the angle a bike can turn in 0.36 s at full steer.
constexpr float turn_angle_factor = 0.36f;
constexpr float fatal_angle_cap = 0.68f;
constexpr float bounce_speed_factor = 0.92f;
constexpr float bounce_strength_speed = 16.0f;
// The suspension: stiffness and damping (1/s², 1/s), travel, and the landing's share of vy.
constexpr float spring = 48.0f;
// Critical damping for this stiffness would be 2·√48, about 13.9, so the spring overshoots
// slightly before it settles.
constexpr float damping = 12.0f;
constexpr float travel_down = -0.12f;
constexpr float travel_up = 0.06f;
constexpr float landing_compression = 0.16f;
// Rate (1/s) at which a flying bike's pitch follows its path and its roll levels out.
constexpr float flight_settle = 5.0f;

// Normalisation that gives the zero vector for lengths up to 1e-8.
Vec3 unit_or_zero(Vec3 v) {
    const float len = length(v);
    return len > 1e-8f ? v / len : Vec3{};
}

// Exponential approach: for a fixed target, two steps of dt/2 land where one step of dt does, and
// a non-negative response never overshoots.
float smooth_toward(float value, float target, float response, float dt) {
    return value + (target - value) * (1.0f - math::exp(-response * dt));
}

// Updates the velocity alone. Callers move the offset afterwards with the new velocity, an order
// that keeps the spring from gaining energy as it would with the old one.
void advance_suspension(Bike& b, float dt) {
    b.motion.susp_vel += (-spring * b.motion.susp_offset - damping * b.motion.susp_vel) * dt;
}

void step_speed(Bike& b, const TickInput& input, const Tuning& t, bool grounded, float dt,
                float& steer_axis) {
    if (b.books.finish) {
        const std::uint64_t n = *b.books.finish;
        if (n == 0) {
            b.motion.speed = 0.0f;
            steer_axis = 0.0f;
        } else {
            // Both counts convert on their own: past 2^24 ticks, n − 1 and n may round alike.
            b.motion.speed =
                std::max(b.motion.speed, 0.0f) * static_cast<float>(n - 1) / static_cast<float>(n);
            if (b.motion.speed <= 0.0f) {
                steer_axis = 0.0f;
            }
        }
        return;
    }
    // Boost and brake held together cancel out, leaving the cruise target.
    float target = t.cruise_speed;
    float rate = t.coast_accel;
    if (input.boost && !input.brake) {
        target = t.boost_speed;
        rate = t.boost_accel;
    } else if (input.brake && !input.boost) {
        target = t.brake_speed;
        rate = t.brake_decel;
    }
    const float step = rate * dt;
    // Landing on the target when it is within one step prevents hunting around it.
    if (step >= std::fabs(target - b.motion.speed)) {
        b.motion.speed = target;
    } else {
        b.motion.speed += target > b.motion.speed ? step : -step;
    }
    if (grounded) {
        // Gravity along the slope is g·sin(pitch), and the cosine takes its horizontal part, since
        // speed is horizontal. Climbing slows the bike and descending speeds it up.
        b.motion.speed -= t.gravity * math::sin(b.motion.pitch) * math::cos(b.motion.pitch) * dt;
    }
    // The lower bound follows a slow bike down, so one below brake_speed isn't jerked up to it:
    // with brake_speed 10, a speed of 6 stays 6, while -1 becomes 0.
    b.motion.speed = std::clamp(
        b.motion.speed, std::min(t.brake_speed, std::max(b.motion.speed, 0.0f)), t.boost_speed);
}

void fly(Bike& b, float x, float z, const Tuning& t, const Arena& arena, float dt) {
    b.motion.pos.x = x;
    b.motion.pos.z = z;
    b.motion.vy -= t.gravity * dt;
    b.motion.pos.y += b.motion.vy * dt;
    const float k = 1.0f - math::exp(-flight_settle * dt);
    // The floor of 4 on the horizontal speed keeps a nearly stationary bike from pitching straight
    // down as it falls.
    b.motion.pitch +=
        (math::atan2(b.motion.vy, std::max(b.motion.speed, 4.0f)) - b.motion.pitch) * k;
    b.motion.roll += (0.0f - b.motion.roll) * k;
    advance_suspension(b, dt);
    b.motion.susp_offset += b.motion.susp_vel * dt;

    const Surface ground = arena.sample_near(b.motion.pos.x, b.motion.pos.z, b.motion.pos.y);
    if (ground.height >= b.motion.pos.y) {
        b.motion.pos.y = ground.height;
        b.motion.airborne = false;
        b.motion.susp_offset = 0.0f;
        // Must read vy before it is zeroed: landing at -5 starts the suspension compressing at
        // -0.8.
        b.motion.susp_vel = b.motion.vy * landing_compression;
        b.motion.vy = 0.0f;
        const Angles angles = angles_on_surface(b.motion.heading, ground.normal);
        b.motion.pitch = angles.pitch;
        b.motion.roll = angles.roll;
    }
}

void ride(Bike& b, float x, float z, const Tuning& t, const Arena& arena, float dt) {
    const Surface ground = arena.sample_near(x, z, b.motion.pos.y);
    const float base = b.motion.pos.y - b.motion.susp_offset;
    // A step up of more than climb_height counts as a solid wall without an owner, facing back
    // along the move. The impact is therefore head-on, which kills above min_fatal_speed and
    // otherwise turns the bike round.
    if (ground.height > base + climb_height) {
        const Vec3 back{b.motion.pos.x - x, 0.0f, b.motion.pos.z - z};
        const float back_len = length(back);
        const Vec3 normal = back_len > 1e-8f ? back / back_len
                                             : Vec3{-math::sin(b.motion.heading), 0.0f,
                                                    -math::cos(b.motion.heading)};
        apply_wall(b, WallContact{std::nullopt, normal, b.motion.pos, true}, t, arena);
        return;
    }
    b.motion.pos.x = x;
    b.motion.pos.z = z;
    // Vertical speed if the bike kept to the slope of the previous tick, less one tick of gravity.
    // The pitch must still be the old one here, or a ramp's top would never launch anything.
    const float rise =
        b.motion.speed * math::sin(b.motion.pitch) / std::max(math::cos(b.motion.pitch), 0.2f) -
        t.gravity * dt;
    const float launch_y = base + rise * dt;
    // Faster bikes leave the ground more readily: the gap needed shrinks from 0.05 at brake_speed
    // to 0.006 at boost_speed, 0.028 halfway. The first branch avoids dividing by a vanishing
    // speed range.
    const float margin = t.boost_speed - t.brake_speed <= 0.001f
                             ? 0.006f
                             : 0.05f - 0.044f * std::clamp((b.motion.speed - t.brake_speed) /
                                                               (t.boost_speed - t.brake_speed),
                                                           0.0f, 1.0f);
    if (launch_y > ground.height + margin) {
        // Off a ramp's top or a kicker: the suspension offset leaves y and keeps its value.
        b.motion.airborne = true;
        b.motion.vy = rise;
        b.motion.pos.y = launch_y;
        return;
    }
    const Angles angles = angles_on_surface(b.motion.heading, ground.normal);
    b.motion.pitch = angles.pitch;
    b.motion.roll = angles.roll;
    advance_suspension(b, dt);
    b.motion.susp_offset =
        std::clamp(b.motion.susp_offset + b.motion.susp_vel * dt, travel_down, travel_up);
    b.motion.pos.y = ground.height + b.motion.susp_offset;
    b.motion.vy = 0.0f;
}

// Fits height and tilt to the ground after a push-out has moved x and z. If the height differs by
// more than climb_height the bike is left as it is, for the next tick to sort out.
void reseat(Bike& b, const Arena& arena) {
    const Surface ground = arena.sample_near(b.motion.pos.x, b.motion.pos.z, b.motion.pos.y);
    if (std::fabs(ground.height - (b.motion.pos.y - b.motion.susp_offset)) <= climb_height) {
        const Angles angles = angles_on_surface(b.motion.heading, ground.normal);
        b.motion.pitch = angles.pitch;
        b.motion.roll = angles.roll;
        b.motion.pos.y = ground.height + b.motion.susp_offset;
        b.motion.airborne = false;
        b.motion.vy = 0.0f;
    }
}

}  // namespace

void step_motion(Bike& b, const TickInput& input, const Tuning& t, const Arena& arena, float dt) {
    if (!b.books.alive) {
        return;
    }
    const bool grounded = !b.motion.airborne;
    float steer_axis = input.steer_axis();
    step_speed(b, input, t, grounded, dt, steer_axis);
    b.motion.steer = smooth_toward(b.motion.steer, steer_axis, t.steer_response, dt);
    if (grounded) {
        // Uses the speed just computed. In the air the heading stays fixed, though steer and lean
        // keep moving.
        b.motion.heading = math::wrap_angle(
            b.motion.heading - yaw_rate_for_speed(b.motion.speed, t) * b.motion.steer * dt);
    }
    const float bank = std::min(bank_for_speed(b.motion.speed, t), t.max_lean);
    // Positive steer lowers the heading, and a negative lean tips the up axis towards that same
    // side, so the bike leans into its turn.
    const float lean_target = std::clamp(-b.motion.steer * bank, -t.max_lean, t.max_lean);
    b.motion.lean = smooth_toward(b.motion.lean, lean_target, t.lean_response, dt);

    const float x = b.motion.pos.x + math::sin(b.motion.heading) * b.motion.speed * dt;
    const float z = b.motion.pos.z + math::cos(b.motion.heading) * b.motion.speed * dt;
    // A wall contact replaces the whole move: an airborne bike that hits one without dying keeps
    // its height and vy for this tick.
    if (const std::optional<WallContact> wall = arena.obstructing_wall(b.motion.pos, x, z)) {
        apply_wall(b, *wall, t, arena);
    } else if (grounded) {
        ride(b, x, z, t, arena, dt);
    } else {
        fly(b, x, z, t, arena, dt);
    }

    // The contact may have killed the bike, and a wreck must not overwrite last_ground.
    if (!b.books.alive) {
        return;
    }
    if (b.motion.pos.y < fall_height) {
        destroy_bike(b, death::fall);
    } else if (!b.motion.airborne) {
        b.books.last_ground = b.motion.pos;
    }
}

// Heading 0 faces +z and π/2 faces +x; positive roll tips up towards side. The two closing cross
// products make the axes mutually perpendicular again after rounding.
Axes bike_axes(float heading, float pitch, float roll) {
    const float sh = math::sin(heading);
    const float ch = math::cos(heading);
    const float sp = math::sin(pitch);
    const float cp = math::cos(pitch);
    const float sr = math::sin(roll);
    const float cr = math::cos(roll);
    const Vec3 forward = unit_or_zero({sh * cp, sp, ch * cp});
    const Vec3 provisional_up =
        unit_or_zero({sr * ch - cr * sh * sp, cr * cp, -cr * ch * sp - sr * sh});
    const Vec3 side = unit_or_zero(cross(provisional_up, forward));
    const Vec3 up = unit_or_zero(cross(forward, side));
    return {forward, up, side};
}

// Projects the flat heading onto the surface, so the normal must have unit length. With heading 0
// and normal (0, 0.8, -0.6) the tangent is (0, 0.6, 0.8), a pitch of about 0.64. Heading straight
// into a vertical face leaves nothing to project, and the flat direction is used instead.
Angles angles_on_surface(float heading, Vec3 normal) {
    const float sh = math::sin(heading);
    const float ch = math::cos(heading);
    const Vec3 flat_forward{sh, 0.0f, ch};
    const Vec3 along = flat_forward - normal * dot(flat_forward, normal);
    const Vec3 tangent = length_squared(along) < 1e-8f ? flat_forward : unit_or_zero(along);
    const float pitch = math::atan2(
        tangent.y, std::max(std::sqrt(tangent.x * tangent.x + tangent.z * tangent.z), 1e-6f));
    const Vec3 across = cross(normal, tangent);
    if (length_squared(across) < 1e-8f) {
        return {pitch, 0.0f};
    }
    const Vec3 s = unit_or_zero(across);
    return {pitch, math::atan2(-s.y, ch * s.x - sh * s.z)};
}

// Smoothstep from 0 at brake_speed to 1 at boost_speed, level at both ends: a quarter of the way
// up gives about 0.16.
float speed_blend(float speed, const Tuning& t) {
    const float u =
        std::clamp((speed - t.brake_speed) / (t.boost_speed - t.brake_speed), 0.0f, 1.0f);
    return u * u * (3.0f - 2.0f * u);
}

float yaw_rate_for_speed(float speed, const Tuning& t) {
    return t.yaw_rate_slow + (t.yaw_rate_fast - t.yaw_rate_slow) * speed_blend(speed, t);
}

float max_turn_angle(float speed, const Tuning& t) {
    return turn_angle_factor * yaw_rate_for_speed(speed, t);
}

float bank_for_speed(float speed, const Tuning& t) {
    return t.lean_gain_slow + (t.lean_gain_fast - t.lean_gain_slow) * speed_blend(speed, t);
}

Vec3 travel_velocity(const Bike& b) {
    return {math::sin(b.motion.heading) * b.motion.speed, b.motion.vy,
            math::cos(b.motion.heading) * b.motion.speed};
}

Vec3 rear_position(const Bike& b) {
    // Forward depends on heading and pitch alone, so leaning does not shift this point, which is
    // also where lay_ribbon puts its sample.
    return b.motion.pos -
           rear_offset *
               bike_axes(b.motion.heading, b.motion.pitch, b.motion.roll + b.motion.lean).forward;
}

void lay_ribbon(Bike& b) {
    if (!b.books.alive) {
        return;
    }
    const Axes axes = bike_axes(b.motion.heading, b.motion.pitch, b.motion.roll + b.motion.lean);
    b.ribbon.track(b.motion.pos - rear_offset * axes.forward, axes.forward, axes.up, b.motion.lean);
}

float fatal_angle(float speed, const Tuning& t) {
    return std::min(2.0f * max_turn_angle(speed, t), fatal_angle_cap);
}

bool fatal_impact(float angle, float speed, const Tuning& t) {
    return speed > min_fatal_speed && angle > fatal_angle(speed, t);
}

// The contact ends in a death, a bounce or, for a contact that is not solid, just the push-out
// with heading and speed kept. The angle is 0 for a graze or a bike moving away and π/2 head-on;
// the clamp also keeps rounding from taking asin outside its domain.
void apply_wall(Bike& b, const WallContact& contact, const Tuning& t, const Arena& arena) {
    const float h = b.motion.heading;
    const float v = b.motion.speed;
    const Vec3 n = contact.normal;
    b.motion.pos.x = contact.point.x + push_out * n.x;
    b.motion.pos.z = contact.point.z + push_out * n.z;

    const float sh = math::sin(h);
    const float ch = math::cos(h);
    const float d = sh * n.x + ch * n.z;
    const float angle = math::asin(std::clamp(-d, 0.0f, 1.0f));

    if (fatal_impact(angle, v, t)) {
        const float horizontal_sq = n.x * n.x + n.z * n.z;
        if (horizontal_sq > 1e-6f) {
            b.books.push_normal = unit_or_zero({n.x, 0.0f, n.z});
        }
        b.books.contact_point = contact.point;
        if (contact.owner) {
            b.books.pending_killer = static_cast<std::int32_t>(*contact.owner);
        }
        if (b.books.alive) {
            // Recorded before the speeds are cleared below.
            b.books.death_velocity = {sh * v, b.motion.vy, ch * v};
            b.books.death_cause = death::impact;
        }
        b.books.alive = false;
        b.motion.speed = 0.0f;
        b.motion.vy = 0.0f;
        return;
    }
    if (contact.solid) {
        // Mirrors the direction about the wall: heading 0.3 against normal (-1, 0, 0) becomes
        // -0.3.
        b.motion.heading = math::atan2(sh - 2.0f * d * n.x, ch - 2.0f * d * n.z);
        b.motion.speed = std::max(bounce_speed_factor * v, t.brake_speed);
        // Bouncing off one's own ribbon credits nobody.
        if (contact.owner && *contact.owner != b.id) {
            b.books.hit_by = static_cast<std::int32_t>(*contact.owner);
        }
        ++b.books.bounces;
        b.books.contact_point = contact.point;
        b.books.contact_normal = n;
        // Share of speed times share of the fatal angle: speed 8 at half that angle gives 0.5 ·
        // 0.5 = 0.25.
        b.books.bounce_strength =
            std::clamp(v / bounce_strength_speed, 0.0f, 1.0f) *
            std::clamp(angle / std::max(fatal_angle(v, t), 0.001f), 0.0f, 1.0f);
    }
    if (!b.motion.airborne) {
        reseat(b, arena);
    }
}

// Safe to repeat: a bike already dead keeps its first cause and velocity.
void destroy_bike(Bike& b, std::uint8_t cause) {
    if (b.books.alive) {
        b.books.death_velocity = travel_velocity(b);
        b.books.death_cause = cause;
    }
    b.books.alive = false;
    b.motion.speed = 0.0f;
    b.motion.vy = 0.0f;
}

}  // namespace bike

Bike Bike::at(std::uint32_t id, Vec3 pos, float heading) {
    Bike b;
    const bike::Axes axes = bike::bike_axes(heading, 0.0f, 0.0f);
    // The ribbon starts with a sample at the rear point, where laying continues.
    b.ribbon = Ribbon(
        id, RibbonSample{pos - bike::rear_offset * axes.forward, axes.forward, axes.up, 0.0f});
    b.motion.pos = pos;
    b.motion.heading = heading;
    b.id = id;
    b.books.spawn_pos = pos;
    b.books.spawn_heading = heading;
    b.books.last_ground = pos;
    return b;
}

// Rebuilds the bike from its id and spawn pose, so its ribbon and its other state start afresh.
void Bike::respawn() {
    *this = at(id, books.spawn_pos, books.spawn_heading);
}

}  // namespace sim
