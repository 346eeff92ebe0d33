/*
 * Simulates the pieces thrown off by crashing and bouncing bikes in a fixed ring of slots. Each
 * frame the bikes are compared with remembered state to find new deaths and bounces, these are
 * turned into bursts of pieces, and the pieces are pushed into the ring and then stepped against
 * the arena and the ribbons of living bikes. The pool's active list names the slots that still
 * need stepping, while its dirty list gathers the slots whose GPU record has changed. Variation
 * comes from hashed seeds instead of a random generator, so the same event gives the same burst.
 */
#include "client/shards.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>

#include <glm/gtc/quaternion.hpp>

#include "client/color.hpp"
#include "client/launch.hpp"
#include "client/net.hpp"
#include "client/sim_driver.hpp"
#include "engine/app.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"

namespace client::shards {

namespace {

using sim::Vec3;

// A piece at rest whose speed has died away: the step leaves it where it lies, touching neither
// walls nor ribbons.
bool settled(const ShardSlot& s) {
    return s.resting && sim::length_squared(s.velocity) < 1e-4f;
}

// The multipliers are odd, so multiplying by them modulo 2^32 maps different inputs to different
// products. Changing any of these values changes the shape of the bursts.
constexpr std::uint32_t golden = 0x9E3779B1u;
constexpr std::uint32_t channel_step = 0x27BB2EE7u;
constexpr std::uint32_t azimuth_offset = 0x045D9F3Bu;
constexpr std::uint32_t tick_mix = 0x85EBCA6Bu;
constexpr std::uint32_t piece_mix = 0xC2B2AE35u;
// A piece hits a ribbon when its centre comes this close to the ribbon's plane; after a hit,
// push_off is added along the normal. A piece stopped at 0.16 therefore ends the step 0.28 away,
// clear of the band.
constexpr float ribbon_reach = 0.16f;
constexpr float push_off = 0.12f;
constexpr float tau = 2.0f * std::numbers::pi_v<float>;

// Shifting out the bytes gives little-endian order on any host: 1.0f has the bits 0x3F800000 and
// is written as 00 00 80 3F.
void put_f32(std::uint8_t* out, float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
}

// Slots store x, y, z, w, while the glm constructor used here takes w first.
glm::quat to_glm(const std::array<float, 4>& q) {
    return {q[3], q[0], q[1], q[2]};
}
std::array<float, 4> from_glm(const glm::quat& q) {
    return {q.x, q.y, q.z, q.w};
}
glm::vec3 to_glm(Vec3 v) {
    return {v.x, v.y, v.z};
}

// The negated comparisons also catch NaN, so a zero, infinite or NaN quaternion becomes the
// identity instead of spreading through later steps.
glm::quat normalised(const glm::quat& q) {
    const float d = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (!(d > 0.0f) || !(d < std::numeric_limits<float>::infinity())) {
        return {1.0f, 0.0f, 0.0f, 0.0f};
    }
    const float inv = 1.0f / std::sqrt(d);
    return {q.w * inv, q.x * inv, q.y * inv, q.z * inv};
}

// The axis must have unit length, or the result is not a pure rotation.
glm::quat about(glm::vec3 axis, float angle) {
    const float h = 0.5f * angle;
    return {std::cos(h), axis * std::sin(h)};
}

// The shortest-arc rotation taking unit u to unit v.
glm::quat shortest_arc(glm::vec3 u, glm::vec3 v) {
    const float d = glm::dot(u, v);
    // For nearly opposite vectors both 1 + d and the cross product go to zero and the general
    // formula has no direction left. Any axis perpendicular to u will do for the half turn; the
    // second cross product serves when u lies along x.
    if (d < -0.999999f) {
        glm::vec3 axis = glm::cross(glm::vec3(1.0f, 0.0f, 0.0f), u);
        if (glm::dot(axis, axis) < 1e-12f) {
            axis = glm::cross(glm::vec3(0.0f, 0.0f, 1.0f), u);
        }
        return about(glm::normalize(axis), std::numbers::pi_v<float>);
    }
    // The quaternion (1 + d, u x v) points the same way as the half-angle one, so normalising is
    // enough. At 90 degrees it is (1, c) with c of length 1, which becomes cos 45 degrees and c
    // times sin 45 degrees.
    const glm::vec3 c = glm::cross(u, v);
    return normalised(glm::quat(1.0f + d, c.x, c.y, c.z));
}

// Moves the fraction k along the arc from one rotation to the other: k = 0 stays at `from` and k =
// 1 reaches `to`.
glm::quat ease(const glm::quat& from, glm::quat to, float k) {
    float d = glm::dot(from, to);
    // A quaternion and its negative are the same rotation; flipping the sign picks the shorter of
    // the two arcs.
    if (d < 0.0f) {
        to = -to;
        d = -d;
    }
    // With almost equal rotations sin(theta) nears 0 and the division below would blow up, so a
    // plain blend stands in.
    if (d > 0.99999988f) {
        return normalised(from * (1.0f - k) + to * k);
    }
    const float theta = std::acos(std::min(d, 1.0f));
    const float s = std::sin(theta);
    return normalised(from * (std::sin((1.0f - k) * theta) / s) + to * (std::sin(k * theta) / s));
}

// Number k of piece s, in [0, 1). Callers give each quantity its own k so that, say, speed and
// direction do not move together.
float channel(std::uint32_t s, std::uint32_t k) {
    return hash_unit(s + k * channel_step);
}

// The offset gives the angle a different hash input from channel(s, k), so a direction can draw
// both of its numbers from one k.
float azimuth(std::uint32_t s, std::uint32_t k) {
    return tau * hash_unit(s + k * channel_step + azimuth_offset);
}

// Height uniform in [-1, 1) together with a uniform angle spreads directions evenly over the
// sphere. A channel of 0.75 gives height 0.5 and a horizontal radius of about 0.866.
Vec3 random_direction(std::uint32_t s, std::uint32_t k) {
    const float c = 2.0f * channel(s, k) - 1.0f;
    const float r = std::sqrt(std::max(0.0f, 1.0f - c * c));
    const float phi = azimuth(s, k);
    return {r * std::sin(phi), c, r * std::cos(phi)};
}

// Drops the height and returns the zero vector when hardly any horizontal length is left, so
// callers check the length first where they need a real direction.
Vec3 flat_normalised(Vec3 v) {
    const float len = std::sqrt(v.x * v.x + v.z * v.z);
    return len > 1e-8f ? Vec3{v.x / len, 0.0f, v.z / len} : Vec3{};
}

// Relies on unsigned wrap-around. Pieces with the same index in different bursts of one bike
// differ only through `base`.
std::uint32_t piece_seed(std::uint32_t base, std::uint32_t id, std::uint32_t i) {
    return base + id * golden + i * piece_mix;
}

std::uint32_t stored_seed(std::uint32_t s, std::uint32_t k_seed) {
    return s + k_seed * channel_step;
}

// Floor, not truncation, so cells on both sides of zero have equal width: -0.25 of a cell falls in
// cell -1, where truncation would put it in cell 0. The cast saturates for far-off positions.
std::int32_t cell_of(float v, float cell) {
    return sim::math::saturate_cast<std::int32_t>(std::floor(v / cell));
}

}  // namespace

// The byte layout must match the shader's ShardInstance: position at 0, scale at 12, rotation at
// 16 and colour at 32, 48 bytes in all.
std::array<std::uint8_t, instance_size> ShardSlot::instance_bytes() const {
    std::array<std::uint8_t, instance_size> out{};
    put_f32(&out[0], position.x);
    put_f32(&out[4], position.y);
    put_f32(&out[8], position.z);
    // A hidden slot is written with scale 0, which the vertex shader takes as the sign to move the
    // box out of view.
    put_f32(&out[12], visible ? scale : 0.0f);
    for (std::size_t i = 0; i < 4; ++i) {
        put_f32(&out[16 + 4 * i], rotation[i]);
        put_f32(&out[32 + 4 * i], color[i]);
    }
    return out;
}

// The casts make the arithmetic wrap instead of overflowing a signed integer. Only x is
// multiplied, so swapped coordinates do not simply give the same hash.
std::size_t SegmentGrid::KeyHash::operator()(const Key& k) const noexcept {
    const std::uint32_t x = static_cast<std::uint32_t>(k.x);
    const std::uint32_t z = static_cast<std::uint32_t>(k.z);
    return fmix32(x * golden ^ (z + 0x7F4A7C15u));
}

SegmentGrid::Key SegmentGrid::key_of(float x, float z, float cell) {
    return {cell_of(x, cell), cell_of(z, cell)};
}

// Files a copy of the segment in the cell of each sample point along it, with samples at most one
// cell length apart. A segment 2.5 cells long gets n = 3 and four samples. Neighbouring samples
// may share a cell and file the segment twice, which the search in step tolerates.
void SegmentGrid::add(const sim::RibbonSegment& segment) {
    const Vec3 a = segment.start;
    const Vec3 b = segment.end;
    const float len = sim::length(b - a);
    // At least one part, so a segment of zero length does not divide by zero in the loop.
    const std::uint32_t n =
        std::max<std::uint32_t>(1, sim::math::saturate_cast<std::uint32_t>(std::ceil(len / cell)));
    for (std::uint32_t j = 0; j <= n; ++j) {
        const Vec3 p = a + (b - a) * (static_cast<float>(j) / static_cast<float>(n));
        cells[key_of(p.x, p.z, cell)].push_back(segment);
    }
}

// A size of 0 is raised to 1, so the cursor always has a slot to point at.
ShardPool::ShardPool(Sized size) : slots(std::max<std::size_t>(size.n, 1)) {}

ShardPool ShardPool::with_limit(std::size_t n) {
    return ShardPool(Sized{n});
}

// Writes at the cursor and, once the ring is full, overwrites the oldest piece. With 4 slots the
// fifth push lands in slot 0 and `live` stays at 4.
std::size_t ShardPool::push(const ShardSpawn& spawn) {
    const std::size_t index = cursor;
    // The slot may still be in the active list from its previous piece; without this it would be
    // listed twice and stepped twice per frame.
    deactivate(index);
    ShardSlot& s = slots[index];
    s.position = spawn.position;
    s.velocity = spawn.velocity;
    s.spin = spawn.spin;
    s.color = spawn.color;
    s.scale = spawn.scale;
    s.seed = spawn.seed;
    s.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    s.bounces = 0;
    s.resting = false;
    s.visible = true;
    s.active_index = static_cast<std::uint32_t>(active.size());
    active.push_back(static_cast<std::uint32_t>(index));
    // A piece spawned without motion counts as at rest at once, even in mid-air: it leaves the
    // active list, so gravity never reaches it. It is still marked dirty below so that it gets
    // drawn.
    if (sim::length_squared(s.velocity) < 1e-8f && sim::length_squared(s.spin) < 1e-8f) {
        s.resting = true;
        deactivate(index);
    }
    dirty.push_back(static_cast<std::uint32_t>(index));
    cursor = (index + 1) % capacity();
    live = std::min(live + 1, capacity());
    return index;
}

// Removes in constant time by moving the last entry into the gap, so the active list has no fixed
// order. With active 7, 2, 9, removing slot 7 gives 9, 2 and slot 9 now records index 0. A slot
// that is not active is left alone.
void ShardPool::deactivate(std::size_t slot) {
    const std::uint32_t i = slots[slot].active_index;
    if (i == not_active) {
        return;
    }
    const std::uint32_t last = active.back();
    active[i] = last;
    active.pop_back();
    // False when the removed entry was itself the last one, since then nothing has moved.
    if (i < active.size()) {
        slots[last].active_index = i;
    }
    slots[slot].active_index = not_active;
}

void ShardPool::clear() {
    active.clear();
    dirty.clear();
    cursor = 0;
    live = 0;
    // Tells the GPU side to drop its buffers and make new ones; the dirty list is emptied, so no
    // old record is uploaded.
    ++generation;
    for (ShardSlot& s : slots) {
        s.visible = false;
        s.active_index = not_active;
    }
}

// Replaces the whole contents with still pieces on a spiral; anything beyond the capacity is
// dropped. The radius grows with the square root of the index, which keeps the density even: piece
// 100 lies at sqrt(170), about 13.0. No piece enters the active list.
void ShardPool::fill_resting(std::size_t n) {
    clear();
    const std::size_t m = std::min(n, capacity());
    dirty.reserve(m);
    for (std::size_t i = 0; i < m; ++i) {
        const float a = 0.37f * static_cast<float>(i);
        const float r = std::sqrt(1.7f * static_cast<float>(i));
        ShardSlot& s = slots[i];
        s.position = {r * std::cos(a), 0.2f, r * std::sin(a)};
        s.rotation = {0.0f, std::sin(0.5f * a), 0.0f, std::cos(0.5f * a)};
        s.velocity = {};
        s.spin = {};
        s.color = {0.4f, 0.8f, 1.2f, 1.0f};
        s.scale = 1.0f;
        s.seed = static_cast<std::uint32_t>(i);
        s.bounces = 1;
        s.active_index = not_active;
        s.resting = true;
        s.visible = true;
        dirty.push_back(static_cast<std::uint32_t>(i));
    }
    live = m;
    // A completely full ring wraps to slot 0, since an index equal to the capacity would be out of
    // range for the next push.
    cursor = m == capacity() ? 0 : m;
}

// Adds to the ring instead of clearing it as fill_resting does. The pieces lie on a circle of
// radius 4, and going through push means they overwrite the oldest ones when there is no free
// slot.
void ShardPool::push_resting(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const float a = 0.37f * static_cast<float>(i);
        ShardSpawn spawn;
        spawn.position = {4.0f * std::cos(a), 0.35f, 4.0f * std::sin(a)};
        spawn.color = {1.0f, 0.25f, 0.45f, 1.0f};
        spawn.seed = 0xC0000000u + static_cast<std::uint32_t>(i);
        (void)push(spawn);
    }
}

