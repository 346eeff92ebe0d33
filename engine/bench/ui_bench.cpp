/*
 * Measures the CPU cost of a UI frame without drawing it. The node tree is built once, before
 * timing starts; each iteration then lays it out into a draw list and shapes every text in that
 * list. Layout calls back into text shaping to learn sizes, so drawn text is shaped for drawing on
 * top of any measuring. The fonts are shared by both uses and must outlive the measuring callback,
 * which holds them by reference.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "engine/text.hpp"
#include "engine/ui.hpp"

using namespace engine;

namespace {

// One busy frame's UI, as the game rebuilds it every frame: the settings menu over the HUD, a
// kill feed of four lines, the player list and twelve name labels.
std::vector<UiNode> busy_screen() {
    std::vector<UiNode> roots;
    UiNode menu;
    menu.style.position = Position::Absolute;
    menu.style.width = Length::percent(100);
    menu.style.height = Length::percent(100);
    menu.style.padding = Edges::all(64);
    menu.background = Srgba{0.004f, 0.008f, 0.016f, 0.55f};
    menu.z = 20;
    std::string rows = "SETTINGS\n\n";
    // All rows go into one string, so the menu is a single text node of many lines and not a node
    // per row.
    for (int i = 0; i < 14; ++i) {
        rows += "  Resolution    1920 x 1080\n";
    }
    menu.text = TextContent::plain(rows, 28, {0.75f, 0.95f, 1.0f, 1.0f});
    roots.push_back(menu);

    UiNode hud;
    hud.style.position = Position::Absolute;
    hud.style.left = Length::px(18);
    hud.style.top = Length::px(16);
    hud.text = TextContent::plain(
        "ZARVO\n 42.0 m/s      151 km/h    lean   12 deg    pitch    0 deg    GROUND", 22, {});
    roots.push_back(hud);

    UiNode feed;
    feed.style.position = Position::Absolute;
    feed.style.left = Length::px(0);
    feed.style.right = Length::px(0);
    feed.style.top = Length::px(28);
    feed.style.gap = 6;
    feed.style.align = Align::Center;
    feed.z = 16;
    for (int i = 0; i < 4; ++i) {
        UiNode line;
        line.text = TextContent{};
        line.text->size = 26;
        // Three spans of different colour in one line make the shaper handle changes of style
        // inside a text.
        line.text->spans = {{"Rider " + std::to_string(i), {1, 0.5f, 0, 1}},
                            {" was derezzed by ", {0.82f, 0.9f, 0.95f, 1}},
                            {"Rider 11", {0, 0.8f, 1, 1}}};
        feed.children.push_back(line);
    }
    roots.push_back(feed);

    // Copies the feed to reuse its absolute position, its zero left and right offsets and its
    // centring. The copied children must be cleared, or the four feed lines would show up again in
    // the list.
    UiNode list = feed;
    list.style.top = Length::percent(18);
    list.style.gap = 4;
    list.z = 15;
    list.children.clear();
    for (int i = 0; i < 12; ++i) {
        UiNode row;
        row.text = TextContent::plain("Rider " + std::to_string(i), 24, {0.5f, 0.5f, 0.5f, 1});
        // Strikes out rows 0, 3, 6 and 9.
        row.text->strikethrough = i % 3 == 0;
        list.children.push_back(row);
    }
    roots.push_back(list);

    for (int i = 0; i < 12; ++i) {
        UiNode label;
        label.style.position = Position::Absolute;
        label.style.left = Length::px(100.0f + 70.0f * static_cast<float>(i));
        label.style.top = Length::px(300);
        label.text = TextContent::plain("Rider " + std::to_string(i), 20, {1, 1, 1, 0.8f});
        // Labels take z from 1 to 12, below the list at 15, the feed at 16 and the menu at 20.
        label.z = i + 1;
        roots.push_back(label);
    }
    return roots;
}

// The CPU side of a UI frame: layout with measuring, the draw list, and shaping every drawn
// text (the glyphs are in the atlas after the first frame, as in play).
void BM_UiFrameLayoutAndShaping(benchmark::State& state) {
    std::optional<Fonts> fonts = Fonts::load();
    const std::vector<UiNode> roots = busy_screen();
    const TextMeasure measure = [&](const TextContent& content) {
        return text::shape(*fonts, content).size;
    };
    std::size_t glyphs = 0;
    for (auto _ : state) {
        const auto draws = ui::draw_list(roots, 1920, 1080, measure);
        // Reset every iteration, so the counter reports the glyphs of one frame and not a running
        // sum.
        glyphs = 0;
        for (const UiDraw& d : draws) {
            if (d.kind == UiDraw::Kind::Text) {
                glyphs += text::shape(*fonts, *d.node->text).glyphs.size();
            }
        }
        benchmark::DoNotOptimize(glyphs);
    }
    state.counters["glyphs"] = static_cast<double>(glyphs);
}
BENCHMARK(BM_UiFrameLayoutAndShaping)->Unit(benchmark::kMicrosecond);

}  // namespace
