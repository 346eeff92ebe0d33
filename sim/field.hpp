#pragma once
// The arena floor: a square grid of 4 m cells with up to three flat plates per cell and an
// optional ramp, read in tiles of 5 × 5 cells, and the questions the simulation and the arena
// view ask of it.
//
// Levels: the tunnel plate has its top at 0, the deck at 3.2, the viaduct plate at 6.4; every plate
// is 0.4 thick. Outside the grid lies open ground at height 0. Direction and tile-side codes are
// 0 = +z, 1 = +x, 2 = −z, 3 = −x.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "sim/math.hpp"

namespace sim {

// The answer of every surface query, the field's and the arena's.
struct Surface {
    float height = 0.0f;
    Vec3 normal{0.0f, 1.0f, 0.0f};  // unit

    friend bool operator==(const Surface&, const Surface&) = default;
};

// A cell's ramp. The codes stay plain bytes: the generator writes them and the field checksum
// hashes them as they are.
struct Slope {
    std::uint8_t axis = 0;     // 0 no ramp, 1 the height changes along x, 2 along z
    std::uint8_t profile = 0;  // 0 linear, 1 ease-in, 2 ease-out
    float h0 = 0.0f;           // height at the cell's low edge along the axis
    float h1 = 0.0f;           // height at its high edge

    // Ramp height at fractions (u, v) across the cell, each clamped to [0, 1]; none without a ramp.
    [[nodiscard]] std::optional<float> height_at(float u, float v) const;
    // Rise per metre along the axis; 0 without a ramp or for a degenerate cell.
    [[nodiscard]] float grade_at(float cell_size, float u, float v) const;
    // Unit surface normal; straight up without a ramp.
    [[nodiscard]] Vec3 normal_at(float cell_size, float u, float v) const;

    friend bool operator==(const Slope&, const Slope&) = default;
};

struct Cell {
    Slope slope;
    bool tunnel_plate = false;
    bool deck = false;
    bool viaduct_plate = false;

    friend bool operator==(const Cell&, const Cell&) = default;
};

// The earliest blocking face a move crosses, as walk_axis accumulates it.
struct FaceHit {
    bool found = false;
    float t = 0.0f;  // fraction along the move
    Vec3 point;
    Vec3 normal;

    friend bool operator==(const FaceHit&, const FaceHit&) = default;
};

// Where a point lies on a painted road or ramp run, in metres.
struct PaintUv {
    std::array<float, 2> uv{};  // (across, along) for straights and ramps, tile metres otherwise
    float run = 0.0f;           // length of the piece: 20 for a road tile, the ramp run's length
    std::uint8_t arms = 0;      // arm mask, bits 1, 2, 4, 8 for tile sides 0 to 3
    std::uint8_t kind = 0;      // field::paint_none … field::paint_bend

