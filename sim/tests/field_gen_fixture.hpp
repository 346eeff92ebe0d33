#pragma once
// Small builders shared by the generator's tests.

#include <cstdint>

#include "sim/field.hpp"

namespace sim {

namespace field_fixture {

// `tiles` × `tiles` tiles of plain deck, centred on the world origin.
inline HeightField deck_field(std::uint32_t tiles) {
    HeightField f;
    f.size = tiles * 5;
    f.cell_size = 4.0f;
    f.origin = -0.5f * static_cast<float>(f.size) * f.cell_size;
    Cell plain;
    plain.deck = true;
    f.cells.assign(std::size_t{f.size} * f.size, plain);
    return f;
}

// A fresh working state for a field of `tiles` per side.
inline field::GenState gen_state(std::uint32_t tiles, std::uint32_t random, bool mirrored = false) {
    field::GenState gen;
    gen.random.state = random;
    gen.occupancy.assign(std::size_t{tiles} * tiles, 0);
    gen.mirrored = mirrored;
    return gen;
}

inline bool is_plain(const Cell& c) {
    return c.slope.axis == field::axis_none && !c.tunnel_plate && c.deck && !c.viaduct_plate;
}

// What a mirror image of the cell looks like: a slope along a reflected axis runs the other way.
inline Cell reflected(Cell c, bool in_x, bool in_z) {
    const bool flips =
        (in_x && c.slope.axis == field::axis_x) || (in_z && c.slope.axis == field::axis_z);
    if (flips) {
        std::swap(c.slope.h0, c.slope.h1);
        if (c.slope.profile != field::profile_linear) {
            c.slope.profile = static_cast<std::uint8_t>(3 - c.slope.profile);
        }
    }
    return c;
}

inline const Cell& at(const HeightField& f, std::uint32_t x, std::uint32_t z) {
    return f.cells[std::size_t{x} + std::size_t{z} * f.size];
}

}  // namespace field_fixture

}  // namespace sim
