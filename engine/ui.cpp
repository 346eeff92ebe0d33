/*
 * Turns a tree of nodes into rectangles in two passes, then into a sorted draw list. The first
 * pass computes sizes from the leaves up, into a tree that mirrors the nodes; the second walks
 * both trees from the root down and appends one rectangle per node in pre-order. The draw-list
 * walk consumes those rectangles in the same order, so both walks must visit children alike and
 * account for hidden ones. The draws point into the caller's nodes, which must outlive them and
 * stay in place.
 */
#include "engine/ui.hpp"

#include <algorithm>

namespace engine {

namespace {

// An auto length resolves to 0, so callers to whom auto means something else test is_auto() first.
float resolve(Length length, float base) {
    switch (length.unit) {
        case Length::Unit::Px:
            return length.value;
        case Length::Unit::Percent:
            return length.value / 100.0f * base;
        case Length::Unit::Auto:
            break;
    }
    return 0.0f;
}

// A root is placed against the window the way an absolute node is placed against its parent.
bool by_offsets(const UiNode& node, bool root) {
    return root || node.style.position == Position::Absolute;
}

bool flows(const UiNode& node) {
    return node.style.position == Position::Relative;
}

// A size that is known before the content is: set outright, or pinned by both offsets.
std::optional<float> fixed_extent(Length extent, Length start, Length end, bool offsets,
                                  float container) {
    // A set extent wins over the offsets. Without one, in a container 800 wide, left 10 px and
    // right 10 percent pin the width to 800 - 10 - 80 = 710.
    if (!extent.is_auto()) {
        return std::max(0.0f, resolve(extent, container));
    }
    if (offsets && !start.is_auto() && !end.is_auto()) {
        return std::max(0.0f, container - resolve(start, container) - resolve(end, container));
    }
    return std::nullopt;
}

struct Sized {
    float w = 0.0f;
    float h = 0.0f;
    std::vector<Sized> children;
};

// Sizes bottom-up. `container_w/h` is the box that percentages and offsets refer to.
Sized size_node(const UiNode& node, bool root, float container_w, float container_h,
                const TextMeasure& measure) {
    const UiStyle& style = node.style;
    const bool offsets = by_offsets(node, root);
    const auto fixed_w = fixed_extent(style.width, style.left, style.right, offsets, container_w);
    const auto fixed_h = fixed_extent(style.height, style.top, style.bottom, offsets, container_h);
    // Children measure against our box when it is known, else against our own container.
    const float box_w = fixed_w.value_or(container_w);
    const float box_h = fixed_h.value_or(container_h);
    const float inner_w = std::max(0.0f, box_w - style.padding.left - style.padding.right);
    const float inner_h = std::max(0.0f, box_h - style.padding.top - style.padding.bottom);

    Sized sized;
    sized.children.reserve(node.children.size());
    float along = 0.0f;
    float across = 0.0f;
    int flowing = 0;
    const bool column = style.direction == Direction::Column;
    for (const UiNode& child : node.children) {
        // A flowing child's percentages refer to the box inside the padding, an absolute child's
        // to the whole box.
        const bool in_flow = flows(child);
        sized.children.push_back(
            size_node(child, false, in_flow ? inner_w : box_w, in_flow ? inner_h : box_h, measure));
        if (in_flow) {
            const Sized& c = sized.children.back();
            along += column ? c.h : c.w;
            across = std::max(across, column ? c.w : c.h);
            ++flowing;
        }
    }
    // Gaps lie only between flowing children: three of height 20 with a gap of 5 take 60 + 10 =
    // 70.
    if (flowing > 1) {
        along += style.gap * static_cast<float>(flowing - 1);
    }
    float content_w = column ? across : along;
    float content_h = column ? along : across;
    // Text and children share the padded box instead of stacking, so the content is as large as
    // the larger of the two.
    if (node.text) {
        const TextSize text = measure(*node.text);
        content_w = std::max(content_w, text.width);
        content_h = std::max(content_h, text.height);
    }
    // Padding is added only to a size taken from the content; a fixed extent already includes it.
    sized.w = fixed_w.value_or(content_w + style.padding.left + style.padding.right);
    sized.h = fixed_h.value_or(content_h + style.padding.top + style.padding.bottom);
    return sized;
}

// Where an offset-placed box of `size` starts inside [start, start + span): from its start
// offset, else from its end offset, else at `fallback`.
float offset_origin(Length from_start, Length from_end, float start, float span, float size,
                    float fallback) {
    if (!from_start.is_auto()) {
        return start + resolve(from_start, span);
    }
    if (!from_end.is_auto()) {
        // With span 800 starting at 0, an end offset of 20 px puts a box of 100 at 800 - 20 - 100
        // = 680.
        return start + span - resolve(from_end, span) - size;
    }
    return fallback;
}

void place_node(const UiNode& node, const Sized& sized, float x, float y,
                std::vector<UiRect>& out) {
    // Pushed before the children are visited, which gives the pre-order that collect relies on.
    out.push_back({x, y, sized.w, sized.h});
    const UiStyle& style = node.style;
    const float inner_x = x + style.padding.left;
    const float inner_y = y + style.padding.top;
    const float inner_w = std::max(0.0f, sized.w - style.padding.left - style.padding.right);
    const float inner_h = std::max(0.0f, sized.h - style.padding.top - style.padding.bottom);
    const bool column = style.direction == Direction::Column;

    float used = 0.0f;
    int flowing = 0;
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (flows(node.children[i])) {
            used += column ? sized.children[i].h : sized.children[i].w;
            ++flowing;
        }
    }
    const float room = column ? inner_h : inner_w;
    const float free =
        room - used - (flowing > 1 ? style.gap * static_cast<float>(flowing - 1) : 0.0f);
    float cursor = 0.0f;
    float spacing = style.gap;
    // With room 100, two children of 20 and a gap of 10, free is 50. Centring starts the first at
    // 25; space-between widens the spacing to 60, so the second starts at 80 and ends at 100. When
    // the children overflow, free is negative: centring spreads the excess over both ends, and
    // space-between keeps the plain gap.
    if (style.justify == Justify::Center) {
        cursor = free / 2.0f;
    } else if (style.justify == Justify::SpaceBetween && flowing > 1 && free > 0.0f) {
        spacing += free / static_cast<float>(flowing - 1);
    }

