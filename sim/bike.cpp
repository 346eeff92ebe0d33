#include "sim/bike.hpp"

#include <algorithm>

namespace bike {
namespace {

// Heights a grounded bike climbs without meeting a wall, and re-seats across.
constexpr float climb_height = 0.45f;
constexpr float fall_height = -4.0f;
constexpr float push_out = 0.4f;
constexpr float min_fatal_speed = 4.0f;
constexpr float turn_angle_factor = 0.36f;
constexpr float fatal_angle_cap = 0.68f;
constexpr float bounce_speed_factor = 0.92f;
constexpr float bounce_strength_speed = 16.0f;
// The suspension: stiffness and damping (1/s², 1/s), travel, and the landing's share of vy.
constexpr float spring = 48.0f;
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

float smooth_toward(float value, float target, float response, float dt) {
    return value + (target - value) * (1.0f - math::exp(-response * dt));
}

void advance_suspension(Bike& b, float dt) {
    b.susp_vel += (-spring * b.susp_offset - damping * b.susp_vel) * dt;
}

void step_speed(Bike& b, const TickInput& input, const Tuning& t, bool grounded, float dt,
                float& steer_axis) {
    if (b.finish) {
        const std::uint64_t n = *b.finish;
        if (n == 0) {
            b.speed = 0.0f;
            steer_axis = 0.0f;
        } else {
            // Both counts convert on their own: past 2^24 ticks, n − 1 and n may round alike.
            b.speed = std::max(b.speed, 0.0f) * static_cast<float>(n - 1) / static_cast<float>(n);
            if (b.speed <= 0.0f) {
                steer_axis = 0.0f;
            }
        }
        return;
    }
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
    if (step >= std::fabs(target - b.speed)) {
        b.speed = target;
    } else {
        b.speed += target > b.speed ? step : -step;
    }
    if (grounded) {
        b.speed -= t.gravity * math::sin(b.pitch) * math::cos(b.pitch) * dt;
    }
    b.speed = std::clamp(b.speed, std::min(t.brake_speed, std::max(b.speed, 0.0f)), t.boost_speed);
}

void fly(Bike& b, float x, float z, const Tuning& t, const Arena& arena, float dt) {
    b.pos.x = x;
    b.pos.z = z;
    b.vy -= t.gravity * dt;
    b.pos.y += b.vy * dt;
    const float k = 1.0f - math::exp(-flight_settle * dt);
    b.pitch += (math::atan2(b.vy, std::max(b.speed, 4.0f)) - b.pitch) * k;
    b.roll += (0.0f - b.roll) * k;
    advance_suspension(b, dt);
    b.susp_offset += b.susp_vel * dt;

    const Surface ground = arena.sample_near(b.pos.x, b.pos.z, b.pos.y);
    if (ground.height >= b.pos.y) {
        b.pos.y = ground.height;
        b.airborne = false;
        b.susp_offset = 0.0f;
        b.susp_vel = b.vy * landing_compression;
        b.vy = 0.0f;
        const Angles angles = angles_on_surface(b.heading, ground.normal);
        b.pitch = angles.pitch;
        b.roll = angles.roll;
    }
}

void ride(Bike& b, float x, float z, const Tuning& t, const Arena& arena, float dt) {
    const Surface ground = arena.sample_near(x, z, b.pos.y);
    const float base = b.pos.y - b.susp_offset;
    if (ground.height > base + climb_height) {
        const Vec3 back{b.pos.x - x, 0.0f, b.pos.z - z};
        const float back_len = length(back);
        const Vec3 normal = back_len > 1e-8f
                                ? back / back_len
                                : Vec3{-math::sin(b.heading), 0.0f, -math::cos(b.heading)};
        apply_wall(b, WallContact{std::nullopt, normal, b.pos, true}, t, arena);
        return;
    }
    b.pos.x = x;
    b.pos.z = z;
    const float rise =
        b.speed * math::sin(b.pitch) / std::max(math::cos(b.pitch), 0.2f) - t.gravity * dt;
    const float launch_y = base + rise * dt;
    const float margin = t.boost_speed - t.brake_speed <= 0.001f
                             ? 0.006f
                             : 0.05f - 0.044f * std::clamp((b.speed - t.brake_speed) /
                                                               (t.boost_speed - t.brake_speed),
                                                           0.0f, 1.0f);
    if (launch_y > ground.height + margin) {
        // Off a ramp's top or a kicker: the suspension offset leaves y and keeps its value.
        b.airborne = true;
        b.vy = rise;
        b.pos.y = launch_y;
        return;
    }
    const Angles angles = angles_on_surface(b.heading, ground.normal);
    b.pitch = angles.pitch;
    b.roll = angles.roll;
    advance_suspension(b, dt);
    b.susp_offset = std::clamp(b.susp_offset + b.susp_vel * dt, travel_down, travel_up);
    b.pos.y = ground.height + b.susp_offset;
    b.vy = 0.0f;
}

void reseat(Bike& b, const Arena& arena) {
    const Surface ground = arena.sample_near(b.pos.x, b.pos.z, b.pos.y);
    if (std::fabs(ground.height - (b.pos.y - b.susp_offset)) <= climb_height) {
        const Angles angles = angles_on_surface(b.heading, ground.normal);
        b.pitch = angles.pitch;
        b.roll = angles.roll;
        b.pos.y = ground.height + b.susp_offset;
        b.airborne = false;
        b.vy = 0.0f;
    }
}

}  // namespace

void step_motion(Bike& b, const TickInput& input, const Tuning& t, const Arena& arena, float dt) {
    if (!b.alive) {
        return;
    }
    const bool grounded = !b.airborne;
    float steer_axis = input.steer_axis();
    step_speed(b, input, t, grounded, dt, steer_axis);
    b.steer = smooth_toward(b.steer, steer_axis, t.steer_response, dt);
    if (grounded) {
        b.heading = math::wrap_angle(b.heading - yaw_rate_for_speed(b.speed, t) * b.steer * dt);
    }
    const float bank = std::min(bank_for_speed(b.speed, t), t.max_lean);
    const float lean_target = std::clamp(-b.steer * bank, -t.max_lean, t.max_lean);
    b.lean = smooth_toward(b.lean, lean_target, t.lean_response, dt);

    const float x = b.pos.x + math::sin(b.heading) * b.speed * dt;
    const float z = b.pos.z + math::cos(b.heading) * b.speed * dt;
    if (const std::optional<WallContact> wall = arena.obstructing_wall(b.pos, x, z)) {
        apply_wall(b, *wall, t, arena);
    } else if (grounded) {
        ride(b, x, z, t, arena, dt);
    } else {
        fly(b, x, z, t, arena, dt);
    }

    if (!b.alive) {
        return;
    }
    if (b.pos.y < fall_height) {
        destroy_bike(b, death::fall);
    } else if (!b.airborne) {
        b.last_ground = b.pos;
    }
}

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
    return {math::sin(b.heading) * b.speed, b.vy, math::cos(b.heading) * b.speed};
}

