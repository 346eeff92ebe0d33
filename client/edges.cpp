/*
 * Derives line meshes from triangle meshes and caches them by the source mesh's handle. Each frame
 * until it is done, `warm_edge_cache` looks through the parts of one bike and passes at most one
 * uncached mesh to `build_entry`. That takes the mesh through `mesh_triangles`, `feature_edges`,
 * `split_by_mean` and `line_mesh`, and stores a pair of meshes, long edges first, in the shared
 * `EdgeCache`. Parts that use the same mesh share one entry.
 */
#include "client/edges.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <unordered_map>

#include <glm/geometric.hpp>

#include "client/bike_view.hpp"
#include "engine/hierarchy.hpp"
#include "sim/math.hpp"

namespace client::edges {

namespace {

// Rounded half away from zero, saturated to 32 bits; NaN gives 0.
std::int32_t weld_coordinate(float c) {
    // Points weld when they round to the same cell, so two very close points on either side of a
    // cell border stay apart.
    return sim::math::saturate_cast<std::int32_t>(std::round(c * weld_scale));
}

// Whole-number coordinates make equality exact: 0.0 and -0.0 both become 0 and so weld.
struct Key {
    std::int32_t x, y, z;
    friend bool operator==(const Key&, const Key&) = default;
};

struct KeyHash {
    std::size_t operator()(const Key& k) const {
        // Going through the unsigned 32-bit type keeps a negative coordinate from filling the
        // upper half with sign bits.
        std::uint64_t h = static_cast<std::uint32_t>(k.x);
        h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(k.y);
        h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(k.z);
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

struct PairHash {
    std::size_t operator()(std::uint64_t k) const {
        // A product's low bits depend only on the low bits of its factors, so the upper half,
        // which holds the smaller point id, is folded down first.
        return static_cast<std::size_t>((k ^ (k >> 33)) * 0xFF51AFD7ED558CCDull);
    }
};

// IEEE total order over the six coordinates: a strict weak order even with NaNs in the data,
// which a plain `<` is not (a NaN would make the sort's comparisons contradict each other).
bool edge_before(const Edge& a, const Edge& b) {
    const std::array<float, 6> x = {a.first.x,  a.first.y,  a.first.z,
                                    a.second.x, a.second.y, a.second.z};
    const std::array<float, 6> y = {b.first.x,  b.first.y,  b.first.z,
                                    b.second.x, b.second.y, b.second.z};
    // The first coordinate that differs decides, starting with the x of the first point.
    for (std::size_t i = 0; i < 6; ++i) {
        const std::strong_ordering o = std::strong_order(x[i], y[i]);
        if (o != 0) {
            return o < 0;
        }
    }
    return false;
}

}  // namespace

std::optional<Triangles> mesh_triangles(const engine::Mesh& mesh) {
    if (mesh.topology != engine::Topology::triangle_list) {
        return std::nullopt;
    }
    Triangles t;
    t.positions = mesh.positions;
    if (const auto* i32 = std::get_if<engine::Indices32>(&mesh.indices)) {
        t.indices = *i32;
    } else if (const auto* i16 = std::get_if<engine::Indices16>(&mesh.indices)) {
        t.indices.assign(i16->begin(), i16->end());
    } else {
        // Without indices, each run of three vertices is a triangle, so the indices are simply 0,
        // 1, 2 and so on.
        t.indices.resize(mesh.positions.size());
        for (std::uint32_t i = 0; i < t.indices.size(); ++i) {
            t.indices[i] = i;
        }
    }
    return t;
}

// Meshes often repeat a vertex where normals or texture coordinates differ. Welding by position
// comes first, since otherwise the triangles on either side of such a seam would not share an edge
// and it would look like a border.
std::vector<Edge> feature_edges(std::span<const glm::vec3> positions,
                                std::span<const std::uint32_t> indices) {
    std::unordered_map<Key, std::uint32_t, KeyHash> ids;
    ids.reserve(positions.size());
    std::vector<glm::vec3> points;
    std::vector<std::uint32_t> welded(positions.size());
    for (std::size_t v = 0; v < positions.size(); ++v) {
        const glm::vec3 p = positions[v];
        const Key key{weld_coordinate(p.x), weld_coordinate(p.y), weld_coordinate(p.z)};
        // A new cell gets the next free id, which is also its index in `points`; later vertices in
        // that cell take the first one's position.
        const auto [it, fresh] = ids.try_emplace(key, static_cast<std::uint32_t>(points.size()));
        if (fresh) {
            points.push_back(p);
        }
        welded[v] = it->second;
    }
    std::unordered_map<std::uint64_t, std::vector<glm::vec3>, PairHash> normals;
    auto add = [&](std::uint32_t a, std::uint32_t b, glm::vec3 n) {
        // The smaller id goes in the upper half, so both directions of an edge meet in one entry:
        // 7 to 3 and 3 to 7 both give 3 above 7.
        const std::uint64_t key =
            (static_cast<std::uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
        normals[key].push_back(n);
    };
    // One or two leftover indices are ignored: with 7 indices, triangles start at 0 and 3 only.
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        if (indices[t] >= positions.size() || indices[t + 1] >= positions.size() ||
            indices[t + 2] >= positions.size()) {
            continue;  // an index past the vertices names no corner
        }
        const std::uint32_t a = welded[indices[t]], b = welded[indices[t + 1]],
                            c = welded[indices[t + 2]];
        // Welding can collapse a small triangle to a line or a point, which would add an edge from
        // a point to itself.
        if (a == b || b == c || a == c) {
            continue;
        }
        const glm::vec3 n = glm::cross(points[b] - points[a], points[c] - points[a]);
        const float length = glm::length(n);
        // A zero normal stands in where no direction can be computed. A NaN would make the crease
        // comparison false and silently drop the edge.
        const glm::vec3 unit =
            length > 0.0f && std::isfinite(length) ? n / length : glm::vec3(0.0f);
        add(a, b, unit);
        add(b, c, unit);
        add(c, a, unit);
    }
    std::vector<Edge> out;
    for (const auto& [key, list] : normals) {
        // Edges of one triangle (borders) or of three and more are kept whatever the angle.
        // Between two triangles the normals must differ enough: with `crease_cos` between 0 and 1,
        // a cube keeps its 12 edges (dot 0) and loses its face diagonals (dot 1).
        const bool keep = list.size() != 2 || glm::dot(list[0], list[1]) < crease_cos;
        if (keep) {
            out.push_back({points[key >> 32], points[key & 0xFFFFFFFFu]});
        }
    }
    // The hash map's iteration order is unspecified, so sorting is what gives the output a defined
    // order.
    std::stable_sort(out.begin(), out.end(), edge_before);
    return out;
}

std::pair<std::vector<Edge>, std::vector<Edge>> split_by_mean(std::span<const Edge> edges) {
    std::pair<std::vector<Edge>, std::vector<Edge>> out;
    if (edges.empty()) {
        return out;
    }
    float sum = 0.0f;
    for (const Edge& e : edges) {
        sum += glm::distance(e.first, e.second);
    }
    const float mean = sum / static_cast<float>(edges.size());
    // Only edges strictly longer than the mean go first. Lengths 1, 1 and 4 have mean 2, so the 4
    // is long and both 1s are short.
    for (const Edge& e : edges) {
        (glm::distance(e.first, e.second) > mean ? out.first : out.second).push_back(e);
    }
    return out;
}

engine::Mesh line_mesh(std::span<const Edge> edges) {
    engine::Mesh mesh;
    mesh.topology = engine::Topology::line_list;
    mesh.positions.reserve(edges.size() * 2);
    for (const Edge& e : edges) {
        mesh.positions.push_back(e.first);
        mesh.positions.push_back(e.second);
    }
    // Lines have no surface of their own, so every vertex gets the same upward normal, one per
    // position.
    mesh.normals.assign(mesh.positions.size(), glm::vec3(0.0f, 1.0f, 0.0f));
    return mesh;
}

// False means that the store, the mesh or a triangle list was missing, and the cache is then
// unchanged. On success, an existing entry for the handle is replaced.
bool build_entry(engine::World& world, engine::Handle<engine::Mesh> handle) {
    auto* meshes = world.try_resource_mut<engine::Assets<engine::Mesh>>();
    const engine::Mesh* mesh = meshes ? meshes->get(handle) : nullptr;
    if (mesh == nullptr) {
        return false;
    }
    const std::optional<Triangles> triangles = mesh_triangles(*mesh);
    if (!triangles) {
        return false;
    }
    const std::vector<Edge> found = feature_edges(triangles->positions, triangles->indices);
    const auto [long_edges, short_edges] = split_by_mean(found);
    const auto long_mesh = meshes->add(line_mesh(long_edges));
    const auto short_mesh = meshes->add(line_mesh(short_edges));
    // Stored even when no edges were found, so such a mesh is not built again.
    world.insert_resource_if_absent(EdgeCache{}).lines[handle] = {long_mesh, short_mesh};
    return true;
}

void warm_edge_cache(engine::World& world) {
    struct Done {
        bool done = false;
    };
    // Kept between calls. Once set, parts added later are no longer looked at.
    Done& done = world.local<Done>();
    if (done.done) {
        return;
    }
    std::optional<engine::Entity> first;
    for (auto [e, root] :
         world.query<const bike_view::BikeRoot>().with<bike_view::GlowInstanced>()) {
        first = e;
        break;
    }
    if (!first) {
        return;
    }
    const std::vector<engine::Entity> parts = engine::hierarchy::descendants(world, *first);
    // Returns without setting the flag, so the search is repeated next frame until the bike has
    // parts.
    if (parts.empty()) {
        return;
    }
    const auto& cache = world.insert_resource_if_absent(EdgeCache{});
    const auto* meshes = world.try_resource<engine::Assets<engine::Mesh>>();
    for (const engine::Entity part : parts) {
        const auto* ref = world.get<engine::MeshRef>(part);
        if (ref == nullptr || cache.lines.contains(ref->handle)) {
            continue;
        }
        const engine::Mesh* mesh = meshes ? meshes->get(ref->handle) : nullptr;
        if (mesh == nullptr || !mesh_triangles(*mesh)) {
            return;  // not loaded yet, or no triangles: this frame stops here
        }
        build_entry(world, ref->handle);
        return;  // one mesh a frame
    }
    // Reached only when every part has no mesh or is already cached. Four different meshes thus
    // take four building frames and a fifth to finish.
    done.done = true;
}

}  // namespace client::edges
