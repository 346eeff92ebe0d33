/*
 * Finds where a moving bike touches a ribbon and settles the contacts of a tick. ContactSearch
 * sweeps a small sphere along the path, skips segments whose box the path misses and keeps the
 * earliest hit; a segment is swept as two triangles. The ribbon queries change no bike, so the bot
 * can use them for predictions. resolve does change bikes: it gathers the ribbon contacts, applies
 * them, then pushes apart or destroys pairs that came too close. It takes the positions from
 * before the motion, because the sweeps start there.
 */
#include "sim/collide.hpp"

#include <algorithm>
#include <limits>

namespace sim {

namespace collide {
namespace {

// Closest point of the triangle to p, by Voronoi regions in a fixed order.
Vec3 closest_on_triangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c) {
    // Corners and edges are ruled out first, so the final return handles points over the inside.
    // There va, vb and vc are proportional to the weights of a, b and c: for a right triangle with
    // unit legs and p at a quarter of both, they are 0.5, 0.25 and 0.25.
    const Vec3 ab = b - a;
    const Vec3 ac = c - a;
    const Vec3 ap = p - a;
    const float d1 = dot(ab, ap);
    const float d2 = dot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f) {
        return a;
    }
    const Vec3 bp = p - b;
    const float d3 = dot(ab, bp);
    const float d4 = dot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3) {
        return b;
    }
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
        return a + ab * (d1 / (d1 - d3));
    }
    const Vec3 cp = p - c;
    const float d5 = dot(ab, cp);
    const float d6 = dot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6) {
        return c;
    }
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) {
        return a + ac * (d2 / (d2 - d6));
    }
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f) {
        const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return b + (c - b) * w;
    }
    // This sum equals the squared length of cross(ab, ac), so it nears zero for a sliver and the
    // divisions below would blow up.
    const float denominator = va + vb + vc;
    if (std::fabs(denominator) < 1e-12f) {
        return a;
    }
    return a + ab * (vb / denominator) + ac * (vc / denominator);
}

bool in_unit_interval(float t) {
    return t >= 0.0f && t <= 1.0f;
}

// Earliest time in [0, 1] at which the moving centre S + t·d is `radius` from point p.
std::optional<float> point_time(Vec3 s, Vec3 d, float a, float radius, Vec3 p) {
    // Solves |w + t·d| = radius, with a the squared length of d worked out once by the caller.
    // From x = -3 moving 4 towards a point at 0 with radius 1, b is -24, c is 8 and disc is 64,
    // which gives t = 0.5 at x = -1.
    const Vec3 w = s - p;
    const float b = 2.0f * dot(d, w);
    const float c = length_squared(w) - radius * radius;
    if (a >= 1e-8f) {
        const float disc = b * b - 4.0f * a * c;
        if (disc < 0.0f) {
            return std::nullopt;
        }
        const float root = std::sqrt(disc);
        const float t1 = (-b - root) / (2.0f * a);
        if (in_unit_interval(t1)) {
            return t1;
        }
        // Matters when the centre starts within the radius: t1 is then negative and t2 is the
        // moment it leaves.
        const float t2 = (-b + root) / (2.0f * a);
        if (in_unit_interval(t2)) {
            return t2;
        }
        return std::nullopt;
    }
    // With almost no motion the quadratic term vanishes, and dividing by a would be unstable.
    if (std::fabs(b) >= 1e-8f) {
        const float t = -c / b;
        if (in_unit_interval(t)) {
            return t;
        }
    }
    return std::nullopt;
}

