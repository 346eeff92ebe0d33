// The field generator's overall sequence: grid size, link and kicker counts, the link passes,
// the kickers, the mirror and the padding.
//
// Client and server never send the field: each builds it from the seed, the extent and the mirror
// flag, so every integer rule here (u32 wrapping, the saturating and modulo-65536 products) and
// the order of random draws are part of what both sides must agree on.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "sim/field.hpp"
#include "sim/math.hpp"

namespace sim {

namespace {

using field::GenState;
using field::TileCoord;

constexpr std::uint32_t tile_cells = 5;
constexpr std::uint32_t field_salt = 0xA5A51234u;

std::uint32_t saturating_mul(std::uint32_t a, std::uint32_t b) {
    const std::uint64_t product = std::uint64_t{a} * b;
    return product > std::numeric_limits<std::uint32_t>::max()
               ? std::numeric_limits<std::uint32_t>::max()
               : static_cast<std::uint32_t>(product);
}

Cell plain_cell() {
    Cell cell;
    cell.deck = true;
    return cell;
}

bool is_plain(const Cell& cell) {
    return cell.slope.axis == field::axis_none && !cell.tunnel_plate && cell.deck &&
           !cell.viaduct_plate;
}

struct LinkCounts {
    std::uint32_t tunnel = 0;
    std::uint32_t viaduct = 0;
};

LinkCounts draw_link_counts(const field::GenFigures& figures, field::Lcg& random) {
    if (figures.links_lo >= figures.links_hi) {
        return {figures.links_lo, figures.links_lo};
    }
    const std::uint32_t range = figures.links_hi - figures.links_lo + 1;
    const std::uint32_t tunnel = figures.links_lo + random.draw() % range;
    const std::uint32_t viaduct = figures.links_lo + random.draw() % range;
    return {tunnel, viaduct};
}

std::uint32_t tiles_per_side(const HeightField& field) {
    return field.size / tile_cells;
}

bool tile_in_grid(const HeightField& field, std::int64_t tx, std::int64_t tz) {
    const std::int64_t tiles = tiles_per_side(field);
    return tx >= 0 && tz >= 0 && tx < tiles && tz < tiles;
}

bool tile_occupied(const HeightField& field, const GenState& gen, std::int64_t tx,
                   std::int64_t tz) {
    return gen.occupancy[static_cast<std::size_t>(tx + tz * tiles_per_side(field))] != 0;
}

// Directions e and e + 2 test the same two tiles, so the walk tries the axis of d first.
std::optional<std::uint8_t> kicker_direction(const HeightField& field, const GenState& gen,
                                             const TileCoord& tile, std::uint8_t d) {
    static constexpr std::int64_t dx[4] = {0, 1, 0, -1};
    static constexpr std::int64_t dz[4] = {1, 0, -1, 0};
    for (std::uint8_t i = 0; i < 4; ++i) {
        const std::uint8_t e = static_cast<std::uint8_t>((d + i) % 4u);
        bool clear = true;
        for (const std::int64_t sign : {1, -1}) {
            const std::int64_t nx = std::int64_t{tile.tx} + sign * dx[e];
            const std::int64_t nz = std::int64_t{tile.tz} + sign * dz[e];
            clear = clear && tile_in_grid(field, nx, nz) && !tile_occupied(field, gen, nx, nz) &&
                    field.tile_is_pure_deck(static_cast<std::uint32_t>(nx),
                                            static_cast<std::uint32_t>(nz));
        }
        if (clear) {
            return e;
        }
    }
    return std::nullopt;
}

// Kickers never claim tiles: a kicker tile stops being pure deck, which keeps later kickers and
// their neighbour tests off it.
void place_kicker(HeightField& field, GenState& gen) {
    std::vector<TileCoord> tiles = HeightField::interior_tiles(field.size, gen.mirrored);
    field::shuffle(tiles, gen.random);
    const std::uint8_t d = static_cast<std::uint8_t>(gen.random.draw() >> 30);
    std::optional<TileCoord> fallback;
    for (const TileCoord& tile : tiles) {
        if (tile_occupied(field, gen, tile.tx, tile.tz) ||
            !field.tile_is_pure_deck(tile.tx, tile.tz)) {
            continue;
        }
        if (!fallback) {
            fallback = tile;
        }
        if (const auto e = kicker_direction(field, gen, tile, d)) {
            field.stamp_kicker(tile.tx, tile.tz, *e);
            return;
        }
    }
    if (fallback) {
        field.stamp_kicker(fallback->tx, fallback->tz, d);
    }
}

std::uint8_t swapped_ease(std::uint8_t profile) {
    if (profile == field::profile_ease_in) {
        return field::profile_ease_out;
    }
    if (profile == field::profile_ease_out) {
        return field::profile_ease_in;
    }
    return profile;
}

// A slope along a reflected axis runs the other way: its ends and its easing swap.
Cell reflected(Cell cell, bool in_x, bool in_z) {
    Slope& slope = cell.slope;
    const bool flips =
        (in_x && slope.axis == field::axis_x) || (in_z && slope.axis == field::axis_z);
    if (flips) {
        std::swap(slope.h0, slope.h1);
        slope.profile = swapped_ease(slope.profile);
    }
    return cell;
}

// Copies the low quadrant into the other three. On an odd size the middle row and column are
// their own reflections, and the later writes of this order win there.
void mirror_quadrant(HeightField& field) {
    const std::uint32_t n = field.size;
    const std::uint32_t h = (n - 1) / 2;
    const auto at = [&field, n](std::uint32_t x, std::uint32_t z) -> Cell& {
        return field.cells[std::size_t{x} + std::size_t{z} * n];
    };
    for (std::uint32_t z = 0; z <= h; ++z) {
        for (std::uint32_t x = 0; x <= h; ++x) {
            const Cell cell = at(x, z);
            at(n - 1 - x, z) = reflected(cell, true, false);
            at(x, n - 1 - z) = reflected(cell, false, true);
            at(n - 1 - x, n - 1 - z) = reflected(cell, true, true);
        }
    }
}

// Grows the grid to cover the whole arena; the new cells lie along +x and +z, as the origin stays.
void pad_to(HeightField& field, std::uint32_t padded) {
    if (padded <= field.size) {
        return;
    }
    std::vector<Cell> cells(std::size_t{padded} * padded, plain_cell());
    for (std::uint32_t z = 0; z < field.size; ++z) {
        for (std::uint32_t x = 0; x < field.size; ++x) {
            cells[std::size_t{x} + std::size_t{z} * padded] =
                field.cells[std::size_t{x} + std::size_t{z} * field.size];
        }
    }
    field.cells = std::move(cells);
    field.size = padded;
}

}  // namespace

namespace field {

GenFigures gen_figures(float extent, bool mirrored) {
    GenFigures figures;
    const float half = (extent + extent) * 0.25f;
    // std::fmax turns a NaN into the 5 cells of the smallest grid.
    const std::uint32_t cells_wide =
        math::saturate_cast<std::uint32_t>(std::fmax(std::round(half), 5.0f));
    figures.size = cells_wide / tile_cells * tile_cells;
    figures.padded_size = std::max(
        figures.size, std::max(math::saturate_cast<std::uint32_t>(std::ceil(half - 0.001f)), 1u));

    const std::uint32_t area = saturating_mul(saturating_mul(figures.size, figures.size), 1000u);
    const std::uint32_t link_area = mirrored ? std::max(area / 3600u, 1u) : area / 900u;
    // The outer products by 7 are kept to 16 bits.
    const auto scaled = [link_area](std::uint32_t per_ten_thousand) {
        const std::uint32_t tens = (per_ten_thousand * link_area + 5000u) / 10000u;
        return ((7u * tens) % 65536u) / 10u;
    };
    figures.links_lo = std::max(scaled(7), 1u);
    figures.links_hi = scaled(16);
    figures.span = std::max(2u, ((figures.size >> (mirrored ? 1u : 0u)) * 22u + 150u) / 300u);

    // The kicker count follows the unmirrored area even on a mirrored field.
    figures.kickers_max = std::max(1u, (12u * (area / 900u) + 5000u) / 10000u);
    if (mirrored) {
        figures.kickers_max = (figures.kickers_max + 3) / 4;
    }

    const std::uint32_t h = figures.size == 0 ? 0 : (figures.size - 1) / 2;
    figures.axis_paths = mirrored && (h + 1) % tile_cells == 0 && (h + 1) / tile_cells >= 3;
    return figures;
}

}  // namespace field

HeightField HeightField::generate(std::uint32_t seed, float wanted_extent, bool mirrored) {
    const float extent = field::bounded_extent(wanted_extent);
    const field::GenFigures figures = field::gen_figures(extent, mirrored);
    const std::uint32_t tiles = figures.size / tile_cells;

    HeightField field;
    field.cell_size = field::default_cell_size;
    field.size = figures.size;
    field.origin = -extent;
    field.cells.assign(std::size_t{field.size} * field.size, plain_cell());

    GenState gen;
    gen.random.state = seed ^ field_salt;
    gen.occupancy.assign(std::size_t{tiles} * tiles, 0);
    gen.mirrored = mirrored;

    const LinkCounts links = draw_link_counts(figures, gen.random);
    field.place_links(gen, field::layer_tunnel, 1, figures.span, false);
    field.place_links(gen, field::layer_viaduct, 1, figures.span, false);
    field.place_links(gen, field::layer_tunnel, links.tunnel - 1, figures.span, true);
    field.place_links(gen, field::layer_viaduct, links.viaduct - 1, figures.span, true);

    const std::uint32_t kickers = gen.random.draw() % (figures.kickers_max + 1);
    for (std::uint32_t i = 0; i < kickers; ++i) {
        place_kicker(field, gen);
    }

    if (mirrored) {
        mirror_quadrant(field);
    }
    pad_to(field, figures.padded_size);
    return field;
}

std::vector<TileCoord> HeightField::interior_tiles(std::uint32_t size, bool mirrored) {
    std::vector<TileCoord> tiles;
    if (size <= 14) {
        return tiles;
    }
    const std::uint32_t per_side = size / tile_cells;
    const std::uint32_t h = (size - 1) / 2;
    for (std::uint32_t tz = 1; tz + 2 <= per_side; ++tz) {
        for (std::uint32_t tx = 1; tx + 2 <= per_side; ++tx) {
            const bool in_quadrant = tile_cells * tx + 4 <= h && tile_cells * tz + 4 <= h;
            if (!mirrored || in_quadrant) {
                tiles.push_back({tx, tz});
            }
        }
    }
    return tiles;
}

bool HeightField::tile_is_pure_deck(std::uint32_t tx, std::uint32_t tz) const {
    const std::uint64_t x0 = std::uint64_t{tx} * tile_cells;
    const std::uint64_t z0 = std::uint64_t{tz} * tile_cells;
    const std::uint64_t x1 = std::min<std::uint64_t>(x0 + tile_cells, size);
    const std::uint64_t z1 = std::min<std::uint64_t>(z0 + tile_cells, size);
    for (std::uint64_t z = z0; z < z1; ++z) {
        for (std::uint64_t x = x0; x < x1; ++x) {
            if (!is_plain(cells[static_cast<std::size_t>(x + z * size)])) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace sim
