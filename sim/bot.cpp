// The bot driver: measure, weigh threats, pick a driving mode, let the team, the hunt and the
// navigation grid adjust it, then give the overrides their chance.

#include "sim/bot.hpp"

#include <algorithm>
#include <cmath>

#include "sim/bot_detail.hpp"
#include "sim/collide.hpp"
#include "sim/match.hpp"

namespace sim {

namespace bot {

using detail::Dir;

namespace {

// Everything the modes read, measured once per call.
struct Survey {
    Vec3 p;
    float h = 0.0f;
    float v = 0.0f;
    float sigma = 0.0f;  // the bike's smoothed steer
    // Breaks ties: even ids get −1 (left when used as a steer), odd ids 1. It is never 0, so a
    // mode that falls back on it always turns.
    std::int8_t pref = 0;
    float ahead = 0.0f;  // F: free distance straight ahead
    // Seconds to a hazard 0.2 rad (1) and 0.45 rad (2) off the heading on each side; 10000 when
    // the lane is free there.
    float hazard_l1 = 0.0f;
    float hazard_r1 = 0.0f;
    float hazard_l2 = 0.0f;
    float hazard_r2 = 0.0f;
    float wide_l = 0.0f;
    float wide_r = 0.0f;
    float edge_l = 0.0f;
    float edge_r = 0.0f;
    // The same sideways floor distances measured from a point 8 m ahead; compared with edge_l and
    // edge_r they show how the lane shifts.
    float edge_l8 = 0.0f;
    float edge_r8 = 0.0f;
    bool centred = false;
    bool clear = false;
    bool near_edge = false;
    bool narrow = false;
    float turn_room = 0.0f;  // R: distance needed to turn away at this speed
};

// `side` follows Closing, with 1 on the left, while a steer of 1 turns right; turning towards a
// threat therefore flips the sign.
struct Threat {
    float distance = 0.0f;
    std::int8_t side = 0;
};

// One mode's choice.
struct Drive {
    std::int8_t steer = 0;
    bool brake = false;
    bool boost = false;
};

enum class Mode { threat, edge, narrow, cramped, open };

std::int8_t sign_steer(bool right) {
    return right ? std::int8_t{1} : std::int8_t{-1};
}

// The steering rule with hysteresis: the current steer has to be overcome before turning.
std::int8_t hyst(float x, float sigma) {
    // With x = 1 and no steer yet, q is 1 and the bot turns right. Once the smoothed steer reaches
    // 0.5, q is 0.375 and the input is released; with x back at 0, q is −0.625 and it
    // counter-steers.
    const float q = x - 1.25f * sigma;
    if (q > 0.58f) {
        return 1;
    }
    if (q < -0.58f) {
        return -1;
    }
    return 0;
}

// The probe range at angle θ off the heading: the radius of an ellipse 96 m long, 4 m wide.
float probe_range(float theta) {
    // Gives 96 m straight ahead and 4 m square to the side; the angles used below get about 19.7 m
    // (0.2 rad) and 9.2 m (0.45 rad).
    const float c = 4.0f * math::cos(theta);
    const float s = 96.0f * math::sin(theta);
    return 96.0f * 4.0f / std::sqrt(c * c + s * s);
}

// Seconds until the probe at angle θ reaches a hazard in the bike's lane; 10000 for none.
float hazard_time(float c, float theta, float range, float vs) {
    // A probe that ends within 1 m of its range counts as having met nothing. A hit more than 2.2
    // m to the side is out of the lane, which limits hits to about 11.1 m at 0.2 rad and 5.1 m at
    // 0.45 rad.
    if (c >= range - 1.0f || std::fabs(math::sin(theta)) * c > 2.2f) {
        return 10000.0f;
    }
    const float cos_part = std::max(math::cos(theta), 0.12f);
    return c / (vs * (cos_part * cos_part));
}

Survey survey(const Bike& bike, const Arena& arena, std::span<const Bike> bikes) {
    Survey s;
    s.p = bike.motion.pos;
    s.h = bike.motion.heading;
    s.v = bike.motion.speed;
    s.sigma = bike.motion.steer;
    s.pref = bike.id % 2 == 0 ? std::int8_t{-1} : std::int8_t{1};
    // The floor of 8 m/s keeps the hazard times finite for a bike that is nearly standing.
    const float vs = std::max(s.v, 8.0f);
    const float h = s.h;
    auto probe = [&](float a, float range) { return clearance(bike, a, range, arena, bikes); };

    s.ahead = probe(h, 96.0f);
    const float r1 = probe_range(0.2f);
    const float r2 = probe_range(0.45f);
    // Adding to the heading looks left and subtracting looks right, the opposite sign to steer.
    s.hazard_l1 = hazard_time(probe(h + 0.2f, r1), 0.2f, r1, vs);
    s.hazard_r1 = hazard_time(probe(h - 0.2f, r1), 0.2f, r1, vs);
    s.hazard_l2 = hazard_time(probe(h + 0.45f, r2), 0.45f, r2, vs);
    s.hazard_r2 = hazard_time(probe(h - 0.45f, r2), 0.45f, r2, vs);
    // The outer probe can contribute at most 0.85 · 22 = 18.7 m, so a larger value, up to 30,
    // comes from the 0.42 rad probe.
    s.wide_l = std::max(probe(h + 0.42f, 30.0f), 0.85f * probe(h + 0.95f, 22.0f));
    s.wide_r = std::max(probe(h - 0.42f, 30.0f), 0.85f * probe(h - 0.95f, 22.0f));

    const Dir l = detail::left_of(h);
    const Dir r = detail::right_of(h);
    const Vec3 p8 = detail::along(s.p, detail::fwd(h), 8.0f);
    s.edge_l = edge_distance(s.p, l.x, l.z, arena);
    s.edge_r = edge_distance(s.p, r.x, r.z, arena);
    s.edge_l8 = edge_distance(p8, l.x, l.z, arena);
    s.edge_r8 = edge_distance(p8, r.x, r.z, arena);

    // On wide floor both edge distances are 10, so a bot in the open also counts as centred and
    // clear.
    s.centred = std::fabs(s.edge_l - s.edge_r) <= 1.25f;
    s.clear = s.edge_l > 1.15f && s.edge_r > 1.15f;
    s.near_edge = s.edge_l < 2.8f || s.edge_r < 2.8f;
    s.narrow = s.edge_l < 9.5f && s.edge_r < 9.5f;

    // A smoothstep from 15 to 48 m/s lowers the yaw rate from 2.35 to 1.435 rad/s. These numbers
    // repeat the defaults of Tuning and do not follow a change made there.
    const float t = std::clamp((s.v - 15.0f) / 33.0f, 0.0f, 1.0f);
    const float smooth = t * t * (3.0f - 2.0f * t);
    // Speed over yaw rate is the turning radius; 15 % and 6 m are added as margin. This gives
    // about 25.7 m at 32 m/s and 44.5 m at 48 m/s.
    s.turn_room = 1.15f * s.v / std::max(2.35f - 0.915f * smooth, 0.35f) + 6.0f;
    return s;
}

// The ribbon across the way of a bot that a rival rides towards: the first rival, in list
// order, coming the other way 8 to 170 m ahead prompts one sweep 80 m ahead.
std::optional<Threat> blocked_rival(const Bike& bike, std::span<const Bike> bikes,
                                    const Survey& s) {
    const Dir f = detail::fwd(s.h);
    const Bike* rival = nullptr;
    for (const Bike& other : bikes) {
        if (other.id == bike.id || !other.books.alive) {
            continue;
        }
        const float ahead = detail::bearing(s.p, f, other.motion.pos).ahead;
        // The dot product below −0.2 means the headings differ by more than about 101°.
        if (ahead >= 8.0f && ahead <= 170.0f &&
            detail::dot(detail::fwd(other.motion.heading), f) < -0.2f) {
            rival = &other;
            break;
        }
    }
    if (!rival) {
        return std::nullopt;
    }
    // The rival only prompts this sweep; the ribbon it hits is not checked to be that rival's.
    const std::optional<WallContact> hit =
        collide::ribbon_contact_bikes(bike.id, s.p, detail::along(s.p, f, 80.0f), bikes);
    if (!hit) {
        return std::nullopt;
    }
    const Dir l = detail::left_of(s.h);
    // The hit normal projected on the bot's left: positive when the ribbon faces left. Below 0.25
    // the ribbon lies nearly square across the way and the normal favours neither side.
    const float toward_left = hit->normal.x * l.x + hit->normal.z * l.z;
    const std::int8_t side = std::fabs(toward_left) < 0.25f ? s.pref
                             : toward_left > 0.0f           ? std::int8_t{1}
                                                            : std::int8_t{-1};
    return Threat{detail::horizontal_distance(s.p, hit->point), side};
}

Drive threat_mode(const Survey& s, const Threat& threat) {
    const bool left = threat.side == 1;
    const float room_there = left ? s.wide_l : s.wide_r;
    const float room_other = left ? s.wide_r : s.wide_l;
    // Towards the threat's side (a closing rival passes on it), unless that side is walled in.
    std::int8_t steer = left ? std::int8_t{-1} : std::int8_t{1};
    // The other side must be more than 2 m roomier before the bot turns away from the threat, so
    // small differences do not flip the choice.
    if (room_there + 2.0f < room_other) {
        steer = static_cast<std::int8_t>(-steer);
    }
    // With room to turn, a threat 110 m or further away leaves the brake off.
    return {steer, s.ahead < s.turn_room || threat.distance < 110.0f, false};
}

// Steering towards the side with more floor, looking 8 m ahead for a lane that narrows.
float lane_bias(const Survey& s) {
    // Where the floor ends within 8 m, the edge distances ahead collapse and say nothing about the
    // lane's drift, so the correction k is dropped.
    const bool closes_ahead = s.edge_l + s.edge_r > 4.0f && s.edge_l8 + s.edge_r8 < 1.5f;
    const float k =
        closes_ahead ? 0.0f : ((s.edge_l8 - s.edge_l) - (s.edge_r8 - s.edge_r)) * 0.125f * 1.35f;
    // Positive means more floor on the right. With 2 m on the left and 8 m on the right this is
    // 1.25, held to 1; if the left edge opens to 6 m over the next 8 m, k is 0.675 and the result
    // drops to 0.325.
    const float c = std::clamp(s.edge_r - s.edge_l, -8.0f, 8.0f) / 4.8f;
    return std::clamp(std::clamp(c, -1.0f, 1.0f) - k, -1.0f, 1.0f);
}

// From a neutral steer and with k at 0, the edges must differ by more than about 2.8 m before this
// turns; it brakes either way.
Drive edge_mode(const Survey& s) {
    return {hyst(lane_bias(s), s.sigma), true, false};
}

// The first distance, at 4 m steps up to 28 m, at which the floor straight ahead breaks.
std::optional<float> floor_end_ahead(const Arena& arena, const Survey& s) {
    const Dir f = detail::fwd(s.h);
    float height = s.p.y;
    for (float d = 4.0f; d <= 28.0f; d += 4.0f) {
        const float x = s.p.x + d * f.x;
        const float z = s.p.z + d * f.z;
        // The last argument has to match the loop's 4 m spacing, as it tells the probe how far
        // back the previous cell lies.
        const detail::FloorProbe floor = detail::probe_floor(arena, x, z, height, f.x, f.z, 4.0f);
        if (floor.breaks) {
            return d;
        }
        // Each probe is judged from the surface found by the one before, so a ramp is followed up
        // or down instead of being measured against the bike's own height.
        height = floor.surface;
    }
    return std::nullopt;
}

Drive narrow_mode(const Arena& arena, const Survey& s) {
    // A floor that ends ahead may still be a corner or junction: the side arms are measured 4, 8
    // and 12 m before the end, and the longest run on each side is kept.
    if (const std::optional<float> end = floor_end_ahead(arena, s)) {
        const Dir f = detail::fwd(s.h);
        const Dir l = detail::left_of(s.h);
        const Dir r = detail::right_of(s.h);
        float best_l = 0.0f;
        float best_r = 0.0f;
        for (const float back : {4.0f, 8.0f, 12.0f}) {
            // Skips points that would lie behind the bike.
            if (*end - back < 0.0f) {
                continue;
            }
            const Vec3 q = detail::along(s.p, f, *end - back);
            const float sq = detail::ride_height(arena, q.x, q.z, s.p.y);
            if (std::fabs(sq - s.p.y) <= detail::ride_reach) {
                best_l = std::max(best_l, arm_run(arena, q.x, q.z, sq, l.x, l.z));
                best_r = std::max(best_r, arm_run(arena, q.x, q.z, sq, r.x, r.z));
            }
        }
        // 8 m is the shortest run arm_run reports apart from 0, so this asks whether any side arm
        // exists.
        if (best_l >= 8.0f || best_r >= 8.0f) {
            // Runs of 12 and 16 m count as equal and go to the preferred side; 8 against 0 goes to
            // the longer arm.
            const std::int8_t branch =
                std::fabs(best_r - best_l) < 6.0f ? s.pref : sign_steer(best_r > best_l);
            // Far from the end: slow down on the straight and turn only when close.
            return {*end > 18.0f ? std::int8_t{0} : branch, true, false};
        }
    }
    const float u = lane_bias(s);
    // In the middle of a clear lane the bias has to reach 0.58 by itself. Calling hyst at once
    // would let a leftover smoothed steer trigger a counter-steer and set the bike weaving.
    if (s.ahead >= 18.0f && s.clear && s.centred) {
        return {std::fabs(u) >= 0.58f ? hyst(u, s.sigma) : std::int8_t{0}, false, false};
    }
    return {hyst(u, s.sigma), s.ahead < 18.0f, false};
}

Drive cramped_mode(const Arena& arena, const Survey& s) {
    Drive out{s.pref, true, false};
    if (s.wide_l > s.wide_r + 1.0f) {
        out.steer = -1;
    } else if (s.wide_r > s.wide_l + 1.0f) {
        out.steer = 1;
    }
    if (!arena.field) {
        return out;
    }
    // Only the first ramp cell within 20 m matters: the loop ends there whether or not the bike is
    // already lined up with it.
    const Dir f = detail::fwd(s.h);
    for (float d = 4.0f; d <= 20.0f; d += 4.0f) {
        const Cell* cell = detail::cell_at(arena, s.p.x + d * f.x, s.p.z + d * f.z);
        if (!cell || cell->slope.axis == field::axis_none) {
            continue;
        }
        const Dir axis = cell->slope.axis == field::axis_x ? Dir{1.0f, 0.0f} : Dir{0.0f, 1.0f};
        const float lined = detail::dot(f, axis);
        // Below 0.5 the heading is more than 60° off the ramp's axis, where floor_breaks calls
        // entering it unsafe.
        if (std::fabs(lined) < 0.5f) {
            // A ramp across the way: line up with it rather than meet its side.
            const Dir up = lined >= 0.0f ? axis : Dir{-axis.x, -axis.z};
            out.steer =
                detail::dot(up, detail::left_of(s.h)) > 0.0f ? std::int8_t{-1} : std::int8_t{1};
            out.brake = s.ahead < 12.0f;
        }
        break;
    }
    return out;
}

Drive open_mode(const Bike& bike, std::span<const Bike> bikes, std::uint64_t tick,
                const Survey& s) {
    Drive out;
    // One side has to be 10 m roomier to decide alone; otherwise the drift and the hazard times
    // below choose.
    if (s.wide_l > s.wide_r + 10.0f) {
        out.steer = -1;
    } else if (s.wide_r > s.wide_l + 10.0f) {
        out.steer = 1;
    } else {
        const float m_l = std::min(s.hazard_l1, s.hazard_l2);
        const float m_r = std::min(s.hazard_r1, s.hazard_r2);
        // Each bot drifts to its preferred side for 50 ticks in every 450, staggered by id.
        const bool phase = (13u * std::uint64_t{bike.id} + tick / 50u) % 9u == 0;
        // At 8 m/s or more, a hit within the 2.2 m lane is at most about 1.44 s away, so reaching
        // 1.6 on both sides means neither has a hazard.
        if (phase || (m_l >= 1.6f && m_r >= 1.6f)) {
            out.steer = phase ? s.pref : std::int8_t{0};
        } else {
            // Urgency runs from 0 at 1.6 s to 1 at contact. A hazard 0.4 s away on the left alone
            // gives 0.75, enough to turn right from a neutral steer.
            const float a_l = (1.6f - std::min(m_l, 1.6f)) / 1.6f;
            const float a_r = (1.6f - std::min(m_r, 1.6f)) / 1.6f;
            out.steer = hyst(std::clamp(a_l - a_r, -1.0f, 1.0f), s.sigma);
        }
    }

    const Dir f = detail::fwd(s.h);
    const Bike* nearest = nullptr;
    detail::Bearing nearest_at;
    // Finds the nearest living bike, teammates included, up to 28 m ahead and 10 m to the side;
    // with more than 16 m free ahead, turning towards it replaces the steer chosen above.
    for (const Bike& other : bikes) {
        if (other.id == bike.id || !other.books.alive) {
            continue;
        }
        const detail::Bearing b = detail::bearing(s.p, f, other.motion.pos);
        if (b.ahead >= 2.0f && b.ahead <= 28.0f && b.lateral <= 10.0f &&
            (!nearest || b.ahead < nearest_at.ahead)) {
            nearest = &other;
            nearest_at = b;
        }
    }
    if (nearest && s.ahead > 16.0f) {
        out.steer = nearest_at.side == 1 ? std::int8_t{-1} : std::int8_t{1};
    }

    // Boost needs the 96 m probe practically free, the inner side probes beyond 24 m and 5.5 m of
    // floor on both sides.
    out.boost = s.wide_l > 24.0f && s.wide_r > 24.0f && s.ahead >= 95.0f && s.edge_l >= 5.5f &&
                s.edge_r >= 5.5f;
    return out;
}

// Keeping a slot behind the team's leader during the bot's first seconds of riding; none when
// the bot leads, is past its time or has no slot.
std::optional<Drive> formation(const Bike& bike, std::span<const Bike> bikes,
                               std::uint64_t ride_tick, std::uint8_t teams, const Survey& s) {
    // `teams` must not be 0 here; the caller asks only with two or more. The leader is the living
    // member with the lowest id.
    const std::uint32_t team = bike.id % teams;
    const Bike* leader = nullptr;
    for (const Bike& b : bikes) {
        if (b.books.alive && b.id % teams == team && (!leader || b.id < leader->id)) {
            leader = &b;
        }
    }
    // The time limit spreads over 90 to 209 ticks by id, so a team does not break up all at once:
    // bot 1 stops at 137, bot 3 at 111.
    if (!leader || leader->id == bike.id ||
        ride_tick >= 90u + (47u * std::uint64_t{bike.id}) % 120u) {
        return std::nullopt;
    }

    // Ids are unique, so the bot's place among the first eight members, once sorted, is the
    // number of them with a lower id.
    std::size_t count = 0;
    std::uint32_t k = 0;
    bool listed = false;
    for (const Bike& b : bikes) {
        if (count == 8) {
            break;
        }
        // Dead members still count, so a death does not shuffle the slots. A bot that is not among
        // the first eight listed gets no slot.
        if (b.id % teams != team || b.id == leader->id) {
            continue;
        }
        ++count;
        listed = listed || b.id == bike.id;
        k += b.id < bike.id ? 1 : 0;
    }
    if (!listed) {
        return std::nullopt;
    }

    // Slots fill in pairs, right then left, one row every 12 m: k = 0 is 6.5 m right and 12 m
    // behind, k = 3 is 6.5 m left and 24 m behind.
    const float target = k % 2 == 0 ? -6.5f : 6.5f;
    const float behind = 12.0f * static_cast<float>(k / 2 + 1);
    const Dir d{s.p.x - leader->motion.pos.x, s.p.z - leader->motion.pos.z};
    const float lat = detail::dot(d, detail::left_of(leader->motion.heading));
    // Measured along the leader's heading, so negative for a bot behind it.
    const float along = detail::dot(d, detail::fwd(leader->motion.heading));
    const float err = lat - target;
    Drive out;
    out.steer = err > 1.6f ? std::int8_t{1} : err < -1.6f ? std::int8_t{-1} : std::int8_t{0};
    // Brakes when more than 1.4 m ahead of the slot: 8 m behind the leader in the 12 m row gives
    // 4. A bot that lags gets no boost from here.
    out.brake = behind + along > 1.4f;
    return out;
}

bool pursuit_candidate(const Bike& bike, const Arena& arena, const Survey& s) {
    // An aim of exactly zero counts as unset.
    return arena.field && s.ahead > 20.0f && !bike.bot.advice_valid && !s.near_edge && !s.narrow &&
           bike.bot.target != -1 && !(bike.bot.aim == Vec3{});
}

bool level_ahead(const Arena& arena, const Survey& s) {
    const Dir f = detail::fwd(s.h);
    const Vec3 near = detail::along(s.p, f, 16.0f);
    const Vec3 far = detail::along(s.p, f, 36.0f);
    return std::fabs(arena.sample(near.x, near.z).height - s.p.y) <= 0.35f &&
           std::fabs(arena.sample(far.x, far.z).height - s.p.y) <= 0.5f;
}

// Steering for the aim point when it lies 2 to 72 m away and roughly ahead; 0 otherwise.
std::int8_t pursuit_steer(const Bike& bike, const Survey& s) {
    const float dx = bike.bot.aim.x - s.p.x;
    const float dz = bike.bot.aim.z - s.p.z;
    const float dist_sq = dx * dx + dz * dz;
    // Written as a negated comparison so that a NaN distance also gives 0.
    if (!(std::sqrt(dist_sq) < 72.0f) || dist_sq < 4.0f) {
        return 0;
    }
    // Heading 0 faces +z, so x comes first in atan2; wrapping keeps the error small across ±π.
    const float err = math::wrap_angle(math::atan2(dx, dz) - s.h);
    if (std::fabs(err) > 0.9f) {
        return 0;
    }
    return err > 0.28f ? std::int8_t{-1} : err < -0.28f ? std::int8_t{1} : std::int8_t{0};
}

// Turning away from a teammate's path; the heading a steer aims at is h − 0.55 · steer.
std::int8_t protect_teammates(const Bike& bike, std::span<const Bike> bikes, std::uint8_t teams,
                              float h, std::int8_t steer) {
    auto cuts = [&](float a) { return cuts_teammate(bike, a, bikes, teams); };
    if (steer != 0) {
        if (!cuts(h - 0.55f * static_cast<float>(steer))) {
            return steer;
        }
        // If riding straight also cuts a teammate off, the opposite turn is taken without being
        // checked.
        return cuts(h) ? static_cast<std::int8_t>(-steer) : std::int8_t{0};
    }
    if (!cuts(h)) {
        return 0;
    }
    if (!cuts(h + 0.55f)) {
        return -1;
    }
    // With all three ways cutting a path, the bot turns left.
    return cuts(h - 0.55f) ? std::int8_t{-1} : std::int8_t{1};
}

}  // namespace

TickInput bot_input(const Bike& bike, const Arena& arena, std::span<const Bike> bikes,
                    std::uint64_t tick, std::uint8_t teams, std::uint64_t go_tick) {
    if (!bike.books.alive) {
        return {};
    }
    const Survey s = survey(bike, arena, bikes);

    const Closing closing = closing_bike(bike, bikes);
    std::optional<Threat> threat;
    if (closing.found) {
        threat = Threat{closing.distance, closing.side};
    }
    // The nearer threat wins; at equal distance the closing rival is kept.
    if (const std::optional<Threat> blocked = blocked_rival(bike, bikes, s)) {
        if (!threat || blocked->distance < threat->distance) {
            threat = blocked;
        }
    }

    Mode mode = Mode::open;
    Drive drive;
    if (threat) {
        mode = Mode::threat;
        drive = threat_mode(s, *threat);
    } else if (s.near_edge && !(s.clear && s.centred)) {
        mode = Mode::edge;
        drive = edge_mode(s);
    } else if (s.narrow) {
        mode = Mode::narrow;
        drive = narrow_mode(arena, s);
    } else if (s.turn_room > s.ahead) {
        mode = Mode::cramped;
        drive = cramped_mode(arena, s);
    } else {
        drive = open_mode(bike, bikes, tick, s);
    }
    const bool urgent = mode == Mode::threat;

    const bool formation_mode = mode == Mode::open || mode == Mode::narrow;
    // Narrow mode is chosen before the turning room is compared, so that test is repeated here. A
    // slot replaces the whole drive, boost included.
    if (formation_mode && s.turn_room <= s.ahead && s.ahead > 24.0f && !s.near_edge && teams >= 2) {
        // Unsigned: subtracting before the countdown has ended would wrap to a huge ride time.
        const std::uint64_t ride_tick = tick > go_tick ? tick - go_tick : 0;
        if (const std::optional<Drive> slot = formation(bike, bikes, ride_tick, teams, s)) {
            drive = *slot;
        }
    }

    const bool candidate = pursuit_candidate(bike, arena, s);
    bool pursuing = false;
    // Pursuit only fills in where open mode and formation left the steer at 0.
    if (mode == Mode::open && candidate && drive.steer == 0 && level_ahead(arena, s)) {
        drive.steer = pursuit_steer(bike, s);
        pursuing = drive.steer != 0;
    }

    if (teams >= 2 && !urgent) {
        drive.steer = protect_teammates(bike, bikes, teams, s.h, drive.steer);
    }

    // The later step wins: advice overrides even the teammate check, while a threat overrides
    // both. Valid advice with turn 0 leaves the steer alone but still rules out pursuit and counts
    // as boxed in.
    const bool advised = bike.bot.advice_valid && bike.bot.advice_turn != 0;
    if (advised && !urgent) {
        drive.steer = bike.bot.advice_turn;
    }

    TickInput out;
    out.boost = drive.boost && !advised && !pursuing;
    out.brake = drive.brake || advised || pursuing;
    out.steer = drive.steer;

    // A closing rival rules out the jump look-aheads; a threat from a blocking ribbon still lets
    // them run.
    if (closing.found) {
        return out;
    }
    // The look-ahead holds for the exact input it was given, so that input is returned in place of
    // the drive worked out above. Coasting is tried before boost.
    if (jump_ride_out(bike, arena, bikes, TickInput{})) {
        return {};
    }
    const TickInput boost_only{true, false, 0};
    if (!bike.motion.airborne && jump_ride_out(bike, arena, bikes, boost_only)) {
        return boost_only;
    }
    // Only a bot under pressure or with a target looks for a kicker, and not in the air or while
    // the match winds down.
    const bool boxed = urgent || s.turn_room > s.ahead || candidate || bike.bot.advice_valid;
    if (boxed && arena.field && !bike.motion.airborne && !bike.books.finish) {
        if (const std::optional<TickInput> seek = seek_kicker(bike, arena, bikes)) {
            return *seek;
        }
    }
    return out;
}

std::vector<TickInput> match_inputs(const Sim& sim) {
    std::vector<TickInput> inputs;
    inputs.reserve(sim.bikes.size());
    // Every input is read from the same state before any bike moves. Dead bikes get a neutral
    // input, so the result lines up with sim.bikes by index.
    for (const Bike& b : sim.bikes) {
        inputs.push_back(bot_input(b, sim.arena, sim.bikes, sim.tick, sim.teams, sim.go_tick));
    }
    return inputs;
}

std::vector<Bike> instant_action_bikes() {
    // The ids equal the list positions, so bots 0 and 2 prefer −1 and bots 1 and 3 prefer 1.
    // Heading 1.15 points along about (0.91, 0, 0.41).
    return {Bike::at(0, Vec3{-6.0f, 0.0f, -64.0f}, 1.15f),
            Bike::at(1, Vec3{-66.0f, 0.0f, 8.0f}, -0.35f),
            Bike::at(2, Vec3{62.0f, 0.0f, 28.0f}, 2.55f),
            Bike::at(3, Vec3{14.0f, 0.0f, 68.0f}, -2.05f)};
}

}  // namespace bot

}  // namespace sim
