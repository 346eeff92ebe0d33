// Link routes: tunnels and viaducts planned over the tile grid, checked for room at their ends,
// claimed and stamped.
//
// A failed check never changes anything but the random state, and nothing is stamped before a
// route is accepted, so the order of draws below is the whole contract between two generators.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/field.hpp"

namespace sim {

namespace {

using field::GenState;
using field::Piece;
using field::TileCoord;

// Signed on purpose: dividing or subtracting with a u32 size then happens in 64 bits, so a tile
// one step off the low edge comes out as -1 and not as a huge index.
constexpr std::int64_t tile_cells = 5;
// Directions 0 to 3 are +z, +x, -z and -x. Tile sides use the same numbers, so side d of a tile
// faces the neighbour one step along d, and adding 2 modulo 4 gives the opposite side.
constexpr std::int64_t step_x[4] = {0, 1, 0, -1};
constexpr std::int64_t step_z[4] = {1, 0, -1, 0};

std::uint8_t turn_right(std::uint8_t d) {
    return static_cast<std::uint8_t>((d + 1) % 4u);
}
// Adds 3 where one might subtract 1, so direction 0 gives 3 with no negative value to wrap.
std::uint8_t turn_left(std::uint8_t d) {
    return static_cast<std::uint8_t>((d + 3) % 4u);
}
std::uint8_t reverse(std::uint8_t d) {
    return static_cast<std::uint8_t>((d + 2) % 4u);
}

// Entry and exit are both directions of travel, not sides, so equal values mean no turn. Mouths
// are built with equal values too and count as straight here.
bool is_straight(const Piece& piece) {
    return piece.entry == piece.exit;
}

struct EdgeCell {
    std::int64_t x = 0;
    std::int64_t z = 0;
};

// The k-th cell (0 to 4) along a tile's edge on that side, counted along +x or +z.
EdgeCell tile_edge_cell(std::int64_t x0, std::int64_t z0, std::uint8_t side, std::int64_t k) {
    switch (side & 3u) {
        case 0:
            // Sides 0 and 2 both count along +x, sides 1 and 3 both along +z. Two touching edges
            // therefore give facing cells the same k, whichever of the two tiles is asked.
            return {x0 + k, z0 + 4};
        case 1:
            return {x0 + 4, z0 + k};
        case 2:
            return {x0 + k, z0};
        default:
            return {x0, z0 + k};
    }
}

// Whether the tile's edge on that side is exactly an arm (edge mask 14), looking at as few cells
// as it takes to tell.
bool edge_is_arm(const HeightField& field, std::uint32_t tx, std::uint32_t tz, std::uint8_t side,
                 std::uint8_t layer) {
    const std::int64_t tiles = field.size / tile_cells;
    if (std::int64_t{tx} >= tiles || std::int64_t{tz} >= tiles) {
        return false;
    }
    const std::int64_t x0 = tile_cells * tx;
    const std::int64_t z0 = tile_cells * tz;
    // The middle cell comes first because an arm must have a plate there: plain deck fails after
    // one read. Cells 1 and 3 must be plated as well, and cells 0 and 4 must not be, so an edge
    // plated along its full width is no arm.
    for (const std::int64_t k : {2, 1, 3, 0, 4}) {
        const auto [x, z] = tile_edge_cell(x0, z0, side, k);
        const Cell& c = field.cells[static_cast<std::size_t>(x + z * field.size)];
        const bool plate = layer == field::layer_tunnel ? c.tunnel_plate : c.viaduct_plate;
        if (plate != (k >= 1 && k <= 3)) {
            return false;
        }
    }
    return true;
}

// Signed, unlike TileCoord and Piece, because a step from tile 0 may land on -1. Such a tile must
// pass a grid test before it is used as an index or narrowed to u32.
struct Tile {
    std::int64_t tx = 0;
    std::int64_t tz = 0;
};

Tile step(Tile tile, std::uint8_t d) {
    return {tile.tx + step_x[d & 3u], tile.tz + step_z[d & 3u]};
}

Tile tile_of(const Piece& piece) {
    return {piece.tx, piece.tz};
}

// Narrows to u32 without a check, so the tile must already be known to lie in the grid.
Piece piece_at(Tile tile, std::uint8_t entry, std::uint8_t exit) {
    return {static_cast<std::uint32_t>(tile.tx), static_cast<std::uint32_t>(tile.tz), entry, exit};
}

// Charges against the tunnel layer's opening budget; four times as much on a mirrored field,
// whose quadrant cells are each copied four times.
struct Charges {
    // A link is charged as two mouths, 2 * 20 = 40. The mouth charge is added to the opened count
    // as it stands, while the piece charge is only a test: what gets added for a piece is the
    // count its stamp returns.
    std::int64_t mouth = 20;
    std::int64_t piece = 15;
    std::int64_t link = 40;
};

Charges charges(bool mirrored) {
    return mirrored ? Charges{80, 60, 160} : Charges{};
}

// The tunnel layer may open about a tenth of all cells. Signed: the remainder can go below zero.
bool charge_allowed(const HeightField& field, const GenState& gen, std::int64_t charge) {
    const std::int64_t cells = std::int64_t{field.size} * field.size;
    // Nine tenths of the cells, rounded up, must stay closed. On a 40 by 40 field that is 1440 of
    // 1600, so the opened count plus the new charge may reach 160 and no more; one mirrored link
    // charge of 160 just fits on an untouched field.
    const std::int64_t budget = (9 * cells + 9) / 10;
    return std::max<std::int64_t>(cells - (std::int64_t{gen.opened} + charge), 0) >= budget;
}

// The route-planning view of the field and the working state.
class Planner {
  public:
    Planner(const HeightField& field, const GenState& gen)
        : field_(field),
          gen_(gen),
          tiles_(field.size / tile_cells),
          half_((std::int64_t{field.size} - 1) / 2) {}

