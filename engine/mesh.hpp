#pragma once
// Meshes as the renderer takes them: positions, normals, two texture-coordinate sets and 32-bit
// indices, drawn as a triangle, line or point list (`mesh::from_asset` converts the asset
// store's `Mesh`, `mesh::to_asset` back), and builders of simple shapes in both forms.

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "engine/assets.hpp"
#include "engine/camera.hpp"

namespace engine {

// Missing normals or texture coordinates read as zero; an empty index list draws the vertices
// in order.
struct MeshData {
    Topology topology = Topology::triangle_list;
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;
    std::vector<glm::vec2> uv0;
    std::vector<glm::vec2> uv1;
    std::vector<std::uint32_t> indices;
};

namespace mesh {

// The box around every position; a zero box at the origin when there are none.
[[nodiscard]] Aabb bounds(const MeshData& m);

// The asset store's mesh in the renderer's form (its colours are dropped).
[[nodiscard]] MeshData from_asset(const Mesh& m);
// The renderer's form as an asset (32-bit indices when it has any).
[[nodiscard]] Mesh to_asset(const MeshData& m);

// A flat rectangle in the xz plane centred on the origin, facing +y, uv 0..1 over it.
[[nodiscard]] MeshData plane(float size_x, float size_z);
// A box centred on the origin with outward normals.
[[nodiscard]] MeshData box(glm::vec3 size);
// A UV sphere of the given radius.
[[nodiscard]] MeshData sphere(float radius, int segments, int rings);

// The same shapes as mesh assets.
[[nodiscard]] Mesh plane_asset(float size_x, float size_z);
[[nodiscard]] Mesh box_asset(glm::vec3 size);
[[nodiscard]] Mesh sphere_asset(float radius, int segments, int rings);

}  // namespace mesh

}  // namespace engine