// Earliest time at which the moving centre is `radius` from the infinite line through the edge,
// touching it between its ends.
std::optional<float> line_time(Vec3 s, Vec3 d, float a, float radius, Vec3 p0, Vec3 e, float ee) {
    const Vec3 w = s - p0;
    const float de = dot(d, e);
    const float ew = dot(e, w);
    // Zero when the path runs parallel to the edge or does not move. There is no single touching
    // time then, and sweep_edge still tests both ends.
    const float qa = a * ee - de * de;
    if (std::fabs(qa) < 1e-8f) {
        return std::nullopt;
    }
    const float qb = 2.0f * (ee * dot(d, w) - de * ew);
    const float qc = ee * (length_squared(w) - radius * radius) - ew * ew;
    const float disc = qb * qb - 4.0f * qa * qc;
    if (disc < 0.0f) {
        return std::nullopt;
    }
    const float root = std::sqrt(disc);
    float t1 = (-qb - root) / (2.0f * qa);
    float t2 = (-qb + root) / (2.0f * qa);
    // Rounding can leave qa slightly negative, which reverses the order of the roots.
    if (t2 < t1) {
        std::swap(t1, t2);
    }
    for (const float t : {t1, t2}) {
        if (in_unit_interval(t)) {
            // The line is infinite, so a root counts only if the touch falls between the edge's
            // ends. The second root gets its turn when the first falls outside.
            const float along = dot(s + d * t - p0, e) / ee;
            if (along >= 0.0f && along <= 1.0f) {
                return t;
            }
        }
    }
    return std::nullopt;
}

// Treats the edge as a line with a round cap at either end and takes the earliest touch. An edge
// shorter than about 1e-6 has no usable direction, so just its ends are tested.
std::optional<SweepHit> sweep_edge(Vec3 s, Vec3 d, float a, float radius, Vec3 p0, Vec3 p1) {
    const Vec3 e = p1 - p0;
    const float ee = length_squared(e);
    std::optional<float> time;
    if (ee >= 1e-12f) {
        time = line_time(s, d, a, radius, p0, e, ee);
    }
    for (const Vec3 p : {p0, p1}) {
        const std::optional<float> candidate = point_time(s, d, a, radius, p);
        if (candidate && (!time || *candidate < *time)) {
            time = candidate;
        }
    }
    if (!time) {
        return std::nullopt;
    }
    const Vec3 m = s + d * *time;
    // The normal points from the nearest point of the edge to the centre. If the two coincide
    // there is no direction to normalise, and straight up is used.
    const Vec3 k = ee < 1e-12f ? p0 : p0 + e * std::clamp(dot(m - p0, e) / ee, 0.0f, 1.0f);
    const Vec3 away = m - k;
    const float away_sq = length_squared(away);
    return SweepHit{*time, away_sq <= 1e-10f ? Vec3{0.0f, 1.0f, 0.0f} : away / std::sqrt(away_sq)};
}

// An overlap at the start wins at t = 0; otherwise the earliest of the face and edge hits is
// returned. a must be the squared length of d.
std::optional<SweepHit> sweep_triangle(Vec3 s, Vec3 d, float a, float radius, Vec3 v0, Vec3 v1,
                                       Vec3 v2) {
    const Vec3 n = cross(v1 - v0, v2 - v0);
    const float n_len = length(n);
    if (n_len < 1e-8f) {
        return std::nullopt;
    }
    Vec3 u = n / n_len;
    float side = dot(s - v0, u);
    if (side < 0.0f) {
        // Turns u towards the start, so both faces of a wall behave alike. n keeps the winding of
        // the corners, which the inside tests below depend on.
        u = -u;
        side = -side;
    }

    const Vec3 q = closest_on_triangle(s, v0, v1, v2);
    const Vec3 from_q = s - q;
    const float from_q_sq = length_squared(from_q);
    if (from_q_sq <= radius * radius) {
        return SweepHit{0.0f, from_q_sq > 1e-10f ? from_q / std::sqrt(from_q_sq) : u};
    }

    std::optional<SweepHit> hit;
    const float approach = dot(d, u);
    if (side > radius && approach < -1e-8f) {
        // Time at which the centre comes within radius of the plane: side 3, radius 1 and approach
        // -4 give 0.5. p is then the touched point on the plane.
        const float t = (radius - side) / approach;
        if (in_unit_interval(t)) {
            const Vec3 p = s + d * t - u * radius;
            // The products below grow with the squared length of n, so the tolerance is scaled by
            // it and means the same for small and large triangles.
            const float tolerance = -0.001f * length_squared(n);
            if (dot(n, cross(v1 - v0, p - v0)) >= tolerance &&
                dot(n, cross(v2 - v1, p - v1)) >= tolerance &&
                dot(n, cross(v0 - v2, p - v2)) >= tolerance) {
                hit = SweepHit{t, u};
            }
        }
    }
    // Edges are tested even after a face hit, and a strictly earlier one replaces it.
    const Vec3 edges[3][2] = {{v0, v1}, {v1, v2}, {v2, v0}};
    for (const auto& edge : edges) {
        const std::optional<SweepHit> edge_hit = sweep_edge(s, d, a, radius, edge[0], edge[1]);
        if (edge_hit && (!hit || edge_hit->t < hit->t)) {
            hit = edge_hit;
        }
    }
    return hit;
}

}  // namespace