    friend bool operator==(const PaintUv&, const PaintUv&) = default;
};

namespace field {

inline constexpr float tunnel_top = 0.0f;
inline constexpr float deck_top = 3.2f;
inline constexpr float viaduct_top = 6.4f;
inline constexpr float plate_thickness = 0.4f;
// Height reported over a hole in every layer: far enough down that a bike falls through.
inline constexpr float hole_height = -20.0f;
inline constexpr float default_cell_size = 4.0f;
inline constexpr std::int32_t tile_cells = 5;
// The highest step a bike rides up without meeting a face.
inline constexpr float climb_height = 0.45f;
// The largest half side of an arena, three times the largest generated one: a field and a
// navigation grid of that size still fit in memory. An extent is bounded to it where it enters
// the simulation (field generation, an arena around a field, the navigation grid).
inline constexpr float max_extent = 2000.0f;

// `extent` within 0 … max_extent; a NaN gives 0.
[[nodiscard]] constexpr float bounded_extent(float extent) {
    if (extent > max_extent) {
        return max_extent;
    }
    return extent >= 0.0f ? extent : 0.0f;
}

inline constexpr std::uint8_t axis_none = 0;
inline constexpr std::uint8_t axis_x = 1;
inline constexpr std::uint8_t axis_z = 2;

inline constexpr std::uint8_t profile_linear = 0;
inline constexpr std::uint8_t profile_ease_in = 1;
inline constexpr std::uint8_t profile_ease_out = 2;

inline constexpr std::uint8_t paint_none = 0;
inline constexpr std::uint8_t paint_straight = 1;
inline constexpr std::uint8_t paint_ramp = 2;
inline constexpr std::uint8_t paint_kicker = 3;
inline constexpr std::uint8_t paint_junction = 4;
inline constexpr std::uint8_t paint_bend = 5;

// Arm-mask bit of a tile side.
[[nodiscard]] constexpr std::uint8_t arm_bit(std::uint8_t side) {
    return static_cast<std::uint8_t>(1u << side);
}
// The masks of exactly two adjacent arms, whose plates follow a quarter ring.
[[nodiscard]] constexpr bool is_bend_mask(std::uint8_t mask) {
    return mask == 3 || mask == 6 || mask == 9 || mask == 12;
}

// A short lip on the deck rather than a ramp between levels.
[[nodiscard]] bool kicker_like(const Slope& slope);

// Whether the cell has some surface within 0.3 of height h at fractions (u, v): the plates by
// their flags alone (no plate shape), the ramp at (u, v).
[[nodiscard]] bool height_near(const Cell& cell, float u, float v, float h);

// A world point resolved to its cell; the fractions are in [0, 1].
struct CellSpot {
    std::int32_t col = 0;
    std::int32_t row = 0;
    float u = 0.0f;
    float v = 0.0f;
};

}  // namespace field

// ==== Generation, clean-up and feature views ==================================================
// Types shared by the generator (field_gen.cpp, field_links.cpp, field_stamps.cpp), the clean-up
// (field_cleanup.cpp) and the feature views (field_views.cpp).

namespace field {

// The generator's only random source: a 32-bit linear congruential sequence. Client and server
// rebuild the arena from its seed, so every draw and the order of draws are part of the format.
struct Lcg {
    std::uint32_t state = 0;

    // Advances the state and returns the new state.
    std::uint32_t draw() {
        state = state * 1664525u + 1013904223u;
        return state;
    }
};

// Fisher-Yates from the back, one draw per swap; lists of 0 or 1 elements draw nothing.
template <typename T>
void shuffle(std::vector<T>& list, Lcg& random) {
    for (std::size_t i = list.size(); i-- > 1;) {
        const std::size_t j = random.draw() % static_cast<std::uint32_t>(i + 1);
        std::swap(list[i], list[j]);
    }
}

inline constexpr std::uint8_t layer_tunnel = 0;
inline constexpr std::uint8_t layer_viaduct = 1;

struct TileCoord {
    std::uint32_t tx = 0;
    std::uint32_t tz = 0;

    friend bool operator==(const TileCoord&, const TileCoord&) = default;
};

struct CellCoord {
    std::uint32_t x = 0;
    std::uint32_t z = 0;

    friend bool operator==(const CellCoord&, const CellCoord&) = default;
};

// One tile of a planned link route. Straight when entry = exit, a bend otherwise.
struct Piece {
    std::uint32_t tx = 0;
    std::uint32_t tz = 0;
    std::uint8_t entry = 0;  // direction of travel into the tile
    std::uint8_t exit = 0;   // direction of travel out of it

    friend bool operator==(const Piece&, const Piece&) = default;
};

// The working state of one generation, shared by every link pass and the kicker step.
struct GenState {
    Lcg random;
    std::vector<std::uint8_t> occupancy;  // per tile, tx + T × tz: 0 free, 1 claimed or reserved
    std::uint32_t opened = 0;             // charge against the tunnel layer's opening budget
    bool mirrored = false;
};

// The sizes and counts a generation works with, all fixed by the extent and the mirror flag.
struct GenFigures {
    std::uint32_t size = 0;         // cells per side while generating, a multiple of 5
    std::uint32_t padded_size = 0;  // cells per side of the finished field
    std::uint32_t links_lo = 0;     // both layers aim for a link count in lo … hi,
    std::uint32_t links_hi = 0;     // or exactly lo when lo ≥ hi
    std::uint32_t span = 0;         // a link's length is drawn below this
    std::uint32_t kickers_max = 0;  // the kicker count is drawn in 0 … kickers_max
    bool axis_paths = false;        // first passes may run a straight to the centre line
};

[[nodiscard]] GenFigures gen_figures(float extent, bool mirrored);

// A rider's starting point; forward is (sin heading, 0, cos heading).
struct SpawnSpot {
    float x = 0.0f;
    float z = 0.0f;
    float heading = 0.0f;