Vec3 rear_position(const Bike& b) {
    return b.pos - rear_offset * bike_axes(b.heading, b.pitch, b.roll + b.lean).forward;
}

void lay_ribbon(Bike& b) {
    if (!b.alive) {
        return;
    }
    const Axes axes = bike_axes(b.heading, b.pitch, b.roll + b.lean);
    b.ribbon.track(b.pos - rear_offset * axes.forward, axes.forward, axes.up, b.lean);
}

float fatal_angle(float speed, const Tuning& t) {
    return std::min(2.0f * max_turn_angle(speed, t), fatal_angle_cap);
}

bool fatal_impact(float angle, float speed, const Tuning& t) {
    return speed > min_fatal_speed && angle > fatal_angle(speed, t);
}

void apply_wall(Bike& b, const WallContact& contact, const Tuning& t, const Arena& arena) {
    const float h = b.heading;
    const float v = b.speed;
    const Vec3 n = contact.normal;
    b.pos.x = contact.point.x + push_out * n.x;
    b.pos.z = contact.point.z + push_out * n.z;

    const float sh = math::sin(h);
    const float ch = math::cos(h);
    const float d = sh * n.x + ch * n.z;
    const float angle = math::asin(std::clamp(-d, 0.0f, 1.0f));

    if (fatal_impact(angle, v, t)) {
        const float horizontal_sq = n.x * n.x + n.z * n.z;
        if (horizontal_sq > 1e-6f) {
            b.push_normal = unit_or_zero({n.x, 0.0f, n.z});
        }
        b.contact_point = contact.point;
        if (contact.owner) {
            b.pending_killer = static_cast<std::int32_t>(*contact.owner);
        }
        if (b.alive) {
            b.death_velocity = {sh * v, b.vy, ch * v};
            b.death_cause = death::impact;
        }
        b.alive = false;
        b.speed = 0.0f;
        b.vy = 0.0f;
        return;
    }
    if (contact.solid) {
        b.heading = math::atan2(sh - 2.0f * d * n.x, ch - 2.0f * d * n.z);
        b.speed = std::max(bounce_speed_factor * v, t.brake_speed);
        if (contact.owner && *contact.owner != b.id) {
            b.hit_by = static_cast<std::int32_t>(*contact.owner);
        }
        ++b.bounces;
        b.contact_point = contact.point;
        b.contact_normal = n;
        b.bounce_strength = std::clamp(v / bounce_strength_speed, 0.0f, 1.0f) *
                            std::clamp(angle / std::max(fatal_angle(v, t), 0.001f), 0.0f, 1.0f);
    }
    if (!b.airborne) {
        reseat(b, arena);
    }
}

void destroy_bike(Bike& b, std::uint8_t cause) {
    if (b.alive) {
        b.death_velocity = travel_velocity(b);
        b.death_cause = cause;
    }
    b.alive = false;
    b.speed = 0.0f;
    b.vy = 0.0f;
}

}  // namespace bike

Bike Bike::at(std::uint32_t id, Vec3 pos, float heading) {
    Bike b;
    const bike::Axes axes = bike::bike_axes(heading, 0.0f, 0.0f);
    b.ribbon = Ribbon(
        id, RibbonSample{pos - bike::rear_offset * axes.forward, axes.forward, axes.up, 0.0f});
    b.pos = pos;
    b.heading = heading;
    b.id = id;
    b.spawn_pos = pos;
    b.spawn_heading = heading;
    b.last_ground = pos;
    return b;
}

Bike Bike::with_id(std::uint32_t id) {
    return at(id, Vec3{}, 0.0f);
}

void Bike::respawn() {
    *this = at(id, spawn_pos, spawn_heading);
}
