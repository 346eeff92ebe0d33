/*
 * Keeps the two-way parent and child links and computes world transforms and visibility from them.
 * Linking and unlinking update Parent and Children together, so walks up and walks down agree. The
 * two systems first add missing computed components, then recurse from entities without a Parent,
 * handing each parent's result to its children.
 */
#include "engine/hierarchy.hpp"

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/app.hpp"

namespace engine {

glm::mat4 Transform::matrix() const {
    // Scaling the rotation's columns gives translation * rotation * scale without full matrix
    // products. With no rotation, scale 2 and translation (5, 0, 0), the point (1, 0, 0) lands at
    // (7, 0, 0).
    glm::mat4 m = glm::mat4_cast(rotation);
    m[0] *= scale.x;
    m[1] *= scale.y;
    m[2] *= scale.z;
    m[3] = glm::vec4(translation, 1.0f);
    return m;
}

namespace hierarchy {

void install(App& app) {
    app.add_system(Stage::post_update, propagate_transforms_name, propagate_transforms);
    app.add_system(Stage::post_update, check_visibility_name, check_visibility)
        .after(propagate_transforms_name);
}

Entity parent_of(const World& world, Entity e) {
    const Parent* p = world.get<Parent>(e);
    return p ? p->entity : no_entity;
}

std::string_view name_of(const World& world, Entity e) {
    const Name* n = world.get<Name>(e);
    return n ? std::string_view(n->value) : std::string_view();
}

void detach(World& world, Entity child) {
    const Entity old = parent_of(world, child);
    if (old == no_entity)
        return;
    // The old parent keeps its Children component even when the list becomes empty.
    if (Children* siblings = world.get<Children>(old))
        std::erase(siblings->list, child);
    world.remove<Parent>(child);
}

bool set_parent(World& world, Entity child, Entity parent) {
    if (!world.alive(child) || !world.alive(parent) || child == parent)
        return false;
    // Climbs from the new parent to its root; meeting the child there would close a loop and make
    // the recursive walks endless. With A over B over C, putting A under C visits C, B, then A,
    // and is refused.
    for (Entity up = parent; up != no_entity; up = parent_of(world, up))
        if (up == child)
            return false;
    detach(world, child);
    world.insert(child, Parent{parent});
    if (Children* c = world.get<Children>(parent)) {
        c->list.push_back(child);
    } else {
        world.insert(parent, Children{{child}});
    }
    return true;
}

std::vector<Entity> descendants(const World& world, Entity e) {
    std::vector<Entity> out;
    if (const Children* c = world.get<Children>(e))
        out = c->list;
    // The list grows while it is read, so it doubles as the queue; an index stays valid when an
    // insert reallocates it.
    for (std::size_t i = 0; i < out.size(); ++i)
        if (const Children* c = world.get<Children>(out[i]))
            out.insert(out.end(), c->list.begin(), c->list.end());
    return out;
}

void despawn_recursive(World& world, Entity e) {
    if (!world.alive(e))
        return;
    // Detached first so that the surviving parent's list doesn't keep a dead entity. The
    // descendants are gathered before the despawns because finding them reads Children.
    detach(world, e);
    std::vector<Entity> doomed = descendants(world, e);
    for (Entity d : doomed)
        world.despawn(d);
    world.despawn(e);
}

namespace {

void propagate_down(World& world, Entity e, const glm::mat4& parent) {
    glm::mat4 global = parent;
    // An entity without a Transform passes its parent's matrix on unchanged, so its children are
    // still placed.
    if (const Transform* t = world.get<Transform>(e))
        global = parent * t->matrix();
    if (GlobalTransform* g = world.get<GlobalTransform>(e))
        g->matrix = global;
    if (const Children* c = world.get<Children>(e))
        for (Entity child : c->list)
            propagate_down(world, child, global);
}

void visibility_down(World& world, Entity e, bool parent_visible) {
    // An explicit setting beats the parent's result: a visible child under a hidden parent is
    // shown, and its inheriting children with it.
    bool visible = parent_visible;
    if (const Visibility* v = world.get<Visibility>(e)) {
        if (*v == Visibility::visible)
            visible = true;
        if (*v == Visibility::hidden)
            visible = false;
    }
    if (InheritedVisibility* iv = world.get<InheritedVisibility>(e))
        iv->visible = visible;
    if (const Children* c = world.get<Children>(e))
        for (Entity child : c->list)
            visibility_down(world, child, visible);
}

// Entities given a Transform or Visibility without the computed twin get it here, so spawning
// code need not remember both. Collected first: a query must not see its sets change.
template <typename Have, typename Want>
void add_missing(World& world, Want initial) {
    std::vector<Entity> missing;
    for (auto [e, have] : world.query<const Have>().template without<Want>())
        missing.push_back(e);
    for (Entity e : missing)
        world.insert(e, initial);
}

}  // namespace

void propagate_transforms(World& world) {
    add_missing<Transform>(world, GlobalTransform{});
    std::vector<Entity> roots;
    for (auto [e, t] : world.query<const Transform>().without<Parent>())
        roots.push_back(e);
    for (Entity root : roots)
        propagate_down(world, root, glm::mat4(1.0f));
}

void check_visibility(World& world) {
    add_missing<Visibility>(world, InheritedVisibility{});
    std::vector<Entity> roots;
    for (auto [e, v] : world.query<const Visibility>().without<Parent>())
        roots.push_back(e);
    for (Entity root : roots)
        visibility_down(world, root, true);
}

}  // namespace hierarchy

}  // namespace engine
