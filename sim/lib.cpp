#include "sim/lib.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "sim/collide.hpp"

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
    if (b.pending_killer != -1) {
        return is_own(b.pending_killer, b.id) ? -1 : b.pending_killer;
    }
    if (b.last_toucher != -1 && !is_own(b.last_toucher, b.id) &&
        ticks_since(t, b.touched_at) <= lib::kill_credit_window) {
        return b.last_toucher;
    }
    return -1;
}

// Phase 3 of the step: the wind-down after an elimination round ended at `end`. Returns whether
// ribbons are still laid in this step.
bool wind_down(std::vector<Bike>& bikes, std::optional<std::uint64_t> end, std::uint64_t t) {
    if (!end) {
        for (Bike& b : bikes) {
            b.finish.reset();
        }
        return true;
    }
    const std::uint64_t left = ticks_since(*end + lib::wind_down, t);
    if (left > lib::ribbons_stop_left) {
        for (Bike& b : bikes) {
            b.finish.reset();
        }
        return true;
    }
    for (Bike& b : bikes) {
        if (left <= lib::roll_out_left) {
            b.finish = ticks_since(left, lib::stand_still_left);
        } else {
            b.finish.reset();
        }
        b.ribbon.begin_collapse(t);
    }
    return false;
}

void keep_books(Bike& b, std::uint64_t t, bool lay_ribbons) {
    if (b.hit_by != -1 && !is_own(b.hit_by, b.id)) {
        b.last_toucher = b.hit_by;
        b.touched_at = t;
    }
    b.hit_by = -1;
    if (b.alive) {
        b.pending_killer = -1;
        if (lay_ribbons) {
            bike::lay_ribbon(b);
        }
    } else if (!b.died_at) {
        b.died_at = t;
        b.killer = credited_killer(b, t);
        b.pending_killer = -1;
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

}  // namespace

namespace lib {

std::vector<Bike> practice_bikes() {
    return {Bike::at(0, Vec3{0.0f, 0.0f, 0.0f}, 0.0f),
            Bike::at(1, Vec3{-32.0f, 0.0f, -18.0f}, 1.15f),
            Bike::at(2, Vec3{36.0f, 0.0f, -40.0f}, -0.7f)};
}

}  // namespace lib

Sim Sim::practice() {
    return Sim{};
}

void Sim::step(std::span<const TickInput> inputs) {
    const std::uint64_t t = tick;
    if (t < go_tick) {
        for (Bike& b : bikes) {
            b.speed = 0.0f;
        }
        tick = t + 1;
        return;
    }

    if (!elimination) {
        for (Bike& b : bikes) {
            if (!b.alive && b.died_at && ticks_since(t, *b.died_at) >= lib::respawn_delay) {
                b = Bike::at(b.id, b.spawn_pos, b.spawn_heading);
            }
        }
    }

    const bool lay_ribbons = wind_down(bikes, round_over_at, t);

    std::vector<Vec3> previous(bikes.size());
    for (std::size_t i = 0; i < bikes.size(); ++i) {
        previous[i] = bikes[i].pos;
        const TickInput input = i < inputs.size() ? inputs[i] : TickInput{};
        bike::step_motion(bikes[i], input, tuning, arena, lib::tick_seconds);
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
        std::array<bool, lib::max_teams> standing{};
        for (const Bike& b : bikes) {
            const std::uint32_t team = b.id % teams;
            if (b.alive && team < lib::max_teams) {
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
        std::array<TeamTally, lib::max_teams> tally{};
        const std::uint32_t counted = std::min<std::uint32_t>(teams, lib::max_teams);
        for (const Bike& b : bikes) {
            const std::uint32_t team = b.id % teams;
            if (team >= counted) {
                continue;
            }
            TeamTally& t = tally[team];
            t.lowest_member = std::min(t.lowest_member.value_or(b.id), b.id);
            if (b.alive) {
                t.lowest_alive = std::min(t.lowest_alive.value_or(b.id), b.id);
            } else {
                const std::uint64_t died = b.died_at.value_or(0);
                t.latest_death = std::max(t.latest_death.value_or(died), died);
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
        if (b.alive) {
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
        deaths.emplace_back(b.died_at.value_or(0), b.id);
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
        std::count_if(bikes.begin(), bikes.end(), [](const Bike& b) { return b.alive; }));
}

std::vector<std::uint32_t> state_bits(const Sim& sim) {
    std::vector<std::uint32_t> out;
    out.push_back(low_word(sim.tick));
    out.push_back(static_cast<std::uint32_t>(sim.tick >> 32));
    out.push_back(word(sim.elimination));
    out.push_back(sim.teams);
    for (const Bike& b : sim.bikes) {
        push_vec(out, b.pos);
        for (const float v : {b.heading, b.pitch, b.roll, b.speed, b.steer, b.lean, b.vy}) {
            out.push_back(word(v));
        }
        out.push_back(word(b.alive));
        out.push_back(word(std::int32_t{b.advice_turn}));
        out.push_back(word(b.advice_valid));
        out.push_back(word(b.target));
        push_vec(out, b.aim);
        out.push_back(word(b.target_link));
        out.push_back(b.target_rounds);
        out.push_back(low_word(b.died_at.value_or(0)));
        out.push_back(word(b.died_at.has_value()));
        out.push_back(word(b.airborne));
        out.push_back(word(b.susp_offset));
        out.push_back(word(b.susp_vel));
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