void ShardPool::step(float dt, const sim::Arena& arena, const SegmentGrid& grid) {
    // The share of the remaining tilt removed in this step. The exponential makes the easing
    // independent of the frame rate: at dt = 1/60 it is about 0.21, and at dt = 0 nothing turns.
    const float k = 1.0f - std::exp(-14.0f * dt);
    std::vector<SegmentGrid::Key> visited;
    // Two 3 x 3 blocks of cells at most, one around each end of the move.
    visited.reserve(18);
    std::size_t pos = 0;
    // The position advances only when the entry stays, because deactivate puts another slot at the
    // same position.
    while (pos < active.size()) {
        const std::uint32_t index = active[pos];
        ShardSlot& s = slots[index];
        Vec3 p = s.position;
        Vec3 v = s.velocity;
        Vec3 w = s.spin;
        bool resting = s.resting;
        // Kept from before the move, so that a piece already at rest does not bounce again.
        // Nothing in the step sets resting back to false, so a piece sliding off an edge falls but
        // lands without a bounce.
        const bool was_resting = s.resting;
        Vec3 support{0.0f, 1.0f, 0.0f};
        if (settled(s)) {
            v = {};
            w = {};
        } else {
            // Gravity goes into the velocity first and the new velocity then moves the piece.
            v.y -= 16.0f * dt;
            const Vec3 t = p + v * dt;
            const float mx = t.x - p.x;
            const float mz = t.z - p.z;
            const float dy = t.y - p.y;
            // Moves of at most 0.001 sideways and 0.0001 in height skip the wall and ribbon
            // search; the ground test further down still runs.
            if (mx * mx + mz * mz <= 1e-6f && std::abs(dy) <= 1e-4f) {
                p = t;
            } else {
                struct Hit {
                    float t;
                    float nx;
                    float nz;
                };
                std::optional<Hit> wall;
                if (const auto c = arena.obstructing_wall(p, t.x, t.z)) {
                    const float h2 = c->normal.x * c->normal.x + c->normal.z * c->normal.z;
                    // A contact whose normal is almost vertical has no horizontal direction to
                    // bounce along and is ignored here.
                    if (h2 > 1e-6f) {
                        const float hl = std::sqrt(h2);
                        const float nx = c->normal.x / hl;
                        const float nz = c->normal.z / hl;
                        const float d = mx * nx + mz * nz;
                        // Only movement into the wall counts; a piece sliding along it or leaving
                        // it passes.
                        if (d < -1e-4f) {
                            // The fraction of the move made before the wall plane is reached: 0.3
                            // in front of it and moving 0.6 towards it gives 0.5.
                            const float tw = std::abs(d) < 1e-6f
                                                 ? 0.0f
                                                 : std::clamp(((p.x - c->point.x) * nx +
                                                               (p.z - c->point.z) * nz) /
                                                                  (-d),
                                                              0.0f, 1.0f);
                            wall = Hit{tw, nx, nz};
                        }
                    }
                }
                std::optional<Hit> ribbon;
                if (!grid.cells.empty()) {
                    visited.clear();
                    // The blocks around the start and the end overlap on short moves; the visited
                    // list keeps a shared cell from being searched twice.
                    for (const Vec3 q : {p, t}) {
                        const SegmentGrid::Key centre = SegmentGrid::key_of(q.x, q.z, grid.cell);
                        for (std::int32_t oz = -1; oz <= 1; ++oz) {
                            for (std::int32_t ox = -1; ox <= 1; ++ox) {
                                const SegmentGrid::Key key{centre.x + ox, centre.z + oz};
                                if (std::find(visited.begin(), visited.end(), key) !=
                                    visited.end()) {
                                    continue;
                                }
                                visited.push_back(key);
                                const auto found = grid.cells.find(key);
                                if (found == grid.cells.end()) {
                                    continue;
                                }
                                for (const sim::RibbonSegment& seg : found->second) {
                                    const Vec3 a = seg.start;
                                    const Vec3 b = seg.end;
                                    const float lx = b.x - a.x;
                                    const float lz = b.z - a.z;
                                    const float l2 = lx * lx + lz * lz;
                                    // A segment that is a point or upright when seen from above
                                    // has no sideways normal, and dividing by its length would
                                    // fail.
                                    if (l2 < 1e-6f) {
                                        continue;
                                    }
                                    const float ll = std::sqrt(l2);
                                    float nx = -lz / ll;
                                    float nz = lx / ll;
                                    float d0 = (p.x - a.x) * nx + (p.z - a.z) * nz;
                                    float d1 = (t.x - a.x) * nx + (t.z - a.z) * nz;
                                    // Turns the normal to the side the piece starts on, so d0 is
                                    // never negative and a negative d1 means that the move crosses
                                    // the plane.
                                    if (d0 < 0.0f) {
                                        nx = -nx;
                                        nz = -nz;
                                        d0 = -d0;
                                        d1 = -d1;
                                    }
                                    // Skips moves that end outside the band and moves that do not
                                    // approach the plane. The second case lets a piece that is
                                    // already inside the band get out again.
                                    if (d1 > ribbon_reach || (d0 <= d1 && d0 <= ribbon_reach)) {
                                        continue;
                                    }
                                    // The fraction of the move at which the distance falls to
                                    // ribbon_reach. From 0.50 to -0.10 it is 0.34 / 0.60, about
                                    // 0.57. A start inside the band gives a negative value, which
                                    // is clamped to 0.
                                    const float th =
                                        std::abs(d0 - d1) < 1e-6f
                                            ? 0.0f
                                            : std::clamp((d0 - ribbon_reach) / (d0 - d1), 0.0f,
                                                         1.0f);
                                    // Where along the segment the contact lies, 0 at its start and
                                    // 1 at its end. The test is written in the negative so that
                                    // NaN is rejected too.
                                    const float u =
                                        ((p.x + th * mx - a.x) * lx + (p.z + th * mz - a.z) * lz) /
                                        l2;
                                    if (!(u >= 0.0f && u <= 1.0f)) {
                                        continue;
                                    }
                                    const float y = p.y + th * dy;
                                    const float base = a.y + (b.y - a.y) * u;
                                    // The ribbon's base and height are interpolated at u, with
                                    // some slack: over a base at 0 and a height of 1, hits count
                                    // from -0.08 up to 1.2.
                                    if (base - 0.08f > y) {
                                        continue;
                                    }
                                    if (y > base + seg.start_height +
                                                (seg.end_height - seg.start_height) * u + 0.2f) {
                                        continue;
                                    }
                                    // Keeps the earliest contact. The strict comparison makes
                                    // copies of one segment found in several cells harmless.
                                    if (!ribbon || th < ribbon->t) {
                                        ribbon = Hit{th, nx, nz};
                                    }
                                }
                            }
                        }
                    }
                }
                std::optional<Hit> hit;
                // The earlier contact wins, and a tie goes to the wall.
                if (ribbon && (!wall || wall->t > ribbon->t)) {
                    hit = ribbon;
                } else {
                    hit = wall;
                }
                if (hit) {
                    // Stops at the contact and steps off along the normal; the rest of this step's
                    // move is dropped.
                    p = {p.x + hit->t * mx + push_off * hit->nx, p.y + hit->t * dy,
                         p.z + hit->t * mz + push_off * hit->nz};
                    const Vec3 n{hit->nx, 0.0f, hit->nz};
                    const float vn = sim::dot(v, n);
                    // Reflects only when still heading inwards. A speed of 10 straight into the
                    // surface leaves at 5.8, and the 0.58 also scales the sideways and vertical
                    // parts.
                    if (vn < 0.0f) {
                        v = 0.58f * (v - (2.0f * vn) * n);
                        s.bounces += 1;
                        // The bounce count enters the hash, so each bounce gives a different spin
                        // that still repeats for the same seed.
                        w = hash_spin(s.bounces * 97u + s.seed);
                    }
                } else {
                    p = t;
                }
            }
            const sim::Surface ground = arena.sample_near(p.x, p.z, p.y);
            // Surfaces at -4 or lower do not count as ground, so pieces fall past them. The 0.04
            // holds the centre of the piece above the surface.
            if (ground.height > -4.0f && ground.height + 0.04f > p.y) {
                p.y = ground.height + 0.04f;
                support = ground.normal;
                // Hitting the ground at 10 sends the piece up at 3.8 and it flies on. At 4 the
                // rebound would be 1.52, below 1.8, so it stays down and begins to slide; the
                // dividing impact speed is about 4.74.
                if (!was_resting && v.y < -1.8f) {
                    s.bounces += 1;
                    v = {0.72f * v.x, -0.38f * v.y, 0.72f * v.z};
                    w = hash_spin(s.bounces * 97u + s.seed);
                    if (v.y < 1.8f) {
                        resting = true;
                        v.y = 0.0f;
                    }
                } else {
                    resting = true;
                    v.y = 0.0f;
                    const float sp = std::sqrt(v.x * v.x + v.z * v.z);
                    // Below 0.4 the slide ends at once and takes the spin with it, which lets the
                    // piece count as settled in this same step.
                    if (sp < 0.4f) {
                        v = {};
                        w = {};
                    } else {
                        // Friction takes 5 units of speed per second without changing direction:
                        // at speed 2 and dt = 1/60 about 1.92 is left. The lower bound of 0 keeps
                        // a long step from reversing the slide.
                        const float f = std::max((sp - 5.0f * dt) / sp, 0.0f);
                        v.x *= f;
                        v.z *= f;
                    }
                }
            }
            if (p.y < lost_below) {
                // Far below every surface: out of view for good, put to rest where it is.
                resting = true;
                v = {};
                w = {};
            }
        }
        // Hides the function of the same name and is stricter, since the spin must have died away
        // too. The pieces that function accepts had both values zeroed above, so they pass here in
        // the same step.
        const bool settled =
            resting && sim::length_squared(v) < 1e-8f && sim::length_squared(w) < 1e-8f;
        s.position = p;
        s.velocity = v;
        s.spin = w;
        s.resting = resting;
        glm::quat q = to_glm(s.rotation);
        if (!resting) {
            const glm::quat qx = about({1.0f, 0.0f, 0.0f}, w.x * dt);
            const glm::quat qy = about({0.0f, 1.0f, 0.0f}, w.y * dt);
            const glm::quat qz = about({0.0f, 0.0f, 1.0f}, w.z * dt);
            // The new turn is multiplied on the left, so the spin acts about the world's axes and
            // not the box's own. Normalising stops rounding errors from building up over many
            // steps.
            q = normalised(qx * qy * qz * q);
        } else {
            glm::vec3 n = to_glm(support);
            const float inv = 1.0f / std::sqrt(glm::dot(n, n));
            // A zero or otherwise unusable ground normal falls back to straight up.
            n = std::isfinite(inv) && inv > 0.0f ? n * inv : glm::vec3(0.0f, 1.0f, 0.0f);
            // On the ground only the spin about the surface normal still turns the piece; the
            // tumbling part is left out.
            const glm::quat q1 = normalised(about(n, glm::dot(to_glm(w), n) * dt) * q);
            const glm::vec3 up = q1 * glm::vec3(0.0f, 1.0f, 0.0f);
            // A box may lie on its top or its bottom: aiming for the nearer one means it never has
            // to tip more than 90 degrees.
            if (glm::dot(up, n) < 0.0f) {
                n = -n;
            }
            const glm::quat target = normalised(shortest_arc(up, n) * q1);
            // A settled piece is not stepped again, so it takes its final pose now instead of
            // stopping halfway through the easing.
            q = settled ? target : ease(q1, target, k);
        }
        s.rotation = from_glm(q);
        // Marked before the slot is deactivated, so the final resting pose is uploaded as well.
        dirty.push_back(index);
        if (settled) {
            deactivate(index);  // the entry moved into `pos` is processed next
        } else {
            ++pos;
        }
    }
}