    std::int64_t tiles() const { return tiles_; }

    bool in_grid(Tile t) const { return t.tx >= 0 && t.tz >= 0 && t.tx < tiles_ && t.tz < tiles_; }

    bool interior(Tile t) const {
        return t.tx >= 1 && t.tz >= 1 && t.tx <= tiles_ - 2 && t.tz <= tiles_ - 2;
    }

    // Whole tile on the low side of both centre lines; every tile counts on an unmirrored field.
    bool in_quadrant(Tile t) const {
        // The tile's last cell must not pass the last cell of the low half. With 40 cells half_ is
        // 19 and tile 3 (cells 15 to 19) still counts; with 45 cells half_ is 22 and tile 4 (cells
        // 20 to 24) lies across the centre and is refused.
        return !gen_.mirrored || (tile_cells * t.tx + 4 <= half_ && tile_cells * t.tz + 4 <= half_);
    }

    // Needs a tile inside the grid, since the index is not checked. A negative tx would otherwise
    // read a tile of the row before.
    bool occupied(Tile t) const {
        return gen_.occupancy[static_cast<std::size_t>(t.tx + t.tz * tiles_)] != 0;
    }

    bool pure_deck(Tile t) const {
        return field_.tile_is_pure_deck(static_cast<std::uint32_t>(t.tx),
                                        static_cast<std::uint32_t>(t.tz));
    }

    // Free for a route: interior, in the quadrant, unclaimed and untouched.
    bool free(Tile t) const {
        // The order matters: the interior test runs first and keeps off-grid tiles away from the
        // occupancy index and the u32 casts. The cell scan is the dearest test and comes last.
        return interior(t) && in_quadrant(t) && !occupied(t) && pure_deck(t);
    }

