/*
 * Checks how node entities become a user interface, first as data and then as pixels. The gather
 * tests spawn entities, run one update and compare the resulting trees with the hierarchy and the
 * spawn order. The drawing test installs window, hierarchy and UI in that order, then adds one
 * system that clears before the UI draws and another that reads the frame before it is presented.
 * The image travels back to the test in a resource of the world.
 */
#include "engine/ui_app.hpp"

#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "engine/app.hpp"
#include "engine/hierarchy.hpp"
#include "engine/screenshot.hpp"
#include "engine/window.hpp"

using namespace engine;

namespace {

UiStyle absolute_at(float left, float top) {
    UiStyle style;
    style.position = Position::Absolute;
    style.left = Length::px(left);
    style.top = Length::px(top);
    return style;
}

TEST(UiGather, BuildsTreesFromNodeEntitiesInHierarchyOrder) {
    App app;
    hierarchy::install(app);
    World& w = app.world();
    const Entity menu =
        w.spawn_with(absolute_at(0, 0), UiZIndex{20}, UiBackground{{0.0f, 0.0f, 0.1f, 0.94f}});
    const Entity feed = w.spawn_with(absolute_at(0, 28));
    const Entity line = w.spawn_with(UiStyle{}, TextContent::plain("Ada was derezzed", 26, {}));
    const Entity hidden = w.spawn_with(UiStyle{}, Visibility::hidden);
    const Entity not_ui = w.spawn_with(Transform{});
    const Entity under_plain = w.spawn_with(UiStyle{}, TextContent::plain("label", 20, {}));
    hierarchy::set_parent(w, line, feed);
    // The feed gets three children, but only two reach its tree: this one has no UiStyle, so it is
    // left out and the hidden node moves up to index 1. Hidden nodes stay in the gathered tree,
    // marked as not visible.
    hierarchy::set_parent(w, not_ui, feed);
    hierarchy::set_parent(w, hidden, feed);
    hierarchy::set_parent(w, under_plain, not_ui);  // a node under a non-node is a root
    ASSERT_TRUE(app.update());

    const std::vector<UiNode> trees = ui_app::gather(w);
    // The roots are the menu, the feed and the label whose parent is not a node.
    ASSERT_EQ(trees.size(), 3u);
    EXPECT_EQ(trees[0].z, 20);
    EXPECT_TRUE(trees[0].background.has_value());
    EXPECT_FALSE(trees[1].z.has_value());
    ASSERT_EQ(trees[1].children.size(), 2u);
    EXPECT_EQ(trees[1].children[0].text->joined(), "Ada was derezzed");
    EXPECT_FALSE(trees[1].children[1].visible);
    EXPECT_EQ(trees[2].text->joined(), "label");
    (void)menu;
}

// Equal z-orders stack in spawn order: a root spawned later lands on top even when it takes
// the slot of a despawned one, which sorts before the older root's.
TEST(UiGather, RootsComeInSpawnOrderWhateverSlotTheyReuse) {
    App app;
    hierarchy::install(app);
    World& w = app.world();
    const Entity first = w.spawn_with(absolute_at(0, 0), TextContent::plain("first", 20, {}));
    w.spawn_with(absolute_at(0, 0), TextContent::plain("older", 20, {}));
    w.despawn(first);
    const Entity newer = w.spawn_with(absolute_at(0, 0), TextContent::plain("newer", 20, {}));
    // This guards the premise: without the reused index, sorting by slot and sorting by spawn
    // order would give the same result and the test would prove nothing.
    ASSERT_EQ(newer.index, first.index);
    ASSERT_TRUE(app.update());
    const std::vector<UiNode> trees = ui_app::gather(w);
    ASSERT_EQ(trees.size(), 2u);
    EXPECT_EQ(trees[0].text->joined(), "older");
    EXPECT_EQ(trees[1].text->joined(), "newer");
}

// The whole path: node entities, the render-stage draw over the window, read back before the
// frame is presented.
TEST(UiApp, DrawsNodeEntitiesIntoTheWindow) {
    // SDL reads this variable when its video subsystem starts, so it has to be set before the
    // window is installed. The offscreen driver needs no display.
    SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
    App app;
    Window initial;
    initial.width = 96;
    initial.height = 64;
    app.install([&](App& a) { window::install(a, initial, WindowOptions{true, true}); });
    app.install(hierarchy::install);
    app.install(ui_app::install);
    ASSERT_FALSE(app.failure()) << *app.failure();
    // Without the ordering the clear could run after the UI draw and wipe it.
    app.add_system(Stage::render, "clear",
                   [](World&) {
                       glClearColor(0, 0, 0, 1);
                       glClear(GL_COLOR_BUFFER_BIT);
                   })
        .before(ui_app::draw_ui_name);
    struct Frame {
        RgbaImage image;
    };
    app.world().insert_resource(Frame{});
    // The read has to come before presenting, because the back buffer's contents are undefined
    // after a swap.
    app.add_system(Stage::last, "read",
                   [](World& w) {
                       const Window& window = w.resource<Window>();
                       w.resource_mut<Frame>().image =
                           screenshot::read_frame(window.drawable_width, window.drawable_height);
                   })
        .before(window::present_name);

    World& w = app.world();
    // The red box covers x 8 to 38 and the green one x 20 to 50, both y 8 to 28. So (25, 15) lies
    // in both, (45, 15) only in the green and (80, 50) in neither. Red is spawned first, so only
    // its higher z can put it on top. Row 15 hits the boxes only if the image's rows count from
    // the top.
    UiStyle panel = absolute_at(8, 8);
    panel.width = Length::px(30);
    panel.height = Length::px(20);
    const Entity red = w.spawn_with(panel, UiBackground{{1, 0, 0, 1}}, UiZIndex{2});
    panel.left = Length::px(20);
    w.spawn_with(panel, UiBackground{{0, 1, 0, 1}}, UiZIndex{1});
    ASSERT_TRUE(app.update());
    const RgbaImage& frame = w.resource<Frame>().image;
    ASSERT_EQ(frame.width, 96u);
    EXPECT_EQ(frame.at(25, 15)[0], 255);  // the red node is on top where they overlap
    EXPECT_EQ(frame.at(45, 15)[1], 255);
    EXPECT_EQ(frame.at(80, 50)[1], 0);

    // Hiding takes effect with the next update, and the green box shows where the red one covered
    // it.
    w.insert(red, Visibility::hidden);
    ASSERT_TRUE(app.update());
    EXPECT_EQ(w.resource<Frame>().image.at(25, 15)[1], 255);
    EXPECT_EQ(w.resource<Frame>().image.at(25, 15)[0], 0);
}

}  // namespace
