/*
 * Stages the practice match for a ribbon crash by overwriting the bikes' poses and speeds and
 * feeding one bike's ribbon the samples it would otherwise have to ride for.
 */
#include "sim/showcase.hpp"

#include "sim/math.hpp"

namespace sim {

namespace showcase {

Sim ribbon_crash_sim() {
    Sim sim = Sim::practice();
    const float slow = sim.tuning.brake_speed;

    Bike& first = sim.bikes[0];
    first = Bike::at(0, Vec3{0.0f, 0.0f, sim.arena.extent - 8.0f}, 0.96f);
    first.motion.speed = slow;

    Bike& layer = sim.bikes[2];
    // Heading pi/2 points along +x, matching the forward axis given to the ribbon samples below.
    layer = Bike::at(2, Vec3{39.5f, 0.0f, 68.0f}, math::pi / 2.0f);
    layer.motion.speed = slow;
    const Vec3 forward{1.0f, 0.0f, 0.0f};
    const Vec3 up{0.0f, 1.0f, 0.0f};
    // The seed is the sample for k = 0, so the loop starts at 1.
    layer.ribbon.seed(Vec3{-12.0f, 0.0f, 68.0f}, forward, up, 0.0f);
    // Every 0.5 m from −11.5 to 38.5: it ends about a metre behind the bike.
    for (int k = 1; k <= 101; ++k) {
        const float x = -12.0f + 0.5f * static_cast<float>(k);
        layer.ribbon.track(Vec3{x, 0.0f, 68.0f}, forward, up, 0.0f);
    }

    Bike& rider = sim.bikes[1];
    rider = Bike::at(1, Vec3{-6.0f, 0.0f, 62.0f}, math::pi / 2.0f);
    rider.motion.speed = slow;
    return sim;
}

}  // namespace showcase

}  // namespace sim
