// The bikes' far level of detail: the far mesh clustered once from the loaded model, and the
// per-slot switch between the full model and the far mesh.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include <glm/mat3x3.hpp>

#include "client/bike_view.hpp"
#include "client/camera.hpp"
#include "engine/hierarchy.hpp"
#include "engine/log.hpp"
#include "engine/render_app.hpp"
#include "sim/math.hpp"

namespace client::bike_view {

namespace {

// Integer cell coordinates from `cell_of`. The memberwise equality is what `unordered_map` uses to
// tell apart cells whose hashes collide.
struct CellKey {
    std::int32_t x, y, z;
    friend bool operator==(const CellKey&, const CellKey&) = default;
};

// Mixes the three coordinates in turn. Each is cast to 32 unsigned bits first, so a negative cell
// does not sign-extend into the upper half, and the last shift folds high bits into the low ones.
struct CellHash {
    std::size_t operator()(const CellKey& k) const {
        std::uint64_t h = static_cast<std::uint32_t>(k.x);
        h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(k.y);
        h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(k.z);
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

// The inverse of an affine transform: its 3 x 3 part inverted, the translation carried back.
glm::mat4 affine_inverse(const glm::mat4& m) {
    // A true 3 x 3 inverse rather than a transpose, so scale in the root's transform is undone as
    // well as rotation.
    const glm::mat3 inverse = glm::inverse(glm::mat3(m));
    glm::mat4 out(inverse);
    // From p = M q + t follows q = M⁻¹ p - M⁻¹ t. With scale 2 and translation 4 along x, the
    // inverse has scale 0.5 and translation -2, so x = 6 goes back to 1.
    out[3] = glm::vec4(-(inverse * glm::vec3(m[3])), 1.0f);
    return out;
}

}  // namespace

// Walks the hierarchy depth first, the entity before its children, and hands `inverse_root` down
// unchanged because the global matrices are already in world space. It appends without clearing,
// so the caller must start with an empty `out`.
void gather_bike_mesh(const engine::World& world, engine::Entity e, const glm::mat4& inverse_root,
                      Gathered& out) {
    const auto* ref = world.get<engine::MeshRef>(e);
    const auto* global = world.get<engine::GlobalTransform>(e);
    const auto* meshes = world.try_resource<engine::Assets<engine::Mesh>>();
    const engine::Mesh* mesh = ref && meshes ? meshes->get(ref->handle) : nullptr;
    if (mesh != nullptr && global != nullptr && !world.has<BikeLod>(e) &&
        mesh->topology == engine::Topology::triangle_list) {
        const glm::mat4 m = inverse_root * global->matrix;
        // Indices of this mesh count from its own first vertex, so they are shifted by what was
        // gathered before: with 100 positions already there, index 3 becomes 103.
        const auto base = static_cast<std::uint32_t>(out.positions.size());
        for (const glm::vec3& p : mesh->positions) {
            out.positions.push_back(glm::vec3(m * glm::vec4(p, 1.0f)));
        }
        if (const auto* i32 = std::get_if<engine::Indices32>(&mesh->indices)) {
            for (const std::uint32_t i : *i32) {
                out.indices.push_back(base + i);
            }
        } else if (const auto* i16 = std::get_if<engine::Indices16>(&mesh->indices)) {
            for (const std::uint16_t i : *i16) {
                out.indices.push_back(base + i);
            }
        } else {
            // A mesh without an index list uses its positions in sequence, three per triangle, so
            // the indices simply count up.
            for (std::uint32_t i = 0; i < mesh->positions.size(); ++i) {
                out.indices.push_back(base + i);
            }
        }
    }
    // Children are visited even when the entity itself added nothing, since plain grouping nodes
    // sit between the root and its meshes.
    if (const auto* children = world.get<engine::Children>(e)) {
        for (const engine::Entity c : children->list) {
            gather_bike_mesh(world, c, inverse_root, out);
        }
    }
}

// Both limits are inclusive. The 10,000 indices stand for about 3,333 triangles, so a root whose
// scene has not arrived yet fails here, as does a model with an infinite coordinate.
bool acceptable(const Gathered& gathered) {
    float largest = 0.0f;
    for (const glm::vec3& p : gathered.positions) {
        for (int k = 0; k < 3; ++k) {
            const float a = std::fabs(p[k]);
            if (a > largest) {  // false for NaN, which is ignored
                largest = a;
            }
        }
    }
    return largest <= lod_largest_coordinate && gathered.indices.size() >= lod_minimum_indices;
}

std::int32_t cell_of(float coordinate) {
    // Rounding centres cell k on k times 12 cm: 0.05 m gives 0.42 and cell 0, 0.07 m gives 0.58
    // and cell 1, and -0.07 m gives cell -1.
    return sim::math::saturate_cast<std::int32_t>(std::round(coordinate * lod_cell_inverse));
}

// Clusters are numbered in the order their first vertex appears, and the output is built from the
// vector, not the map, so the result does not depend on hash order.
Gathered cluster_mesh(std::span<const glm::vec3> positions,
                      std::span<const std::uint32_t> indices) {
    struct Cluster {
        // Sums are kept in double so that adding many single-precision positions loses little
        // before the division.
        double x = 0, y = 0, z = 0;
        std::uint32_t count = 0;
    };
    std::unordered_map<CellKey, std::uint32_t, CellHash> ids;
    ids.reserve(positions.size() / 4 + 1);
    std::vector<Cluster> clusters;
    std::vector<std::uint32_t> cluster_of(positions.size());
    for (std::size_t v = 0; v < positions.size(); ++v) {
        const glm::vec3 p = positions[v];
        const CellKey key{cell_of(p.x), cell_of(p.y), cell_of(p.z)};
        // The proposed id equals the index of the cluster appended just below when the key is new,
        // which keeps map and vector in step. For a known cell the proposed id is discarded.
        const auto [it, fresh] = ids.try_emplace(key, static_cast<std::uint32_t>(clusters.size()));
        if (fresh) {
            clusters.emplace_back();
        }
        Cluster& c = clusters[it->second];
        c.x += p.x;
        c.y += p.y;
        c.z += p.z;
        ++c.count;
        cluster_of[v] = it->second;
    }
    Gathered out;
    out.positions.reserve(clusters.size());
    for (const Cluster& c : clusters) {
        const double n = std::max<std::uint32_t>(c.count, 1);
        out.positions.emplace_back(static_cast<float>(c.x / n), static_cast<float>(c.y / n),
                                   static_cast<float>(c.z / n));
    }
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        const std::uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        // A triangle with an index out of range is dropped whole. `lod_shell` has no such test and
        // relies on the cluster numbers written here being valid positions.
        if (a >= positions.size() || b >= positions.size() || c >= positions.size()) {
            continue;
        }
        const std::uint32_t ca = cluster_of[a], cb = cluster_of[b], cc = cluster_of[c];
        // Two corners in one cell collapse the triangle to an edge or a point: clusters 4, 4, 7
        // are dropped, while 4, 5, 7 are kept with their winding.
        if (ca != cb && cb != cc && ca != cc) {
            out.indices.insert(out.indices.end(), {ca, cb, cc});
        }
    }
    return out;
}

engine::Mesh lod_shell(std::span<const glm::vec3> positions,
                       std::span<const std::uint32_t> indices) {
    std::vector<glm::vec3> normals(positions.size(), glm::vec3(0.0f));
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        const std::uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        // Not normalized: larger triangles weigh more.
        const glm::vec3 n = glm::cross(positions[b] - positions[a], positions[c] - positions[a]);
        normals[a] += n;
        normals[b] += n;
        normals[c] += n;
    }
    // A vertex whose sum is zero or not finite gets straight up instead of a division that would
    // give NaN. Zero happens for a cluster left without triangles, or when opposite faces cancel
    // out.
    for (glm::vec3& n : normals) {
        const float length = glm::length(n);
        n = length > 0.0f && std::isfinite(length) ? n / length : glm::vec3(0.0f, 1.0f, 0.0f);
    }
    engine::Mesh mesh;
    mesh.topology = engine::Topology::triangle_list;
    mesh.positions.assign(positions.begin(), positions.end());
    mesh.normals = std::move(normals);
    mesh.indices = engine::Indices32(indices.begin(), indices.end());
    mesh.keep_on_cpu = true;
    return mesh;
}

void build_bike_lod(engine::World& world) {
    const auto* ready = world.try_resource<BikeLodReady>();
    if (ready != nullptr && ready->mesh) {
        return;
    }
    // Roots and their matrices are copied out first, so the recursive gathering runs after the
    // query has ended.
    std::vector<std::pair<engine::Entity, glm::mat4>> roots;
    for (auto [e, root, global] : world.query<const BikeRoot, const engine::GlobalTransform>()) {
        roots.emplace_back(e, global.matrix);
    }
    Gathered gathered;
    bool accepted = false;
    for (const auto& [e, matrix] : roots) {
        // Cleared for each root because gathering appends; otherwise parts of a rejected root
        // would be merged into the next one.
        gathered = {};
        gather_bike_mesh(world, e, affine_inverse(matrix), gathered);
        if (acceptable(gathered)) {
            accepted = true;
            break;
        }
    }
    if (!accepted) {
        return;  // no model loaded yet (or none fit): try again next frame
    }
    const Gathered far = cluster_mesh(gathered.positions, gathered.indices);
    // If clustering collapsed every triangle, nothing is recorded as ready, so the search runs
    // again next frame.
    if (far.indices.empty()) {
        return;
    }
    char line[96];
    std::snprintf(line, sizeof line, "bike lod cell %g m vertices %zu triangles %zu", lod_cell,
                  far.positions.size(), far.indices.size() / 3);
    engine::log::debug(line);
    auto& meshes = world.insert_resource_if_absent(engine::Assets<engine::Mesh>{});
    const engine::Handle<engine::Mesh> handle = meshes.add(lod_shell(far.positions, far.indices));
    // The new mesh is queued as a command because the query over the far entities is still
    // running.
    for (auto [e, lod] : world.query<const BikeLod>()) {
        world.commands().insert(e, engine::MeshRef{handle});
    }
    // Storing the handle is what makes the early return at the top take effect on later frames,
    // and what lets `switch_bike_lod` send bikes far.
    world.insert_resource_if_absent(BikeLodReady{}).mesh = handle;
}

// The gap between the two distances stops flicker at the border: at 400 m a far bike stays far and
// a near one stays near. Exactly 480 m keeps a near bike near, and a NaN distance gives near.
bool far_after(bool was_far, float distance) {
    return was_far ? distance > far_off_distance : distance > far_on_distance;
}

// An explicitly visible part would not follow its root when `switch_bike_lod` hides it, hence the
// change to inherited. Hidden parts keep their state, `e` itself is not touched, and the walk
// continues below skipped entities too.
std::size_t inherit_scene(engine::World& world, engine::Entity e) {
    const auto* children = world.get<engine::Children>(e);
    if (children == nullptr) {
        return 0;
    }
    std::size_t count = 0;
    // A copy, so the loop does not depend on the stored child list while components are being
    // changed.
    const std::vector<engine::Entity> list = children->list;
    for (const engine::Entity c : list) {
        auto* visibility = world.get<engine::Visibility>(c);
        if (visibility != nullptr && *visibility == engine::Visibility::visible &&
            !world.has<BikeRoot>(c) && !world.has<BikeLod>(c)) {
            *visibility = engine::Visibility::inherited;
            ++count;
        }
        count += inherit_scene(world, c);
    }
    return count;
}

// Works in two passes: the roots fill one state per slot, then the far entities read that state. A
// slot without a usable root keeps the default, not alive, and its far entity is hidden.
std::size_t switch_bike_lod(engine::World& world, std::optional<glm::vec3> camera,
                            std::span<const BikePose> bikes) {
    if (!camera) {
        return 0;
    }
    const auto* ready_resource = world.try_resource<BikeLodReady>();
    const bool ready = ready_resource != nullptr && ready_resource->mesh.has_value();
    struct SlotState {
        bool alive = false;
        bool far = false;
        engine::Transform transform;
    };
    std::array<SlotState, slot_count> slots{};
    std::vector<engine::Entity> roots;
    for (auto [e, root] : world.query<const BikeRoot>()) {
        // Slot numbers index the fixed array below, so a root with a number outside it is left out
        // here.
        if (root.slot < slot_count) {
            roots.push_back(e);
        }
    }
    std::size_t converted = 0;
    for (const engine::Entity e : roots) {
        // Repeated each frame because scene parts can appear under a root later; parts already
        // converted no longer count.
        converted += inherit_scene(world, e);
        const std::uint32_t s = world.get<BikeRoot>(e)->slot;
        auto* far = world.get<BikeFar>(e);
        auto* transform = world.get<engine::Transform>(e);
        auto* visibility = world.get<engine::Visibility>(e);
        if (far == nullptr || transform == nullptr || visibility == nullptr) {
            continue;
        }
        SlotState& state = slots[s];
        state.alive = std::any_of(bikes.begin(), bikes.end(),
                                  [&](const BikePose& b) { return b.id == s && b.alive; });
        state.transform = *transform;
        if (state.alive && ready) {
            // Measured to the root's own transform, the same one the far entity copies below.
            // Until the far mesh exists this branch is skipped, so no full model is hidden without
            // a replacement.
            far->far = far_after(far->far, glm::distance(*camera, transform->translation));
            if (far->far) {
                *visibility = engine::Visibility::hidden;
            }
            state.far = far->far;
        } else {
            // Forgetting the far state means a bike that comes back to life 400 m away starts with
            // its full model.
            far->far = false;  // the root's own visibility is the slot placement's to set
        }
    }
    for (auto [e, lod, transform, visibility] :
         world.query<const BikeLod, engine::Transform, engine::Visibility>()) {
        if (lod.slot < slot_count && slots[lod.slot].alive && slots[lod.slot].far) {
            transform = slots[lod.slot].transform;
            visibility = engine::Visibility::visible;
        } else {
            visibility = engine::Visibility::hidden;
        }
    }
    struct Printed {
        bool done = false;
    };
    // Kept as the system's local state, so the message appears on the first frame that converts
    // something and not again.
    Printed& printed = world.local<Printed>();
    if (converted != 0 && !printed.done) {
        std::fprintf(stderr, "lod inherit converted %zu\n", converted);
        printed.done = true;
    }
    return converted;
}

void sync_bike_lod(engine::World& world) {
    // Distances are the chase camera's; with none or several the frame is skipped.
    std::optional<glm::vec3> camera;
    if (auto one = world.query<const camera::ChaseCam, const engine::Transform>().single()) {
        camera = std::get<2>(*one).translation;
    }
    std::vector<BikePose> bikes;
    // Without a simulation the list stays empty, so all slots count as dead and the far entities
    // are hidden.
    if (const auto* cs = world.try_resource<sim_driver::ClientSim>()) {
        bikes = render_poses(*cs);
    }
    switch_bike_lod(world, camera, bikes);
}

}  // namespace client::bike_view