    friend bool operator==(const SpawnSpot&, const SpawnSpot&) = default;
};

// A camera pose for a feature shot.
struct View {
    Vec3 eye;
    Vec3 target;

    friend bool operator==(const View&, const View&) = default;
};

// A ramp's highest and lowest cells, each as (centre x, centre height, centre z).
struct RampSpan {
    Vec3 top;
    Vec3 bottom;

    friend bool operator==(const RampSpan&, const RampSpan&) = default;
};

inline constexpr std::uint8_t feature_ramp = 0;
inline constexpr std::uint8_t feature_straight = 1;
inline constexpr std::uint8_t feature_kicker = 2;
inline constexpr std::uint8_t feature_tee = 3;
inline constexpr std::uint8_t feature_cross = 4;
inline constexpr std::uint8_t feature_bend = 5;

// The cell classes the clean-up and the views recognise in what the stamps wrote.
[[nodiscard]] bool is_tunnel_ramp(const Cell& cell);
[[nodiscard]] bool is_viaduct_ramp(const Cell& cell);
[[nodiscard]] bool is_kicker_cell(const Cell& cell);
[[nodiscard]] bool in_tunnel_layer(const Cell& cell);
[[nodiscard]] bool in_viaduct_layer(const Cell& cell);

}  // namespace field

// The generated arena floor. Cell (c, r) covers x from origin + c × cell_size and z from
// origin + r × cell_size and is cells[c + r × size].
struct HeightField {
    std::vector<Cell> cells;
    float cell_size = field::default_cell_size;
    std::uint32_t size = 0;  // cells per side
    float origin = 0.0f;     // world x and z of the grid's low corner

    // --- Cells and tiles -------------------------------------------------------------------
    [[nodiscard]] bool in_grid(std::int32_t col, std::int32_t row) const;
    // The cell at (col, row), which must lie in the grid.
    [[nodiscard]] const Cell& cell(std::int32_t col, std::int32_t row) const;
    [[nodiscard]] Cell& cell(std::int32_t col, std::int32_t row);
    // The cell under a world point, none outside the grid. A point on a grid line at positive
    // coordinates belongs to the lower cell, so a point and its mirror image fall in mirrored
    // cells.
    [[nodiscard]] std::optional<field::CellSpot> locate(float x, float z) const;

    // Whether the cell's tunnel plate (lower) or viaduct plate exists and covers world (x, z).
    [[nodiscard]] bool plate_point_solid(std::int32_t col, std::int32_t row, bool lower, float x,
                                         float z) const;
    // Whether the tile has an arm of that layer on that side; false for a tile outside the grid.
    [[nodiscard]] bool layer_socket(std::int32_t tx, std::int32_t tz, std::uint8_t side,
                                    bool lower) const;
    // The arm mask of one layer of a tile (bits 1, 2, 4, 8 for sides 0 to 3).
    [[nodiscard]] std::uint8_t layer_arms(std::int32_t tx, std::int32_t tz, bool lower) const;

    // --- Surfaces --------------------------------------------------------------------------
    // The highest surface at (x, z) whose top is not above max_y; −20 over a hole.
    [[nodiscard]] Surface pick(float x, float z, float max_y) const;
    // pick with no height limit.
    [[nodiscard]] Surface sample(float x, float z) const;
    // The highest surface at most 0.45 above y.
    [[nodiscard]] Surface sample_near(float x, float z, float y) const;
    // The surface nearest to height y that a riding bike follows; a ramp counts within reach of y.
    [[nodiscard]] Surface ride_surface(float x, float z, float y, float reach) const;
    // The underside of the lowest plate more than 0.9 above y; ramps are ignored.
    [[nodiscard]] std::optional<float> overhead_underside(float x, float z, float y) const;
    // Whether the floor cuts the line of sight from a to b.
    [[nodiscard]] bool blocks_sight(Vec3 a, Vec3 b) const;
    // The ramp of the cell under the point; no ramp outside the grid.
    [[nodiscard]] Slope slope_at(float x, float z) const;
    // The share of cells with the tunnel plate; 0 for an empty grid.
    [[nodiscard]] float bottom_fraction() const;

