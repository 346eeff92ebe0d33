#include "engine/ui_app.hpp"

#include <algorithm>

#include "engine/app.hpp"
#include "engine/hierarchy.hpp"
#include "engine/window.hpp"

namespace engine {

namespace {

// A node's own choice; a hidden node hides its whole subtree (the layout tree carries that
// down), so nodes need no visibility component unless they hide.
bool shown(World& world, Entity e) {
    const auto* own = world.get<Visibility>(e);
    return !own || *own != Visibility::hidden;
}

UiNode build(World& world, Entity e) {
    UiNode node;
    node.style = *world.get<UiStyle>(e);
    if (const auto* text = world.get<TextContent>(e)) {
        node.text = *text;
    }
    if (const auto* background = world.get<UiBackground>(e)) {
        node.background = background->colour;
    }
    if (const auto* z = world.get<UiZIndex>(e)) {
        node.z = z->value;
    }
    node.visible = shown(world, e);
    if (const auto* children = world.get<Children>(e)) {
        for (const Entity child : children->list) {
            if (world.has<UiStyle>(child)) {
                node.children.push_back(build(world, child));
            }
        }
    }
    return node;
}

}  // namespace

namespace ui_app {

void install(App& app) {
    UiResources resources;
    resources.fonts = Fonts::load();
    if (!resources.fonts) {
        app.fail("ui: the embedded fonts do not open");
        return;
    }
    app.world().insert_resource(std::move(resources));
    app.add_system(Stage::render, draw_ui_name, [](World& world) {
        const auto* window = world.try_resource<Window>();
        if (window) {
            draw_ui(world, static_cast<int>(window->drawable_width),
                    static_cast<int>(window->drawable_height), window->effective_scale());
        }
    });
}

std::vector<UiNode> gather(World& world) {
    std::vector<Entity> roots;
    for (auto [e, style] : world.query<const UiStyle>()) {
        const Entity parent = hierarchy::parent_of(world, e);
        if (parent == no_entity || !world.has<UiStyle>(parent)) {
            roots.push_back(e);
        }
    }
    // Spawn order, so that equal z-orders stack the same way every frame and a root spawned
    // later lands on top even when it reuses an older entity's slot.
    std::sort(roots.begin(), roots.end(),
              [&world](Entity a, Entity b) { return world.spawn_order(a) < world.spawn_order(b); });
    std::vector<UiNode> trees;
    trees.reserve(roots.size());
    for (const Entity root : roots) {
        trees.push_back(build(world, root));
    }
    return trees;
}

void draw_ui(World& world, int width, int height, float scale) {
    auto* resources = world.try_resource_mut<UiResources>();
    if (!resources || !resources->fonts || resources->renderer_failed) {
        return;
    }
    if (!resources->renderer) {
        resources->renderer = UiRenderer::create();
        if (!resources->renderer) {
            resources->renderer_failed = true;
            return;
        }
    }
    const std::vector<UiNode> trees = gather(world);
    resources->renderer->draw(trees, width, height, *resources->fonts, scale);
}

}  // namespace ui_app

}  // namespace engine
