/*
 * Builds the starting state of a scripted scene: it takes the practice match, cuts it down to one
 * bike and changes that bike's pose or speed, while the ribbon scene comes ready-made from the
 * showcase.
 */
#include "sim/scenario.hpp"

#include "sim/showcase.hpp"

namespace sim {

namespace scenario {

namespace {

Sim only_first_rider() {
    Sim sim = Sim::practice();
    sim.bikes.resize(1);
    return sim;
}

}  // namespace

Sim approach_wall(bool head_on) {
    Sim sim = only_first_rider();
    const float distance = head_on ? 28.0f : 16.0f;
    sim.bikes[0] = Bike::at(0, Vec3{0.0f, 0.0f, sim.arena.extent - distance}, 0.0f);
    // Comes after the bike is replaced, as the assignment would overwrite the speed.
    sim.bikes[0].motion.speed = head_on ? sim.tuning.boost_speed : sim.tuning.brake_speed;
    return sim;
}

Sim scenario_sim(std::uint8_t kind) {
    switch (kind) {
        case head_on:
            return approach_wall(true);
        case ramp_jump: {
            Sim sim = only_first_rider();
            sim.bikes[0].motion.speed = sim.tuning.cruise_speed;
            return sim;
        }
        case ribbons:
            return showcase::ribbon_crash_sim();
        default: {
            // About 0.62 rad into the wall: under the fatal 0.68, so it bounces.
            Sim sim = approach_wall(false);
            // Heading 0 points straight at the wall, so the angle left is pi/2 − 0.95, about 0.62.
            sim.bikes[0].motion.heading = 0.95f;
            return sim;
        }
    }
}

}  // namespace scenario

}  // namespace sim