  private:
    const HeightField& field_;
    const GenState& gen_;
    std::int64_t tiles_;
    std::int64_t half_;
};

bool route_has(const std::vector<Piece>& route, Tile t) {
    return std::any_of(route.begin(), route.end(), [t](const Piece& p) {
        return std::int64_t{p.tx} == t.tx && std::int64_t{p.tz} == t.tz;
    });
}

void occupy(std::vector<std::uint8_t>& occupancy, std::int64_t tiles, Tile t) {
    occupancy[static_cast<std::size_t>(t.tx + t.tz * tiles)] = 1;
}

// A middle piece of a link. A tunnel piece draws whether it opens the deck above it (one in
// ten, while the budget lasts); a viaduct piece draws nothing.
void stamp_middle(HeightField& field, const Piece& piece, std::uint8_t layer, GenState& gen) {
    bool open = false;
    if (layer == field::layer_tunnel) {
        // The roll is drawn before the budget is looked at, so each tunnel middle piece costs
        // exactly one draw even when nothing more may open. Testing the budget first would shift
        // every later draw.
        const std::uint32_t roll = gen.random.draw();
        open = roll % 1000u <= 99u && charge_allowed(field, gen, charges(gen.mirrored).piece);
    }
    const std::uint32_t opened = is_straight(piece) ? field.stamp_straight(piece, layer, open)
                                                    : field.stamp_corner(piece, layer, open);
    // Only the low quadrant is stamped on a mirrored field, but the mirror repeats each opening in
    // the other three, so the count is scaled here to match the budget of the whole field.
    gen.opened += opened * (gen.mirrored ? 4u : 1u);
}

// The entry direction points from the mouth into the link. For the far end of a route, callers
// therefore pass the reverse of the direction of travel.
void stamp_link_mouth(HeightField& field, Tile tile, std::uint8_t entry, std::uint8_t layer,
                      GenState& gen) {
    field.stamp_mouth(piece_at(tile, entry, entry), layer);
    if (layer == field::layer_tunnel) {
        gen.opened += static_cast<std::uint32_t>(charges(gen.mirrored).mouth);
    }
}

// The first pass of a mirrored field: a straight from inside the quadrant to its centre line,
// where the mirror joins it with its reflection into one link across the arena.
bool axis_attempt(HeightField& field, GenState& gen, std::uint8_t layer, std::uint32_t s0,
                  std::uint32_t r) {
    // The number of whole tiles from the edge to the centre line; the caller makes sure that it
    // divides evenly and is at least 3. With 40 cells it is (19 + 1) / 5 = 4, so tile 3 is the
    // last before the centre.
    const std::int64_t q = ((std::int64_t{field.size} - 1) / 2 + 1) / tile_cells;
    // This draw opens the attempt and its value goes unused; generators must still spend it.
    gen.random.draw();
    std::vector<std::int64_t> lines;
    for (std::int64_t c = 1; c <= q - 2; ++c) {
        lines.push_back(c);
    }
    field::shuffle(lines, gen.random);

    const bool along_z = (s0 & 1u) != 0;
    const std::uint8_t direction = along_z ? 0 : 1;
    const Planner planner(field, gen);
    const std::size_t tries = std::min<std::size_t>(5, lines.size());
    for (std::size_t i = 0; i < tries; ++i) {
        const std::int64_t c = lines[i];
        std::vector<TileCoord> tiles;
        bool all_free = true;
        // Collects r + 2 tiles from the centre line outwards. With q = 4 and r = 0 these are tiles
        // 3 and 2; with r = 2 the run would reach tile 0, which is not interior, so every line
        // fails. The length is never shortened to fit.
        for (std::int64_t k = 0; k <= std::int64_t{r} + 1 && all_free; ++k) {
            const Tile t = along_z ? Tile{c, q - 1 - k} : Tile{q - 1 - k, c};
            all_free = planner.free(t);
            if (all_free) {
                tiles.push_back(
                    {static_cast<std::uint32_t>(t.tx), static_cast<std::uint32_t>(t.tz)});
            }
        }
        if (!all_free) {
            continue;
        }
        // Travel runs towards the centre, so the outermost tile must come first: commit_link puts
        // the mouth on the front piece and leaves the back one open.
        std::reverse(tiles.begin(), tiles.end());
        const std::vector<Piece> route = HeightField::axis_path(tiles, direction);
        if (!field.three_sides_clear(route.front().tx, route.front().tz, direction, gen, route)) {
            continue;
        }
        if (layer == field::layer_tunnel &&
            !charge_allowed(field, gen, charges(gen.mirrored).mouth)) {
            // Gives up instead of trying the next line, because the opened count cannot change
            // between lines and the same charge would be refused again. One mouth is charged, as
            // the other end stays open.
            return false;
        }
        field.commit_link(route, layer, gen, true);
        return true;
    }
    return false;
}

// A link with a mouth at each end, from one of eight random start tiles.
bool standalone_attempt(HeightField& field, GenState& gen, std::uint8_t layer, std::uint32_t r) {
    std::vector<TileCoord> tiles = HeightField::interior_tiles(field.size, gen.mirrored);
    // Both tests come before the shuffle, so an attempt turned away here spends no draws of its
    // own.
    if (tiles.empty() ||
        (layer == field::layer_tunnel && !charge_allowed(field, gen, charges(gen.mirrored).link))) {
        return false;
    }
    field::shuffle(tiles, gen.random);
    const std::uint32_t b = gen.random.draw();
    const std::uint32_t max_len = r + 3;
    const std::size_t starts = std::min<std::size_t>(8, tiles.size());
    for (std::size_t i = 0; i < starts; ++i) {
        for (std::uint32_t k = 0; k < 4; ++k) {
            // The draw only picks which direction is tried first; the other three follow in
            // turning order. The sum may wrap at 32 bits without harm, since 4 divides 2 to the
            // 32nd.
            const auto direction = static_cast<std::uint8_t>((k + b) % 4u);
            std::vector<Piece> route =
                field.plan_walk(tiles[i].tx, tiles[i].tz, direction, max_len, gen);
            if (route.size() < 2) {
                continue;
            }
            // Tries the longest part of the walk first and cuts it back a piece at a time. For
            // straight, corner, straight, straight, lengths 4 and 3 are tested, and 2 is skipped
            // because a mouth cannot sit on a corner. At least two pieces are needed to give each
            // mouth its own tile.
            for (std::size_t len = route.size(); len >= 2; --len) {
                const std::vector<Piece> prefix(route.begin(),
                                                route.begin() + static_cast<std::ptrdiff_t>(len));
                // The check gets the shortened prefix, not the whole walk, so that tiles just cut
                // off count as open ground around the new end.
                if (is_straight(prefix.back()) && field.mouths_clear(prefix, gen)) {
                    field.commit_link(prefix, layer, gen, false);
                    return true;
                }
            }
        }
    }
    return false;
}

struct BranchCandidate {
    std::uint32_t tx = 0;
    std::uint32_t tz = 0;
    // 0 when the straight runs along z, 1 when it runs along x, as straight_axis returns it.
    std::uint8_t axis = 0;
};

// The tiles a branch may start from: straights and tees of the layer, tz then tx.
std::vector<BranchCandidate> branch_candidates(const HeightField& field, std::uint8_t layer) {
    const std::int64_t tiles = field.size / tile_cells;
    std::vector<BranchCandidate> candidates;
    for (std::int64_t tz = 1; tz <= tiles - 2; ++tz) {
        for (std::int64_t tx = 1; tx <= tiles - 2; ++tx) {
            const auto ux = static_cast<std::uint32_t>(tx);
            const auto uz = static_cast<std::uint32_t>(tz);
            const std::uint8_t axis = field.straight_axis(ux, uz, layer);
            if (axis <= 1) {
                candidates.push_back({ux, uz, axis});
            }
        }
    }
    return candidates;
}

// A branch leaves the side of an earlier straight (making it a tee) and ends in a mouth or by
// joining the side of another straight that crosses its way.
bool branch_attempt(HeightField& field, GenState& gen, std::uint8_t layer, std::uint32_t r,
                    std::vector<BranchCandidate> candidates) {
    const Planner planner(field, gen);
    const std::int64_t tiles = planner.tiles();
    field::shuffle(candidates, gen.random);

    const std::size_t tries = std::min<std::size_t>(8, candidates.size());
    for (std::size_t i = 0; i < tries; ++i) {
        const BranchCandidate& cand = candidates[i];
        // The two sides across the straight: +x and -x for one along z, -z and +z for one along x.
        std::uint8_t sides[2] = {1, 3};
        if (cand.axis == 1) {
            sides[0] = 2;
            sides[1] = 0;
        }
        // The choice of side uses the low bit of the state before the draw, not the drawn value.
        // An even state swaps the pair, so a straight along z then tries side 3 before side 1.
        const std::uint32_t s = gen.random.state;
        gen.random.draw();
        if ((s & 1u) == 0) {
            std::swap(sides[0], sides[1]);
        }
        for (const std::uint8_t side : sides) {
            // Any plate on this edge means the side is already taken, as on a tee, so only the
            // opposite side can still be used.
            if (field.edge_mask_layer(cand.tx, cand.tz, side, layer) != 0) {
                continue;
            }
            const Tile start = step(Tile{cand.tx, cand.tz}, side);
            if (!planner.free(start)) {
                continue;
            }
            const std::vector<Piece> route =
                field.plan_walk(static_cast<std::uint32_t>(start.tx),
                                static_cast<std::uint32_t>(start.tz), side, r + 2, gen);
            // Unlike a standalone link, a branch may be a single piece, since its other end is the
            // socket in the parent straight. An empty walk skips the loop.
            for (std::size_t len = route.size(); len >= 1; --len) {
                const Piece& last = route[len - 1];
                if (!is_straight(last)) {
                    continue;
                }
                const std::vector<Piece> prefix(route.begin(),
                                                route.begin() + static_cast<std::ptrdiff_t>(len));
                const std::uint8_t e = last.entry;
                const std::uint8_t back = reverse(e);
                const Tile beyond = step(tile_of(last), e);
                // The tile ahead must run across the branch. Travelling along +x (e = 1), it must
                // be a straight along z, axis 0, with nothing yet on its -x side (back = 3); it
                // then becomes a tee.
                const std::uint8_t crossing_axis = (e == 1 || e == 3) ? 0 : 1;
                const bool join =
                    planner.in_grid(beyond) &&
                    field.straight_axis(static_cast<std::uint32_t>(beyond.tx),
                                        static_cast<std::uint32_t>(beyond.tz),
                                        layer) == crossing_axis &&
                    field.edge_mask_layer(static_cast<std::uint32_t>(beyond.tx),
                                          static_cast<std::uint32_t>(beyond.tz), back, layer) == 0;
                // A join needs no free ground, as the tile ahead is already part of a link. For a
                // mouth, passing the reversed direction tests both flanks and the tile ahead and
                // leaves out the tile the branch came from.
                if (!join && !field.three_sides_clear(last.tx, last.tz, back, gen, prefix)) {
                    continue;
                }

                // The route is accepted from here on and no later step can refuse it. The sockets
                // open the parent, and the joined straight if there is one; the pieces are stamped
                // afterwards from the parent outwards, which fixes the order of their draws.
                field.stamp_side_socket(cand.tx, cand.tz, side, layer);
                if (join) {
                    field.stamp_side_socket(static_cast<std::uint32_t>(beyond.tx),
                                            static_cast<std::uint32_t>(beyond.tz), back, layer);
                }
                for (const Piece& piece : prefix) {
                    occupy(gen.occupancy, tiles, tile_of(piece));
                }
                if (!join) {
                    HeightField::reserve_three(field.size, gen.occupancy, last.tx, last.tz, back);
                }
                for (std::size_t k = 0; k < prefix.size(); ++k) {
                    if (!join && k + 1 == prefix.size()) {
                        stamp_link_mouth(field, tile_of(prefix[k]), back, layer, gen);
                    } else {
                        stamp_middle(field, prefix[k], layer, gen);
                    }
                }
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::uint32_t HeightField::place_links(GenState& gen, std::uint8_t layer, std::uint32_t count,
                                       std::uint32_t span, bool extra) {
    // Leaves before any draw, so a pass asked for no links does not move the random state.
    if (count == 0) {
        return 0;
    }
    const std::int64_t tiles = size / tile_cells;
    const std::int64_t h = (std::int64_t{size} - 1) / 2;
    const std::int64_t q = (h + 1) / tile_cells;
    // The quadrant must end exactly on a tile edge, or a straight could not meet its own
    // reflection at the centre. Sizes of 30 and 40 qualify (h + 1 is 15 and 20); 35 does not (h +
    // 1 is 18).
    const bool axis_possible = gen.mirrored && (h + 1) % tile_cells == 0 && q >= 3;
    std::int64_t quadrant_lines = 0;
    for (std::int64_t i = 1; i <= tiles - 2; ++i) {
        quadrant_lines += tile_cells * i + 4 <= h ? 1 : 0;
    }

    // A bound on retries, 60 for a single link, computed in 64 bits so that a large count cannot
    // wrap. The pass may end with fewer links than asked for; the return value tells how many were
    // placed.
    const std::uint64_t attempts = 36ull * count + 24;
    std::uint32_t placed = 0;
    std::optional<std::vector<BranchCandidate>> straights;
    for (std::uint64_t j = 0; j < attempts && placed < count; ++j) {
        // The state is saved before the draw because axis_attempt takes its direction from the low
        // bit, apart from the length r, which comes from the drawn value.
        const std::uint32_t s0 = gen.random.state;
        const std::uint32_t v = gen.random.draw();
        const std::uint32_t r = span == 0 ? 0 : v % span;
        bool linked = false;
        if (!extra) {
            // Even attempts try a standalone link and odd ones an axis link. A quadrant with at
            // most two usable lines gets axis links only: with 30 cells h is 14 and just tiles 1
            // and 2 fit, while 40 cells give three lines and alternate.
            const bool axis = axis_possible && (j % 2 == 1 || quadrant_lines <= 2);
            // The mouth charge is tested here because branch_attempt does not test it. When it is
            // refused for tunnels, the larger link charge fails as well, so the standalone call
            // returns at once and the attempt costs only the draw of v.
            linked = axis ? axis_attempt(*this, gen, layer, s0, r)
                          : standalone_attempt(*this, gen, layer, r);
        } else if ((layer == field::layer_tunnel &&
                    !charge_allowed(*this, gen, charges(gen.mirrored).mouth)) ||
                   tiles < 3) {
            linked = standalone_attempt(*this, gen, layer, r);
        } else {
            // The field only changes when a link is placed, so the straights found for one
            // attempt serve every following attempt until then.
            if (!straights) {
                straights = branch_candidates(*this, layer);
            }
            // A failed branch has already spent its draws when the standalone link is tried, so
            // the two calls cannot be swapped.
            linked = branch_attempt(*this, gen, layer, r, *straights) ||
                     standalone_attempt(*this, gen, layer, r);
        }
        if (linked) {
            ++placed;
            straights.reset();
        }
    }
    return placed;
}

// Walks tile by tile from the start, turning at most once, and returns the pieces without claiming
// or stamping them; only the random state moves. A start that is not free gives an empty route and
// no draws.
std::vector<Piece> HeightField::plan_walk(std::uint32_t tx, std::uint32_t tz,
                                          std::uint8_t direction, std::uint32_t max_len,
                                          GenState& gen) const {
    const Planner planner(*this, gen);
    std::vector<Piece> route;
    Tile at{tx, tz};
    if (!planner.free(at)) {
        return route;
    }
    std::uint8_t d = direction;
    route.push_back(piece_at(at, d, d));
    const std::int64_t limit = max_len;
    bool turned = false;
    while (true) {
        // A turn adds two pieces, the corner and the straight after it, so it needs room for both.
        // The limit is signed so that subtracting 2 from a small one cannot wrap.
        if (!turned && static_cast<std::int64_t>(route.size()) <= limit - 2) {
            const std::uint32_t w = gen.random.draw();
            // Two times in three a turn is tried, with a second draw for its side. If its tiles
            // are not free, both draws stay spent, the walk goes straight on and may try again at
            // the next tile.
            if (w % 3u != 0) {
                const std::uint32_t u = gen.random.draw();
                const std::uint8_t turn = (u & 1u) != 0 ? turn_left(d) : turn_right(d);
                const Tile corner = step(at, d);
                const Tile after = step(corner, turn);
                if (planner.free(corner) && planner.free(after)) {
                    // The corner enters along the old direction and leaves along the new one. From
                    // tile (3, 3) heading +z, a right turn puts the corner on (3, 4) with entry 0
                    // and exit 1, and the next straight on (4, 4) heading +x.
                    route.push_back(piece_at(corner, d, turn));
                    route.push_back(piece_at(after, turn, turn));
                    turned = true;
                    if (static_cast<std::int64_t>(route.size()) >= limit) {
                        break;
                    }
                    at = after;
                    d = turn;
                    continue;
                }
            }
        }
        const Tile next = step(at, d);
        if (!planner.free(next)) {
            break;
        }
        route.push_back(piece_at(next, d, d));
        at = next;
        if (static_cast<std::int64_t>(route.size()) >= limit) {
            break;
        }
    }
    if (!is_straight(route.back())) {
        route.pop_back();
    }
    return route;
}

bool HeightField::three_sides_clear(std::uint32_t tx, std::uint32_t tz, std::uint8_t d,
                                    const GenState& gen, const std::vector<Piece>& route) const {
    const Planner planner(*this, gen);
    // The direction d points from the mouth into its link, so the untested fourth side is where
    // the link goes on. Neighbours need only lie in the grid, not its interior, so they may be on
    // the outermost ring where no route can run.
    for (const std::uint8_t side : {turn_left(d), turn_right(d), reverse(d)}) {
        const Tile n = step(Tile{tx, tz}, side);
        // The route is compared separately because its tiles are not claimed until it is accepted,
        // so the occupancy alone would not show them.
        if (!planner.in_grid(n) || route_has(route, n) || planner.occupied(n) ||
            !planner.in_quadrant(n) || !planner.pure_deck(n)) {
            return false;
        }
    }
    return true;
}

bool HeightField::mouths_clear(const std::vector<Piece>& route, const GenState& gen) const {
    if (route.empty()) {
        return false;
    }
    const Piece& first = route.front();
    const Piece& last = route.back();
    // The first piece's entry already points into the link; the last one's points out of it and
    // has to be reversed.
    return three_sides_clear(first.tx, first.tz, first.entry, gen, route) &&
           three_sides_clear(last.tx, last.tz, reverse(last.entry), gen, route);
}

// Trusts the caller to have checked room and budget, and tests neither for the mouths. With
// open_end the last piece is stamped as a middle piece and nothing is reserved around it.
void HeightField::commit_link(const std::vector<Piece>& route, std::uint8_t layer, GenState& gen,
                              bool open_end) {
    if (route.empty()) {
        return;
    }
    const std::int64_t tiles = size / tile_cells;
    for (const Piece& piece : route) {
        occupy(gen.occupancy, tiles, tile_of(piece));
    }
    const Piece& first = route.front();
    const Piece& last = route.back();
    reserve_three(size, gen.occupancy, first.tx, first.tz, first.entry);
    if (!open_end) {
        reserve_three(size, gen.occupancy, last.tx, last.tz, reverse(last.entry));
    }
    stamp_link_mouth(*this, tile_of(first), first.entry, layer, gen);
    // Stamps in route order, which is also the order in which tunnel pieces draw their rolls.
    for (std::size_t k = 1; k < route.size(); ++k) {
        if (!open_end && k + 1 == route.size()) {
            stamp_link_mouth(*this, tile_of(last), reverse(last.entry), layer, gen);
        } else {
            stamp_middle(*this, route[k], layer, gen);
        }
    }
}

// Claims the same three neighbours that three_sides_clear tests, which keeps later routes and
// kickers off the ground in front of a mouth and beside it. The tiles stay deck; neighbours off
// the grid are skipped, and claiming a tile twice changes nothing.
void HeightField::reserve_three(std::uint32_t size, std::vector<std::uint8_t>& occupancy,
                                std::uint32_t tx, std::uint32_t tz, std::uint8_t d) {
    const std::int64_t tiles = size / tile_cells;
    for (const std::uint8_t side : {turn_left(d), turn_right(d), reverse(d)}) {
        const Tile n = step(Tile{tx, tz}, side);
        if (n.tx >= 0 && n.tz >= 0 && n.tx < tiles && n.tz < tiles) {
            occupy(occupancy, tiles, n);
        }
    }
}

// The tiles must already be in order of travel, as each piece simply gets the given direction as
// both entry and exit.
std::vector<Piece> HeightField::axis_path(const std::vector<TileCoord>& tiles,
                                          std::uint8_t direction) {
    std::vector<Piece> route;
    route.reserve(tiles.size());
    for (const TileCoord& t : tiles) {
        route.push_back({t.tx, t.tz, direction, direction});
    }
    return route;
}

// Bit k stands for the k-th cell of the edge, so plates on cells 1, 2 and 3 give 2 + 4 + 8 = 14. A
// tile off the grid gives 0, the same as a bare edge, so a caller that must tell them apart has to
// test the grid itself.
std::uint8_t HeightField::edge_mask_layer(std::uint32_t tx, std::uint32_t tz, std::uint8_t side,
                                          std::uint8_t layer) const {
    const std::int64_t tiles = size / tile_cells;
    if (std::int64_t{tx} >= tiles || std::int64_t{tz} >= tiles) {
        return 0;
    }
    const std::int64_t x0 = tile_cells * tx;
    const std::int64_t z0 = tile_cells * tz;
    std::uint8_t mask = 0;
    for (std::int64_t k = 0; k < tile_cells; ++k) {
        const auto [x, z] = tile_edge_cell(x0, z0, side, k);
        if (x >= size || z >= size) {
            continue;
        }
        const Cell& c = cells[static_cast<std::size_t>(x + z * size)];
        const bool plate = layer == field::layer_tunnel ? c.tunnel_plate : c.viaduct_plate;
        mask = static_cast<std::uint8_t>(mask | (plate ? 1u << k : 0u));
    }
    return mask;
}

// Gives 0 for a flat straight along z, 1 for one along x and 255 for anything else, including a
// tile off the grid. A tee still counts as a straight, since a single arm on the other axis does
// not make a pair.
std::uint8_t HeightField::straight_axis(std::uint32_t tx, std::uint32_t tz,
                                        std::uint8_t layer) const {
    constexpr std::uint8_t neither = 255;
    // Every branch attempt asks this of every tile, and nearly all are plain deck: the arm tests
    // come first because they reject such a tile at its first edge cell.
    const auto arm = [&](std::uint8_t side) { return edge_is_arm(*this, tx, tz, side, layer); };
    const bool z_arms = arm(0) && arm(2);
    const bool x_arms = arm(1) && arm(3);
    if (!z_arms && !x_arms) {
        return neither;
    }
    const std::int64_t x0 = tile_cells * tx;
    const std::int64_t z0 = tile_cells * tz;
    for (std::int64_t z = z0; z < std::min<std::int64_t>(z0 + tile_cells, size); ++z) {
        for (std::int64_t x = x0; x < std::min<std::int64_t>(x0 + tile_cells, size); ++x) {
            // Arms on both ends are not enough: a single sloped cell anywhere in the tile rules it
            // out as a place to branch from or join.
            if (cells[static_cast<std::size_t>(x + z * size)].slope.axis != field::axis_none) {
                return neither;
            }
        }
    }
    if (z_arms) {
        // Arms on all four sides make a crossing, which has no free side left for a branch.
        return x_arms ? neither : 0;
    }
    return 1;
}

}  // namespace sim
