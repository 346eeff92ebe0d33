/*
 * Builds and converts the vertex and index arrays of meshes and measures their bounds. Each shape
 * builder fills positions, normals and uv0 in step, so one index addresses all three, and leaves
 * uv1 empty. Their triangles wind counter-clockwise seen from the side the normals point to. The
 * asset variants run the same builder and pass its result through to_asset, so both forms of a
 * shape hold the same vertices in the same order.
 */
#include "engine/mesh.hpp"

#include <cmath>

namespace engine {

namespace mesh {

Aabb bounds(const MeshData& m) {
    if (m.positions.empty()) {
        return {};
    }
    // Starts from a real position, not from zero, so a mesh lying away from the origin does not
    // get a box stretched to reach it.
    Aabb box{m.positions.front(), m.positions.front()};
    for (const glm::vec3& p : m.positions) {
        box.min = glm::min(box.min, p);
        box.max = glm::max(box.max, p);
    }
    return box;
}

MeshData from_asset(const Mesh& m) {
    MeshData out;
    out.topology = m.topology;
    out.positions = m.positions;
    out.normals = m.normals;
    out.uv0 = m.uvs;
    out.uv1 = m.uvs1;
    // 16-bit indices are widened one by one. If the variant holds neither list, out.indices stays
    // empty, which means drawing in vertex order.
    if (const auto* i16 = std::get_if<Indices16>(&m.indices)) {
        out.indices.assign(i16->begin(), i16->end());
    } else if (const auto* i32 = std::get_if<Indices32>(&m.indices)) {
        out.indices = *i32;
    }
    return out;
}

Mesh to_asset(const MeshData& m) {
    Mesh out;
    out.topology = m.topology;
    out.positions = m.positions;
    out.normals = m.normals;
    out.uvs = m.uv0;
    out.uvs1 = m.uv1;
    // An empty list is not stored, so the asset keeps its default indices instead of an empty
    // 32-bit list.
    if (!m.indices.empty()) {
        out.indices = m.indices;
    }
    return out;
}

MeshData plane(float size_x, float size_z) {
    const float x = size_x * 0.5f;
    const float z = size_z * 0.5f;
    MeshData m;
    m.positions = {{-x, 0, -z}, {x, 0, -z}, {x, 0, z}, {-x, 0, z}};
    m.normals.assign(4, {0, 1, 0});
    m.uv0 = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    m.indices = {0, 2, 1, 0, 3, 2};
    return m;
}

MeshData box(glm::vec3 size) {
    const glm::vec3 h = size * 0.5f;
    MeshData m;
    const glm::vec3 normals[6] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                  {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
    for (const glm::vec3& n : normals) {
        // Two axes across the face, chosen so the corners wind counter-clockwise seen from outside.
        const glm::vec3 u = std::abs(n.y) > 0.5f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
        const glm::vec3 v = glm::cross(n, u);
        // Faces share no vertices, since each corner needs three different normals: 24 vertices
        // and 36 indices in all.
        const auto base = static_cast<std::uint32_t>(m.positions.size());
        const glm::vec2 corners[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const glm::vec2& c : corners) {
            m.positions.push_back((n + u * c.x + v * c.y) * h);
            m.normals.push_back(n);
            m.uv0.push_back(c * 0.5f + 0.5f);
        }
        m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    return m;
}

MeshData sphere(float radius, int segments, int rings) {
    MeshData m;
    // Both loops run one step past the count, so the last column repeats the first one's positions
    // with u = 1. With 8 segments and 4 rings that makes 45 vertices. Both counts must be
    // positive, as they are divisors.
    for (int r = 0; r <= rings; ++r) {
        const float theta = static_cast<float>(r) / static_cast<float>(rings) * 3.14159265f;
        for (int s = 0; s <= segments; ++s) {
            const float phi = static_cast<float>(s) / static_cast<float>(segments) * 6.28318531f;
            const glm::vec3 n(std::sin(theta) * std::cos(phi), std::cos(theta),
                              std::sin(theta) * std::sin(phi));
            m.positions.push_back(n * radius);
            m.normals.push_back(n);
            m.uv0.emplace_back(static_cast<float>(s) / static_cast<float>(segments),
                               static_cast<float>(r) / static_cast<float>(rings));
        }
    }
    const auto row = static_cast<std::uint32_t>(segments + 1);
    for (std::uint32_t r = 0; r < static_cast<std::uint32_t>(rings); ++r) {
        for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(segments); ++s) {
            // a is a vertex and b the one below it. With 8 segments (row 9), r = 1 and s = 2 give
            // a = 11, b = 20 and the triangles 11, 12, 20 and 12, 21, 20.
            const std::uint32_t a = r * row + s;
            const std::uint32_t b = a + row;
            m.indices.insert(m.indices.end(), {a, a + 1, b, a + 1, b + 1, b});
        }
    }
    return m;
}

Mesh plane_asset(float size_x, float size_z) {
    return to_asset(plane(size_x, size_z));
}

Mesh box_asset(glm::vec3 size) {
    return to_asset(box(size));
}

Mesh sphere_asset(float radius, int segments, int rings) {
    return to_asset(sphere(radius, segments, rings));
}

}  // namespace mesh

}  // namespace engine
