#pragma once
// The 3-D camera: placement, perspective projection with reversed depth (1 at the near plane,
// 0 at infinity, no far plane), physical exposure, and the view frustum used for culling.

#include <array>
#include <optional>

#include <glm/glm.hpp>

namespace engine {

// Exposure as an exposure value at ISO 100: the default suits an overcast day, so a
// 4,500-lux sun and emissive colours near 1 both read well.
struct Exposure {
    float ev100 = 9.7f;
};

struct Perspective {
    float fov_y = 0.785398163f;  // radians
    float near = 0.1f;           // metres
};

// An axis-aligned box.
struct Aabb {
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
};

// Six planes (a, b, c, d) with a·x + b·y + c·z + d >= 0 inside: left, right, bottom, top,
// near, and a far plane that never rejects (the projection has none).
struct Frustum {
    std::array<glm::vec4, 6> planes{};
};

namespace camera {

// The multiplier from luminance in cd/m² to the picture's values: 1 / (1.2 × 2^ev100).
[[nodiscard]] float exposure_scale(Exposure exposure);

// Reversed, infinite perspective for an aspect ratio of width / height.
[[nodiscard]] glm::mat4 projection(Perspective p, float aspect);

// The camera's world transform when placed at `eye` looking at `target`; the view looks down
// its local −z.
[[nodiscard]] glm::mat4 look_at(glm::vec3 eye, glm::vec3 target, glm::vec3 up);

[[nodiscard]] Frustum frustum(const glm::mat4& clip_from_world);

// Whether the box, moved by `world_from_local`, may be inside the frustum (conservative).
[[nodiscard]] bool may_see(const Frustum& f, const Aabb& local, const glm::mat4& world_from_local);

// Where a world point shows in a viewport of `size` pixels, counted from the top left as the
// UI counts (the camera placed by `world_from_view`); none behind the camera's near plane.
[[nodiscard]] std::optional<glm::vec2> world_to_viewport(const glm::mat4& world_from_view,
                                                         Perspective p, glm::vec2 size,
                                                         glm::vec3 world);

// The i-th point (from 1) of the Halton sequence in base 2 and 3, centred on 0 (−0.5..0.5).
[[nodiscard]] glm::vec2 halton_jitter(unsigned index);

}  // namespace camera

}  // namespace engine
