/*
 * Steps the frame clock once per frame: a system in the first stage reads the steady clock and
 * turns the gap since the previous start into a real delta and a capped, scaled virtual one.
 */
#include "engine/time.hpp"

#include <algorithm>

#include "engine/app.hpp"

namespace engine {

namespace time_step {

void install(App& app) {
    app.world().insert_resource_if_absent(Time{});
    app.add_system(Stage::first, advance_name, [](World& world) {
        advance(world.resource_mut<Time>(), std::chrono::steady_clock::now());
    });
}

void advance(Time& time, std::chrono::steady_clock::time_point now) {
    double real = 0.0;
    if (time.last_start)
        real = std::chrono::duration<double>(now - *time.last_start).count();
    time.last_start = now;
    real = std::max(real, 0.0);
    time.real_delta = static_cast<float>(real);
    time.real_elapsed += real;
    // With the defaults, a 2 s stall gives 0.25 virtual seconds, while real_elapsed gains 2.
    const double stepped = std::min(real, static_cast<double>(time.max_delta));
    const double scaled = stepped * static_cast<double>(std::max(time.relative_speed, 0.0f));
    time.delta = static_cast<float>(scaled);
    time.elapsed += scaled;
    ++time.frame_count;
}

}  // namespace time_step

}  // namespace engine
