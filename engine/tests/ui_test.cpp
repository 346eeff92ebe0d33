/*
 * Checks layout and draw order without fonts or a graphics context. Small node trees go through
 * ui::layout or ui::draw_list with a fake text measure, so the expected rectangles can be worked
 * out by hand from character counts and font sizes. Layout results are a flat list in tree order:
 * a node comes first, then each child followed by its own descendants, and the tests index into
 * that list. The draw-list tests look instead at which node is painted when.
 */
#include "engine/ui.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace engine;

namespace {

// A stand-in for the fonts: every character 10 px wide, lines as tall as the font size.
TextSize fake_measure(const TextContent& content) {
    const std::string all = content.joined();
    // Without this early return, empty text would count as one line and be as tall as its font
    // size.
    if (all.empty()) {
        return {};
    }
    float widest = 0;
    float line = 0;
    // A break resets the running width but not the widest one. For "> Open    Back\nEnter" at size
    // 22 the first line reaches 140, the second only 50, and two lines make 44, so the result is
    // 140 x 44.
    for (const char c : all) {
        line = c == '\n' ? 0 : line + 10;
        widest = std::max(widest, line);
    }
    const auto lines = static_cast<float>(std::count(all.begin(), all.end(), '\n') + 1);
    return {widest, lines * content.size};
}

constexpr float window_w = 1280;
constexpr float window_h = 720;

UiNode text_node(std::string text, float size) {
    UiNode node;
    node.text = TextContent::plain(std::move(text), size, {});
    return node;
}

// A default-constructed Length leaves its side unset, so the box is placed by the sides that are
// given.
UiNode absolute(Length left, Length right, Length top, Length bottom) {
    UiNode node;
    node.style.position = Position::Absolute;
    node.style.left = left;
    node.style.right = right;
    node.style.top = top;
    node.style.bottom = bottom;
    return node;
}

// The root's rectangle is at index 0. A node's text gets no entry of its own, so the list is as
// long as the tree has nodes.
std::vector<UiRect> lay(const UiNode& root) {
    return ui::layout(root, window_w, window_h, fake_measure);
}

void expect_rect(const UiRect& got, UiRect want, const char* what) {
    EXPECT_FLOAT_EQ(got.x, want.x) << what;
    EXPECT_FLOAT_EQ(got.y, want.y) << what;
    EXPECT_FLOAT_EQ(got.w, want.w) << what;
    EXPECT_FLOAT_EQ(got.h, want.h) << what;
}

TEST(UiLayout, CornerAnchoredLabels) {
    const Length none;
    struct Case {
        const char* what;
        UiNode node;
        UiRect want;
    };
    // Top-left (the HUD), bottom-left (the debug text), top-right and a label placed by its
    // left and top offsets (a name label); each 40 x 20 from its four-character text.
    std::vector<Case> cases{
        {"top-left", absolute(Length::px(18), none, Length::px(16), none), {18, 16, 40, 20}},
        {"bottom-left", absolute(Length::px(18), none, none, Length::px(16)), {18, 684, 40, 20}},
        {"top-right", absolute(none, Length::px(10), Length::px(5), none), {1230, 5, 40, 20}},
        {"percent",
         absolute(Length::percent(50), none, Length::percent(18), none),
         {640, 129.6f, 40, 20}},
    };
    // The text is four characters at size 20, hence 40 x 20. Offsets from the far sides subtract
    // the box as well: bottom-left has y = 720 - 16 - 20 = 684, top-right has x = 1280 - 10 - 40 =
    // 1230. Percentages refer to the window: 50% of 1280 is 640 and 18% of 720 is 129.6.
    for (Case& c : cases) {
        c.node.text = TextContent::plain("Zrvo", 20, {});
        expect_rect(lay(c.node)[0], c.want, c.what);
    }
}

TEST(UiLayout, FullWindowPanelPadsItsText) {
    UiNode panel = absolute({}, {}, {}, {});
    panel.style.width = Length::percent(100);
    panel.style.height = Length::percent(100);
    panel.style.padding = Edges::all(64);
    panel.text = TextContent::plain("ZARVO\n\n> Instant Action", 28, {});
    panel.background = Srgba{0.004f, 0.008f, 0.016f, 0.94f};
    const auto draws = ui::draw_list({&panel, 1}, window_w, window_h, fake_measure);
    // One node with both background and text gives two draws, the background first so that the
    // text lands on it. With no offsets set, the panel starts at the window's origin.
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].kind, UiDraw::Kind::Background);
    expect_rect(draws[0].rect, {0, 0, window_w, window_h}, "panel");
    EXPECT_EQ(draws[1].kind, UiDraw::Kind::Text);
    EXPECT_FLOAT_EQ(draws[1].text_x, 64);
    EXPECT_FLOAT_EQ(draws[1].text_y, 64);
}

