#pragma once
// Parent and child entities with names, transforms propagated down the tree and visibility
// inherited down it.
//
// A parent's `Children` and each child's `Parent` are kept in step by the functions here; change
// them only through these. `propagate_transforms` and `check_visibility` run in the post-update
// stage (in that order), so post-update systems ordered after them see this frame's world
// transforms and visibility.

#include <string>
#include <string_view>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "engine/world.hpp"

namespace engine {

class App;

struct Name {
    std::string value;
};

struct Parent {
    Entity entity;
};

// In the order the children were attached.
struct Children {
    std::vector<Entity> list;
};

// Placement relative to the parent (or the world, for a root): scale, then rotate, then move.
struct Transform {
    glm::vec3 translation{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 scale{1.0f};

    [[nodiscard]] glm::mat4 matrix() const;
    [[nodiscard]] static Transform from_translation(glm::vec3 t) {
        return Transform{t, {1, 0, 0, 0}, {1, 1, 1}};
    }
};

// Placement in the world, written by `propagate_transforms`.
struct GlobalTransform {
    glm::mat4 matrix{1.0f};

    [[nodiscard]] glm::vec3 translation() const { return glm::vec3(matrix[3]); }
};

// What an entity asks for: follow the parent (a root counts as visible), or be shown or hidden
// whatever the parent is.
enum class Visibility : std::uint8_t { inherited, visible, hidden };

// Whether the entity ends up shown, written by `check_visibility`.
struct InheritedVisibility {
    bool visible = true;
};

namespace hierarchy {

inline constexpr const char* propagate_transforms_name = "hierarchy::propagate_transforms";
inline constexpr const char* check_visibility_name = "hierarchy::check_visibility";

// Registers the two post-update systems.
void install(App& app);

// Makes `child` the last child of `parent`, detaching it from any previous parent. Refused
// (false) when either is not alive, they are the same, or `parent` lies under `child`.
bool set_parent(World& world, Entity child, Entity parent);
// Makes `child` a root.
void detach(World& world, Entity child);
// Despawns the entity and everything under it.
void despawn_recursive(World& world, Entity e);

// Every entity under `e`, breadth-first: children, then their children, and so on.
[[nodiscard]] std::vector<Entity> descendants(const World& world, Entity e);
[[nodiscard]] Entity parent_of(const World& world, Entity e);
[[nodiscard]] std::string_view name_of(const World& world, Entity e);

void propagate_transforms(World& world);
void check_visibility(World& world);

}  // namespace hierarchy

}  // namespace engine