// Each operation can be undone, so different inputs give different outputs; 0 maps to 0.
std::uint32_t fmix32(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

float hash_unit(std::uint32_t n) {
    return static_cast<float>(fmix32(n * golden) & 0xFFFFFFu) / 16777216.0f;
}

// Gives x and y in [-5, 5) and z in [-4, 4), each from its own hash input.
Vec3 hash_spin(std::uint32_t n) {
    return {10.0f * hash_unit(3u * n) - 5.0f, 10.0f * hash_unit(n + 4u) - 5.0f,
            8.0f * hash_unit(n + 8u) - 4.0f};
}

// Turns the bikes' running state into one-time events by comparing it with what the last call saw.
// The memory only grows, so a new bike starts with no death and 0 bounces.
std::vector<Shatter> watch_bikes(Shattered& shattered, const std::vector<sim::Bike>& bikes) {
    if (shattered.died.size() < bikes.size()) {
        shattered.died.resize(bikes.size());
    }
    if (shattered.bounces.size() < bikes.size()) {
        shattered.bounces.resize(bikes.size(), 0);
    }
    std::vector<Shatter> events;
    for (std::size_t b = 0; b < bikes.size(); ++b) {
        const sim::RoundBooks& books = bikes[b].books;
        if (books.alive) {
            // Forgets the old death, so the next one is reported even though the bike has died
            // before.
            shattered.died[b].reset();
            const std::uint32_t c = books.bounces;
            // A count that falls back to 0 is stored without an event. Several bounces between two
            // calls give a single event carrying the latest count.
            if (c != 0 && c != shattered.bounces[b]) {
                events.push_back({Shatter::Kind::bounce, b, c});
            }
            shattered.bounces[b] = c;
        } else if (books.died_at && shattered.died[b] != books.died_at) {
            // Remembering the time of death makes each death fire once, however long the bike
            // stays dead.
            shattered.died[b] = books.died_at;
            events.push_back({Shatter::Kind::death, b, 0});
        }
    }
    return events;
}

// Builds three groups from one death: wreckage spread over the bike's body, a spray thrown to both
// sides, and an even fan around the direction d. The groups share their piece seeds but read
// different channel numbers, which keeps them from moving alike.
std::vector<BurstPiece> death_burst(const sim::Bike& bike) {
    const sim::BikeMotion& m = bike.motion;
    const sim::RoundBooks& books = bike.books;
    const Vec3 f = sim::math::heading(m.heading);
    const Vec3 dv = books.death_velocity;
    // The way the bike came from, taken from its velocity if it moved faster than 1 and from its
    // heading if not.
    const Vec3 back = dv.x * dv.x + dv.z * dv.z > 1.0f ? -flat_normalised(dv) : -f;
    Vec3 d;
    Vec3 centre;
    Vec3 q;
    Vec3 v;
    // Here the bike's own position is not used: the burst is set at the last ground, 1.5 back and
    // 0.35 up, and keeps only a quarter of the horizontal speed.
    if (books.death_cause == 3 || m.pos.y < -3.5f) {
        d = back;
        centre = books.last_ground + 1.5f * d + Vec3{0.0f, 0.35f, 0.0f};
        q = centre;
        v = {0.25f * dv.x, 0.0f, 0.25f * dv.z};
    } else {
        const Vec3 pn = books.push_normal;
        // The push normal is trusted for direction only if its horizontal length is above 0.5.
        if (pn.x * pn.x + pn.z * pn.z > 0.25f) {
            d = flat_normalised(pn);
            q = books.contact_point;
        } else {
            d = back;
            q = m.pos;
        }
        // A contact point within 0.2 of the world origin sideways and 0.05 in height is replaced
        // by the bike's position.
        if (q.x * q.x + q.z * q.z <= 0.04f && std::abs(q.y) <= 0.05f) {
            q = m.pos;
        }
        centre = m.pos;
        v = dv;
    }
    const Vec3 spray = v.x * v.x + v.z * v.z > 1.0f ? flat_normalised(v) : f;
    const Vec3 side_f{-spray.z, 0.0f, spray.x};
    const sim::bike::Axes axes = sim::bike::bike_axes(m.heading, m.pitch, m.roll + m.lean);
    const Vec3 p0 = q + 0.45f * d + Vec3{0.0f, 0.55f, 0.0f};
    // The low 32 bits of the time of death seed the burst, so the same bike and death always give
    // the same pieces; a missing time counts as 0.
    const std::uint32_t base =
        static_cast<std::uint32_t>(books.died_at.value_or(0) & 0xFFFFFFFFu) * tick_mix;

    std::vector<BurstPiece> pieces;
    pieces.reserve(death_pieces);
    auto add = [&](std::uint32_t s, std::uint32_t k_seed, Vec3 position, Vec3 velocity) {
        const std::uint32_t seed = stored_seed(s, k_seed);
        pieces.push_back({position, velocity, hash_spin(seed), seed});
    };
    for (std::uint32_t i = 0; i < wreck_pieces; ++i) {
        const std::uint32_t s = piece_seed(base, bike.id, i);
        // In the bike's own axes the pieces start from -1.42 to 1.68 lengthwise, 0.04 to 1.12
        // upwards and 0.4 to either side, so the wreck appears in the shape and tilt of the bike.
        const Vec3 position = centre + (3.1f * channel(s, 3) - 1.42f) * axes.forward +
                              (1.08f * channel(s, 2) + 0.04f) * axes.up +
                              (0.8f * channel(s, 1) - 0.4f) * axes.side;
        add(s, 6, position, (3.5f + 9.0f * channel(s, 5)) * random_direction(s, 4) + v);
    }
    for (std::uint32_t i = 0; i < spray_pieces; ++i) {
        const std::uint32_t s = piece_seed(base, bike.id, i);
        const float a = 0.28f + 0.44f * channel(s, 31);
        const float sign = channel(s, 32) > 0.5f ? 1.0f : -1.0f;
        const float wdt = 0.85f + 0.7f * channel(s, 33);
        Vec3 h = a * d + (1.0f - a) * spray + (wdt * sign) * side_f;
        h.y = 0.0f;
        // When the parts nearly cancel out there is no direction left to normalise, so the piece
        // goes straight sideways.
        if (h.x * h.x + h.z * h.z < 0.04f) {
            h = sign * side_f;
        }
        const Vec3 hn = flat_normalised(h);
        const float theta = 0.38f + 0.57f * channel(s, 34);
        const float sigma = 12.0f + 10.0f * channel(s, 35);
        // Splits the speed, 12 to 22, by the elevation theta, 0.38 to 0.95 radians, so these
        // pieces always start upwards.
        add(s, 36, p0,
            sigma * Vec3{hn.x * std::cos(theta), std::sin(theta), hn.z * std::cos(theta)});
    }
    for (std::uint32_t i = 0; i < fan_pieces; ++i) {
        const std::uint32_t s = piece_seed(base, bike.id, i);
        // Places the pieces 2.86234 / 72 = 0.0397547 radians apart, starting at -1.41129 for i =
        // 0. The random part is at most half that spacing either way, so neighbours do not change
        // places.
        const float psi = (static_cast<float>(i) + 0.5f) / 72.0f * 2.86234f - 1.43117f +
                          0.0397547f * (channel(s, 21) - 0.5f);
        const float rx = d.x * std::cos(psi) - d.z * std::sin(psi);
        const float rz = d.x * std::sin(psi) + d.z * std::cos(psi);
        const float sigma = 4.0f + 7.0f * channel(s, 22);
        add(s, 24, p0, {sigma * rx, 0.6f + 2.0f * channel(s, 23), sigma * rz});
    }
    return pieces;
}

Sparks bounce_sparks(const sim::Bike& bike, std::uint32_t count) {
    const Vec3 p = bike.books.contact_point;
    const Vec3 n = bike.books.contact_normal;
    const Vec3 f = sim::math::heading(bike.motion.heading);
    Sparks out;
    out.position = p + 0.85f * n + Vec3{0.0f, 0.95f, 0.0f};
    Vec3 tangent;
    // The tangent is the direction along the surface that agrees with the bike's heading. A normal
    // that is almost vertical gives no such direction, so the heading itself is used.
    if (n.x * n.x + n.z * n.z < 1e-6f) {
        tangent = f;
    } else if (n.z * f.x > n.x * f.z) {
        tangent = {n.z, 0.0f, -n.x};
    } else {
        tangent = {-n.z, 0.0f, n.x};
    }
    Vec3 lead{f.x + tangent.x, 0.15f, f.z + tangent.z};
    const float l2 = sim::length_squared(lead);
    lead = l2 < 1e-6f ? Vec3{0.0f, 1.0f, 0.0f} : lead / std::sqrt(l2);
    // Seeded by the bounce count, so a bike's next bounce throws a different pattern.
    const std::uint32_t base = count * tick_mix;
    out.pieces.reserve(spark_pieces);
    for (std::uint32_t i = 0; i < spark_pieces; ++i) {
        const std::uint32_t s = piece_seed(base, bike.id, i);
        const float sigma = 8.0f + 10.0f * channel(s, 9);
        const float c = 2.0f * channel(s, 10) - 1.0f;
        const float r = std::sqrt(std::max(0.0f, 1.0f - c * c));
        const float phi = azimuth(s, 10);
        const float kick = 3.0f + 3.0f * channel(s, 11);
        const float u = channel(s, 8);
        // Each spark mixes the common lead direction, a random scatter and a kick of 3 to 6 away
        // from the surface. The absolute value plus 4 makes every spark leave upwards at 4 or
        // more.
        const Vec3 velocity{
            sigma * lead.x + 0.85f * sigma * r * std::sin(phi) + kick * n.x,
            std::abs(kick * n.y + 0.85f * sigma * c + sigma * lead.y) + 4.0f + 5.0f * u,
            sigma * lead.z + 0.85f * sigma * r * std::cos(phi) + kick * n.z};
        const std::uint32_t seed = stored_seed(s, 8);
        out.pieces.push_back({out.position, velocity, hash_spin(seed), seed});
    }
    return out;
}

// Colours are matched to events by position, and an event without one gets white. Each event's
// bike index must be valid for the list passed in.
void push_events(ShardPool& pool, const std::vector<sim::Bike>& bikes,
                 const std::vector<Shatter>& events, const std::vector<std::array<float, 3>>& rgb) {
    for (std::size_t e = 0; e < events.size(); ++e) {
        const Shatter& event = events[e];
        const sim::Bike& bike = bikes[event.bike];
        const std::array<float, 3> c = e < rgb.size() ? rgb[e] : std::array{1.0f, 1.0f, 1.0f};
        const bool death = event.kind == Shatter::Kind::death;
        // Lifts the colours above 1 so that they feed the bloom: a channel of 0.5 becomes 2.1 for
        // a death and 3.0 for a bounce.
        const float gain = death ? 4.2f : 6.0f;
        ShardSpawn spawn;
        spawn.color = {gain * c[0], gain * c[1], gain * c[2], 1.0f};
        spawn.scale = death ? 1.0f : 1.7f;
        const std::vector<BurstPiece> pieces =
            death ? death_burst(bike) : bounce_sparks(bike, event.count).pieces;
        for (const BurstPiece& piece : pieces) {
            spawn.position = piece.position;
            spawn.velocity = piece.velocity;
            spawn.spin = piece.spin;
            spawn.seed = piece.seed;
            (void)pool.push(spawn);
        }
    }
}

// Without a box every segment of the living bikes is filed. With one, only segments whose own
// bounds lie wholly outside it are left out, so the filter may keep too much but loses no possible
// hit.
SegmentGrid build_grid(const std::vector<sim::Bike>& bikes, std::optional<XzBox> near) {
    SegmentGrid grid;
    for (const sim::Bike& bike : bikes) {
        if (!bike.books.alive) {
            continue;  // the ribbons of dead bikes take no part
        }
        for (const sim::RibbonSegment& segment : bike.ribbon.segments()) {
            // A segment is filed in the cells of points along it, all inside its own box.
            if (near && (std::max(segment.start.x, segment.end.x) < near->min_x ||
                         std::min(segment.start.x, segment.end.x) > near->max_x ||
                         std::max(segment.start.z, segment.end.z) < near->min_z ||
                         std::min(segment.start.z, segment.end.z) > near->max_z)) {
                continue;
            }
            grid.add(segment);
        }
    }
    return grid;
}

// Returns the area in which step may look up ribbons, or none when every active piece is settled.
// It has to use the same settled test as step, or step would search for ribbons that were never
// filed.
std::optional<XzBox> moving_reach(const ShardPool& pool, float dt, float cell) {
    std::optional<XzBox> box;
    for (const std::uint32_t index : pool.active) {
        const ShardSlot& s = pool.slots[index];
        if (settled(s)) {
            continue;
        }
        // Leaving out gravity is correct here: it changes only the height, so these are the same x
        // and z that step will reach.
        const float tx = s.position.x + s.velocity.x * dt;
        const float tz = s.position.z + s.velocity.z * dt;
        const XzBox piece{std::min(s.position.x, tx), std::min(s.position.z, tz),
                          std::max(s.position.x, tx), std::max(s.position.z, tz)};
        box = !box ? piece
                   : XzBox{std::min(box->min_x, piece.min_x), std::min(box->min_z, piece.min_z),
                           std::max(box->max_x, piece.max_x), std::max(box->max_z, piece.max_z)};
    }
    if (box) {
        // A piece looks at the 3 x 3 cells around both of its places: up to two cells away.
        const float margin = 2.0f * cell;
        *box = {box->min_x - margin, box->min_z - margin, box->max_x + margin, box->max_z + margin};
    }
    return box;
}

// Times a private pool, so the pieces on screen are untouched. The grid is empty, which leaves
// ribbon tests out of the figure. In the resting case the active list is empty and the result is
// the cost of a step with nothing to do.
float measure_step_ms(std::size_t n, bool flying, std::uint32_t steps) {
    const std::size_t count = std::max<std::size_t>(n, 1);
    ShardPool pool = ShardPool::with_limit(count);
    if (flying) {
        for (std::size_t j = 0; j < count; ++j) {
            const float a = 0.17f * static_cast<float>(j);
            ShardSpawn spawn;
            spawn.position = {8.0f * std::cos(a), 1.2f, 8.0f * std::sin(a)};
            // At 4 upwards against a gravity of 16, a free piece is still rising after 8 steps: 4
            // - 16 * 8 / 60 is about 1.87.
            spawn.velocity = {6.0f * std::sin(a), 4.0f, 6.0f * std::cos(a)};
            spawn.spin = {2.0f, -1.0f, 0.5f};
            spawn.seed = static_cast<std::uint32_t>(j);
            (void)pool.push(spawn);
        }
    } else {
        pool.fill_resting(count);
    }
    const sim::Arena arena;  // the flat practice course
    const SegmentGrid grid;
    const std::uint32_t runs = std::max<std::uint32_t>(steps, 1);
    const auto start = std::chrono::steady_clock::now();
    for (std::uint32_t i = 0; i < runs; ++i) {
        pool.step(1.0f / 60.0f, arena, grid);
        // Nothing uploads this pool, so its dirty list would otherwise grow by every moving piece
        // at each step.
        pool.dirty.clear();
    }
    const std::chrono::duration<double, std::milli> spent =
        std::chrono::steady_clock::now() - start;
    return static_cast<float>(spent.count() / runs);
}

std::string shard_cpu_line(std::uint32_t count, float flying_ms, float resting_ms) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "SHARD_CPU count=%u flying_ms_per_step=%.4f resting_ms_per_step=%.6f\n", count,
                  static_cast<double>(flying_ms), static_cast<double>(resting_ms));
    return line;
}

