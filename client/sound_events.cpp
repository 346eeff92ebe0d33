/*
 * Turns changes in the match into queued sounds by comparing the bikes with a stored copy from the
 * frame before. detect_sim_sounds gathers the resources and the screen into a Seen, detect pushes
 * what changed into the SfxQueue, and due later hands the entries out. SimWatch carries the copy
 * between frames: a comparison must come before its field is overwritten, and rebaseline must size
 * the per-bike vectors before detect indexes them.
 */
#include "client/sound_events.hpp"

#include <algorithm>
#include <cmath>

#include "client/net.hpp"
#include "client/round.hpp"
#include "client/sim_driver.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"

namespace client::sound {

namespace {

constexpr std::uint64_t ticks_per_second = 60;

// The screen the watcher saw in its last frame, to notice the game screen coming back.
struct WatchedScreen {
    std::optional<std::uint8_t> screen;
};

// The frame of the last menu ping.
struct PingFrame {
    std::optional<std::uint64_t> frame;
};

}  // namespace

void SfxQueue::push(const Sfx& sfx) {
    entries.push_back({sfx.kind == kind::firework ? firework_delay : 0.0f, sfx});
}

// Splits the entries in one pass, which keeps push order on both sides. An entry without a delay
// leaves at the first call, even with dt at 0; a firework counted down from 0.5 s by 0.2 s a call
// leaves at the third.
std::vector<Sfx> SfxQueue::due(float dt) {
    std::vector<Sfx> out;
    std::vector<Entry> kept;
    for (Entry& entry : entries) {
        entry.delay -= dt;
        if (entry.delay <= 0.0f) {
            out.push_back(entry.sfx);
        } else {
            kept.push_back(entry);
        }
    }
    entries = std::move(kept);
    return out;
}

// Clearing in_countdown makes a countdown that is still running tick at once in the next
// detection, while a start that has already passed gives no go sound.
void rebaseline(SimWatch& watch, const sim::Sim& sim) {
    const std::size_t n = sim.bikes.size();
    watch.alive.assign(n, false);
    watch.bounces.assign(n, 0);
    watch.airborne.assign(n, false);
    watch.impact_speed.assign(n, 0.0f);
    watch.last_landing_tick.assign(n, 0);
    for (std::size_t j = 0; j < n; ++j) {
        const sim::Bike& bike = sim.bikes[j];
        watch.alive[j] = bike.books.alive;
        watch.bounces[j] = bike.books.bounces;
        watch.airborne[j] = bike.motion.airborne;
    }
    watch.in_countdown = false;
}

void detect(SimWatch& watch, SfxQueue& queue, const Seen& seen) {
    const sim::Sim& sim = *seen.sim;
    if (sim.tick < watch.seen_tick || seen.round != watch.seen_round ||
        sim.bikes.size() != watch.alive.size()) {
        rebaseline(watch, sim);
    }
    watch.seen_tick = sim.tick;
    watch.seen_round = seen.round;
    if (!seen.in_game) {
        return;
    }

    if (sim.tick < sim.go_tick) {
        const std::uint64_t left = sim.go_tick - sim.tick;
        // Rounds up to whole seconds: 180 ticks left give 3, 121 still give 3 and 120 give 2, so
        // the last number before the start is 1.
        const std::uint64_t n = (left + ticks_per_second - 1) / ticks_per_second;
        if (!watch.in_countdown || n != watch.countdown_number) {
            queue.push({.kind = kind::countdown_tick});
        }
        watch.in_countdown = true;
        watch.countdown_number = n;
    } else {
        if (watch.in_countdown) {
            queue.push({.kind = kind::go});
        }
        watch.in_countdown = false;
    }

    for (std::size_t j = 0; j < sim.bikes.size(); ++j) {
        const sim::Bike& bike = sim.bikes[j];
        const bool own = seen.own == j;
        if (watch.alive[j] && !bike.books.alive) {
            queue.push({.kind = own ? kind::own_crash : kind::crash, .position = bike.motion.pos});
        }
        if (bike.books.alive) {
            if (bike.motion.airborne) {
                // The landing below uses this stored value, not the vy of the frame on the ground.
                // A bike that is still rising stores 0.
                watch.impact_speed[j] = std::max(-bike.motion.vy, 0.0f);
            } else if (watch.airborne[j]) {
                const float since =
                    sim.tick >= watch.last_landing_tick[j]
                        ? static_cast<float>(sim.tick - watch.last_landing_tick[j]) /
                              static_cast<float>(ticks_per_second)
                        : 0.0f;
                const float impact = watch.impact_speed[j];
                // An impact of 11 m/s gives (11 − 4) / (18 − 4) = 0.5. A landing that is too soft
                // or too early leaves last_landing_tick alone, so the gap counts from the last one
                // that sounded.
                if (impact >= landing_min_speed && since >= landing_gap_seconds) {
                    const float strength = std::clamp(
                        (impact - landing_min_speed) / (landing_full_speed - landing_min_speed),
                        0.0f, 1.0f);
                    queue.push({.kind = kind::landing,
                                .own = own,
                                .position = bike.motion.pos,
                                .strength = strength});
                    watch.last_landing_tick[j] = sim.tick;
                }
                watch.impact_speed[j] = 0.0f;
            }
        }
        watch.airborne[j] = bike.motion.airborne;
        // Several bounces between two frames make one sound, with the contact point and strength
        // the books hold now.
        if (bike.books.bounces != watch.bounces[j]) {
            queue.push({.kind = kind::bounce,
                        .position = bike.books.contact_point,
                        .strength = bike.books.bounce_strength});
        }
        watch.alive[j] = bike.books.alive;
        watch.bounces[j] = bike.books.bounces;
    }
}

void detect_sim_sounds(engine::World& world) {
    const auto* cs = world.try_resource<sim_driver::ClientSim>();
    auto* watch = world.try_resource_mut<SimWatch>();
    auto* queue = world.try_resource_mut<SfxQueue>();
    if (!cs || !watch || !queue) {
        return;
    }
    const auto* play = world.try_resource<NetPlay>();
    const auto* rider = world.try_resource<round::Watch>();
    const std::uint8_t screen = sim_driver::menu_screen(world);
    const bool in_game = screen == sim_driver::screen_in_game;

    // Back on the game screen (a networked match ran on behind the menu): what happened
    // meanwhile is taken as seen instead of sounding all at once.
    auto& last = world.insert_resource_if_absent(WatchedScreen{});
    if (in_game && last.screen && *last.screen != sim_driver::screen_in_game) {
        rebaseline(*watch, cs->sim);
    }
    last.screen = screen;

    Seen seen{&cs->sim, play ? play->round : 0, in_game, std::nullopt};
    // Without an own slot the optional stays empty and equals no index in detect, so every crash
    // is then pushed as another rider's.
    if (rider && !rider->observing) {
        seen.own = static_cast<std::size_t>(rider->own);
    }
    detect(*watch, *queue, seen);
}

void push_menu_ping(engine::World& world) {
    const auto* time = world.try_resource<engine::Time>();
    const std::uint64_t frame = time ? time->frame_count : 0;
    auto& last = world.insert_resource_if_absent(PingFrame{});
    // An empty optional differs from any frame number, so the first ping passes even in frame 0.
    if (last.frame == frame) {
        return;
    }
    last.frame = frame;
    world.insert_resource_if_absent(SfxQueue{}).push({.kind = kind::menu_ping});
}

}  // namespace client::sound