// Splits the quad along the diagonal from base_a to top_b, as the two ends may differ in up
// direction and height and need not lie in one plane. Both triangles share that diagonal, so no
// gap opens between them; on equal times the first one's hit is returned.
std::optional<SweepHit> sweep_sphere_quad(Vec3 start, Vec3 end, float radius,
                                          const RibbonSegment& segment) {
    const Vec3 d = end - start;
    const float a = length_squared(d);
    const Vec3 base_a = segment.start;
    const Vec3 base_b = segment.end;
    const Vec3 top_b = segment.end + segment.end_up * segment.end_height;
    const Vec3 top_a = segment.start + segment.start_up * segment.start_height;
    const std::optional<SweepHit> first =
        sweep_triangle(start, d, a, radius, base_a, base_b, top_b);
    const std::optional<SweepHit> second =
        sweep_triangle(start, d, a, radius, base_a, top_b, top_a);
    if (second && (!first || second->t < first->t)) {
        return second;
    }
    return first;
}

// The boxes are built from start_ and end_, so those two must stay declared before them in the
// class, whatever order is written here. best_t_ starts at the largest float so that the first hit
// is accepted.
ContactSearch::ContactSearch(std::uint32_t mover, Vec3 from, Vec3 to)
    : mover_(mover),
      start_(from + Vec3{0.0f, probe_lift, 0.0f}),
      end_(to + Vec3{0.0f, probe_lift, 0.0f}),
      box_min_{std::min(start_.x, end_.x), std::min(start_.y, end_.y), std::min(start_.z, end_.z)},
      box_max_{std::max(start_.x, end_.x), std::max(start_.y, end_.y), std::max(start_.z, end_.z)},
      best_t_(std::numeric_limits<float>::max()) {}

void ContactSearch::test_segment(std::uint32_t owner, const RibbonSegment& segment) {
    // The mover's own ribbon is tested only where start_arc is beyond own_trail_grace; other
    // ribbons are tested from their first segment.
    if (owner == mover_ && segment.start_arc <= own_trail_grace) {
        return;
    }
    const Vec3 corners[4] = {segment.start, segment.end,
                             segment.end + segment.end_up * segment.end_height,
                             segment.start + segment.start_up * segment.start_height};
    Vec3 lo = corners[0];
    Vec3 hi = corners[0];
    for (const Vec3& c : corners) {
        lo = {std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z)};
        hi = {std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z)};
    }
    // Cheap rejection before the sweep. contact_margin must not be less than probe_radius, or
    // segments the sphere would touch are dropped here.
    if (hi.x + contact_margin < box_min_.x || lo.x - contact_margin > box_max_.x ||
        hi.y + contact_margin < box_min_.y || lo.y - contact_margin > box_max_.y ||
        hi.z + contact_margin < box_min_.z || lo.z - contact_margin > box_max_.z) {
        return;
    }
    const std::optional<SweepHit> hit = sweep_sphere_quad(start_, end_, probe_radius, segment);
    if (!hit) {
        return;
    }
    // Below 0.04 the normal is within about 11.5° of vertical. On equal times the segment tested
    // first keeps the contact.
    const float horizontal_sq = hit->normal.x * hit->normal.x + hit->normal.z * hit->normal.z;
    // A touch on the wall's top from above is no contact.
    if (horizontal_sq < 0.04f || !(hit->t < best_t_)) {
        return;
    }
    best_t_ = hit->t;
    const float horizontal = std::sqrt(horizontal_sq);
    // The normal is flattened and scaled back to unit length. The point is the centre of the probe
    // at the hit, so it carries the probe_lift and lies off the wall's surface.
    contact_ =
        WallContact{owner, Vec3{hit->normal.x / horizontal, 0.0f, hit->normal.z / horizontal},
                    start_ + (end_ - start_) * hit->t, true};
}

