#pragma once
// UI nodes and their layout: boxes placed in pixels or percent of their container, padding,
// backgrounds, and a small column/row flow with gaps, centring and space-between. That is all
// the game's screens need (menu panel, HUD, kill feed, player list, name labels, centre text,
// credits); it is not a general layout engine.
//
// A screen is a tree of plain `UiNode` values. `ui::layout` gives every node its rectangle and
// `ui::draw_list` turns trees into the back-to-front list of backgrounds and texts that the
// renderer draws. Text is measured through a callback, so layout needs no fonts.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/text.hpp"

namespace engine {

struct Length {
    enum class Unit : std::uint8_t { Auto, Px, Percent };
    Unit unit = Unit::Auto;
    float value = 0.0f;

    [[nodiscard]] static constexpr Length px(float v) { return {Unit::Px, v}; }
    [[nodiscard]] static constexpr Length percent(float v) { return {Unit::Percent, v}; }
    [[nodiscard]] bool is_auto() const { return unit == Unit::Auto; }
};

struct Edges {
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;

    [[nodiscard]] static constexpr Edges all(float v) { return {v, v, v, v}; }
    [[nodiscard]] static constexpr Edges sides(float horizontal, float vertical) {
        return {horizontal, horizontal, vertical, vertical};
    }
};

// Relative nodes flow inside their parent; absolute nodes are placed by their offsets against
// the parent's box (the window for a root) and take no room in the flow.
enum class Position : std::uint8_t { Relative, Absolute };
enum class Direction : std::uint8_t { Column, Row };
// Along the flow: packed at the start, centred, or the first and last child at the two ends.
enum class Justify : std::uint8_t { Start, Center, SpaceBetween };
// Across the flow.
enum class Align : std::uint8_t { Start, Center };

struct UiStyle {
    Position position = Position::Relative;
    Length left;
    Length right;
    Length top;
    Length bottom;
    Length width;  // auto: the content's size (or left + right offsets when absolute)
    Length height;
    Edges padding;
    Direction direction = Direction::Column;
    Justify justify = Justify::Start;
    Align align = Align::Start;
    float gap = 0.0f;  // pixels between flowing children

    // Placed absolutely over the whole of its parent (the window for a root).
    [[nodiscard]] static UiStyle covering() {
        UiStyle style;
        style.position = Position::Absolute;
        style.left = Length::px(0.0f);
        style.top = Length::px(0.0f);
        style.width = Length::percent(100.0f);
        style.height = Length::percent(100.0f);
        return style;
    }
};

struct UiNode {
    UiStyle style;
    std::optional<TextContent> text = std::nullopt;  // drawn at the top-left of the padded box
    std::optional<Srgba> background = std::nullopt;
    bool visible = true;                  // false hides the node and everything under it
    std::optional<int> z = std::nullopt;  // global z-order; a node without one takes its parent's
    std::vector<UiNode> children;
};

struct UiRect {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
};

using TextMeasure = std::function<TextSize(const TextContent&)>;

// One thing to draw, in the order to draw it.
struct UiDraw {
    enum class Kind : std::uint8_t { Background, Text };
    Kind kind = Kind::Background;
    const UiNode* node = nullptr;
    UiRect rect;          // the node's box
    float text_x = 0.0f;  // text: top-left of the text, inside the padding
    float text_y = 0.0f;
    int z = 0;
};

namespace ui {

// Rectangles of `root` and all its descendants in pre-order (the root first), laid out in a
// window of the given size.
[[nodiscard]] std::vector<UiRect> layout(const UiNode& root, float window_w, float window_h,
                                         const TextMeasure& measure);

// Everything visible in `roots`, back to front: by global z-order, then trees in the given
// order, parents before children, and a node's background before its text.
[[nodiscard]] std::vector<UiDraw> draw_list(std::span<const UiNode> roots, float window_w,
                                            float window_h, const TextMeasure& measure);

}  // namespace ui

}  // namespace engine