void spawn_shards(engine::World& world) {
    const auto* cs = world.try_resource<sim_driver::ClientSim>();
    auto* shattered = world.try_resource_mut<Shattered>();
    auto* pool = world.try_resource_mut<ShardPool>();
    // Leaves before watch_bikes runs, so an event is not marked as seen while there is no pool to
    // receive its pieces.
    if (cs == nullptr || shattered == nullptr || pool == nullptr) {
        return;
    }
    const std::vector<sim::Bike>& bikes = cs->sim.bikes;
    const std::vector<Shatter> events = watch_bikes(*shattered, bikes);
    if (events.empty()) {
        return;
    }
    color::PlayerColor player;
    if (const auto* chosen = world.try_resource<color::PlayerColor>()) {
        player = *chosen;
    }
    std::uint8_t teams = 0;
    std::vector<std::uint8_t> seats;
    if (const auto* net = world.try_resource<NetPlay>()) {
        teams = net->teams;
        seats = net->seat_colors;
    }
    std::vector<std::array<float, 3>> rgb;
    rgb.reserve(events.size());
    // One colour per event in the same order, as push_events expects; without a net game the team
    // count is 0 and the seat list empty.
    for (const Shatter& event : events) {
        const color::Rgb c = color::rider_rgb(bikes[event.bike].id, player, teams, seats);
        rgb.push_back({c[0], c[1], c[2]});
    }
    push_events(*pool, bikes, events, rgb);
}

