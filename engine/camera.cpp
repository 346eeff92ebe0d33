/*
 * Holds the camera mathematics as free functions without state. The projection sets the
 * conventions the rest depends on: clip w is the distance along the view axis and depth falls from
 * 1 towards 0. The frustum planes and the viewport mapping both assume such a matrix, so a change
 * there has to be carried through them.
 */
#include "engine/camera.hpp"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace engine {

namespace camera {

// At the default ev100 of 9.7 the divisor is 1.2 × 832, about 998, so the scale is close to 0.001.
float exposure_scale(Exposure exposure) {
    return 1.0f / (1.2f * std::exp2(exposure.ev100));
}

glm::mat4 projection(Perspective p, float aspect) {
    const float f = 1.0f / std::tan(p.fov_y * 0.5f);
    glm::mat4 m(0.0f);
    m[0][0] = f / aspect;
    m[1][1] = f;
    // Makes w = -z and, with the next line, clip z = near. Depth is near / distance: 1 at 0.1 m,
    // 0.01 at 10 m.
    m[2][3] = -1.0f;
    m[3][2] = p.near;
    return m;
}

glm::mat4 look_at(glm::vec3 eye, glm::vec3 target, glm::vec3 up) {
    return glm::inverse(glm::lookAt(eye, target, up));
}

Frustum frustum(const glm::mat4& clip_from_world) {
    // glm indexes columns, so after transposing `m[i]` is row i.
    const glm::mat4 m = glm::transpose(clip_from_world);
    Frustum f;
    f.planes[0] = m[3] + m[0];
    f.planes[1] = m[3] - m[0];
    f.planes[2] = m[3] + m[1];
    f.planes[3] = m[3] - m[1];
    f.planes[4] = m[3] - m[2];  // reversed depth: z <= w at the near plane
    f.planes[5] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    return f;
}

bool may_see(const Frustum& f, const Aabb& local, const glm::mat4& world_from_local) {
    const glm::vec3 centre_local = (local.min + local.max) * 0.5f;
    const glm::vec3 half_local = (local.max - local.min) * 0.5f;
    const glm::vec3 centre = glm::vec3(world_from_local * glm::vec4(centre_local, 1.0f));
    const glm::mat3 axes(world_from_local);
    for (const glm::vec4& plane : f.planes) {
        // The box's reach along n. Planes need no normalising, since both sides of the test scale
        // with n's length.
        const glm::vec3 n(plane);
        const float radius = half_local.x * std::abs(glm::dot(n, axes[0])) +
                             half_local.y * std::abs(glm::dot(n, axes[1])) +
                             half_local.z * std::abs(glm::dot(n, axes[2]));
        if (glm::dot(n, centre) + plane.w < -radius) {
            return false;
        }
    }
    return true;
}

std::optional<glm::vec2> world_to_viewport(const glm::mat4& world_from_view, Perspective p,
                                           glm::vec2 size, glm::vec3 world) {
    const glm::vec4 view = glm::inverse(world_from_view) * glm::vec4(world, 1.0f);
    // Also keeps clip.w from reaching zero in the division below.
    if (-view.z < p.near) {
        return std::nullopt;
    }
    const float aspect = size.y > 0.0f ? size.x / size.y : 1.0f;
    const glm::vec4 clip = projection(p, aspect) * view;
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return glm::vec2((ndc.x * 0.5f + 0.5f) * size.x, (0.5f - ndc.y * 0.5f) * size.y);
}

namespace {
float radical_inverse(unsigned index, unsigned base) {
    float result = 0.0f;
    float fraction = 1.0f / static_cast<float>(base);
    // Mirrors the digits of the index behind the point: 3 is 11 in base 2 and gives 0.5 + 0.25 =
    // 0.75.
    while (index > 0) {
        result += static_cast<float>(index % base) * fraction;
        index /= base;
        fraction /= static_cast<float>(base);
    }
    return result;
}
}  // namespace

glm::vec2 halton_jitter(unsigned index) {
    return {radical_inverse(index, 2) - 0.5f, radical_inverse(index, 3) - 0.5f};
}

}  // namespace camera

}  // namespace engine
