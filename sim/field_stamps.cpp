// The five tile patterns the generator writes cells with. Every cell the generator changes goes
// through one of these stamps, so they alone decide what the arenas look and ride like.

#include <cstdint>

#include "sim/field.hpp"

namespace sim {

namespace {

using field::Piece;

constexpr std::int64_t tile_cells = 5;

// Tile-local coordinates of a stamp with direction d: `along` counts from the edge through which
// travel enters the tile, `across` runs over the other axis.
struct LocalCell {
    std::int64_t x = 0;
    std::int64_t z = 0;
};

LocalCell local_cell(std::uint32_t tx, std::uint32_t tz, std::uint8_t d, std::int64_t along,
                     std::int64_t across) {
    const std::int64_t x0 = tile_cells * tx;
    const std::int64_t z0 = tile_cells * tz;
    switch (d & 3u) {
        case 0:
            return {x0 + across, z0 + along};
        case 1:
            return {x0 + along, z0 + across};
        case 2:
            return {x0 + across, z0 + 4 - along};
        default:
            return {x0 + 4 - along, z0 + across};
    }
}

// Stamps skip what falls outside the grid.
Cell* cell_at(HeightField& field, std::int64_t x, std::int64_t z) {
    if (x < 0 || z < 0 || x >= field.size || z >= field.size) {
        return nullptr;
    }
    return &field.cells[static_cast<std::size_t>(x + z * field.size)];
}

Cell* stamp_cell(HeightField& field, std::uint32_t tx, std::uint32_t tz, std::uint8_t d,
                 std::int64_t along, std::int64_t across) {
    const LocalCell at = local_cell(tx, tz, d, along, across);
    return cell_at(field, at.x, at.z);
}

std::uint8_t reversed_profile(std::uint8_t profile) {
    if (profile == field::profile_ease_in) {
        return field::profile_ease_out;
    }
    if (profile == field::profile_ease_out) {
        return field::profile_ease_in;
    }
    return profile;
}

// A ramp from p at the cell's entry edge to q at its exit edge. The cell stores heights along its
// own axis, so travel toward −x or −z swaps the ends and, with them, ease-in and ease-out.
void write_ramp(Slope& slope, std::uint8_t d, float p, float q, std::uint8_t travel_profile) {
    const bool along_z = d == 0 || d == 2;
    const bool forward = d == 0 || d == 1;
    slope.axis = along_z ? field::axis_z : field::axis_x;
    slope.h0 = forward ? p : q;
    slope.h1 = forward ? q : p;
    slope.profile = forward ? travel_profile : reversed_profile(travel_profile);
}

bool& plate_flag(Cell& cell, std::uint8_t layer) {
    return layer == field::layer_tunnel ? cell.tunnel_plate : cell.viaduct_plate;
}

// The plate of a straight or corner cell; returns whether the deck over a tunnel was opened.
bool write_plate(Cell& cell, std::uint8_t layer, bool open) {
    if (layer != field::layer_tunnel) {
        cell.viaduct_plate = true;
        return false;
    }
    cell.slope.axis = field::axis_none;
    cell.tunnel_plate = true;
    if (open && cell.deck) {
        cell.deck = false;
        return true;
    }
    return false;
}

// Heights at the five cell edges of a mouth, written out so that they round the same everywhere.
struct MouthHeights {
    float k[5];
};

MouthHeights mouth_heights(std::uint8_t layer) {
    const float drop = layer == field::layer_tunnel ? -3.2f : 3.2f;
    const float deck = field::deck_top;
    return {
        {deck, drop / 6.0f + deck, 0.5f * drop + deck, (5.0f * drop) / 6.0f + deck, drop + deck}};
}

// Distance in cells of (x, z) from the tile edge that direction d leaves through.
std::int64_t distance_from_exit_edge(std::int64_t x, std::int64_t z, std::int64_t x0,
                                     std::int64_t z0, std::uint8_t d) {
    switch (d & 3u) {
        case 0:
            return z0 + 4 - z;
        case 1:
            return x0 + 4 - x;
        case 2:
            return z - z0;
        default:
            return x - x0;
    }
}

// The entry edge of direction d is the exit edge of its reverse.
std::int64_t distance_from_entry_edge(std::int64_t x, std::int64_t z, std::int64_t x0,
                                      std::int64_t z0, std::uint8_t d) {
    return distance_from_exit_edge(x, z, x0, z0, static_cast<std::uint8_t>((d + 2) & 3u));
}

}  // namespace

void HeightField::stamp_mouth(const Piece& piece, std::uint8_t layer) {
    const std::uint8_t d = piece.entry;
    const MouthHeights heights = mouth_heights(layer);
    const bool tunnel = layer == field::layer_tunnel;
    for (std::int64_t a = 0; a < 4; ++a) {
        // Eased at both ends so that a rider meets neither the deck nor the plate at a kink.
        const std::uint8_t travel_profile = a == 0   ? field::profile_ease_in
                                            : a == 3 ? field::profile_ease_out
                                                     : field::profile_linear;
        for (std::int64_t c = 1; c <= 3; ++c) {
            Cell* cell = stamp_cell(*this, piece.tx, piece.tz, d, a, c);
            if (cell == nullptr) {
                continue;
            }
            write_ramp(cell->slope, d, heights.k[a], heights.k[a + 1], travel_profile);
            if (tunnel) {
                cell->tunnel_plate = false;
                cell->deck = false;
                cell->viaduct_plate = false;
            }
        }
        if (!tunnel) {
            continue;
        }
        // Open trenches beside a tunnel ramp, down to the tunnel plate.
        for (const std::int64_t c : {0, 4}) {
            Cell* cell = stamp_cell(*this, piece.tx, piece.tz, d, a, c);
            if (cell == nullptr) {
                continue;
            }
            cell->slope.axis = field::axis_none;
            cell->tunnel_plate = true;
            cell->deck = false;
            cell->viaduct_plate = false;
        }
    }
    for (std::int64_t c = 1; c <= 3; ++c) {
        if (Cell* cell = stamp_cell(*this, piece.tx, piece.tz, d, 4, c)) {
            plate_flag(*cell, layer) = true;
        }
    }
}

std::uint32_t HeightField::stamp_straight(const Piece& piece, std::uint8_t layer, bool open) {
    std::uint32_t opened = 0;
    for (std::int64_t a = 0; a < tile_cells; ++a) {
        for (std::int64_t c = 1; c <= 3; ++c) {
            if (Cell* cell = stamp_cell(*this, piece.tx, piece.tz, piece.entry, a, c)) {
                opened += write_plate(*cell, layer, open) ? 1u : 0u;
            }
        }
    }
    return opened;
}

std::uint32_t HeightField::stamp_corner(const Piece& piece, std::uint8_t layer, bool open) {
    const std::int64_t x0 = tile_cells * piece.tx;
    const std::int64_t z0 = tile_cells * piece.tz;
    std::uint32_t opened = 0;
    for (std::int64_t z = z0; z < z0 + tile_cells; ++z) {
        for (std::int64_t x = x0; x < x0 + tile_cells; ++x) {
            const std::int64_t from_entry = distance_from_entry_edge(x, z, x0, z0, piece.entry);
            const std::int64_t from_exit = distance_from_exit_edge(x, z, x0, z0, piece.exit);
            // A 4 × 4 block in the corner the two edges share, less its innermost cell, which
            // rounds the inside of the bend.
            if (from_entry > 3 || from_exit > 3 || (from_entry == 3 && from_exit == 3)) {
                continue;
            }
            if (Cell* cell = cell_at(*this, x, z)) {
                opened += write_plate(*cell, layer, open) ? 1u : 0u;
            }
        }
    }
    return opened;
}

void HeightField::stamp_side_socket(std::uint32_t tx, std::uint32_t tz, std::uint8_t side,
                                    std::uint8_t layer) {
    const std::int64_t x0 = tile_cells * tx;
    const std::int64_t z0 = tile_cells * tz;
    for (std::int64_t k = 1; k <= 3; ++k) {
        Cell* cell = nullptr;
        switch (side & 3u) {
            case 0:
                cell = cell_at(*this, x0 + k, z0 + 4);
                break;
            case 1:
                cell = cell_at(*this, x0 + 4, z0 + k);
                break;
            case 2:
                cell = cell_at(*this, x0 + k, z0);
                break;
            default:
                cell = cell_at(*this, x0, z0 + k);
                break;
        }
        if (cell != nullptr) {
            plate_flag(*cell, layer) = true;
        }
    }
}

void HeightField::stamp_kicker(std::uint32_t tx, std::uint32_t tz, std::uint8_t direction) {
    const float base = field::deck_top;
    const float rows[3] = {base, base + 0.6f, base + 1.2f};
    for (std::int64_t a = 0; a < 2; ++a) {
        for (std::int64_t c = 0; c < tile_cells; ++c) {
            if (Cell* cell = stamp_cell(*this, tx, tz, direction, a, c)) {
                write_ramp(cell->slope, direction, rows[a], rows[a + 1], field::profile_linear);
                cell->deck = false;
            }
        }
    }
}

}  // namespace sim
