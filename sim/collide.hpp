#pragma once
// What each bike ran into during a tick: ribbon walls, swept continuously along the bike's path,
// and other bikes, sampled along both paths.
//
// The swept-sphere test also serves the bots' probes and the navigation grid, so everything but
// `resolve` only reads and may run on several threads at once.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/bike.hpp"
#include "sim/math.hpp"
#include "sim/ribbon.hpp"
#include "sim/walls.hpp"

namespace sim {

namespace collide {

// The probe body: a sphere of this radius riding this high above the bike's base point.
inline constexpr float probe_radius = 0.6f;
inline constexpr float probe_lift = 0.65f;
// Widening of the candidate search around a sweep; larger than the radius, so it never changes
// a result, only narrows the search.
inline constexpr float contact_margin = 2.3f;
// A bike's sweep ignores its own wall whose start lies this close behind the ribbon's head.
inline constexpr float own_trail_grace = 4.5f;

struct SweepHit {
    float t = 0.0f;  // first touch, as a fraction of the sweep in [0, 1]
    Vec3 normal;     // unit, from the quad toward the sphere's centre
};

// First touch of a sphere of `radius` moving from `start` to `end` with the segment's wall quad.
// Degenerate triangles of the quad (a wall of no height or no length) are never hit.
[[nodiscard]] std::optional<SweepHit> sweep_sphere_quad(Vec3 start, Vec3 end, float radius,
                                                        const RibbonSegment& segment);

// One ribbon's segments with the id of the bike that laid them.
struct OwnedSegments {
    std::uint32_t owner = 0;
    std::vector<RibbonSegment> segments;
};

// The earliest ribbon hit of the probe sphere of bike `mover` riding from → to (base points;
// the sphere is raised by itself), over the listed segments in list order. A mover id that
// matches no owner skips nothing as its own.
[[nodiscard]] std::optional<WallContact> ribbon_contact(std::uint32_t mover, Vec3 from, Vec3 to,
                                                        std::span<const OwnedSegments> ribbons);

// The earliest hit of bike `mover`'s probe sphere riding from → to against every bike's ribbon,
// bikes in list order.
[[nodiscard]] std::optional<WallContact> ribbon_contact_bikes(std::uint32_t mover, Vec3 from,
                                                              Vec3 to, std::span<const Bike> bikes);

// After every bike has moved this tick: ribbon contacts (all decided before any is applied),
// then bike against bike, pair by pair. `previous` holds each bike's position before the
// move; a missing entry means the bike did not move.
void resolve(std::span<Bike> bikes, std::span<const Vec3> previous, const Tuning& tuning,
             const Arena& arena);

// Finds the earliest hit of a raised sweep S → E over one ribbon, carrying the best time so far
// from ribbon to ribbon. The building block of the contact queries over bikes.
class ContactSearch {
  public:
    ContactSearch(std::uint32_t mover, Vec3 from, Vec3 to);

    // Tests every segment of `ribbon` near the sweep as owned by `owner`.
    void test_ribbon(std::uint32_t owner, const Ribbon& ribbon);
    // Tests one segment as owned by `owner`.
    void test_segment(std::uint32_t owner, const RibbonSegment& segment);

    [[nodiscard]] const std::optional<WallContact>& contact() const { return contact_; }

  private:
    std::uint32_t mover_;
    Vec3 start_;
    Vec3 end_;
    Vec3 box_min_;
    Vec3 box_max_;
    float best_t_;
    std::optional<WallContact> contact_;
};

}  // namespace collide

}  // namespace sim
