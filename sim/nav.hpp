#pragma once
// The bots' coarse map of the arena: 8 m cells on three height layers (tunnel level 0, deck 3.2,
// viaduct level 6.4), which cell edges are floor on both sides, where ramps link one layer to the
// next, and how many ribbon walls cross each edge. The match step keeps it up to date every tick
// and derives from it the turn advice, targets and aim points the bot driver reads.
//
// The grid depends only on the arena and the ribbons, so client and server keep identical grids.
// Directions: 0 = +z (heading 0), 1 = +x (π/2), 2 = −z (π), 3 = −x (−π/2), 4 up a layer, 5 down.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/bike.hpp"
#include "sim/math.hpp"
#include "sim/ribbon.hpp"
#include "sim/world.hpp"

namespace sim {

// The edges one bike's ribbon blocks, and how far into the ribbon they were taken.
struct Trail {
    std::vector<std::uint32_t> keys;  // sorted, distinct edge keys
    std::uint32_t seen = 0;           // ribbon samples already rasterised
    // The ribbon's first sample when the trail was last extended: a restarted or trimmed ribbon
    // has another one, and is then rasterised afresh.
    float first_x = 0.0f;
    float first_z = 0.0f;

    friend bool operator==(const Trail&, const Trail&) = default;
};

struct NavAdvice {
    std::int8_t turn = 0;  // −1 turn left (heading grows), +1 right
    bool valid = false;

    friend bool operator==(const NavAdvice&, const NavAdvice&) = default;
};

struct NavStep {
    bool passable = false;
    std::uint32_t next = 0;  // the neighbour's cell index (the cell itself when impassable)
};

namespace nav {

inline constexpr float cell_metres = 8.0f;
inline constexpr std::uint8_t open_pz = 0x01;    // the +z edge is floor on both sides
inline constexpr std::uint8_t open_px = 0x02;    // the +x edge likewise
inline constexpr std::uint8_t ramp_up = 0x10;    // a ramp leads to the same cell one layer up
inline constexpr std::uint8_t ramp_down = 0x20;  // … and back down
// Flood searches give up here: a pocket of 160 cells is roomy enough to ride on.
inline constexpr std::uint32_t room_cap = 160;
// Target searches give up after this many discovered cells and estimate the rest.
inline constexpr std::uint32_t search_cap = 219;

// The layer of a height: below 1.6 the tunnel level, below 4.8 the deck, else the viaducts.
[[nodiscard]] std::uint32_t layer_of(float y);

// Whether the ribbon segment a–b hangs so high over the floor (as over a jump) that bikes pass
// below it; such a segment blocks nothing.
[[nodiscard]] bool gap_under(const Arena& arena, const RibbonSample& a, const RibbonSample& b);

// Every bike's aim point: ahead of its target by a lead that grows with the distance.
void aim_all(std::span<Bike> bikes);

}  // namespace nav

// The flood searches' visit stamps: working memory the searches reuse, not match state. A copy
// starts empty (the next search sizes it afresh, which gives the same results), and two grids
// compare equal whatever their scratch holds.
struct SearchScratch {
    std::vector<std::uint32_t> stamps;  // per cell, the visit stamp of the last search to reach it
    std::uint32_t generation = 1;       // the current visit stamp

    SearchScratch() = default;
    SearchScratch(const SearchScratch&) {}
    SearchScratch& operator=(const SearchScratch&) {
        stamps.clear();
        generation = 1;
        return *this;
    }
    SearchScratch(SearchScratch&&) noexcept = default;
    SearchScratch& operator=(SearchScratch&&) noexcept = default;
    ~SearchScratch() = default;

    friend bool operator==(const SearchScratch&, const SearchScratch&) { return true; }
};

struct NavGrid {
    std::vector<std::uint8_t> open_edges;  // per cell, the nav:: bits above
    // Per cell, how many trails and barriers block its +z (+x) edge, saturating at 65535.
    std::vector<std::uint16_t> z_blocks;
    std::vector<std::uint16_t> x_blocks;
    std::vector<Trail> trails;            // one per bike, by list position
    std::vector<std::uint32_t> barriers;  // sorted edge keys of permanent barriers
    float corner = 0.0f;                  // −extent: the grid's low corner in x and z
    std::uint32_t cells_per_side = 0;     // 0 until first built
    // The arena the grid was built for: extent, field cells per side and field origin bits
    // (both 0 without a field).
    float built_extent = 0.0f;
    std::uint32_t built_field_size = 0;
    std::uint32_t built_field_origin = 0;
    SearchScratch scratch;

