/*
 * Steers a demo rider from three probes: half left, half right and straight ahead. blocked_ray
 * answers each probe by asking the arena walls, the other living riders and the ribbons in turn,
 * stopping at the first obstacle, and dummy_input turns the three answers into steering and
 * braking. Nothing is kept between calls; variety comes from the tick and the bike's id.
 */
#include "sim/dummy.hpp"

#include "sim/collide.hpp"
#include "sim/math.hpp"

namespace sim {

namespace dummy {

namespace {

// Another living rider counts when it lies ahead within a narrow cone: about 2.6 m to the side
// at close range.
bool rider_ahead(const Bike& bike, float angle, float length, std::span<const Bike> bikes) {
    const float fx = math::sin(angle);
    const float fz = math::cos(angle);
    for (const Bike& other : bikes) {
        if (!other.books.alive || other.id == bike.id) {
            continue;
        }
        const float vx = other.motion.pos.x - bike.motion.pos.x;
        const float vz = other.motion.pos.z - bike.motion.pos.z;
        const float w = vx * fx + vz * fz;
        if (w > 0.0f && w < length && vx * vx + vz * vz < 0.15f * (w * w) + 5.76f) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool blocked_ray(const Bike& bike, float angle, float length, const Arena& arena,
                 std::span<const Bike> bikes) {
    const Vec3 end = bike.motion.pos + length * math::heading(angle);
    if (arena.obstructing_wall(bike.motion.pos, end.x, end.z)) {
        return true;
    }
    if (rider_ahead(bike, angle, length, bikes)) {
        return true;
    }
    return collide::ribbon_contact_bikes(bike.id, bike.motion.pos, end, bikes).has_value();
}

TickInput dummy_input(const Bike& bike, const Arena& arena, std::span<const Bike> bikes,
                      std::uint64_t tick) {
    if (!bike.books.alive) {
        return {};
    }
    const float h = bike.motion.heading;
    const bool left = blocked_ray(bike, h + 0.55f, 11.0f, arena, bikes);
    const bool right = blocked_ray(bike, h - 0.55f, 11.0f, arena, bikes);
    const bool ahead = blocked_ray(bike, h, 16.0f, arena, bikes);
    TickInput input;
    input.brake = ahead;
    if (left != right) {
        input.steer = left ? 1 : -1;
    } else if (left || ahead) {
        input.steer = (tick + bike.id) % 2 == 0 ? 1 : -1;
    } else {
        // Integer division holds d for 45 ticks, and the id shifts it so that neighbouring ids do
        // not wander in step. Bike 3 at tick 315 gets 7 + 33 = 40, so d = 0 and steer −1; from
        // tick 360 d = 1 and steer 1, then eight stretches run straight.
        const std::uint64_t d = (tick / 45 + 11u * std::uint64_t{bike.id}) % 10;
        input.steer = d == 0 ? -1 : (d == 1 ? 1 : 0);
    }
    return input;
}

}  // namespace dummy

}  // namespace sim