TEST(UiLayout, SpanningColumnCentresItsChildren) {
    // The kill feed: full width from left and right offsets, a centred column with gaps.
    UiNode feed = absolute(Length::px(0), Length::px(0), Length::px(28), {});
    // The gap goes between the children only, so the height is 26 + 6 + 26 = 58. The lines have 16
    // and 20 characters, which puts them at x = 560 and x = 540.
    feed.style.gap = 6;
    feed.style.align = Align::Center;
    feed.children = {text_node("Ada was derezzed", 26), text_node("Rider 3 was derezzed", 26)};
    const auto rects = lay(feed);
    ASSERT_EQ(rects.size(), 3u);
    expect_rect(rects[0], {0, 28, window_w, 26 + 6 + 26}, "feed");
    expect_rect(rects[1], {(window_w - 160) / 2, 28, 160, 26}, "first line");
    expect_rect(rects[2], {(window_w - 200) / 2, 28 + 26 + 6, 200, 26}, "second line");
}

TEST(UiLayout, PlayerListWithSpacersBetweenTeams) {
    UiNode list = absolute(Length::px(0), Length::px(0), Length::percent(18), {});
    list.style.gap = 4;
    list.style.align = Align::Center;
    // The spacer has a height but no width or content. It is an ordinary child, so the gap of 4
    // applies on both sides of it and the two names end up 4 + 12 + 4 = 20 px apart.
    UiNode spacer;
    spacer.style.height = Length::px(12);
    list.children = {text_node("Rider 0", 24), spacer, text_node("Rider 1", 24)};
    const auto rects = lay(list);
    ASSERT_EQ(rects.size(), 4u);
    const float top = 0.18f * window_h;
    EXPECT_FLOAT_EQ(rects[0].y, top);
    EXPECT_FLOAT_EQ(rects[2].y, top + 24 + 4);
    EXPECT_FLOAT_EQ(rects[2].h, 12);
    EXPECT_FLOAT_EQ(rects[2].x, window_w / 2);  // an empty node centres as a point
    EXPECT_FLOAT_EQ(rects[3].y, top + 24 + 4 + 12 + 4);
}

TEST(UiLayout, CentredPairInTheMiddleOfTheWindow) {
    // The centre text: a big line and a smaller one 10 px below, both centred.
    UiNode root;
    root.style.width = Length::percent(100);
    root.style.height = Length::percent(100);
    root.style.justify = Justify::Center;
    root.style.align = Align::Center;
    root.style.gap = 10;
    root.children = {text_node("GO", 160), text_node("next round in 9", 30)};
    const auto rects = lay(root);
    // The children are centred as one block including the gap: 200 px in a window of 720 start at
    // y = 260, and the smaller line follows at 260 + 160 + 10 = 430.
    const float total = 160 + 10 + 30;
    expect_rect(rects[1], {(window_w - 20) / 2, (window_h - total) / 2, 20, 160}, "headline");
    expect_rect(rects[2], {(window_w - 150) / 2, (window_h - total) / 2 + 170, 150, 30}, "sub");
}

TEST(UiLayout, SpaceBetweenPushesGroupsToTheEdges) {
    // The credits: a padded full-window column, a top group and a bottom group.
    UiNode root = absolute({}, {}, {}, {});
    root.style.width = Length::percent(100);
    root.style.height = Length::percent(100);
    // The second value is the vertical padding: the groups keep 48 px from the top and bottom
    // edges.
    root.style.padding = Edges::sides(32, 48);
    root.style.align = Align::Center;
    root.style.justify = Justify::SpaceBetween;
    UiNode top;
    top.style.gap = 8;
    top.style.align = Align::Center;
    top.children = {text_node("CREDITS", 44), text_node("Code & design: someone", 28)};
    UiNode bottom;
    bottom.style.gap = 6;
    bottom.style.align = Align::Center;
    bottom.children = {text_node("Bike model by x", 30), text_node("a - b - c", 18),
                       text_node("> Open    Back\nEnter", 22)};
    root.children = {top, bottom};
    const auto rects = lay(root);
    // The root, the top group with two lines and the bottom group with three make eight, so the
    // groups sit at indices 1 and 4 and the last line at 7.
    ASSERT_EQ(rects.size(), 8u);
    expect_rect(rects[1], {(window_w - 220) / 2, 48, 220, 44 + 8 + 28}, "top group");
    // The title is centred in its group, not directly in the window: the group is 220 wide, the
    // title 70, which leaves 75 on either side.
    expect_rect(rects[2], {(window_w - 220) / 2 + 75, 48, 70, 44}, "title");
    // The last text has two lines of 22, hence the 44. The group is 104 high and starts at 720 -
    // 48 - 104 = 568.
    const float bottom_h = 30 + 6 + 18 + 6 + 44;
    expect_rect(rects[4], {(window_w - 150) / 2, window_h - 48 - bottom_h, 150, bottom_h},
                "bottom group");
    EXPECT_FLOAT_EQ(rects[7].y + rects[7].h, window_h - 48);

    // One child alone stays at the start.
    root.children = {top};
    EXPECT_FLOAT_EQ(lay(root)[1].y, 48);
}

