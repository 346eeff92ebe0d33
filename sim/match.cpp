#include "sim/match.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>

#include "sim/bot.hpp"
#include "sim/collide.hpp"

namespace sim {

namespace {

// t − from, never negative.
std::uint64_t ticks_since(std::uint64_t t, std::uint64_t from) {
    return t > from ? t - from : 0;
}

bool is_own(std::int32_t rider, std::uint32_t id) {
    return rider >= 0 && static_cast<std::uint32_t>(rider) == id;
}

// The rider credited with a death at tick t: the owner of the ribbon that killed it, or else the
// owner of the rival ribbon it bounced off within the credit window. Nobody for its own ribbon.
std::int32_t credited_killer(const Bike& b, std::uint64_t t) {
    if (b.books.pending_killer != -1) {
        return is_own(b.books.pending_killer, b.id) ? -1 : b.books.pending_killer;
    }
    if (b.books.last_toucher != -1 && !is_own(b.books.last_toucher, b.id) &&
        ticks_since(t, b.books.touched_at) <= kill_credit_window) {
        return b.books.last_toucher;
    }
    return -1;
}

// Phase 3 of the step: the wind-down after an elimination round ended at `end`. Returns whether
// ribbons are still laid in this step.
bool run_wind_down(std::vector<Bike>& bikes, std::optional<std::uint64_t> end, std::uint64_t t) {
    if (!end) {
        for (Bike& b : bikes) {
            b.books.finish.reset();
        }
        return true;
    }
    const std::uint64_t left = ticks_since(*end + wind_down, t);
    if (left > ribbons_stop_left) {
        for (Bike& b : bikes) {
            b.books.finish.reset();
        }
        return true;
    }
    for (Bike& b : bikes) {
        if (left <= roll_out_left) {
            b.books.finish = ticks_since(left, stand_still_left);
        } else {
            b.books.finish.reset();
        }
        b.ribbon.begin_collapse(t);
    }
    return false;
}

void keep_books(Bike& b, std::uint64_t t, bool lay_ribbons) {
    if (b.books.hit_by != -1 && !is_own(b.books.hit_by, b.id)) {
        b.books.last_toucher = b.books.hit_by;
        b.books.touched_at = t;
    }
    b.books.hit_by = -1;
    if (b.books.alive) {
        b.books.pending_killer = -1;
        if (lay_ribbons) {
            bike::lay_ribbon(b);
        }
    } else if (!b.books.died_at) {
        b.books.died_at = t;
        b.books.killer = credited_killer(b, t);
        b.books.pending_killer = -1;
        b.ribbon.begin_collapse(t);
    }
    if (b.ribbon.collapse_start()) {
        b.ribbon.update_collapse(t);
    }
}

std::uint32_t word(float v) {
    return std::bit_cast<std::uint32_t>(v);
}
std::uint32_t word(bool v) {
    return v ? 1u : 0u;
}
std::uint32_t word(std::int32_t v) {
    return static_cast<std::uint32_t>(v);
}
std::uint32_t low_word(std::uint64_t v) {
    return static_cast<std::uint32_t>(v);
}

void push_vec(std::vector<std::uint32_t>& out, Vec3 v) {
    out.push_back(word(v.x));
    out.push_back(word(v.y));
    out.push_back(word(v.z));
}

// --- Set-ups ----------------------------------------------------------------------------------

// An unknown size code from the wire is taken as auto rather than trusted.
ArenaSize size_from_code(std::uint8_t code) {
    return code <= static_cast<std::uint8_t>(ArenaSize::huge) ? static_cast<ArenaSize>(code)
                                                              : ArenaSize::automatic;
}

float hosted_extent(ArenaSize size, std::uint32_t players, bool team_game) {
    switch (size) {
        case ArenaSize::small:
            return team_game ? 180.0f : 126.0f;
        case ArenaSize::medium:
            return team_game ? 300.0f : 210.0f;
        case ArenaSize::large:
            return team_game ? 450.0f : 315.0f;
        case ArenaSize::huge:
            return team_game ? 660.0f : 462.0f;
        case ArenaSize::automatic:
            break;
    }
    if (players <= 4) {
        return team_game ? 180.0f : 126.0f;
    }
    if (players <= 8) {
        return team_game ? 300.0f : 210.0f;
    }
    return team_game ? 450.0f : 315.0f;
}

struct QuickMatch {
    std::uint32_t riders;
    std::uint8_t teams;
    float extent;
};

QuickMatch quick_match(ArenaSize size, bool team_mode) {
    switch (size) {
        case ArenaSize::small:
            return team_mode ? QuickMatch{4, 2, 180.0f} : QuickMatch{2, 0, 126.0f};
        case ArenaSize::large:
            return team_mode ? QuickMatch{9, 3, 450.0f} : QuickMatch{4, 0, 315.0f};
        case ArenaSize::huge:
            return team_mode ? QuickMatch{12, 4, 660.0f} : QuickMatch{6, 0, 462.0f};
        case ArenaSize::automatic:
        case ArenaSize::medium:
            break;
    }
    return team_mode ? QuickMatch{6, 2, 300.0f} : QuickMatch{3, 0, 210.0f};
}

// The home spot of team t, facing the centre.
field::SpawnSpot team_home(std::uint32_t team, float extent) {
    const float far = extent - 22.0f;
    switch (team) {
        case 0:
            return {-far, 0.0f, math::pi / 2.0f};
        case 1:
            return {far, 0.0f, -math::pi / 2.0f};
        case 2:
            return {0.0f, -far, 0.0f};
        default:
            return {0.0f, far, math::pi};
    }
}

std::vector<field::SpawnSpot> team_rows(std::uint32_t count, float extent, std::uint8_t teams) {
    std::vector<field::SpawnSpot> spots(count);
    for (std::uint32_t t = 0; t < teams; ++t) {
        const field::SpawnSpot home = team_home(t, extent);
        const float fx = math::sin(home.heading);
        const float fz = math::cos(home.heading);
        std::uint32_t k = 0;
        for (std::uint32_t i = t; i < count; i += teams) {
            if (i == t) {
                spots[i] = home;
                continue;
            }
            // Alternately left and right of the line behind the leader, 6.5 m further out
            // every second rider.
            const float offset = 6.5f * static_cast<float>(k / 2 + 1) * (k % 2 == 0 ? -1.0f : 1.0f);
            spots[i] = {home.x - 12.0f * fx + offset * fz, home.z - 12.0f * fz + offset * -fx,
                        home.heading};
            ++k;
        }
    }
    return spots;
}

std::vector<field::SpawnSpot> ffa_line(std::uint32_t count, float extent) {
    std::vector<field::SpawnSpot> spots(count);
    const float edge = extent - 18.0f;
    for (std::uint32_t i = 0; i < count; ++i) {
        const float z =
            count >= 2 ? -edge + 2.0f * edge * static_cast<float>(i) / static_cast<float>(count - 1)
                       : 0.0f;
        spots[i] = {-edge, z, math::pi / 2.0f};
    }
    return spots;
}

// Clears a lane of discs ahead of every spot, up to 6 m before the wall it faces.
void clear_lanes(HeightField& field, const std::vector<field::SpawnSpot>& spots, float extent,
                 float radius) {
    for (const field::SpawnSpot& s : spots) {
        const float sx = math::sin(s.heading);
        const float sz = math::cos(s.heading);
        for (std::uint32_t k = 0;; ++k) {
            const float d = static_cast<float>(k) * field.cell_size;
            const float px = s.x + d * sx;
            const float pz = s.z + d * sz;
            if (std::fabs(px) > extent - 6.0f || std::fabs(pz) > extent - 6.0f ||
                d > 2.0f * extent) {
                break;
            }
            field.clear_disc(px, pz, radius);
        }
    }
}

void clear_spots(HeightField& field, const std::vector<field::SpawnSpot>& spots, float radius) {
    for (const field::SpawnSpot& s : spots) {
        field.clear_disc(s.x, s.z, radius);
    }
}

// A rider on the deck or a plate below it, never on a viaduct.
Bike bike_on_ground(std::uint32_t id, const Arena& arena, const field::SpawnSpot& spot) {
    const float height = arena.field ? arena.field->pick(spot.x, spot.z, 3.65f).height
                                     : arena.sample_course(spot.x, spot.z).height;
    return Bike::at(id, Vec3{spot.x, height, spot.z}, spot.heading);
}

// A generated match with the riders of the given ids (by slot) standing at their spots.
Sim generated_match(HeightField field, float extent, std::uint32_t seed,
                    const std::vector<field::SpawnSpot>& spots,
                    const std::vector<std::uint32_t>& ids, std::uint8_t teams) {
    Sim sim;
    sim.arena = Arena::with_field(std::move(field), extent, seed);
    sim.bikes.clear();
    for (const std::uint32_t id : ids) {
        sim.bikes.push_back(bike_on_ground(id, sim.arena, spots[id]));
    }
    sim.elimination = true;
    sim.teams = teams;
    return sim;
}

}  // namespace

std::vector<field::SpawnSpot> spread_spots(const std::optional<HeightField>& field,
                                           std::uint32_t seed, std::uint32_t count, float extent,
                                           std::uint8_t teams) {
    if (count == 0) {
        return {};
    }
    if (teams >= 2) {
        return team_rows(count, extent, teams);
    }
    if (field) {
        return field->ffa_spots(seed, count, extent);
    }
    return ffa_line(count, extent);
}

std::vector<Bike> practice_bikes() {
    return {Bike::at(0, Vec3{0.0f, 0.0f, 0.0f}, 0.0f),
            Bike::at(1, Vec3{-32.0f, 0.0f, -18.0f}, 1.15f),
            Bike::at(2, Vec3{36.0f, 0.0f, -40.0f}, -0.7f)};
}

Sim Sim::practice() {
    return Sim{};
}

Sim Sim::hosted(const HostedConfig& config) {
    const std::uint32_t players =
        std::clamp<std::uint32_t>(config.players, 1, static_cast<std::uint32_t>(max_riders));
    const bool team_game = config.teams >= 2;
    // The rules know four team homes and count four teams; a larger count from the wire is
    // taken as four rather than building riders the round rules would ignore.
    const std::uint8_t teams = team_game ? std::min(config.teams, max_teams) : 0;
    const float extent = hosted_extent(size_from_code(config.arena), players, team_game);
    HeightField field = HeightField::generate(config.seed, extent, team_game);
    const std::vector<field::SpawnSpot> spots =
        spread_spots(field, config.seed, players, extent, teams);
    clear_lanes(field, spots, extent, 8.0f);
    std::vector<std::uint32_t> ids(players);
    for (std::uint32_t i = 0; i < players; ++i) {
        ids[i] = i;
    }
    return generated_match(std::move(field), extent, config.seed, spots, ids, teams);
}

Sim Sim::instant_match_on_team(std::uint32_t seed, ArenaSize size, bool team_mode,
                               std::uint32_t local_team) {
    const QuickMatch m = quick_match(size, team_mode);
    HeightField field = HeightField::generate(seed, m.extent, team_mode);
    const std::vector<field::SpawnSpot> spots =
        spread_spots(field, seed, m.riders, m.extent, m.teams);
    clear_lanes(field, spots, m.extent, team_mode ? 6.0f : 8.0f);
    const std::uint32_t k = team_mode ? local_team % m.teams : 0;
    std::vector<std::uint32_t> ids(m.riders);
    for (std::uint32_t i = 0; i < m.riders; ++i) {
        ids[i] = (i + k) % m.riders;
    }
    return generated_match(std::move(field), m.extent, seed, spots, ids, m.teams);
}

Sim Sim::instant_match(std::uint32_t seed, ArenaSize size, bool team_mode) {
    return instant_match_on_team(seed, size, team_mode, 0);
}

Sim Sim::exhibition(std::uint32_t seed, ArenaSize size) {
    // An exhibition has no rider count to size it by: auto plays as small.
    const float extent = world::generated_extent(size, 0);
    HeightField field = HeightField::generate(seed, extent, false);
    const std::vector<field::SpawnSpot> spots = field.ffa_spots(seed, 4, extent);
    clear_spots(field, spots, 6.0f);
    return generated_match(std::move(field), extent, seed, spots, {0, 1, 2, 3}, 0);
}

Sim Sim::ffa(std::uint32_t seed) {
    constexpr float extent = 210.0f;
    const std::vector<Bike> riders = bot::instant_action_bikes();
    std::vector<field::SpawnSpot> spots;
    std::vector<std::uint32_t> ids;
    for (const Bike& b : riders) {
        spots.push_back({b.books.spawn_pos.x, b.books.spawn_pos.z, b.books.spawn_heading});
        ids.push_back(b.id);
    }
    HeightField field = HeightField::generate(seed, extent, false);
    clear_spots(field, spots, 10.0f);
    return generated_match(std::move(field), extent, seed, spots, ids, 0);
}

Sim Sim::instant_action() {
    return ffa(444358381);
}

void Sim::step(std::span<const TickInput> inputs) {
    const std::uint64_t t = tick;
    if (t < go_tick) {
        for (Bike& b : bikes) {
            b.motion.speed = 0.0f;
        }
        tick = t + 1;
        return;
    }

    if (!elimination) {
        for (Bike& b : bikes) {
            if (!b.books.alive && b.books.died_at &&
                ticks_since(t, *b.books.died_at) >= respawn_delay) {
                b = Bike::at(b.id, b.books.spawn_pos, b.books.spawn_heading);
            }
        }
    }

    const bool lay_ribbons = run_wind_down(bikes, round_over_at, t);

    std::vector<Vec3> previous(bikes.size());
    for (std::size_t i = 0; i < bikes.size(); ++i) {
        previous[i] = bikes[i].motion.pos;
        const TickInput input = i < inputs.size() ? inputs[i] : TickInput{};
        bike::step_motion(bikes[i], input, tuning, arena, tick_seconds);
    }

    collide::resolve(bikes, previous, tuning, arena);

    for (Bike& b : bikes) {
        keep_books(b, t, lay_ribbons);
    }

    tick = t + 1;
    if (!round_over_at && elimination && tick != 0 && round_over()) {
        round_over_at = tick;
    }

    nav.follow(arena, bikes);
    nav.steer_due(bikes, tick, teams);
}

bool Sim::round_over() const {
    if (!elimination || tick == 0) {
        return false;
    }
    if (teams >= 2) {
        std::array<bool, max_teams> standing{};
        for (const Bike& b : bikes) {
            const std::uint32_t team = b.id % teams;
            if (b.books.alive && team < max_teams) {
                standing[team] = true;
            }
        }
        return std::count(standing.begin(), standing.end(), true) <= 1;
    }
    return alive_count() <= 1;
}

std::optional<std::uint32_t> Sim::winner() const {
    if (!elimination || tick == 0) {
        return std::nullopt;
    }
    if (teams >= 2) {
        struct TeamTally {
            std::optional<std::uint32_t> lowest_alive;
            std::optional<std::uint64_t> latest_death;
            std::optional<std::uint32_t> lowest_member;
        };
        std::array<TeamTally, max_teams> tally{};
        const std::uint32_t counted = std::min<std::uint32_t>(teams, max_teams);
        for (const Bike& b : bikes) {
            const std::uint32_t team = b.id % teams;
            if (team >= counted) {
                continue;
            }
            TeamTally& t = tally[team];
            t.lowest_member = std::min(t.lowest_member.value_or(b.id), b.id);
            if (b.books.alive) {
                t.lowest_alive = std::min(t.lowest_alive.value_or(b.id), b.id);
            } else if (b.books.died_at) {
                // A rider whose death is not booked yet is no death of its team.
                t.latest_death =
                    std::max(t.latest_death.value_or(*b.books.died_at), *b.books.died_at);
            }
        }
        const auto standing = std::count_if(tally.begin(), tally.end(),
                                            [](const TeamTally& t) { return t.lowest_alive; });
        if (standing > 1) {
            return std::nullopt;
        }
        for (const TeamTally& t : tally) {
            if (t.lowest_alive) {
                return t.lowest_alive;
            }
        }
        // Nobody left: the team whose last rider fell last wins, unless another fell with it.
        std::optional<std::size_t> best;
        bool tied = false;
        for (std::size_t i = 0; i < tally.size(); ++i) {
            if (!tally[i].latest_death) {
                continue;
            }
            if (!best || *tally[i].latest_death > *tally[*best].latest_death) {
                best = i;
                tied = false;
            } else if (*tally[i].latest_death == *tally[*best].latest_death) {
                tied = true;
            }
        }
        if (!best || tied) {
            return std::nullopt;
        }
        return tally[*best].lowest_member;
    }

    std::optional<std::uint32_t> survivor;
    std::size_t alive = 0;
    for (const Bike& b : bikes) {
        if (b.books.alive) {
            ++alive;
            survivor = b.id;
        }
    }
    if (alive > 1) {
        return std::nullopt;
    }
    if (alive == 1) {
        return survivor;
    }
    // Nobody left: the rider who fell last wins, unless another fell in the same tick.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> deaths;
    for (const Bike& b : bikes) {
        deaths.emplace_back(b.books.died_at.value_or(0), b.id);
    }
    if (deaths.empty()) {
        return std::nullopt;
    }
    std::stable_sort(deaths.begin(), deaths.end());
    const std::uint64_t last = deaths.back().first;
    if (deaths.size() > 1 && deaths[deaths.size() - 2].first == last) {
        return std::nullopt;
    }
    return deaths.back().second;
}

std::size_t Sim::alive_count() const {
    return static_cast<std::size_t>(
        std::count_if(bikes.begin(), bikes.end(), [](const Bike& b) { return b.books.alive; }));
}

std::vector<std::uint32_t> state_bits(const Sim& sim) {
    std::vector<std::uint32_t> out;
    out.push_back(low_word(sim.tick));
    out.push_back(static_cast<std::uint32_t>(sim.tick >> 32));
    out.push_back(word(sim.elimination));
    out.push_back(sim.teams);
    for (const Bike& b : sim.bikes) {
        push_vec(out, b.motion.pos);
        for (const float v : {b.motion.heading, b.motion.pitch, b.motion.roll, b.motion.speed,
                              b.motion.steer, b.motion.lean, b.motion.vy}) {
            out.push_back(word(v));
        }
        out.push_back(word(b.books.alive));
        out.push_back(word(std::int32_t{b.bot.advice_turn}));
        out.push_back(word(b.bot.advice_valid));
        out.push_back(word(b.bot.target));
        push_vec(out, b.bot.aim);
        out.push_back(word(b.bot.target_link));
        out.push_back(b.bot.target_rounds);
        out.push_back(low_word(b.books.died_at.value_or(0)));
        out.push_back(word(b.books.died_at.has_value()));
        out.push_back(word(b.motion.airborne));
        out.push_back(word(b.motion.susp_offset));
        out.push_back(word(b.motion.susp_vel));
        const Ribbon& r = b.ribbon;
        out.push_back(low_word(r.collapse_start().value_or(0)));
        out.push_back(word(r.collapse_start().has_value()));
        out.push_back(word(r.scale()));
        for (const RibbonSample& s : r.samples()) {
            push_vec(out, s.rear);
            push_vec(out, s.forward);
            push_vec(out, s.up);
            out.push_back(word(s.lean));
        }
        push_vec(out, r.head().rear);
        out.push_back(word(r.head().up.x));
        out.push_back(word(r.head().lean));
    }
    return out;
}

}  // namespace sim
