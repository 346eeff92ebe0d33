#pragma once
// Feature edges of the bike model for the spawn effect's wireframe: open borders, edges shared
// by more than two faces, and creases where the faces' normals turn by more than 40 degrees,
// after welding the vertices the model splits for shading. Each mesh yields two line meshes,
// its longer and its shorter edges, computed once per mesh asset and kept in `EdgeCache`.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/assets.hpp"
#include "engine/world.hpp"

namespace client::edges {

// Two faces whose normals' dot product is below cos 40° meet at a crease.
inline constexpr float crease_cos = 0.76604444f;
// Points weld when every coordinate rounds to the same multiple of 0.1 mm.
inline constexpr float weld_scale = 10000.0f;

struct Edge {
    glm::vec3 first{0.0f};
    glm::vec3 second{0.0f};
};

struct Triangles {
    std::vector<glm::vec3> positions;
    std::vector<std::uint32_t> indices;
};

// Line meshes (long edges, short edges) by mesh asset index and generation; never emptied.
struct EdgeCache {
    std::map<engine::Handle<engine::Mesh>,
             std::pair<engine::Handle<engine::Mesh>, engine::Handle<engine::Mesh>>>
        lines;
};

// A triangle list's positions and indices (none for another topology); no indices read as
// 0, 1, 2, ...; 16-bit indices widen.
[[nodiscard]] std::optional<Triangles> mesh_triangles(const engine::Mesh& mesh);

// The feature edges, each from its smaller welded id to its larger, sorted by their six
// coordinates in IEEE total order, so the result is the same whatever order the maps give.
[[nodiscard]] std::vector<Edge> feature_edges(std::span<const glm::vec3> positions,
                                              std::span<const std::uint32_t> indices);

// Edges strictly longer than the mean length, and the others, each in list order.
[[nodiscard]] std::pair<std::vector<Edge>, std::vector<Edge>> split_by_mean(
    std::span<const Edge> edges);

// A line list without indices, two vertices per edge, normals (0, 1, 0).
[[nodiscard]] engine::Mesh line_mesh(std::span<const Edge> edges);

// Builds and stores the entry of `mesh`; false (no entry) when it is missing or no triangle list.
bool build_entry(engine::World& world, engine::Handle<engine::Mesh> mesh);

// Per frame until done: builds the entry of one more mesh of the first instanced bike root.
void warm_edge_cache(engine::World& world);

}  // namespace client::edges
