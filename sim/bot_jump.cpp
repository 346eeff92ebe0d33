// Getting over ribbons instead of around them: riding a kicker out, and seeking one.

#include <algorithm>
#include <cmath>

#include "sim/bot.hpp"
#include "sim/bot_detail.hpp"
#include "sim/collide.hpp"
#include "sim/match.hpp"

namespace sim {

namespace bot {

using detail::Dir;

namespace {

// A kicker step the bike meets within about 18° of square, riding up it.
bool kicker_ahead_qualifies(const Slope& s, float heading) {
    if (!detail::kicker_step(s)) {
        return false;
    }
    // The heading's component along the slope axis must have the sign of the climb. With h0 = 3.5
    // and h1 = 4.1 on axis_x, sin(heading) has to be at least 0.95, while a bike coming down the
    // same cell has a negative c and is turned away.
    const float c = s.axis == field::axis_x ? math::sin(heading) : math::cos(heading);
    return (c > 0.0f) == (s.h1 > s.h0) && std::fabs(c) >= 0.95f;
}

bool kicker_within_30m(const Bike& bike, const Arena& arena) {
    const Dir f = detail::fwd(bike.motion.heading);
    // Samples the heading line at 1 m steps, so a kicker beside that line is missed. Samples
    // beside the grid give no cell and are skipped.
    for (int i = 1; i <= 30; ++i) {
        const float d = static_cast<float>(i);
        const Cell* cell =
            detail::cell_at(arena, bike.motion.pos.x + d * f.x, bike.motion.pos.z + d * f.z);
        if (cell && kicker_ahead_qualifies(cell->slope, bike.motion.heading)) {
            return true;
        }
    }
    return false;
}

// A copy of the bike's motion state on a fresh bike, whose ribbon nothing looks at.
Bike motion_copy(const Bike& bike) {
    // Only the motion is carried over. The books are those of the fresh bike, so copy.books.alive
    // tells what the prediction did to it.
    Bike copy = Bike::at(bike.id, bike.motion.pos, bike.motion.heading);
    copy.motion = bike.motion;
    return copy;
}

}  // namespace

// Replays one held input on a copy for up to 150 ticks. The answer is true when the bike flies,
// lands near its old height, rides 12 m on without touching a ribbon or turning, and the flight
// passed over a ribbon. The other bikes and their ribbons stay frozen as they are now.
bool jump_ride_out(const Bike& bike, const Arena& arena, std::span<const Bike> bikes,
                   const TickInput& input) {
    if (!bike.books.alive || bike.books.finish || !arena.field) {
        return false;
    }
    // Spares a grounded bike with no kicker ahead the cost of the prediction.
    if (!bike.motion.airborne && !kicker_within_30m(bike, arena)) {
        return false;
    }

    // The prediction must follow the rules the match is built with, so it uses the default
    // tuning rather than whatever a caller's match carries.
    const Tuning tuning;
    Bike copy = motion_copy(bike);
    // In the air pos.y is the flight height, so the landing is compared with the last ground
    // instead.
    const float reference = bike.motion.airborne ? bike.books.last_ground.y : bike.motion.pos.y;
    Vec3 take_off = bike.motion.pos;
    bool flying = bike.motion.airborne;
    std::optional<Vec3> landing;

    constexpr int max_ticks = 150;
    for (int t = 0; t < max_ticks; ++t) {
        const Vec3 prev = copy.motion.pos;
        bike::step_motion(copy, input, tuning, arena, tick_seconds);
        if (!copy.books.alive || std::fabs(copy.motion.heading - bike.motion.heading) > 0.001f) {
            return false;
        }
        if (collide::ribbon_contact_bikes(bike.id, prev, copy.motion.pos, bikes)) {
            return false;
        }
        // Touching down more than 0.5 m above or below the reference rejects the jump, for example
        // from ground at 4.0 onto a surface at 3.4.
        if (flying && !copy.motion.airborne) {
            if (std::fabs(copy.motion.pos.y - reference) > 0.5f) {
                return false;
            }
            landing = copy.motion.pos;
            flying = false;
        } else if (!flying && copy.motion.airborne) {
            flying = true;
            // The tick that reports airborne has already moved the bike, so the previous position
            // is the last one on the ground.
            take_off = prev;
        }
        // Once the run-out is long enough, the straight line from take-off to landing is swept at
        // landing height. A hit there means the flight cleared a ribbon that riding would have
        // met.
        if (landing && detail::horizontal_distance(*landing, copy.motion.pos) >= 12.0f) {
            const Vec3 from{take_off.x, landing->y, take_off.z};
            return collide::ribbon_contact_bikes(bike.id, from, *landing, bikes).has_value();
        }
    }
    return false;
}

namespace {

// A lower score is better, since it grows with the distance to cover.
struct KickerTarget {
    Vec3 approach;
    float score = 0.0f;
};

// The first cell of a kicker rising from the deck.
bool kicker_entry(const Slope& s) {
    // A later step of the same ramp starts above deck_top and is left out, so the approach is laid
    // from the foot.
    return detail::kicker_step(s) && std::fabs(std::fmin(s.h0, s.h1) - field::deck_top) <= 0.05f;
}

// The approach point of the kicker in cell (col, row) with its score, when the bike can use it.
std::optional<KickerTarget> usable_kicker(const Bike& bike, const Arena& arena,
                                          std::span<const Bike> bikes, std::int32_t col,
                                          std::int32_t row) {
    const HeightField& f = *arena.field;
    const Slope& s = f.cell(col, row).slope;
    if (!kicker_entry(s)) {
        return std::nullopt;
    }
    // d points uphill, and entry is the middle of the cell's low edge. With cell size 4, origin
    // -200 and col 10, cx is -158, and a climb towards +x puts entry.x at -160.
    const float sign = s.h1 > s.h0 ? 1.0f : -1.0f;
    const Dir d = s.axis == field::axis_x ? Dir{sign, 0.0f} : Dir{0.0f, sign};
    const float c = f.cell_size;
    const float cx = (static_cast<float>(col) + 0.5f) * c + f.origin;
    const float cz = (static_cast<float>(row) + 0.5f) * c + f.origin;
    const Vec3 entry{cx - c / 2.0f * d.x, field::deck_top, cz - c / 2.0f * d.z};

    const Vec3 p = bike.motion.pos;
    // v runs from the entry to the bike, so a bike still in front of the kicker has a negative
    // along. At along = -40 it may be up to 32 m aside, and its heading must be within about 70°
    // of the climb.
    const Dir v{p.x - entry.x, p.z - entry.z};
    const float along = detail::dot(d, v);
    const float lateral = std::fabs(d.z * v.x - d.x * v.z);
    const bool reachable = along >= -70.0f && along <= -12.0f &&
                           lateral <= 0.8f * std::fabs(along) &&
                           detail::dot(detail::fwd(bike.motion.heading), d) >= 0.35f;
    if (!reachable) {
        return std::nullopt;
    }

    // Only a ribbon across the strip beyond the kicker makes the jump worth taking.
    const Vec3 strip_from = detail::along(entry, d, 2.0f * c);
    const Vec3 strip_to = detail::along(entry, d, 2.0f * c + 18.0f);
    if (!collide::ribbon_contact_bikes(bike.id, strip_from, strip_to, bikes)) {
        return std::nullopt;
    }

    // Aims half the remaining distance before the entry, which leaves room to line up: 20 m back
    // at along = -40, held at 24 m from -48 outwards.
    const float back = std::clamp(0.5f * std::fabs(along), 6.0f, 24.0f);
    const Vec3 approach{entry.x - back * d.x, entry.y, entry.z - back * d.z};
    const float dist = detail::horizontal_distance(p, approach);
    const float a = math::atan2(approach.x - p.x, approach.z - p.z);
    const float reach = std::min(dist, 96.0f);
    // clearance returns at most reach, so this asks for a free ride to the approach point with
    // half a metre of slack.
    if (clearance(bike, a, reach, arena, bikes) + 0.5f < reach) {
        return std::nullopt;
    }
    // Sideways offset counts double: 10 m aside at 40 m scores 60 and beats a kicker dead ahead at
    // 65 m.
    return KickerTarget{approach, 2.0f * lateral + std::fabs(along)};
}

// Needs arena.field to be set, which seek_kicker checks first. Equal scores keep the kicker met
// first, row by row.
std::optional<Vec3> best_kicker(const Bike& bike, const Arena& arena, std::span<const Bike> bikes) {
    const HeightField& f = *arena.field;
    const float c = f.cell_size;
    // Cell indices of the bike and the block around it, in 64 bits so that no offset overflows.
    const auto bx =
        math::saturate_cast<std::int32_t>(std::floor((bike.motion.pos.x - f.origin) / c));
    const auto bz =
        math::saturate_cast<std::int32_t>(std::floor((bike.motion.pos.z - f.origin) / c));
    // Covers the 70 m limit of usable_kicker plus one cell; a cell size of 5 gives 15 cells to
    // either side.
    const std::int64_t reach = math::saturate_cast<std::int32_t>(70.0f / c) + 1;
    const std::int64_t last = static_cast<std::int64_t>(f.size) - 1;
    const std::int64_t row0 = std::max<std::int64_t>(bz - reach, 0);
    const std::int64_t row1 = std::min<std::int64_t>(bz + reach, last);
    const std::int64_t col0 = std::max<std::int64_t>(bx - reach, 0);
    const std::int64_t col1 = std::min<std::int64_t>(bx + reach, last);
    std::optional<KickerTarget> best;
    for (std::int64_t row = row0; row <= row1; ++row) {
        for (std::int64_t col = col0; col <= col1; ++col) {
            const Slope& s = f.cells[static_cast<std::size_t>(col + row * (last + 1))].slope;
            if (!kicker_entry(s)) {
                continue;
            }
            const std::optional<KickerTarget> k = usable_kicker(
                bike, arena, bikes, static_cast<std::int32_t>(col), static_cast<std::int32_t>(row));
            if (k && (!best || k->score < best->score)) {
                best = k;
            }
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return best->approach;
}

}  // namespace

std::optional<TickInput> seek_kicker(const Bike& bike, const Arena& arena,
                                     std::span<const Bike> bikes) {
    if (!arena.field) {
        return std::nullopt;
    }
    const std::optional<Vec3> target = best_kicker(bike, arena, bikes);
    if (!target) {
        return std::nullopt;
    }
    const float dx = target->x - bike.motion.pos.x;
    const float dz = target->z - bike.motion.pos.z;
    // Within 2 m the bearing to the point swings too fast to follow, so the default input is
    // returned.
    if (dx * dx + dz * dz < 4.0f) {
        return TickInput{};
    }
    const float err = math::wrap_angle(math::atan2(dx, dz) - bike.motion.heading);
    TickInput out;
    // Headings grow to the left, so a positive error steers with -1. An error of 1.0 rad steers
    // and brakes, 0.5 only steers, and 0.2 holds straight.
    out.steer = err > 0.28f ? std::int8_t{-1} : err < -0.28f ? std::int8_t{1} : std::int8_t{0};
    out.brake = std::fabs(err) > 0.9f;
    return out;
}

}  // namespace bot

}  // namespace sim