    // --- Faces -----------------------------------------------------------------------------
    // Folds into `hit` the earliest face crossed by the horizontal move from → to along one axis
    // that is too high to climb and reaches into a bike's height. Checks at most 64 grid lines.
    void walk_axis(Vec3 from, Vec3 to, bool along_x, FaceHit& hit) const;
    // walk_axis along x, then z, from an empty hit.
    [[nodiscard]] FaceHit blocking_face(Vec3 from, Vec3 to) const;
    // Whether the cell entered at fractions (u, v), at the crossing point, shows a blocking face.
    [[nodiscard]] bool face_blocks(std::int32_t col, std::int32_t row, float u, float v,
                                   Vec3 point) const;

    // --- Paint and mesh --------------------------------------------------------------------
    // Whether the neighbour (col + dx, row + dz) carries surfaces within 0.3 of h_low and h_high at
    // the two ends of the edge it shares with (col, row); only the four axis directions count.
    [[nodiscard]] bool edge_flush(std::int32_t col, std::int32_t row, std::int32_t dx,
                                  std::int32_t dz, float h_low, float h_high) const;
    // How many cells (0 to 8) from (col + dx, row + dz) on, stepping by (dx, dz), continue the ramp
    // run of `slope`.
    [[nodiscard]] std::uint8_t count_grade(std::int32_t col, std::int32_t row, std::int32_t dx,
                                           std::int32_t dz, const Slope& slope) const;
    // Whether a straight plate piece of the layer runs along z.
    [[nodiscard]] bool straight_along_z(std::int32_t col, std::int32_t row, bool lower,
                                        std::uint8_t arms) const;
    // Road position on a flat plate cell at level 0 (tunnel) or 2 (viaduct); kind 0 otherwise.
    [[nodiscard]] PaintUv road_uv(std::int32_t col, std::int32_t row, std::uint8_t level, float u,
                                  float v) const;
    // Position on the ramp run through a ramp cell; kind 0 otherwise.
    [[nodiscard]] PaintUv slope_uv(std::int32_t col, std::int32_t row, float u, float v) const;

    // --- Generation (field_gen.cpp) ------------------------------------------------------------
    // The floor of a generated arena of half side `extent` (bounded by field::bounded_extent),
    // bit for bit the same on every machine. A mirrored field repeats its low quadrant,
    // reflected, in the other three.
    [[nodiscard]] static HeightField generate(std::uint32_t seed, float extent, bool mirrored);
    // Tiles off the border ring, tz then tx ascending, only the low quadrant when mirrored; none
    // when size ≤ 14.
    [[nodiscard]] static std::vector<field::TileCoord> interior_tiles(std::uint32_t size,
                                                                      bool mirrored);
    // Every cell of the tile that lies in the grid is plain deck.
    [[nodiscard]] bool tile_is_pure_deck(std::uint32_t tx, std::uint32_t tz) const;

    // --- Link routes (field_links.cpp) ---------------------------------------------------------
    // The working state's tile grid is size / 5 tiles per side, as before padding. Returns the
    // number of links placed, at most `count`.
    std::uint32_t place_links(field::GenState& gen, std::uint8_t layer, std::uint32_t count,
                              std::uint32_t span, bool extra);
    // A route of at most max_len pieces from a free start tile, turning at most once; empty when
    // the start is not free.
    [[nodiscard]] std::vector<field::Piece> plan_walk(std::uint32_t tx, std::uint32_t tz,
                                                      std::uint8_t direction, std::uint32_t max_len,
                                                      field::GenState& gen) const;
    // Both sides of direction d and the tile behind are in the grid, off the route, unclaimed,
    // in the quadrant (mirrored) and pure deck.
    [[nodiscard]] bool three_sides_clear(std::uint32_t tx, std::uint32_t tz, std::uint8_t d,
                                         const field::GenState& gen,
                                         const std::vector<field::Piece>& route) const;
    // three_sides_clear at the route's first mouth and at its last.
    [[nodiscard]] bool mouths_clear(const std::vector<field::Piece>& route,
                                    const field::GenState& gen) const;
    // Claims the route's tiles, reserves room at its mouths and stamps it.
    void commit_link(const std::vector<field::Piece>& route, std::uint8_t layer,
                     field::GenState& gen, bool open_end);
    // Claims the tiles on both sides of direction d and behind it.
    static void reserve_three(std::uint32_t size, std::vector<std::uint8_t>& occupancy,
                              std::uint32_t tx, std::uint32_t tz, std::uint8_t d);
    // Straight pieces of one direction through the given tiles.
    [[nodiscard]] static std::vector<field::Piece> axis_path(
        const std::vector<field::TileCoord>& tiles, std::uint8_t direction);
    // Bit k set when the k-th cell along the tile's edge on that side carries the layer's plate;
    // an arm gives 14.
    [[nodiscard]] std::uint8_t edge_mask_layer(std::uint32_t tx, std::uint32_t tz,
                                               std::uint8_t side, std::uint8_t layer) const;
    // 0 for a straight (or tee) along z, 1 along x, 255 for anything else.
    [[nodiscard]] std::uint8_t straight_axis(std::uint32_t tx, std::uint32_t tz,
                                             std::uint8_t layer) const;

