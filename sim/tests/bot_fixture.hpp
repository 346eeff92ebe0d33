#pragma once
// Small scenes and inputs shared by the bot's tests.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/bike.hpp"
#include "sim/bot.hpp"
#include "sim/field.hpp"
#include "sim/input.hpp"
#include "sim/math.hpp"
#include "sim/world.hpp"

namespace sim::bot_fixture {

inline constexpr float deck = field::deck_top;
inline constexpr float half_pi = math::half_pi;

// ---- Small scenes --------------------------------------------------------------------------

// A square field of `cells` × `cells` 4 m deck cells centred on the origin, its extent the grid's
// half side, so that every point of the arena lies on the deck.
inline Arena deck_arena(std::uint32_t cells = 40) {
    HeightField f;
    f.size = cells;
    f.cell_size = 4.0f;
    f.origin = -2.0f * static_cast<float>(cells);
    f.cells.assign(std::size_t{cells} * cells, Cell{});
    for (Cell& c : f.cells) {
        c.deck = true;
    }
    const float extent = -f.origin;
    return Arena::with_field(std::move(f), extent, 0);
}

// The flat course without its test ramp.
inline Arena open_course(float extent = 150.0f) {
    Arena a;
    a.extent = extent;
    a.ramp_half_width = 0.0f;
    return a;
}

inline Cell& cell_under(Arena& a, float x, float z) {
    const field::CellSpot s = *a.field->locate(x, z);
    return a.field->cell(s.col, s.row);
}

// Removes the deck from every cell whose centre lies in the box.
inline void cut_hole(Arena& a, float x0, float x1, float z0, float z1) {
    HeightField& f = *a.field;
    for (std::int32_t row = 0; row < static_cast<std::int32_t>(f.size); ++row) {
        for (std::int32_t col = 0; col < static_cast<std::int32_t>(f.size); ++col) {
            const float cx = f.origin + (static_cast<float>(col) + 0.5f) * f.cell_size;
            const float cz = f.origin + (static_cast<float>(row) + 0.5f) * f.cell_size;
            if (cx >= x0 && cx <= x1 && cz >= z0 && cz <= z1) {
                f.cell(col, row).deck = false;
            }
        }
    }
}

// A two-cell kicker rising along +z from the deck, its low edge at z0, `half` cells to each side
// of the cell column around x_centre.
inline void add_kicker(Arena& a, float x_centre, float z0, int half = 2) {
    for (int k = -half; k <= half; ++k) {
        const float x = x_centre + 4.0f * static_cast<float>(k);
        Cell& low = cell_under(a, x, z0 + 2.0f);
        Cell& high = cell_under(a, x, z0 + 6.0f);
        low = Cell{Slope{field::axis_z, field::profile_linear, deck, deck + 0.6f}};
        high = Cell{Slope{field::axis_z, field::profile_linear, deck + 0.6f, deck + 1.2f}};
    }
}

inline Bike rider(std::uint32_t id, float x, float y, float z, float heading) {
    return Bike::at(id, Vec3{x, y, z}, heading);
}

// A dead bike whose ribbon stands as a straight wall from a to b.
inline Bike wall_bike(std::uint32_t id, Vec3 a, Vec3 b) {
    const Vec3 dir = normalize_or_zero(b - a);
    const float heading = math::atan2(dir.x, dir.z);
    Bike w = Bike::at(id, a, heading);
    const float len = length(b - a);
    for (float d = 0.45f; d <= len; d += 0.45f) {
        w.ribbon.track(a + dir * d, dir, Vec3{0.0f, 1.0f, 0.0f}, 0.0f);
    }
    w.motion.pos = b;
    w.books.alive = false;
    return w;
}

inline TickInput input(std::int8_t steer, bool brake, bool boost) {
    TickInput t;
    t.steer = steer;
    t.brake = brake;
    t.boost = boost;
    return t;
}

inline std::string describe(const TickInput& t) {
    return "steer " + std::to_string(t.steer) + (t.brake ? " brake" : "") +
           (t.boost ? " boost" : "");
}

// A tick outside every bot's drift phase for ids 0 and 1: ⌊60/50⌋ = 1.
inline constexpr std::uint64_t calm_tick = 60;

// The bot input of the first bike.
inline TickInput drive(const std::vector<Bike>& bikes, const Arena& arena,
                       std::uint64_t tick = calm_tick, std::uint8_t teams = 0,
                       std::uint64_t go_tick = 0) {
    return bot::bot_input(bikes[0], arena, bikes, tick, teams, go_tick);
}

}  // namespace sim::bot_fixture