TEST(UiLayout, RowsPercentagesAndNesting) {
    UiNode root = absolute(Length::px(100), {}, Length::px(50), {});
    root.style.width = Length::px(400);
    // The padding lies inside the given width, which leaves 400 - 20 = 380 for the children.
    root.style.padding = Edges::all(10);
    root.style.direction = Direction::Row;
    root.style.gap = 5;
    root.style.align = Align::Center;
    UiNode half;
    half.style.width = Length::percent(50);  // of the 380 px inside the padding
    half.style.height = Length::px(30);
    root.children = {half, text_node("abc", 10)};
    const auto rects = lay(root);
    // The height is not set, so it follows from the tallest child plus padding: 30 + 20 = 50.
    expect_rect(rects[0], {100, 50, 400, 50}, "row");
    expect_rect(rects[1], {110, 60, 190, 30}, "half");
    // In a row the gap runs along x, 110 + 190 + 5 = 305, and the alignment works along y: a 10 px
    // text in a 30 px space starts 10 px lower, at 70.
    expect_rect(rects[2], {305, 70, 30, 10}, "text centred across");
}

TEST(UiLayout, AbsoluteChildTakesNoRoomInTheFlow) {
    UiNode root = absolute(Length::px(0), {}, Length::px(0), {});
    root.style.width = Length::px(300);
    root.style.height = Length::px(200);
    UiNode badge = absolute({}, Length::px(10), {}, Length::px(10));
    badge.text = TextContent::plain("x", 10, {});
    root.children = {badge, text_node("first", 20)};
    const auto rects = lay(root);
    // The parent is 300 x 200, so the 10 px badge lies at 300 - 10 - 10 = 280 and 200 - 10 - 10 =
    // 180. It still takes its place in the result list, ahead of the flowing child.
    expect_rect(rects[1], {280, 180, 10, 10}, "badge against the parent's box");
    expect_rect(rects[2], {0, 0, 50, 20}, "flowing child starts at the top");
}

UiNode block(float x, float y, int z_order, Srgba colour) {
    UiNode node = absolute(Length::px(x), {}, Length::px(y), {});
    node.style.width = Length::px(40);
    node.style.height = Length::px(40);
    node.background = colour;
    node.z = z_order;
    return node;
}

TEST(UiDrawList, OrdersByGlobalZThenTreeOrderAndSkipsHiddenSubtrees) {
    UiNode menu = block(0, 0, 20, {0, 0, 1, 1});
    menu.text = TextContent::plain("menu", 20, {});
    UiNode feed = block(0, 0, 16, {1, 0, 0, 1});
    // With z 99, this subtree would be painted last if hiding a node did not drop its children
    // too.
    UiNode hidden = block(0, 0, 99, {0, 1, 0, 1});
    hidden.visible = false;
    hidden.children = {block(0, 0, 99, {0, 1, 0, 1})};
    UiNode inherits = block(5, 5, 0, {1, 1, 0, 1});
    inherits.z.reset();  // takes the feed's 16 and draws after it
    feed.children = {hidden, inherits};
    UiNode plain = block(0, 0, 0, {1, 1, 1, 1});
    plain.z.reset();
    // The vector copies the nodes and the draws point into those copies, so the checks compare
    // with addresses inside roots, which has to outlive the draws.
    const std::vector<UiNode> roots{menu, feed, plain};
    const auto draws = ui::draw_list(roots, window_w, window_h, fake_measure);
    ASSERT_EQ(draws.size(), 5u);
    // The root without a z counts as 0 and is painted first although it comes last in the list.
    // Then follow the feed and its child at 16, and the menu's background and text at 20.
    EXPECT_EQ(draws[0].node, &roots[2]);
    EXPECT_EQ(draws[0].z, 0);
    EXPECT_EQ(draws[1].node, &roots[1]);
    EXPECT_EQ(draws[2].node, &roots[1].children[1]);
    EXPECT_EQ(draws[2].z, 16);
    EXPECT_FLOAT_EQ(draws[2].rect.x, 5);  // the hidden sibling's boxes did not shift it
    EXPECT_EQ(draws[3].node, &roots[0]);
    EXPECT_EQ(draws[3].kind, UiDraw::Kind::Background);
    EXPECT_EQ(draws[4].kind, UiDraw::Kind::Text);

    UiNode gone = menu;
    gone.visible = false;
    EXPECT_TRUE(ui::draw_list({&gone, 1}, window_w, window_h, fake_measure).empty());
}

}  // namespace