    // --- Tile stamps (field_stamps.cpp) --------------------------------------------------------
    // The ramp between the deck and the layer's plate, entered in direction piece.entry.
    void stamp_mouth(const field::Piece& piece, std::uint8_t layer);
    // The plate across the tile's three middle lines; opens the deck over a tunnel when `open`.
    // Returns the number of cells opened.
    std::uint32_t stamp_straight(const field::Piece& piece, std::uint8_t layer, bool open);
    // The plate of a bend from piece.entry to piece.exit; opens like stamp_straight.
    std::uint32_t stamp_corner(const field::Piece& piece, std::uint8_t layer, bool open);
    // An arm on a straight's side: the plate on the edge's three middle cells.
    void stamp_side_socket(std::uint32_t tx, std::uint32_t tz, std::uint8_t side,
                           std::uint8_t layer);
    // A 1.2 m jump ramp over the first two rows of the tile, rising in `direction`.
    void stamp_kicker(std::uint32_t tx, std::uint32_t tz, std::uint8_t direction);

    // --- Clean-up and spawn spots (field_cleanup.cpp) ------------------------------------------
    // Resets the cells whose centres lie in the disc to plain deck and removes every tunnel
    // network, viaduct network and kicker that reaches into it.
    void clear_disc(float x, float z, float radius);
    // The cells of the tunnel (or viaduct) layer 4-connected to the seeds, seeds first.
    [[nodiscard]] std::vector<field::CellCoord> flood_layer(
        const std::vector<field::CellCoord>& seeds, bool tunnel) const;
    // The kicker cells 4-connected to the seeds.
    [[nodiscard]] std::vector<field::CellCoord> flood_kickers(
        const std::vector<field::CellCoord>& seeds) const;
    // clear_disc every cell_size metres along the heading, stopping 6 m before the walls.
    void clear_corridor(float x, float z, float heading, float length, float radius, float extent);
    // `count` free-for-all spots with a long straight runway of plain deck each; spots that find
    // no room stand on a line along the −x wall.
    [[nodiscard]] std::vector<field::SpawnSpot> ffa_spots(std::uint32_t seed, std::uint32_t count,
                                                          float extent) const;
    // A hash of every cell; equal fields have equal checksums.
    [[nodiscard]] std::uint32_t checksum() const;
    // The share of cells with a riding surface at deck height or above; 1 for an empty field.
    [[nodiscard]] float coverage() const;

    // --- Feature views (field_views.cpp) -------------------------------------------------------
    // None when the field has no feature of the kind.
    [[nodiscard]] std::optional<field::View> tunnel_view() const;
    [[nodiscard]] std::optional<field::View> viaduct_view() const;
    [[nodiscard]] std::optional<field::View> down_ramp_view() const;
    // Kind: field::feature_ramp … field::feature_bend; `wide` frames from farther away.
    [[nodiscard]] std::optional<field::View> feature_view(std::uint8_t kind, bool wide) const;
    // The largest ramp group of the layer (more than 7 cells), nearest the centre on ties.
    [[nodiscard]] std::optional<field::RampSpan> ramp_span(bool tunnel) const;
    // The plate tile with exactly `arm_count` arms nearest the centre.
    [[nodiscard]] std::optional<field::View> frame_junction(std::uint8_t arm_count,
                                                            bool wide) const;

    friend bool operator==(const HeightField&, const HeightField&) = default;
};

}  // namespace sim