void ContactSearch::test_ribbon(std::uint32_t owner, const Ribbon& ribbon) {
    ribbon.visit_sweep(start_, end_, contact_margin,
                       [&](const RibbonSegment& segment) { test_segment(owner, segment); });
}

std::optional<WallContact> ribbon_contact(std::uint32_t mover, Vec3 from, Vec3 to,
                                          std::span<const OwnedSegments> ribbons) {
    ContactSearch search(mover, from, to);
    for (const OwnedSegments& ribbon : ribbons) {
        for (const RibbonSegment& segment : ribbon.segments) {
            search.test_segment(ribbon.owner, segment);
        }
    }
    return search.contact();
}

// There is no test of alive, so whatever ribbon a bike still holds counts, the mover's own
// included.
std::optional<WallContact> ribbon_contact_bikes(std::uint32_t mover, Vec3 from, Vec3 to,
                                                std::span<const Bike> bikes) {
    ContactSearch search(mover, from, to);
    for (const Bike& other : bikes) {
        search.test_ribbon(other.id, other.ribbon);
    }
    return search.contact();
}

namespace {

// Closest approach of two bikes within 1.2 m, on the paths of this tick sampled at 17 times.
constexpr int path_samples = 16;
// The square of 1.2 m, compared with squared distances to save a root.
constexpr float touch_distance_sq = 1.44f;
constexpr float min_collision_speed = 4.0f;
// Pushed bikes end up 1.6 m apart, beyond the 1.2 m at which they touch.
constexpr float push_half_gap = 0.8f;
constexpr float push_wall_angle = 0.15f;

// Without an earlier position the path shrinks to the bike's present place.
Vec3 previous_of(std::span<const Vec3> previous, std::size_t i, const Bike& bike) {
    return i < previous.size() ? previous[i] : bike.motion.pos;
}

// Horizontal unit direction from c to d, or a's left when they stand on top of each other.
Vec3 separation_normal(Vec3 c, Vec3 d, float heading) {
    const float dx = d.x - c.x;
    const float dz = d.z - c.z;
    const float len_sq = dx * dx + dz * dz;
    if (len_sq < 1e-8f) {
        return {math::cos(heading), 0.0f, -math::sin(heading)};
    }
    const float len = std::sqrt(len_sq);
    return {dx / len, 0.0f, dz / len};
}

// Both paths are sampled at the same moments, so bikes that cross one spot at different times do
// not touch. If a goes from x = 0 to 2 and b from 3 to 1, they meet at sample 12, both at 1.5, and
// the normal falls back to a's left.
void collide_pair(Bike& a, Bike& b, Vec3 a_from, Vec3 b_from, const Tuning& tuning,
                  const Arena& arena) {
    float best_sq = INFINITY;
    Vec3 c;
    Vec3 d;
    for (int k = 0; k <= path_samples; ++k) {
        const float t = static_cast<float>(k) / static_cast<float>(path_samples);
        const Vec3 pa = a_from + t * (a.motion.pos - a_from);
        const Vec3 pb = b_from + t * (b.motion.pos - b_from);
        const float dist_sq = length_squared(pa - pb);
        if (dist_sq < best_sq) {
            best_sq = dist_sq;
            c = pa;
            d = pb;
        }
    }
    if (!(best_sq <= touch_distance_sq)) {
        return;
    }
    const Vec3 n = separation_normal(c, d, a.motion.heading);
    const float turn = math::wrap_angle(a.motion.heading - b.motion.heading);
    // Both bikes must be faster than 4, and the smaller of their two fatal angles decides: with
    // 0.6 and 0.9, a turn of 0.7 destroys both.
    const bool fatal = a.motion.speed > min_collision_speed &&
                       b.motion.speed > min_collision_speed &&
                       std::fabs(turn) > std::min(bike::fatal_angle(a.motion.speed, tuning),
                                                  bike::fatal_angle(b.motion.speed, tuning));
    if (fatal) {
        // Moves the bikes back to their closest approach first, so that the contact points are
        // taken there and not at the end of the tick.
        a.motion.pos = c;
        b.motion.pos = d;
        if (length_squared(n) > 1e-6f) {
            a.books.push_normal = -n;
            b.books.push_normal = n;
        }
        a.books.contact_point = a.motion.pos;
        b.books.contact_point = b.motion.pos;
        bike::destroy_bike(a, death::collision);
        bike::destroy_bike(b, death::collision);
        return;
    }
    // Sets the bikes either side of the midpoint and leaves their heights alone. With the midpoint
    // at x = 10 and n along +x, a lands at 9.2 and b at 10.8.
    const float mid_x = (c.x + d.x) / 2.0f;
    const float mid_z = (c.z + d.z) / 2.0f;
    a.motion.pos = {mid_x - push_half_gap * n.x, c.y, mid_z - push_half_gap * n.z};
    b.motion.pos = {mid_x + push_half_gap * n.x, d.y, mid_z + push_half_gap * n.z};
    const Vec3 a_forward = math::heading(a.motion.heading);
    // Bounces a bike only if it heads into the other by more than 0.15 rad, about 8.6°. The clamp
    // turns a heading away from the other into an angle of 0. The contact has no owner because no
    // ribbon is involved.
    if (math::asin(std::clamp(dot(a_forward, n), 0.0f, 1.0f)) > push_wall_angle) {
        bike::apply_wall(a, WallContact{std::nullopt, -n, a.motion.pos, true}, tuning, arena);
    }
    const Vec3 b_forward = math::heading(b.motion.heading);
    if (math::asin(std::clamp(-dot(b_forward, n), 0.0f, 1.0f)) > push_wall_angle) {
        bike::apply_wall(b, WallContact{std::nullopt, n, b.motion.pos, true}, tuning, arena);
    }
}

}  // namespace

