/*
 * Builds small entity trees and checks what the hierarchy functions derive from them. `set_parent`
 * links two entities and keeps the parent's `Children` list in step; propagation then walks these
 * links to turn local transforms into global ones. Global transforms and inherited visibility are
 * stored results, so a change to a `Transform` or a `Visibility` shows after the next propagation
 * or app update and not at once.
 */
#include "engine/hierarchy.hpp"

#include <gtest/gtest.h>

#include <glm/gtc/constants.hpp>

#include "engine/app.hpp"

using namespace engine;

namespace {

// Compares with a tolerance because a quarter turn in floats leaves small remainders where exact
// arithmetic gives 0.
void expect_near(glm::vec3 a, glm::vec3 b) {
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

TEST(Hierarchy, TransformsComposeDownTheTree) {
    World w;
    Transform root_tf = Transform::from_translation({10, 0, 0});
    root_tf.rotation = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 1, 0));  // +z turns to +x
    root_tf.scale = glm::vec3(2.0f);
    const Entity root = w.spawn_with(root_tf);
    const Entity child = w.spawn_with(Transform::from_translation({0, 0, 1}));
    const Entity plain = w.spawn();  // no transform: passes its parent's through
    const Entity grandchild = w.spawn_with(Transform::from_translation({0, 1, 0}));
    ASSERT_TRUE(hierarchy::set_parent(w, child, root));
    ASSERT_TRUE(hierarchy::set_parent(w, plain, child));
    ASSERT_TRUE(hierarchy::set_parent(w, grandchild, plain));

    hierarchy::propagate_transforms(w);
    expect_near(w.get<GlobalTransform>(root)->translation(), {10, 0, 0});
    // The root's scale, turn and offset apply in that order: (0, 0, 1) doubles to (0, 0, 2), turns
    // to (2, 0, 0) and moves to (12, 0, 0).
    expect_near(w.get<GlobalTransform>(child)->translation(), {12, 0, 0});
    // The offset (0, 1, 0) doubles to (0, 2, 0), is unchanged by a turn about y, and adds to the
    // child's (12, 0, 0). The root's scale thus reaches it through the entity without a transform.
    expect_near(w.get<GlobalTransform>(grandchild)->translation(), {12, 2, 0});

    // Moving the root moves the whole tree on the next propagation.
    w.get<Transform>(root)->translation = {0, 0, 0};
    hierarchy::propagate_transforms(w);
    expect_near(w.get<GlobalTransform>(grandchild)->translation(), {2, 2, 0});
}

TEST(Hierarchy, ReparentingKeepsBothSidesInStepAndRefusesLoops) {
    World w;
    const Entity a = w.spawn_with(Name{"a"});
    const Entity b = w.spawn_with(Name{"b"});
    const Entity c = w.spawn_with(Name{"c"});
    ASSERT_TRUE(hierarchy::set_parent(w, b, a));
    ASSERT_TRUE(hierarchy::set_parent(w, c, b));
    EXPECT_FALSE(hierarchy::set_parent(w, a, c));  // a would be its own ancestor
    EXPECT_FALSE(hierarchy::set_parent(w, a, a));
    ASSERT_TRUE(hierarchy::set_parent(w, c, a));
    // The old parent keeps its `Children` component with an empty list, and the new parent gets c
    // at the end, after b.
    EXPECT_TRUE(w.get<Children>(b)->list.empty());
    EXPECT_EQ(w.get<Children>(a)->list, (std::vector<Entity>{b, c}));
    EXPECT_EQ(hierarchy::parent_of(w, c), a);
    EXPECT_EQ(hierarchy::name_of(w, c), "c");
    hierarchy::detach(w, b);
    EXPECT_EQ(hierarchy::parent_of(w, b), no_entity);
    EXPECT_EQ(w.get<Children>(a)->list, std::vector<Entity>{c});
}

TEST(Hierarchy, DescendantsAreBreadthFirstAndDespawnTakesTheSubtree) {
    World w;
    const Entity root = w.spawn(), a = w.spawn(), b = w.spawn(), a1 = w.spawn(), b1 = w.spawn(),
                 other = w.spawn();
    hierarchy::set_parent(w, a, root);
    hierarchy::set_parent(w, b, root);
    hierarchy::set_parent(w, a1, a);
    hierarchy::set_parent(w, b1, b);
    // Both children come before either grandchild, and the root itself is not in the list.
    EXPECT_EQ(hierarchy::descendants(w, root), (std::vector<Entity>{a, b, a1, b1}));
    hierarchy::despawn_recursive(w, a);
    EXPECT_FALSE(w.alive(a1));
    // Despawning a subtree also takes its top out of the parent's list, so the root is not left
    // with a dead entity.
    EXPECT_EQ(w.get<Children>(root)->list, std::vector<Entity>{b});
    hierarchy::despawn_recursive(w, root);
    // Six were spawned: a and a1 went with the first call, root, b and b1 with the second.
    EXPECT_EQ(w.entity_count(), 1u);
    EXPECT_TRUE(w.alive(other));
}

TEST(Hierarchy, VisibilityFollowsTheParentUnlessSetExplicitly) {
    struct Case {
        Visibility root, child, grandchild;
        bool child_shown, grandchild_shown;
    };
    // An explicit `visible` shows an entity even under a hidden parent (third and last rows);
    // `inherited` copies the result of the direct parent, not the root's.
    const Case cases[] = {
        {Visibility::inherited, Visibility::inherited, Visibility::inherited, true, true},
        {Visibility::hidden, Visibility::inherited, Visibility::inherited, false, false},
        {Visibility::hidden, Visibility::visible, Visibility::inherited, true, true},
        {Visibility::visible, Visibility::hidden, Visibility::inherited, false, false},
        {Visibility::visible, Visibility::hidden, Visibility::visible, false, true},
    };
    for (const Case& c : cases) {
        // A new app per row keeps entities of earlier rows out of the result; one update runs the
        // installed visibility system.
        App app;
        hierarchy::install(app);
        World& w = app.world();
        const Entity root = w.spawn_with(c.root, Transform{});
        const Entity child = w.spawn_with(c.child, Transform{});
        const Entity grandchild = w.spawn_with(c.grandchild, Transform{});
        hierarchy::set_parent(w, child, root);
        hierarchy::set_parent(w, grandchild, child);
        ASSERT_TRUE(app.update());
        // With no parent to follow, `inherited` on the root counts as shown.
        EXPECT_EQ(w.get<InheritedVisibility>(root)->visible, c.root != Visibility::hidden);
        EXPECT_EQ(w.get<InheritedVisibility>(child)->visible, c.child_shown);
        EXPECT_EQ(w.get<InheritedVisibility>(grandchild)->visible, c.grandchild_shown);
    }
}

}  // namespace