    for (std::size_t i = 0; i < node.children.size(); ++i) {
        const UiNode& child = node.children[i];
        const Sized& c = sized.children[i];
        float cx = 0.0f;
        float cy = 0.0f;
        if (flows(child)) {
            const float cross_room = column ? inner_w : inner_h;
            const float cross_size = column ? c.w : c.h;
            const float cross =
                style.align == Align::Center ? (cross_room - cross_size) / 2.0f : 0.0f;
            cx = column ? inner_x + cross : inner_x + cursor;
            cy = column ? inner_y + cursor : inner_y + cross;
            cursor += (column ? c.h : c.w) + spacing;
        } else {
            const UiStyle& s = child.style;
            // Offsets count from the edges of the whole box, padding included; without any, the
            // child sits at the padded corner.
            cx = offset_origin(s.left, s.right, x, sized.w, c.w, inner_x);
            cy = offset_origin(s.top, s.bottom, y, sized.h, c.h, inner_y);
        }
        place_node(child, c, cx, cy, out);
    }
}

// The span is shared by reference through the whole walk: each call takes its own rectangle off
// the front and leaves the span at the next node outside its subtree.
void collect(const UiNode& node, std::span<const UiRect>& rects, int inherited_z,
             std::vector<UiDraw>& out) {
    const UiRect rect = rects.front();
    rects = rects.subspan(1);
    const int z = node.z.value_or(inherited_z);
    if (!node.visible) {
        // Skip the hidden subtree's rectangles too.
        std::size_t below = 0;
        // The lambda receives itself as an argument because it has no name to recurse by. It
        // counts descendants only, since the node's own rectangle is already taken.
        const auto count = [&](const auto& self, const UiNode& n) -> void {
            for (const UiNode& child : n.children) {
                ++below;
                self(self, child);
            }
        };
        count(count, node);
        rects = rects.subspan(below);
        return;
    }
    // A fully transparent background yields no draw, yet its node still takes up layout space.
    if (node.background && node.background->a > 0.0f) {
        out.push_back({UiDraw::Kind::Background, &node, rect, 0.0f, 0.0f, z});
    }
    if (node.text) {
        out.push_back({UiDraw::Kind::Text, &node, rect, rect.x + node.style.padding.left,
                       rect.y + node.style.padding.top, z});
    }
    for (const UiNode& child : node.children) {
        collect(child, rects, z, out);
    }
}

}  // namespace

namespace ui {

std::vector<UiRect> layout(const UiNode& root, float window_w, float window_h,
                           const TextMeasure& measure) {
    const Sized sized = size_node(root, true, window_w, window_h, measure);
    const UiStyle& s = root.style;
    std::vector<UiRect> rects;
    place_node(root, sized, offset_origin(s.left, s.right, 0.0f, window_w, sized.w, 0.0f),
               offset_origin(s.top, s.bottom, 0.0f, window_h, sized.h, 0.0f), rects);
    return rects;
}

std::vector<UiDraw> draw_list(std::span<const UiNode> roots, float window_w, float window_h,
                              const TextMeasure& measure) {
    std::vector<UiDraw> draws;
    for (const UiNode& root : roots) {
        // Skipped before layout, so the texts of a hidden root are never measured.
        if (!root.visible) {
            continue;
        }
        const std::vector<UiRect> rects = layout(root, window_w, window_h, measure);
        std::span<const UiRect> rest = rects;
        collect(root, rest, 0, draws);
    }
    // The sort must be stable: draws of equal z keep the tree order in which collect emitted them,
    // parents below their children.
    std::stable_sort(draws.begin(), draws.end(),
                     [](const UiDraw& a, const UiDraw& b) { return a.z < b.z; });
    return draws;
}

}  // namespace ui

}  // namespace engine