// previous is matched to bikes by index, so both spans must keep the same order. Ribbon contacts
// are settled before the pairs, which therefore see positions already changed by bounces.
void resolve(std::span<Bike> bikes, std::span<const Vec3> previous, const Tuning& tuning,
             const Arena& arena) {
    // Every contact is found before any bounce moves a bike.
    std::vector<std::optional<WallContact>> contacts(bikes.size());
    for (std::size_t i = 0; i < bikes.size(); ++i) {
        const Bike& mover = bikes[i];
        if (mover.books.alive) {
            contacts[i] = ribbon_contact_bikes(mover.id, previous_of(previous, i, mover),
                                               mover.motion.pos, bikes);
        }
    }
    for (std::size_t i = 0; i < bikes.size(); ++i) {
        if (contacts[i] && bikes[i].books.alive) {
            bike::apply_wall(bikes[i], *contacts[i], tuning, arena);
        }
    }
    // Visits a pair once, with i below j. alive is tested again for every pair because an earlier
    // one may have destroyed a bike, and a push moves a bike before its later pairs are checked,
    // so the order of bikes affects the outcome.
    for (std::size_t i = 0; i < bikes.size(); ++i) {
        for (std::size_t j = i + 1; j < bikes.size(); ++j) {
            if (bikes[i].books.alive && bikes[j].books.alive) {
                collide_pair(bikes[i], bikes[j], previous_of(previous, i, bikes[i]),
                             previous_of(previous, j, bikes[j]), tuning, arena);
            }
        }
    }
}

}  // namespace collide

}  // namespace sim