    // --- Cells and edges ---------------------------------------------------------------------
    // Rebuilds the grid from scratch when it was built for another arena (or never); trails and
    // barriers are then lost. The cells cover the arena's extent bounded by field::bounded_extent.
    void ensure(const Arena& arena);
    // Whether the 8 m cell (x, z) has floor at `height` (0, 3.2 or 6.4).
    [[nodiscard]] static bool cell_standable(float corner, const Arena& arena, std::uint32_t x,
                                             std::uint32_t z, float height);
    // One move from `cell` in `direction` (0 to 5); an index outside the grid is impassable.
    [[nodiscard]] NavStep step(std::uint32_t cell, std::uint8_t direction) const;
    // Appends the keys (cell index × 2 + axis, axis 0 the +z edge) of the moves whose paths, the
    // segments joining the two cells' centres, the segment a–b cuts, once on every layer from
    // a's to b's; keys may repeat. The last cell's centre is taken inside the wall at −corner.
    static void collect_segment(float corner, std::uint32_t cells_per_side, Vec3 a, Vec3 b,
                                std::vector<std::uint32_t>& out);
    // The cell of a world point; none beside the grid.
    [[nodiscard]] std::optional<std::uint32_t> cell_of(Vec3 p) const;
    [[nodiscard]] std::size_t cell_count() const { return open_edges.size(); }

    // --- Ribbon state --------------------------------------------------------------------------
    // Brings every trail and block count up to date with the bikes' ribbons.
    void follow(const Arena& arena, std::span<const Bike> bikes);
    // Removes the trail of the bike at list position `index`.
    void forget(std::size_t index);
    // Blocks the edges along the line from–to at `height` for good (until a rebuild).
    void add_barrier(float height, Vec3 from, Vec3 to);
    // A fingerprint of the block counts; 0 when nothing is blocked.
    [[nodiscard]] std::uint64_t checksum() const;

    // --- Bot guidance --------------------------------------------------------------------------
    // The per-tick guidance: advice for the bikes whose slot has come (every 18 ticks by id),
    // targets at tick 1 and every 30 ticks, aim points always. `tick` is the match tick after
    // this step.
    void steer_due(std::span<Bike> bikes, std::uint64_t tick, std::uint8_t teams);
    // A turn toward the roomiest direction when the pocket ahead is closing.
    [[nodiscard]] NavAdvice advise(Vec3 position, float heading);
    // Every bike's target by grid distance, holding it against a challenger until that one has
    // been more than 6 cells nearer at two assignments in a row; at most two hunters per enemy
    // in team games.
    void assign(std::span<Bike> bikes, std::uint8_t teams);
    // Rebuilds block counts, trails, advice and aim points from the given bikes (after a network
    // snapshot replaced them); targets stay as the bikes carry them.
    void refresh_all(const Arena& arena, std::span<Bike> bikes);

    friend bool operator==(const NavGrid&, const NavGrid&) = default;

  private:
    // Starts a flood search: a fresh visit stamp, clearing all stamps when the counter wraps.
    std::uint32_t next_generation();
    // Cells reachable from `from` (itself included) without entering `home`, at most room_cap.
    std::uint32_t room_beyond(std::uint32_t home, std::uint32_t from);
    // Grid distance between two bikes' positions; none when b cannot be reached.
    std::optional<std::uint32_t> grid_distance(Vec3 a, Vec3 b);
    // Adds the keys to trail `index`, counting each new one on its edge.
    void insert_keys(std::size_t index, const std::vector<std::uint32_t>& keys);
    void add_block(std::uint32_t key);
    void remove_block(std::uint32_t key);
};

}  // namespace sim
