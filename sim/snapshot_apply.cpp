// Snapshots against a live match: built from the server's Sim after a step, written over the
// client's Sim, and the client's replay of its own inputs on top (reconciliation).

#include <algorithm>
#include <cmath>

#include "sim/match.hpp"
#include "sim/snapshot.hpp"

namespace sim {

namespace {

constexpr std::uint8_t nobody = 0xFF;

// An id of 255 or more shares its byte with "nobody", so `kill` reads it back as -1. Ids 0 to 254
// survive the trip unchanged.
std::uint8_t killer_byte(const Bike& bike) {
    if (bike.books.alive || bike.books.killer < 0) {
        return nobody;
    }
    return static_cast<std::uint8_t>(std::min<std::int32_t>(bike.books.killer, 255));
}

BikeSnap describe(const Bike& bike, std::size_t seat, std::span<const std::string> names,
                  std::span<const std::uint8_t> colors) {
    BikeSnap snap;
    snap.name =
        seat < names.size() && !names[seat].empty() ? names[seat] : snapshot::bot_name(seat);
    // Zero stands for "not dead", so a death at tick 0 looks the same as none here. `alive`
    // carries the real state, and `kill` replaces the zero.
    snap.death_tick = bike.books.died_at.value_or(0);
    snap.id = bike.id;
    snap.position = bike.motion.pos;
    snap.heading = bike.motion.heading;
    snap.pitch = bike.motion.pitch;
    snap.speed = bike.motion.speed;
    snap.lean = bike.motion.lean;
    snap.vertical_speed = bike.motion.vy;
    snap.alive = bike.books.alive;
    snap.airborne = bike.motion.airborne;
    snap.color = seat < colors.size() ? colors[seat] : static_cast<std::uint8_t>(seat & 15);
    snap.killer = killer_byte(bike);
    return snap;
}

// Runs for each bike the snapshot calls alive, dead or not on the client, so a death the client
// only predicted is undone. Motion is left to `write_into`, which overwrites it next.
void revive(Bike& bike) {
    bike.books.alive = true;
    bike.books.died_at.reset();
    bike.books.killer = -1;
    bike.books.death_velocity = Vec3{};
    bike.books.push_normal = Vec3{};
    bike.ribbon.clear_collapse();
}

// Must run before `write_into` copies the snapshot's motion, because the death velocity comes from
// the client's own last heading and speed. A bike that is already dead keeps its first velocity
// when later snapshots repeat the death.
void kill(Bike& bike, const BikeSnap& snap, std::uint64_t snap_tick) {
    if (bike.books.alive) {
        // The debris flies on from where the client last saw the bike going.
        bike.books.death_velocity =
            Vec3{math::sin(bike.motion.heading) * bike.motion.speed, bike.motion.vy,
                 math::cos(bike.motion.heading) * bike.motion.speed};
    }
    // Keeps the stored death tick above 0, which would read as "not dead" if described again. With
    // no death tick sent, a snapshot at tick 120 gives 120 and one at tick 0 gives 1.
    const std::uint64_t death_tick =
        snap.death_tick != 0 ? snap.death_tick : std::max<std::uint64_t>(snap_tick, 1);
    bike.books.died_at = death_tick;
    bike.books.killer = snap.killer == nobody ? -1 : snap.killer;
    bike.books.alive = false;
    // The collapse is dated from the death, then brought up to the snapshot: a death at 100 seen
    // in snapshot 130 begins at 100 and updates to 130.
    bike.ribbon.begin_collapse(death_tick);
    bike.ribbon.update_collapse(snap_tick);
}

bool is_finite_record(const BikeSnap& b) {
    return std::isfinite(b.position.x) && std::isfinite(b.position.y) &&
           std::isfinite(b.position.z) && std::isfinite(b.heading) && std::isfinite(b.pitch) &&
           std::isfinite(b.speed) && std::isfinite(b.lean) && std::isfinite(b.vertical_speed);
}

}  // namespace

Snapshot Snapshot::from_sim(const Sim& sim, std::uint8_t teams,
                            std::span<const std::string> seat_names,
                            std::span<const std::uint8_t> seat_colors, std::uint32_t round,
                            std::uint32_t seed, std::uint8_t arena,
                            std::vector<std::uint8_t> headcounts) {
    Snapshot snap;
    snap.tick = sim.tick;
    snap.elimination = sim.elimination;
    snap.teams = teams;
    snap.round = round;
    snap.seed = seed;
    snap.arena = arena;
    snap.headcounts = std::move(headcounts);
    snap.bikes.reserve(sim.bikes.size());
    for (std::size_t i = 0; i < sim.bikes.size(); ++i) {
        snap.bikes.push_back(describe(sim.bikes[i], i, seat_names, seat_colors));
    }
    return snap;
}

// Bikes are paired by index, not by id; the id itself is overwritten.
void Snapshot::write_into(Sim& sim) const {
    sim.tick = tick;
    sim.elimination = elimination;
    const std::size_t shared = std::min(bikes.size(), sim.bikes.size());
    for (std::size_t i = 0; i < shared; ++i) {
        const BikeSnap& snap = bikes[i];
        Bike& bike = sim.bikes[i];
        bike.id = snap.id;
        if (snap.alive) {
            revive(bike);
        } else {
            kill(bike, snap, tick);
        }
        bike.motion.pos = snap.position;
        bike.motion.heading = snap.heading;
        bike.motion.pitch = snap.pitch;
        bike.motion.speed = snap.speed;
        bike.motion.lean = snap.lean;
        bike.motion.vy = snap.vertical_speed;
        bike.motion.airborne = snap.airborne;
    }
    // Comes after the loop so that the grid is built from the positions and alive flags just
    // written.
    sim.nav.refresh_all(sim.arena, sim.bikes);
}

namespace snapshot {

bool is_playable(const Snapshot& snap) {
    return snap.bikes.size() <= max_bikes && snap.teams <= max_teams &&
           std::all_of(snap.bikes.begin(), snap.bikes.end(), is_finite_record);
}

// The colour list sets the seat count the other lists must match. With 4 seats, the receiver's
// seat may be 0 to 3 or 255.
bool is_playable(const Welcome& welcome) {
    const std::size_t seats = welcome.seat_colors.size();
    return seats >= 1 && seats <= max_bikes && welcome.seat_names.size() == seats &&
           welcome.seat_teams.size() == seats && welcome.teams <= max_teams &&
           (welcome.seat < seats || welcome.seat == no_seat);
}

// History must be in rising tick order. For a snapshot at tick 100, entries 98 and 99 are skipped
// and 100 and 101 are stepped; if 102 is missing, 103 never matches and the match stays at 102.
void reconcile(Sim& sim, const Snapshot& snap, std::span<const HistoryEntry> history) {
    snap.write_into(sim);
    for (const HistoryEntry& entry : history) {
        if (entry.tick >= snap.tick && entry.tick == sim.tick) {
            sim.step(entry.inputs);
        }
    }
}

}  // namespace snapshot

}  // namespace sim