// With no active piece the frame costs nothing here. If there is no clock, the step runs with dt =
// 0.
void move_shards(engine::World& world) {
    auto* pool = world.try_resource_mut<ShardPool>();
    const auto* cs = world.try_resource<sim_driver::ClientSim>();
    if (pool == nullptr || cs == nullptr || pool->active.empty()) {
        return;
    }
    const engine::Time* time = world.try_resource<engine::Time>();
    const float delta = time != nullptr ? time->delta : 0.0f;
    // NaN or a negative frame time moves nothing; a long frame moves at most 0.05 s.
    const float dt = delta > 0.0f ? std::min(delta, 0.05f) : 0.0f;
    // The living ribbons' grid is thousands of allocations on a busy arena: built only where a
    // moving piece can reach this step (settled ones never look at it), and not at all when
    // everything lies still.
    const std::optional<XzBox> reach = moving_reach(*pool, dt, SegmentGrid{}.cell);
    pool->step(dt, cs->sim.arena, reach ? build_grid(cs->sim.bikes, reach) : SegmentGrid{});
}

void seed_shard_bench(engine::World& world) {
    struct Seeded {
        bool done = false;
    };
    const auto* demo = world.try_resource<launch::DemoKind>();
    if (demo == nullptr || demo->kind != launch::kind_shard_bench) {
        return;
    }
    // Kept by the world between calls, so the benchmark runs once although this is called again.
    Seeded& seeded = world.local<Seeded>();
    auto* pool = world.try_resource_mut<ShardPool>();
    if (seeded.done || pool == nullptr) {
        return;
    }
    // Set only once a pool exists, so an earlier call without one tries again later. It is set
    // before the size check, so a refusal is printed once.
    seeded.done = true;
    if (demo->count > default_capacity) {
        // The benchmark's private pools and the drawn ring hold at most the ring's million
        // pieces: a larger count is refused with one line rather than run out of memory.
        std::fprintf(stderr, "--shard-bench: %u shards is more than the %zu the shard ring holds\n",
                     demo->count, default_capacity);
        engine::app::request_exit(world, 1);
        return;
    }
    // Far more steps are timed for resting pieces, because a single step with an empty active list
    // is too short to measure well.
    const float flying = measure_step_ms(demo->count, true, 8);
    const float resting = measure_step_ms(demo->count, false, 200);
    std::fputs(shard_cpu_line(demo->count, flying, resting).c_str(), stderr);
    // The timings came from private pools; this fills the real one, so that the same number of
    // pieces is also drawn.
    pool->fill_resting(demo->count);
}

// Resets the event memory together with the pieces. A bike that is still dead, or still has a
// bounce count, counts as a new event at the next spawn_shards.
void clear(engine::World& world) {
    if (auto* shattered = world.try_resource_mut<Shattered>()) {
        *shattered = Shattered{};
    }
    if (auto* pool = world.try_resource_mut<ShardPool>()) {
        pool->clear();
    }
}

}  // namespace client::shards
