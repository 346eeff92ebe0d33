/*
 * Finds where a bike's straight move meets a vertical plane by comparing the signed distances of
 * its two ends along the plane's normal, and turns a heading into an impact angle.
 */
#include "sim/walls.hpp"

#include <algorithm>

namespace sim {

namespace walls {
namespace {

float crossing_fraction(float s0, float s1) {
    const float span = s0 - s1;
    // Distances 1 and -1 give 1 / 2 = 0.5. A start at -0.0005, still within the tolerance, would
    // give a negative fraction, so it is clamped to 0.
    return std::fabs(span) < 1e-8f ? 0.0f : std::clamp(s0 / span, 0.0f, 1.0f);
}

}  // namespace

float impact_angle(Vec3 forward, Vec3 normal) {
    return math::asin(std::clamp(-dot(forward, normal), 0.0f, 1.0f));
}

std::optional<Crossing> cross_infinite(Vec3 from, Vec3 to, const WallPlane& plane, float height) {
    if (from.y >= height) {
        return std::nullopt;
    }
    const float s0 = dot(from - plane.point, plane.normal);
    // Judged before the end point, so a move from behind back to the front is still pushed out.
    if (s0 < -plane_tolerance) {
        return Crossing{0.0f, WallContact{std::nullopt, plane.normal, from, false}};
    }
    const float s1 = dot(to - plane.point, plane.normal);
    if (s1 < -plane_tolerance) {
        const float t = crossing_fraction(s0, s1);
        return Crossing{t, WallContact{std::nullopt, plane.normal, from + t * (to - from), true}};
    }
    return std::nullopt;
}

std::optional<Entry> entering(Vec3 from, Vec3 to, const WallPlane& plane) {
    const float s0 = dot(from - plane.point, plane.normal);
    const float s1 = dot(to - plane.point, plane.normal);
    if (s0 >= -plane_tolerance && s1 < -plane_tolerance) {
        const float t = crossing_fraction(s0, s1);
        return Entry{t, from + t * (to - from)};
    }
    return std::nullopt;
}

}  // namespace walls

}  // namespace sim
